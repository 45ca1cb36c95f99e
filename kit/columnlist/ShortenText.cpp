/*
 * Fits a text to a pixel width by a binary search over prefix lengths, measuring the candidates
 * with their ellipsis.
 */
#include "ShortenText.h"

#include <QFontMetrics>

namespace BPrivate {

namespace {

const QString kEllipsis = QStringLiteral("...");

} // namespace

QString ShortenText(const QString& text, const QFontMetrics& metrics, int width)
{
    if (metrics.horizontalAdvance(text) <= width)
        return text;

    auto shortened = [&text](qsizetype count) {
        // A cut inside a surrogate pair would leave half a character, so the first half goes too.
        if (count > 0 && text.at(count - 1).isHighSurrogate())
            count--;
        while (count > 0 && text.at(count - 1).isSpace())
            count--;
        return text.left(count) + kEllipsis;
    };
    auto fits = [&](qsizetype count) {
        return metrics.horizontalAdvance(shortened(count)) <= width;
    };

    if (!fits(0)) {
        QString periods = kEllipsis;
        while (!periods.isEmpty() && metrics.horizontalAdvance(periods) > width)
            periods.chop(1);
        return periods;
    }
    // The most leading characters that fit, found by halving: a longer prefix is never
    // narrower.
    qsizetype low = 0;
    qsizetype high = text.size() - 1;
    while (low < high) {
        // Rounded up so that low advances: from 3 and 4 the middle is 4, where 3 would repeat
        // forever if it fits.
        qsizetype middle = (low + high + 1) / 2;
        if (fits(middle))
            low = middle;
        else
            high = middle - 1;
    }
    return shortened(low);
}

} // namespace BPrivate

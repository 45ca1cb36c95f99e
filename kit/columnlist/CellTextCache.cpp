#include "CellTextCache.h"

#include <QFontMetrics>

#include <cmath>

#include "ShortenText.h"

namespace BPrivate {

const CellTextCache::Laid& CellTextCache::Cell(const QString& text, int width, bool shorten,
                                               const QFont& font)
{
    if (font != fFont || fTexts.size() >= kMaxTexts) {
        fTexts.clear();
        fFont = font;
    }
    const Laid& whole = _Lay(text, text, font);
    if (!shorten || whole.fWidth <= width)
        return whole;
    // A shortened text is kept under the whole text and the width, which no cell text holds:
    // cells never hold a control character raw.
    const QString key = text + QChar(0x1) + QString::number(width);
    if (auto found = fTexts.constFind(key); found != fTexts.constEnd())
        return *found;
    return _Lay(key, ShortenText(text, QFontMetrics(font), width), font);
}

const CellTextCache::Laid& CellTextCache::_Lay(const QString& key, const QString& shown,
                                               const QFont& font)
{
    auto found = fTexts.find(key);
    if (found != fTexts.end())
        return *found;
    Laid laid;
    laid.fText = QStaticText(shown);
    laid.fText.setTextFormat(Qt::PlainText);
    laid.fText.setPerformanceHint(QStaticText::AggressiveCaching);
    laid.fText.prepare(QTransform(), font);
    laid.fWidth = static_cast<int>(std::ceil(laid.fText.size().width()));
    return *fTexts.insert(key, laid);
}

} // namespace BPrivate

#ifndef SHORTEN_TEXT_H
#define SHORTEN_TEXT_H

#include <QString>

class QFontMetrics;

namespace BPrivate {

// Cuts a text that is wider than `width` pixels from its end, drops the spaces left at the end
// of the kept part and appends "...", keeping as many leading characters as fit. When not even
// "..." fits, as many periods as fit.
QString ShortenText(const QString& text, const QFontMetrics& metrics, int width);

} // namespace BPrivate

#endif // SHORTEN_TEXT_H

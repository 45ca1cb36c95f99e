#ifndef CELL_TEXT_CACHE_H
#define CELL_TEXT_CACHE_H

#include <QFont>
#include <QHash>
#include <QStaticText>
#include <QString>

namespace BPrivate {

// The cell texts a list drew lately, laid out once for its font: a list that follows a stream
// of rows draws the same directions, ports and addresses frame after frame, and laying a text
// out (shaping it) costs many times what drawing its glyphs does. A text too wide for its column
// is kept shortened for that width. The cache forgets everything when it has 4,096 texts, or
// when the font changes; no text it returns is ever laid out for another font.
class CellTextCache
{
public:
    struct Laid
    {
        QStaticText fText;
        int fWidth = 0;
    };

    // TEXT as a cell of WIDTH pixels shows it (shortened with an ellipsis when it does not
    // fit, when SHORTEN), laid out for FONT. Valid until the next call.
    const Laid& Cell(const QString& text, int width, bool shorten, const QFont& font);

    static constexpr qsizetype kMaxTexts = 4096;

private:
    const Laid& _Lay(const QString& key, const QString& shown, const QFont& font);

    QFont fFont;
    QHash<QString, Laid> fTexts;
};

} // namespace BPrivate

#endif // CELL_TEXT_CACHE_H

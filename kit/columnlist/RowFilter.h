#ifndef ROW_FILTER_H
#define ROW_FILTER_H

#include <QString>

#include <string>
#include <string_view>

#include <SupportDefs.h>

namespace BPrivate {

class RowRecord;

// Whether a row holds a text in any of its cells, letters compared without case as QString
// compares them (Qt::CaseInsensitive). Rows and texts of plain ASCII, the usual case, are
// compared byte by byte without building a QString. Read-only once made: any thread may use it.
class RowFilter
{
public:
    // `text` is UTF-8 and not empty.
    explicit RowFilter(std::string_view text);

    bool Matches(const RowRecord& row) const;
    // Whether one cell's full text holds the filter's text.
    bool CellMatches(std::string_view cell) const;

private:
    QString fText;
    // The text folded to lower case, when folding leaves it ASCII: any match then lies in
    // ASCII cells' bytes or needs Qt's comparison.
    bool fAscii;
    std::string fFolded;
    // The cell forms that can hold the text (RowRecord::FormsThatCanHold).
    uint32 fForms;
};

} // namespace BPrivate

#endif // ROW_FILTER_H

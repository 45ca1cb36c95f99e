#include "RowFilter.h"

#include <CLVEasyItem.h>

#include "RowRecord.h"

namespace BPrivate {

namespace {

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

enum Match
{
    kNo,
    kYes,
    // The cell holds a byte that is not ASCII: only Qt's comparison can tell.
    kNotAscii,
};

// `folded` is ASCII in lower case and not empty; `cell` is looked at up to its first byte that
// is not ASCII.
Match ContainsFolded(std::string_view cell, std::string_view folded)
{
    const char first = folded[0];
    for (size_t at = 0; at < cell.size(); at++) {
        const char c = cell[at];
        if (static_cast<unsigned char>(c) >= 0x80)
            return kNotAscii;
        if (Lower(c) != first || cell.size() - at < folded.size())
            continue;
        size_t i = 1;
        while (i < folded.size() && Lower(cell[at + i]) == folded[i])
            i++;
        if (i == folded.size())
            return kYes;
    }
    return kNo;
}

bool IsAscii(std::string_view text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

} // namespace

RowFilter::RowFilter(std::string_view text)
    : fText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))), fAscii(false),
      fForms(~0u)
{
    QString folded = fText.toCaseFolded();
    bool ascii = !folded.isEmpty();
    for (QChar c : folded) {
        if (c.unicode() >= 0x80)
            ascii = false;
    }
    if (ascii) {
        fAscii = true;
        fFolded = folded.toLatin1().toStdString();
        for (char& c : fFolded)
            c = Lower(c);
        fForms = RowRecord::FormsThatCanHold(fFolded);
    }
}

bool RowFilter::Matches(const RowRecord& row) const
{
    char buffers[CLVEasyItem::kMaxColumns * RowRecord::kBufferSize];
    std::string_view texts[CLVEasyItem::kMaxColumns];
    const int32 count = row.Texts(texts, buffers, fForms);
    for (int32 column = 0; column < count; column++) {
        if (CellMatches(texts[column]))
            return true;
    }
    return false;
}

bool RowFilter::CellMatches(std::string_view cell) const
{
    if (cell.empty())
        return false;
    if (fAscii) {
        Match match = ContainsFolded(cell, fFolded);
        if (match != kNotAscii)
            return match == kYes;
    } else if (IsAscii(cell)) {
        // Folded ASCII stays ASCII, so a text that folds to anything else is not in the cell.
        return false;
    }
    return QString::fromUtf8(cell.data(), static_cast<qsizetype>(cell.size()))
        .contains(fText, Qt::CaseInsensitive);
}

} // namespace BPrivate

/*
 * Turns a filter's text into tests once, then runs them against encoded rows. The constructor
 * takes out the words the syntax knows, as mark, span and exact tests, and joins the others into
 * one text to find. Matches runs the mark tests first, as they need no cell decoded, then asks the
 * row for its cell texts and checks spans, exact values and the text in that order, stopping at
 * the first test that fails. ASCII is compared byte by byte; where a byte of 0x80 or more could
 * change the answer, Qt compares instead.
 */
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
        // Stops here even if ASCII follows, since a character outside ASCII can fold to an ASCII
        // letter: the Kelvin sign equals "k" when Qt ignores case.
        if (static_cast<unsigned char>(c) >= 0x80)
            return kNotAscii;
        // A tail too short for a match moves on instead of returning, so that a later byte outside
        // ASCII is still noticed.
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

bool EqualWithoutCase(std::string_view left, std::string_view right)
{
    if (IsAscii(left) && IsAscii(right)) {
        // Byte lengths settle the matter only between two ASCII texts: the Kelvin sign takes three
        // bytes and still equals "k" in the comparison below.
        if (left.size() != right.size())
            return false;
        for (size_t i = 0; i < left.size(); i++) {
            if (Lower(left[i]) != Lower(right[i]))
                return false;
        }
        return true;
    }
    return QString::fromUtf8(left.data(), static_cast<qsizetype>(left.size()))
               .compare(QString::fromUtf8(right.data(), static_cast<qsizetype>(right.size())),
                        Qt::CaseInsensitive) == 0;
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t';
}

// 0x30 gives 4. A mask of 0 gives 8, which the constructor avoids by skipping such masks.
int LowestBit(uint8 mask)
{
    int shift = 0;
    while (shift < 8 && (mask >> shift & 1) == 0)
        shift++;
    return shift;
}

// A whole number from 1 to 65535 in plain digits.
bool ReadLeast(std::string_view text, uint32* value)
{
    // At most five digits keep the sum within 99999, so it cannot overflow; 70000 passes here and
    // is refused by the limit below. Refusing a leading 0 rules out 0 itself as well as 07.
    if (text.empty() || text.size() > 5 || text[0] == '0')
        return false;
    uint32 result = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        result = result * 10 + static_cast<uint32>(c - '0');
    }
    if (result > 65535)
        return false;
    *value = result;
    return true;
}

} // namespace

const std::string* CellNotes::Find(int32 column, std::string_view cell) const
{
    // The range is checked first because shifting a 32-bit value by 32 or more is undefined.
    if (column < 0 || column >= 32 || (fColumns & 1u << column) == 0)
        return nullptr;
    // The transparent hash and std::equal_to<> allow a lookup by string_view, without building a
    // std::string for each cell.
    auto found = fNotes.find(cell);
    return found != fNotes.end() ? &found->second : nullptr;
}

RowFilter::RowFilter(std::string_view text, const FilterSyntax& syntax,
                     std::shared_ptr<const CellNotes> notes)
    : fNotes(std::move(notes)), fForms(~0u)
{
    // The words of the syntax come out of the text; what is left is found as it stands, or,
    // when words came out, as the words left with one space between them.
    std::string rest;
    bool tookWords = false;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && IsSpace(text[at]))
            at++;
        size_t end = at;
        while (end < text.size() && !IsSpace(text[end]))
            end++;
        const std::string_view word = text.substr(at, end - at);
        at = end;
        if (word.empty())
            break;
        bool taken = false;
        // The first colon ends the key, so "addr:fe80::1" has the value "fe80::1".
        const size_t colon = word.find(':');
        // The syntax's lists are tried in the order fields, words, spans, marks, levels, and the
        // first entry that takes a word keeps it. A key with nothing after its colon is not taken
        // as a field.
        for (const FilterSyntax::Field& field : syntax.fFields) {
            if (colon == std::string_view::npos || colon + 1 == word.size() ||
                !EqualWithoutCase(word.substr(0, colon), field.fKey))
                continue;
            uint32 columns = 0;
            for (int32 column : field.fColumns)
                columns |= 1u << column;
            fExacts.push_back({columns, std::string(word.substr(colon + 1)), false});
            taken = true;
            break;
        }
        for (const FilterSyntax::Word& each : syntax.fWords) {
            if (taken || !EqualWithoutCase(word, each.fWord))
                continue;
            fExacts.push_back({1u << each.fColumn, each.fText, true});
            taken = true;
        }
        // The key is compared before fRead is called, so fRead sees only values written for its
        // span. Such a value may be empty, unlike a field's.
        for (const FilterSyntax::Span& span : syntax.fSpans) {
            int64 from = 0;
            int64 to = 0;
            if (taken || colon == std::string_view::npos ||
                !EqualWithoutCase(word.substr(0, colon), span.fKey) || !span.fRead ||
                !span.fNumber || !span.fRead(word.substr(colon + 1), &from, &to))
                continue;
            fSpanTests.push_back({span.fColumn, from, to, span.fNumber});
            taken = true;
        }
        for (const FilterSyntax::Mark& mark : syntax.fMarks) {
            if (taken || mark.fMask == 0 || !EqualWithoutCase(word, mark.fWord))
                continue;
            // Shift 0 and least 1 together ask for any bit of the mask.
            fMarkTests.push_back({mark.fMask, 0, 1});
            taken = true;
        }
        for (const FilterSyntax::Level& level : syntax.fLevels) {
            uint32 least = 0;
            if (taken || level.fMask == 0 || colon == std::string_view::npos ||
                !EqualWithoutCase(word.substr(0, colon), level.fKey) ||
                !ReadLeast(word.substr(colon + 1), &least))
                continue;
            // With mask 0x30, "key:2" gives shift 4 and least 2: marks 0x25 yield 0x20 >> 4 = 2
            // and pass, marks 0x15 yield 1 and fail.
            fMarkTests.push_back({level.fMask, LowestBit(level.fMask), least});
            taken = true;
        }
        if (taken) {
            tookWords = true;
            continue;
        }
        if (!rest.empty())
            rest += ' ';
        rest += word;
    }
    // Without a syntax word the text keeps its own spacing, so "a  b" looks for both spaces.
    if (!tookWords)
        rest = text;
    if (!rest.empty())
        fText = _MakeText(rest);
    // Cells may stay undecoded only when the text is the one test that reads them. Exact values,
    // spans and notes need cell texts that a narrowed mask would leave empty; mark tests read no
    // cell and so don't matter here.
    if (fExacts.empty() && fSpanTests.empty() && fNotes == nullptr && fText.has_value() &&
        fText->fAscii)
        fForms = RowRecord::FormsThatCanHold(fText->fFolded);
}

RowFilter::Text RowFilter::_MakeText(std::string_view text)
{
    Text made;
    made.fText = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QString folded = made.fText.toCaseFolded();
    // An empty text must not count as ASCII, because ContainsFolded reads its first byte
    // unchecked.
    bool ascii = !folded.isEmpty();
    for (QChar c : folded) {
        if (c.unicode() >= 0x80)
            ascii = false;
    }
    if (ascii) {
        made.fAscii = true;
        made.fFolded = folded.toLatin1().toStdString();
        for (char& c : made.fFolded)
            c = Lower(c);
    }
    return made;
}

bool RowFilter::Matches(const RowRecord& row) const
{
    if (!fMarkTests.empty()) {
        const uint8 marks = row.Marks();
        for (const MarkTest& test : fMarkTests) {
            if (static_cast<uint32>((marks & test.fMask) >> test.fShift) < test.fLeast)
                return false;
        }
        if (fExacts.empty() && fSpanTests.empty() && !fText.has_value())
            return true;
    }
    // Each column has its own slice of the buffer, since the views in `texts` may point into it
    // and are all used until the end.
    char buffers[CLVEasyItem::kMaxColumns * RowRecord::kBufferSize];
    std::string_view texts[CLVEasyItem::kMaxColumns];
    const int32 count = row.Texts(texts, buffers, fForms);
    // A span needs a readable number in its own column; fFrom is inside the span and fTo is
    // outside.
    for (const SpanTest& span : fSpanTests) {
        int64 number = 0;
        if (span.fColumn < 0 || span.fColumn >= count ||
            !span.fNumber(texts[span.fColumn], &number) || number < span.fFrom ||
            number >= span.fTo)
            return false;
    }
    // One matching column, by its cell or the cell's note, satisfies an exact test, but every
    // exact test must be satisfied.
    for (const Exact& exact : fExacts) {
        bool found = false;
        for (int32 column = 0; column < count && !found; column++) {
            if ((exact.fColumns & 1u << column) == 0)
                continue;
            found = _Equals(exact, texts[column]);
            const std::string* note =
                found || fNotes == nullptr ? nullptr : fNotes->Find(column, texts[column]);
            found = found || (note != nullptr && EqualWithoutCase(*note, exact.fValue));
        }
        if (!found)
            return false;
    }
    if (!fText.has_value())
        return true;
    // The text has to lie within a single cell or a single note; it is not matched across columns.
    for (int32 column = 0; column < count; column++) {
        if (_Holds(*fText, texts[column]))
            return true;
        const std::string* note = fNotes != nullptr ? fNotes->Find(column, texts[column]) : nullptr;
        if (note != nullptr && _Holds(*fText, *note))
            return true;
    }
    return false;
}

// Looks at the text alone: marks, spans, exact values and notes play no part, and a filter without
// a text accepts any cell.
bool RowFilter::CellMatches(std::string_view cell) const
{
    return !fText.has_value() || _Holds(*fText, cell);
}

bool RowFilter::_Holds(const Text& text, std::string_view cell)
{
    if (cell.empty())
        return false;
    // kNotAscii falls through to Qt's comparison below.
    if (text.fAscii) {
        Match match = ContainsFolded(cell, text.fFolded);
        if (match != kNotAscii)
            return match == kYes;
    } else if (IsAscii(cell)) {
        // Folded ASCII stays ASCII, so a text that folds to anything else is not in the cell.
        return false;
    }
    return QString::fromUtf8(cell.data(), static_cast<qsizetype>(cell.size()))
        .contains(text.fText, Qt::CaseInsensitive);
}

// A field's value is the cell's whole text, or, for a cell such as "80 (http)", the number
// before the label or the label.
bool RowFilter::_Equals(const Exact& exact, std::string_view cell)
{
    // A word's text must agree byte for byte, while a field's value may differ in case.
    if (EqualWithoutCase(cell, exact.fValue))
        return !exact.fWhole || cell == exact.fValue;
    if (exact.fWhole || cell.size() < 4 || cell.back() != ')')
        return false;
    // In "80 (http)" `open` is 2: the number is the first 2 characters, and the label starts at 4
    // with 9 - 2 - 3 = 4 characters. The closing bracket checked above keeps that length from
    // going below zero.
    const size_t open = cell.find(" (");
    if (open == std::string_view::npos)
        return false;
    return EqualWithoutCase(cell.substr(0, open), exact.fValue) ||
           EqualWithoutCase(cell.substr(open + 2, cell.size() - open - 3), exact.fValue);
}

} // namespace BPrivate

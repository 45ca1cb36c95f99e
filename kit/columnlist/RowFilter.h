#ifndef ROW_FILTER_H
#define ROW_FILTER_H

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <SupportDefs.h>

namespace BPrivate {

class RowRecord;

// What the words of a filter's text may mean besides text to find: "key:VALUE" for a field
// (VALUE is the whole text of one of the field's cells, the number before a cell's label, or
// that label), and words that stand for one cell text ("in" for a direction column's "Inbound").
struct FilterSyntax
{
    struct Field
    {
        std::string fKey;
        std::vector<int32> fColumns;
    };
    struct Word
    {
        std::string fWord;
        int32 fColumn;
        std::string fText;
    };

    // A word that lets through the rows with any of `fMask`'s bits among their marks, and a
    // "key:N" that lets through those whose marks under `fMask`, read as a number, are N or
    // more (N from 1).
    struct Mark
    {
        std::string fWord;
        uint8 fMask;
    };
    struct Level
    {
        std::string fKey;
        uint8 fMask;
    };

    // "key:VALUE" where `fRead` makes of VALUE a span [from, to) of numbers (false for a value
    // it cannot read): lets through the rows whose `fColumn` has a number, as `fNumber` reads
    // it, in the span. Both are called on any thread.
    struct Span
    {
        std::string fKey;
        int32 fColumn;
        std::function<bool(std::string_view value, int64* from, int64* to)> fRead;
        std::function<bool(std::string_view cell, int64* number)> fNumber;
    };

    std::vector<Field> fFields;
    std::vector<Word> fWords;
    std::vector<Span> fSpans;
    std::vector<Mark> fMarks;
    std::vector<Level> fLevels;
};

// Notes that go with cells of some columns, by the cell's full text: the host name of an
// address. Read-only once made.
struct CellNotes
{
    struct Hash
    {
        using is_transparent = void;
        size_t operator()(std::string_view text) const
        {
            return std::hash<std::string_view>{}(text);
        }
    };

    // A bit for each column whose cells may have a note.
    uint32 fColumns = 0;
    std::unordered_map<std::string, std::string, Hash, std::equal_to<>> fNotes;

    // The note of that cell, or null.
    const std::string* Find(int32 column, std::string_view cell) const;
};

// Whether a row holds what a filter's text asks for. Without a word of the syntax the text is
// found in any of the row's cells (or their notes), letters compared without case as QString
// compares them (Qt::CaseInsensitive). With such words, each of them and the rest of the text
// must all hold. Rows and texts of plain ASCII, the usual case, are compared byte by byte
// without building a QString. Read-only once made: any thread may use it.
class RowFilter
{
public:
    // `text` is UTF-8 and not empty.
    explicit RowFilter(std::string_view text, const FilterSyntax& syntax = {},
                       std::shared_ptr<const CellNotes> notes = nullptr);

    bool Matches(const RowRecord& row) const;
    // Whether one cell's full text holds the text to find.
    bool CellMatches(std::string_view cell) const;

private:
    struct Text
    {
        QString fText;
        // The text folded to lower case, when folding leaves it ASCII: any match then lies in
        // ASCII cells' bytes or needs Qt's comparison.
        bool fAscii = false;
        std::string fFolded;
    };
    // The row's marks under fMask, shifted down, are fLeast or more.
    struct MarkTest
    {
        uint8 fMask;
        int fShift;
        uint32 fLeast;
    };
    struct Exact
    {
        uint32 fColumns;
        std::string fValue;
        // Set for a word: the cell holds this text exactly, label and all.
        bool fWhole;
    };

    struct SpanTest
    {
        int32 fColumn;
        int64 fFrom;
        int64 fTo;
        std::function<bool(std::string_view cell, int64* number)> fNumber;
    };

    static Text _MakeText(std::string_view text);
    static bool _Holds(const Text& text, std::string_view cell);
    static bool _Equals(const Exact& exact, std::string_view cell);

    // None when the text held nothing but words of the syntax.
    std::optional<Text> fText;
    std::vector<Exact> fExacts;
    std::vector<MarkTest> fMarkTests;
    std::vector<SpanTest> fSpanTests;
    std::shared_ptr<const CellNotes> fNotes;
    // The cell forms that can hold what the row must hold (RowRecord::FormsThatCanHold).
    uint32 fForms;
};

} // namespace BPrivate

#endif // ROW_FILTER_H

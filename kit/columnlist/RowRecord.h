#ifndef ROW_RECORD_H
#define ROW_RECORD_H

#include <string_view>
#include <vector>

#include <SupportDefs.h>

class CLVListItem;

namespace BPrivate {

class LabelTable;

// One row of a list in the compact form that the list keeps: a view over bytes that the list's
// store holds. What a cell decodes to is kept in binary form (a time stamp, an IPv4 or IPv6
// address, a number, a number with a label, a label) and given back as text on demand, byte for
// byte the text the row was given; any other text is kept as it is.
class RowRecord
{
public:
    // Room for the text of any cell that is not kept as it is.
    static constexpr size_t kBufferSize = 48;

    // A row without cells.
    RowRecord() = default;
    // `bytes` as Encode left them; the record reads labels from `labels`.
    RowRecord(const uint8* bytes, const LabelTable* labels) : fBytes(bytes), fLabels(labels) {}

    // Appends the compact form of the row's cells and their flags, and its marks (bits that no
    // column shows), to `out`; a row that is not a CLVEasyItem, or null, gives a row without
    // cells. Adds new labels and row shapes to `labels`.
    static void Encode(const CLVListItem* row, LabelTable& labels, std::vector<uint8>& out,
                       uint8 marks = 0);

    // Cells 0 to CountColumns() - 1 may have content; the others have none.
    int32 CountColumns() const;
    // The row's marks, 0 for a row without them.
    uint8 Marks() const;
    bool Truncates(int32 column) const;
    bool RightJustified(int32 column) const;
    // The full text of the cell, empty for a cell without content. It points into the store or
    // into `buffer` (kBufferSize bytes).
    std::string_view Text(int32 column, char* buffer) const;
    // The texts of cells 0 to CountColumns() - 1 into `texts`, at once; `buffers` holds
    // CountColumns() * kBufferSize bytes. Cells kept in a form not in `forms` (a mask from
    // FormsThatCanHold) come out empty, without being made. Returns CountColumns().
    int32 Texts(std::string_view* texts, char* buffers, uint32 forms = ~0u) const;
    // The forms whose texts can hold `text` (ASCII in lower case): a time stamp, for one, only
    // holds digits, '/', ' ' and ':'.
    static uint32 FormsThatCanHold(std::string_view text);

private:
    // Whether the row has flags of its own rather than the usual ones.
    bool _OwnFlags() const;
    // The count and the cells' kinds: in the row, or in the label table for a shape.
    const uint8* _Header() const;
    const uint8* _Payloads() const;
    static int _Kind(const uint8* header, int32 column);
    // Reads the cell at `payload`, of that kind; returns where the next cell's payload starts.
    const uint8* _Decode(int kind, const uint8* payload, char* buffer,
                         std::string_view* text) const;

    const uint8* fBytes = nullptr;
    const LabelTable* fLabels = nullptr;
};

} // namespace BPrivate

#endif // ROW_RECORD_H

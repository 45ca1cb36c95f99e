// Reads arbitrary bytes as rows of a list and checks what the list keeps of them: every cell
// comes back byte for byte with its flags, rows sharing one label table, and a search never
// skips a cell that holds what it looks for. Rows are separated by 0x1e and cells by line feeds
// (a cell cannot hold a NUL, which separates cells too); a row's first byte gives its flags, and
// the same byte turned about its marks.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <CLVEasyItem.h>
#include <LabelTable.h>
#include <RowRecord.h>

using BPrivate::LabelTable;
using BPrivate::RowRecord;

namespace {

void Check(bool condition, const char* what)
{
    if (condition)
        return;
    fprintf(stderr, "RowRecordFuzzer: %s\n", what);
    abort();
}

std::string Folded(std::string_view text)
{
    std::string folded(text);
    for (char& c : folded)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return folded;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    LabelTable labels;
    std::vector<std::vector<uint8>> kept;
    std::vector<std::unique_ptr<CLVEasyItem>> items;
    std::vector<uint8> marks;
    size_t start = 0;
    while (start <= input.size() && items.size() < 64) {
        size_t end = input.find('\x1e', start);
        if (end == std::string_view::npos)
            end = input.size();
        std::string_view row = input.substr(start, end - start);
        start = end + 1;

        const uint8 flags = row.empty() ? 0 : static_cast<uint8>(row[0]);
        if (!row.empty())
            row.remove_prefix(1);
        CLVEasyItem& item = *items.emplace_back(std::make_unique<CLVEasyItem>());
        int column = 0;
        size_t cellStart = 0;
        while (cellStart <= row.size() && column < CLVEasyItem::kMaxColumns) {
            size_t cellEnd = row.find_first_of(std::string_view("\n\0", 2), cellStart);
            if (cellEnd == std::string_view::npos)
                cellEnd = row.size();
            const std::string cell(row.substr(cellStart, cellEnd - cellStart));
            // Bit 0: every cell set as the log list sets it; otherwise the flags vary by column.
            const bool usual = (flags & 1) == 0;
            item.SetColumnContent(column, cell.c_str(), usual || (flags >> (column % 7 + 1) & 1),
                                  !usual && column % 3 == 0);
            column++;
            cellStart = cellEnd + 1;
        }
        kept.emplace_back();
        marks.push_back(static_cast<uint8>(flags >> 4 | flags << 4));
        RowRecord::Encode(&item, labels, kept.back(), marks.back());
    }

    // Read back only once every row is in: later rows add labels and shapes to the table.
    char buffer[RowRecord::kBufferSize];
    char buffers[CLVEasyItem::kMaxColumns * RowRecord::kBufferSize];
    std::string_view texts[CLVEasyItem::kMaxColumns];
    for (size_t index = 0; index < items.size(); index++) {
        const CLVEasyItem& item = *items[index];
        const RowRecord record(kept[index].data(), &labels);
        Check(record.Texts(texts, buffers) == record.CountColumns(), "Texts counts wrongly");
        Check(record.Marks() == marks[index], "the row's marks changed");
        for (int32 column = -1; column <= CLVEasyItem::kMaxColumns; column++) {
            const char* given = item.GetColumnContentText(column);
            const std::string_view expected = given != nullptr ? given : "";
            Check(record.Text(column, buffer) == expected, "a cell does not come back the same");
            if (column >= 0 && column < record.CountColumns())
                Check(texts[column] == expected, "a cell read with the others is not the same");
            Check(record.Truncates(column) == item.ColumnTruncates(column),
                  "a cell's truncate flag changed");
            Check(record.RightJustified(column) == item.ColumnRightJustified(column),
                  "a cell's right-justify flag changed");
        }

        // A search for a piece of a cell: the forms that can hold it give that cell.
        for (int32 column = 0; column < record.CountColumns(); column++) {
            const std::string folded = Folded(record.Text(column, buffer));
            if (folded.empty())
                continue;
            const std::string piece = folded.substr(folded.size() / 3, folded.size() / 2 + 1);
            std::string_view found[CLVEasyItem::kMaxColumns];
            record.Texts(found, buffers, RowRecord::FormsThatCanHold(piece));
            Check(Folded(found[column]).find(piece) != std::string::npos,
                  "a search skipped a cell that holds what it looks for");
        }
    }
    return 0;
}

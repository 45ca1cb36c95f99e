#ifndef ROW_CHANGES_H
#define ROW_CHANGES_H

#include <string>
#include <string_view>
#include <vector>

#include <SupportDefs.h>

// The rows the list took in and let go since they were last looked at, each with a copy of its
// cell texts, in the order they came. The statistics and the names take them a few hundred at
// a time rather than one by one, which keeps their tables in the processor's cache while they
// look: one row at a time, between two traps, each look-up had to fetch its table again.
class RowChanges
{
public:
    static constexpr int32 kMaxCells = 16;

    // Copies the texts of `count` cells (at most kMaxCells are kept).
    void Keep(bool added, const std::string_view* cells, int32 count);
    size_t Count() const;
    // Calls `each(added, cells, count)` for every row kept, oldest first; the texts stay
    // valid until Clear.
    template <typename Each> void ForEach(Each each) const;
    void Clear();

private:
    struct Change
    {
        bool added;
        int32 count;
        // Where the change's cells start in fEnds.
        size_t first;
    };

    std::vector<Change> fChanges;
    // Where each cell's text ends in fTexts; it starts where the one before it ends.
    std::vector<uint32> fEnds;
    std::string fTexts;
};

template <typename Each> void RowChanges::ForEach(Each each) const
{
    std::string_view cells[kMaxCells];
    size_t start = 0;
    for (const Change& change : fChanges) {
        for (int32 cell = 0; cell < change.count; cell++) {
            const size_t end = fEnds[change.first + static_cast<size_t>(cell)];
            cells[cell] = std::string_view(fTexts).substr(start, end - start);
            start = end;
        }
        each(change.added, cells, change.count);
    }
}

#endif // ROW_CHANGES_H

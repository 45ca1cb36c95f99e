#ifndef ROW_STORE_H
#define ROW_STORE_H

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include <SupportDefs.h>

#include "LabelTable.h"
#include "RowRecord.h"

namespace BPrivate {

// The rows of a list in their compact form, oldest first, in blocks of memory of their own. Each
// row has a serial number, counted up from 0 and never given again, not even after Clear; row
// `index` is serial FirstSerial() + index. Letting the oldest rows go costs what appending them
// cost: a block is given back to the system once none of its rows is kept.
//
// The list changes the store with its lock held. Rows once appended never change, and a block
// stays where it is while anything holds it: a snapshot taken with the lock held is read without
// it, on any thread, while the list goes on appending and letting rows go.
class RowStore
{
public:
    class Block;

    // Rows [fFrom, fEnd) as the store held them when taken.
    struct Snapshot
    {
        struct Part
        {
            std::shared_ptr<const Block> fBlock;
            uint64 fFirst;
            uint32 fCount;
        };

        std::vector<Part> fParts;
        uint64 fFrom = 0;
        uint64 fEnd = 0;
        const LabelTable* fLabels = nullptr;

        // Calls visit(serial, record) for the rows of [from, end) that the snapshot holds, in
        // order.
        template <typename Visit> void ForEach(uint64 from, uint64 end, Visit&& visit) const;
    };

    RowStore();
    ~RowStore();
    RowStore(const RowStore&) = delete;
    RowStore& operator=(const RowStore&) = delete;

    // The list's thread only: where new rows add their labels.
    LabelTable& Labels() { return fLabels; }

    // With the list's lock held from here on.
    // Appends one record as RowRecord::Encode made it.
    void Append(const uint8* record, size_t size);
    size_t Count() const { return static_cast<size_t>(fEnd - fFirst); }
    uint64 FirstSerial() const { return fFirst; }
    uint64 EndSerial() const { return fEnd; }
    // For index < Count(), and serial from FirstSerial() to EndSerial() - 1.
    RowRecord At(size_t index) const { return BySerial(fFirst + index); }
    RowRecord BySerial(uint64 serial) const;
    // Lets the oldest `count` rows go (all of them when there are fewer). The blocks that no
    // longer hold a row are moved to `released`, so that the caller frees them without the lock.
    void DropFirst(size_t count, std::vector<std::shared_ptr<const Block>>* released);
    void Clear(std::vector<std::shared_ptr<const Block>>* released);
    Snapshot Take() const;

private:
    std::deque<std::shared_ptr<Block>> fBlocks;
    uint64 fFirst = 0;
    uint64 fEnd = 0;
    LabelTable fLabels;
};

// A piece of memory mapped for rows: where each group of rows starts, each row's offset from the
// start of its group, then the records.
class RowStore::Block
{
public:
    static constexpr uint32 kMaxRows = 16384;
    static constexpr uint32 kGroupRows = 256;

    // Room for kMaxRows records of the usual size, or for this one record when it is larger.
    Block(uint64 firstSerial, size_t recordSize);
    ~Block();
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    bool Fits(size_t size) const;
    void Append(const uint8* record, size_t size);
    const uint8* Record(uint32 index) const
    {
        return fBytes + fGroups[index / kGroupRows] + fOffsets[index];
    }

    uint64 First() const { return fFirst; }
    uint32 Count() const { return fCount; }

private:
    uint8* fRegion;
    size_t fRegionSize;
    uint32* fGroups;
    uint16* fOffsets;
    uint8* fBytes;
    size_t fRoom;
    size_t fUsed;
    uint32 fCount;
    uint64 fFirst;
};

template <typename Visit>
void RowStore::Snapshot::ForEach(uint64 from, uint64 end, Visit&& visit) const
{
    from = std::max(from, fFrom);
    end = std::min(end, fEnd);
    for (const Part& part : fParts) {
        uint64 partEnd = part.fFirst + part.fCount;
        if (partEnd <= from)
            continue;
        if (part.fFirst >= end)
            break;
        uint64 serial = std::max(from, part.fFirst);
        uint64 last = std::min(end, partEnd);
        for (; serial < last; serial++) {
            visit(serial, RowRecord(part.fBlock->Record(static_cast<uint32>(serial - part.fFirst)),
                                    fLabels));
        }
    }
}

} // namespace BPrivate

#endif // ROW_STORE_H

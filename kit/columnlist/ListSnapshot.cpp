/*
 * Reads captured rows back for a visitor, either the whole range of fRows or only the serials
 * listed, with one lambda decoding each row into buffers that the next row reuses.
 */
#include "ListSnapshot.h"

#include <utility>

#include <CLVEasyItem.h>

#include "RowRecord.h"

ListSnapshot::ListSnapshot(std::shared_ptr<const BPrivate::ListState> state,
                           BPrivate::RowStore::Snapshot rows, std::vector<uint64> serials, bool all)
    : fState(std::move(state)), fRows(std::move(rows)), fSerials(std::move(serials)), fAll(all)
{
}

size_t ListSnapshot::CountRows() const
{
    return fAll ? static_cast<size_t>(fRows.fEnd - fRows.fFrom) : fSerials.size();
}

void ListSnapshot::ForEach(
    const std::function<bool(const std::string_view* cells, int32 count)>& visit) const
{
    char buffers[CLVEasyItem::kMaxColumns * BPrivate::RowRecord::kBufferSize];
    std::string_view texts[CLVEasyItem::kMaxColumns];
    bool going = true;
    // The walk over the whole range is not told to stop, so once visit has returned false the
    // remaining rows are passed over here.
    const auto row = [&](uint64, const BPrivate::RowRecord& record) {
        if (!going)
            return;
        const int32 count = record.Texts(texts, buffers);
        going = visit(texts, count);
    };
    if (fAll) {
        fRows.ForEach(fRows.fFrom, fRows.fEnd, row);
        return;
    }
    // The serials ascend, so the blocks are walked once.
    size_t part = 0;
    for (uint64 serial : fSerials) {
        // Skips the blocks that end at or before the serial: with blocks of 100 rows from 0 and
        // 100, serial 150 is record 50 of the second.
        while (part < fRows.fParts.size() &&
               fRows.fParts[part].fFirst + fRows.fParts[part].fCount <= serial)
            part++;
        if (part == fRows.fParts.size())
            break;
        const BPrivate::RowStore::Snapshot::Part& holder = fRows.fParts[part];
        if (serial < holder.fFirst)
            continue;
        row(serial,
            BPrivate::RowRecord(holder.fBlock->Record(static_cast<uint32>(serial - holder.fFirst)),
                                fRows.fLabels));
        if (!going)
            break;
    }
}

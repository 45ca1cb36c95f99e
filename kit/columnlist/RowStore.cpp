#include "RowStore.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace BPrivate {

namespace {

// A usual log row takes about 20 bytes, one with IPv6 addresses about 44; rows up to 62 bytes
// on average fill a block's rows before its bytes. Pages not yet written cost no memory.
constexpr size_t kUsualRegion = 1 << 20;
// Rows of up to 255 bytes always fit a group's offsets.
constexpr size_t kMaxGroupOffset = 0xffff;

size_t PageRounded(size_t size)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}

} // namespace

RowStore::Block::Block(uint64 firstSerial, size_t recordSize)
    : fRegion(nullptr), fRegionSize(0), fGroups(nullptr), fOffsets(nullptr), fBytes(nullptr),
      fRoom(0), fUsed(0), fCount(0), fFirst(firstSerial)
{
    const size_t groups = kMaxRows / kGroupRows * sizeof(uint32);
    const size_t offsets = groups + kMaxRows * sizeof(uint16);
    fRegionSize = PageRounded(std::max(kUsualRegion, offsets + recordSize));
    void* region =
        mmap(nullptr, fRegionSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED)
        throw std::bad_alloc();
    fRegion = static_cast<uint8*>(region);
    fGroups = reinterpret_cast<uint32*>(fRegion);
    fOffsets = reinterpret_cast<uint16*>(fRegion + groups);
    fBytes = fRegion + offsets;
    fRoom = fRegionSize - offsets;
}

RowStore::Block::~Block()
{
    munmap(fRegion, fRegionSize);
}

bool RowStore::Block::Fits(size_t size) const
{
    if (fCount >= kMaxRows || fUsed + size > fRoom)
        return false;
    // A row that starts a group always fits; a later one must start within reach of its
    // group's start.
    return fCount % kGroupRows == 0 || fUsed - fGroups[fCount / kGroupRows] <= kMaxGroupOffset;
}

void RowStore::Block::Append(const uint8* record, size_t size)
{
    std::memcpy(fBytes + fUsed, record, size);
    if (fCount % kGroupRows == 0)
        fGroups[fCount / kGroupRows] = static_cast<uint32>(fUsed);
    fOffsets[fCount] = static_cast<uint16>(fUsed - fGroups[fCount / kGroupRows]);
    fUsed += size;
    fCount++;
}

RowStore::RowStore() = default;

RowStore::~RowStore() = default;

void RowStore::Append(const uint8* record, size_t size)
{
    if (fBlocks.empty() || !fBlocks.back()->Fits(size))
        fBlocks.push_back(std::make_shared<Block>(fEnd, size));
    fBlocks.back()->Append(record, size);
    fEnd++;
}

RowRecord RowStore::BySerial(uint64 serial) const
{
    // Most rows asked for are the newest: those of the last block.
    auto block = fBlocks.end() - 1;
    if ((*block)->First() > serial) {
        block = std::upper_bound(fBlocks.begin(), fBlocks.end(), serial,
                                 [](uint64 value, const std::shared_ptr<Block>& each) {
                                     return value < each->First();
                                 }) -
                1;
    }
    return RowRecord((*block)->Record(static_cast<uint32>(serial - (*block)->First())), &fLabels);
}

void RowStore::DropFirst(size_t count, std::vector<std::shared_ptr<const Block>>* released)
{
    fFirst = std::min(fEnd, fFirst + count);
    while (!fBlocks.empty() && fBlocks.front()->First() + fBlocks.front()->Count() <= fFirst) {
        released->push_back(std::move(fBlocks.front()));
        fBlocks.pop_front();
    }
}

void RowStore::Clear(std::vector<std::shared_ptr<const Block>>* released)
{
    DropFirst(Count(), released);
}

RowStore::Snapshot RowStore::Take() const
{
    Snapshot snapshot;
    snapshot.fFrom = fFirst;
    snapshot.fEnd = fEnd;
    snapshot.fLabels = &fLabels;
    snapshot.fParts.reserve(fBlocks.size());
    for (const std::shared_ptr<Block>& block : fBlocks)
        snapshot.fParts.push_back({block, block->First(), block->Count()});
    return snapshot;
}

} // namespace BPrivate

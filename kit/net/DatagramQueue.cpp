/*
 * Stores incoming datagrams as packed records in 1 MiB chunks and hands them back in order. Add
 * appends at the back chunk's written offset and Take reads at the front chunk's read offset,
 * while an eventfd mirrors whether something waits. fLock covers the chunks, totals, error and
 * signal state, so both threads see them change together. An error stays until Clear, and Take
 * reports it whenever no datagram is left.
 */
#include "DatagramQueue.h"

#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace BPrivate {

namespace {

// Datagrams are stored one after the other in chunks of this size, taken from the system and
// given back to it whole, so that memory held for a burst returns once the burst is taken.
constexpr size_t kChunkSize = 1024 * 1024;

// Header written ahead of each datagram's bytes: 4 + 4 + 8 bytes without padding, which the
// assertion ties to kOverhead.
struct Record
{
    uint32 kept;
    uint32 length;
    int64 time;
};
static_assert(sizeof(Record) == DatagramQueue::kOverhead);

// Rounds up so that every record starts at a multiple of 8: with 5 bytes kept, 16 + 5 + 7 = 28
// becomes 24. The budget counts 21 for it, without the padding.
size_t RecordSize(size_t kept)
{
    return (sizeof(Record) + kept + 7) & ~size_t(7);
}

} // namespace

DatagramQueue::DatagramQueue()
    : fSpare(nullptr), fBudget(kDefaultBudget), fUsed(0), fCount(0), fError(0),
      fReadiness(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), fSignalled(false)
{
}

DatagramQueue::~DatagramQueue()
{
    // The first release may park its chunk in fSpare instead of unmapping it, so fSpare has to be
    // freed after this loop.
    for (Chunk& chunk : fChunks)
        _ReleaseChunk(chunk);
    if (fSpare != nullptr)
        munmap(fSpare, kChunkSize);
    if (fReadiness >= 0)
        close(fReadiness);
}

int DatagramQueue::ReadinessDescriptor() const
{
    return fReadiness;
}

void DatagramQueue::SetBudget(size_t bytes)
{
    std::lock_guard<std::mutex> guard(fLock);
    fBudget = bytes;
}

size_t DatagramQueue::Add(const Datagram* datagrams, size_t count, bool tell)
{
    std::lock_guard<std::mutex> guard(fLock);
    size_t dropped = 0;
    for (size_t i = 0; i < count; i++) {
        const Datagram& datagram = datagrams[i];
        const size_t cost = kOverhead + datagram.kept;
        const size_t size = RecordSize(datagram.kept);
        // A datagram over budget is skipped, not the rest of the batch, so a smaller one behind it
        // may still get in. A record must fit in one chunk, which limits kept to 1048576 - 16 =
        // 1048560 bytes.
        if (fUsed + cost > fBudget || size > kChunkSize) {
            dropped++;
            continue;
        }
        // A record is never split: when the tail of the last chunk is too short it stays unused,
        // and written still marks the end of the last record.
        if (fChunks.empty() || kChunkSize - fChunks.back().written < size) {
            char* memory = fSpare;
            fSpare = nullptr;
            if (memory == nullptr) {
                void* mapped = mmap(nullptr, kChunkSize, PROT_READ | PROT_WRITE,
                                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (mapped == MAP_FAILED) {
                    dropped++;
                    continue;
                }
                memory = static_cast<char*>(mapped);
            }
            fChunks.push_back(Chunk{memory, 0, 0});
        }
        Chunk& chunk = fChunks.back();
        const Record record = {static_cast<uint32>(datagram.kept),
                               static_cast<uint32>(datagram.length), datagram.time};
        std::memcpy(chunk.memory + chunk.written, &record, sizeof(record));
        if (datagram.kept > 0)
            std::memcpy(chunk.memory + chunk.written + sizeof(record), datagram.bytes,
                        datagram.kept);
        chunk.written += size;
        fUsed += cost;
        fCount++;
    }
    // Tests the whole queue, so datagrams added earlier without telling are announced too.
    if (tell && fCount > 0)
        _Signal(true);
    return dropped;
}

void DatagramQueue::Tell()
{
    std::lock_guard<std::mutex> guard(fLock);
    if (fCount > 0)
        _Signal(true);
}

size_t DatagramQueue::Count() const
{
    std::lock_guard<std::mutex> guard(fLock);
    return fCount;
}

void DatagramQueue::AddError(int error)
{
    std::lock_guard<std::mutex> guard(fLock);
    // Zero in fError means no error, so an error given as zero is stored as EIO.
    fError = error != 0 ? error : EIO;
    _Signal(true);
}

DatagramQueue::Taken DatagramQueue::Take(void* buffer, size_t size, size_t* copied, size_t* length,
                                         bigtime_t* time, bool keep)
{
    std::lock_guard<std::mutex> guard(fLock);
    *copied = 0;
    *length = 0;
    if (fCount == 0)
        return fError != 0 ? Taken::kError : Taken::kNothing;

    // The front chunk may be read to its end while more datagrams wait behind it. Since fCount is
    // above zero, a later chunk holds a record and the loop stops before the deque is empty.
    while (fChunks.front().read == fChunks.front().written) {
        _ReleaseChunk(fChunks.front());
        fChunks.pop_front();
    }
    Chunk& chunk = fChunks.front();
    Record record;
    std::memcpy(&record, chunk.memory + chunk.read, sizeof(record));
    *copied = std::min<size_t>(size, record.kept);
    if (*copied > 0)
        std::memcpy(buffer, chunk.memory + chunk.read + sizeof(record), *copied);
    *length = record.length;
    *time = record.time;
    if (keep)
        return Taken::kDatagram;

    chunk.read += RecordSize(record.kept);
    fUsed -= kOverhead + record.kept;
    fCount--;
    if (fCount == 0) {
        // Everything taken: the chunks but the last go back, the last is written from its start.
        while (fChunks.size() > 1) {
            _ReleaseChunk(fChunks.front());
            fChunks.pop_front();
        }
        fChunks.front().read = 0;
        fChunks.front().written = 0;
        // With an error waiting the descriptor must stay readable, or a polling reader would not
        // come back for it.
        if (fError == 0)
            _Signal(false);
    }
    return Taken::kDatagram;
}

void DatagramQueue::Clear()
{
    std::lock_guard<std::mutex> guard(fLock);
    for (Chunk& chunk : fChunks)
        _ReleaseChunk(chunk);
    fChunks.clear();
    fUsed = 0;
    fCount = 0;
    fError = 0;
    _Signal(false);
}

void DatagramQueue::_Signal(bool ready)
{
    // Needs fLock held. fSignalled remembers the eventfd's state, so a burst costs one write
    // rather than one per Add.
    if (ready == fSignalled || fReadiness < 0)
        return;
    fSignalled = ready;
    if (ready) {
        const uint64 one = 1;
        while (write(fReadiness, &one, sizeof(one)) < 0 && errno == EINTR) {
        }
    } else {
        uint64 count;
        // One read resets the eventfd's counter to zero, which ends its readability.
        while (read(fReadiness, &count, sizeof(count)) < 0 && errno == EINTR) {
        }
    }
}

// One chunk is kept for the next burst; the others go back to the system.
void DatagramQueue::_ReleaseChunk(Chunk& chunk)
{
    if (fSpare == nullptr)
        fSpare = chunk.memory;
    else
        munmap(chunk.memory, kChunkSize);
    chunk.memory = nullptr;
}

} // namespace BPrivate

#ifndef DATAGRAM_QUEUE_H
#define DATAGRAM_QUEUE_H

#include <deque>
#include <mutex>

#include <SupportDefs.h>

namespace BPrivate {

// The datagrams that an endpoint's receiver has read and its owner has not taken yet, in the
// order they came, each with its receipt time and the length it came with; of its bytes, only
// those the receiver kept are stored. Bounded by a memory budget that counts the bytes stored.
// One thread adds, another takes. Its readiness descriptor polls readable while a datagram or an
// error waits.
class DatagramQueue
{
public:
    struct Datagram
    {
        // `kept` bytes, the start of a datagram that came `length` bytes long.
        const void* bytes;
        size_t kept;
        size_t length;
        bigtime_t time;
    };

    enum class Taken
    {
        kDatagram,
        kNothing,
        kError
    };

    static constexpr size_t kDefaultBudget = 256 * 1024 * 1024;
    // What one datagram costs beyond the bytes kept, counted against the budget.
    static constexpr size_t kOverhead = 16;

    DatagramQueue();
    DatagramQueue(const DatagramQueue&) = delete;
    DatagramQueue& operator=(const DatagramQueue&) = delete;
    ~DatagramQueue();

    // -1 when the descriptor could not be made; the queue works all the same.
    int ReadinessDescriptor() const;
    // Applies to datagrams added afterwards.
    void SetBudget(size_t bytes);

    // Adds the datagrams in order, as far as each fits in the budget; returns how many did not.
    // Unless `tell`, the readiness descriptor stays as it was until Tell.
    size_t Add(const Datagram* datagrams, size_t count, bool tell = true);
    // Makes the readiness descriptor readable if a datagram waits.
    void Tell();
    // How many datagrams wait.
    size_t Count() const;
    // Reported by Take once every datagram added before it has been taken.
    void AddError(int error);

    // Copies up to `size` of the first datagram's bytes kept to `buffer` and, unless `keep`,
    // removes it; `length` is the length it came with.
    Taken Take(void* buffer, size_t size, size_t* copied, size_t* length, bigtime_t* time,
               bool keep);
    // Forgets every datagram waiting and the error.
    void Clear();

private:
    struct Chunk
    {
        char* memory;
        size_t read;
        size_t written;
    };

    void _Signal(bool ready);
    void _ReleaseChunk(Chunk& chunk);

    mutable std::mutex fLock;
    std::deque<Chunk> fChunks;
    char* fSpare;
    size_t fBudget;
    size_t fUsed;
    size_t fCount;
    int fError;
    int fReadiness;
    bool fSignalled;
};

} // namespace BPrivate

#endif // DATAGRAM_QUEUE_H

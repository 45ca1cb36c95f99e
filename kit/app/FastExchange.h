#ifndef FAST_EXCHANGE_H
#define FAST_EXCHANGE_H

#include <sched.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include <Message.h>

#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_ADDRESS_SANITIZER 1
#endif
#endif

// Kit-internal: everything the messaging kit does only for speed, in one place. A message
// handed from one thread to another costs a few microseconds; at tens of thousands of traps a
// second these parts decide what a trap costs. The CPU benchmark measures each against a build
// without it (bench/CpuBench.cpp with CORVANE_VIEWER_BEFORE). What each guarantees:
//
// - FutexWait, FutexWake: a thread sleeps on a 32-bit word with one system call and is woken
//   with one; no mutex is taken again on waking, nobody spins. The looper's queue and the
//   reply slot, on which a synchronous sender waits for its answer, sleep this way.
// - KeptBlocks: BMessage and BMessenger objects made with new and deleted soon after on the same
//   thread take their memory from a few blocks the thread keeps, not from the heap.
// - SpareMessages: a looper's port keeps the messages it handled for its next sends, with their
//   buffers, so a steady stream allocates no message.
// - SendColocation: only for a looper that sets BLooper::_SetColocatedSends. A run of
//   synchronous sends from one handler to one other looper keeps both threads on one processor
//   until the handler returns, within the processors each was allowed already.
//
// Under AddressSanitizer nothing is kept for later (KeptBlocks, SpareMessages), so that an
// object used after its deletion is caught.
namespace BPrivate {

class LooperPort;

// Sleeps while the word holds `expected`, until woken or the deadline (steady clock;
// time_point::max() for none) has passed; a word that holds something else returns at once.
// Returns false once the deadline has passed. A wake-up may come without a change: callers look
// at the word again.
bool FutexWait(
    std::atomic<uint32_t>& word, uint32_t expected,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
// Wakes up to `count` threads sleeping on the word.
void FutexWake(std::atomic<uint32_t>& word, int count);

// What a waiting sender receives: the reply, or the news that none will come; one per
// exchange. The sender sleeps on the slot's state word.
class ReplySlot
{
public:
    // Opens the slot for its exchange, before the message is queued.
    void Reset();
    // Hands the sender the reply, or the failure for a null reply; false when the sender was
    // answered already.
    bool Finish(const BMessage* reply);
    // Sleeps until the exchange is answered, no later than the deadline (none when it is
    // time_point::max()); false when the deadline came first.
    bool Wait(std::chrono::steady_clock::time_point deadline);
    // Once answered: whether the answer is that no reply will come, and the reply.
    bool Failed() const { return fFailed; }
    BMessage& Reply() { return fReply; }

private:
    enum : uint32_t
    {
        kOpen = 0,
        kAnswering = 1,
        kAnswered = 2,
        kStateMask = 3,
        // The sender sleeps on the state, so the answer wakes it.
        kSleeper = 4,
    };

    std::atomic<uint32_t> fState = kAnswered;
    bool fFailed = false;
    BMessage fReply;
};

// Memory for objects of one size that are made with new and deleted soon after, at the rate of
// the messages (a messenger per log entry, a message per trap). Each thread keeps a few freed
// blocks and hands them out again instead of going to the heap.
template <size_t Size> class KeptBlocks
{
public:
    static void* Take(size_t size)
    {
        Cache& cache = _Cache();
        if (size == Size && cache.count > 0)
            return cache.blocks[--cache.count];
        return ::operator new(size);
    }

    static void Give(void* block, size_t size)
    {
        if (block == nullptr)
            return;
        if constexpr (kKept > 0) {
            Cache& cache = _Cache();
            if (size == Size && cache.count < kKept) {
                cache.blocks[cache.count++] = block;
                return;
            }
        }
        ::operator delete(block);
    }

private:
#ifdef CORVANE_ADDRESS_SANITIZER
    static constexpr int kKept = 0;
#else
    static constexpr int kKept = 8;
#endif

    struct Cache
    {
        ~Cache()
        {
            while (count > 0)
                ::operator delete(blocks[--count]);
        }

        void* blocks[kKept > 0 ? kKept : 1];
        int count = 0;
    };

    static Cache& _Cache()
    {
        thread_local Cache cache;
        return cache;
    }
};

// The handled messages a port keeps for its next sends. Not locked: the port's queue mutex
// guards it.
class SpareMessages
{
public:
    SpareMessages() = default;
    SpareMessages(const SpareMessages&) = delete;
    SpareMessages& operator=(const SpareMessages&) = delete;
    ~SpareMessages();

    // A kept message made a copy of `message`, or a new copy when none is kept.
    BMessage* Take(const BMessage& message);
    // Makes a handled message ready to be kept: its reply slot let go, its fields gone, a large
    // buffer freed. Needs no lock.
    static void Clean(BMessage* message);
    // Keeps a cleaned message; returns it when it is not kept, for the caller to delete once
    // its lock is free.
    BMessage* Keep(BMessage* message);
    // Gives up every kept message as a chain (through fQueueNext) for the caller to delete.
    BMessage* Release();

private:
    BMessage* fFirst = nullptr;
    int32 fCount = 0;
};

// While a looper handles one message, a run of synchronous sends to the same other looper keeps
// both threads on the processor the sender is on: each exchange then hands over on one
// processor instead of waking an idle one for the answer and another for the next message, which
// costs more than the work exchanged. The first send of a handler changes nothing; from the
// second on both threads stay together, and both may move freely again once the handler returns.
// One per looper that sets BLooper::_SetColocatedSends.
class SendColocation
{
public:
    SendColocation();
    SendColocation(const SendColocation&) = delete;
    SendColocation& operator=(const SendColocation&) = delete;
    ~SendColocation();

    // On the looper's thread, before its first message: its synchronous sends are noted here.
    void Attach();
    // On the looper's thread after each message or descriptor it handled: both threads get back
    // the processors they were allowed before.
    void HandlerDone()
    {
        if (fSends != 0)
            _Reset();
    }

    // Called by a synchronous send on its own thread before the message is queued; nothing
    // unless the thread is a looper's that set the switch.
    static void BeforeSend(const std::shared_ptr<LooperPort>& target);

private:
    void _Note(const std::shared_ptr<LooperPort>& target);
    void _Join();
    void _Reset();

    std::shared_ptr<LooperPort> fTarget;
    pid_t fTargetThread;
    int fSends;
    bool fJoined;
    cpu_set_t fOwnAllowed;
    cpu_set_t fTargetAllowed;
};

} // namespace BPrivate

#endif // FAST_EXCHANGE_H

#include "FastExchange.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "LooperPort.h"

namespace BPrivate {

namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

uint32_t* Address(std::atomic<uint32_t>& word)
{
    return reinterpret_cast<uint32_t*>(&word);
}

// How many handled messages a port keeps for the next sends. Under AddressSanitizer none are
// kept, so that a message used after its handler returned is caught.
#ifdef CORVANE_ADDRESS_SANITIZER
constexpr int32 kSpareMessages = 0;
#else
constexpr int32 kSpareMessages = 16;
#endif
// A spare message keeps a buffer of its own up to this size.
constexpr uint32 kLargestSpareBuffer = 4096;

// The colocation of the looper whose thread this is; none on other threads.
thread_local SendColocation* tLooperColocation = nullptr;

} // namespace

bool FutexWait(std::atomic<uint32_t>& word, uint32_t expected,
               std::chrono::steady_clock::time_point deadline)
{
    if (deadline == std::chrono::steady_clock::time_point::max()) {
        syscall(SYS_futex, Address(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
        return true;
    }
    // The steady clock is CLOCK_MONOTONIC, the clock FUTEX_WAIT_BITSET measures by.
    // A deadline that has passed already ends the wait at once, in the kernel.
    const auto since = std::max(deadline.time_since_epoch(), std::chrono::nanoseconds(0));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    const timespec until = {
        static_cast<time_t>(seconds.count()),
        static_cast<long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count())};
    const long result = syscall(SYS_futex, Address(word), FUTEX_WAIT_BITSET_PRIVATE, expected,
                                &until, nullptr, FUTEX_BITSET_MATCH_ANY);
    return !(result != 0 && errno == ETIMEDOUT);
}

void FutexWake(std::atomic<uint32_t>& word, int count)
{
    syscall(SYS_futex, Address(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

void ReplySlot::Reset()
{
    fFailed = false;
    fReply.what = 0;
    fReply.MakeEmpty();
    fState.store(kOpen, std::memory_order_relaxed);
}

bool ReplySlot::Finish(const BMessage* answer)
{
    uint32_t state = fState.load(std::memory_order_relaxed);
    do {
        if ((state & kStateMask) != kOpen)
            return false;
    } while (!fState.compare_exchange_weak(state, (state & kSleeper) | kAnswering,
                                           std::memory_order_acquire));
    if (answer != nullptr)
        fReply = *answer;
    else
        fFailed = true;
    // The caller holds the slot, so it outlives this call; should the sender have seen the
    // answer and begun its next exchange meanwhile, the wake-up only makes it look again.
    if (fState.exchange(kAnswered, std::memory_order_release) & kSleeper)
        FutexWake(fState, INT_MAX);
    return true;
}

bool ReplySlot::Wait(std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        uint32_t state = fState.load(std::memory_order_acquire);
        if ((state & kStateMask) == kAnswered)
            return true;
        if (!(state & kSleeper)) {
            if (!fState.compare_exchange_weak(state, state | kSleeper, std::memory_order_acquire))
                continue;
            state |= kSleeper;
        }
        if (!FutexWait(fState, state, deadline))
            return (fState.load(std::memory_order_acquire) & kStateMask) == kAnswered;
    }
}

SpareMessages::~SpareMessages()
{
    BMessage* chain = Release();
    while (chain != nullptr) {
        BMessage* next = chain->fQueueNext;
        delete chain;
        chain = next;
    }
}

BMessage* SpareMessages::Take(const BMessage& message)
{
    BMessage* taken = fFirst;
    if (taken == nullptr)
        return new BMessage(message);
    fFirst = taken->fQueueNext;
    fCount--;
    *taken = message;
    return taken;
}

void SpareMessages::Clean(BMessage* message)
{
    message->_ReleaseReplySlot();
    message->what = 0;
    message->fSize = 0;
    message->fDelivered = false;
    if (message->fData != message->fInline && message->fCapacity > kLargestSpareBuffer) {
        std::free(message->fData);
        message->fData = message->fInline;
        message->fCapacity = BMessage::kInlineBytes;
    }
}

BMessage* SpareMessages::Keep(BMessage* message)
{
    if (fCount >= kSpareMessages)
        return message;
    message->fQueueNext = fFirst;
    fFirst = message;
    fCount++;
    return nullptr;
}

BMessage* SpareMessages::Release()
{
    BMessage* chain = fFirst;
    fFirst = nullptr;
    fCount = 0;
    return chain;
}

SendColocation::SendColocation() : fTargetThread(0), fSends(0), fJoined(false) {}

SendColocation::~SendColocation()
{
    if (tLooperColocation == this)
        tLooperColocation = nullptr;
}

void SendColocation::Attach()
{
    tLooperColocation = this;
}

void SendColocation::BeforeSend(const std::shared_ptr<LooperPort>& target)
{
    if (tLooperColocation != nullptr)
        tLooperColocation->_Note(target);
}

void SendColocation::_Note(const std::shared_ptr<LooperPort>& target)
{
    // One partner per handler: a send to a second looper leaves things as they are.
    if (fTarget == nullptr)
        fTarget = target;
    else if (fTarget != target)
        return;
    if (++fSends == 2)
        _Join();
}

void SendColocation::_Join()
{
    fTargetThread = fTarget->KernelThread();
    const int processor = sched_getcpu();
    if (fTargetThread <= 0 || processor < 0)
        return;
    if (sched_getaffinity(0, sizeof(fOwnAllowed), &fOwnAllowed) != 0 ||
        sched_getaffinity(fTargetThread, sizeof(fTargetAllowed), &fTargetAllowed) != 0)
        return;
    // Only where both may run already: a thread kept off a processor stays off it.
    if (!CPU_ISSET(processor, &fOwnAllowed) || !CPU_ISSET(processor, &fTargetAllowed))
        return;
    cpu_set_t together;
    CPU_ZERO(&together);
    CPU_SET(processor, &together);
    if (sched_setaffinity(fTargetThread, sizeof(together), &together) != 0)
        return;
    if (sched_setaffinity(0, sizeof(together), &together) != 0) {
        sched_setaffinity(fTargetThread, sizeof(fTargetAllowed), &fTargetAllowed);
        return;
    }
    fJoined = true;
}

void SendColocation::_Reset()
{
    if (fJoined) {
        sched_setaffinity(0, sizeof(fOwnAllowed), &fOwnAllowed);
        // Only while the looper still runs on that thread: a thread id that has ended may be
        // another's by now.
        if (fTarget->KernelThread() == fTargetThread)
            sched_setaffinity(fTargetThread, sizeof(fTargetAllowed), &fTargetAllowed);
        fJoined = false;
    }
    fTarget.reset();
    fTargetThread = 0;
    fSends = 0;
}

} // namespace BPrivate

#include "LooperPort.h"

#include <climits>
#include <cstdlib>

#include "Futex.h"
#include "KeptBlocks.h"

namespace BPrivate {

namespace {

// How many handled messages a port keeps for the next sends. Under AddressSanitizer none are
// kept, so that a message used after its handler returned is caught.
#ifdef CORVANE_ADDRESS_SANITIZER
constexpr int32 kSpareMessages = 0;
#else
constexpr int32 kSpareMessages = 16;
#endif
// A spare message keeps a buffer of its own up to this size.
constexpr uint32 kLargestSpareBuffer = 4096;

} // namespace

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

LooperPort::~LooperPort()
{
    _DeleteChain(fHead);
    _DeleteChain(fSpare);
}

status_t LooperPort::Push(const BMessage& message, std::shared_ptr<ReplySlot> slot)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(fQueueMutex);
        if (fClosed)
            return B_BAD_PORT_ID;
        BMessage* queued = fSpare;
        if (queued != nullptr) {
            fSpare = queued->fQueueNext;
            fSpareCount--;
            *queued = message;
        } else {
            queued = new BMessage(message);
        }
        queued->fReplySlot = std::move(slot);
        queued->fQueueNext = nullptr;
        if (fTail != nullptr)
            fTail->fQueueNext = queued;
        else
            fHead = queued;
        fTail = queued;
        wake = fPopSleeps;
        fPopSleeps = false;
    }
    // The looper's thread wakes after the lock is free, so it does not wake only to wait for it.
    if (wake)
        _Signal(1);
    return B_OK;
}

LooperPort::PopResult LooperPort::Pop(std::chrono::steady_clock::time_point deadline,
                                      BMessage** message, BMessage* handled)
{
    *message = nullptr;
    if (handled != nullptr)
        _Clean(handled);
    // Declared before the guard: a message not kept is deleted once the mutex is free.
    std::unique_ptr<BMessage> unkept;
    std::unique_lock<std::mutex> guard(fQueueMutex);
    if (handled != nullptr)
        unkept.reset(_KeepSpare(handled));
    while (!fClosed && !fWoken && !fInterrupted && fHead == nullptr) {
        const uint32_t seen = fQueueSignal.load(std::memory_order_relaxed);
        fPopSleeps = true;
        guard.unlock();
        const bool inTime = FutexWait(fQueueSignal, seen, deadline);
        guard.lock();
        if (!inTime) {
            fPopSleeps = false;
            break;
        }
    }
    if (fClosed || fWoken)
        return kEnded;
    if (fHead == nullptr) {
        fInterrupted = false;
        return kTimedOut;
    }
    *message = fHead;
    fHead = fHead->fQueueNext;
    if (fHead == nullptr)
        fTail = nullptr;
    (*message)->fQueueNext = nullptr;
    return kMessage;
}

void LooperPort::Interrupt()
{
    {
        std::lock_guard<std::mutex> guard(fQueueMutex);
        fInterrupted = true;
    }
    _Signal(INT_MAX);
}

void LooperPort::Recycle(BMessage* message)
{
    if (message == nullptr)
        return;
    _Clean(message);
    {
        std::lock_guard<std::mutex> guard(fQueueMutex);
        message = _KeepSpare(message);
    }
    delete message;
}

void LooperPort::_Clean(BMessage* message)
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

BMessage* LooperPort::_KeepSpare(BMessage* message)
{
    if (fClosed || fSpareCount >= kSpareMessages)
        return message;
    message->fQueueNext = fSpare;
    fSpare = message;
    fSpareCount++;
    return nullptr;
}

void LooperPort::Close()
{
    BMessage* discarded = nullptr;
    BMessage* spare = nullptr;
    {
        std::lock_guard<std::mutex> guard(fQueueMutex);
        fClosed = true;
        discarded = fHead;
        spare = fSpare;
        fHead = fTail = fSpare = nullptr;
        fSpareCount = 0;
    }
    _Signal(INT_MAX);
    // Destroyed outside the queue's mutex: a waiting sender learns of the failure.
    _DeleteChain(discarded);
    _DeleteChain(spare);
}

void LooperPort::WakeForQuit()
{
    {
        std::lock_guard<std::mutex> guard(fQueueMutex);
        fWoken = true;
    }
    _Signal(INT_MAX);
}

void LooperPort::_Signal(int sleepers)
{
    fQueueSignal.fetch_add(1, std::memory_order_release);
    FutexWake(fQueueSignal, sleepers);
}

bool LooperPort::IsClosed()
{
    std::lock_guard<std::mutex> guard(fQueueMutex);
    return fClosed;
}

bool LooperPort::Lock()
{
    std::unique_lock<std::mutex> guard(fLockMutex);
    const std::thread::id self = std::this_thread::get_id();
    if (fLockCount > 0 && fOwner == self) {
        fLockCount++;
        return true;
    }
    if (fLockCount > 0) {
        fLockWaiters++;
        fLockReleased.wait(guard, [this] { return fLockCount == 0; });
        fLockWaiters--;
    }
    fOwner = self;
    fLockCount = 1;
    return true;
}

void LooperPort::Unlock()
{
    std::lock_guard<std::mutex> guard(fLockMutex);
    if (fLockCount == 0 || fOwner != std::this_thread::get_id())
        return;
    if (--fLockCount == 0) {
        fOwner = std::thread::id();
        if (fLockWaiters > 0)
            fLockReleased.notify_one();
    }
}

bool LooperPort::IsLockedByCurrentThread()
{
    std::lock_guard<std::mutex> guard(fLockMutex);
    return fLockCount > 0 && fOwner == std::this_thread::get_id();
}

int32 LooperPort::CountLocks()
{
    std::lock_guard<std::mutex> guard(fLockMutex);
    return fLockCount;
}

int32 LooperPort::UnlockAll()
{
    std::lock_guard<std::mutex> guard(fLockMutex);
    if (fLockCount == 0 || fOwner != std::this_thread::get_id())
        return 0;
    const int32 held = fLockCount;
    fLockCount = 0;
    fOwner = std::thread::id();
    if (fLockWaiters > 0)
        fLockReleased.notify_one();
    return held;
}

void LooperPort::_DeleteChain(BMessage* first)
{
    while (first != nullptr) {
        BMessage* next = first->fQueueNext;
        delete first;
        first = next;
    }
}

} // namespace BPrivate

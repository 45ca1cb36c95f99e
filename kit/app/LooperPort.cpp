#include "LooperPort.h"

#include <cstdlib>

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
    std::lock_guard<std::mutex> guard(mutex);
    done = false;
    failed = false;
    reply.what = 0;
    reply.MakeEmpty();
}

bool ReplySlot::Finish(const BMessage* answer)
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (done)
            return false;
        if (answer != nullptr)
            reply = *answer;
        else
            failed = true;
        done = true;
    }
    // Notified after the lock is free, so that the sender does not wake only to wait for it.
    // The caller holds the slot, so it outlives this call; should the sender have seen `done`
    // and begun its next exchange meanwhile, the notice only wakes it to look again.
    changed.notify_all();
    return true;
}

LooperPort::~LooperPort()
{
    _DeleteChain(fHead);
    _DeleteChain(fSpare);
}

status_t LooperPort::Push(const BMessage& message, std::shared_ptr<ReplySlot> slot)
{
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
    }
    // The looper's thread wakes after the lock is free, so it does not wake only to wait for it.
    fQueueChanged.notify_one();
    return B_OK;
}

LooperPort::PopResult LooperPort::Pop(std::chrono::steady_clock::time_point deadline,
                                      BMessage** message)
{
    *message = nullptr;
    std::unique_lock<std::mutex> guard(fQueueMutex);
    fQueueChanged.wait_until(
        guard, deadline, [this] { return fClosed || fWoken || fInterrupted || fHead != nullptr; });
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
    fQueueChanged.notify_all();
}

void LooperPort::Recycle(BMessage* message)
{
    if (message == nullptr)
        return;
    message->_ReleaseReplySlot();
    message->what = 0;
    message->fSize = 0;
    message->fDelivered = false;
    if (message->fData != message->fInline && message->fCapacity > kLargestSpareBuffer) {
        std::free(message->fData);
        message->fData = message->fInline;
        message->fCapacity = BMessage::kInlineBytes;
    }
    {
        std::lock_guard<std::mutex> guard(fQueueMutex);
        if (!fClosed && fSpareCount < kSpareMessages) {
            message->fQueueNext = fSpare;
            fSpare = message;
            fSpareCount++;
            return;
        }
    }
    delete message;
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
        fQueueChanged.notify_all();
    }
    // Destroyed outside the queue's mutex: a waiting sender learns of the failure.
    _DeleteChain(discarded);
    _DeleteChain(spare);
}

void LooperPort::WakeForQuit()
{
    std::lock_guard<std::mutex> guard(fQueueMutex);
    fWoken = true;
    fQueueChanged.notify_all();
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
    fLockReleased.wait(guard, [this] { return fLockCount == 0; });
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

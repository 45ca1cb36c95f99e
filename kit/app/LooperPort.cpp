#include "LooperPort.h"

namespace BPrivate {

status_t LooperPort::Push(std::unique_ptr<BMessage> message)
{
    {
        std::lock_guard<std::mutex> guard(fQueueMutex);
        if (!fClosed) {
            fQueue.push_back(std::move(message));
            fQueued = fQueue.size();
            fQueueChanged.notify_one();
            return B_OK;
        }
    }
    // Destroyed outside the queue's mutex: a waiting sender learns of the failure.
    return B_BAD_PORT_ID;
}

std::unique_ptr<BMessage> LooperPort::Pop()
{
    WaitAwake([this] { return fQueued.load(std::memory_order_acquire) != 0; });
    std::unique_lock<std::mutex> guard(fQueueMutex);
    fQueueChanged.wait(guard, [this] { return fClosed || fWoken || !fQueue.empty(); });
    if (fClosed || fWoken)
        return nullptr;
    std::unique_ptr<BMessage> message = std::move(fQueue.front());
    fQueue.pop_front();
    fQueued = fQueue.size();
    return message;
}

void LooperPort::Close()
{
    std::deque<std::unique_ptr<BMessage>> discarded;
    {
        std::lock_guard<std::mutex> guard(fQueueMutex);
        fClosed = true;
        discarded.swap(fQueue);
        fQueued = 0;
        fQueueChanged.notify_all();
    }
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

} // namespace BPrivate

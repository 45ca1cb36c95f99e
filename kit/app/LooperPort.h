#ifndef LOOPER_PORT_H
#define LOOPER_PORT_H

#include <Message.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace BPrivate {

// How long a thread that waits for a message or a reply stays awake before it sleeps. The other
// side of a synchronous exchange often answers within microseconds; waiting that long awake
// saves falling asleep and being woken, which costs more than the answer itself.
constexpr std::chrono::microseconds kAwakeWait{50};

// Returns true as soon as ready() holds, false when it did not within the time.
template <typename Ready> bool WaitAwake(Ready ready, std::chrono::microseconds time = kAwakeWait)
{
    const auto until = std::chrono::steady_clock::now() + time;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    return true;
}

// What a waiting sender receives: the reply, or the news that none will come.
struct ReplySlot
{
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> done{false};
    bool failed = false;
    BMessage reply;
};

// The queue and the lock of one looper. Messengers share it, so it outlives the looper and a
// send to a looper that is gone fails instead of touching freed memory.
class LooperPort
{
public:
    // B_BAD_PORT_ID once the port is closed.
    status_t Push(std::unique_ptr<BMessage> message);
    // Waits for the next message; null once the port is closed or woken for quitting.
    std::unique_ptr<BMessage> Pop();
    // Refuses further messages and discards the queued ones, failing their waiting senders.
    void Close();
    void WakeForQuit();
    bool IsClosed();

    bool Lock();
    void Unlock();
    bool IsLockedByCurrentThread();
    int32 CountLocks();
    // Gives up every nested lock the current thread holds; returns how many it held.
    int32 UnlockAll();

private:
    std::mutex fQueueMutex;
    std::condition_variable fQueueChanged;
    std::deque<std::unique_ptr<BMessage>> fQueue;
    bool fClosed = false;
    bool fWoken = false;
    // How many messages fQueue holds, for a waiter that is not holding the mutex.
    std::atomic<size_t> fQueued{0};

    std::mutex fLockMutex;
    std::condition_variable fLockReleased;
    std::thread::id fOwner;
    int32 fLockCount = 0;
};

} // namespace BPrivate

#endif // LOOPER_PORT_H

#ifndef LOOPER_PORT_H
#define LOOPER_PORT_H

#include <Message.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace BPrivate {

// What a waiting sender receives: the reply, or the news that none will come.
struct ReplySlot
{
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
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

    std::mutex fLockMutex;
    std::condition_variable fLockReleased;
    std::thread::id fOwner;
    int32 fLockCount = 0;
};

} // namespace BPrivate

#endif // LOOPER_PORT_H

#ifndef LOOPER_PORT_H
#define LOOPER_PORT_H

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <Message.h>

namespace BPrivate {

// What a waiting sender receives: the reply, or the news that none will come. A sender keeps
// one slot per thread and uses it again for its next exchange once the last one was answered.
struct ReplySlot
{
    // Makes the slot ready for a new exchange.
    void Reset();
    // Hands the sender the reply, or the failure for a null reply; false when the sender was
    // answered already.
    bool Finish(const BMessage* reply);

    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool failed = false;
    BMessage reply;
};

// The queue and the lock of one looper. Messengers share it, so it outlives the looper and a
// send to a looper that is gone fails instead of touching freed memory. Queued messages are the
// port's; it keeps the ones handled for the next sends, so a steady stream allocates nothing.
class LooperPort
{
public:
    LooperPort() = default;
    LooperPort(const LooperPort&) = delete;
    LooperPort& operator=(const LooperPort&) = delete;
    ~LooperPort();

    // Queues a copy of the message; with a slot, a sender waits on it for the answer.
    // B_BAD_PORT_ID once the port is closed.
    status_t Push(const BMessage& message, std::shared_ptr<ReplySlot> slot = nullptr);
    enum PopResult
    {
        kMessage,
        // The deadline came, or Interrupt was called.
        kTimedOut,
        // The port is closed or was woken for quitting.
        kEnded,
    };
    // Sleeps until the next message comes, no later than the deadline. The message stays the
    // port's: the caller hands it back with Recycle.
    PopResult Pop(std::chrono::steady_clock::time_point deadline, BMessage** message);
    // Ends the current or the next deadline wait at once.
    void Interrupt();
    // Takes back a message that Pop gave; a sender still waiting on it learns that no answer
    // will come.
    void Recycle(BMessage* message);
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

    // The system's id of the thread that runs the looper, 0 while none does.
    pid_t KernelThread() const { return fKernelThread.load(); }
    void SetKernelThread(pid_t thread) { fKernelThread.store(thread); }

private:
    static void _DeleteChain(BMessage* first);

    std::mutex fQueueMutex;
    std::condition_variable fQueueChanged;
    BMessage* fHead = nullptr;
    BMessage* fTail = nullptr;
    BMessage* fSpare = nullptr;
    int32 fSpareCount = 0;
    bool fClosed = false;
    bool fWoken = false;
    bool fInterrupted = false;

    std::mutex fLockMutex;
    std::condition_variable fLockReleased;
    std::thread::id fOwner;
    int32 fLockCount = 0;

    std::atomic<pid_t> fKernelThread = 0;
};

} // namespace BPrivate

#endif // LOOPER_PORT_H

#ifndef LOOPER_PORT_H
#define LOOPER_PORT_H

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <Message.h>

#include "FastExchange.h"

namespace BPrivate {

// The queue and the lock of one looper. Messengers share it, so it outlives the looper and a
// send to a looper that is gone fails instead of touching freed memory. Queued messages are the
// port's; it keeps the ones handled for the next sends, so a steady stream allocates nothing.
// The looper's one wait, in Pop, also ends for the port's timers and, once the looper watches
// descriptors, for those: no other thread wakes for either.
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
        // A watched descriptor polls readable; `ready` lists those that do.
        kDescriptorsReady,
    };
    // Sleeps until the next message comes, a watched descriptor polls readable or the deadline
    // comes (none when it is time_point::max()); timers that come due meanwhile queue their
    // messages. The message stays the port's: the caller hands it back with Recycle, or as
    // `handled` to the next Pop, which takes it back first. The queue comes before the
    // descriptors unless `descriptorsFirst`, so that neither can hold the other off for long.
    PopResult Pop(std::chrono::steady_clock::time_point deadline, BMessage** message,
                  BMessage* handled = nullptr, std::vector<int>* ready = nullptr,
                  bool descriptorsFirst = false);
    // Ends the current or the next deadline wait at once.
    void Interrupt();
    // Takes back a message that Pop gave; a sender still waiting on it learns that no answer
    // will come.
    void Recycle(BMessage* message);
    // Refuses further messages and discards the queued ones, failing their waiting senders.
    void Close();
    void WakeForQuit();
    bool IsClosed();

    // Pop also ends when the descriptor polls readable, until it is unwatched; a descriptor
    // that is closed meanwhile is dropped. Any thread.
    void WatchDescriptor(int descriptor);
    void UnwatchDescriptor(int descriptor);

    // Queues a copy of the message every interval (microseconds), `count` times, or until
    // removed when `count` is negative. Returns the timer's number, -1 once the port is closed.
    // Any thread.
    int64 AddTimer(const BMessage& message, bigtime_t interval, int32 count);
    // The timer's next message comes one new interval from now; false once it has ended.
    bool RestartTimer(int64 timer, bigtime_t interval);
    // Once this returns the timer queues nothing more.
    void RemoveTimer(int64 timer);

    // Takes the lock, again for a thread that holds it; threads that wait get it in the order
    // they asked.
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
    typedef std::chrono::steady_clock::time_point TimePoint;

    struct Timer
    {
        int64 number;
        BMessage message;
        bigtime_t interval;
        int32 count;
        TimePoint next;
    };

    static void _DeleteChain(BMessage* first);
    // With the queue's mutex held: appends a copy of the message.
    void _Enqueue(const BMessage& message, std::shared_ptr<ReplySlot> slot);
    // With the queue's mutex held: queues the messages of the timers that are due, and returns
    // when the next one is.
    TimePoint _FireTimers();
    // Polls the watched descriptors with the queue's mutex given up meanwhile, until one is
    // readable, the port is signalled or `until` comes; zero-length when `now`. Returns whether
    // one is readable, listing them in `ready`.
    bool _PollDescriptors(std::unique_lock<std::mutex>& guard, TimePoint until, bool now,
                          std::vector<int>* ready);

    // The looper's thread sleeps on fQueueSignal, which every change it waits for moves on.
    void _Signal(int sleepers);
    // With the queue's mutex held: keeps the message as a spare, or returns it to be deleted.
    BMessage* _KeepSpare(BMessage* message);

    std::mutex fQueueMutex;
    std::atomic<uint32_t> fQueueSignal = 0;
    bool fPopSleeps = false;
    BMessage* fHead = nullptr;
    BMessage* fTail = nullptr;
    SpareMessages fSpares;
    bool fClosed = false;
    bool fWoken = false;
    bool fInterrupted = false;
    std::vector<Timer> fTimers;
    int64 fNextTimer = 1;
    std::vector<int> fWatched;
    // An eventfd that _Signal writes, so that a wait in poll wakes as the futex wait does;
    // made when the first descriptor is watched.
    std::atomic<int> fWakeDescriptor = -1;

    std::mutex fLockMutex;
    std::condition_variable fLockReleased;
    std::thread::id fOwner;
    int32 fLockCount = 0;
    // Threads waiting in Lock: only they need waking when the lock is free.
    int32 fLockWaiters = 0;
    // Lock hands the lock over in the order it was asked for: each Lock that does not hold it
    // already takes the next ticket, and gets the lock once the one before it let go.
    uint64 fNextTicket = 0;
    uint64 fServing = 0;

    std::atomic<pid_t> fKernelThread = 0;
};

} // namespace BPrivate

#endif // LOOPER_PORT_H

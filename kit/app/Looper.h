#ifndef LOOPER_H
#define LOOPER_H

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <Handler.h>

class BMessage;

namespace BPrivate {
class LooperPort;
class SendColocation;
} // namespace BPrivate

// A handler with a thread of its own that takes messages from a FIFO queue one at a time and
// dispatches each with the looper locked.
class BLooper : public BHandler
{
public:
    explicit BLooper(const char* name = nullptr);
    virtual ~BLooper();

    // Starts the looper's thread. Returns its id, or an error when it already runs.
    virtual thread_id Run();
    // Ends the looper and deletes it. From the looper's own thread it ends once the current
    // message has been handled; from another thread (which must hold the lock) it returns
    // once the looper's thread has ended.
    virtual void Quit();
    virtual bool QuitRequested();
    virtual void DispatchMessage(BMessage* message, BHandler* handler);
    void MessageReceived(BMessage* message) override;

    // Queues a message with the code and no fields.
    status_t PostMessage(uint32 command);
    // Queues a copy of the message; the message stays the caller's.
    status_t PostMessage(BMessage* message);

    // Recursive; usable from any thread.
    bool Lock();
    void Unlock();
    bool IsLocked() const;
    int32 CountLocks() const;

    // The message being handled, while a handler runs.
    BMessage* CurrentMessage() const;
    thread_id Thread() const;
    bool IsRunning() const;

    // Kit-internal: the looper's own thread dispatches B_PULSE to it every `rate` microseconds,
    // also while messages keep coming; 0 (the start) stops it. The pulse is timed by the wait for
    // the next message, so no other thread wakes for it. Any thread; the next pulse comes one
    // interval after the call.
    void _SetPulseRate(bigtime_t rate);
    bigtime_t _PulseRate() const;

    // Kit-internal switch, off unless set, before Run: while it is on, a run of synchronous
    // sends that one handler of this looper makes to one other looper keeps both threads on the
    // processor the handler runs on, until the handler returns (see FastExchange.h), so that
    // each exchange hands over on one processor instead of waking an idle one for each answer.
    // The processors a thread may use are narrowed only within those it was allowed already.
    void _SetColocatedSends(bool colocated);

    // Kit-internal: the looper's wait also ends when the descriptor polls readable, until it is
    // unwatched; _DescriptorsReady then runs on the looper's thread, with the looper locked.
    // Messages and ready descriptors take turns, so neither holds the other off. Any thread.
    void _WatchDescriptor(int descriptor);
    void _UnwatchDescriptor(int descriptor);

protected:
    // Runs on the looper's thread when it starts, before the first message.
    virtual void _ThreadStarted();
    // The watched descriptors that poll readable. A descriptor still readable afterwards
    // brings the next call at once, after a queued message if there is one.
    virtual void _DescriptorsReady(const std::vector<int>& ready);

private:
    friend class BMessenger;

    void _Loop();
    // Dispatches a pulse when one is due; false when the looper quit meanwhile.
    bool _PulseIfDue();
    void _Dispatch(BMessage* message);

    std::shared_ptr<BPrivate::LooperPort> fPort;
    std::unique_ptr<BPrivate::SendColocation> fColocation;
    std::thread fThread;
    BMessage* fCurrentMessage;
    std::atomic<bool> fQuitting;
    bool fQuitFromOwnThread;
    std::atomic<thread_id> fThreadId;
    std::atomic<bigtime_t> fPulseRate;
    std::atomic<bool> fPulseRateChanged;
    // Looper thread only.
    std::chrono::steady_clock::time_point fNextPulse;
};

#endif // LOOPER_H

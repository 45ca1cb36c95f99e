/*
 * Runs a thread that takes messages from a port and handles them one after another with the looper
 * locked, fitting timed pulses and readable descriptors in between. Posting threads share
 * ownership of the port, so a push can outlast the looper. The loop leaves on fQuitting or when
 * the port reports its end, and then closes the port. Quit from another thread joins the loop and
 * deletes the looper; from the looper's own thread it sets flags, and the loop deletes the looper
 * as its last act.
 */
#include "Looper.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include <AppDefs.h>
#include <Message.h>

#include "FastExchange.h"
#include "LooperPort.h"

BLooper::BLooper(const char* name)
    : BHandler(name), fPort(std::make_shared<BPrivate::LooperPort>()), fCurrentMessage(nullptr),
      fQuitting(false), fQuitFromOwnThread(false), fThreadId(-1), fPulseRate(0),
      fPulseRateChanged(false)
{
    _SetLooper(this);
}

// After a Quit the thread has been joined or detached already, which leaves the port to close.
// Otherwise the thread is ended here, except on the looper's own thread, where a join would wait
// for itself.
BLooper::~BLooper()
{
    fPort->Close();
    if (fThread.joinable()) {
        if (fThread.get_id() == std::this_thread::get_id()) {
            fThread.detach();
        } else {
            fPort->WakeForQuit();
            // The loop may be waiting for a lock this thread holds; a join without giving it up
            // would never return.
            fPort->UnlockAll();
            fThread.join();
        }
    }
}

thread_id BLooper::Run()
{
    if (fThread.joinable() || fPort->IsClosed())
        return B_ERROR;
    std::atomic<thread_id> started{-1};
    fThread = std::thread([this, &started] {
        // Named after the looper, so that tools that list threads tell them apart.
        if (Name() != nullptr)
            pthread_setname_np(pthread_self(), std::string(Name()).substr(0, 15).c_str());
        const thread_id self = static_cast<thread_id>(syscall(SYS_gettid));
        fThreadId = self;
        fPort->SetKernelThread(self);
        if (fColocation)
            fColocation->Attach();
        started.store(self);
        started.notify_one();
        _Loop();
    });
    started.wait(-1);
    return started.load();
}

void BLooper::Quit()
{
    const bool ownThread = fThread.joinable() && fThread.get_id() == std::this_thread::get_id();
    if (ownThread) {
        // The loop ends once the current message has been handled, then deletes the looper.
        fQuitFromOwnThread = true;
        fQuitting = true;
        return;
    }
    // With the lock held no handler is running, so the flag is set between two messages. UnlockAll
    // then drops nested locks too, or the loop could not take the lock and see the flag.
    if (!fPort->IsLockedByCurrentThread())
        Lock();
    fQuitting = true;
    fPort->WakeForQuit();
    fPort->UnlockAll();
    if (fThread.joinable())
        fThread.join();
    delete this;
}

bool BLooper::QuitRequested()
{
    return true;
}

void BLooper::DispatchMessage(BMessage* message, BHandler* handler)
{
    if (handler == nullptr)
        handler = this;
    // A quit request for another handler is passed on like any message; one for the looper itself
    // does not reach MessageReceived.
    if (message->what == B_QUIT_REQUESTED && handler == this) {
        if (QuitRequested())
            Quit();
        return;
    }
    handler->MessageReceived(message);
}

void BLooper::MessageReceived(BMessage* message)
{
    BHandler::MessageReceived(message);
}

status_t BLooper::PostMessage(uint32 command)
{
    BMessage message(command);
    return PostMessage(&message);
}

status_t BLooper::PostMessage(BMessage* message)
{
    if (message == nullptr)
        return B_BAD_VALUE;
    // The looper may quit and go while the message is being pushed, in answer to that very
    // message; its port stays until the push has returned.
    const std::shared_ptr<BPrivate::LooperPort> port = fPort;
    return port->Push(*message);
}

bool BLooper::Lock()
{
    return fPort->Lock();
}

void BLooper::Unlock()
{
    fPort->Unlock();
}

bool BLooper::IsLocked() const
{
    return fPort->IsLockedByCurrentThread();
}

int32 BLooper::CountLocks() const
{
    return fPort->CountLocks();
}

BMessage* BLooper::CurrentMessage() const
{
    return fCurrentMessage;
}

thread_id BLooper::Thread() const
{
    return fThreadId;
}

bool BLooper::IsRunning() const
{
    return fThread.joinable() && !fQuitting;
}

void BLooper::_SetPulseRate(bigtime_t rate)
{
    // The rate is stored before the flag, so a loop that finds the flag set reads the new rate.
    // The interrupt ends a sleep timed for the old one.
    fPulseRate = rate > 0 ? rate : 0;
    fPulseRateChanged = true;
    fPort->Interrupt();
}

bigtime_t BLooper::_PulseRate() const
{
    return fPulseRate;
}

void BLooper::_SetColocatedSends(bool colocated)
{
    if (colocated && !fColocation)
        fColocation = std::make_unique<BPrivate::SendColocation>();
    else if (!colocated)
        fColocation.reset();
}

void BLooper::_WatchDescriptor(int descriptor)
{
    fPort->WatchDescriptor(descriptor);
}

void BLooper::_UnwatchDescriptor(int descriptor)
{
    fPort->UnwatchDescriptor(descriptor);
}

void BLooper::_ThreadStarted() {}

void BLooper::_DescriptorsReady(const std::vector<int>&) {}

void BLooper::_Loop()
{
    _ThreadStarted();
    // The message handled last, handed back to the port by the next wait.
    BMessage* handled = nullptr;
    std::vector<int> ready;
    bool descriptorsFirst = false;
    for (;;) {
        BMessage* message = nullptr;
        if (fPulseRateChanged.exchange(false))
            fNextPulse = std::chrono::steady_clock::now() + std::chrono::microseconds(fPulseRate);
        if (!_PulseIfDue())
            break;
        // Without a pulse the wait is woken only by a message or a new rate.
        const auto until =
            fPulseRate > 0 ? fNextPulse : std::chrono::steady_clock::time_point::max();
        const BPrivate::LooperPort::PopResult result =
            fPort->Pop(until, &message, handled, &ready, descriptorsFirst);
        // Pop has taken the message back whatever its result, so it must not be recycled a second
        // time.
        handled = nullptr;
        if (result == BPrivate::LooperPort::kEnded)
            break;
        if (result == BPrivate::LooperPort::kTimedOut)
            continue;
        // After a message the descriptors are looked at first, after descriptors the queue.
        descriptorsFirst = result == BPrivate::LooperPort::kMessage;
        if (result == BPrivate::LooperPort::kDescriptorsReady) {
            Lock();
            // Read before the call for a Quit that came while waiting for the lock, and after it
            // for one made by the call itself.
            const bool quit = fQuitting;
            if (!quit) {
                _DescriptorsReady(ready);
                if (fColocation)
                    fColocation->HandlerDone();
            }
            const bool quitting = fQuitting;
            Unlock();
            if (quit || quitting)
                break;
            continue;
        }
        Lock();
        // A Quit from another thread may have come while this thread waited for the lock.
        if (fQuitting) {
            Unlock();
            fPort->Recycle(message);
            break;
        }
        _Dispatch(message);
        const bool quitting = fQuitting;
        Unlock();
        if (quitting) {
            fPort->Recycle(message);
            break;
        }
        handled = message;
    }
    // Still set when a pulse ended the loop before Pop could take the last message back.
    fPort->Recycle(handled);
    fPort->SetKernelThread(0);
    fPort->Close();
    if (fQuitFromOwnThread) {
        fThread.detach();
        delete this;
    }
}

bool BLooper::_PulseIfDue()
{
    const bigtime_t rate = fPulseRate;
    if (rate <= 0)
        return true;
    const auto now = std::chrono::steady_clock::now();
    if (now < fNextPulse)
        return true;
    // The next one an interval after this one was due; after a long handler, an interval from now.
    fNextPulse += std::chrono::microseconds(rate);
    // Missed pulses are dropped, not made up. With a rate of 100,000 and a pulse due at 1.00 s, a
    // look at 1.03 s sets the next to 1.10 s; a look at 1.25 s finds 1.10 s already past and sets
    // 1.35 s.
    if (fNextPulse <= now)
        fNextPulse = now + std::chrono::microseconds(rate);
    Lock();
    if (fQuitting) {
        Unlock();
        return false;
    }
    BMessage pulse(B_PULSE);
    _Dispatch(&pulse);
    const bool quitting = fQuitting;
    Unlock();
    return !quitting;
}

void BLooper::_Dispatch(BMessage* message)
{
    message->fDelivered = true;
    BMessage* previous = fCurrentMessage;
    fCurrentMessage = message;
    // The looper still exists afterwards even if the handler called Quit, since the deletion waits
    // for the end of _Loop.
    DispatchMessage(message, this);
    fCurrentMessage = previous;
    if (fColocation)
        fColocation->HandlerDone();
    // Nobody answered: the waiting sender gets an empty reply rather than waiting forever.
    if (message->IsSourceWaiting())
        message->SendReply(B_NO_REPLY);
}

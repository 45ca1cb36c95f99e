/*
 * Holds a looper's message queue, timers, watched descriptors and recursive lock. Two mutexes
 * split the state: fQueueMutex covers what Pop waits for and fLockMutex the looper's lock, so
 * posting does not wait for a running handler. Pop sleeps on the word fQueueSignal, or in ppoll
 * while descriptors are watched, and _Signal ends either sleep. State is changed under the mutex
 * first and signalled after. Closing is final: later pushes and new timers are refused, and Pop
 * reports the end.
 */
#include "LooperPort.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace BPrivate {

LooperPort::~LooperPort()
{
    _DeleteChain(fHead);
    if (fWakeDescriptor >= 0)
        close(fWakeDescriptor);
}

status_t LooperPort::Push(const BMessage& message, std::shared_ptr<ReplySlot> slot)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(fQueueMutex);
        if (fClosed)
            return B_BAD_PORT_ID;
        _Enqueue(message, std::move(slot));
        wake = fPopSleeps;
        // Cleared by the first push, so that others arriving before the sleeper runs make no
        // system call: of three quick pushes, one signals.
        fPopSleeps = false;
    }
    // The looper's thread wakes after the lock is free, so it does not wake only to wait for it.
    if (wake)
        _Signal(1);
    return B_OK;
}

void LooperPort::_Enqueue(const BMessage& message, std::shared_ptr<ReplySlot> slot)
{
    BMessage* queued = fSpares.Take(message);
    queued->fReplySlot = std::move(slot);
    queued->fQueueNext = nullptr;
    if (fTail != nullptr)
        fTail->fQueueNext = queued;
    else
        fHead = queued;
    fTail = queued;
}

// Each round checks in a fixed order: the end, timers, descriptors if it is their turn, the queue,
// an interrupt, the deadline. Sleeping gives up the mutex, so the checks start over afterwards.
LooperPort::PopResult LooperPort::Pop(TimePoint deadline, BMessage** message, BMessage* handled,
                                      std::vector<int>* ready, bool descriptorsFirst)
{
    *message = nullptr;
    if (handled != nullptr)
        SpareMessages::Clean(handled);
    // Declared before the guard: a message not kept is deleted once the mutex is free.
    std::unique_ptr<BMessage> unkept;
    std::unique_lock<std::mutex> guard(fQueueMutex);
    if (handled != nullptr)
        unkept.reset(_KeepSpare(handled));
    if (ready != nullptr)
        ready->clear();
    // The deadline is noted rather than acted on at once, so that one more round can find a
    // message that came in just as it passed.
    bool deadlinePassed = false;
    bool looked = !descriptorsFirst;
    for (;;) {
        if (fClosed || fWoken)
            return kEnded;
        // Due timers put their messages in the queue here, so this has to come before the look at
        // fHead.
        const TimePoint until = fTimers.empty() ? deadline : std::min(deadline, _FireTimers());
        if (!looked && !fWatched.empty()) {
            looked = true;
            if (_PollDescriptors(guard, TimePoint::min(), true, ready))
                return kDescriptorsReady;
            continue;
        }
        if (fHead != nullptr)
            break;
        // A queued message goes first and leaves this flag set for a later Pop.
        if (fInterrupted) {
            fInterrupted = false;
            return kTimedOut;
        }
        if (deadlinePassed)
            return kTimedOut;
        if (!fWatched.empty()) {
            const bool any = _PollDescriptors(guard, until, false, ready);
            // A message that came during the poll goes first. The list can be dropped because poll
            // reports a descriptor again while it stays readable.
            if (any && fHead == nullptr && !fClosed && !fWoken)
                return kDescriptorsReady;
            if (ready != nullptr)
                ready->clear();
            // The poll also comes back empty after a mere wake-up, so the clock decides.
            if (!any && until == deadline && deadline != TimePoint::max() &&
                std::chrono::steady_clock::now() >= deadline)
                deadlinePassed = true;
            continue;
        }
        // Read with the mutex held. If it is 7 here and a push makes it 8 before the sleep starts,
        // FutexWait finds a word that is not 7 and returns at once, so the wake-up is not lost.
        const uint32_t seen = fQueueSignal.load(std::memory_order_relaxed);
        fPopSleeps = true;
        guard.unlock();
        const bool inTime = FutexWait(fQueueSignal, seen, until);
        guard.lock();
        if (!inTime) {
            fPopSleeps = false;
            // A timer's time ends the sleep too; only the caller's deadline ends the wait.
            if (until == deadline)
                deadlinePassed = true;
        }
    }
    *message = fHead;
    fHead = fHead->fQueueNext;
    if (fHead == nullptr)
        fTail = nullptr;
    (*message)->fQueueNext = nullptr;
    return kMessage;
}

// Entered and left with the mutex held, but lets go of it during ppoll. Entry 0 is the wake
// descriptor, so the watched ones start at 1.
bool LooperPort::_PollDescriptors(std::unique_lock<std::mutex>& guard, TimePoint until, bool now,
                                  std::vector<int>* ready)
{
    // Kept from wait to wait: a looper waits on its descriptors for every message.
    thread_local std::vector<pollfd> descriptors;
    descriptors.clear();
    descriptors.push_back(pollfd{fWakeDescriptor.load(), POLLIN, 0});
    for (int descriptor : fWatched)
        descriptors.push_back(pollfd{descriptor, POLLIN, 0});
    timespec timeout = {0, 0};
    timespec* wait = &timeout;
    if (!now) {
        if (until == TimePoint::max()) {
            wait = nullptr;
        } else {
            // Held at zero or above because ppoll refuses a negative time. With 1.5 s left, tv_sec
            // is 1 and tv_nsec 500,000,000.
            const auto left = std::max(until - std::chrono::steady_clock::now(),
                                       std::chrono::steady_clock::duration::zero());
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
            timeout.tv_sec = static_cast<time_t>(seconds.count());
            timeout.tv_nsec = static_cast<long>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count());
        }
        fPopSleeps = true;
    }
    guard.unlock();
    // ppoll for its timeout in nanoseconds: a timer's deadline is kept to the microsecond.
    const int result = ppoll(descriptors.data(), descriptors.size(), wait, nullptr);
    if (result > 0 && descriptors[0].revents != 0) {
        uint64_t count;
        // Sets the eventfd's count back to zero; otherwise it would end the following polls at
        // once.
        while (read(descriptors[0].fd, &count, sizeof(count)) < 0 && errno == EINTR) {
        }
    }
    guard.lock();
    if (!now)
        fPopSleeps = false;
    if (result <= 0)
        return false;
    bool any = false;
    for (size_t index = 1; index < descriptors.size(); index++) {
        const short events = descriptors[index].revents;
        // A descriptor closed while watched would end poll after poll at once, so it is dropped.
        // Errors and hang-ups count as ready.
        if ((events & POLLNVAL) != 0) {
            std::erase(fWatched, descriptors[index].fd);
        } else if (events != 0) {
            any = true;
            if (ready != nullptr)
                ready->push_back(descriptors[index].fd);
        }
    }
    return any;
}

void LooperPort::WatchDescriptor(int descriptor)
{
    {
        std::lock_guard<std::mutex> guard(fQueueMutex);
        // Made at the first watch and kept until the port is destroyed. The signal below gets a
        // Pop that sleeps on the futex to go over to ppoll.
        if (fWakeDescriptor < 0)
            fWakeDescriptor = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (std::find(fWatched.begin(), fWatched.end(), descriptor) == fWatched.end())
            fWatched.push_back(descriptor);
    }
    _Signal(INT_MAX);
}

void LooperPort::UnwatchDescriptor(int descriptor)
{
    {
        std::lock_guard<std::mutex> guard(fQueueMutex);
        std::erase(fWatched, descriptor);
    }
    _Signal(INT_MAX);
}

// First due one interval from now. A count of zero or less repeats until the timer is removed or
// the port closed.
int64 LooperPort::AddTimer(const BMessage& message, bigtime_t interval, int32 count)
{
    int64 number = -1;
    {
        std::lock_guard<std::mutex> guard(fQueueMutex);
        if (fClosed)
            return -1;
        number = fNextTimer++;
        fTimers.push_back(
            Timer{number, message, interval, count,
                  std::chrono::steady_clock::now() + std::chrono::microseconds(interval)});
    }
    // A sleeping Pop looks at its deadline again.
    _Signal(INT_MAX);
    return number;
}

bool LooperPort::RestartTimer(int64 timer, bigtime_t interval)
{
    {
        std::lock_guard<std::mutex> guard(fQueueMutex);
        auto found = std::find_if(fTimers.begin(), fTimers.end(),
                                  [timer](const Timer& each) { return each.number == timer; });
        if (found == fTimers.end())
            return false;
        found->interval = interval;
        found->next = std::chrono::steady_clock::now() + std::chrono::microseconds(interval);
    }
    _Signal(INT_MAX);
    return true;
}

// Needs no signal: a Pop sleeping towards this timer wakes at the old time, finds it gone and
// waits on. A message the timer has already queued stays queued.
void LooperPort::RemoveTimer(int64 timer)
{
    std::lock_guard<std::mutex> guard(fQueueMutex);
    std::erase_if(fTimers, [timer](const Timer& each) { return each.number == timer; });
}

LooperPort::TimePoint LooperPort::_FireTimers()
{
    const TimePoint now = std::chrono::steady_clock::now();
    TimePoint next = TimePoint::max();
    for (auto timer = fTimers.begin(); timer != fTimers.end();) {
        if (timer->next <= now) {
            _Enqueue(timer->message, nullptr);
            if (timer->count > 0 && --timer->count == 0) {
                timer = fTimers.erase(timer);
                continue;
            }
            // Counted from now, so missed intervals are not made up: with an interval of 100 ms,
            // due at 1.00 s and seen at 1.35 s, one message is queued and the next is due at 1.45
            // s.
            timer->next = now + std::chrono::microseconds(timer->interval);
        }
        next = std::min(next, timer->next);
        ++timer;
    }
    return next;
}

// The flag outlasts the signal: if no Pop is waiting, the next one to find the queue empty returns
// kTimedOut without sleeping.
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
    // Cleaned before the mutex is taken, and deleted after it is free, so that pushing threads are
    // not held up by either.
    SpareMessages::Clean(message);
    {
        std::lock_guard<std::mutex> guard(fQueueMutex);
        message = _KeepSpare(message);
    }
    delete message;
}

BMessage* LooperPort::_KeepSpare(BMessage* message)
{
    return fClosed ? message : fSpares.Keep(message);
}

void LooperPort::Close()
{
    BMessage* discarded = nullptr;
    BMessage* spare = nullptr;
    {
        std::lock_guard<std::mutex> guard(fQueueMutex);
        fClosed = true;
        fTimers.clear();
        discarded = fHead;
        spare = fSpares.Release();
        fHead = fTail = nullptr;
    }
    _Signal(INT_MAX);
    // Destroyed outside the queue's mutex: a waiting sender learns of the failure.
    _DeleteChain(discarded);
    _DeleteChain(spare);
}

// Ends Pop but leaves the port open; messages still queued stay there until Close discards them.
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
    // The word changes before the wake, so a thread about to sleep on the old value returns
    // instead. The write below is for a Pop in ppoll, which a futex wake does not reach.
    fQueueSignal.fetch_add(1, std::memory_order_release);
    FutexWake(fQueueSignal, sleepers);
    if (const int wake = fWakeDescriptor.load(); wake >= 0) {
        const uint64_t one = 1;
        while (write(wake, &one, sizeof(one)) < 0 && errno == EINTR) {
        }
    }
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
    // In the order asked: the looper's own thread, taking the lock again for its next message,
    // comes after a thread that already waits for it.
    const uint64 ticket = fNextTicket++;
    // The lock can be free while an earlier waiter has yet to wake, so the ticket counts too. Say
    // the looper holds ticket 4 and another thread waits with 5: Unlock moves fServing to 5, and
    // the looper, back for its next message, draws 6 and waits.
    if (fLockCount > 0 || fServing != ticket) {
        fLockWaiters++;
        fLockReleased.wait(guard, [this, ticket] { return fLockCount == 0 && fServing == ticket; });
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
        fServing++;
        // The waiters share one condition variable, so waking a single one could pick a thread
        // whose turn it is not.
        if (fLockWaiters > 0)
            fLockReleased.notify_all();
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

// A ticket is drawn for the outermost lock alone, so fServing moves on by one whether one level or
// three were held. Returns the levels dropped, 0 when the caller is not the owner.
int32 LooperPort::UnlockAll()
{
    std::lock_guard<std::mutex> guard(fLockMutex);
    if (fLockCount == 0 || fOwner != std::this_thread::get_id())
        return 0;
    const int32 held = fLockCount;
    fLockCount = 0;
    fOwner = std::thread::id();
    fServing++;
    if (fLockWaiters > 0)
        fLockReleased.notify_all();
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

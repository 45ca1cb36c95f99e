#include "MessageRunner.h"

#include <chrono>

BMessageRunner::BMessageRunner(BMessenger target, const BMessage* message, bigtime_t interval,
                               int32 count)
    : fTarget(target), fMessage(message != nullptr ? *message : BMessage()), fInterval(interval),
      fCount(count), fRestart(false), fQuitting(false), fStatus(B_OK)
{
    if (message == nullptr || interval <= 0 || count == 0) {
        fStatus = B_BAD_VALUE;
        return;
    }
    fThread = std::thread([this] { _Run(); });
}

BMessageRunner::~BMessageRunner()
{
    {
        std::lock_guard<std::mutex> guard(fLock);
        fQuitting = true;
    }
    fChanged.notify_all();
    if (fThread.joinable())
        fThread.join();
}

status_t BMessageRunner::InitCheck() const
{
    return fStatus;
}

status_t BMessageRunner::SetInterval(bigtime_t interval)
{
    if (interval <= 0)
        return B_BAD_VALUE;
    {
        std::lock_guard<std::mutex> guard(fLock);
        fInterval = interval;
        fRestart = true;
    }
    fChanged.notify_all();
    return B_OK;
}

void BMessageRunner::_Run()
{
    std::unique_lock<std::mutex> guard(fLock);
    while (!fQuitting && fCount != 0) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::microseconds(fInterval);
        fRestart = false;
        if (fChanged.wait_until(guard, deadline, [this] { return fQuitting || fRestart; }))
            continue;
        if (fCount > 0)
            fCount--;
        BMessage copy(fMessage);
        guard.unlock();
        fTarget.SendMessage(&copy);
        guard.lock();
    }
}

#include "InterfacePrivate.h"

#include <atomic>
#include <mutex>

namespace BPrivate {

namespace {
std::atomic<bool> gHeadless{false};
std::atomic<int> gOpenWindowsAndAlerts{0};
std::mutex gObserverMutex;
std::function<void(const char*)> gEventObserver;
} // namespace

void SetEventObserver(std::function<void(const char* event)> observer)
{
    std::lock_guard<std::mutex> guard(gObserverMutex);
    gEventObserver = std::move(observer);
}

void _NotifyEvent(const char* event)
{
    std::function<void(const char*)> observer;
    {
        std::lock_guard<std::mutex> guard(gObserverMutex);
        observer = gEventObserver;
    }
    if (observer)
        observer(event);
}

void SetHeadless(bool headless)
{
    gHeadless = headless;
}

bool IsHeadless()
{
    return gHeadless;
}

int CountOpenWindowsAndAlerts()
{
    return gOpenWindowsAndAlerts;
}

void _AddOpenWindowOrAlert()
{
    ++gOpenWindowsAndAlerts;
}

void _RemoveOpenWindowOrAlert()
{
    --gOpenWindowsAndAlerts;
}

} // namespace BPrivate

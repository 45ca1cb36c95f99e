#include "InterfacePrivate.h"

#include <atomic>

namespace BPrivate {

namespace {
std::atomic<bool> gHeadless{false};
std::atomic<int> gOpenWindowsAndAlerts{0};
} // namespace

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

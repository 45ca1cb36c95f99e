#include "InterfacePrivate.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace BPrivate {

namespace {
std::atomic<bool> gHeadless{false};
std::atomic<int> gOpenWindowsAndAlerts{0};
std::mutex gObserverMutex;
std::function<void(const char*)> gEventObserver;
QtMessageHandler gPreviousMessageHandler = nullptr;

// Headless, the offscreen platform has no window manager and says so on standard error for
// window operations it cannot carry out ("This plugin does not support raise()"). Nobody can
// act on that. Everything else Qt says still goes out.
void DropOffscreenNotices(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtWarningMsg && text.startsWith(QLatin1String("This plugin does not support")))
        return;
    if (gPreviousMessageHandler != nullptr)
        gPreviousMessageHandler(type, context, text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

void _QuietOffscreenNotices()
{
    static std::once_flag installed;
    std::call_once(installed,
                   [] { gPreviousMessageHandler = qInstallMessageHandler(DropOffscreenNotices); });
}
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
    if (headless)
        _QuietOffscreenNotices();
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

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
std::atomic<int64_t> gActivationRequests{0};
std::mutex gTokenMutex;
std::string gActivationToken;
std::mutex gObserverMutex;
std::function<void(const char*)> gEventObserver;
QtMessageHandler gPreviousMessageHandler = nullptr;

// Notices of Qt's that nobody can act on. Headless, the offscreen platform has no window
// manager and says so for window operations it cannot carry out ("This plugin does not support
// raise()"). Without XDG_RUNTIME_DIR (a session started without a login manager, a service) Qt
// says at every start that it uses a folder of its own in /tmp instead, which is all it needs.
// Everything else Qt says still goes out.
void DropNoticesOfNoUse(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtWarningMsg &&
        ((gHeadless && text.startsWith(QLatin1String("This plugin does not support"))) ||
         text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))))
        return;
    if (gPreviousMessageHandler != nullptr)
        gPreviousMessageHandler(type, context, text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

void _QuietNoticesOfNoUse()
{
    static std::once_flag installed;
    std::call_once(installed,
                   [] { gPreviousMessageHandler = qInstallMessageHandler(DropNoticesOfNoUse); });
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
    _QuietNoticesOfNoUse();
}

bool IsHeadless()
{
    return gHeadless;
}

int64_t CountActivationRequests()
{
    return gActivationRequests;
}

void _CountActivationRequest()
{
    ++gActivationRequests;
}

void SetActivationToken(const std::string& token)
{
    std::lock_guard<std::mutex> guard(gTokenMutex);
    gActivationToken = token;
}

std::string _TakeActivationToken()
{
    std::lock_guard<std::mutex> guard(gTokenMutex);
    std::string token;
    token.swap(gActivationToken);
    return token;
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

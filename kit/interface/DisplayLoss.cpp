#include "DisplayLoss.h"

#include <errno.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace BPrivate {

namespace {

xcb_connection_t* gConnection = nullptr;
QtMessageHandler gPreviousHandler = nullptr;
// The process's arguments and display, read while it had one.
std::vector<std::string> gArguments;
std::string gDisplay;
// What the process that starts again finds in its environment.
std::mutex gKeptLock;
std::map<std::string, std::string> gKept;

// Qt's own line about the broken connection is left out: the program says what it does next.
void FilterMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.startsWith(QStringLiteral("The X11 connection broke")))
        return;
    if (gPreviousHandler != nullptr)
        gPreviousHandler(type, context, message);
    else
        fprintf(stderr, "%s\n", qPrintable(message));
}

// Runs in every exit: only when the connection broke under a live application (Qt's exit) does
// the process start again, headless. A program that ended normally released the application,
// and the connection with it.
void StartAgainHeadless()
{
    if (gConnection == nullptr || QCoreApplication::instance() == nullptr ||
        xcb_connection_has_error(gConnection) == 0)
        return;
    fprintf(stderr, "%s: the display went away (DISPLAY=\"%s\"); running headless\n",
            program_invocation_short_name, gDisplay.c_str());
    fflush(stderr);
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        unsetenv(variable);
    {
        std::lock_guard<std::mutex> guard(gKeptLock);
        for (const auto& [name, value] : gKept)
            setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<char*> argv;
    for (std::string& argument : gArguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    fprintf(stderr, "%s: cannot start again headless: %s\n", program_invocation_short_name,
            strerror(errno));
}

} // namespace

void WatchForDisplayLoss()
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr)
        return;
    gArguments.clear();
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\0', start);
        gArguments.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (gArguments.empty())
        return;
    if (const char* display = std::getenv("DISPLAY"); display != nullptr)
        gDisplay = display;
    gConnection = x11->connection();
    // The connection goes with the application.
    QObject::connect(qGuiApp, &QObject::destroyed, [] { gConnection = nullptr; });
    static bool registered = false;
    if (!registered) {
        gPreviousHandler = qInstallMessageHandler(FilterMessage);
        atexit(StartAgainHeadless);
        registered = true;
    }
}

void KeepForHeadlessRestart(const char* name, const char* value)
{
    std::lock_guard<std::mutex> guard(gKeptLock);
    gKept[name] = value;
}

} // namespace BPrivate

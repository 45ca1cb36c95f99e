/*
 * Creates and deletes the process's QApplication, after finding out whether a display can be used.
 * EnsureDisplayApplication probes the Wayland and X servers itself, settles the platform through
 * QT_QPA_PLATFORM and only then constructs the application, because Qt reads that variable during
 * construction. Without a usable display it runs on Qt's offscreen platform with painting filtered
 * out; with one it watches for the loss of the display. The command line is read from /proc, so
 * callers need not pass argc and argv.
 */
#include "DisplayApplication.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QLibraryInfo>
#include <QPixmap>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include <Node.h>

#include "Bitmap.h"
#include "BitmapImage.h"
#include "DisplayLoss.h"
#include "InterfacePrivate.h"
#include "NodeInfo.h"

namespace BPrivate {

namespace {

QApplication* gApplication = nullptr;

// The process's own arguments, as Qt keeps them for the application's lifetime.
struct CommandLine
{
    // Owns the text that argv points into, so it must not change once argv is filled.
    std::vector<std::string> arguments;
    std::vector<char*> argv;
    // QApplication keeps a reference to this count, which is why it lives in a static object.
    int argc = 0;
};

CommandLine& ReadCommandLine()
{
    static CommandLine commandLine;
    if (!commandLine.argv.empty())
        return commandLine;
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    // Each argument ends in a zero byte: "app\0-v\0" gives "app" and "-v". A last piece without
    // one is taken up to the end of the text.
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\0', start);
        commandLine.arguments.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // Qt expects at least a program name, even if /proc could not be read.
    if (commandLine.arguments.empty())
        commandLine.arguments.push_back("corvane");
    // Pointers are taken only now that the vector is complete: growing it could move the strings.
    for (std::string& argument : commandLine.arguments)
        commandLine.argv.push_back(argument.data());
    commandLine.argc = static_cast<int>(commandLine.arguments.size());
    // The closing null that argv arrays carry; argc does not count it.
    commandLine.argv.push_back(nullptr);
    return commandLine;
}

// One of the names is enough.
bool HasPlatformPlugin(std::initializer_list<const char*> names)
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms/";
    for (const char* name : names) {
        if (QFileInfo::exists(folder + name))
            return true;
    }
    return false;
}

// A Wayland compositor that takes connections on the socket that WAYLAND_DISPLAY names.
bool WaylandAnswers()
{
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (name == nullptr || name[0] == '\0')
        return false;
    std::string path = name;
    // A relative name is looked up in the runtime folder: "wayland-0" with /run/user/1000 becomes
    // /run/user/1000/wayland-0.
    if (path[0] != '/') {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (runtime == nullptr || runtime[0] == '\0')
            return false;
        path = std::string(runtime) + "/" + path;
    }
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The path must be shorter than the field, so that a zero byte from the cleared structure
    // still ends it.
    if (path.size() >= sizeof(address.sun_path))
        return false;
    path.copy(address.sun_path, path.size());
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return false;
    int result;
    do {
        result = connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (result != 0 && errno == EINTR);
    close(socket);
    return result == 0;
}

// An X server that accepts this process on the display that DISPLAY names.
bool XAnswers()
{
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || name[0] == '\0')
        return false;
    xcb_connection_t* connection = xcb_connect(name, nullptr);
    // xcb_connect returns a connection object even on failure, so the error has to be asked for,
    // and the object is released in both cases.
    const bool connected = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return connected;
}

// Whether a display can be used; with one, the platform that Qt is to use when it may choose.
// Qt itself ends the process when the display it tries cannot be reached.
bool ChooseDisplay()
{
    const bool named =
        std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
    // With neither variable set, running headless is expected and no message is printed.
    if (!named)
        return false;
    const bool wayland =
        WaylandAnswers() && HasPlatformPlugin({"libqwayland-generic.so", "libqwayland-egl.so"});
    const bool x = XAnswers() && HasPlatformPlugin({"libqxcb.so"});
    if (!wayland && !x) {
        std::string names;
        for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
            if (const char* value = std::getenv(variable); value != nullptr)
                names += std::string(names.empty() ? "" : ", ") + variable + "=\"" + value + "\"";
        }
        fprintf(stderr, "%s: no display can be reached (%s); running headless\n",
                program_invocation_short_name, names.c_str());
        return false;
    }
    // Set only when exactly one platform works and the user has not chosen one. With both usable,
    // the choice is left to Qt.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr && wayland != x)
        setenv("QT_QPA_PLATFORM", wayland ? "wayland" : "xcb", 1);
    return true;
}

// The program's windows show the large icon of its own file.
void SetProgramWindowIcon()
{
    // Needs the QApplication to exist, as QPixmap does. If the icon cannot be read, the window
    // icon is left alone.
    BNode node("/proc/self/exe");
    BNodeInfo info(&node);
    BBitmap icon(BRect(0, 0, 31, 31), B_CMAP8);
    if (info.GetIcon(&icon, B_LARGE_ICON) != B_OK)
        return;
    const QImage image = ImageFromBitmap(&icon);
    QIcon windowIcon;
    for (int size : {16, 24, 32, 48, 64})
        windowIcon.addPixmap(QPixmap::fromImage(ScaledIcon(image, size)));
    QApplication::setWindowIcon(windowIcon);
}

// Headless, nobody sees a window: none is painted, whatever asks for it.
class NothingPainted : public QObject
{
public:
    explicit NothingPainted(QObject* parent) : QObject(parent) {}

    bool eventFilter(QObject*, QEvent* event) override
    {
        // True stops the event before it reaches its receiver. Installed on the application, the
        // filter sees the events of the other objects on its thread too.
        return event->type() == QEvent::UpdateRequest || event->type() == QEvent::UpdateLater ||
               event->type() == QEvent::Paint;
    }
};

} // namespace

bool IsMainThread()
{
    // On Linux the main thread's id equals the process id.
    return gettid() == getpid();
}

bool EnsureDisplayApplication()
{
    // Nothing is changed when an application already exists, not even the headless setting; true
    // means that this call created it.
    if (QCoreApplication::instance() != nullptr)
        return false;
    const bool headless = !ChooseDisplay();
    SetHeadless(headless);
    // Replaces a platform the user has set, since no display can be reached.
    if (headless)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    CommandLine& commandLine = ReadCommandLine();
    gApplication = new QApplication(commandLine.argc, commandLine.argv.data());
    gApplication->setQuitOnLastWindowClosed(false);
    // The desktop entry's id, without ".desktop": how the desktop knows the windows as ours.
    QGuiApplication::setDesktopFileName(QStringLiteral(CORVANE_APP_ID));
    SetProgramWindowIcon();
    if (headless)
        gApplication->installEventFilter(new NothingPainted(gApplication));
    else
        WatchForDisplayLoss();
    return true;
}

void ReleaseDisplayApplication()
{
    // Does nothing when this code created no application. The paint filter is the application's
    // child and goes with it; afterwards EnsureDisplayApplication can create a new one.
    delete gApplication;
    gApplication = nullptr;
}

} // namespace BPrivate

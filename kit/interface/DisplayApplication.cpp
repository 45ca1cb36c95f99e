#include "DisplayApplication.h"

#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <Node.h>

#include "Bitmap.h"
#include "BitmapImage.h"
#include "InterfacePrivate.h"
#include "NodeInfo.h"

namespace BPrivate {

namespace {

QApplication* gApplication = nullptr;

// The process's own arguments, as Qt keeps them for the application's lifetime.
struct CommandLine
{
    std::vector<std::string> arguments;
    std::vector<char*> argv;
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
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\0', start);
        commandLine.arguments.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (commandLine.arguments.empty())
        commandLine.arguments.push_back("corvane");
    for (std::string& argument : commandLine.arguments)
        commandLine.argv.push_back(argument.data());
    commandLine.argc = static_cast<int>(commandLine.arguments.size());
    commandLine.argv.push_back(nullptr);
    return commandLine;
}

bool HasDisplay()
{
    return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
}

// The program's windows show the large icon of its own file.
void SetProgramWindowIcon()
{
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

} // namespace

bool IsMainThread()
{
    return gettid() == getpid();
}

bool EnsureDisplayApplication()
{
    if (QCoreApplication::instance() != nullptr)
        return false;
    const bool headless = !HasDisplay();
    SetHeadless(headless);
    if (headless)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    CommandLine& commandLine = ReadCommandLine();
    gApplication = new QApplication(commandLine.argc, commandLine.argv.data());
    gApplication->setQuitOnLastWindowClosed(false);
    SetProgramWindowIcon();
    return true;
}

void ReleaseDisplayApplication()
{
    delete gApplication;
    gApplication = nullptr;
}

} // namespace BPrivate

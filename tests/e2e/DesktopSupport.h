#ifndef DESKTOP_SUPPORT_H
#define DESKTOP_SUPPORT_H

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ViewerProcess.h"

// A helper program with its standard input and output in the test's hands.
class Talker
{
public:
    Talker() = default;
    ~Talker() { Stop(); }
    Talker(const Talker&) = delete;
    Talker& operator=(const Talker&) = delete;

    // Starts the program (found on PATH) with the further variables ("NAME=value").
    bool Start(const std::vector<std::string>& arguments,
               const std::vector<std::string>& more = {});
    // Waits until the output holds the text, counted from the given place; where it ends, or
    // std::string::npos when the time ran out.
    size_t WaitFor(const std::string& text, size_t from = 0,
                   std::chrono::milliseconds timeout = kPatience);
    std::string Output() const;
    // A line on the program's standard input.
    void Say(const std::string& line) const;
    // Ends the program (SIGTERM) and waits for it.
    void Stop();

private:
    pid_t fPid = -1;
    int fInput = -1;
    std::thread fReader;
    mutable std::mutex fLock;
    std::string fOutput;
};

// A top-level window of the X server that is on screen now, as a user sees it.
struct ShownWindow
{
    unsigned id = 0;
    std::string name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool overrideRedirect = false;
    // The first of its _NET_WM_WINDOW_TYPE ("_NET_WM_WINDOW_TYPE_POPUP_MENU", ...); empty for
    // none.
    std::string type;
};

// The windows on screen, the frames of a window manager looked through to the windows they
// hold.
std::vector<ShownWindow> ShownWindows(const std::string& display);
bool Shows(const std::string& display, const std::function<bool(const ShownWindow&)>& match);
// The small window that holds the icon where no tray is.
bool ShowsFallbackIcon(const std::string& display);
// A menu that pops up: a window that the window manager leaves alone, bigger than a helper
// window and no tooltip.
bool ShowsMenu(const std::string& display);
// The viewer's own window.
bool ShowsViewerWindow(const std::string& display);

// The window's pixels as the X server shows them, row by row, 0xRRGGBB each; empty when they
// could not be read.
std::vector<uint32_t> WindowPixels(const std::string& display, unsigned window, int width,
                                   int height);

// Whether a window manager runs on the X server and has this many workspaces at least.
bool WindowManagerRuns(const std::string& display, unsigned workspaces);
// Changes the workspace as a pager does (_NET_CURRENT_DESKTOP to the root window).
bool SwitchWorkspace(const std::string& display, unsigned workspace);

// The program on an X server of the test's own, with a session bus of its own.
class DesktopTest : public ViewerTest
{
protected:
    void SetUp() override;

    // The test's minimal D-Bus tray (watcher and host), started on the bus.
    bool StartTray(Talker& tray) const;
    bool StartViewer();
    // Starts a program on the X server and the bus.
    bool StartOnDesktop(Talker& program, const std::vector<std::string>& arguments) const;
    // Waits until the tray's output from the place given holds the menu with the pop-up menu's
    // entries; where that ends.
    static size_t WaitForMenu(Talker& tray, size_t from);

    XServer fServer{"800x600x24"};
    Talker fBus;
    std::string fAddress;
};

#endif // DESKTOP_SUPPORT_H

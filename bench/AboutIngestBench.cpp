// The About alert held open for 10 s while traps stream in at 30,000/s: the program's tray view
// and its window run in this process, the window on the offscreen platform and logging every
// entry to a file, the view pulsed on a thread of its own as the tray host pulses it while
// datagrams come. The alert is opened from the window's Help menu and answered after 10 s.
// Target: every trap becomes a log line and none is dropped. Three runs, each in a fresh
// process (CORVANE_BENCH_RUNS).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <DisplayThread.h>
#include <Message.h>
#include <NetEndpoint.h>

#include "BenchSupport.h"
#include "DeskbarView.h"
#include "TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

// The stream must outlast the alert. At 30,000/s for 12 s, 360,000 traps are sent; the alert opens
// about 1 s in and is answered about 11 s in, while traps still come.
constexpr int kRate = 30000;
constexpr int kStreamSeconds = 12;
constexpr int kAboutSeconds = 10;

std::string gFolder;
int gPort = 0;
bool gPass = false;

// Triggers the menu item in one call on the display thread and looks for the box in later ones,
// polling until a visible message box turns up. Returns null when none appeared in time, and Run
// then reports a failed run.
QMessageBox* OpenAbout()
{
    BPrivate::RunOnDisplay([] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* window = qobject_cast<QMainWindow*>(widget);
            if (window == nullptr || window->windowTitle() != "Corvane Log Viewer")
                continue;
            for (QAction* menu : window->menuBar()->actions()) {
                if (menu->text() != "Help" || menu->menu() == nullptr)
                    continue;
                for (QAction* item : menu->menu()->actions()) {
                    if (item->text() == "About")
                        item->trigger();
                }
            }
        }
    });
    QMessageBox* box = nullptr;
    WaitUntil([&box] {
        BPrivate::RunOnDisplay([&box] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* candidate = qobject_cast<QMessageBox*>(widget);
                    candidate != nullptr && candidate->isVisible())
                    box = candidate;
            }
        });
        return box != nullptr;
    });
    return box;
}

// Only the parent returns from here, with the child's process id, which Run later waits on. The
// child either becomes the sender or exits.
pid_t StartSender(long count)
{
    const pid_t child = fork();
    if (child != 0)
        return child;
    // The sender's output goes to a file of its own, so it does not mix with the result line. If
    // the file can't be opened, the child keeps the inherited output.
    const int out = open((gFolder + "/sender").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
    }
    const std::string countText = std::to_string(count);
    const std::string rate = std::to_string(kRate);
    const std::string port = std::to_string(gPort);
    execl(CORVANE_TRAP_SEND, CORVANE_TRAP_SEND, "--count", countText.c_str(), "--rate",
          rate.c_str(), "127.0.0.1", port.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl failed. _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
}

int Run()
{
    // The view under test is the one rebuilt from the archive, as a replicant is. It is a separate
    // object from the local one, and Run deletes it at the end.
    DeskbarView plain;
    BMessage archive;
    plain.Archive(&archive, true);
    DeskbarView* view = DeskbarView::Instantiate(&archive);
    std::atomic<bool> stop{false};
    std::thread pulser([&] {
        while (!stop) {
            view->Pulse();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const long count = static_cast<long>(kRate) * kStreamSeconds;
    const Clock::time_point start = Clock::now();
    const pid_t sender = StartSender(count);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    QMessageBox* box = OpenAbout();
    const Clock::time_point opened = Clock::now();
    if (box != nullptr) {
        std::this_thread::sleep_until(opened + std::chrono::seconds(kAboutSeconds));
        // The widget belongs to the display thread, so the click is made there.
        BPrivate::RunOnDisplay([box] { box->buttons().front()->click(); });
    }
    const double openSeconds = std::chrono::duration<double>(Clock::now() - opened).count();
    int status = 0;
    waitpid(sender, &status, 0);
    // Taken after the alert is answered, which is normally before the sender ends: 360,000 traps
    // in 12.0 s read as 30,000/s. A sender that ended sooner would be timed until the answer.
    const double sendSeconds = std::chrono::duration<double>(Clock::now() - start).count();

    const std::string log = gFolder + "/traps.log";
    long lines = 0;
    // The lambda stores each count, so the last one survives a timeout. Surplus lines also end the
    // wait, but then the exact comparison below fails the run.
    WaitUntil([&] { return (lines = CountFileLines(log)) >= count; }, std::chrono::seconds(120));
    const uint64 dropped = BPrivate::DroppedDatagrams();
    gPass = box != nullptr && lines == count && dropped == 0;
    std::printf("  %ld traps at %d/s (sender reached %.0f/s), About open %.1f s: %ld lines, %llu "
                "dropped: %s\n",
                count, kRate, count / sendSeconds, box != nullptr ? openSeconds : 0.0, lines,
                static_cast<unsigned long long>(dropped), gPass ? "PASS" : "FAIL");
    std::fflush(stdout);
    // The pulser uses the view, so it has to be stopped and joined before the view is deleted.
    stop = true;
    pulser.join();
    view->RemoveFromDeskbar();
    delete view;
    return gPass ? 0 : 1;
}

// The environment and the port are set before the display starts, because Qt picks its platform
// when the application object is created.
int RunOnce(int argc, char** argv)
{
    const TestFolder folder;
    gFolder = folder.Path();
    WriteLoggingSettings(gFolder + "/config", gFolder + "/traps.log");
    setenv("XDG_CONFIG_HOME", (gFolder + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", gFolder.c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // A real alert that stays open: the offscreen platform, not the headless mode.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    signal(SIGPIPE, SIG_IGN);
    gPort = FreePort();
    DeskbarView::SetListenPort(gPort);

    return RunBesideDisplay(argc, argv, Run);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "--once")
        return RunOnce(argc, argv);
    int runs = 3;
    // Text that is no number reads as 0, so "abc", "0" and "-2" all give one run.
    if (const char* text = std::getenv("CORVANE_BENCH_RUNS"))
        runs = std::max(1, std::atoi(text));
    int passed = 0;
    for (int run = 0; run < runs; run++) {
        const pid_t child = fork();
        if (child == 0) {
            // The link names the running executable whatever the working directory or argv[0].
            execl("/proc/self/exe", argv[0], "--once", static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        // A child ended by a signal or a failed exec (127) counts as a failed run.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            passed++;
    }
    const bool pass = passed == runs;
    std::printf("about ingest bench %s: nothing lost with the About alert open for %d s during "
                "a %d/s stream in %d of %d runs\n",
                pass ? "PASS" : "FAIL", kAboutSeconds, kRate, passed, runs);
    return pass ? 0 : 1;
}

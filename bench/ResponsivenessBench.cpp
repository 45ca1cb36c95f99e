// Responsiveness under a steady stream of traps: the program's own tray replicant runs in this
// process as the real executable runs it (this executable is its add-on, with its resources),
// logging every entry to a file, while corvane-trap-send feeds it over loopback. Every 10 ms a
// time-stamped event that does nothing is posted to the display thread and one to the tray
// host's thread; the longest wait of each until it ran is the figure, and every trap must be in
// the log. Three runs, each a fresh process (this executable with --once), give min/median/max.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <DeskbarPrivate.h>
#include <DisplayThread.h>
#include <InterfacePrivate.h>

#include "BenchSupport.h"
#include "DeskbarView.h"
#include "TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

// Rate times seconds is the number of traps in a run, 400000, and the log must end up with exactly
// that many lines.
constexpr int kRate = 40000;
constexpr int kSeconds = 10;
constexpr int kRuns = 3;
constexpr auto kProbeInterval = std::chrono::milliseconds(10);
constexpr double kLatencyTarget = 50;

// Worst wait so far, in nanoseconds, and how many probes have run.
struct Probe
{
    std::atomic<int64_t> worst{0};
    std::atomic<long> answered{0};

    void Answered(Clock::time_point posted)
    {
        const int64_t waited =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - posted).count();
        // Raises worst to waited without a lock. A failed exchange reloads seen, so the loop ends
        // either when this wait is stored or when a value at least as large is already there. With
        // worst at 5 ms, a wait of 8 ms replaces it and one of 3 ms leaves it alone.
        int64_t seen = worst.load();
        while (waited > seen && !worst.compare_exchange_weak(seen, waited)) {
        }
        // Counted after worst is updated, so a reader who sees the full count also sees every wait
        // in worst.
        answered++;
    }
    double WorstMilliseconds() const { return worst.load() / 1e6; }
};

// Shared by the probe thread and the threads that run the probes, hence the atomics inside. The
// plain globals below need an order instead: folder and port are set before the probe thread
// starts, and gPass is read after it is joined.
Probe gDisplay;
Probe gTrayHost;
std::string gFolder;
int gPort = 0;
bool gPass = false;

long FileSize(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : 0;
}

pid_t StartSender()
{
    pid_t child = fork();
    if (child != 0)
        return child;
    // The sender's own output goes to a file, away from the standard output that the parent run
    // parses.
    int out = open((gFolder + "/sender").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
    }
    const std::string count = std::to_string(kRate * kSeconds);
    const std::string rate = std::to_string(kRate);
    const std::string port = std::to_string(gPort);
    execl(CORVANE_TRAP_SEND, CORVANE_TRAP_SEND, "--count", count.c_str(), "--rate", rate.c_str(),
          "127.0.0.1", port.c_str(), static_cast<char*>(nullptr));
    _exit(127);
}

// Runs on its own thread beside the tray host: waits for the replicant, probes both threads while
// the sender runs, lets the log settle, prints the figures and then takes the replicant out of the
// tray, which ends the run.
void Probes()
{
    const Clock::time_point startDeadline = Clock::now() + std::chrono::seconds(20);
    while (!BPrivate::HasTrayItem(VIEW_NAME) && Clock::now() < startDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!BPrivate::HasTrayItem(VIEW_NAME)) {
        std::printf("responsiveness bench FAIL: the replicant did not reach the tray\n");
        std::fflush(stdout);
        // The main thread is still inside the host, so the process is ended outright. The flush
        // above is needed because _exit drops buffered output. With no result line printed, the
        // outer process counts the run as failed.
        _exit(1);
    }
    // Let the window and the icon settle before the stream starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const Clock::time_point sendStart = Clock::now();
    const pid_t sender = StartSender();
    long posted = 0;
    int status = 0;
    Clock::time_point next = Clock::now();
    // WNOHANG gives 0 while the sender is still running, so probing lasts as long as the stream
    // and the last call also reaps the child.
    while (waitpid(sender, &status, WNOHANG) == 0) {
        const Clock::time_point now = Clock::now();
        // The posting time travels by value inside each event, so the wait measured is the time
        // from posting until the thread got round to it.
        BPrivate::PostToDisplay([now] { gDisplay.Answered(now); });
        BPrivate::RunOnTrayItem(VIEW_NAME, [now](BView*) { gTrayHost.Answered(now); });
        posted++;
        // The next time is reckoned from the schedule and not from now, so the work in the loop
        // causes no drift: after 3 ms of work it sleeps 7 ms. After a delay it posts without
        // sleeping until it has caught up.
        next += kProbeInterval;
        std::this_thread::sleep_until(next);
    }
    const double sendSeconds = std::chrono::duration<double>(Clock::now() - sendStart).count();

    // Until the log has not grown for a second and every probe has run, for at most 30 s.
    const std::string log = gFolder + "/traps.log";
    const Clock::time_point settleDeadline = Clock::now() + std::chrono::seconds(30);
    long size = FileSize(log);
    Clock::time_point lastGrowth = Clock::now();
    // A quiet log alone is not enough, as probes may still be queued behind other work. The
    // deadline keeps a stuck thread from hanging the run; its missing answers then fail it.
    while (Clock::now() < settleDeadline &&
           (Clock::now() - lastGrowth < std::chrono::seconds(1) || gDisplay.answered < posted ||
            gTrayHost.answered < posted)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const long now = FileSize(log);
        if (now != size) {
            size = now;
            lastGrowth = Clock::now();
        }
    }
    const long traps = static_cast<long>(kRate) * kSeconds;
    const long lines = CountFileLines(log);

    std::printf("traps sent: %ld at %d/s (sender achieved %.0f/s)\n", traps, kRate,
                traps / sendSeconds);
    std::printf("log lines: %ld\n", lines);
    std::printf("probes posted to each thread: %ld\n", posted);
    std::printf("display thread: %ld answered, longest wait %.2f ms\n", gDisplay.answered.load(),
                gDisplay.WorstMilliseconds());
    std::printf("tray host: %ld answered, longest wait %.2f ms\n", gTrayHost.answered.load(),
                gTrayHost.WorstMilliseconds());
    const bool allAnswered = gDisplay.answered == posted && gTrayHost.answered == posted;
    // The line count must match exactly, so surplus lines fail the run as lost ones do.
    gPass = allAnswered && lines == traps && gDisplay.WorstMilliseconds() < kLatencyTarget &&
            gTrayHost.WorstMilliseconds() < kLatencyTarget;
    std::printf("this run %s: longest wait on the display thread %.2f ms, on the "
                "tray host %.2f ms (target < %.0f ms each)%s; %ld of %ld traps logged\n",
                gPass ? "PASS" : "FAIL", gDisplay.WorstMilliseconds(),
                gTrayHost.WorstMilliseconds(), kLatencyTarget,
                allAnswered ? "" : ", NOT every probe was answered", lines, traps);
    // Read back by the sscanf in main, so the word, the order and the number of the five fields
    // must stay the same in both places.
    std::printf("result %.3f %.3f %ld %ld %d\n", gDisplay.WorstMilliseconds(),
                gTrayHost.WorstMilliseconds(), lines, traps, allAnswered ? 1 : 0);
    // Flushed before the replicant goes, so the result is already out whatever happens during
    // shutdown.
    std::fflush(stdout);

    // The view is removed on the tray host's thread, and its removal lets AddToDeskbar return in
    // RunOnce.
    BPrivate::RunOnTrayItem(
        VIEW_NAME, [](BView* view) { static_cast<DeskbarView*>(view)->RemoveFromDeskbar(); });
}

} // namespace

int RunOnce()
{
    const TestFolder folder;
    gFolder = folder.Path();
    // Settings and environment are put in place before the probe thread and the host start, since
    // changing the environment while other threads read it is not safe.
    WriteLoggingSettings(gFolder + "/config", gFolder + "/traps.log");
    setenv("XDG_CONFIG_HOME", (gFolder + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", gFolder.c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // With SIGPIPE ignored, writing to a closed pipe or socket returns an error and does not kill
    // the process.
    signal(SIGPIPE, SIG_IGN);

    gPort = FreePort();
    BPrivate::SetHeadless(true);
    DeskbarView::SetListenPort(gPort);

    // Has to start before AddToDeskbar, which keeps this thread until the probes remove the
    // replicant.
    std::thread probes(Probes);
    // The host runs here, on the main thread, until the replicant has left the tray.
    DeskbarView::AddToDeskbar();
    // The join makes the value of gPass set by the probe thread visible here.
    probes.join();
    return gPass ? 0 : 1;
}

double Median(std::vector<double> figures)
{
    std::sort(figures.begin(), figures.end());
    // With three runs this is index 1, the middle one. An even count would give the upper of the
    // two middle figures.
    return figures.empty() ? 0 : figures[figures.size() / 2];
}

std::string Spread(std::vector<double> figures)
{
    // Checked before front() and back(), which need at least one figure. This is the case when no
    // run got as far as its result line.
    if (figures.empty())
        return "none";
    std::sort(figures.begin(), figures.end());
    char text[96];
    std::snprintf(text, sizeof(text), "%.2f / %.2f / %.2f", figures.front(), Median(figures),
                  figures.back());
    return text;
}

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--once") == 0)
        return RunOnce();
    char self[4096] = {};
    // readlink adds no terminator; the zeroed buffer and the byte held back provide it.
    if (readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0)
        return 1;
    std::vector<double> display, tray, lost;
    bool answered = true;
    for (int run = 0; run < kRuns; run++) {
        std::printf("-- run %d\n", run + 1);
        std::fflush(stdout);
        // Each run is a fresh process, so the probe counters and the tray start clean. The quotes
        // keep a path with blanks in one piece for the shell that popen uses.
        FILE* child = popen((std::string("'") + self + "' --once").c_str(), "r");
        if (child == nullptr)
            return 1;
        char line[512];
        while (std::fgets(line, sizeof(line), child) != nullptr) {
            double displayWait = 0;
            double trayWait = 0;
            long lines = 0;
            long traps = 0;
            int all = 0;
            // A line with all five fields is kept as figures and not shown; every other line is
            // passed on as it is.
            if (std::sscanf(line, "result %lf %lf %ld %ld %d", &displayWait, &trayWait, &lines,
                            &traps, &all) == 5) {
                display.push_back(displayWait);
                tray.push_back(trayWait);
                // Sent minus logged: 400000 traps and 399998 lines make 2 lost. Surplus lines give
                // a negative figure.
                lost.push_back(static_cast<double>(traps - lines));
                // Stays false once any run has left a probe unanswered.
                answered = answered && all == 1;
                continue;
            }
            std::fputs(line, stdout);
        }
        pclose(child);
    }
    // The size is tested first: it fails the bench when a run gave no result, and it keeps
    // max_element from being dereferenced on an empty list. The limits apply to the worst run, not
    // to the median.
    const bool pass = static_cast<int>(display.size()) == kRuns && answered &&
                      *std::max_element(lost.begin(), lost.end()) == 0 &&
                      *std::max_element(display.begin(), display.end()) < kLatencyTarget &&
                      *std::max_element(tray.begin(), tray.end()) < kLatencyTarget;
    std::printf("\nat %d/s for %d s (min / median / max of %d runs): longest wait on the display "
                "thread %s ms, on the tray host %s ms; traps lost %s\n",
                kRate, kSeconds, kRuns, Spread(display).c_str(), Spread(tray).c_str(),
                Spread(lost).c_str());
    std::printf("responsiveness bench %s: every run's longest waits < %.0f ms and nothing lost%s\n",
                pass ? "PASS" : "FAIL", kLatencyTarget,
                answered ? "" : "; NOT every probe was answered");
    return pass ? 0 : 1;
}

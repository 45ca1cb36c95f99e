// The window on screen under a burst, and the program without a screen: the real viewer on an X
// server of the benchmark's own (no tray on it, so its icon is the small window of its own in
// the corner, which a click brings the viewer's window forward from, as a user does), logging
// every entry to a file, fed by corvane-trap-send over loopback.
// - CPU per trap at 20,000/s with the window shown and the list following, against the same run
//   with the window never shown: within 1.5 us, and with the statistics window open beside it
//   within 2.5 us (medians of interleaved runs, the order turned round every other run).
//   Wake-ups per second of every thread of the shown run, by name.
// - The list's paints per second during such a run, as Qt's own painting log tells them (that run
//   is apart, since writing the log costs): at most 60 (the list draws a stream at most 30 times a
//   second).
// - Headless at 1,000/s: the display thread's CPU per trap, at most 0.1 us.
// - A lone trap, the window shown: from its log line written to the list's paint that shows it,
//   by the wall clock of both, at most 20 ms (median of 20 traps).
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "ProcessWatch.h"
#include "TestSupport.h"

namespace {

constexpr double kShownTarget = 1.5;
constexpr double kStatisticsTarget = 2.5;
constexpr double kPaintsTarget = 60;
constexpr double kHeadlessTarget = 0.1;
constexpr double kLoneTarget = 20;
constexpr int kWidth = 1366;
constexpr int kHeight = 768;
const std::string kScreen = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";

std::string Capture(const std::string& command)
{
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t length = 0;
        while ((length = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            output.append(buffer, length);
        pclose(pipe);
    }
    return output;
}

// Where a window with this title (not the small icon window) is mapped on the display, and
// whether it is.
bool WindowShown(const std::string& display, const std::string& title = "Corvane Log Viewer",
                 int* x = nullptr, int* y = nullptr)
{
    const std::string ids =
        Capture("DISPLAY=" + display + " xdotool search --onlyvisible --name '^" + title +
                "$' 2>/dev/null");
    size_t start = 0;
    while (start < ids.size()) {
        const size_t end = ids.find('\n', start);
        const std::string id = ids.substr(start, end - start);
        start = end == std::string::npos ? ids.size() : end + 1;
        if (id.empty())
            continue;
        const std::string geometry =
            Capture("DISPLAY=" + display + " xdotool getwindowgeometry " + id + " 2>/dev/null");
        const size_t at = geometry.find("Geometry: ");
        const size_t place = geometry.find("Position: ");
        if (at != std::string::npos && std::atoi(geometry.c_str() + at + 10) > 100) {
            if (x != nullptr && y != nullptr && place != std::string::npos)
                std::sscanf(geometry.c_str() + place + 10, "%d,%d", x, y);
            return true;
        }
    }
    return false;
}

// Clicks the icon's own window in the screen's corner, as a user brings the window forward.
// Without a window manager the window the program starts minimised is mapped all the same, so
// being mapped tells nothing: the click is made once the icon's window is there, and the
// painting run below tells whether the list then draws.
bool ShowWindow(const std::string& display)
{
    if (!WaitUntil([&] { return WindowShown(display); }, std::chrono::seconds(30)))
        return false;
    return std::system(("DISPLAY=" + display + " xdotool mousemove " + std::to_string(kWidth - 16) +
                        " " + std::to_string(kHeight - 16) + " click 1 >/dev/null 2>&1")
                           .c_str()) == 0;
}

// Opens View > Statistics with its keys (Ctrl+T) in the viewer's window: without a window
// manager the keyboard goes to the window under the pointer.
bool OpenStatistics(const std::string& display)
{
    int x = 0;
    int y = 0;
    if (!WindowShown(display, "Corvane Log Viewer", &x, &y))
        return false;
    std::system(("DISPLAY=" + display + " xdotool mousemove " + std::to_string(x + 200) + " " +
                 std::to_string(y + 100) + " key ctrl+t >/dev/null 2>&1")
                    .c_str());
    return WaitUntil([&] { return WindowShown(display, "Corvane Log Viewer: Statistics"); },
                     std::chrono::seconds(20));
}

// The viewer measured: this build's, or another (one from before a change) that
// CORVANE_VIEWER_MEASURED names.
std::string ViewerPath()
{
    const char* other = std::getenv("CORVANE_VIEWER_MEASURED");
    return other != nullptr && *other != 0 ? other : CORVANE_VIEWER;
}

struct Viewer
{
    pid_t pid = -1;
    std::string log;
    std::string output;
};

Viewer Start(const TestFolder& folder, int port, const std::string& display, bool shown,
             bool statistics = false)
{
    Viewer viewer;
    viewer.log = folder.Path() + "/traps.log";
    viewer.output = folder.Path() + "/output";
    viewer.pid =
        StartViewer(ViewerPath(), folder.Path(), port, viewer.log, display, {"--no-history"});
    if (viewer.pid < 0 ||
        !WaitUntil([port] { return UdpPortBound(port); }, std::chrono::seconds(20))) {
        std::printf("the viewer did not listen on port %d\n", port);
        if (viewer.pid > 0)
            StopProcess(viewer.pid);
        viewer.pid = -1;
        return viewer;
    }
    if (shown && !ShowWindow(display)) {
        std::printf("the viewer's window did not show\n");
        StopProcess(viewer.pid);
        viewer.pid = -1;
        return viewer;
    }
    if (statistics && !OpenStatistics(display)) {
        std::printf("the statistics window did not open\n");
        StopProcess(viewer.pid);
        viewer.pid = -1;
        return viewer;
    }
    // Settled: the first paint of a new window is not the burst's.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return viewer;
}

struct Burst
{
    double microseconds = 0;
    double displayMicroseconds = 0;
    long arrived = 0;
    double seconds = 0;
    // Name → CPU us per trap and wake-ups per second, summed over the threads of that name.
    std::map<std::string, std::pair<double, double>> threads;
};

Burst Measure(const Viewer& viewer, int port, long traps, double rate, const std::string& scratch)
{
    Burst burst;
    const std::vector<ThreadAccount> before = ReadThreads(viewer.pid);
    const auto start = std::chrono::steady_clock::now();
    if (SendTraps(CORVANE_TRAP_SEND, port, traps, rate, scratch + "/sender") <= 0)
        return burst;
    WaitUntilStill(viewer.log, 60);
    const std::vector<ThreadAccount> after = ReadThreads(viewer.pid);
    burst.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    burst.arrived = CountFileLines(viewer.log);
    if (burst.arrived == 0)
        return burst;
    long long total = 0;
    for (const ThreadAccount& thread : after) {
        long long cpu = thread.cpu;
        long long wakes = thread.voluntarySwitches;
        for (const ThreadAccount& earlier : before) {
            if (earlier.tid == thread.tid) {
                cpu -= earlier.cpu;
                wakes -= earlier.voluntarySwitches;
            }
        }
        total += cpu;
        // The display thread is the process's main thread.
        const std::string name = thread.tid == viewer.pid ? "display (main)" : thread.name;
        if (thread.tid == viewer.pid)
            burst.displayMicroseconds = cpu / 1000.0 / static_cast<double>(burst.arrived);
        auto& figures = burst.threads[name];
        figures.first += cpu / 1000.0 / static_cast<double>(burst.arrived);
        figures.second += static_cast<double>(wakes) / burst.seconds;
    }
    burst.microseconds = total / 1000.0 / static_cast<double>(burst.arrived);
    return burst;
}

// Milliseconds since the epoch of a line that Qt's message pattern below begins with.
double LineTime(const std::string& line)
{
    std::tm parts{};
    int milliseconds = 0;
    if (std::sscanf(line.c_str(), "%d-%d-%dT%d:%d:%d.%d", &parts.tm_year, &parts.tm_mon,
                    &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec,
                    &milliseconds) != 7)
        return -1;
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    parts.tm_isdst = -1;
    return static_cast<double>(std::mktime(&parts)) * 1000 + milliseconds;
}

double NowMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) / 1e6;
}

bool IsListPaint(const std::string& line)
{
    return line.find("Drawing ") != std::string::npos &&
           line.find("name=\"corvane-list-rows\")") != std::string::npos;
}

struct Painting
{
    double listPaints = 0;
    double barPaints = 0;
    std::vector<double> lone;
};

// The list's paints per second during a burst at 20,000/s, then lone traps from their log
// line to the paint that shows them; Qt's painting log, time-stamped, tells both.
Painting MeasurePainting(const std::string& display)
{
    Painting painting;
    const TestFolder scratch;
    const int port = FreePort();
    setenv("QT_LOGGING_RULES", "qt.widgets.painting=true", 1);
    setenv("QT_MESSAGE_PATTERN", "%{time yyyy-MM-ddTHH:mm:ss.zzz} %{message}", 1);
    const Viewer viewer = Start(scratch, port, display, true);
    unsetenv("QT_LOGGING_RULES");
    unsetenv("QT_MESSAGE_PATTERN");
    if (viewer.pid < 0)
        return painting;

    const double sendStart = NowMilliseconds();
    SendTraps(CORVANE_TRAP_SEND, port, 60000, 20000, scratch.Path() + "/sender");
    const double sendEnd = NowMilliseconds();
    WaitUntilStill(viewer.log, 60);
    {
        std::ifstream output(viewer.output);
        std::string line;
        long list = 0;
        long bars = 0;
        while (std::getline(output, line)) {
            const double at = LineTime(line);
            if (at < sendStart || at > sendEnd)
                continue;
            list += IsListPaint(line) ? 1 : 0;
            bars += line.find("Drawing ") != std::string::npos &&
                            line.find(" of QScrollBar(") != std::string::npos
                        ? 1
                        : 0;
        }
        const double seconds = (sendEnd - sendStart) / 1000;
        painting.listPaints = static_cast<double>(list) / seconds;
        painting.barPaints = static_cast<double>(bars) / seconds;
    }

    // Lone traps: the log line's time is when inotify tells of the write.
    const int watch = inotify_init1(IN_CLOEXEC);
    inotify_add_watch(watch, viewer.log.c_str(), IN_MODIFY);
    for (int trap = 0; trap < 20; trap++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const double sent = NowMilliseconds();
        SendTraps(CORVANE_TRAP_SEND, port, 1, 1000, scratch.Path() + "/sender");
        char events[4096];
        if (read(watch, events, sizeof(events)) <= 0)
            break;
        // When the line was written, as the file tells, not when this process heard of it.
        struct stat written
        {
        };
        stat(viewer.log.c_str(), &written);
        const double logged = static_cast<double>(written.st_mtim.tv_sec) * 1000 +
                              static_cast<double>(written.st_mtim.tv_nsec) / 1e6;
        // The paint may come while the sender is still ending; its line then waits for it.
        double painted = -1;
        WaitUntil(
            [&] {
                std::ifstream output(viewer.output);
                std::string line;
                while (std::getline(output, line)) {
                    const double at = LineTime(line);
                    if (at >= sent - 1 && IsListPaint(line)) {
                        painted = at;
                        return true;
                    }
                }
                return false;
            },
            std::chrono::seconds(5));
        if (painted >= 0)
            painting.lone.push_back(painted - logged);
    }
    close(watch);
    StopProcess(viewer.pid);
    return painting;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    for (int index = 1; index < argc; index++) {
        if (std::strcmp(argv[index], "--runs") == 0 && index + 1 < argc)
            runs = std::max(1, std::atoi(argv[++index]));
    }
    const XServer server(kScreen);
    if (server.Display().empty()) {
        std::printf("paint bench FAIL: no X server (Xvfb is in scripts/install-deps.sh)\n");
        return 1;
    }
    const std::string display = server.Display();
    std::printf("on X display %s\n", display.c_str());
    std::fflush(stdout);

    // Three ways, each run in an order turned round every other run: hidden, shown, and shown
    // with the statistics window open beside it.
    const char* kWays[] = {"hidden", "shown", "shown + statistics"};
    std::vector<double> figures[3];
    std::vector<double> differences[3];
    std::map<std::string, std::vector<std::pair<double, double>>> threads;
    for (int run = 0; run < runs; run++) {
        double measured[3] = {0, 0, 0};
        for (int step = 0; step < 3; step++) {
            const int way = run % 2 == 0 ? step : 2 - step;
            const TestFolder scratch;
            const int port = FreePort();
            const Viewer viewer = Start(scratch, port, display, way >= 1, way == 2);
            if (viewer.pid < 0)
                return 1;
            const Burst burst = Measure(viewer, port, 100000, 20000, scratch.Path());
            StopProcess(viewer.pid);
            std::printf("run %d, %-18s: %.2f us per trap (display thread %.2f), %ld of 100000 "
                        "arrived\n",
                        run + 1, kWays[way], burst.microseconds, burst.displayMicroseconds,
                        burst.arrived);
            std::fflush(stdout);
            figures[way].push_back(burst.microseconds);
            measured[way] = burst.microseconds;
            if (way == 1) {
                for (const auto& [name, figure] : burst.threads)
                    threads[name].push_back(figure);
            }
        }
        differences[1].push_back(measured[1] - measured[0]);
        differences[2].push_back(measured[2] - measured[0]);
    }

    std::vector<double> headless;
    for (int run = 0; run < 3; run++) {
        const TestFolder scratch;
        const int port = FreePort();
        const Viewer viewer = Start(scratch, port, "", false);
        if (viewer.pid < 0)
            return 1;
        const Burst burst = Measure(viewer, port, 5000, 1000, scratch.Path());
        StopProcess(viewer.pid);
        std::printf("headless run %d at 1,000/s: display thread %.3f us per trap, %ld of 5000 "
                    "arrived\n",
                    run + 1, burst.displayMicroseconds, burst.arrived);
        headless.push_back(burst.displayMicroseconds);
    }

    const Painting painting = MeasurePainting(display);

    std::printf("\nCPU per trap at 20,000/s, logging on (min / median / max of %d runs):\n", runs);
    for (int way = 0; way < 3; way++)
        std::printf("  %-20s %s us\n", kWays[way], Spread(figures[way], "%.2f").c_str());
    std::printf("  shown - hidden, run by run:              %s us\n",
                Spread(differences[1], "%.2f").c_str());
    std::printf("  shown + statistics - hidden, run by run: %s us\n",
                Spread(differences[2], "%.2f").c_str());
    std::printf("Threads of the shown runs: CPU us per trap, wake-ups per second (median):\n");
    for (const auto& [name, figures] : threads) {
        std::vector<double> cpu;
        std::vector<double> wakes;
        for (const auto& [microseconds, perSecond] : figures) {
            cpu.push_back(microseconds);
            wakes.push_back(perSecond);
        }
        std::printf("  %-22s %6.2f us  %8.1f /s  (%zu runs)\n", name.c_str(), Median(cpu),
                    Median(wakes), figures.size());
    }
    std::printf("List paints per second during the burst: %.1f (its scroll bars: %.1f)\n",
                painting.listPaints, painting.barPaints);
    std::printf("Headless at 1,000/s, the display thread: %s us per trap\n",
                Spread(headless, "%.3f").c_str());
    std::printf("A lone trap, log line to the list's paint: %s ms (%zu of 20)\n",
                Spread(painting.lone, "%.1f").c_str(), painting.lone.size());

    const bool shownMet = !differences[1].empty() && Median(differences[1]) <= kShownTarget &&
                          Median(differences[2]) <= kStatisticsTarget;
    const bool paintsMet = painting.listPaints > 0 && painting.listPaints <= kPaintsTarget;
    const bool headlessMet = !headless.empty() && Median(headless) <= kHeadlessTarget;
    const bool loneMet = painting.lone.size() >= 15 && Median(painting.lone) <= kLoneTarget;
    const bool pass = shownMet && paintsMet && headlessMet && loneMet;
    std::printf("paint bench %s: shown - hidden %s (<= %.1f us, with statistics <= %.1f us), list "
                "paints %s (<= %.0f/s), "
                "headless display %s (<= %.1f us), lone trap %s (<= %.0f ms)\n",
                pass ? "PASS" : "FAIL", shownMet ? "met" : "MISSED", kShownTarget,
                kStatisticsTarget, paintsMet ? "met" : "MISSED", kPaintsTarget,
                headlessMet ? "met" : "MISSED", kHeadlessTarget, loneMet ? "met" : "MISSED",
                kLoneTarget);
    return pass ? 0 : 1;
}

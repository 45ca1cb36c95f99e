// Host names and the statistics window. The first two figures come from the program's own tray
// replicant, run in a process of its own as the real executable runs it (this executable is its
// add-on), logging every entry to a file and fed over the loopback by corvane-trap-send, as the
// CPU benchmark feeds the real executable; the DNS server that names every address runs in the
// benchmark's first process, so that neither the sender nor the server is counted:
// - CPU per trap at 20,000 traps a second with names and the statistics window switched on
//   through their menu items, against the same run with both off (runs interleaved, each a
//   fresh process): the CPU time of the process's threads, the benchmark's own thread left out,
//   from the first trap until the log file stopped growing, divided by the traps;
// - a million distinct source addresses at 50,000 a second with names on: the queries the DNS
//   server gets each second, the growth of resident memory against the same run with names off,
//   and whether every entry became a row;
// The third comes from the real viewer window on this process's display thread:
// - the statistics window open over 5,000,000 rows while traps keep coming: the longest the
//   display thread took to answer. Those entries reach the window as 'SNMP' messages sent
//   synchronously from a thread of their own.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <ColumnListView.h>
#include <DeskbarPrivate.h>
#include <DisplayThread.h>
#include <InterfacePrivate.h>
#include <Message.h>
#include <Messenger.h>
#include <OS.h>
#include <String.h>

#include "BenchSupport.h"
#include "CorvaneWindow.h"
#include "DeskbarView.h"
#include "DnsStub.h"
#include "ProcessWatch.h"
#include "TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kCpuTarget = 2;
constexpr double kQueriesTarget = 40;
constexpr double kAnswerTarget = 50;
constexpr double kCpuRate = 20000;
constexpr double kFloodRate = 50000;
const char* kStatisticsTitle = "Corvane Log Viewer: Statistics";

long Scaled(const char* name, long fallback)
{
    const char* value = std::getenv(name);
    const long number = value != nullptr ? std::strtol(value, nullptr, 10) : 0;
    return number > 0 ? number : fallback;
}

// A home network's traffic: a few hundred outside hosts and a few dozen devices; or, with
// `distinct`, a new outside address for every entry.
std::string LogText(long number, bool distinct)
{
    static const int kServices[] = {80, 443, 53, 22, 25, 110, 8080, 1080};
    char text[96];
    const int device = 2 + static_cast<int>(number % 40);
    const long host = distinct ? number : number / 7 % 400;
    const int service = kServices[number / 3 % 8];
    const int ephemeral = 49152 + static_cast<int>(number % 16000);
    if (number % 4 == 0)
        std::snprintf(text, sizeof(text), "in 10.%ld.%ld.%ld %d 192.168.1.%d %d\n",
                      64 + host / 65536 % 64, host / 256 % 256, host % 256, ephemeral, device,
                      service);
    else
        std::snprintf(text, sizeof(text), "out 192.168.1.%d %d 10.%ld.%ld.%ld %d\n", device,
                      ephemeral, 64 + host / 65536 % 64, host / 256 % 256, host % 256, service);
    return text;
}

// What one run of the replicant's process measured.
struct RunFigures
{
    double cpu = 0;
    double achieved = 0;
    long lines = 0;
    long rows = 0;
    long lost = 0;
    double growth = 0;
    std::string threads;
    bool ok = false;
};

// ---- in the replicant's process ----

struct Once
{
    // What is switched on through the menu items before the traps come.
    bool names = false;
    bool statistics = false;
    long traps = 0;
    double rate = 0;
    // A file of log texts to send in place of generated ones; empty for generated ones.
    std::string texts;
    std::string folder;
    int port = 0;
};

Once gOnce;
RunFigures gFigures;

// The CPU time of the process's threads but the calling one, in nanoseconds, and each
// thread's by name and id.
long long CpuOfOthers(std::map<std::string, long long>* byName = nullptr)
{
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    long long cpu = 0;
    for (const ThreadAccount& thread : ReadThreads(getpid())) {
        if (thread.tid == self)
            continue;
        cpu += thread.cpu;
        if (byName != nullptr)
            (*byName)[thread.name + " " + std::to_string(thread.tid)] += thread.cpu;
    }
    return cpu;
}

// Chooses the menu item of the viewer window with this label, as a click on it does.
bool ChooseMenuItem(const char* label)
{
    bool chosen = false;
    BPrivate::RunOnDisplay([&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            for (QAction* action : window->findChildren<QAction*>()) {
                if (!chosen && action->text() == QString::fromUtf8(label)) {
                    action->trigger();
                    chosen = true;
                }
            }
        }
    });
    return chosen;
}

bool StatisticsWindowShown()
{
    bool shown = false;
    BPrivate::RunOnDisplay([&] {
        for (QWidget* window : QApplication::topLevelWidgets())
            shown = shown || (window->windowTitle() == kStatisticsTitle && window->isVisible());
    });
    return shown;
}

// What the viewer's status line says, whole, as the tray's tooltip repeats it: headless the
// status line's label is never laid out, while the tray host keeps the tooltip up to date.
std::string StatusLine()
{
    const std::string tip = BPrivate::TrayItemToolTip(VIEW_NAME);
    const std::string prefix = std::string(VIEW_NAME) + ": ";
    if (tip.rfind(prefix, 0) != 0 || tip.compare(prefix.size(), 6, "Shown ") != 0)
        return std::string();
    return tip.substr(prefix.size());
}

// The number after `word` in the text, or -1.
long NumberAfter(const std::string& text, const char* word)
{
    const size_t at = text.find(word);
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + std::strlen(word));
}

// Rows kept and let go, and datagrams lost, as the status line counts them, once it has
// counted every line of the log file.
void ReadStatusLine(long lines)
{
    std::string status;
    WaitUntil(
        [&] {
            status = StatusLine();
            const long letGo = std::max(0L, NumberAfter(status, ", let go "));
            return NumberAfter(status, " of ") + letGo >= lines;
        },
        std::chrono::seconds(10));
    gFigures.rows =
        std::max(0L, NumberAfter(status, " of ")) + std::max(0L, NumberAfter(status, ", let go "));
    gFigures.lost = NumberAfter(status, "Lost ");
}

void Drive()
{
    if (!WaitUntil([] { return BPrivate::HasTrayItem(VIEW_NAME); }, std::chrono::seconds(20))) {
        std::printf("names bench: the replicant did not reach the tray\n");
        std::fflush(stdout);
        _exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    bool ready = true;
    if (gOnce.names)
        ready = ChooseMenuItem("Host Names");
    if (gOnce.statistics) {
        ready = ready && ChooseMenuItem("Statistics") &&
                WaitUntil(StatisticsWindowShown, std::chrono::seconds(10));
        // The statistics window's first paint is over before the count starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    const std::string log = gOnce.folder + "/traps.log";
    const long residentBefore = ResidentBytes();
    const long long before = CpuOfOthers();
    gFigures.achieved = SendTraps(CORVANE_TRAP_SEND, gOnce.port, gOnce.traps, gOnce.rate,
                                  gOnce.folder + "/sender", gOnce.texts);
    // A second without growth: the statistics window has brought itself up to date by then.
    WaitUntilStill(log, 60);
    std::map<std::string, long long> threads;
    const long long after = CpuOfOthers(&threads);
    const long residentAfter = ResidentBytes();
    gFigures.lines = CountFileLines(log);
    ReadStatusLine(gFigures.lines);
    gFigures.growth = (residentAfter - residentBefore) / 1048576.0;
    gFigures.cpu = gFigures.lines > 0 ? (after - before) / 1000.0 / gFigures.lines : 0;
    gFigures.ok = ready && gFigures.achieved > 0;
    for (const auto& [name, cpu] : threads) {
        char part[96];
        std::snprintf(part, sizeof(part), "%s%s %.2f", gFigures.threads.empty() ? "" : ", ",
                      name.c_str(), gFigures.lines > 0 ? cpu / 1000.0 / gFigures.lines : 0);
        gFigures.threads += part;
    }

    BPrivate::RunOnTrayItem(
        VIEW_NAME, [](BView* view) { static_cast<DeskbarView*>(view)->RemoveFromDeskbar(); });
}

// --once off|names|statistics|on SERVER TRAPS RATE [TEXTS]: one run with host names, the
// statistics window, both or neither; its figures printed as one line.
int RunOnce(int argc, char** argv)
{
    if (argc < 6)
        return 2;
    const TestFolder folder;
    gOnce.folder = folder.Path();
    gOnce.names = std::strcmp(argv[2], "on") == 0 || std::strcmp(argv[2], "names") == 0;
    gOnce.statistics = std::strcmp(argv[2], "on") == 0 || std::strcmp(argv[2], "statistics") == 0;
    gOnce.traps = std::atol(argv[4]);
    gOnce.rate = std::atof(argv[5]);
    gOnce.texts = argc > 6 ? argv[6] : "";
    WriteLoggingSettings(gOnce.folder + "/config", gOnce.folder + "/traps.log");
    setenv("XDG_CONFIG_HOME", (gOnce.folder + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", gOnce.folder.c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    gOnce.port = FreePort();
    BPrivate::SetHeadless(true);
    DeskbarView::SetListenPort(gOnce.port);
    CorvaneWindow::SetNameServers(argv[3]);

    std::thread driver(Drive);
    // The host runs here, on the main thread, until the replicant has left the tray.
    DeskbarView::AddToDeskbar();
    driver.join();
    std::printf("result %d %.4f %.1f %ld %ld %ld %.2f threads: %s\n", gFigures.ok ? 1 : 0,
                gFigures.cpu, gFigures.achieved, gFigures.lines, gFigures.rows, gFigures.lost,
                gFigures.growth, gFigures.threads.c_str());
    std::fflush(stdout);
    return gFigures.ok ? 0 : 1;
}

// ---- in the benchmark's first process ----

// Runs this executable with --once and reads its figures.
RunFigures MeasureOnce(const char* switched, const std::string& server, long traps, double rate,
                       const std::string& texts = "")
{
    char self[4096] = {};
    RunFigures figures;
    if (readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0)
        return figures;
    char rateText[32];
    std::snprintf(rateText, sizeof(rateText), "%.0f", rate);
    const std::string command = std::string("'") + self + "' --once " + switched + " " + server +
                                " " + std::to_string(traps) + " " + rateText +
                                (texts.empty() ? "" : " '" + texts + "'");
    FILE* child = popen(command.c_str(), "r");
    if (child == nullptr)
        return figures;
    char line[4096];
    while (std::fgets(line, sizeof(line), child) != nullptr) {
        int ok = 0;
        int used = 0;
        if (std::sscanf(line, "result %d %lf %lf %ld %ld %ld %lf threads: %n", &ok, &figures.cpu,
                        &figures.achieved, &figures.lines, &figures.rows, &figures.lost,
                        &figures.growth, &used) == 7) {
            figures.ok = ok == 1;
            figures.threads = line + used;
            if (!figures.threads.empty() && figures.threads.back() == '\n')
                figures.threads.pop_back();
            continue;
        }
        std::fputs(line, stdout);
    }
    pclose(child);
    return figures;
}

// The most queries the server got in any one second.
double MostQueriesInASecond(const std::vector<double>& times)
{
    size_t most = 0;
    size_t from = 0;
    for (size_t to = 0; to < times.size(); to++) {
        while (times[to] - times[from] >= 1.0)
            from++;
        most = std::max(most, to - from + 1);
    }
    return static_cast<double>(most);
}

std::string LoadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The queries the server got since `first`: how many, and the most in any one second.
std::pair<size_t, double> QueriesSince(const DnsStub& stub, size_t first)
{
    const std::vector<double> times = stub.QueryTimes();
    const std::vector<double> these(times.begin() + static_cast<long>(first), times.end());
    return {these.size(), these.empty() ? 0 : MostQueriesInASecond(these)};
}

// A run counts only when the sender held the rate (95 % of it) and every trap arrived: a
// machine busy with other work slows both sides of a pair apart, and their CPU per trap then
// tells nothing of the difference. A round counts only when all of its runs do. With
// CORVANE_NAMES_BENCH_EACH set, each round also runs names alone and the statistics window
// alone, to show which of the two costs what.
bool CpuPerTrap(DnsStub& stub, int runs)
{
    const long traps = Scaled("CORVANE_NAMES_BENCH_TRAPS", 100000);
    std::vector<const char*> switched = {"off", "on"};
    if (std::getenv("CORVANE_NAMES_BENCH_EACH") != nullptr)
        switched = {"off", "names", "statistics", "on"};
    std::map<std::string, std::vector<double>> cpu, differences;
    int slowRounds = 0;
    std::printf("load average before: %s\n", LoadAverage().c_str());
    // A first round that is not counted: it brings the executable and its libraries into the
    // page cache for every later one.
    for (int run = -1; run < runs; run++) {
        std::map<std::string, double> round;
        bool kept = true;
        // Every other round runs in the reverse order, so that a machine that gets busier or
        // quieter over the rounds weighs on neither side.
        std::vector<const char*> order = switched;
        if (run % 2 != 0)
            std::reverse(order.begin(), order.end());
        for (const char* which : order) {
            const size_t first = stub.Queries();
            const RunFigures figures = MeasureOnce(which, stub.Server(), traps, kCpuRate);
            const auto [queries, most] = QueriesSince(stub, first);
            round[which] = figures.cpu;
            kept = kept && figures.ok && figures.achieved >= 0.95 * kCpuRate &&
                   figures.lines == traps && figures.rows == traps;
            if (run >= 0)
                std::printf("run %d, %-10s: %.2f us CPU per trap, sender %.0f/s, %ld of %ld "
                            "logged, %ld rows, lost %ld, %zu queries (at most %.0f in a second); "
                            "us per trap by thread: %s\n",
                            run + 1, which, figures.cpu, figures.achieved, figures.lines, traps,
                            figures.rows, figures.lost, queries, most, figures.threads.c_str());
            std::fflush(stdout);
        }
        if (run < 0)
            continue;
        if (!kept) {
            slowRounds++;
            continue;
        }
        for (const char* which : switched) {
            cpu[which].push_back(round[which]);
            differences[which].push_back(round[which] - round["off"]);
        }
    }
    std::printf("load average after: %s\n", LoadAverage().c_str());
    std::printf("CPU per trap at 20,000/s, us (min / median / max of the %zu rounds that kept the "
                "rate and lost nothing; %d did not):\n",
                cpu["off"].size(), slowRounds);
    if (cpu["off"].empty()) {
        std::printf("  no round kept the rate: the machine is too busy to tell\n");
        return false;
    }
    for (const char* which : switched) {
        std::printf("  %-10s %s", which, Spread(cpu[which], "%.2f").c_str());
        if (std::strcmp(which, "off") != 0)
            std::printf(";  - off, round by round: %s", Spread(differences[which], "%.2f").c_str());
        std::printf("\n");
    }
    const bool met = Median(differences["on"]) <= kCpuTarget;
    std::printf("  %s: median of on - off %.2f us (target <= %.0f us)\n", met ? "PASS" : "FAIL",
                Median(differences["on"]), kCpuTarget);
    return met;
}

bool DistinctFlood(DnsStub& stub, int runs)
{
    const long traps = Scaled("CORVANE_NAMES_BENCH_FLOOD", 1000000);
    const TestFolder folder;
    const std::string texts = folder / "distinct";
    {
        std::ofstream file(texts, std::ios::trunc);
        for (long i = 0; i < traps; i++) {
            std::string text = LogText(i, true);
            text.pop_back();
            file << text << '\n';
        }
    }
    std::vector<double> growthOn, growthOff, rates, achieved;
    bool kept = true;
    std::printf("load average before: %s\n", LoadAverage().c_str());
    for (int run = 0; run < runs; run++) {
        for (bool names : {false, true}) {
            const size_t first = stub.Queries();
            const RunFigures figures =
                MeasureOnce(names ? "names" : "off", stub.Server(), traps, kFloodRate, texts);
            const auto [queries, most] = QueriesSince(stub, first);
            kept = kept && figures.ok && figures.lines == traps && figures.rows == traps &&
                   figures.lost == 0;
            (names ? growthOn : growthOff).push_back(figures.growth);
            achieved.push_back(figures.achieved);
            if (names)
                rates.push_back(most);
            std::printf("run %d, names %s: %ld rows and %ld logged of %ld sent at %.0f/s, lost "
                        "%ld, resident memory +%.1f MiB, %zu queries, at most %.0f in a second\n",
                        run + 1, names ? "on " : "off", figures.rows, figures.lines, traps,
                        figures.achieved, figures.lost, figures.growth, queries, most);
            std::fflush(stdout);
        }
    }
    std::printf("load average after: %s\n", LoadAverage().c_str());
    std::printf("a million distinct sources at 50,000/s (min / median / max of %d):\n", runs);
    std::printf("  sender: %s traps/s\n", Spread(achieved, "%.0f").c_str());
    std::printf("  queries in the busiest second, names on: %s\n", Spread(rates, "%.0f").c_str());
    std::printf("  resident growth, names off: %s MiB; names on: %s MiB\n",
                Spread(growthOff, "%.1f").c_str(), Spread(growthOn, "%.1f").c_str());
    std::printf("  every entry a row, nothing lost: %s\n", kept ? "yes" : "NO");
    return kept && Maximum(rates) <= kQueriesTarget;
}

void SendHit(const BMessenger& messenger, long number, bool distinct)
{
    BMessage message('SNMP');
    message.AddInt64("time", real_time_clock());
    message.AddString("string", BString(LogText(number, distinct).c_str()));
    messenger.SendMessage(&message, &message, B_INFINITE_TIMEOUT, B_INFINITE_TIMEOUT);
}

// Sends `count` entries at `rate` a second, a millisecond's worth at a time.
void SendPaced(const BMessenger& messenger, long first, long count, double rate)
{
    const Clock::time_point start = Clock::now();
    const long batch = std::max(1L, static_cast<long>(rate / 1000));
    for (long sent = 0; sent < count; sent += batch) {
        for (long i = sent; i < std::min(count, sent + batch); i++)
            SendHit(messenger, first + i, true);
        std::this_thread::sleep_until(start +
                                      std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>((sent + batch) / rate)));
    }
}

void Settle(const BMessenger& messenger)
{
    BMessage ping('PING');
    BMessage reply;
    messenger.SendMessage(&ping, &reply, B_INFINITE_TIMEOUT, B_INFINITE_TIMEOUT);
    BPrivate::RunOnDisplay([] {});
}

bool StatisticsOverManyRows()
{
    const long rows = Scaled("CORVANE_NAMES_BENCH_ROWS", 5000000);
    // A new user's window: without a layout file, so with host names off.
    std::filesystem::remove(std::string(std::getenv("XDG_CONFIG_HOME")) + "/CorvaneLogLayout");
    CorvaneWindow* window = new CorvaneWindow();
    const BMessenger messenger(window);
    Settle(messenger);
    const Clock::time_point start = Clock::now();
    for (long i = 0; i < rows; i++)
        SendHit(messenger, i, i % 3 == 0);
    Settle(messenger);
    std::printf("%ld rows in %.1f s\n", rows,
                std::chrono::duration<double>(Clock::now() - start).count());
    window->PostMessage('LHNT');
    window->PostMessage('LSTW');
    Settle(messenger);

    // The display thread is asked every 10 ms how long it takes to answer, for five seconds of
    // traffic at 20,000/s while the window updates once a second.
    std::atomic<bool> sending = true;
    std::thread sender([&] {
        SendPaced(messenger, rows, 100000, 20000);
        sending = false;
    });
    std::vector<double> answers;
    while (sending) {
        const Clock::time_point asked = Clock::now();
        BPrivate::RunOnDisplay([] {});
        answers.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    sender.join();
    window->Lock();
    window->Quit();
    std::printf("statistics window over %ld rows, display answers (ms, min / median / max of "
                "%zu): %s\n",
                rows, answers.size(), Spread(answers, "%.2f").c_str());
    return Maximum(answers) < kAnswerTarget;
}

int Run()
{
    const int runs = static_cast<int>(Scaled("CORVANE_NAMES_BENCH_RUNS", 5));
    DnsStub stub;
    stub.NameEveryAddress(true);
    CorvaneWindow::SetNameServers(stub.Server().c_str());
    const bool cpu = CpuPerTrap(stub, runs);
    const bool flood = DistinctFlood(stub, std::max(1, runs / 2));
    const bool statistics = StatisticsOverManyRows();
    std::printf("names bench %s: CPU per trap on - off <= %.0f us (%s); at most %.0f queries a "
                "second and every entry a row (%s); worst display answer < %.0f ms (%s)\n",
                cpu && flood && statistics ? "PASS" : "FAIL", kCpuTarget, cpu ? "met" : "MISSED",
                kQueriesTarget, flood ? "met" : "MISSED", kAnswerTarget,
                statistics ? "met" : "MISSED");
    return cpu && flood && statistics ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--once") == 0)
        return RunOnce(argc, argv);
    // A settings folder of its own: logging stays off, host names start off.
    const TestFolder folder;
    setenv("XDG_CONFIG_HOME", folder.Path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", folder.Path().c_str(), 1);
    return RunBesideDisplay(argc, argv, Run);
}

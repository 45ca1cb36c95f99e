// Host names and the statistics window, on the real viewer window on the offscreen platform,
// with a DNS server of the benchmark's own on the loopback that names every address:
// - CPU per trap at 20,000 traps a second with names and the statistics window on, against the
//   same run with both off (runs interleaved, each with a fresh window);
// - a million distinct source addresses at 50,000 a second with names on: the queries the DNS
//   server gets each second, the growth of resident memory against the same run with names off,
//   and whether every entry became a row;
// - the statistics window open over 5,000,000 rows while traps keep coming: the longest the
//   display thread took to answer.
// Entries reach the window as the tray sends them: 'SNMP' messages sent synchronously from a
// thread of their own, paced to the rate.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <ColumnListView.h>
#include <DisplayThread.h>
#include <InterfacePrivate.h>
#include <Message.h>
#include <Messenger.h>
#include <OS.h>
#include <String.h>

#include "BenchSupport.h"
#include "CorvaneWindow.h"
#include "DnsStub.h"
#include "TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kCpuTarget = 2;
constexpr double kQueriesTarget = 40;
constexpr double kAnswerTarget = 50;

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

void SendHit(const BMessenger& messenger, long number, bool distinct)
{
    BMessage message('SNMP');
    message.AddInt64("time", real_time_clock());
    message.AddString("string", BString(LogText(number, distinct).c_str()));
    messenger.SendMessage(&message, &message, B_INFINITE_TIMEOUT, B_INFINITE_TIMEOUT);
}

// Sends `count` entries at `rate` a second, a millisecond's worth at a time; the seconds taken.
double SendPaced(const BMessenger& messenger, long first, long count, double rate, bool distinct)
{
    const Clock::time_point start = Clock::now();
    const long batch = std::max(1L, static_cast<long>(rate / 1000));
    for (long sent = 0; sent < count; sent += batch) {
        for (long i = sent; i < std::min(count, sent + batch); i++)
            SendHit(messenger, first + i, distinct);
        std::this_thread::sleep_until(start +
                                      std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>((sent + batch) / rate)));
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void Settle(const BMessenger& messenger)
{
    BMessage ping('PING');
    BMessage reply;
    messenger.SendMessage(&ping, &reply, B_INFINITE_TIMEOUT, B_INFINITE_TIMEOUT);
    BPrivate::RunOnDisplay([] {});
}

double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

ColumnListView* FindList(CorvaneWindow* window)
{
    for (int32 i = 0; i < window->CountChildren(); i++) {
        BView* child = window->ChildAt(i);
        for (int32 j = 0; child != nullptr && j < child->CountChildren(); j++) {
            if (auto* list = dynamic_cast<ColumnListView*>(child->ChildAt(j)))
                return list;
        }
    }
    return nullptr;
}

// Each window starts as a new user's: without a layout file, so with host names off.
CorvaneWindow* MakeWindow()
{
    std::filesystem::remove(std::string(std::getenv("XDG_CONFIG_HOME")) + "/CorvaneLogLayout");
    return new CorvaneWindow();
}

struct Window
{
    CorvaneWindow* window;
    BMessenger messenger;

    // Names and the statistics window switched on as the user does, through their menu items'
    // messages.
    explicit Window(bool on) : window(MakeWindow()), messenger(window)
    {
        if (on) {
            window->PostMessage('LHNT');
            window->PostMessage('LSTW');
        }
        Settle(messenger);
    }
    ~Window()
    {
        window->Lock();
        window->Quit();
    }
};

std::string Spread(std::vector<double> values, const char* format)
{
    std::sort(values.begin(), values.end());
    char text[128];
    const std::string pattern = std::string(format) + " / " + format + " / " + format;
    std::snprintf(text, sizeof(text), pattern.c_str(), values.front(), values[values.size() / 2],
                  values.back());
    return text;
}

double MedianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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

// A run counts only when the window kept up with the rate (95 % of it): a machine busy with
// other work slows both sides of a pair apart, and their CPU per trap then tells nothing of the
// difference. A pair counts only when both of its runs do.
bool CpuPerTrap(DnsStub& stub, int runs)
{
    const long traps = Scaled("CORVANE_NAMES_BENCH_TRAPS", 60000);
    std::vector<double> off, on, differences;
    int slowPairs = 0;
    // A first pair that is not counted: the first window and the first look-ups set up what
    // every later one finds ready (fonts, the resolver's library).
    for (int run = -1; run < runs; run++) {
        double pair[2] = {0, 0};
        bool kept = true;
        for (bool names : {false, true}) {
            Window window(names);
            // The statistics window's first paint is over before the count starts.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            Settle(window.messenger);
            const double before = ProcessCpuSeconds();
            const double seconds = SendPaced(window.messenger, 0, traps, 20000, false);
            Settle(window.messenger);
            // The statistics window brings itself up to date once more within a second.
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
            const double cpu = (ProcessCpuSeconds() - before) * 1e6 / traps;
            pair[names ? 1 : 0] = cpu;
            kept = kept && traps / seconds >= 0.95 * 20000;
            if (run >= 0)
                std::printf("run %d, names and statistics %s: %.2f us CPU per trap, %.0f traps/s, "
                            "%zu queries so far\n",
                            run + 1, names ? "on " : "off", cpu, traps / seconds, stub.Queries());
            std::fflush(stdout);
        }
        if (run < 0)
            continue;
        if (!kept) {
            slowPairs++;
            continue;
        }
        off.push_back(pair[0]);
        on.push_back(pair[1]);
        differences.push_back(pair[1] - pair[0]);
    }
    std::printf("CPU per trap at 20,000/s, us (min / median / max of the %zu pairs that kept the "
                "rate; %d did not):\n",
                differences.size(), slowPairs);
    if (differences.empty()) {
        std::printf("  no pair kept the rate: the machine is too busy to tell\n");
        return false;
    }
    std::printf("  both off: %s\n  both on:  %s\n  on - off, pair by pair: %s us\n",
                Spread(off, "%.2f").c_str(), Spread(on, "%.2f").c_str(),
                Spread(differences, "%.2f").c_str());
    return MedianOf(differences) <= kCpuTarget;
}

bool DistinctFlood(DnsStub& stub, int runs)
{
    const long traps = Scaled("CORVANE_NAMES_BENCH_FLOOD", 1000000);
    std::vector<double> growthOn, growthOff, rates;
    bool kept = true;
    for (int run = 0; run < runs; run++) {
        for (bool names : {false, true}) {
            const size_t queriesBefore = stub.Queries();
            Window window(names);
            const long before = ResidentBytes();
            const double seconds =
                SendPaced(window.messenger, 1000000L * (run + 1), traps, 50000, true);
            Settle(window.messenger);
            const long after = ResidentBytes();
            ColumnListView* list = FindList(window.window);
            const long rows = list != nullptr
                                  ? list->CountItems() + static_cast<long>(list->CountItemsLetGo())
                                  : 0;
            kept = kept && rows == traps;
            const std::vector<double> times = stub.QueryTimes();
            const std::vector<double> these(times.begin() + static_cast<long>(queriesBefore),
                                            times.end());
            const double most = these.empty() ? 0 : MostQueriesInASecond(these);
            const double growth = (after - before) / 1048576.0;
            (names ? growthOn : growthOff).push_back(growth);
            if (names)
                rates.push_back(most);
            std::printf("run %d, names %s: %ld rows of %ld sent at %.0f/s, resident memory +%.1f "
                        "MiB, %zu queries, at most %.0f in a second\n",
                        run + 1, names ? "on " : "off", rows, traps, traps / seconds, growth,
                        these.size(), most);
            std::fflush(stdout);
        }
    }
    std::printf("a million distinct sources at 50,000/s (min / median / max of %d):\n", runs);
    std::printf("  queries in the busiest second, names on: %s\n", Spread(rates, "%.0f").c_str());
    std::printf("  resident growth, names off: %s MiB; names on: %s MiB\n",
                Spread(growthOff, "%.1f").c_str(), Spread(growthOn, "%.1f").c_str());
    std::printf("  every entry a row: %s\n", kept ? "yes" : "NO");
    return kept && *std::max_element(rates.begin(), rates.end()) <= kQueriesTarget;
}

bool StatisticsOverManyRows()
{
    const long rows = Scaled("CORVANE_NAMES_BENCH_ROWS", 5000000);
    Window window(false);
    const Clock::time_point start = Clock::now();
    for (long i = 0; i < rows; i++)
        SendHit(window.messenger, i, i % 3 == 0);
    Settle(window.messenger);
    std::printf("%ld rows in %.1f s\n", rows,
                std::chrono::duration<double>(Clock::now() - start).count());
    window.window->PostMessage('LHNT');
    window.window->PostMessage('LSTW');
    Settle(window.messenger);

    // The display thread is asked every 10 ms how long it takes to answer, for five seconds of
    // traffic at 20,000/s while the window updates once a second.
    std::atomic<bool> sending = true;
    std::thread sender([&] {
        SendPaced(window.messenger, rows, 100000, 20000, true);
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
    const double worst = *std::max_element(answers.begin(), answers.end());
    std::printf("statistics window over %ld rows, display answers (ms, min / median / max of "
                "%zu): %s\n",
                rows, answers.size(), Spread(answers, "%.2f").c_str());
    return worst < kAnswerTarget;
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
    // A settings folder of its own: logging stays off, host names start off.
    const TestFolder folder;
    setenv("XDG_CONFIG_HOME", folder.Path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", folder.Path().c_str(), 1);
    return RunBesideDisplay(argc, argv, Run);
}

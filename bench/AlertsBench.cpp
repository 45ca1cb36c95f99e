// The rules' cost, on the real executable fed over the loopback by corvane-trap-send:
// - CPU per trap at 20,000 traps a second with the shipped rules ("New device", "Port scan")
//   against the same run with no rules (an empty rules file), headless as the service runs, over
//   a home network's traffic (40 devices, 400 outside hosts); runs interleaved, each a fresh
//   process with no device known yet, every other round in the reverse order;
// - a million distinct sources at 50,000 a second with the shipped rules, on an Xvfb with a
//   session bus of the benchmark's own and the tests' minimal notification server on it: the
//   notices the server was given, the resident memory at the end against the run with no rules,
//   and whether every entry was logged.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "ProcessWatch.h"
#include "TestSupport.h"

namespace {

constexpr double kCpuTarget = 1.5;
constexpr double kCpuRate = 20000;
constexpr double kFloodRate = 50000;
constexpr long kMostNotices = 10;

long Scaled(const char* name, long fallback)
{
    const char* value = std::getenv(name);
    const long number = value != nullptr ? std::strtol(value, nullptr, 10) : 0;
    return number > 0 ? number : fallback;
}

// A home network's entries, or with `distinct` a new outside source for every one.
void WriteTexts(const std::string& path, long count, bool distinct)
{
    static const int kServices[] = {80, 443, 53, 22, 25, 110, 8080, 1080};
    std::ofstream file(path, std::ios::trunc);
    char text[96];
    for (long number = 0; number < count; number++) {
        const int device = 2 + static_cast<int>(number % 40);
        const long host = distinct ? number : number / 7 % 400;
        const int service = kServices[number / 3 % 8];
        const int ephemeral = 49152 + static_cast<int>(number % 16000);
        if (distinct || number % 4 == 0)
            std::snprintf(text, sizeof(text), "in 10.%ld.%ld.%ld %d 192.168.1.%d %d",
                          64 + host / 65536 % 64, host / 256 % 256, host % 256, ephemeral, device,
                          service);
        else
            std::snprintf(text, sizeof(text), "out 192.168.1.%d %d 10.%ld.%ld.%ld %d", device,
                          ephemeral, 64 + host / 65536 % 64, host / 256 % 256, host % 256, service);
        file << text << '\n';
    }
}

long ResidentOf(pid_t process)
{
    std::ifstream status("/proc/" + std::to_string(process) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6) * 1024;
    }
    return 0;
}

struct Figures
{
    double cpu = 0;
    double achieved = 0;
    long lines = 0;
    double resident = 0;
    bool ok = false;
};

// One fresh process of the viewer, with the shipped rules or none, fed `traps` texts.
Figures RunOnce(bool rules, const std::string& texts, long traps, double rate,
                const std::string& display)
{
    const TestFolder folder;
    const std::string log = folder.Path() + "/traps.log";
    WriteLoggingSettings(folder.Path() + "/config", log);
    if (!rules)
        WriteFile(folder.Path() + "/config/CorvaneLogRules", "");
    setenv("XDG_STATE_HOME", (folder.Path() + "/state").c_str(), 1);
    const int port = FreePort();
    const pid_t viewer = StartViewer(CORVANE_VIEWER, folder.Path(), port, "", display);
    Figures figures;
    if (!WaitUntil([&] { return UdpPortBound(port); }, std::chrono::seconds(20))) {
        StopProcess(viewer);
        return figures;
    }
    const long long before = ProcessCpu(viewer);
    figures.achieved =
        SendTraps(CORVANE_TRAP_SEND, port, traps, rate, folder.Path() + "/sender", texts);
    WaitUntilStill(log, 60);
    const long long after = ProcessCpu(viewer);
    figures.lines = CountFileLines(log);
    figures.resident = ResidentOf(viewer) / 1048576.0;
    figures.cpu = figures.lines > 0 ? (after - before) / 1000.0 / figures.lines : 0;
    figures.ok = figures.achieved > 0;
    StopProcess(viewer);
    return figures;
}

bool CpuPerTrap(int runs)
{
    const long traps = Scaled("CORVANE_ALERTS_BENCH_TRAPS", 100000);
    const TestFolder folder;
    const std::string texts = folder.Path() + "/home";
    WriteTexts(texts, traps, false);
    std::vector<double> none, shipped, differences;
    int slow = 0;
    for (int run = -1; run < runs; run++) {
        double round[2] = {0, 0};
        bool kept = true;
        for (int side = 0; side < 2; side++) {
            // Every other round the shipped rules go first.
            const bool rules = (side == 1) != (run % 2 != 0);
            const Figures figures = RunOnce(rules, texts, traps, kCpuRate, "");
            round[rules ? 1 : 0] = figures.cpu;
            kept =
                kept && figures.ok && figures.achieved >= 0.95 * kCpuRate && figures.lines == traps;
            if (run >= 0)
                std::printf("run %d, %-7s rules: %.2f us CPU per trap, sender %.0f/s, %ld of %ld "
                            "logged\n",
                            run + 1, rules ? "shipped" : "no", figures.cpu, figures.achieved,
                            figures.lines, traps);
            std::fflush(stdout);
        }
        // The first round brings the executable into the page cache and is not counted.
        if (run < 0)
            continue;
        if (!kept) {
            slow++;
            continue;
        }
        none.push_back(round[0]);
        shipped.push_back(round[1]);
        differences.push_back(round[1] - round[0]);
    }
    std::printf("CPU per trap at 20,000/s, us (min / median / max of the %zu rounds that kept the "
                "rate and lost nothing; %d did not):\n",
                none.size(), slow);
    if (none.empty()) {
        std::printf("  no round kept the rate: the machine is too busy to tell\n");
        return false;
    }
    std::printf("  no rules       %s\n", Spread(none, "%.2f").c_str());
    std::printf("  shipped rules  %s;  - no rules, round by round: %s\n",
                Spread(shipped, "%.2f").c_str(), Spread(differences, "%.2f").c_str());
    const bool met = Median(differences) <= kCpuTarget;
    std::printf("  %s: median of shipped - none %.2f us (target <= %.1f us)\n",
                met ? "PASS" : "FAIL", Median(differences), kCpuTarget);
    return met;
}

// The tests' notification server on the bus, its output in `output`.
pid_t StartNotificationServer(const std::string& output)
{
    const pid_t child = fork();
    if (child != 0)
        return child;
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    execl(CORVANE_TEST_NOTIFICATIONS, CORVANE_TEST_NOTIFICATIONS, nullptr);
    _exit(127);
}

long CountNotices(const std::string& output)
{
    std::ifstream file(output);
    long count = 0;
    for (std::string line; std::getline(file, line);)
        count += line.rfind("notify ", 0) == 0 ? 1 : 0;
    return count;
}

bool DistinctFlood(int runs)
{
    const long traps = Scaled("CORVANE_ALERTS_BENCH_FLOOD", 1000000);
    const XServer server("1280x800x24");
    const TestFolder folder;
    if (server.Display().empty()) {
        std::printf("no X server could be started (Xvfb is in scripts/install-deps.sh)\n");
        return false;
    }
    const std::string address =
        WriteQuietBusConfig(folder.Path() + "/bus.conf", folder.Path() + "/bus");
    const pid_t bus = fork();
    if (bus == 0) {
        const int out = open("/dev/null", O_WRONLY);
        dup2(out, 1);
        dup2(out, 2);
        execlp("dbus-daemon", "dbus-daemon", "--nofork", "--nopidfile",
               ("--config-file=" + folder.Path() + "/bus.conf").c_str(), nullptr);
        _exit(127);
    }
    if (!WaitUntil([&] { return std::filesystem::exists(folder.Path() + "/bus"); },
                   std::chrono::seconds(10))) {
        std::printf(
            "no session bus could be started (dbus-daemon is in scripts/install-deps.sh)\n");
        StopProcess(bus);
        return false;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    const std::string texts = folder.Path() + "/distinct";
    WriteTexts(texts, traps, true);
    std::vector<double> residentNone, residentShipped, achieved, notices;
    bool kept = true;
    for (int run = 0; run < runs; run++) {
        for (const bool rules : {false, true}) {
            const std::string output = folder.Path() + "/notices";
            const pid_t notifications = StartNotificationServer(output);
            const bool serving =
                WaitUntil([&] { return ReadFile(output).find("serving") != std::string::npos; },
                          std::chrono::seconds(10));
            const Figures figures = RunOnce(rules, texts, traps, kFloodRate, server.Display());
            const long told = CountNotices(output);
            StopProcess(notifications);
            kept = kept && serving && figures.ok && figures.lines == traps;
            (rules ? residentShipped : residentNone).push_back(figures.resident);
            achieved.push_back(figures.achieved);
            if (rules)
                notices.push_back(static_cast<double>(told));
            std::printf("run %d, %-7s rules: %ld logged of %ld sent at %.0f/s, resident %.1f MiB "
                        "at the end, %ld notices\n",
                        run + 1, rules ? "shipped" : "no", figures.lines, traps, figures.achieved,
                        figures.resident, told);
            std::fflush(stdout);
        }
    }
    StopProcess(bus);
    std::printf("a million distinct sources at 50,000/s (min / median / max of %d):\n", runs);
    std::printf("  sender: %s traps/s\n", Spread(achieved, "%.0f").c_str());
    std::printf("  notices, shipped rules: %s\n", Spread(notices, "%.0f").c_str());
    std::printf("  resident at the end, no rules: %s MiB; shipped rules: %s MiB\n",
                Spread(residentNone, "%.1f").c_str(), Spread(residentShipped, "%.1f").c_str());
    std::printf("  every entry logged: %s\n", kept ? "yes" : "NO");
    // The forty devices are new at the start: told at least once, and in a handful of notices.
    return kept && !notices.empty() && Median(notices) >= 1 && Maximum(notices) <= kMostNotices;
}

} // namespace

int main()
{
    const int runs = static_cast<int>(Scaled("CORVANE_ALERTS_BENCH_RUNS", 5));
    const bool cpu = CpuPerTrap(runs);
    const bool flood = DistinctFlood(std::max(1, runs / 2));
    std::printf("alerts bench %s: CPU per trap shipped - none <= %.1f us (%s); a handful of "
                "notices and every entry logged (%s)\n",
                cpu && flood ? "PASS" : "FAIL", kCpuTarget, cpu ? "met" : "MISSED",
                flood ? "met" : "MISSED");
    return cpu && flood ? 0 : 1;
}

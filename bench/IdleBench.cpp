// The idle program: nothing arrives, and the kernel's accounts tell how often each thread woke
// up (went to sleep of its own accord: voluntary context switches) and how much CPU the process
// used. The viewer headless, the viewer with a display (an X server of the benchmark's own, so
// its windows and tray fallback are real), and net-snmp's snmptrapd run lean. Each instance is
// fresh and settles for 2 s before the measurement; runs are interleaved. When
// CORVANE_VIEWER_BEFORE names another build of the viewer (one from before a change), it is
// measured too, headless and with the display; the targets apply to ours.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "ProcessWatch.h"
#include "TestSupport.h"

namespace {

constexpr double kTargetWakeUps = 0.5;

enum Kind
{
    kHeadless,
    kWindowed,
    kBeforeHeadless,
    kBeforeWindowed,
    kSnmptrapd
};
const char* const kNames[] = {"ours headless", "ours with a display", "before headless",
                              "before with a display", "snmptrapd"};
std::string gBefore;

struct Run
{
    double wakeUps = 0;
    double cpuShare = 0;
    long long preempted = 0;
    // Threads there at the start and gone at the end (Qt's pool lets idle ones go after 30 s):
    // the kernel keeps no account of them once they end, so their last wake-ups are not counted.
    int ended = 0;
    // Wake-ups per second of each thread, by name (threads of one name added up).
    std::map<std::string, double> threads;
    bool ok = false;
};

Run Measure(Kind kind, int seconds, const std::string& display)
{
    Run run;
    const TestFolder scratch;
    const std::string folder = scratch.Path();
    const int port = FreePort();
    pid_t process = -1;
    if (kind == kSnmptrapd)
        process = StartSnmptrapd(folder, port);
    else
        process = StartViewer(kind == kBeforeHeadless || kind == kBeforeWindowed ? gBefore
                                                                                 : CORVANE_VIEWER,
                              folder, port, folder + "/traps.log",
                              kind == kWindowed || kind == kBeforeWindowed ? display : "");
    if (process < 0)
        return run;
    if (!WaitUntil([port] { return UdpPortBound(port); }, std::chrono::seconds(20))) {
        std::printf("%s did not listen on port %d\n", kNames[kind], port);
        StopProcess(process);
        return run;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));

    const std::vector<ThreadAccount> before = ReadThreads(process);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const std::vector<ThreadAccount> after = ReadThreads(process);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    StopProcess(process);

    long long cpu = 0;
    long long switches = 0;
    // Threads are told apart by name and, where several share one, by the order they were made
    // in (their ids), which is the same in every run.
    std::map<std::string, int> seen;
    for (const ThreadAccount& thread : after) {
        ThreadAccount earlier;
        for (const ThreadAccount& candidate : before) {
            if (candidate.tid == thread.tid)
                earlier = candidate;
        }
        // Each time a thread goes to sleep of its own accord it is woken again once; being put
        // off the CPU by another (an involuntary switch) is no wake-up and is told apart.
        const long long woke = thread.voluntarySwitches - earlier.voluntarySwitches;
        run.preempted += thread.involuntarySwitches - earlier.involuntarySwitches;
        cpu += thread.cpu - earlier.cpu;
        switches += woke;
        std::string label = thread.tid == process ? "main (display)" : thread.name;
        if (const int earlierOfName = seen[label]++; earlierOfName > 0)
            label += " #" + std::to_string(earlierOfName + 1);
        run.threads[label] += woke / elapsed;
    }
    for (const ThreadAccount& thread : before) {
        bool there = false;
        for (const ThreadAccount& candidate : after)
            there = there || candidate.tid == thread.tid;
        run.ended += there ? 0 : 1;
    }
    run.wakeUps = switches / elapsed;
    run.cpuShare = 100.0 * cpu / 1e9 / elapsed;
    run.ok = true;
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 3;
    int seconds = 10;
    for (int index = 1; index < argc; index++) {
        if (std::strcmp(argv[index], "--runs") == 0 && index + 1 < argc)
            runs = std::max(1, std::atoi(argv[++index]));
        else if (std::strcmp(argv[index], "--seconds") == 0 && index + 1 < argc)
            seconds = std::max(1, std::atoi(argv[++index]));
    }
    if (SnmptrapdPath().empty()) {
        std::printf("idle bench FAIL: snmptrapd is not installed (bash scripts/install-deps.sh "
                    "--bench)\n");
        return 1;
    }
    if (const char* before = std::getenv("CORVANE_VIEWER_BEFORE"); before != nullptr)
        gBefore = before;
    std::vector<Kind> kinds = {kHeadless, kWindowed};
    if (!gBefore.empty())
        kinds.insert(kinds.end(), {kBeforeHeadless, kBeforeWindowed});
    kinds.push_back(kSnmptrapd);
    const XServer server;
    if (server.Display().empty())
        std::printf("no X server could be started (Xvfb): the windowed runs fail\n");
    std::printf("idle over %d s per run, %d interleaved runs (--seconds 60 for the full minute)\n",
                seconds, runs);

    std::map<int, std::vector<Run>> results;
    for (int run = 0; run < runs; run++) {
        for (Kind kind : kinds) {
            if ((kind == kWindowed || kind == kBeforeWindowed) && server.Display().empty())
                continue;
            const Run measured = Measure(kind, seconds, server.Display());
            std::printf("run %d, %s: %.2f wake-ups/s (and %lld times put off the CPU), CPU "
                        "%.4f%%;",
                        run + 1, kNames[kind], measured.wakeUps, measured.preempted,
                        measured.cpuShare);
            for (const auto& [name, wakeUps] : measured.threads)
                std::printf(" %s %.2f/s", name.c_str(), wakeUps);
            if (measured.ended > 0)
                std::printf("; %d threads ended meanwhile, uncounted", measured.ended);
            std::printf("\n");
            std::fflush(stdout);
            results[kind].push_back(measured);
        }
    }

    bool pass = !server.Display().empty();
    std::printf("\nidle (min / median / max of %d runs of %d s):\n", runs, seconds);
    for (Kind kind : kinds) {
        std::vector<double> wakeUps, cpu;
        std::map<std::string, std::vector<double>> threads;
        bool ok = !results[kind].empty();
        for (const Run& run : results[kind]) {
            ok = ok && run.ok;
            wakeUps.push_back(run.wakeUps);
            cpu.push_back(run.cpuShare);
            for (const auto& [name, figure] : run.threads)
                threads[name].push_back(figure);
        }
        const bool met = ok && Median(wakeUps) <= kTargetWakeUps;
        const bool ours = kind == kHeadless || kind == kWindowed;
        if (ours)
            pass = pass && met;
        std::printf("  %s: %s wake-ups/s in all, CPU %s%%%s\n", kNames[kind],
                    Spread(wakeUps, "%.2f").c_str(), Spread(cpu, "%.4f").c_str(),
                    !ours ? "" : (met ? " (met)" : " (MISSED)"));
        for (const auto& [name, figures] : threads)
            std::printf("      thread %-20s %s wake-ups/s\n", name.c_str(),
                        Spread(figures, "%.2f").c_str());
    }
    std::printf("idle bench %s: at most %.1f wake-ups per second in all, headless and with a "
                "display (median)\n",
                pass ? "PASS" : "FAIL", kTargetWakeUps);
    return pass ? 0 : 1;
}

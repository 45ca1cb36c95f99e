// The real executable, headless, as a home server runs it: the time from start to its
// "Listening" line, and its wake-ups per second (context switches of all its threads) while
// idle, with the list's row limit at its default. Runs are interleaved with the executable named
// by CORVANE_VIEWER_BEFORE, when given (a build from before a change), so that both are measured
// under the same conditions; min/median/max of the runs.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "TestSupport.h"

namespace {

constexpr int kRuns = 5;
// With five runs of one settling second and this window, each program takes at least 30 seconds to
// measure, or about a minute for two.
constexpr auto kIdle = std::chrono::seconds(5);

using Clock = std::chrono::steady_clock;

// Forks, and returns the child's id to the parent at once without waiting for the program to come
// up. The child's side never returns: it either becomes the program or exits with 127.
pid_t Start(const std::string& program, int port, const std::string& folder,
            const std::string& output)
{
    pid_t child = fork();
    if (child != 0)
        return child;
    // These changes are made after the fork, so they reach only the child and leave the bench's
    // own environment as it was.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0)
        _exit(127);
    // Both streams go to the one file, so Measure finds the line whichever of them the program
    // writes it to.
    dup2(out, 1);
    dup2(out, 2);
    std::string portText = std::to_string(port);
    execl(program.c_str(), program.c_str(), "--port", portText.c_str(), nullptr);
    // Reached only when execl fails. _exit, unlike exit, does not flush the stdio buffers copied
    // from the parent, which would print the bench's pending output twice.
    _exit(127);
}

// Reads the whole file again at each call. A file that the child has not created yet reads as
// empty, so the answer is simply false and the caller polls on.
bool Contains(const std::string& path, const char* text)
{
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return content.str().find(text) != std::string::npos;
}

// Context switches of every thread of the process so far.
long Switches(pid_t process)
{
    long total = 0;
    std::string tasks = "/proc/" + std::to_string(process) + "/task";
    DIR* folder = opendir(tasks.c_str());
    if (folder == nullptr)
        return -1;
    while (dirent* entry = readdir(folder)) {
        // Skips "." and ".."; the other entries are named by thread id.
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream status(tasks + "/" + entry->d_name + "/status");
        std::string line;
        while (std::getline(status, line)) {
            // rfind with position 0 matches only at the start of the line. strtol then skips the
            // blank after the colon.
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::strtol(line.substr(line.find(':') + 1).c_str(), nullptr, 10);
        }
    }
    closedir(folder);
    return total;
}

struct Figures
{
    // Negative means not measured; main takes it as a failed run.
    double startMs = -1;
    double wakeUps = -1;
};

Figures Measure(const std::string& program)
{
    Figures figures;
    // A writable array, because mkdtemp puts the name it chose in place of the X's.
    char pattern[] = "/tmp/corvane-start-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return figures;
    const std::string folder = pattern;
    const std::string output = folder + "/output.txt";
    const int port = FreePort();
    // Taken before the fork, so that process creation and loading count as part of the start.
    const Clock::time_point start = Clock::now();
    pid_t process = Start(program, port, folder, output);
    while (Clock::now() - start < std::chrono::seconds(20)) {
        if (Contains(output, "Listening")) {
            figures.startMs =
                std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
        // The pause bounds the precision: the line may be noticed half a millisecond or so after
        // it was written.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (figures.startMs >= 0) {
        // Settled first: what start-up itself does is not idle.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long before = Switches(process);
        std::this_thread::sleep_for(kIdle);
        const long after = Switches(process);
        // The counters are running totals, so the difference is what counts: 10 switches more over
        // 5 seconds give 2.0 per second.
        figures.wakeUps =
            static_cast<double>(after - before) / std::chrono::duration<double>(kIdle).count();
    }
    kill(process, SIGTERM);
    // Reaps the child, and makes sure it has ended before its folder is removed.
    waitpid(process, nullptr, 0);
    std::filesystem::remove_all(folder);
    return figures;
}

// Sorts its own copy, so the caller's order is kept. The values must not be empty; of five, index
// 2 is the median.
void Print(const char* what, const char* program, std::vector<double> values, const char* unit)
{
    std::sort(values.begin(), values.end());
    std::printf("%-26s %-8s %8.1f / %8.1f / %8.1f %s\n", what, program, values.front(),
                values[values.size() / 2], values.back(), unit);
}

} // namespace

int main()
{
    const std::string ours = CORVANE_VIEWER;
    const char* beforeName = std::getenv("CORVANE_VIEWER_BEFORE");
    // An unset variable and an empty one both mean that there is nothing to compare with.
    const std::string before = beforeName != nullptr ? beforeName : "";
    std::vector<double> starts[2];
    std::vector<double> wakeUps[2];
    for (int run = 0; run < kRuns; run++) {
        for (int which = 0; which < (before.empty() ? 1 : 2); which++) {
            Figures figures = Measure(which == 0 ? ours : before);
            // One failed run ends the bench with status 1, before any figures are printed.
            if (figures.startMs < 0 || figures.wakeUps < 0) {
                std::printf("start bench FAIL: %s did not say it was listening\n",
                            which == 0 ? "the program" : "the program before");
                return 1;
            }
            starts[which].push_back(figures.startMs);
            wakeUps[which].push_back(figures.wakeUps);
        }
    }
    Print("start to \"Listening\":", "now", starts[0], "ms");
    Print("idle wake-ups per second:", "now", wakeUps[0], "/s");
    if (before.empty()) {
        std::printf("start bench: no CORVANE_VIEWER_BEFORE to compare with; figures only\n");
        return 0;
    }
    Print("start to \"Listening\":", "before", starts[1], "ms");
    Print("idle wake-ups per second:", "before", wakeUps[1], "/s");
    // Medians keep a single delayed run from deciding the result. The larger allowance applies: a
    // median of 5 before allows 6 (not 5.5), one of 200 allows 220; the two meet at 10.
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    // A tenth more than before, or a millisecond / a wake-up, is within the noise.
    const bool pass =
        median(starts[0]) <= std::max(median(starts[1]) * 1.1, median(starts[1]) + 1) &&
        median(wakeUps[0]) <= std::max(median(wakeUps[1]) * 1.1, median(wakeUps[1]) + 1);
    std::printf("start bench %s: start and idle wake-ups no worse than before\n",
                pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}

// System calls per log entry: the real viewer, headless and logging every entry to a file, runs
// under strace while corvane-trap-send feeds it 1,000 traps; every system call that names the
// log file (by its path, or by a descriptor strace shows as that path) is counted and divided by
// the lines written. An entry takes an open, a write, a close and the look at the file's size
// and identity that tells whether its last line was left unfinished; the file is read only when
// another writer changed it, which here nobody does. CORVANE_VIEWER_BEFORE may name another build
// of the viewer, measured interleaved with this one.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "ProcessWatch.h"
#include "TestSupport.h"

namespace {

constexpr long kTraps = 1000;
constexpr double kRate = 2000;
constexpr double kTarget = 4;
// Once, when the viewer starts listening, it looks for the log file's history.
constexpr double kAtStart = 5.0 / kTraps;
constexpr double kMostReads = 0.01;

struct Run
{
    double perEntry = 0;
    double readsPerEntry = 0;
    long lines = 0;
    std::map<std::string, long> calls;
};

Run Measure(const std::string& viewer)
{
    Run run;
    const TestFolder scratch;
    const std::string folder = scratch.Path();
    const std::string log = folder + "/traps.log";
    const std::string trace = folder + "/trace";
    const int port = FreePort();
    WriteLoggingSettings(folder + "/config", log);
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        const std::string portText = std::to_string(port);
        execlp("strace", "strace", "-f", "-qq", "-y", "-o", trace.c_str(), "-e",
               "trace=open,openat,creat,write,writev,pwrite64,close,fcntl,fstat,newfstatat,"
               "statx,lseek,ftruncate,fsync,fdatasync,read,pread64,readv,preadv",
               viewer.c_str(), "--port", portText.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (!WaitUntil([port] { return UdpPortBound(port); }, std::chrono::seconds(30))) {
        std::printf("the viewer did not listen under strace (is strace installed?)\n");
        kill(-child, SIGKILL);
        waitpid(child, nullptr, 0);
        return run;
    }
    SendTraps(CORVANE_TRAP_SEND, port, kTraps, kRate, folder + "/sender");
    WaitUntil([&] { return CountFileLines(log) >= kTraps; }, std::chrono::seconds(60));
    run.lines = CountFileLines(log);
    // strace and the viewer form a process group of their own: stopping strace alone would
    // leave the viewer running, untraced.
    kill(-child, SIGTERM);
    if (!WaitUntil([child] { return waitpid(child, nullptr, WNOHANG) == child; },
                   std::chrono::seconds(5))) {
        kill(-child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    kill(-child, SIGKILL);

    std::ifstream lines(trace);
    long total = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(log) == std::string::npos)
            continue;
        // "PID name(" : the call's name.
        const size_t space = line.find(' ');
        const size_t open = line.find('(', space);
        if (space == std::string::npos || open == std::string::npos)
            continue;
        size_t start = space;
        while (start < open && line[start] == ' ')
            start++;
        run.calls[line.substr(start, open - start)]++;
        total++;
    }
    if (run.lines > 0) {
        run.perEntry = static_cast<double>(total) / run.lines;
        long reads = 0;
        for (const char* call : {"read", "pread64", "readv", "preadv"}) {
            if (const auto found = run.calls.find(call); found != run.calls.end())
                reads += found->second;
        }
        run.readsPerEntry = static_cast<double>(reads) / run.lines;
    }
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 3;
    for (int index = 1; index < argc; index++) {
        if (std::strcmp(argv[index], "--runs") == 0 && index + 1 < argc)
            runs = std::max(1, std::atoi(argv[++index]));
    }
    std::vector<std::pair<std::string, std::string>> viewers = {{"ours", CORVANE_VIEWER}};
    if (const char* before = std::getenv("CORVANE_VIEWER_BEFORE"); before != nullptr && *before)
        viewers.emplace_back("before", before);

    std::map<std::string, std::vector<double>> results;
    std::map<std::string, std::vector<double>> reads;
    for (int run = 0; run < runs; run++) {
        for (const auto& [name, path] : viewers) {
            const Run measured = Measure(path);
            std::printf("run %d, %s: %ld lines, %.3f system calls on the log file per entry:",
                        run + 1, name.c_str(), measured.lines, measured.perEntry);
            for (const auto& [call, count] : measured.calls)
                std::printf(" %s %.3f", call.c_str(),
                            measured.lines > 0 ? static_cast<double>(count) / measured.lines : 0);
            std::printf("\n");
            std::fflush(stdout);
            if (measured.lines >= kTraps) {
                results[name].push_back(measured.perEntry);
                reads[name].push_back(measured.readsPerEntry);
            }
        }
    }
    for (const auto& [name, figures] : results)
        std::printf("%s: %s system calls per log entry (min / median / max of %zu runs)\n",
                    name.c_str(), Spread(figures, "%.2f").c_str(), figures.size());
    const bool pass = results["ours"].size() == static_cast<size_t>(runs) &&
                      Maximum(results["ours"]) <= kTarget + kAtStart &&
                      Maximum(reads["ours"]) <= kMostReads;
    std::printf("log append bench %s: at most %.0f system calls per log entry, no read of the "
                "file it alone writes, every line written\n",
                pass ? "PASS" : "FAIL", kTarget);
    return pass ? 0 : 1;
}

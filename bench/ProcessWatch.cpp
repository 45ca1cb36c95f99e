/*
 * Starts a viewer process and a trap sender, and turns what the kernel and the file system say
 * about them into figures. Both programs are launched by fork and exec, with their output sent to
 * files. The viewer is left running for the caller to watch, while the sender is waited for and
 * timed. Thread figures are read afresh from /proc at each call and no state is kept between
 * calls, so a caller wanting the cost of a period takes one reading before it and one after.
 */
#include "ProcessWatch.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string ReadSmallFile(const std::string& path)
{
    // A file that can't be opened gives an empty string, which the callers' number parsing turns
    // into 0. That covers a thread that ends while it is being read.
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

long long StatusField(const std::string& status, const char* name)
{
    const size_t at = status.find(name);
    if (at == std::string::npos)
        return 0;
    // Parsing starts right after the name; atoll skips the blanks before the number and stops at
    // the line's end.
    return std::atoll(status.c_str() + at + std::strlen(name));
}

long FileSize(const std::string& path)
{
    struct stat info;
    // A missing file counts as empty, so a log that is yet to be created can be polled like any
    // other.
    return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : 0;
}

} // namespace

std::vector<ThreadAccount> ReadThreads(pid_t process)
{
    std::vector<ThreadAccount> threads;
    const std::string tasks = "/proc/" + std::to_string(process) + "/task";
    // The folder can't be opened once the process is gone, and the result is then an empty list.
    DIR* folder = opendir(tasks.c_str());
    if (folder == nullptr)
        return threads;
    while (dirent* entry = readdir(folder)) {
        // Skips "." and ".."; the other entries are named by thread id.
        if (entry->d_name[0] == '.')
            continue;
        const std::string task = tasks + "/" + entry->d_name;
        ThreadAccount thread;
        thread.tid = std::atoi(entry->d_name);
        thread.name = ReadSmallFile(task + "/comm");
        if (!thread.name.empty() && thread.name.back() == '\n')
            thread.name.pop_back();
        // The first number in schedstat is the time on the CPU; atoll stops at the blank after it.
        thread.cpu = std::atoll(ReadSmallFile(task + "/schedstat").c_str());
        const std::string status = ReadSmallFile(task + "/status");
        // The leading newline ties the match to the start of a line, because
        // "voluntary_ctxt_switches:" is also the tail of the nonvoluntary name.
        thread.voluntarySwitches = StatusField(status, "\nvoluntary_ctxt_switches:");
        thread.involuntarySwitches = StatusField(status, "\nnonvoluntary_ctxt_switches:");
        threads.push_back(thread);
    }
    closedir(folder);
    std::sort(threads.begin(), threads.end(),
              [](const ThreadAccount& a, const ThreadAccount& b) { return a.tid < b.tid; });
    return threads;
}

long long ProcessCpu(pid_t process)
{
    // Threads that have ended are no longer listed, so the sum can be lower than in an earlier
    // call.
    long long cpu = 0;
    for (const ThreadAccount& thread : ReadThreads(process))
        cpu += thread.cpu;
    return cpu;
}

pid_t StartViewer(const std::string& viewer, const std::string& folder, int port,
                  const std::string& log, const std::string& display,
                  const std::vector<std::string>& more)
{
    // Written before the fork, so the settings are in place when the viewer starts.
    if (!log.empty())
        WriteLoggingSettings(folder + "/config", log);
    const pid_t child = fork();
    // The parent leaves here with the child's id, or -1 when fork failed. Reaping the child is up
    // to the caller.
    if (child != 0)
        return child;
    setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    if (display.empty()) {
        unsetenv("DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
    } else {
        setenv("DISPLAY", display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    const int in = open("/dev/null", O_RDONLY);
    const int out = open((folder + "/output").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    const std::string portText = std::to_string(port);
    // The array holds bare pointers into viewer, portText and more, which all stay alive until
    // execv replaces the process. The null at the end marks the end of the list.
    std::vector<const char*> arguments = {viewer.c_str(), "--port", portText.c_str()};
    for (const std::string& argument : more)
        arguments.push_back(argument.c_str());
    arguments.push_back(nullptr);
    execv(viewer.c_str(), const_cast<char* const*>(arguments.data()));
    // Reached only when execv fails. _exit ends the child without flushing the stdio buffers it
    // copied from the parent, which would print their text twice.
    _exit(127);
}

double SendTraps(const std::string& trapSend, int port, long count, double rate,
                 const std::string& output, const std::string& texts)
{
    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        const std::string countText = std::to_string(count);
        char rateText[32];
        std::snprintf(rateText, sizeof(rateText), "%.0f", rate);
        const std::string portText = std::to_string(port);
        // With texts the sender reads them from standard input ("-") and is not told the count, so
        // the file must hold exactly count lines for the returned rate to be right.
        if (!texts.empty()) {
            const int in = open(texts.c_str(), O_RDONLY);
            if (in < 0)
                _exit(127);
            dup2(in, 0);
            execl(trapSend.c_str(), trapSend.c_str(), "--rate", rateText, "127.0.0.1",
                  portText.c_str(), "-", static_cast<char*>(nullptr));
            _exit(127);
        }
        execl(trapSend.c_str(), trapSend.c_str(), "--count", countText.c_str(), "--rate", rateText,
              "127.0.0.1", portText.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The time includes starting the sender: 400000 traps in 10.2 s give about 39216 per second.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 0;
    return count / seconds;
}

void WaitUntilStill(const std::string& path, int seconds)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    long size = FileSize(path);
    Clock::time_point lastGrowth = Clock::now();
    // Any change of size restarts the one-second wait. A file that last changed 3 s in ends the
    // wait at about 4 s, and one that never changes ends it after about 1 s.
    while (Clock::now() < deadline && Clock::now() - lastGrowth < std::chrono::seconds(1)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const long now = FileSize(path);
        if (now != size) {
            size = now;
            lastGrowth = Clock::now();
        }
    }
}

double Median(std::vector<double> figures)
{
    if (figures.empty())
        return 0;
    std::sort(figures.begin(), figures.end());
    const size_t middle = figures.size() / 2;
    // An even count takes the mean of the two middle figures: 4, 1, 3, 2 sorts to 1, 2, 3, 4,
    // middle is 2, and the result is (2 + 3) / 2 = 2.5.
    return figures.size() % 2 == 1 ? figures[middle] : (figures[middle - 1] + figures[middle]) / 2;
}

double Maximum(const std::vector<double>& figures)
{
    return figures.empty() ? 0 : *std::max_element(figures.begin(), figures.end());
}

std::string Spread(std::vector<double> figures, const char* format)
{
    if (figures.empty())
        return "none";
    std::sort(figures.begin(), figures.end());
    char text[160];
    // The format is repeated three times, so it must take exactly one double: "%.1f" becomes "%.1f
    // / %.1f / %.1f". Text beyond 159 characters is cut off.
    const std::string three = std::string(format) + " / " + format + " / " + format;
    std::snprintf(text, sizeof(text), three.c_str(), figures.front(), Median(figures),
                  figures.back());
    return text;
}

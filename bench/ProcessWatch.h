#ifndef PROCESS_WATCH_H
#define PROCESS_WATCH_H

// What the CPU, idle and allocation benchmarks need around a program they watch: starting the
// viewer as a user does, reading the kernel's accounts of its threads, and figures from runs.

#include <sys/types.h>

#include <string>
#include <vector>

// One thread of a process as /proc tells it.
struct ThreadAccount
{
    pid_t tid = 0;
    std::string name;
    // Time on a CPU, in nanoseconds (schedstat).
    long long cpu = 0;
    // Times it went to sleep of its own accord, and times it was put off the CPU.
    long long voluntarySwitches = 0;
    long long involuntarySwitches = 0;
};

std::vector<ThreadAccount> ReadThreads(pid_t process);
// The CPU time of every thread the process has now, in nanoseconds.
long long ProcessCpu(pid_t process);

// Starts the viewer on the port, logging to LOG when it is not empty, with its settings and
// runtime folder in FOLDER, and the further arguments given. Headless when DISPLAY is empty,
// else on that X display. Its output goes to FOLDER/output.
pid_t StartViewer(const std::string& viewer, const std::string& folder, int port,
                  const std::string& log, const std::string& display = "",
                  const std::vector<std::string>& more = {});

// Sends COUNT generated traps at RATE per second to the port with corvane-trap-send and waits
// for it; the rate it achieved, or 0 when it failed. With TEXTS, a file of COUNT log texts one
// a line, those are sent in place of generated ones.
double SendTraps(const std::string& trapSend, int port, long count, double rate,
                 const std::string& output, const std::string& texts = "");

// Waits until the file (or snmptrapd's log, counted by COUNT) has not grown for a second, for
// at most the given seconds.
void WaitUntilStill(const std::string& path, int seconds);

// min / median / max of the figures, as "a / b / c" with the given printf format per figure.
std::string Spread(std::vector<double> figures, const char* format);
double Median(std::vector<double> figures);
double Maximum(const std::vector<double>& figures);

#endif // PROCESS_WATCH_H

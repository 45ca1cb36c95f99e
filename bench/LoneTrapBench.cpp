// A lone trap from its send to its log line: the real viewer, headless and logging to a file,
// is sent one trap a second; each time is taken from the send until the file holds the trap's
// line (watched with inotify). The first trap after the start is given apart. Target: the median
// at most 2 ms.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "ProcessWatch.h"
#include "TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTraps = 30;
constexpr double kTargetMilliseconds = 2;

// Milliseconds from sending one trap until the log holds `lines` lines; -1 when it did not
// come within five seconds.
double SendAndTime(int socket, const sockaddr_in& viewer, int watch, const std::string& log,
                   long lines)
{
    const std::string trap = std::string(74, 'x') + "out 192.168.1.23 50412 203.0.113.34 443\n";
    const Clock::time_point sent = Clock::now();
    sendto(socket, trap.data(), trap.size(), 0, reinterpret_cast<const sockaddr*>(&viewer),
           sizeof(viewer));
    const Clock::time_point deadline = sent + std::chrono::seconds(5);
    while (CountFileLines(log) < lines) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return -1;
        pollfd descriptor = {watch, POLLIN, 0};
        if (poll(&descriptor, 1, static_cast<int>(left.count())) == 1) {
            char events[4096];
            while (read(watch, events, sizeof(events)) > 0) {
            }
        }
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
}

} // namespace

namespace {

// One viewer under measure: its folder, log, port and the traps timed.
struct Subject
{
    std::string name;
    TestFolder scratch;
    std::string log;
    int port = 0;
    pid_t process = -1;
    int watch = -1;
    sockaddr_in address = {};
    double first = -1;
    std::vector<double> lone;
};

bool Start(Subject& subject, const std::string& viewer)
{
    subject.log = subject.scratch.Path() + "/traps.log";
    subject.port = FreePort();
    subject.process = StartViewer(viewer, subject.scratch.Path(), subject.port, subject.log);
    for (int i = 0; i < 500 && !UdpPortBound(subject.port); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The folder is watched: the log file comes with the first line.
    subject.watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(subject.watch, subject.scratch.Path().c_str(), IN_MODIFY | IN_CREATE);
    subject.address.sin_family = AF_INET;
    subject.address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    subject.address.sin_port = htons(static_cast<uint16_t>(subject.port));
    return UdpPortBound(subject.port);
}

} // namespace

// CORVANE_VIEWER_BEFORE may name another build of the viewer, measured interleaved with this one:
// each gets one trap a second, half a second apart.
int main()
{
    std::vector<std::unique_ptr<Subject>> subjects;
    subjects.push_back(std::make_unique<Subject>());
    subjects.back()->name = "this build";
    const char* before = getenv("CORVANE_VIEWER_BEFORE");
    if (before != nullptr && *before != '\0') {
        subjects.push_back(std::make_unique<Subject>());
        subjects.back()->name = before;
    }
    bool started = Start(*subjects[0], CORVANE_VIEWER);
    if (subjects.size() > 1)
        started = Start(*subjects[1], before) && started;
    const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bool failed = !started;
    if (!started)
        std::printf("FAIL: a viewer did not bind its port\n");
    for (auto& subject : subjects) {
        if (failed)
            break;
        subject->first = SendAndTime(sender, subject->address, subject->watch, subject->log, 1);
    }
    for (int i = 0; i < kTraps && !failed; i++) {
        for (auto& subject : subjects) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000 / subjects.size()));
            const double time =
                SendAndTime(sender, subject->address, subject->watch, subject->log, i + 2);
            if (time < 0) {
                std::printf("FAIL: trap %d never reached the log of %s\n", i + 2,
                            subject->name.c_str());
                failed = true;
                break;
            }
            subject->lone.push_back(time);
        }
    }
    close(sender);
    for (auto& subject : subjects) {
        close(subject->watch);
        StopProcess(subject->process);
    }
    if (failed)
        return 1;

    for (auto& subject : subjects) {
        std::printf("%s: first trap after the start %.2f ms from send to log line; lone traps, "
                    "one a second (%d): min / median / max %s ms\n",
                    subject->name.c_str(), subject->first, kTraps,
                    Spread(subject->lone, "%.2f").c_str());
    }
    const double median = Median(subjects[0]->lone);
    const bool pass = median <= kTargetMilliseconds;
    std::printf("%s: median %.2f ms, target at most %.0f ms\n", pass ? "PASS" : "FAIL", median,
                kTargetMilliseconds);
    return pass ? 0 : 1;
}

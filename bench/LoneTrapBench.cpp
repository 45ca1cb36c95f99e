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

int main()
{
    const TestFolder scratch;
    const std::string folder = scratch.Path();
    const std::string log = folder + "/traps.log";
    const int port = FreePort();
    const pid_t viewer = StartViewer(CORVANE_VIEWER, folder, port, log);
    for (int i = 0; i < 500 && !UdpPortBound(port); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!UdpPortBound(port)) {
        std::printf("FAIL: the viewer did not bind its port\n");
        StopProcess(viewer);
        return 1;
    }

    // The folder is watched: the log file comes with the first line.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(watch, folder.c_str(), IN_MODIFY | IN_CREATE);
    const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));

    const double first = SendAndTime(sender, address, watch, log, 1);
    std::vector<double> lone;
    for (int i = 0; i < kTraps; i++) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double time = SendAndTime(sender, address, watch, log, i + 2);
        if (time < 0) {
            std::printf("FAIL: trap %d never reached the log\n", i + 2);
            break;
        }
        lone.push_back(time);
    }
    close(sender);
    close(watch);
    StopProcess(viewer);
    if (lone.size() != static_cast<size_t>(kTraps))
        return 1;

    std::printf("first trap after the start: %.2f ms from send to log line\n", first);
    std::printf("lone traps, one a second (%d): min / median / max %s ms\n", kTraps,
                Spread(lone, "%.2f").c_str());
    const bool pass = Median(lone) <= kTargetMilliseconds;
    std::printf("%s: median %.2f ms, target at most %.0f ms\n", pass ? "PASS" : "FAIL",
                Median(lone), kTargetMilliseconds);
    return pass ? 0 : 1;
}

// Intake from the allowed router while a sender that is not allowed floods: the real viewer,
// headless, logging to a file and started with --allow 127.0.0.1, takes 100,000 traps from
// 127.0.0.1 as fast as it logs them (the router stays at most 500 traps ahead of the log),
// once while 127.0.0.2 floods it at about a million datagrams a second and once without the
// flood, interleaved, three runs each. Target: the median intake during the flood at least 95%
// of the median without it, and no trap of the router lost.
//
// On loopback a sender's own system call does all the kernel's work for its datagram, the
// filter included, which for a flood from the network happens on the processors that take the
// network card's interrupts. So the flood's threads run on processors of their own, and the
// viewer (in both runs alike) on the others.
//
// A third run, interleaved with the two, floods a socket of another program on this machine
// instead (one whose filter drops everything), at the same rate: what the flood costs the
// viewer through the machine alone (processors, memory, the scheduler), not through its socket.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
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

constexpr long kTraps = 100000;
constexpr long kMostAhead = 500;
constexpr int kRuns = 3;
constexpr int kFloodThreads = 4;
constexpr double kTarget = 0.95;

std::string Trap(const std::string& text)
{
    return std::string(74, 'x') + text + "\n";
}

// The processors this process may use, the first kFloodThreads of them for the flood.
std::vector<int> Processors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof(set), &set);
    std::vector<int> processors;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
        if (CPU_ISSET(cpu, &set))
            processors.push_back(cpu);
    }
    return processors;
}

void RunOn(const std::vector<int>& processors)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : processors)
        CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof(set), &set);
}

int SocketFrom(const char* address)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in source = {};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, address, &source.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof(source));
    return fd;
}

sockaddr_in Loopback(int port)
{
    sockaddr_in target = {};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(static_cast<uint16_t>(port));
    return target;
}

// Counts the lines appended to a file, reading only what is new.
class LineCounter
{
public:
    explicit LineCounter(std::string path) : fPath(std::move(path)) {}
    ~LineCounter()
    {
        if (fDescriptor >= 0)
            close(fDescriptor);
    }

    long Count()
    {
        if (fDescriptor < 0)
            fDescriptor = open(fPath.c_str(), O_RDONLY | O_CLOEXEC);
        char buffer[1 << 16];
        ssize_t count;
        while (fDescriptor >= 0 && (count = read(fDescriptor, buffer, sizeof(buffer))) > 0) {
            for (ssize_t i = 0; i < count; i++)
                fLines += buffer[i] == '\n';
        }
        return fLines;
    }

private:
    std::string fPath;
    int fDescriptor = -1;
    long fLines = 0;
};

struct Run
{
    double intake = 0;
    long logged = 0;
    double floodRate = 0;
    // The viewer's processor time per trap logged, in microseconds.
    double cpuPerTrap = 0;
};

enum class Flood
{
    kNone,
    kViewer,
    kElsewhere
};

// A UDP socket on loopback whose filter drops every datagram; its port.
int DeafSocket(int* port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    sock_filter dropAll[] = {BPF_STMT(BPF_RET | BPF_K, 0)};
    const sock_fprog program = {1, dropAll};
    setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof(program));
    return fd;
}

Run Measure(Flood kind, const std::vector<int>& processors)
{
    const bool flood = kind != Flood::kNone;
    int deafPort = 0;
    const int deaf = DeafSocket(&deafPort);
    Run run;
    const TestFolder scratch;
    const std::string folder = scratch.Path();
    const std::string log = folder + "/traps.log";
    const int port = FreePort();
    const pid_t viewer =
        StartViewer(CORVANE_VIEWER, folder, port, log, "", {"--allow", "127.0.0.1"});
    for (int i = 0; i < 500 && !UdpPortBound(port); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    std::atomic<bool> flooding{flood};
    std::atomic<long long> floodSent{0};
    std::vector<std::thread> floods;
    const Clock::time_point floodStart = Clock::now();
    for (int i = 0; flood && i < kFloodThreads; i++) {
        floods.emplace_back([&, port, i] {
            RunOn({processors[static_cast<size_t>(i)]});
            const int fd = SocketFrom("127.0.0.2");
            const sockaddr_in target = Loopback(kind == Flood::kViewer ? port : deafPort);
            const std::string datagram = Trap("in 203.0.113.9 4444 192.168.1.5 23");
            long long sent = 0;
            while (flooding) {
                sent += sendto(fd, datagram.data(), datagram.size(), 0,
                               reinterpret_cast<const sockaddr*>(&target), sizeof(target)) > 0;
            }
            floodSent += sent;
            close(fd);
        });
    }
    // The flood runs a moment before the router begins.
    if (flood)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));

    const int router = SocketFrom("127.0.0.1");
    const sockaddr_in target = Loopback(port);
    const std::string trap = Trap("out 192.168.1.23 50412 203.0.113.34 443");
    LineCounter lines(log);
    const Clock::time_point start = Clock::now();
    Clock::time_point last = start;
    long sent = 0;
    long logged = 0;
    while (logged < kTraps) {
        while (sent < kTraps && sent - logged < kMostAhead) {
            sendto(router, trap.data(), trap.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                   sizeof(target));
            sent++;
        }
        const long now = lines.Count();
        if (now != logged) {
            logged = now;
            last = Clock::now();
        } else if (Clock::now() - last > std::chrono::seconds(5)) {
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    const double seconds = std::chrono::duration<double>(last - start).count();
    flooding = false;
    for (std::thread& thread : floods)
        thread.join();
    const double floodSeconds = std::chrono::duration<double>(Clock::now() - floodStart).count();
    run.cpuPerTrap = logged > 0 ? ProcessCpu(viewer) / 1000.0 / logged : 0;
    close(router);
    close(deaf);
    StopProcess(viewer);

    run.logged = logged;
    run.intake = seconds > 0 ? logged / seconds : 0;
    run.floodRate = flood ? floodSent.load() / floodSeconds : 0;
    return run;
}

} // namespace

int main()
{
    const std::vector<int> processors = Processors();
    if (processors.size() < kFloodThreads + 3) {
        std::printf("FAIL: %zu processors, too few to keep the flood apart\n", processors.size());
        return 1;
    }
    // This thread, and the viewer started from it, keep off the flood's processors.
    RunOn(std::vector<int>(processors.begin() + kFloodThreads, processors.end()));
    const char* names[] = {"alone", "flooded", "flood elsewhere"};
    std::vector<double> intake[3];
    std::vector<double> cpu[3];
    std::vector<double> floodRates[3];
    bool lost = false;
    for (int i = 0; i < kRuns; i++) {
        for (const Flood kind : {Flood::kNone, Flood::kViewer, Flood::kElsewhere}) {
            const int index = static_cast<int>(kind);
            const Run run = Measure(kind, processors);
            std::printf("run %d, %s: %ld of %ld traps logged, %.0f traps/s, %.1f us of CPU per "
                        "trap, flood %.0f datagrams/s\n",
                        i + 1, names[index], run.logged, kTraps, run.intake, run.cpuPerTrap,
                        run.floodRate);
            lost = lost || (kind == Flood::kViewer && run.logged != kTraps);
            intake[index].push_back(run.intake);
            cpu[index].push_back(run.cpuPerTrap);
            floodRates[index].push_back(run.floodRate);
        }
    }
    for (int index = 0; index < 3; index++) {
        std::printf("%-16s intake min / median / max %s traps/s; CPU per trap %s us", names[index],
                    Spread(intake[index], "%.0f").c_str(), Spread(cpu[index], "%.1f").c_str());
        if (index > 0)
            std::printf("; flood %s datagrams/s", Spread(floodRates[index], "%.0f").c_str());
        std::printf("\n");
    }
    const double ratio = Median(intake[1]) / Median(intake[0]);
    const double control = Median(intake[2]) / Median(intake[0]);
    std::printf("a flood elsewhere on this machine leaves %.1f%% of the intake alone; a flood of "
                "the viewer's socket %.1f%% of the flood elsewhere\n",
                100 * control, 100 * Median(intake[1]) / Median(intake[2]));
    const bool pass = !lost && ratio >= kTarget;
    std::printf("%s: flooded intake %.1f%% of the intake alone (target at least %.0f%%)%s\n",
                pass ? "PASS" : "FAIL", 100 * ratio, 100 * kTarget,
                lost ? "; traps of the router were lost" : "");
    return pass ? 0 : 1;
}

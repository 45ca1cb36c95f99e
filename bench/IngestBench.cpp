// Ingest: the real viewer, headless and logging every entry to a file, side by side with
// net-snmp's snmptrapd (run lean, same receive buffer) and with a bare recvmmsg receiver that
// only counts (the ceiling), each fed over loopback by the same paced sendmmsg stream of router
// traps: distinct traps, and one trap repeated. Runs are interleaved and repeated
// (CORVANE_BENCH_RUNS, default 3); figures are min/median/max.
//   burst: the highest rate at which every one of 200,000 traps arrives (bisection for the bare
//          receiver and snmptrapd; the viewer is measured at half the bare receiver's rate, the
//          target, and at the bare receiver's rate). Target: lossless at >= 50% of the ceiling.
//   sustained: a stream of CORVANE_BENCH_SECONDS (default 60) at 4x snmptrapd's lossless burst
//          rate. Target: the viewer loses nothing.
//   idle: wake-ups per second of the viewer's reception thread over 60 s without traffic.
//          Target: none.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

// CaptureTraps is given this many texts as well, so in a burst of distinct traps each one goes out
// exactly once.
constexpr long kBurst = 200000;
// Bisection steps: the bare receiver's are short, snmptrapd's take the burst's length each.
constexpr int kBareSteps = 7;
// Each step takes the square root of the ratio between the bounds. From 5,000 to 80,000 that ratio
// is 16, and five steps leave about 1.09, so the rate found is known to within 9%. Seven steps
// bring the bare receiver's ratio of 80 down to about 1.035.
constexpr int kSnmptrapdSteps = 5;
// Multiplied by the bare rate of the same run and the same kind of traps. The printed texts spell
// out "half" and "50%", so they have to change along with it.
constexpr double kBurstShare = 0.5;
// The report spells out "4x" in its texts, so a change here needs a change there too.
constexpr double kSustainedRatio = 4;
// A sender that reaches less than this share of the asked rate did not measure that rate.
constexpr double kPacingTolerance = 0.97;
// Asked for the bare receiver and for snmptrapd. The viewer is not passed it, which is why Measure
// reads back the buffer of whichever program runs and Report prints it as rb.
constexpr int kReceiveBuffer = 4 * 1024 * 1024;
// Both the length of the wait and the divisor that turns switches into a rate.
constexpr int kIdleSeconds = 60;

// main replaces both defaults from the environment, with floors of 1 run and 5 seconds, so text
// that is no number ends up at the floor.
int gRuns = 3;
int gSustainedSeconds = 60;

double Seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// A missing file counts as empty, so the polling loops can start before the receiver has made its
// log.
long FileSize(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : 0;
}

// Router log texts in the router's format, the same every run.
std::string MakeTexts(long count)
{
    // 443 stands here three times on purpose of weight: it is drawn in 3 of 13 lines on average,
    // the other ports in 1 of 13.
    static const int kServices[] = {80, 443, 443, 443, 25, 110, 123, 21, 53, 22, 8080, 993, 1080};
    // Blocks reserved for documentation, so the texts name no real host.
    static const char* kNetworks[] = {"192.0.2.", "198.51.100.", "203.0.113."};
    // The fixed seed makes the texts repeatable. The standard fixes what mt19937 yields but not
    // how uniform_int_distribution maps it, so another standard library may give other texts.
    std::mt19937 generator(20240601);
    // Both ends are included, hence the "- 1" where an array's size gives the upper bound.
    auto between = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(generator);
    };
    std::string texts;
    for (long i = 0; i < count; i++) {
        std::string local = "192.168.1." + std::to_string(between(2, 254));
        std::string remote = kNetworks[between(0, 2)] + std::to_string(between(1, 254));
        std::string ephemeral = std::to_string(between(49152, 65535));
        std::string service = std::to_string(kServices[between(0, std::size(kServices) - 1)]);
        // Three of four lines are outgoing. The ephemeral port stays with the side that opens the
        // connection: the local one for "out", the remote one for "in".
        if (between(0, 3) != 0)
            texts += "out " + local + " " + ephemeral + " " + remote + " " + service + "\n";
        else
            texts += "in " + remote + " " + ephemeral + " " + local + " " + service + "\n";
    }
    return texts;
}

// Returns a UDP socket on loopback that the caller must close, or -1 when the port cannot be
// bound. The buffer is set before the bind, so no datagram can arrive while it still has its
// default size.
int BoundSocket(int port, int receiveBuffer)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // SO_RCVBUFFORCE may go past the system's limit but needs the privilege for it. Without that,
    // SO_RCVBUF asks for the same size and the kernel cuts it to the limit, so the size granted
    // can be smaller than the one asked for.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer, sizeof(receiveBuffer)) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The datagrams corvane-trap-send makes of the texts, caught on a socket of our own, so that the
// benchmark sends exactly what the router's simulator sends, as fast as sendmmsg allows.
std::vector<std::string> CaptureTraps(const std::string& folder, const std::string& texts)
{
    // One datagram is expected per line of text.
    const long expected = std::count(texts.begin(), texts.end(), '\n');
    const std::string path = folder + "/texts";
    WriteFile(path, texts);
    const int port = FreePort();
    const int fd = BoundSocket(port, 64 * 1024 * 1024);
    std::vector<std::string> traps;
    std::atomic<bool> done{false};
    // The reader has to run while the sender does, or the burst would have to fit into the
    // socket's buffer. It alone touches the traps until it is joined.
    std::thread reader([&] {
        char buffer[2048];
        // With a timeout of 100 ms the reader comes back from recv now and then to look at the
        // done flag. Without it, one lost datagram would leave it blocked for good.
        timeval wait = {0, 100000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
        while (static_cast<long>(traps.size()) < expected) {
            // The flag is looked at only when nothing was received, so datagrams still queued when
            // the sender ends are collected before the loop stops.
            const ssize_t length = recv(fd, buffer, sizeof(buffer), 0);
            if (length > 0)
                traps.emplace_back(buffer, static_cast<size_t>(length));
            else if (done)
                break;
        }
    });
    const pid_t sender = fork();
    if (sender == 0) {
        const int in = open(path.c_str(), O_RDONLY);
        // The child gets the texts as its standard input.
        dup2(in, 0);
        const std::string portText = std::to_string(port);
        execl(CORVANE_TRAP_SEND, CORVANE_TRAP_SEND, "--rate", "200000", "127.0.0.1",
              portText.c_str(), "-", static_cast<char*>(nullptr));
        // Reached only when the program could not be started. The status is not looked at; the
        // failure shows as a wrong number of traps, which main checks.
        _exit(127);
    }
    // The order matters: the flag may be set only once the sender has ended, and the socket may be
    // closed only once the reader no longer uses it.
    waitpid(sender, nullptr, 0);
    done = true;
    reader.join();
    close(fd);
    return traps;
}

// Sends `count` datagrams, going round the traps, at `rate` per second in batches from several
// threads (one alone does not reach the bare receiver's pace); returns the rate reached.
double SendStream(int port, const std::vector<std::string>& traps, long count, double rate)
{
    // The stream is split among the threads. For 10 datagrams the shares are 3, 3, 2 and 2, and
    // thread 1 sends numbers 1, 5 and 9, so together they cover 0 to 9 once each.
    constexpr int kThreads = 4;
    constexpr int kBatch = 32;
    // One start for all threads: the times at which batches are due count from here, and so does
    // the rate returned.
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> senders;
    std::atomic<long> sentInAll{0};
    for (int thread = 0; thread < kThreads; thread++) {
        senders.emplace_back([&, thread] {
            const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            int buffer = 16 * 1024 * 1024;
            setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &buffer, sizeof(buffer));
            sockaddr_in address = {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<uint16_t>(port));
            // Connecting fixes the destination once, so the messages need no address. It also lets
            // the kernel hand back errors such as a refused port, which end the thread's loop
            // below.
            connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
            const long share = count / kThreads + (thread < count % kThreads ? 1 : 0);
            const double pace = rate / kThreads;
            mmsghdr messages[kBatch];
            iovec vectors[kBatch];
            long sent = 0;
            while (sent < share) {
                const int batch = static_cast<int>(std::min<long>(kBatch, share - sent));
                for (int i = 0; i < batch; i++) {
                    const long index = (sent + i) * kThreads + thread;
                    // Going round needs at least one trap, since an empty list would mean a
                    // division by zero. main gives up before sending when the traps were not all
                    // made.
                    const std::string& trap = traps[index % traps.size()];
                    vectors[i] = {const_cast<char*>(trap.data()), trap.size()};
                    messages[i] = {};
                    messages[i].msg_hdr.msg_iov = &vectors[i];
                    messages[i].msg_hdr.msg_iovlen = 1;
                }
                // The due time follows from what was sent so far, not from the previous batch, so
                // a thread that fell behind catches up. At 200,000/s a thread's pace is 50,000/s,
                // and a batch of 32 is due every 640 microseconds.
                const Clock::time_point due =
                    start + std::chrono::nanoseconds(static_cast<long long>(sent * 1e9 / pace));
                // Sleeps while more than 200 microseconds remain and spins for the rest, because a
                // sleep may last longer than asked and would make the batch late.
                while (Clock::now() < due) {
                    if (due - Clock::now() > std::chrono::microseconds(200))
                        std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
                // The kernel may take just part of the batch. Only what it took is added, so the
                // next round starts at the first datagram not yet sent; a full buffer or a signal
                // makes the same batch be tried again.
                const int result = sendmmsg(fd, messages, batch, 0);
                if (result > 0)
                    sent += result;
                else if (errno != EINTR && errno != ENOBUFS && errno != EAGAIN)
                    break;
            }
            sentInAll += sent;
            close(fd);
        });
    }
    for (std::thread& sender : senders)
        sender.join();
    const double seconds = Seconds(Clock::now() - start);
    // What was sent counts, not what was asked for, so a sender that could not keep up shows as a
    // lower rate.
    return seconds > 0 ? sentInAll / seconds : rate;
}

// Waits until the file has not grown for `quiet`, for at most `most`.
void SettleFile(const std::string& path, std::chrono::seconds quiet, std::chrono::seconds most)
{
    // With a quiet time of 2 s, a file that last grew 5 s into the wait ends it at about 7 s. A
    // file that never appears has size 0 throughout and ends it after the quiet time alone.
    const Clock::time_point deadline = Clock::now() + most;
    long size = FileSize(path);
    Clock::time_point lastGrowth = Clock::now();
    while (Clock::now() < deadline && Clock::now() - lastGrowth < quiet) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const long now = FileSize(path);
        if (now != size) {
            size = now;
            lastGrowth = Clock::now();
        }
    }
}

// The values index kProgramNames, so both must keep the same order.
enum Program
{
    kBare,
    kViewer,
    kSnmptrapd
};
const char* kProgramNames[] = {"bare recvmmsg receiver", "corvane-log-viewer", "snmptrapd"};

// The defaults stand for a receiver that never listened: nothing arrived, which no burst counts as
// lossless.
struct Result
{
    long arrived = 0;
    double achieved = 0;
    long receiveBuffer = 0;
    // Equality is meant strictly: more traps counted than sent fail the run just as fewer do.
    bool Lossless(long sent) const { return arrived == sent; }
};

// The bare receiver: a child that reads with recvmmsg into one buffer and counts; it writes its
// count to the pipe when told (SIGUSR1) and has emptied its socket.
std::atomic<bool> gBareStop{false};

// Only the parent returns from here, with the child's id and the read end of the pipe, which it
// must close. The child stays in the loop below and leaves through _exit.
pid_t StartBare(int port, int* countPipe)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t child = fork();
    // This branch also takes a failed fork, whose -1 Measure treats as a receiver that did not
    // start.
    if (child != 0) {
        // With the parent's copy of the write end closed, a child that dies early gives end of
        // file, so the parent's read does not block forever.
        close(fds[1]);
        *countPipe = fds[0];
        return child;
    }
    close(fds[0]);
    // Installed before the socket is bound. The parent signals only after it has seen the port
    // bound, so the signal cannot meet the default action, which would kill the child before it
    // wrote its count.
    signal(SIGUSR1, [](int) { gBareStop = true; });
    const int fd = BoundSocket(port, kReceiveBuffer);
    if (fd < 0)
        _exit(1);
    // An idle recvmmsg returns after 20 ms, so the stop flag is noticed even if the signal came
    // just before the call.
    timeval wait = {0, 20000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    constexpr int kBatch = 64;
    static char buffers[kBatch][2048];
    mmsghdr messages[kBatch];
    iovec vectors[kBatch];
    long count = 0;
    for (;;) {
        for (int i = 0; i < kBatch; i++) {
            vectors[i] = {buffers[i], sizeof(buffers[i])};
            messages[i] = {};
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        // MSG_WAITFORONE blocks for the first datagram only and then takes what is already queued,
        // up to 64. The stop flag counts only when a call brought nothing, so the queue is emptied
        // before the count is written.
        const int received = recvmmsg(fd, messages, kBatch, MSG_WAITFORONE, nullptr);
        if (received > 0)
            count += received;
        else if (gBareStop)
            break;
    }
    (void)!write(fds[1], &count, sizeof(count));
    // Leaves without flushing the output buffers copied from the parent at the fork, which would
    // print its pending text twice.
    _exit(0);
}

// One measurement with a fresh folder, port and receiver: start it, see the port bound, send, wait
// until it has worked off its queue, count, stop it. The bare receiver ends by itself after
// reporting. dropsTold is written for the viewer only, and not if it failed to listen.
Result Measure(Program program, const std::vector<std::string>& traps, long count, double rate,
               bool* dropsTold = nullptr)
{
    Result result;
    const TestFolder folder;
    const std::string log = folder / "traps.log";
    const int port = FreePort();
    pid_t receiver = -1;
    int countPipe = -1;
    if (program == kBare) {
        receiver = StartBare(port, &countPipe);
        WaitUntil([port] { return UdpPortBound(port); });
    } else if (program == kSnmptrapd) {
        receiver = StartSnmptrapd(folder.Path(), port, kReceiveBuffer);
    } else {
        WriteLoggingSettings(folder / "config", log);
        receiver = fork();
        if (receiver == 0) {
            // Settings and runtime files go to the scratch folder, so the user's own viewer and
            // settings stay out of it. Without the display variables the viewer runs headless.
            setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
            setenv("XDG_RUNTIME_DIR", folder.Path().c_str(), 1);
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            unsetenv("QT_QPA_PLATFORM");
            // Both output streams go to a file because the parent reads the viewer's messages from
            // it: first that it listens, later whether it dropped datagrams.
            const int out = open((folder / "output").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(out, 2);
            const std::string portText = std::to_string(port);
            execl(CORVANE_VIEWER, CORVANE_VIEWER, "--port", portText.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        WaitUntil(
            [&] { return ReadFile(folder / "output").find("Listening") != std::string::npos; });
    }
    // The waits above do not have their outcome looked at, so this one check covers all three
    // programs.
    if (receiver < 0 || !UdpPortBound(port)) {
        std::printf("%s did not start listening\n", kProgramNames[program]);
        StopProcess(receiver);
        return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    result.receiveBuffer = UdpReceiveBuffer(port);
    result.achieved = SendStream(port, traps, count, rate);

    if (program == kBare) {
        // Gives the child time to work off its queue before it is told to stop.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(receiver, SIGUSR1);
        long arrived = 0;
        // Blocks until the child has written its count. Both sides are the same program, so the
        // raw bytes of a long can be passed; a short read leaves the count at 0.
        if (read(countPipe, &arrived, sizeof(arrived)) == sizeof(arrived))
            result.arrived = arrived;
        close(countPipe);
        waitpid(receiver, nullptr, 0);
        return result;
    }
    if (program == kSnmptrapd) {
        // snmptrapd gives no sign of being done, so a log that has stopped growing for 2 s is
        // taken as the end. Counting sooner would take traps still queued for lost ones.
        SettleFile(folder / "snmptrapd.log", std::chrono::seconds(2), std::chrono::seconds(900));
        result.arrived = CountSnmptrapdTraps(folder.Path());
    } else {
        // Until every line is there, or the program has told of drops, or the log has not
        // grown for 3 s. Told drops are exact: what was not dropped becomes a line.
        const std::string output = folder / "output";
        long lines = 0;
        // No real size is -1, so the first round always counts as a change and has the lines
        // counted.
        long size = -1;
        Clock::time_point lastGrowth = Clock::now();
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(900);
        bool told = false;
        while (Clock::now() < deadline && Clock::now() - lastGrowth < std::chrono::seconds(3)) {
            // Looked at first, because after a drop the log can never reach the full count and
            // waiting for it would be in vain.
            if (ReadFile(output).find("datagrams dropped") != std::string::npos) {
                told = true;
                break;
            }
            // The lines are counted again only after the size changed, which spares going through
            // a long log five times a second.
            const long now = FileSize(log);
            if (now != size) {
                size = now;
                lastGrowth = Clock::now();
                lines = CountFileLines(log);
                if (lines >= count)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        if (told) {
            // The report of the drops so far comes at once; later ones within a second.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            const std::string text = ReadFile(output);
            // The last report is the one that counts, since its figure covers the whole run. In a
            // text ending in "12 in all", the search back from the space before "in" finds the
            // space before 12, and atol reads 12. Of 200,000 sent, 199,988 then arrived.
            const size_t at = text.rfind(" in all");
            size_t begin = text.rfind(' ', at - 1);
            const long dropped = std::atol(text.c_str() + begin + 1);
            result.arrived = count - dropped;
            std::printf("  (corvane-log-viewer told of %ld drops)\n", dropped);
        } else {
            result.arrived = CountFileLines(log);
        }
        if (dropsTold != nullptr)
            *dropsTold = told;
    }
    // Stopped only after the counting, so that the receiver can still write what it has queued.
    StopProcess(receiver);
    return result;
}

// SHORT marks a sender below 97% of the asked rate: asked for 100,000/s, it appears under
// 97,000/s. Such a line says little about the receiver at that rate.
void Report(Program program, const char* kind, const char* what, double rate, long sent,
            const Result& result)
{
    std::printf("  %s, %s, %s at %.0f/s (sender reached %.0f/s%s, rb %ld): %ld of %ld arrived%s\n",
                kProgramNames[program], kind, what, rate, result.achieved,
                result.achieved < kPacingTolerance * rate ? ", SHORT" : "", result.receiveBuffer,
                result.arrived, sent, result.Lossless(sent) ? "" : ", LOST some");
    std::fflush(stdout);
}

// The highest rate between the bounds at which a whole burst arrived, by halving the ratio.
double LosslessRate(Program program, const char* kind, const std::vector<std::string>& traps,
                    double low, double high, int steps)
{
    for (int step = 0; step < steps; step++) {
        // The geometric mean halves the ratio rather than the distance. Between 5,000 and 80,000
        // it tries 20,000 first, then 40,000 if that passed or 10,000 if not.
        const double rate = std::round(std::sqrt(low * high));
        const Result result = Measure(program, traps, kBurst, rate);
        Report(program, kind, "burst", rate, kBurst, result);
        // A rate the sender did not reach counts as failed even if everything arrived, so the
        // result cannot rise above what the sender can really deliver.
        if (result.Lossless(kBurst) && result.achieved >= kPacingTolerance * rate)
            low = rate;
        else
            high = rate;
    }
    return low;
}

// Collects one value per run, either rates or percentages.
struct Figures
{
    std::vector<double> values;
    void Add(double value) { values.push_back(value); }
    double Median() const
    {
        // Sorts a copy, so the values stay in the order of the runs. With an even number of them,
        // the upper of the two middle ones is the median: of 1, 2, 3 and 4 it is 3.
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        return sorted.empty() ? 0 : sorted[sorted.size() / 2];
    }
    std::string Text() const
    {
        if (values.empty())
            return "-";
        // Rounded to whole numbers for reading. The verdicts do not rest on this text but on
        // passes counted from the exact numbers.
        char text[96];
        std::snprintf(text, sizeof(text), "%.0f / %.0f / %.0f",
                      *std::min_element(values.begin(), values.end()), Median(),
                      *std::max_element(values.begin(), values.end()));
        return text;
    }
};

// Context switches of the viewer's threads named "udp receiver" (the reception path), and of
// all its threads.
// Context switches of each thread of the process, by thread id, and whether it is the
// reception thread.
std::map<long, std::pair<long, bool>> ContextSwitches(pid_t process)
{
    std::map<long, std::pair<long, bool>> threads;
    std::error_code error;
    const std::filesystem::path tasks =
        std::filesystem::path("/proc") / std::to_string(process) / "task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::string comm;
        // The kernel keeps at most 15 characters of a thread's name; "udp receiver" has 12 and so
        // compares whole.
        std::getline(std::ifstream(task.path() / "comm"), comm);
        std::ifstream status(task.path() / "status");
        long switches = 0;
        for (std::string line; std::getline(status, line);) {
            // Both kinds are added up: 12 voluntary and 3 nonvoluntary switches give 15. Two tests
            // are needed since each looks at the start of the line, where "nonvoluntary" does not
            // match "voluntary".
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                switches += std::atol(line.c_str() + line.find(':') + 1);
        }
        threads[std::atol(task.path().filename().c_str())] = {switches, comm == "udp receiver"};
    }
    return threads;
}

// Wake-ups per second of the idle viewer: its reception thread, and all its threads.
std::pair<double, double> IdleWakeUps()
{
    const TestFolder folder;
    WriteLoggingSettings(folder / "config", folder / "traps.log");
    const int port = FreePort();
    const pid_t viewer = fork();
    if (viewer == 0) {
        setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", folder.Path().c_str(), 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
        const int out = open((folder / "output").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        const std::string portText = std::to_string(port);
        execl(CORVANE_VIEWER, CORVANE_VIEWER, "--port", portText.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    WaitUntil([&] { return ReadFile(folder / "output").find("Listening") != std::string::npos; });
    // Lets the switches of starting up pass before the first reading.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto before = ContextSwitches(viewer);
    std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
    // Read before the viewer is stopped, as its entries under /proc vanish with it.
    const auto after = ContextSwitches(viewer);
    StopProcess(viewer);
    // A thread that began meanwhile counts from 0; one that ended (Qt lets its idle pool
    // threads go) is counted up to the first reading only, so it adds nothing.
    long reception = 0;
    long all = 0;
    for (const auto& [thread, state] : after) {
        const auto earlier = before.find(thread);
        // The kernel's counts run from the thread's start, so the difference is what matters: 40
        // before and 100 after add 60, which is 1.00 a second over 60 s.
        const long switches = state.first - (earlier != before.end() ? earlier->second.first : 0);
        all += switches;
        if (state.second)
            reception += switches;
    }
    return {static_cast<double>(reception) / kIdleSeconds, static_cast<double>(all) / kIdleSeconds};
}

} // namespace

int main()
{
    // A write to a closed pipe then returns an error instead of ending the process. Child
    // processes inherit this, also across exec.
    signal(SIGPIPE, SIG_IGN);
    if (const char* runs = std::getenv("CORVANE_BENCH_RUNS"))
        gRuns = std::max(1, std::atoi(runs));
    if (const char* seconds = std::getenv("CORVANE_BENCH_SECONDS"))
        gSustainedSeconds = std::max(5, std::atoi(seconds));
    if (SnmptrapdPath().empty()) {
        std::printf("ingest bench FAIL: snmptrapd is not installed (bash scripts/install-deps.sh "
                    "--bench)\n");
        return 1;
    }
    // Held until main returns; the measurements make folders of their own.
    const TestFolder folder;
    const std::vector<std::string> distinct = CaptureTraps(folder.Path(), MakeTexts(kBurst));
    // The size is checked only afterwards, so the first trap may be missing here and must not be
    // taken blindly.
    const std::vector<std::string> identical = {distinct.empty() ? std::string() : distinct[0]};
    if (distinct.size() != static_cast<size_t>(kBurst)) {
        std::printf("ingest bench FAIL: %zu of %ld traps were made\n", distinct.size(), kBurst);
        return 1;
    }

    // Gathers the figures of one kind of traps over all runs. It points to the lists above without
    // owning them, so they must outlive it.
    struct Kind
    {
        const char* name;
        const std::vector<std::string>* traps;
        // The first two hold rates per second, the other three the percentage of the traps sent
        // that arrived.
        Figures bare, trapd, viewerAtTarget, viewerAtCeiling, sustainedArrived;
        int burstPasses = 0;
        int sustainedPasses = 0;
        double sustainedRate = 0;
    };
    // The five empty braces stand for the five Figures; the counters and the rate after them keep
    // their defaults. A further Figures member needs one more pair in both rows.
    Kind kinds[] = {{"distinct traps", &distinct, {}, {}, {}, {}, {}},
                    {"identical traps", &identical, {}, {}, {}, {}, {}}};

    for (int run = 1; run <= gRuns; run++) {
        std::printf("run %d of %d\n", run, gRuns);
        for (Kind& kind : kinds) {
            // Both reference rates are found anew in each run and for each kind of traps, so the
            // viewer is held against what the machine managed at about the same time.
            const double bare =
                LosslessRate(kBare, kind.name, *kind.traps, 50000, 4000000, kBareSteps);
            const double trapd =
                LosslessRate(kSnmptrapd, kind.name, *kind.traps, 5000, 80000, kSnmptrapdSteps);
            kind.bare.Add(bare);
            kind.trapd.Add(trapd);

            const double target = std::round(kBurstShare * bare);
            const Result atTarget = Measure(kViewer, *kind.traps, kBurst, target);
            Report(kViewer, kind.name, "burst", target, kBurst, atTarget);
            // Reported for information only: what arrives at the full bare rate has no part in the
            // verdict.
            const Result atCeiling = Measure(kViewer, *kind.traps, kBurst, bare);
            Report(kViewer, kind.name, "burst", bare, kBurst, atCeiling);
            kind.viewerAtTarget.Add(100.0 * atTarget.arrived / kBurst);
            kind.viewerAtCeiling.Add(100.0 * atCeiling.arrived / kBurst);
            // A pass needs the sender to have kept its pace as well, since a lossless burst at a
            // lower rate proves nothing about the target.
            if (atTarget.Lossless(kBurst) && atTarget.achieved >= kPacingTolerance * target)
                kind.burstPasses++;

            // If snmptrapd managed 20,000/s, the stream runs at 80,000/s, and 60 s of it are
            // 4,800,000 datagrams, which go round the 200,000 distinct traps 24 times.
            const double sustained = std::round(kSustainedRatio * trapd);
            const long count = static_cast<long>(sustained * gSustainedSeconds);
            bool dropsTold = false;
            const Result stream = Measure(kViewer, *kind.traps, count, sustained, &dropsTold);
            Report(kViewer, kind.name, "sustained", sustained, count, stream);
            kind.sustainedArrived.Add(100.0 * stream.arrived / count);
            kind.sustainedRate = sustained;
            // A report of drops fails the run by itself, whatever the count says.
            if (stream.Lossless(count) && !dropsTold &&
                stream.achieved >= kPacingTolerance * sustained)
                kind.sustainedPasses++;
        }
    }

    std::printf("idle: %d s without traffic\n", kIdleSeconds);
    const auto [receptionWakeUps, allWakeUps] = IdleWakeUps();

    // The target is none at all, so a single switch of the reception thread within the minute
    // fails the benchmark.
    bool pass = receptionWakeUps == 0;
    std::printf("\nfigures over %d runs, min / median / max\n", gRuns);
    for (const Kind& kind : kinds) {
        std::printf("%s:\n", kind.name);
        std::printf("  lossless burst of %ld, bare recvmmsg receiver: %s /s\n", kBurst,
                    kind.bare.Text().c_str());
        std::printf("  lossless burst of %ld, snmptrapd: %s /s\n", kBurst,
                    kind.trapd.Text().c_str());
        std::printf("  corvane-log-viewer, %% of the burst arrived at half the bare rate: %s\n",
                    kind.viewerAtTarget.Text().c_str());
        std::printf("  corvane-log-viewer, %% of the burst arrived at the bare rate: %s\n",
                    kind.viewerAtCeiling.Text().c_str());
        std::printf("  corvane-log-viewer, %% of a %d s stream at 4x snmptrapd's rate arrived: "
                    "%s\n",
                    gSustainedSeconds, kind.sustainedArrived.Text().c_str());
        // All runs must pass; the median of the figures does not decide here.
        const bool burst = kind.burstPasses == gRuns;
        const bool sustained = kind.sustainedPasses == gRuns;
        std::printf("  burst %s: lossless at >= 50%% of the bare receiver's lossless rate in %d of "
                    "%d runs\n",
                    burst ? "PASS" : "FAIL", kind.burstPasses, gRuns);
        std::printf("  sustained %s: lossless for %d s at 4x snmptrapd's lossless rate (last "
                    "%.0f/s) in %d of %d runs\n",
                    sustained ? "PASS" : "FAIL", gSustainedSeconds, kind.sustainedRate,
                    kind.sustainedPasses, gRuns);
        pass = pass && burst && sustained;
    }
    std::printf("idle %s: the reception thread woke %.2f times a second over %d s (target 0); "
                "all threads of the program %.2f a second\n",
                receptionWakeUps == 0 ? "PASS" : "FAIL", receptionWakeUps, kIdleSeconds,
                allWakeUps);
    std::printf("ingest bench %s\n", pass ? "PASS" : "FAIL");
    // The exit status carries the overall verdict, so a script can rely on it without reading the
    // text.
    return pass ? 0 : 1;
}

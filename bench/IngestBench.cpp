// Ingest under load: the real viewer, headless and logging every entry to a file, against
// net-snmp's snmptrapd logging the same traps to a file, both fed by corvane-trap-send over
// loopback. For each, the highest rate at which every one of a batch of traps arrives (found by
// bisection), and the share lost at fixed rates. Every measurement starts a fresh instance.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kLowestRate = 1000;
constexpr double kHighestRate = 200000;
constexpr int kBisectionSteps = 6;
constexpr double kLosslessTarget = 30000;
constexpr double kRatioTarget = 3;
const double kLossRates[] = {20000, 30000, 40000};
// A sender that reaches less than this share of the asked rate did not measure that rate.
constexpr double kPacingTolerance = 0.97;

long gTraps = 200000;
std::string gFolder;
std::string gTextsPath;
std::string gSnmptrapd;

struct Program
{
    const char* name;
    bool viewer;
};

struct Result
{
    long arrived = 0;
    double achieved = 0;
    bool ok = false;
    double Lost() const { return gTraps > 0 ? 1.0 - static_cast<double>(arrived) / gTraps : 0; }
};

double Seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

void Sleep(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

long FileSize(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : 0;
}

long CountOccurrences(const std::string& text, const std::string& needle)
{
    long count = 0;
    for (size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size()))
        count++;
    return count;
}

// Starts the program with its standard streams on files; the environment changes apply to
// the child only (an empty value removes the variable).
pid_t Spawn(const std::vector<std::string>& arguments,
            const std::vector<std::pair<std::string, std::string>>& environment,
            const std::string& input, const std::string& output)
{
    pid_t child = fork();
    if (child != 0)
        return child;
    for (const auto& [name, value] : environment) {
        if (value.empty())
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), value.c_str(), 1);
    }
    int in = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0)
        _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

bool Exited(pid_t child)
{
    int status = 0;
    return waitpid(child, &status, WNOHANG) == child;
}

// SIGTERM, then SIGKILL when it has not ended within five seconds.
void Stop(pid_t child)
{
    kill(child, SIGTERM);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        if (Exited(child))
            return;
        Sleep(20);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// Router log texts in the router's format, the same every run.
std::string MakeTexts(long count)
{
    static const int kServices[] = {80, 443, 443, 443, 25, 110, 123, 21, 53, 22, 8080, 993, 1080};
    static const char* kNetworks[] = {"192.0.2.", "198.51.100.", "203.0.113."};
    std::mt19937 generator(20240601);
    auto between = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(generator);
    };
    std::string texts;
    for (long i = 0; i < count; i++) {
        std::string local = "192.168.1." + std::to_string(between(2, 254));
        std::string remote = kNetworks[between(0, 2)] + std::to_string(between(1, 254));
        std::string ephemeral = std::to_string(between(49152, 65535));
        std::string service = std::to_string(kServices[between(0, std::size(kServices) - 1)]);
        if (between(0, 3) != 0)
            texts += "out " + local + " " + ephemeral + " " + remote + " " + service + "\n";
        else
            texts += "in " + remote + " " + ephemeral + " " + local + " " + service + "\n";
    }
    return texts;
}

Result Measure(const Program& program, double rate)
{
    Result result;
    const TestFolder scratch;
    const std::string folder = scratch.Path();
    const std::string log = folder + "/traps.log";
    const int port = FreePort();

    pid_t receiver = -1;
    if (program.viewer) {
        WriteLoggingSettings(folder + "/config", log);
        receiver = Spawn({CORVANE_VIEWER, "--port", std::to_string(port)},
                         {{"XDG_CONFIG_HOME", folder + "/config"},
                          {"XDG_RUNTIME_DIR", folder},
                          {"DISPLAY", ""},
                          {"WAYLAND_DISPLAY", ""},
                          {"QT_QPA_PLATFORM", ""}},
                         "", folder + "/output");
    } else {
        receiver = StartSnmptrapd(folder, port);
        if (receiver < 0)
            return result;
    }

    const Clock::time_point startDeadline = Clock::now() + std::chrono::seconds(20);
    while (!UdpPortBound(port) && !Exited(receiver) && Clock::now() < startDeadline)
        Sleep(20);
    if (!UdpPortBound(port)) {
        std::printf("%s did not start listening on port %d (see %s/output)\n", program.name, port,
                    folder.c_str());
        Stop(receiver);
        return result;
    }
    Sleep(300);

    char rateText[32];
    std::snprintf(rateText, sizeof(rateText), "%.0f", rate);
    const Clock::time_point sendStart = Clock::now();
    pid_t sender =
        Spawn({CORVANE_TRAP_SEND, "--rate", rateText, "127.0.0.1", std::to_string(port), "-"}, {},
              gTextsPath, folder + "/sender");
    int status = 0;
    waitpid(sender, &status, 0);
    result.achieved = gTraps / Seconds(Clock::now() - sendStart);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::printf("corvane-trap-send failed: %s\n", ReadFile(folder + "/sender").c_str());

    // Until the log has not grown for a second, for at most a minute.
    const Clock::time_point settleDeadline = Clock::now() + std::chrono::seconds(60);
    const std::string grows = program.viewer ? log : folder + "/snmptrapd.log";
    long size = FileSize(grows);
    Clock::time_point lastGrowth = Clock::now();
    while (Clock::now() < settleDeadline && Clock::now() - lastGrowth < std::chrono::seconds(1)) {
        Sleep(100);
        long now = FileSize(grows);
        if (now != size) {
            size = now;
            lastGrowth = Clock::now();
        }
    }
    Stop(receiver);

    result.arrived =
        program.viewer ? CountOccurrences(ReadFile(log), "\n") : CountSnmptrapdTraps(folder);
    result.ok = true;
    return result;
}

void Report(const Program& program, double rate, const Result& result, const char* what)
{
    std::printf("%s %s at %.0f/s (sender achieved %.0f/s%s): %ld of %ld arrived, %.2f%% lost\n",
                program.name, what, rate, result.achieved,
                result.achieved < kPacingTolerance * rate ? ", SHORT of the asked rate" : "",
                result.arrived, gTraps, 100 * result.Lost());
    std::fflush(stdout);
}

// The highest rate between the bounds at which every trap arrived, by halving the ratio.
double LosslessRate(const Program& program)
{
    double low = kLowestRate;
    double high = kHighestRate;
    for (int step = 0; step < kBisectionSteps; step++) {
        double rate = std::round(std::sqrt(low * high));
        Result result = Measure(program, rate);
        Report(program, rate, result, "bisection");
        if (result.ok && result.arrived == gTraps)
            low = rate;
        else
            high = rate;
    }
    return low;
}

} // namespace

int main()
{
    signal(SIGPIPE, SIG_IGN);
    if (const char* traps = std::getenv("CORVANE_BENCH_TRAPS"))
        gTraps = std::max(1000L, std::atol(traps));
    gSnmptrapd = SnmptrapdPath();
    if (gSnmptrapd.empty()) {
        std::printf("ingest bench FAIL: snmptrapd is not installed (bash scripts/install-deps.sh "
                    "--bench)\n");
        return 1;
    }
    const TestFolder texts;
    gFolder = texts.Path();
    gTextsPath = gFolder + "/texts";
    WriteFile(gTextsPath, MakeTexts(gTraps));

    const Program viewer = {"corvane-log-viewer", true};
    const Program trapd = {"snmptrapd", false};
    std::printf("traps per measurement: %ld\n", gTraps);

    double viewerLossless = LosslessRate(viewer);
    double trapdLossless = LosslessRate(trapd);
    double viewerLostAtTarget = 1;
    for (double rate : kLossRates) {
        Result ours = Measure(viewer, rate);
        Report(viewer, rate, ours, "loss");
        Result theirs = Measure(trapd, rate);
        Report(trapd, rate, theirs, "loss");
        if (rate == kLosslessTarget)
            viewerLostAtTarget = ours.ok ? ours.Lost() : 1;
    }

    const double ratio = viewerLossless / trapdLossless;
    std::printf("corvane-log-viewer lossless rate: %.0f/s\n", viewerLossless);
    std::printf("snmptrapd lossless rate: %.0f/s\n", trapdLossless);
    std::printf("lossless ratio: %.2f\n", ratio);
    const bool pass = viewerLostAtTarget == 0 && ratio >= kRatioTarget;
    std::printf("ingest bench %s: %.2f%% lost at %.0f/s (target 0), lossless %.0f/s against "
                "snmptrapd's %.0f/s, %.2fx (target >= %.0fx)\n",
                pass ? "PASS" : "FAIL", 100 * viewerLostAtTarget, kLosslessTarget, viewerLossless,
                trapdLossless, ratio, kRatioTarget);
    return pass ? 0 : 1;
}

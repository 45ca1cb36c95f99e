// CPU per trap: the real viewer, headless and logging every entry to a file, against net-snmp's
// snmptrapd run lean and logging the same traps to a file, both fed by corvane-trap-send over
// loopback at 1,000, 20,000 and 50,000 traps per second. The figure is the CPU time all threads
// of the receiving process spent from the first trap until everything was written, divided by
// the traps that arrived. Runs are interleaved; each starts a fresh instance. When
// CORVANE_VIEWER_BEFORE names another build of the viewer (one from before a change), it is
// measured too, interleaved, and shown beside ours; the targets apply to ours.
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

constexpr double kTargetMicroseconds = 20;
constexpr double kTargetShare = 1.0 / 3;

struct Rate
{
    double perSecond;
    long traps;
};
const Rate kRates[] = {{1000, 5000}, {20000, 60000}, {50000, 100000}};

struct Run
{
    double microseconds = 0;
    long arrived = 0;
    double achieved = 0;
    long receiveBuffer = 0;
    bool ok = false;
};

// The viewer measured, by path; empty for snmptrapd.
Run Measure(const std::string& viewerPath, const Rate& rate)
{
    const bool viewer = !viewerPath.empty();
    Run run;
    const TestFolder scratch;
    const std::string folder = scratch.Path();
    const std::string log = viewer ? folder + "/traps.log" : folder + "/snmptrapd.log";
    const int port = FreePort();
    const pid_t receiver =
        viewer ? StartViewer(viewerPath, folder, port, log) : StartSnmptrapd(folder, port);
    if (receiver < 0)
        return run;
    if (!WaitUntil([port] { return UdpPortBound(port); }, std::chrono::seconds(20))) {
        std::printf("%s did not listen on port %d\n", viewer ? "ours" : "snmptrapd", port);
        StopProcess(receiver);
        return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    run.receiveBuffer = UdpReceiveBuffer(port);

    const long long before = ProcessCpu(receiver);
    run.achieved =
        SendTraps(CORVANE_TRAP_SEND, port, rate.traps, rate.perSecond, folder + "/sender");
    WaitUntilStill(log, 60);
    const long long after = ProcessCpu(receiver);
    run.arrived = viewer ? CountFileLines(log) : CountSnmptrapdTraps(folder);
    StopProcess(receiver);
    if (run.arrived > 0) {
        run.microseconds = (after - before) / 1000.0 / run.arrived;
        run.ok = run.achieved > 0;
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
    if (SnmptrapdPath().empty()) {
        std::printf("cpu bench FAIL: snmptrapd is not installed (bash scripts/install-deps.sh "
                    "--bench)\n");
        return 1;
    }
    struct Program
    {
        const char* name;
        std::string path;
    };
    std::vector<Program> programs = {{"ours", CORVANE_VIEWER}};
    if (const char* before = std::getenv("CORVANE_VIEWER_BEFORE"); before != nullptr && *before)
        programs.push_back({"before", before});
    programs.push_back({"snmptrapd", ""});

    std::map<std::pair<std::string, int>, std::vector<Run>> results;
    for (int run = 0; run < runs; run++) {
        for (int rate = 0; rate < static_cast<int>(std::size(kRates)); rate++) {
            for (const Program& program : programs) {
                const Run measured = Measure(program.path, kRates[rate]);
                std::printf("run %d, %s at %.0f/s: %.2f us per trap, %ld of %ld arrived, sender "
                            "%.0f/s, receive buffer %ld\n",
                            run + 1, program.name, kRates[rate].perSecond, measured.microseconds,
                            measured.arrived, kRates[rate].traps, measured.achieved,
                            measured.receiveBuffer);
                std::fflush(stdout);
                results[{program.name, rate}].push_back(measured);
            }
        }
    }

    bool pass = true;
    std::printf("\nCPU per trap in us (min / median / max of %d runs), logging on:\n", runs);
    for (int rate = 0; rate < static_cast<int>(std::size(kRates)); rate++) {
        std::printf("  %.0f/s:\n", kRates[rate].perSecond);
        std::map<std::string, double> medians;
        bool ok = true;
        for (const Program& program : programs) {
            std::vector<double> figures, lost;
            for (const Run& run : results[{program.name, rate}]) {
                ok = ok && (run.ok || program.name != std::string("ours"));
                figures.push_back(run.microseconds);
                lost.push_back(static_cast<double>(kRates[rate].traps - run.arrived));
            }
            medians[program.name] = Median(figures);
            std::printf("    %-9s %s us per trap, lost %s\n", program.name,
                        Spread(figures, "%.2f").c_str(), Spread(lost, "%.0f").c_str());
        }
        const double ours = medians["ours"];
        const double trapd = medians["snmptrapd"];
        const bool met =
            ok && ours <= kTargetMicroseconds && trapd > 0 && ours <= kTargetShare * trapd;
        pass = pass && met;
        std::printf("    ours / snmptrapd %.2f: %s\n", trapd > 0 ? ours / trapd : 0,
                    met ? "met" : "MISSED");
    }
    std::printf("cpu bench %s: CPU per trap at 1,000, 20,000 and 50,000/s (median) <= %.0f us and "
                "<= 1/3 of snmptrapd's\n",
                pass ? "PASS" : "FAIL", kTargetMicroseconds);
    return pass ? 0 : 1;
}

// CPU per trap: the real viewer, headless and logging every entry to a file, against net-snmp's
// snmptrapd run lean and logging the same traps to a file, both fed by corvane-trap-send over
// loopback at 1,000, 20,000 and 50,000 traps per second. The figure is the CPU time all threads
// of the receiving process spent from the first trap until everything was written, divided by
// the traps that arrived. Runs are interleaved; each starts a fresh instance.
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

Run Measure(bool viewer, const Rate& rate)
{
    Run run;
    const TestFolder scratch;
    const std::string folder = scratch.Path();
    const std::string log = viewer ? folder + "/traps.log" : folder + "/snmptrapd.log";
    const int port = FreePort();
    const pid_t receiver =
        viewer ? StartViewer(CORVANE_VIEWER, folder, port, log) : StartSnmptrapd(folder, port);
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
    run.arrived = viewer ? CountLines(log.c_str()) : CountSnmptrapdTraps(folder);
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
    std::map<std::pair<bool, int>, std::vector<Run>> results;
    for (int run = 0; run < runs; run++) {
        for (int rate = 0; rate < static_cast<int>(std::size(kRates)); rate++) {
            for (bool viewer : {true, false}) {
                const Run measured = Measure(viewer, kRates[rate]);
                std::printf("run %d, %s at %.0f/s: %.2f us per trap, %ld of %ld arrived, sender "
                            "%.0f/s, receive buffer %ld\n",
                            run + 1, viewer ? "ours" : "snmptrapd", kRates[rate].perSecond,
                            measured.microseconds, measured.arrived, kRates[rate].traps,
                            measured.achieved, measured.receiveBuffer);
                std::fflush(stdout);
                results[{viewer, rate}].push_back(measured);
            }
        }
    }

    bool pass = true;
    std::printf("\nCPU per trap in us (min / median / max of %d runs), logging on:\n", runs);
    for (int rate = 0; rate < static_cast<int>(std::size(kRates)); rate++) {
        std::vector<double> ours, trapd, oursLost, trapdLost;
        bool ok = true;
        for (bool viewer : {true, false}) {
            for (const Run& run : results[{viewer, rate}]) {
                ok = ok && run.ok;
                (viewer ? ours : trapd).push_back(run.microseconds);
                (viewer ? oursLost : trapdLost).push_back(kRates[rate].traps - run.arrived);
            }
        }
        const double oursMedian = Median(ours);
        const double trapdMedian = Median(trapd);
        const bool met =
            ok && oursMedian <= kTargetMicroseconds && oursMedian <= kTargetShare * trapdMedian;
        pass = pass && met;
        std::printf("  %6.0f/s: ours %s (lost %s), snmptrapd %s (lost %s); ours/snmptrapd %.2f "
                    "%s\n",
                    kRates[rate].perSecond, Spread(ours, "%.2f").c_str(),
                    Spread(oursLost, "%.0f").c_str(), Spread(trapd, "%.2f").c_str(),
                    Spread(trapdLost, "%.0f").c_str(),
                    trapdMedian > 0 ? oursMedian / trapdMedian : 0, met ? "met" : "MISSED");
    }
    std::printf("cpu bench %s: CPU per trap at 1,000, 20,000 and 50,000/s (median) <= %.0f us and "
                "<= 1/3 of snmptrapd's\n",
                pass ? "PASS" : "FAIL", kTargetMicroseconds);
    return pass ? 0 : 1;
}

// What the steps every trap must take cost on this machine by themselves, without the viewer:
// appending one line to the log file with an open, a write and a close, and one synchronous
// exchange between two loopers (the tray host's send and the window's reply) on one processor,
// through the kit and through a bare futex. Each is measured back to back, as at 20,000 traps a
// second and more, and in bursts of 50 with 50 ms between them, as the viewer handles 1,000 a
// second. The figures set the floor under the CPU benchmark's: what is left over is the
// viewer's own. Informational: there is no target, and it always succeeds.
#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <Looper.h>
#include <Message.h>
#include <Messenger.h>

#include "ProcessWatch.h"
#include "TestSupport.h"

namespace {

constexpr int kRuns = 3;
constexpr int kBurst = 50;
constexpr auto kGap = std::chrono::milliseconds(50);
constexpr int kBursts = 40;
constexpr int kSteady = 20000;

double ProcessMicroseconds()
{
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

void KeepOnProcessor(int processor)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(processor, &set);
    sched_setaffinity(0, sizeof(set), &set);
}

// CPU per step of the whole process, once in bursts and once back to back.
struct Figures
{
    std::vector<double> bursts;
    std::vector<double> steady;
};

template <typename Step> void Measure(Figures* figures, Step step)
{
    double used = 0;
    for (int burst = 0; burst < kBursts; burst++) {
        std::this_thread::sleep_for(kGap);
        const double before = ProcessMicroseconds();
        for (int index = 0; index < kBurst; index++)
            step();
        used += ProcessMicroseconds() - before;
    }
    figures->bursts.push_back(used / (kBursts * kBurst));
    const double before = ProcessMicroseconds();
    for (int index = 0; index < kSteady; index++)
        step();
    figures->steady.push_back((ProcessMicroseconds() - before) / kSteady);
}

// A looper that answers every message, as the window answers 'SNMP'.
class Answerer : public BLooper
{
public:
    explicit Answerer(int processor) : fProcessor(processor) {}

    void MessageReceived(BMessage* message) override
    {
        BMessage reply('RPLY');
        reply.AddBool("inbound", true);
        message->SendReply(&reply);
    }

protected:
    void _ThreadStarted() override { KeepOnProcessor(fProcessor); }

private:
    int fProcessor;
};

long Futex(std::atomic<uint32_t>* word, int operation, uint32_t value)
{
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), operation, value, nullptr, nullptr,
                   0);
}

} // namespace

int main()
{
    const TestFolder scratch;
    const std::string log = scratch.Path() + "/traps.log";
    const std::string line =
        "12/22 12:09:16\tOutbound\t192.168.1.20\t51234\t203.0.113.7\t443 (https)\t\n";
    const int processor = sched_getcpu();
    KeepOnProcessor(processor);

    Figures append;
    Figures exchange;
    Figures futex;
    for (int run = 0; run < kRuns; run++) {
        // The log entry, opened and closed around its one write as the viewer does.
        Measure(&append, [&] {
            const int file =
                open(log.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0644);
            if (file >= 0) {
                if (write(file, line.data(), line.size()) < 0)
                    std::perror("write");
                close(file);
            }
        });
        unlink(log.c_str());

        // The exchange through the kit, both threads kept on this processor.
        auto* answerer = new Answerer(processor);
        answerer->Run();
        const BMessenger window(answerer);
        Measure(&exchange, [&] {
            BMessage message('SNMP');
            message.AddInt32("time", 0);
            message.AddString("string", line.c_str());
            window.SendMessage(&message, &message, B_INFINITE_TIMEOUT, B_INFINITE_TIMEOUT);
        });
        answerer->Lock();
        answerer->Quit();

        // The same hand-over with nothing but a futex word.
        std::atomic<uint32_t> turn = 0;
        std::atomic<bool> stop = false;
        std::thread other([&] {
            KeepOnProcessor(processor);
            for (;;) {
                while (turn.load() == 0 && !stop.load())
                    Futex(&turn, FUTEX_WAIT_PRIVATE, 0);
                if (stop.load())
                    return;
                turn.store(0);
                Futex(&turn, FUTEX_WAKE_PRIVATE, 1);
            }
        });
        Measure(&futex, [&] {
            turn.store(1);
            Futex(&turn, FUTEX_WAKE_PRIVATE, 1);
            while (turn.load() == 1)
                Futex(&turn, FUTEX_WAIT_PRIVATE, 1);
        });
        stop.store(true);
        turn.store(2);
        Futex(&turn, FUTEX_WAKE_PRIVATE, 1);
        other.join();
    }

    std::printf("CPU per step, %d runs (min / median / max), in bursts of %d every %lld ms and "
                "back to back:\n",
                kRuns, kBurst, static_cast<long long>(kGap.count()));
    std::printf("  log entry (open, write, close) %s us, back to back %s us\n",
                Spread(append.bursts, "%.2f").c_str(), Spread(append.steady, "%.2f").c_str());
    std::printf("  exchange through the kit       %s us, back to back %s us\n",
                Spread(exchange.bursts, "%.2f").c_str(), Spread(exchange.steady, "%.2f").c_str());
    std::printf("  exchange over a bare futex     %s us, back to back %s us\n",
                Spread(futex.bursts, "%.2f").c_str(), Spread(futex.steady, "%.2f").c_str());
    std::printf("  log entry and kit exchange together: %.2f us in bursts, %.2f us back to back\n",
                Median(append.bursts) + Median(exchange.bursts),
                Median(append.steady) + Median(exchange.steady));
    return 0;
}

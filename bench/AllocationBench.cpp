// Allocations per trap on the whole path: the program's own tray replicant runs in this process
// as the real executable runs it (this executable is its add-on), headless and logging every
// entry to a file, while corvane-trap-send feeds it over loopback. Every call of malloc, calloc,
// realloc and the aligned forms in the process is counted, by thread, from the first trap until
// the last line is in the log; operator new comes through malloc. Each run is a fresh process.
// --where samples the allocations of the first run and prints where they come from.
#include <cxxabi.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <DeskbarPrivate.h>
#include <DisplayThread.h>
#include <InterfacePrivate.h>

#include "BenchSupport.h"
#include "DeskbarView.h"
#include "ProcessWatch.h"
#include "TestSupport.h"

extern "C" {
// The C library's own allocator entry points. The replacements at the end forward to these, since
// a call to malloc from inside malloc would recurse without end.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace {

// At this rate the sending takes about two seconds. The target is the most allocations per trap
// that the median run may need.
constexpr long kTraps = 20000;
constexpr double kRate = 10000;
constexpr double kTarget = 20;
constexpr int kSlots = 128;

// Allocations by thread, in slots taken by each thread on its first allocation.
struct Slot
{
    // Zero marks a free slot. Once claimed, a slot is never given back, so the counts of a thread
    // that has ended stay readable.
    std::atomic<long> tid{0};
    std::atomic<long> count{0};
};
// A fixed array that needs no constructor to run: malloc may be called before main and even before
// this file's other globals are set up.
Slot gSlots[kSlots];
std::atomic<long> gOverflow{0};
thread_local Slot* tSlot = nullptr;

// With --where, every 64th allocation during the measurement records where it came from.
constexpr int kSampleEvery = 64;
// At one sample in 64, the buffer covers 524,288 allocations; later samples are dropped.
constexpr int kSamples = 8192;
constexpr int kFrames = 7;
struct Sample
{
    void* frames[kFrames];
    int depth;
};
Sample gSamples[kSamples];
std::atomic<int> gSampleCount{0};
std::atomic<bool> gSampling{false};
std::atomic<long> gSampleTick{0};
// backtrace may allocate, which comes back here through malloc. The flag is per thread, so it
// stops that recursion without stopping samples from other threads.
thread_local bool tInSample = false;

void SampleCaller()
{
    if (!gSampling.load(std::memory_order_relaxed) || tInSample)
        return;
    // The tick is shared by all threads, so ticks 0, 64, 128 and so on are sampled, whichever
    // thread they fall to.
    if (gSampleTick.fetch_add(1, std::memory_order_relaxed) % kSampleEvery != 0)
        return;
    // The index keeps growing past the end of the array, so a reader must cap it at kSamples, as
    // PrintWhere does.
    const int index = gSampleCount.fetch_add(1);
    if (index >= kSamples)
        return;
    tInSample = true;
    gSamples[index].depth = backtrace(gSamples[index].frames, kFrames);
    tInSample = false;
}

// The frame as "function (binary)", demangled where the name is known.
std::string FrameName(void* frame)
{
    // The result is one malloc block holding the pointers and their text, so a single free after
    // the copy releases it.
    char** symbols = backtrace_symbols(&frame, 1);
    std::string text = symbols != nullptr ? symbols[0] : "?";
    std::free(symbols);
    // The text looks like "/bin/tool(_Z3foov+0x1a) [address]", from which "_Z3foov" is cut and
    // shown as "foo()". With no name, as in "tool(+0x1a)", the plus follows the bracket directly
    // and the text after the last slash is returned instead.
    const size_t open = text.find('(');
    const size_t plus = text.find('+', open);
    if (open == std::string::npos || plus == std::string::npos || plus == open + 1)
        return text.substr(text.rfind('/') == std::string::npos ? 0 : text.rfind('/') + 1);
    const std::string mangled = text.substr(open + 1, plus - open - 1);
    int status = 0;
    // Plain C names fail to demangle and are kept as they are. The returned buffer is malloc
    // memory and is freed below; freeing null is harmless.
    char* demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled != nullptr ? demangled : mangled;
    std::free(demangled);
    if (name.size() > 90)
        name = name.substr(0, 90) + "...";
    return name;
}

// The sampled call chains, most frequent first, each as its frames below the allocator.
void PrintWhere()
{
    // Chains are grouped by their printed text, so two call sites within the same functions count
    // as one chain.
    std::map<std::string, int> chains;
    const int count = std::min(gSampleCount.load(), kSamples);
    for (int index = 0; index < count; index++) {
        std::string chain;
        // Frame 0 is SampleCaller, 1 the allocator of this file.
        for (int frame = 2; frame < gSamples[index].depth; frame++)
            chain +=
                (chain.empty() ? "" : "\n        <- ") + FrameName(gSamples[index].frames[frame]);
        chains[chain]++;
    }
    std::vector<std::pair<int, std::string>> sorted;
    for (const auto& [chain, times] : chains)
        sorted.emplace_back(times, chain);
    // Sorting through reverse iterators puts the largest count first.
    std::sort(sorted.rbegin(), sorted.rend());
    std::printf("where allocations come from (%d samples, every %dth allocation):\n", count,
                kSampleEvery);
    // The share is of all samples, not only of the 25 chains shown: 40 of 800 prints as 5.0%. With
    // no samples the list is empty and nothing is divided.
    for (size_t index = 0; index < sorted.size() && index < 25; index++)
        std::printf("  %5.1f%%  %s\n", 100.0 * sorted[index].first / count,
                    sorted[index].second.c_str());
}

bool gWhere = false;

// Runs inside every allocation, so nothing here may allocate through the replaced functions. That
// is why it uses a raw system call and a fixed array and no container.
void Count()
{
    SampleCaller();
    Slot* slot = tSlot;
    if (slot == nullptr) {
        const long self = syscall(SYS_gettid);
        for (Slot& candidate : gSlots) {
            long expected = 0;
            // A thread takes the first slot that already has its id or that it can swap from 0 to
            // its id. If another thread wins the swap, the search goes on to the next slot. A new
            // thread given the id of an ended one continues that one's count.
            if (candidate.tid.load() == self ||
                candidate.tid.compare_exchange_strong(expected, self)) {
                slot = &candidate;
                break;
            }
        }
        if (slot == nullptr) {
            gOverflow.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        tSlot = slot;
    }
    // Relaxed order is enough, because the counter orders no other data.
    slot->count.fetch_add(1, std::memory_order_relaxed);
}

// Counts run from process start, so only the difference of two snapshots describes a period. The
// map's own nodes are allocated through malloc and count towards the calling thread.
std::map<long, long> Snapshot()
{
    std::map<long, long> counts;
    for (const Slot& slot : gSlots) {
        if (const long tid = slot.tid.load(); tid != 0)
            counts[tid] = slot.count.load();
    }
    return counts;
}

std::string ThreadName(long tid)
{
    // On Linux the first thread's id equals the process id.
    if (tid == getpid())
        return "main (display)";
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(file, name);
    // The comm file of a thread that has ended can't be opened, which leaves the name empty.
    return name.empty() ? "ended thread" : name;
}

std::string gFolder;
int gPort = 0;

// One run: prints "allocations <total> <traps>" and a line per thread.
void Run()
{
    // Run starts on its own thread before the replicant is added, so it first waits for it to show
    // up. On failure _exit ends the process without waiting for the main thread, hence the flush
    // before it.
    if (!WaitUntil([] { return BPrivate::HasTrayItem(VIEW_NAME); }, std::chrono::seconds(20))) {
        std::printf("the replicant did not reach the tray\n");
        std::fflush(stdout);
        _exit(1);
    }
    // A pause so that start-up allocations fall before the first snapshot.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string log = gFolder + "/traps.log";
    const std::map<long, long> before = Snapshot();
    gSampling = gWhere;
    const double achieved = SendTraps(CORVANE_TRAP_SEND, gPort, kTraps, kRate, gFolder + "/sender");
    // The result of the wait is not needed: the lines are counted again below, and the parent
    // compares them with the number sent.
    WaitUntil([&] { return CountFileLines(log) >= kTraps; }, std::chrono::seconds(60));
    const std::map<long, long> after = Snapshot();
    gSampling = false;
    const long lines = CountFileLines(log);

    long total = 0;
    std::map<std::string, long> byName;
    std::map<std::string, int> seen;
    for (const auto& [tid, count] : after) {
        // A thread missing from the first snapshot began during the measurement, so its whole
        // count is used. One that went from 1,200 to 21,200 adds 20,000, or 1.00 per trap.
        const auto earlier = before.find(tid);
        const long used = count - (earlier != before.end() ? earlier->second : 0);
        total += used;
        std::string name = ThreadName(tid);
        // Threads sharing a name become "name", "name #2" and so on, in order of thread id, so
        // each keeps its own line for the parent.
        if (const int index = seen[name]++; index > 0)
            name += " #" + std::to_string(index + 1);
        byName[name] += used;
    }
    // main parses this line and the thread lines by their exact form, so both ends must change
    // together.
    std::printf("allocations %ld traps %ld sent %ld achieved %.0f\n", total, lines, kTraps,
                achieved);
    for (const auto& [name, used] : byName)
        std::printf("thread %s|%ld\n", name.c_str(), used);
    if (gWhere)
        PrintWhere();
    std::fflush(stdout);
    BPrivate::RunOnTrayItem(
        VIEW_NAME, [](BView* view) { static_cast<DeskbarView*>(view)->RemoveFromDeskbar(); });
}

int RunOnce()
{
    const TestFolder folder;
    gFolder = folder.Path();
    WriteLoggingSettings(gFolder + "/config", gFolder + "/traps.log");
    setenv("XDG_CONFIG_HOME", (gFolder + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", gFolder.c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    signal(SIGPIPE, SIG_IGN);
    gPort = FreePort();
    BPrivate::SetHeadless(true);
    DeskbarView::SetListenPort(gPort);
    // Run needs a thread of its own because it works beside AddToDeskbar, which is called on this
    // one. The settings, headless mode and port are all set before either starts.
    std::thread run(Run);
    DeskbarView::AddToDeskbar();
    run.join();
    return 0;
}

} // namespace

extern "C" {

// Defined in the executable, these functions take the place of the C library's for the shared
// libraries too, which is how Qt's allocations are counted.
void* malloc(size_t size)
{
    Count();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size)
{
    Count();
    return __libc_calloc(count, size);
}

// Each call counts as one, even if the block grows in place.
void* realloc(void* block, size_t size)
{
    Count();
    return __libc_realloc(block, size);
}

// Not counted, but replaced with the rest so that blocks from the __libc functions return to the
// same allocator.
void free(void* block)
{
    __libc_free(block);
}

void* memalign(size_t alignment, size_t size)
{
    Count();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size)
{
    Count();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** block, size_t alignment, size_t size)
{
    Count();
    *block = __libc_memalign(alignment, size);
    // This function reports failure by its return value, not through errno.
    return *block != nullptr ? 0 : ENOMEM;
}
}

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--once") == 0) {
        // The parent passes --where second, directly after --once.
        gWhere = argc > 2 && std::strcmp(argv[2], "--where") == 0;
        return RunOnce();
    }
    int runs = 3;
    bool where = false;
    for (int index = 1; index < argc; index++) {
        if (std::strcmp(argv[index], "--runs") == 0 && index + 1 < argc)
            runs = std::max(1, std::atoi(argv[++index]));
        else if (std::strcmp(argv[index], "--where") == 0)
            where = true;
    }

    std::vector<double> perTrap;
    std::map<std::string, std::vector<double>> byThread;
    bool lossless = true;
    for (int run = 0; run < runs; run++) {
        // readlink adds no terminator; the zeroed buffer and the byte held back supply it.
        char self[4096] = {};
        if (readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0)
            return 1;
        // popen runs the command through a shell, and the quotes keep a path with spaces in one
        // piece.
        const std::string command =
            std::string("'") + self + "' --once" + (where && run == 0 ? " --where" : "");
        FILE* child = popen(command.c_str(), "r");
        if (child == nullptr)
            return 1;
        char line[512];
        long total = 0;
        long traps = 0;
        long sent = 0;
        double achieved = 0;
        std::map<std::string, long> threads;
        while (std::fgets(line, sizeof(line), child) != nullptr) {
            // All four numbers must parse. Lines that are neither this summary nor a thread line,
            // such as the table of --where, are passed on to the output.
            if (std::sscanf(line, "allocations %ld traps %ld sent %ld achieved %lf", &total, &traps,
                            &sent, &achieved) == 4)
                continue;
            if (std::strncmp(line, "thread ", 7) == 0) {
                // Splits at the last bar, so a thread name may contain one itself.
                char* bar = std::strrchr(line, '|');
                if (bar != nullptr) {
                    *bar = '\0';
                    threads[line + 7] = std::atol(bar + 1);
                }
                continue;
            }
            std::fputs(line, stdout);
        }
        pclose(child);
        // Without a summary line traps stays 0. The run is then left out of the figures, which
        // avoids a division by zero, and fails the whole bench.
        if (traps <= 0) {
            std::printf("run %d: no trap arrived\n", run + 1);
            lossless = false;
            continue;
        }
        lossless = lossless && traps == sent;
        // For example, 300,000 allocations for 20,000 traps give 15.00.
        perTrap.push_back(static_cast<double>(total) / traps);
        std::printf("run %d: %ld allocations for %ld of %ld traps (sender %.0f/s): %.2f per trap;",
                    run + 1, total, traps, sent, achieved, perTrap.back());
        for (const auto& [name, used] : threads) {
            // Threads below one allocation per 100 traps, 200 for 20,000, are left out of the
            // listing but remain in the total.
            if (used < traps / 100)
                continue;
            std::printf(" %s %.2f", name.c_str(), static_cast<double>(used) / traps);
            byThread[name].push_back(static_cast<double>(used) / traps);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    // One run above the target can still pass, since the median decides, but a trap lost in any
    // run fails the bench.
    const bool pass = !perTrap.empty() && Median(perTrap) <= kTarget && lossless;
    std::printf("\nallocations per trap (min / median / max of %d runs), logging on: %s\n", runs,
                Spread(perTrap, "%.2f").c_str());
    // Only threads listed in every counted run are shown, so that each spread covers the same runs
    // as the total.
    for (const auto& [name, figures] : byThread)
        if (figures.size() == perTrap.size())
            std::printf("    thread %-20s %s\n", name.c_str(), Spread(figures, "%.2f").c_str());
    std::printf("allocation bench %s: at most %.0f allocations per trap on the whole path "
                "(median)%s\n",
                pass ? "PASS" : "FAIL", kTarget, lossless ? "" : "; NOT every trap arrived");
    return pass ? 0 : 1;
}

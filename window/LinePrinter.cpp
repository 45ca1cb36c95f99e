#include "LinePrinter.h"

#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

struct PrinterState
{
    // The bytes not written yet begin at `offset`.
    std::string pending;
    size_t offset = 0;
    uint64 dropped = 0;
    // How many of the dropped lines standard error was told of.
    uint64 reported = 0;
    // The descriptor failed with `error`: nothing more is written.
    bool failed = false;
    int error = 0;
    bool stopping = false;
    Clock::time_point finishBy;
    bool finished = false;

    size_t Waiting() const { return pending.size() - offset; }

    // The lines still waiting are lost: a line begun but not ended counts too.
    void DropWaiting()
    {
        dropped += static_cast<uint64>(std::count(pending.begin() + offset, pending.end(), '\n'));
        pending.clear();
        offset = 0;
    }
};

void Report(uint64 dropped)
{
    fprintf(stderr, "Lines not printed to standard output: %llu in all\n",
            static_cast<unsigned long long>(dropped));
}

} // namespace

// The state both threads use; the lock is taken through a guard that holds it.
struct LinePrinter::Shared
{
    Shared(int descriptor, size_t capacity)
        : fDescriptor(descriptor), fCapacity(capacity), fWake(eventfd(0, EFD_CLOEXEC))
    {
    }
    ~Shared()
    {
        if (fWake >= 0)
            close(fWake);
    }

    class Guard
    {
    public:
        explicit Guard(Shared& shared) : fShared(shared), fLock(shared.fMutex) {}
        PrinterState& State() { return fShared.fState; }
        template <typename Predicate> bool WaitUntil(Clock::time_point deadline, Predicate done)
        {
            return fShared.fChanged.wait_until(fLock, deadline, done);
        }
        void Notify() { fShared.fChanged.notify_all(); }

    private:
        Shared& fShared;
        std::unique_lock<std::mutex> fLock;
    };

    Guard Lock() { return Guard(*this); }
    void Wake() const
    {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t written = write(fWake, &one, sizeof(one));
    }

    void Run();

    const int fDescriptor;
    const size_t fCapacity;
    const int fWake;

private:
    std::mutex fMutex;
    std::condition_variable fChanged;
    PrinterState fState;
};

// The writer waits for the descriptor to take more before it writes, so that it does not sit in
// a write either: a pipe that polls writable takes PIPE_BUF bytes without waiting, a socket is
// written without waiting at all. It wakes for a new line, for a report that is due, and for
// the end.
void LinePrinter::Shared::Run()
{
    pthread_setname_np(pthread_self(), "print writer");
    struct stat info;
    const bool isSocket = fstat(fDescriptor, &info) == 0 && S_ISSOCK(info.st_mode);
    const bool isFile = fstat(fDescriptor, &info) == 0 && S_ISREG(info.st_mode);
    const size_t chunkLimit = isSocket || isFile ? 65536 : PIPE_BUF;
    const auto interval = std::chrono::microseconds(kReportInterval);
    Clock::time_point lastReport = Clock::now() - interval;
    bool toldFailure = false;
    std::string chunk;
    // At the end: until when the reader, taking nothing more, is waited for.
    Clock::time_point stallBy = Clock::time_point::max();
    for (;;) {
        uint64 dropped = 0;
        uint64 reported = 0;
        bool stopping = false;
        bool failed = false;
        int error = 0;
        Clock::time_point finishBy;
        bool report = false;
        {
            Guard guard = Lock();
            PrinterState& state = guard.State();
            chunk.assign(state.pending, state.offset, std::min(state.Waiting(), chunkLimit));
            // A chunk ends with a whole line, so that a reader who stops after it never holds
            // part of one; only a line longer than a chunk goes out in pieces.
            if (chunk.size() < state.Waiting()) {
                const size_t end = chunk.rfind('\n');
                if (end != std::string::npos)
                    chunk.resize(end + 1);
            }
            const Clock::time_point now = Clock::now();
            if (state.dropped > state.reported && now - lastReport >= interval) {
                state.reported = state.dropped;
                lastReport = now;
                report = true;
            }
            dropped = state.dropped;
            reported = state.reported;
            stopping = state.stopping;
            failed = state.failed;
            error = state.error;
            finishBy = state.finishBy;
        }
        // Standard error is written outside the lock: it may wait, the printing side may not.
        if (report)
            Report(reported);
        if (failed && !toldFailure) {
            fprintf(stderr, "Printing to standard output stopped: %s\n", strerror(error));
            toldFailure = true;
        }
        const Clock::time_point now = Clock::now();
        if (stopping && stallBy == Clock::time_point::max())
            stallBy = now + std::chrono::microseconds(LinePrinter::kStallTime);
        if (stopping && (chunk.empty() || now >= finishBy || now >= stallBy))
            break;

        Clock::time_point wakeAt = Clock::time_point::max();
        if (dropped > reported)
            wakeAt = lastReport + interval;
        if (stopping)
            wakeAt = std::min({wakeAt, finishBy, stallBy});
        int timeout = -1;
        if (wakeAt != Clock::time_point::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now);
            timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, 60000));
        }
        pollfd watched[2] = {{fWake, POLLIN, 0}, {fDescriptor, POLLOUT, 0}};
        if (poll(watched, chunk.empty() ? 1 : 2, timeout) <= 0)
            continue;
        if (watched[0].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] ssize_t got = read(fWake, &count, sizeof(count));
        }
        if (chunk.empty() || watched[1].revents == 0)
            continue;

        const ssize_t written =
            isSocket ? send(fDescriptor, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                     : write(fDescriptor, chunk.data(), chunk.size());
        const int writeError = errno;
        Guard guard = Lock();
        PrinterState& state = guard.State();
        if (written > 0) {
            // A reader still taking is given the rest, up to the end's bound.
            if (stallBy != Clock::time_point::max())
                stallBy = Clock::now() + std::chrono::microseconds(LinePrinter::kStallTime);
            state.offset += static_cast<size_t>(written);
            if (state.offset == state.pending.size()) {
                state.pending.clear();
                state.offset = 0;
            }
        } else if (written < 0 && writeError != EAGAIN && writeError != EWOULDBLOCK &&
                   writeError != EINTR) {
            state.failed = true;
            state.error = writeError;
            state.DropWaiting();
        }
    }

    uint64 dropped = 0;
    bool report = false;
    {
        Guard guard = Lock();
        PrinterState& state = guard.State();
        state.DropWaiting();
        report = state.dropped > state.reported;
        state.reported = dropped = state.dropped;
    }
    if (report)
        Report(dropped);
    Guard guard = Lock();
    guard.State().finished = true;
    guard.Notify();
}

LinePrinter::LinePrinter(int descriptor, size_t capacity)
    : fShared(std::make_shared<Shared>(descriptor, capacity))
{
    // The thread takes no signal meant for the process (the quit signals are waited for by a
    // thread of their own), and a reader that went away fails its write instead of ending the
    // program with SIGPIPE.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        sigdelset(&all, fault);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    // The thread keeps the state alive: at the end it may still wait for the descriptor.
    std::thread([shared = fShared] { shared->Run(); }).detach();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

LinePrinter::~LinePrinter()
{
    const Clock::time_point finishBy = Clock::now() + std::chrono::microseconds(kFinishTime);
    {
        Shared::Guard guard = fShared->Lock();
        guard.State().stopping = true;
        guard.State().finishBy = finishBy;
    }
    fShared->Wake();
    Shared::Guard guard = fShared->Lock();
    guard.WaitUntil(finishBy + std::chrono::milliseconds(200),
                    [&guard] { return guard.State().finished; });
}

void LinePrinter::Print(std::string_view line)
{
    bool wake = false;
    {
        Shared::Guard guard = fShared->Lock();
        PrinterState& state = guard.State();
        if (state.failed || state.Waiting() + line.size() > fShared->fCapacity) {
            state.dropped++;
            // The writer may wait for the descriptor alone; the first drop since its last
            // report wakes it to report.
            wake = state.dropped == state.reported + 1;
        } else {
            wake = state.Waiting() == 0;
            if (state.offset > 0 && state.pending.size() + line.size() > fShared->fCapacity) {
                state.pending.erase(0, state.offset);
                state.offset = 0;
            }
            state.pending.append(line);
        }
    }
    if (wake)
        fShared->Wake();
}

uint64 LinePrinter::CountDropped() const
{
    Shared::Guard guard = fShared->Lock();
    return guard.State().dropped;
}

/*
 * Puts threads to sleep on a 32-bit atomic word and wakes them through the Linux futex system
 * call, in its form private to one process. The caller passes the value it last saw, and the
 * kernel compares it with the word as it puts the thread to sleep. A waker therefore has to change
 * the word before it calls FutexWake, or a thread about to sleep can miss the wake.
 */
#include "Futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace BPrivate {

namespace {

// The kernel reads the word as a plain 32-bit integer, so the atomic may hold nothing besides the
// value.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

uint32_t* Address(std::atomic<uint32_t>& word)
{
    return reinterpret_cast<uint32_t*>(&word);
}

} // namespace

bool FutexWait(std::atomic<uint32_t>& word, uint32_t expected,
               std::chrono::steady_clock::time_point deadline)
{
    if (deadline == std::chrono::steady_clock::time_point::max()) {
        syscall(SYS_futex, Address(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
        return true;
    }
    // The steady clock is CLOCK_MONOTONIC, the clock FUTEX_WAIT_BITSET measures by.
    // A deadline that has passed already ends the wait at once, in the kernel.
    const auto since = std::max(deadline.time_since_epoch(), std::chrono::nanoseconds(0));
    // A timespec needs its nanoseconds below one second: 2.5 s since the clock's start becomes 2
    // and 500000000. The time is absolute, so a caller that waits again after an early wake-up
    // does not stretch its deadline.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    const timespec until = {
        static_cast<time_t>(seconds.count()),
        static_cast<long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count())};
    const long result = syscall(SYS_futex, Address(word), FUTEX_WAIT_BITSET_PRIVATE, expected,
                                &until, nullptr, FUTEX_BITSET_MATCH_ANY);
    // A changed word (EAGAIN) or a signal (EINTR) also makes the call fail, but counts as a
    // wake-up.
    return !(result != 0 && errno == ETIMEDOUT);
}

void FutexWake(std::atomic<uint32_t>& word, int count)
{
    syscall(SYS_futex, Address(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

} // namespace BPrivate

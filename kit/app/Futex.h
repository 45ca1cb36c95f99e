#ifndef FUTEX_H
#define FUTEX_H

#include <atomic>
#include <chrono>
#include <cstdint>

namespace BPrivate {

// Sleeping on a 32-bit word until another thread changes it and wakes its sleepers: one system
// call to sleep and one to wake, no mutex taken again on waking, and no spinning.

// Sleeps while the word holds `expected`, until woken or the deadline (steady clock;
// time_point::max() for none) has passed; a word that holds something else returns at once.
// Returns false once the deadline has passed. A wake-up may come without a change: callers look
// at the word again.
bool FutexWait(
    std::atomic<uint32_t>& word, uint32_t expected,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
// Wakes up to `count` threads sleeping on the word.
void FutexWake(std::atomic<uint32_t>& word, int count);

} // namespace BPrivate

#endif // FUTEX_H

#ifndef ENDPOINT_COUNTERS_H
#define ENDPOINT_COUNTERS_H

#include <atomic>

#include <SupportDefs.h>

namespace BPrivate {

// What the receivers of every endpoint of the process have done since it started. Lock-free
// atomics alone, so that another process that maps the same file (PublishEndpointCounters)
// reads them as this one writes them. Any thread.
struct EndpointCounters
{
    // Datagrams put in the endpoints' queues, and taken from them by Receive.
    std::atomic<uint64> queued;
    std::atomic<uint64> taken;
    // Datagrams lost (a queue's budget spent, a socket's buffer full), and refused (from
    // senders not allowed).
    std::atomic<uint64> dropped;
    std::atomic<uint64> refused;
    // Receivers running, and how many of them wait for their socket having told their reader
    // of everything they read.
    std::atomic<uint64> receivers;
    std::atomic<uint64> waiting;
    // Times a receiver stopped waiting for its socket.
    std::atomic<uint64> wakeUps;
};
static_assert(std::atomic<uint64>::is_always_lock_free);

// The process's counters.
EndpointCounters& ProcessEndpointCounters();

// Keeps the process's counters from now on in the file at `path` (made or emptied, a page in
// size), mapped shared, so that another process can watch them, as tests do. Call it before
// the first endpoint binds. False, with errno set, when the file cannot be made or mapped; the
// counters stay where they were.
bool PublishEndpointCounters(const char* path);

} // namespace BPrivate

#endif // ENDPOINT_COUNTERS_H

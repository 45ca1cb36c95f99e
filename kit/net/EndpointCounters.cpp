/*
 * Keeps the counters in a static block until PublishEndpointCounters maps a file, copies the
 * totals there and switches gCounters to it. ProcessEndpointCounters follows the pointer on each
 * call, so a reference obtained before the switch still leads to the old block.
 */
#include "EndpointCounters.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace BPrivate {

namespace {

EndpointCounters gOwnCounters{};
std::atomic<EndpointCounters*> gCounters{&gOwnCounters};

constexpr size_t kFileSize = 4096;
static_assert(sizeof(EndpointCounters) <= kFileSize);

} // namespace

EndpointCounters& ProcessEndpointCounters()
{
    return *gCounters.load(std::memory_order_acquire);
}

bool PublishEndpointCounters(const char* path)
{
    const int file = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0)
        return false;
    if (ftruncate(file, kFileSize) != 0) {
        // close may change errno, so the cause is saved first.
        const int error = errno;
        close(file);
        errno = error;
        return false;
    }
    void* memory = mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    const int error = errno;
    close(file);
    if (memory == MAP_FAILED) {
        errno = error;
        return false;
    }
    // The mapping lives as long as the process.
    EndpointCounters* published = new (memory) EndpointCounters{};
    const EndpointCounters& own = ProcessEndpointCounters();
    published->queued = own.queued.load();
    published->taken = own.taken.load();
    published->dropped = own.dropped.load();
    published->refused = own.refused.load();
    published->receivers = own.receivers.load();
    published->waiting = own.waiting.load();
    published->wakeUps = own.wakeUps.load();
    // Stored last with release order: a thread that loads the new pointer with acquire also sees
    // the totals copied above.
    gCounters.store(published, std::memory_order_release);
    return true;
}

} // namespace BPrivate

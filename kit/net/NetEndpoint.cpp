#include "NetEndpoint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/sock_diag.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DatagramQueue.h"
#include "EndpointCounters.h"

namespace {

using BPrivate::DatagramQueue;
using Clock = std::chrono::steady_clock;

// Room for bursts that come faster than the receiver thread is given the processor.
constexpr int kReceiveBufferSize = 4 * 1024 * 1024;

// Datagrams read with one system call, each into a buffer that holds the bytes kept of one; the
// system cuts off the rest and tells the length each came with.
constexpr int kBatch = 64;
constexpr size_t kKept = BNetEndpoint::kKeptBytes;
constexpr size_t kLargestDatagram = 65535;

// Drops are told at most this often, for as long as they go on.
constexpr auto kDropReportInterval = std::chrono::seconds(1);

// A datagram that comes after a quiet spell is told to the reader at once; those that follow it
// within kGatherTime of that are gathered and told together when the time is up, so that a
// stream wakes the reader once for several instead of once for each. A full batch, or
// kGatherCount waiting, is told at once.
constexpr auto kGatherTime = std::chrono::milliseconds(50);
constexpr size_t kGatherCount = 256;
// While gathering, or while the reader is behind, the socket may be left unread for as long as
// half its buffer holds a stream of kFastestStream small datagrams (each takes about
// kDatagramRoom of the buffer), up to kLongestUnread; when that is under a millisecond, or when
// datagrams longer than the bytes kept of them come, which fill the buffer faster, the socket is
// read as datagrams come.
constexpr double kFastestStream = 500000;
constexpr int kDatagramRoom = 1024;
constexpr auto kLongestUnread = std::chrono::milliseconds(10);

struct Observer
{
    std::mutex lock;
    std::function<void(BNetEndpoint*, int)> bound;
    std::function<void(BNetEndpoint*)> closed;
    std::function<void(BNetEndpoint*, int)> waiting;
};

Observer& GetObserver()
{
    static Observer observer;
    return observer;
}

void NotifyBound(BNetEndpoint* endpoint, int readiness)
{
    std::function<void(BNetEndpoint*, int)> bound;
    {
        Observer& observer = GetObserver();
        std::lock_guard<std::mutex> guard(observer.lock);
        bound = observer.bound;
    }
    if (bound)
        bound(endpoint, readiness);
}

void NotifyWaiting(BNetEndpoint* endpoint, int readiness)
{
    std::function<void(BNetEndpoint*, int)> waiting;
    {
        Observer& observer = GetObserver();
        std::lock_guard<std::mutex> guard(observer.lock);
        waiting = observer.waiting;
    }
    if (waiting)
        waiting(endpoint, readiness);
}

void NotifyClosed(BNetEndpoint* endpoint)
{
    std::function<void(BNetEndpoint*)> closed;
    {
        Observer& observer = GetObserver();
        std::lock_guard<std::mutex> guard(observer.lock);
        closed = observer.closed;
    }
    if (closed)
        closed(endpoint);
}

struct Faults
{
    std::mutex lock;
    std::atomic<bool> any{false};
    std::function<int(BNetEndpoint*)> receive;
    std::function<int(BNetEndpoint*, int)> bind;
};

Faults& GetFaults()
{
    static Faults faults;
    return faults;
}

int ReceiveFault(BNetEndpoint* endpoint)
{
    Faults& faults = GetFaults();
    if (!faults.any.load(std::memory_order_relaxed))
        return 0;
    std::function<int(BNetEndpoint*)> receive;
    {
        std::lock_guard<std::mutex> guard(faults.lock);
        receive = faults.receive;
    }
    return receive ? receive(endpoint) : 0;
}

int BindFault(BNetEndpoint* endpoint, int port)
{
    Faults& faults = GetFaults();
    if (!faults.any.load(std::memory_order_relaxed))
        return 0;
    std::function<int(BNetEndpoint*, int)> bind;
    {
        std::lock_guard<std::mutex> guard(faults.lock);
        bind = faults.bind;
    }
    return bind ? bind(endpoint, port) : 0;
}

BPrivate::EndpointCounters& Counters()
{
    return BPrivate::ProcessEndpointCounters();
}

// What a datagram of this length may take of a socket's buffer at the most, the system's
// bookkeeping included: on loopback about twice its length and 600 bytes, from a network card
// up to a page and the packet's header.
size_t BufferRoom(size_t length)
{
    return 2 * length + 8192;
}

in6_addr MappedAddress(const in_addr& address)
{
    in6_addr mapped = {};
    mapped.s6_addr[10] = 0xff;
    mapped.s6_addr[11] = 0xff;
    std::memcpy(&mapped.s6_addr[12], &address, sizeof(address));
    return mapped;
}

bool IsMapped(const in6_addr& address)
{
    static const uint8 kMappedStart[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(address.s6_addr, kMappedStart, sizeof(kMappedStart)) == 0;
}

uint32 Word(const in6_addr& address, int index)
{
    uint32 word;
    std::memcpy(&word, &address.s6_addr[index * 4], sizeof(word));
    return ntohl(word);
}

// A socket filter that lets the kernel drop datagrams from senders not in `allowed` before they
// take room in the socket's buffer. It reads the source address from the IP header: an IPv4
// packet's is compared with the mapped addresses allowed, an IPv6 packet's with the others. A
// packet of any other kind is let through, for the receiver's own check to decide.
std::vector<sock_filter> SenderFilter(const std::vector<in6_addr>& allowed)
{
    constexpr uint32 kKeep = 0xffffffff;
    constexpr uint32 kNetwork = static_cast<uint32>(SKF_NET_OFF);
    std::vector<sock_filter> ipv4;
    std::vector<sock_filter> ipv6;
    ipv4.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kNetwork + 12));
    for (const in6_addr& address : allowed) {
        if (IsMapped(address)) {
            ipv4.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, Word(address, 3), 0, 1));
            ipv4.push_back(BPF_STMT(BPF_RET | BPF_K, kKeep));
            continue;
        }
        // Each word that differs skips the rest of this address.
        for (int i = 0; i < 4; i++) {
            ipv6.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kNetwork + 8 + 4 * i));
            ipv6.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, Word(address, i), 0,
                                    static_cast<uint8>(7 - 2 * i)));
        }
        ipv6.push_back(BPF_STMT(BPF_RET | BPF_K, kKeep));
    }
    ipv4.push_back(BPF_STMT(BPF_RET | BPF_K, 0));
    ipv6.push_back(BPF_STMT(BPF_RET | BPF_K, 0));

    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, kNetwork),
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0xf0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x40, 0, 1),
        BPF_STMT(BPF_JMP | BPF_JA, 3),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x60, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, kKeep),
        BPF_STMT(BPF_JMP | BPF_JA, static_cast<uint32>(ipv4.size())),
    };
    program.insert(program.end(), ipv4.begin(), ipv4.end());
    program.insert(program.end(), ipv6.begin(), ipv6.end());
    return program;
}

bigtime_t Now()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<bigtime_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void Wake(int descriptor)
{
    const uint64 one = 1;
    while (write(descriptor, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
}

} // namespace

namespace BPrivate {

// What an endpoint shares with its receiver thread.
struct EndpointReception
{
    DatagramQueue queue;
    std::mutex allowedLock;
    std::vector<in6_addr> allowed;
    std::atomic<uint64> allowedVersion{0};
    std::atomic<uint64> taken{0};
    std::atomic<uint64> dropped{0};
    std::atomic<uint64> refused{0};
    // Whether the socket has a filter that drops the senders not allowed, and how many times a
    // filter was put on or taken off.
    std::atomic<bool> filtered{false};
    std::atomic<uint64> filterChanges{0};
    // Set when a receive error stopped the listening, until a Bind listens again.
    std::atomic<bool> stopped{false};
    // Tells the receiver thread to end, and wakes it for that.
    std::atomic<bool> stopping{false};
    int stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::thread thread;

    ~EndpointReception()
    {
        if (stop >= 0)
            close(stop);
    }
};

} // namespace BPrivate

namespace {

using BPrivate::EndpointReception;

class Receiver
{
public:
    Receiver(BNetEndpoint* endpoint, EndpointReception& reception, int socket, int port)
        : fEndpoint(endpoint), fReception(reception), fSocket(socket), fPort(port),
          fAllowedVersion(UINT64_MAX), fKernelDropsSeen(0), fQueueDrops(0), fKernelDrops(0),
          fLastReport(Clock::now() - kDropReportInterval), fToldAt(Clock::now() - kGatherTime),
          fUnreadTime(Clock::duration::zero())
    {
    }

    void Run();

private:
    bool _IsAllowed(const sockaddr_storage& sender) const;
    void _Take(int count);
    void _Gathered(bool fullBatch);
    void _TellIfDue();
    void _Tell(Clock::time_point now);
    void _ReadKernelDrops();
    void _CountKernelDrops(bool emptied);
    void _Report(bool due);

    BNetEndpoint* fEndpoint;
    EndpointReception& fReception;
    int fSocket;
    int fPort;
    uint64 fAllowedVersion;
    std::vector<in6_addr> fAllowed;
    // The system's drop count of the socket last seen, the drops it counted that are not
    // known yet to be lost or refused, and the drops not told yet.
    uint32 fKernelDropsSeen;
    uint64 fKernelDropsPending = 0;
    // The filter changes last seen.
    uint64 fFilterChanges = 0;
    uint64 fQueueDrops;
    uint64 fKernelDrops;
    Clock::time_point fLastReport;
    // When the datagrams gathered are told; unset while none are.
    std::optional<Clock::time_point> fTellAt;
    // When the reader was last told.
    Clock::time_point fToldAt;
    // How long the socket may be left unread; zero when its buffer is too small for it.
    Clock::duration fUnreadTime;
    // Whether the last read brought a datagram longer than the bytes kept of it.
    bool fLongRead = false;
    // The socket's buffer, and what the datagrams read since it was last found empty may have
    // taken of it at the most.
    size_t fBufferSize = 0;
    size_t fBufferTaken = 0;

    mmsghdr fMessages[kBatch];
    iovec fVectors[kBatch];
    sockaddr_storage fSenders[kBatch];
    alignas(
        cmsghdr) char fControl[kBatch][CMSG_SPACE(sizeof(timeval)) + CMSG_SPACE(sizeof(uint32))];
    std::unique_ptr<char[]> fBuffers;
    DatagramQueue::Datagram fDatagrams[kBatch];
};

void Receiver::Run()
{
    pthread_setname_np(pthread_self(), "udp receiver");
    fBuffers.reset(new char[kBatch * kKept]);
    pollfd descriptors[2] = {{fSocket, POLLIN, 0}, {fReception.stop, POLLIN, 0}};
    int buffer = 0;
    socklen_t length = sizeof(buffer);
    getsockopt(fSocket, SOL_SOCKET, SO_RCVBUF, &buffer, &length);
    fBufferSize = static_cast<size_t>(std::max(buffer, 0));
    const auto holds = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(buffer / 2.0 / kDatagramRoom / kFastestStream));
    fUnreadTime = holds < std::chrono::milliseconds(1)
                      ? Clock::duration::zero()
                      : std::min<Clock::duration>(holds, kLongestUnread);
    Counters().receivers++;
    // Headers the last read filled; only those need setting up again.
    int used = kBatch;
    while (!fReception.stopping.load(std::memory_order_relaxed)) {
        for (int i = 0; i < used; i++) {
            fVectors[i] = {fBuffers.get() + i * kKept, kKept};
            fMessages[i].msg_hdr = {};
            fMessages[i].msg_hdr.msg_name = &fSenders[i];
            fMessages[i].msg_hdr.msg_namelen = sizeof(fSenders[i]);
            fMessages[i].msg_hdr.msg_iov = &fVectors[i];
            fMessages[i].msg_hdr.msg_iovlen = 1;
            fMessages[i].msg_hdr.msg_control = fControl[i];
            fMessages[i].msg_hdr.msg_controllen = sizeof(fControl[i]);
            fMessages[i].msg_len = 0;
        }
        used = 0;
        int error = ReceiveFault(fEndpoint);
        if (error == 0) {
            const int count =
                recvmmsg(fSocket, fMessages, kBatch, MSG_DONTWAIT | MSG_TRUNC, nullptr);
            if (count > 0) {
                used = count;
                _Take(count);
                _Gathered(count == kBatch);
                _Report(false);
                // Less than a full batch leaves the socket empty: wait rather than read again.
                if (count == kBatch)
                    continue;
                error = EAGAIN;
            } else if (count == 0 || errno == EINTR) {
                continue;
            } else {
                error = errno;
            }
        }
        if (error == EAGAIN || error == EWOULDBLOCK) {
            _TellIfDue();
            _ReadKernelDrops();
            _CountKernelDrops(true);
            // Drops not told yet are told when their second is over, even when none follow.
            int timeout = -1;
            if (fQueueDrops + fKernelDrops > 0) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                    fLastReport + kDropReportInterval - Clock::now());
                timeout = static_cast<int>(std::max<int64>(0, left.count()));
            }
            descriptors[0].revents = 0;
            const bool gathering = fTellAt.has_value();
            const bool unread = fUnreadTime > Clock::duration::zero() && !fLongRead &&
                                (gathering || fReception.queue.Count() > 0);
            if (gathering || unread) {
                Clock::duration left =
                    gathering ? std::max(Clock::duration::zero(), *fTellAt - Clock::now())
                              : fUnreadTime;
                if (unread)
                    left = std::min(left, fUnreadTime);
                const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left);
                timeout = timeout < 0 ? static_cast<int>(milliseconds.count())
                                      : std::min(timeout, static_cast<int>(milliseconds.count()));
            }
            // Left unread, only the stop is watched until the time is up.
            const bool waiting = !gathering;
            if (waiting)
                Counters().waiting++;
            const int ready =
                unread ? poll(&descriptors[1], 1, timeout) : poll(descriptors, 2, timeout);
            if (waiting)
                Counters().waiting--;
            Counters().wakeUps++;
            if (ready < 0 && errno != EINTR) {
                error = errno;
            } else {
                if (descriptors[1].revents != 0)
                    break;
                if (ready == 0)
                    _Report(false);
                continue;
            }
        }
        _Report(true);
        std::fprintf(stderr, "Listening on UDP port %d stopped: %s\n", fPort, std::strerror(error));
        std::fflush(stderr);
        fReception.stopped = true;
        fReception.queue.AddError(error);
        Counters().receivers--;
        return;
    }
    _Report(true);
    Counters().receivers--;
}

bool Receiver::_IsAllowed(const sockaddr_storage& sender) const
{
    if (fAllowed.empty())
        return true;
    in6_addr address;
    if (sender.ss_family == AF_INET6)
        address = reinterpret_cast<const sockaddr_in6*>(&sender)->sin6_addr;
    else if (sender.ss_family == AF_INET)
        address = MappedAddress(reinterpret_cast<const sockaddr_in*>(&sender)->sin_addr);
    else
        return false;
    for (const in6_addr& allowed : fAllowed) {
        if (std::memcmp(&allowed, &address, sizeof(address)) == 0)
            return true;
    }
    return false;
}

void Receiver::_Take(int count)
{
    const uint64 version = fReception.allowedVersion.load();
    if (version != fAllowedVersion) {
        std::lock_guard<std::mutex> guard(fReception.allowedLock);
        fAllowed = fReception.allowed;
        fAllowedVersion = version;
    }

    size_t kept = 0;
    uint64 refused = 0;
    fLongRead = false;
    for (int i = 0; i < count; i++) {
        msghdr& header = fMessages[i].msg_hdr;
        bigtime_t time = 0;
        for (cmsghdr* control = CMSG_FIRSTHDR(&header); control != nullptr;
             control = CMSG_NXTHDR(&header, control)) {
            if (control->cmsg_level != SOL_SOCKET)
                continue;
            if (control->cmsg_type == SCM_TIMESTAMP) {
                timeval stamp;
                std::memcpy(&stamp, CMSG_DATA(control), sizeof(stamp));
                time = static_cast<bigtime_t>(stamp.tv_sec) * 1000000 + stamp.tv_usec;
            } else if (control->cmsg_type == SO_RXQ_OVFL) {
                uint32 drops;
                std::memcpy(&drops, CMSG_DATA(control), sizeof(drops));
                // The count read from the socket may be ahead of an older datagram's.
                const int32 more = static_cast<int32>(drops - fKernelDropsSeen);
                if (more > 0) {
                    fKernelDropsPending += static_cast<uint64>(more);
                    fKernelDropsSeen = drops;
                }
            }
        }
        const size_t length = fMessages[i].msg_len;
        fBufferTaken += BufferRoom(length);
        // One from a sender not allowed is not wanted, and an empty datagram carries nothing.
        if (!_IsAllowed(fSenders[i])) {
            refused++;
            continue;
        }
        if (length == 0)
            continue;
        fLongRead = fLongRead || length > kKept;
        fDatagrams[kept++] = {header.msg_iov->iov_base, std::min(length, kKept), length,
                              time != 0 ? time : Now()};
    }
    const uint64 queueDrops = fReception.queue.Add(fDatagrams, kept, false);
    Counters().queued += kept - queueDrops;
    if (queueDrops > 0) {
        fQueueDrops += queueDrops;
        fReception.dropped += queueDrops;
        Counters().dropped += queueDrops;
    }
    if (refused > 0) {
        fReception.refused += refused;
        Counters().refused += refused;
    }
    _CountKernelDrops(false);
}

void Receiver::_Gathered(bool fullBatch)
{
    const Clock::time_point now = Clock::now();
    const bool quiet = !fTellAt && now - fToldAt >= kGatherTime;
    if (quiet || fullBatch || fReception.queue.Count() >= kGatherCount)
        _Tell(now);
    else if (!fTellAt)
        fTellAt = fToldAt + kGatherTime;
}

void Receiver::_TellIfDue()
{
    const Clock::time_point now = Clock::now();
    if (fTellAt && now >= *fTellAt)
        _Tell(now);
}

void Receiver::_Tell(Clock::time_point now)
{
    fReception.queue.Tell();
    fTellAt.reset();
    fToldAt = now;
}

// A datagram brings the system's drop count as it was when the datagram was queued, so the
// drops after the last one of a burst are read from the socket once it is empty.
void Receiver::_ReadKernelDrops()
{
    uint32 memory[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof(memory);
    if (getsockopt(fSocket, SOL_SOCKET, SO_MEMINFO, memory, &length) != 0 ||
        length <= SK_MEMINFO_DROPS * sizeof(uint32))
        return;
    const int32 more = static_cast<int32>(memory[SK_MEMINFO_DROPS] - fKernelDropsSeen);
    if (more <= 0)
        return;
    fKernelDropsSeen = memory[SK_MEMINFO_DROPS];
    fKernelDropsPending += static_cast<uint64>(more);
}

// The system counts the datagrams its filter refused and those that found the socket's buffer
// full as one. Since the socket was last found empty, its buffer has held at most the datagrams
// read since; while those could not have filled it, the drops were the filter's. Otherwise, or
// without a filter, they count as lost: a loss is never told as a refusal. `emptied` says that
// the socket was found empty just now.
void Receiver::_CountKernelDrops(bool emptied)
{
    const bool full = fBufferTaken + 2 * BufferRoom(kLargestDatagram) > fBufferSize;
    // A filter that was on for a while since the drops were last counted may have made them.
    const uint64 changes = fReception.filterChanges.load();
    const bool filtered = fReception.filtered.load() || changes != fFilterChanges;
    if (emptied)
        fFilterChanges = changes;
    if (fKernelDropsPending > 0) {
        if (!filtered || full) {
            fKernelDrops += fKernelDropsPending;
            fReception.dropped += fKernelDropsPending;
            Counters().dropped += fKernelDropsPending;
            fKernelDropsPending = 0;
        } else if (emptied) {
            fReception.refused += fKernelDropsPending;
            Counters().refused += fKernelDropsPending;
            fKernelDropsPending = 0;
        }
    }
    if (emptied)
        fBufferTaken = 0;
}

// Tells the drops not told yet once a second has passed since the last report, or at once when
// `now` says so.
void Receiver::_Report(bool now)
{
    if (fQueueDrops + fKernelDrops == 0)
        return;
    const Clock::time_point time = Clock::now();
    if (!now && time - fLastReport < kDropReportInterval)
        return;
    std::fprintf(stderr,
                 "UDP port %d: %llu datagrams dropped (%llu with the receive queue full, %llu "
                 "with the socket's buffer full), %llu in all\n",
                 fPort, static_cast<unsigned long long>(fQueueDrops + fKernelDrops),
                 static_cast<unsigned long long>(fQueueDrops),
                 static_cast<unsigned long long>(fKernelDrops),
                 static_cast<unsigned long long>(fReception.dropped.load()));
    std::fflush(stderr);
    fQueueDrops = 0;
    fKernelDrops = 0;
    fLastReport = time;
}

} // namespace

BNetEndpoint::BNetEndpoint(int type)
    : fType(type), fFamily(AF_UNSPEC), fSocket(-1), fBound(false), fWaiting(false), fReceiptTime(0),
      fReceivedLength(0), fReception(std::make_unique<EndpointReception>())
{
    _Open(AF_INET6);
}

BNetEndpoint::~BNetEndpoint()
{
    Close();
    if (fWaiting)
        NotifyClosed(this);
}

status_t BNetEndpoint::InitCheck() const
{
    return fSocket >= 0 ? B_OK : B_ERROR;
}

status_t BNetEndpoint::Bind(int port)
{
    if (port < 0 || port > 65535)
        return B_ERROR;
    if (const int fault = BindFault(this, port); fault != 0) {
        errno = fault;
        return B_ERROR;
    }
    if (fSocket < 0 && _Open(AF_INET6) != B_OK)
        return B_ERROR;
    _FilterSenders();

    sockaddr_in6 address6 = {};
    address6.sin6_family = AF_INET6;
    address6.sin6_addr = in6addr_any;
    address6.sin6_port = htons(static_cast<uint16_t>(port));
    sockaddr_in address4 = {};
    address4.sin_family = AF_INET;
    address4.sin_addr.s_addr = htonl(INADDR_ANY);
    address4.sin_port = htons(static_cast<uint16_t>(port));

    int result;
    if (fFamily == AF_INET6) {
        result = bind(fSocket, reinterpret_cast<sockaddr*>(&address6), sizeof(address6));
        if (result != 0 && (errno == EADDRNOTAVAIL || errno == EAFNOSUPPORT)) {
            // IPv6 is switched off on this host: take IPv4 alone.
            if (_Open(AF_INET) != B_OK)
                return B_ERROR;
            _FilterSenders();
            result = bind(fSocket, reinterpret_cast<sockaddr*>(&address4), sizeof(address4));
        }
    } else {
        result = bind(fSocket, reinterpret_cast<sockaddr*>(&address4), sizeof(address4));
    }
    if (result != 0)
        return B_ERROR;

    fBound = true;
    const bool resumed = fReception->stopped.exchange(false);
    // What told the owner to bind again is done with.
    if (resumed)
        fReception->queue.Clear();
    if (fType == SOCK_DGRAM)
        _StartReceiver();
    if (resumed) {
        std::fprintf(stderr, "Listening on UDP port %d resumed\n", _Port());
        std::fflush(stderr);
    }
    fWaiting = false;
    NotifyBound(this, fReception->queue.ReadinessDescriptor());
    return B_OK;
}

status_t BNetEndpoint::Listen(int backlog)
{
    if (fSocket < 0)
        return B_ERROR;
    if (fType == SOCK_DGRAM)
        return B_OK;
    return listen(fSocket, backlog) == 0 ? B_OK : B_ERROR;
}

int32 BNetEndpoint::Receive(void* buffer, size_t size, int flags)
{
    if (fSocket < 0 || !fBound || (buffer == nullptr && size > 0))
        return -1;
    if (size > INT32_MAX)
        size = INT32_MAX;
    if (fType != SOCK_DGRAM) {
        const ssize_t received = recv(fSocket, buffer, size, flags | MSG_DONTWAIT);
        if (received < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        return static_cast<int32>(received);
    }

    size_t copied = 0;
    size_t length = 0;
    bigtime_t time = 0;
    const bool keep = (flags & MSG_PEEK) != 0;
    switch (fReception->queue.Take(buffer, size, &copied, &length, &time, keep)) {
    case DatagramQueue::Taken::kDatagram:
        fReceiptTime = time;
        fReceivedLength = length;
        if (!keep) {
            fReception->taken++;
            Counters().taken++;
        }
        return static_cast<int32>(copied);
    case DatagramQueue::Taken::kNothing:
        return 0;
    case DatagramQueue::Taken::kError:
        return -1;
    }
    return -1;
}

void BNetEndpoint::Close()
{
    if (fSocket < 0)
        return;
    if (fBound)
        NotifyClosed(this);
    _StopReceiver();
    close(fSocket);
    fSocket = -1;
    fBound = false;
    fReception->queue.Clear();
    // One whose listening a receive error stopped keeps its readiness descriptor readable
    // until a Bind listens again: its owner is to bind it again, and learns so from Receive,
    // which fails while it is not bound.
    if (fReception->stopped) {
        fReception->queue.AddError(ENOTCONN);
        if (!fWaiting) {
            fWaiting = true;
            NotifyWaiting(this, fReception->queue.ReadinessDescriptor());
        }
    }
}

int BNetEndpoint::_Socket() const
{
    return fSocket;
}

int BNetEndpoint::_Port() const
{
    if (fSocket < 0 || !fBound)
        return 0;
    sockaddr_storage address = {};
    socklen_t length = sizeof(address);
    if (getsockname(fSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

int BNetEndpoint::_ReceiveBufferSize() const
{
    int size = 0;
    socklen_t length = sizeof(size);
    if (fSocket < 0 || getsockopt(fSocket, SOL_SOCKET, SO_RCVBUF, &size, &length) != 0)
        return 0;
    return size;
}

status_t BNetEndpoint::_AddAllowedSender(const char* address)
{
    if (address == nullptr)
        return B_BAD_VALUE;
    std::string text(address);
    if (text.size() > 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    in6_addr address6;
    in_addr address4;
    if (inet_pton(AF_INET6, text.c_str(), &address6) != 1) {
        if (inet_pton(AF_INET, text.c_str(), &address4) != 1)
            return B_BAD_VALUE;
        address6 = MappedAddress(address4);
    }
    {
        std::lock_guard<std::mutex> guard(fReception->allowedLock);
        fReception->allowed.push_back(address6);
        fReception->allowedVersion++;
    }
    _FilterSenders();
    return B_OK;
}

void BNetEndpoint::_ClearAllowedSenders()
{
    {
        std::lock_guard<std::mutex> guard(fReception->allowedLock);
        fReception->allowed.clear();
        fReception->allowedVersion++;
    }
    _FilterSenders();
}

// The kernel drops what the senders allowed exclude; the receiver checks every datagram all the
// same, for those that came before the filter and for a list too long for one.
void BNetEndpoint::_FilterSenders()
{
    if (fSocket < 0 || fType != SOCK_DGRAM)
        return;
    std::vector<in6_addr> allowed;
    {
        std::lock_guard<std::mutex> guard(fReception->allowedLock);
        allowed = fReception->allowed;
    }
    std::vector<sock_filter> filter;
    if (!allowed.empty())
        filter = SenderFilter(allowed);
    if (filter.empty() || filter.size() > BPF_MAXINSNS) {
        const int unused = 0;
        if (setsockopt(fSocket, SOL_SOCKET, SO_DETACH_FILTER, &unused, sizeof(unused)) == 0)
            fReception->filterChanges++;
        fReception->filtered = false;
        return;
    }
    const sock_fprog program = {static_cast<unsigned short>(filter.size()), filter.data()};
    fReception->filtered =
        setsockopt(fSocket, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof(program)) == 0;
    fReception->filterChanges++;
}

bigtime_t BNetEndpoint::_ReceiptTime() const
{
    return fReceiptTime;
}

size_t BNetEndpoint::_ReceivedLength() const
{
    return fReceivedLength;
}

int BNetEndpoint::_ReadinessDescriptor() const
{
    return fReception->queue.ReadinessDescriptor();
}

uint64 BNetEndpoint::_TakenCount() const
{
    return fReception->taken.load();
}

uint64 BNetEndpoint::_DroppedCount() const
{
    return fReception->dropped.load();
}

uint64 BNetEndpoint::_RefusedCount() const
{
    return fReception->refused.load();
}

void BNetEndpoint::_SetQueueBudget(size_t bytes)
{
    fReception->queue.SetBudget(bytes);
}

status_t BNetEndpoint::_Open(int family)
{
    Close();
    fSocket = socket(family, fType | SOCK_CLOEXEC, 0);
    if (fSocket < 0 && family == AF_INET6 && errno == EAFNOSUPPORT) {
        family = AF_INET;
        fSocket = socket(family, fType | SOCK_CLOEXEC, 0);
    }
    if (fSocket < 0)
        return B_ERROR;
    fFamily = family;

    if (family == AF_INET6) {
        int off = 0;
        setsockopt(fSocket, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
    }
    // Not for datagrams: there SO_REUSEADDR would let a second program share the port.
    if (fType == SOCK_STREAM) {
        int on = 1;
        setsockopt(fSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    }
    // The forced size goes past the system's limit where we may; otherwise the limit holds.
    int size = kReceiveBufferSize;
    if (setsockopt(fSocket, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size)) != 0)
        setsockopt(fSocket, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    if (fType == SOCK_DGRAM) {
        // Each datagram comes with the time it arrived and the socket's drop count so far.
        int on = 1;
        setsockopt(fSocket, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof(on));
        setsockopt(fSocket, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof(on));
    }
    return B_OK;
}

void BNetEndpoint::_StartReceiver()
{
    EndpointReception& reception = *fReception;
    uint64 count;
    while (read(reception.stop, &count, sizeof(count)) < 0 && errno == EINTR) {
    }
    reception.stopping = false;
    const int socket = fSocket;
    const int port = _Port();
    reception.thread = std::thread([this, &reception, socket, port] {
        auto receiver = std::make_unique<Receiver>(this, reception, socket, port);
        receiver->Run();
    });
}

void BNetEndpoint::_StopReceiver()
{
    EndpointReception& reception = *fReception;
    if (!reception.thread.joinable())
        return;
    reception.stopping = true;
    Wake(reception.stop);
    reception.thread.join();
}

namespace BPrivate {

void SetEndpointObserver(std::function<void(BNetEndpoint*, int readiness)> bound,
                         std::function<void(BNetEndpoint*)> closed,
                         std::function<void(BNetEndpoint*, int readiness)> waiting)
{
    Observer& observer = GetObserver();
    std::lock_guard<std::mutex> guard(observer.lock);
    observer.bound = std::move(bound);
    observer.closed = std::move(closed);
    observer.waiting = std::move(waiting);
}

uint64 DroppedDatagrams()
{
    return Counters().dropped.load();
}

uint64 RefusedDatagrams()
{
    return Counters().refused.load();
}

void SetEndpointFaults(std::function<int(BNetEndpoint*)> receive,
                       std::function<int(BNetEndpoint*, int port)> bind)
{
    Faults& faults = GetFaults();
    std::lock_guard<std::mutex> guard(faults.lock);
    faults.any = receive || bind;
    faults.receive = std::move(receive);
    faults.bind = std::move(bind);
}

} // namespace BPrivate

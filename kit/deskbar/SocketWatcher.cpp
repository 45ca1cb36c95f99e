#include "SocketWatcher.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include <AppDefs.h>
#include <NetEndpoint.h>

namespace BPrivate {

namespace {

constexpr bigtime_t kDefaultPulseRate = 500000;
// How often a host without items looks whether the last window or alert has gone.
constexpr int kIdleCheckMilliseconds = 100;

std::atomic<bigtime_t> gPulseRate{kDefaultPulseRate};

// The sockets of every bound endpoint, as the network kit reports them, and the descriptor that
// wakes the watcher when they change.
struct EndpointSockets
{
    std::mutex lock;
    std::map<BNetEndpoint*, int> sockets;
    int wake = -1;
};

void Wake(int descriptor)
{
    const uint64_t one = 1;
    while (write(descriptor, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
}

EndpointSockets& GetEndpointSockets()
{
    static EndpointSockets endpoints;
    static std::once_flag installed;
    std::call_once(installed, [] {
        endpoints.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        SetEndpointObserver(
            [](BNetEndpoint* endpoint, int socket) {
                {
                    std::lock_guard<std::mutex> guard(endpoints.lock);
                    endpoints.sockets[endpoint] = socket;
                }
                Wake(endpoints.wake);
            },
            [](BNetEndpoint* endpoint) {
                {
                    std::lock_guard<std::mutex> guard(endpoints.lock);
                    endpoints.sockets.erase(endpoint);
                }
                Wake(endpoints.wake);
            });
    });
    return endpoints;
}

void WakeWatcher()
{
    Wake(GetEndpointSockets().wake);
}

std::vector<int> BoundSockets()
{
    EndpointSockets& endpoints = GetEndpointSockets();
    std::lock_guard<std::mutex> guard(endpoints.lock);
    std::vector<int> sockets;
    for (const auto& [endpoint, socket] : endpoints.sockets)
        sockets.push_back(socket);
    return sockets;
}

// The first datagram waiting on each bound socket on which one waits now, as its sender, length
// and leading bytes: enough to tell whether a pulse took anything from the socket. Where nothing
// can be peeked (an error waits, or a connection), the same mark stands for whatever waits.
SocketWatcher::Waiting WaitingDatagrams()
{
    std::vector<pollfd> descriptors;
    for (int socket : BoundSockets())
        descriptors.push_back(pollfd{socket, POLLIN, 0});
    SocketWatcher::Waiting waiting;
    if (descriptors.empty() || poll(descriptors.data(), descriptors.size(), 0) <= 0)
        return waiting;
    for (const pollfd& descriptor : descriptors) {
        if (descriptor.revents == 0)
            continue;
        char head[512];
        sockaddr_storage sender = {};
        socklen_t senderLength = sizeof(sender);
        const ssize_t length =
            recvfrom(descriptor.fd, head, sizeof(head), MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC,
                     reinterpret_cast<sockaddr*>(&sender), &senderLength);
        std::string mark;
        if (length >= 0) {
            mark.assign(reinterpret_cast<const char*>(&sender),
                        std::min<size_t>(senderLength, sizeof(sender)));
            mark.append(reinterpret_cast<const char*>(&length), sizeof(length));
            mark.append(head, std::min<size_t>(length, sizeof(head)));
        }
        waiting[descriptor.fd] = std::move(mark);
    }
    return waiting;
}

} // namespace

SocketWatcher::SocketWatcher(const BMessenger& host, std::function<HostState()> hostState)
    : fHost(host), fHostState(std::move(hostState)), fPulsePending(false), fNextPulse(Clock::now()),
      fStop(false)
{
}

SocketWatcher::~SocketWatcher()
{
    Stop();
}

void SocketWatcher::Start()
{
    fThread = std::thread([this] { _Watch(); });
}

void SocketWatcher::Stop()
{
    {
        std::lock_guard<std::mutex> guard(fLock);
        fStop = true;
    }
    WakeWatcher();
    if (fThread.joinable())
        fThread.join();
}

SocketWatcher::Waiting SocketWatcher::BeforePulse() const
{
    return WaitingDatagrams();
}

// A datagram that the pulse left waiting where it waited before waits for the next pulse at the
// pulse rate. A socket that the views took datagrams from is watched again at once, even when
// more came in meanwhile: under a steady stream, waiting for the rate would let the socket's
// queue overflow.
void SocketWatcher::PulseDone(const Waiting& before)
{
    const bigtime_t rate = gPulseRate.load();
    std::set<int> backlog;
    if (rate > 0) {
        for (const auto& [socket, mark] : WaitingDatagrams()) {
            const auto earlier = before.find(socket);
            if (earlier != before.end() && earlier->second == mark)
                backlog.insert(socket);
        }
    }
    {
        std::lock_guard<std::mutex> guard(fLock);
        fBacklog = std::move(backlog);
        fNextPulse = Clock::now() + std::chrono::microseconds(rate);
        fPulsePending = false;
    }
    WakeWatcher();
}

void SocketWatcher::ItemShown()
{
    {
        std::lock_guard<std::mutex> guard(fLock);
        fNextPulse = Clock::now() + std::chrono::microseconds(gPulseRate.load());
    }
    WakeWatcher();
}

void SocketWatcher::HostChanged()
{
    WakeWatcher();
}

void SocketWatcher::ObserveEndpoints()
{
    GetEndpointSockets();
}

void SocketWatcher::SetPulseRate(bigtime_t rate)
{
    gPulseRate = rate > 0 ? rate : 0;
    WakeWatcher();
}

bigtime_t SocketWatcher::PulseRate()
{
    return gPulseRate;
}

void SocketWatcher::_Watch()
{
    const int wake = GetEndpointSockets().wake;
    for (;;) {
        std::vector<pollfd> descriptors{pollfd{wake, POLLIN, 0}};
        int timeout = -1;
        const HostState state = fHostState();
        const bigtime_t rate = gPulseRate.load();
        {
            std::lock_guard<std::mutex> guard(fLock);
            if (fStop)
                return;
            if (state == kHostEmpty) {
                timeout = kIdleCheckMilliseconds;
            } else if (state == kHostLive && !fPulsePending) {
                if (rate > 0) {
                    const auto left =
                        std::chrono::ceil<std::chrono::milliseconds>(fNextPulse - Clock::now());
                    timeout = static_cast<int>(std::max<int64>(0, left.count()));
                }
                for (int socket : BoundSockets()) {
                    if (rate <= 0 || fBacklog.count(socket) == 0)
                        descriptors.push_back(pollfd{socket, POLLIN, 0});
                }
            }
        }

        const int ready = poll(descriptors.data(), descriptors.size(), timeout);
        if (ready < 0 && errno == EINTR)
            continue;
        if (descriptors[0].revents != 0) {
            uint64_t count;
            while (read(wake, &count, sizeof(count)) < 0 && errno == EINTR) {
            }
            continue;
        }

        if (state == kHostEmpty) {
            if (ready == 0)
                fHost.SendMessage(kMsgHostIdle);
            continue;
        }
        bool due = false;
        {
            std::lock_guard<std::mutex> guard(fLock);
            if (state != kHostLive || fPulsePending)
                continue;
            for (size_t i = 1; i < descriptors.size(); i++) {
                // A socket closed under the watcher is left alone until it is reported again.
                if ((descriptors[i].revents & POLLNVAL) != 0)
                    fBacklog.insert(descriptors[i].fd);
                else if (descriptors[i].revents != 0)
                    due = true;
            }
            if (rate > 0 && Clock::now() >= fNextPulse)
                due = true;
            if (due)
                fPulsePending = true;
        }
        if (due)
            fHost.SendMessage(B_PULSE);
    }
}

} // namespace BPrivate

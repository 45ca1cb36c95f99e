#include "SocketWatcher.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include <NetEndpoint.h>

namespace BPrivate {

namespace {

constexpr bigtime_t kDefaultPulseRate = 500000;
// How often a host without items looks whether the last window or alert has gone.
constexpr int kIdleCheckMilliseconds = 100;

std::atomic<bigtime_t> gPulseRate{kDefaultPulseRate};

// Every bound endpoint with its readiness descriptor, as the network kit reports them, and the
// descriptor that wakes the watcher when they change.
struct BoundEndpoints
{
    std::mutex lock;
    std::map<BNetEndpoint*, int> readiness;
    int wake = -1;
};

void Wake(int descriptor)
{
    const uint64_t one = 1;
    while (write(descriptor, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
}

BoundEndpoints& GetBoundEndpoints()
{
    static BoundEndpoints endpoints;
    static std::once_flag installed;
    std::call_once(installed, [] {
        endpoints.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        SetEndpointObserver(
            [](BNetEndpoint* endpoint, int readiness) {
                {
                    std::lock_guard<std::mutex> guard(endpoints.lock);
                    endpoints.readiness[endpoint] = readiness;
                }
                Wake(endpoints.wake);
            },
            [](BNetEndpoint* endpoint) {
                {
                    std::lock_guard<std::mutex> guard(endpoints.lock);
                    endpoints.readiness.erase(endpoint);
                }
                Wake(endpoints.wake);
            });
    });
    return endpoints;
}

void WakeWatcher()
{
    Wake(GetBoundEndpoints().wake);
}

std::vector<int> ReadinessDescriptors()
{
    BoundEndpoints& endpoints = GetBoundEndpoints();
    std::lock_guard<std::mutex> guard(endpoints.lock);
    std::vector<int> descriptors;
    for (const auto& [endpoint, readiness] : endpoints.readiness)
        descriptors.push_back(readiness);
    return descriptors;
}

bool Readable(int descriptor)
{
    pollfd watch = {descriptor, POLLIN, 0};
    return poll(&watch, 1, 0) == 1 && (watch.revents & POLLIN) != 0;
}

// How many datagrams each bound endpoint has given out so far: an endpoint reports it exactly,
// so a pulse that took nothing is told apart from one that took as many as came meanwhile.
// An endpoint stays alive while it is listed here, since it leaves the list before it closes.
SocketWatcher::Waiting TakenCounts()
{
    BoundEndpoints& endpoints = GetBoundEndpoints();
    std::lock_guard<std::mutex> guard(endpoints.lock);
    SocketWatcher::Waiting taken;
    for (const auto& [endpoint, readiness] : endpoints.readiness)
        taken[endpoint] = endpoint->_TakenCount();
    return taken;
}

} // namespace

SocketWatcher::SocketWatcher(const BMessenger& host, std::function<HostState()> hostState)
    : fHost(host), fHostState(std::move(hostState)), fPulsePending(false), fStop(false)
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
    return TakenCounts();
}

// An endpoint that still has something for Receive after a pulse that took nothing from it
// waits for the host's next timed pulse, so that a view which does not take cannot keep the
// host pulsing. One that the views took from is watched again at once: more may wait only
// because more came in meanwhile. The watcher is woken only when what it watches changed, so
// an idle host's timed pulses wake nobody else. Only the pulse the watcher asked for lets it
// ask again: a timed pulse that ran while that one was still queued would have it queue a
// second, and under a steady stream each timed pulse would add one more that stays, with a
// click waiting behind all of them.
void SocketWatcher::PulseDone(const Waiting& before, bool asked)
{
    const bigtime_t rate = gPulseRate.load();
    std::set<int> backlog;
    // A pulse that took datagrams and left some (its time was up) is followed by the next at
    // once, queued by the host for itself behind what came meanwhile, without waking the
    // watcher to see what the host knows already.
    bool again = false;
    if (rate > 0 || asked) {
        BoundEndpoints& endpoints = GetBoundEndpoints();
        std::lock_guard<std::mutex> guard(endpoints.lock);
        for (const auto& [endpoint, readiness] : endpoints.readiness) {
            if (!Readable(readiness))
                continue;
            const auto earlier = before.find(endpoint);
            const bool took = earlier == before.end() || earlier->second != endpoint->_TakenCount();
            if (!took && rate > 0)
                backlog.insert(readiness);
            if (took && asked)
                again = true;
        }
    }
    bool changed;
    {
        std::lock_guard<std::mutex> guard(fLock);
        changed = backlog != fBacklog;
        fBacklog = std::move(backlog);
        if (asked && !again) {
            changed = changed || fPulsePending;
            fPulsePending = false;
        }
    }
    if (again)
        fHost.SendMessage(kMsgDatagramWaits);
    if (changed)
        WakeWatcher();
}

void SocketWatcher::ItemShown()
{
    WakeWatcher();
}

void SocketWatcher::HostChanged()
{
    WakeWatcher();
}

void SocketWatcher::ObserveEndpoints()
{
    GetBoundEndpoints();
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
    const int wake = GetBoundEndpoints().wake;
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
                for (int readiness : ReadinessDescriptors()) {
                    if (rate <= 0 || fBacklog.count(readiness) == 0)
                        descriptors.push_back(pollfd{readiness, POLLIN, 0});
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
                // A descriptor closed under the watcher is left alone until it is reported again.
                if ((descriptors[i].revents & POLLNVAL) != 0)
                    fBacklog.insert(descriptors[i].fd);
                else if (descriptors[i].revents != 0)
                    due = true;
            }
            if (due)
                fPulsePending = true;
        }
        if (due)
            fHost.SendMessage(kMsgDatagramWaits);
    }
}

} // namespace BPrivate

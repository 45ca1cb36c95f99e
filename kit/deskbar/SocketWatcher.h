#ifndef SOCKET_WATCHER_H
#define SOCKET_WATCHER_H

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <Messenger.h>
#include <SupportDefs.h>

class BNetEndpoint;

namespace BPrivate {

enum : uint32
{
    // Posted to the host every so often while it holds no item, so that it can see whether the
    // last window or alert has gone.
    kMsgHostIdle = 'Tchk',
};

// Kit-internal: decides when the tray host pulses its views. On a thread of its own it posts
// B_PULSE to the host at the pulse rate, and at once when a bound endpoint has a datagram (or
// an error) for Receive, as the endpoint's readiness descriptor tells; it posts no further
// pulse until the host has run that one. Without datagrams it sleeps until the pulse is due.
class SocketWatcher
{
public:
    enum HostState
    {
        // No item and no item waiting to be added.
        kHostEmpty,
        // Items, none of them live yet.
        kHostBuilding,
        kHostLive,
    };

    // How many datagrams each bound endpoint had given out before a pulse, to compare with the
    // count after it.
    typedef std::map<BNetEndpoint*, uint64> Waiting;

    // The watcher asks the host for its state on its own thread, holding none of its locks.
    SocketWatcher(const BMessenger& host, std::function<HostState()> hostState);
    SocketWatcher(const SocketWatcher&) = delete;
    SocketWatcher& operator=(const SocketWatcher&) = delete;
    ~SocketWatcher();

    void Start();
    // Returns once the watcher's thread has ended. Never on that thread.
    void Stop();

    // Host thread, around the views' pulse.
    Waiting BeforePulse() const;
    void PulseDone(const Waiting& before);
    // Host thread: an item has gone live; its first pulse is one pulse interval away.
    void ItemShown();
    // Any thread: the host's state may have changed, the watcher asks for it again.
    void HostChanged();

    // Installs the network kit's observer of bound endpoints; before the first endpoint binds.
    static void ObserveEndpoints();
    // In microseconds; 0 stops the regular pulse. Any thread.
    static void SetPulseRate(bigtime_t rate);
    static bigtime_t PulseRate();

private:
    void _Watch();

    BMessenger fHost;
    std::function<HostState()> fHostState;
    std::thread fThread;

    std::mutex fLock;
    bool fPulsePending;
    // Readiness descriptors of endpoints whose datagrams wait for the next pulse at the rate.
    std::set<int> fBacklog;
    bool fStop;
};

} // namespace BPrivate

#endif // SOCKET_WATCHER_H

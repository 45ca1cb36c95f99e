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
    // Posted to the host when a bound endpoint has a datagram (or an error) for Receive: the
    // host pulses its views at once.
    kMsgDatagramWaits = 'Tdgm',
};

// Kit-internal: decides when the tray host pulses its views between the pulses at the rate,
// which the host's own looper times. On a thread of its own it posts kMsgDatagramWaits to the
// host when a bound endpoint has a datagram for Receive, as the endpoint's readiness descriptor
// tells, and posts no further one until the host has pulsed for that one: with at most one
// such message queued, a click or a redraw waits behind one of these pulses at most. Without
// datagrams it sleeps.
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

    // Host thread, around the views' pulse; `asked` for the pulse of a kMsgDatagramWaits.
    Waiting BeforePulse() const;
    void PulseDone(const Waiting& before, bool asked);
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

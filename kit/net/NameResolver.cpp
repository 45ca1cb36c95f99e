/*
 * Finds host names for IP addresses in the background with c-ares and caches the outcome. Lookup
 * and Ask use the cached answer or put the address at the front of fPending; the thread in _Run
 * starts queries at a limited rate, polls their sockets and a wake pipe, and reports new names
 * through fNamesChanged. An entry goes from pending to asking to named or unnamed, and back to
 * pending when asked for after it expires. fLock guards what callers and the thread share; the
 * channel and fTokens belong to the thread once it runs.
 */
#include "NameResolver.h"

#include <ares.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace BPrivate {

namespace {

// The longest name DNS can give.
constexpr size_t kMaxNameLength = 253;
// How many lookups wait to start together while more are waiting.
constexpr size_t kLookupsAtATime = 5;

std::once_flag gLibraryOnce;
bool gLibraryReady = false;

} // namespace

struct NameResolver::Channel
{
    ares_channel fChannel = nullptr;
};

struct NameResolver::Query
{
    NameResolver* fResolver;
    std::string fAddress;
};

// fTokens starts full, so one second's worth of queries can go out at once, and fNotified starts
// one interval back, so the first name is told without delay. If setup fails, fRunning stays false
// and nothing is ever queued.
NameResolver::NameResolver(const Options& options, std::function<void()> namesChanged)
    : fOptions(options), fNamesChanged(std::move(namesChanged)),
      fChannel(std::make_unique<Channel>()),
      fTokens(static_cast<double>(std::max(1, options.fQueriesPerSecond))), fRefilled(Clock::now()),
      fNotified(Clock::now() - options.fNotifyInterval)
{
    std::call_once(gLibraryOnce, [] { gLibraryReady = ares_library_init(ARES_LIB_INIT_ALL) == 0; });
    if (!gLibraryReady || pipe2(fWake, O_CLOEXEC | O_NONBLOCK) != 0)
        return;

    ares_options aresOptions{};
    aresOptions.timeout = static_cast<int>(fOptions.fTimeout.count());
    aresOptions.tries = std::max(1, fOptions.fTries);
    // c-ares tries the sources in this order: f is the hosts file, b is DNS.
    std::string lookups = fOptions.fHostsFile ? "fb" : "b";
    aresOptions.lookups = lookups.data();
    const int mask = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_LOOKUPS;
    if (ares_init_options(&fChannel->fChannel, &aresOptions, mask) != ARES_SUCCESS) {
        fChannel->fChannel = nullptr;
        return;
    }
    if (!fOptions.fServers.empty() &&
        ares_set_servers_ports_csv(fChannel->fChannel, fOptions.fServers.c_str()) != ARES_SUCCESS) {
        ares_destroy(fChannel->fChannel);
        fChannel->fChannel = nullptr;
        return;
    }
    fRunning = true;
    fThread = std::thread([this] { _Run(); });
}

NameResolver::~NameResolver()
{
    {
        std::lock_guard lock(fLock);
        fQuit = true;
    }
    // Setting fQuit does not end a poll in progress; the byte does. The pipe is closed only after
    // the join because the thread still polls it. fNamesChanged must not destroy the resolver, as
    // the thread would then join itself.
    if (fWake[1] >= 0) {
        const char byte = 'q';
        [[maybe_unused]] ssize_t written = write(fWake[1], &byte, 1);
    }
    if (fThread.joinable())
        fThread.join();
    if (fChannel->fChannel != nullptr)
        ares_destroy(fChannel->fChannel);
    for (int fd : fWake) {
        if (fd >= 0)
            close(fd);
    }
}

bool NameResolver::IsRunning() const
{
    return fRunning;
}

bool NameResolver::Lookup(std::string_view address, std::string* name)
{
    if (!fRunning)
        return false;
    bool wake = false;
    bool known = false;
    {
        std::lock_guard lock(fLock);
        known = _Lookup(address, name, &wake);
    }
    if (wake)
        _Wake();
    return known;
}

void NameResolver::Ask(std::initializer_list<std::string_view> addresses)
{
    Ask(std::span<const std::string_view>(addresses.begin(), addresses.size()));
}

void NameResolver::Ask(std::span<const std::string_view> addresses)
{
    if (!fRunning)
        return;
    bool wake = false;
    {
        std::lock_guard lock(fLock);
        for (std::string_view address : addresses)
            _Lookup(address, nullptr, &wake);
    }
    if (wake)
        _Wake();
}

// Needs fLock held. True only for a name that has not expired; a miss queues the address, sets
// *wake if the queue was empty, and returns false.
bool NameResolver::_Lookup(std::string_view address, std::string* name, bool* wake)
{
    if (address.empty())
        return false;
    if (Entry* entry = fEntries.Find(address)) {
        if (entry->fState == State::kPending || entry->fState == State::kAsking)
            return false;
        if (entry->fExpires > Clock::now()) {
            // Moves the node to the front, the most recently used end, and leaves entry->fRecent
            // valid.
            fRecent.splice(fRecent.begin(), fRecent, entry->fRecent);
            if (entry->fState != State::kNamed)
                return false;
            if (name != nullptr)
                *name = entry->fName;
            return true;
        }
        // Expired: asked for again.
        fRecent.erase(entry->fRecent);
        // fRecent holds answered entries alone, so the iterator is dead from here; the pending
        // state keeps it from being used.
        entry->fState = State::kPending;
        entry->fName.clear();
    } else {
        fEntries.Add(address);
    }
    *wake = *wake || fPending.empty();
    // Newest first. Past the limit the address waiting longest is dropped with its entry, so that
    // a later call can queue it again.
    fPending.emplace_front(address);
    if (fPending.size() > fOptions.fPendingLimit) {
        fEntries.Remove(fPending.back());
        fPending.pop_back();
        fCounters.fForgotten++;
    }
    return false;
}

void NameResolver::_Wake()
{
    const char byte = 'a';
    // The pipe does not block: if it is full the write fails, but the bytes in it wake the thread
    // anyway.
    [[maybe_unused]] ssize_t written = write(fWake[1], &byte, 1);
}

std::vector<std::pair<std::string, std::string>> NameResolver::Names() const
{
    std::vector<std::pair<std::string, std::string>> names;
    std::lock_guard lock(fLock);
    const Clock::time_point now = Clock::now();
    fEntries.ForEach([&](std::string_view address, const Entry& entry) {
        if (entry.fState == State::kNamed && entry.fExpires > now)
            names.emplace_back(address, entry.fName);
    });
    return names;
}

NameResolver::Counters NameResolver::GetCounters() const
{
    std::lock_guard lock(fLock);
    Counters counters = fCounters;
    counters.fPending = fPending.size();
    counters.fCached = fRecent.size();
    return counters;
}

void NameResolver::_Run()
{
    pthread_setname_np(pthread_self(), "host names");
    ares_channel channel = fChannel->fChannel;
    for (;;) {
        const Clock::time_point now = Clock::now();
        // Runs before the sockets are collected, so that the queries it starts are polled in this
        // same round.
        _Start(now);

        ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
        const int mask = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
        pollfd fds[ARES_GETSOCK_MAXNUM + 1];
        nfds_t count = 0;
        fds[count++] = {fWake[0], POLLIN, 0};
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; i++) {
            short events = 0;
            if (ARES_GETSOCK_READABLE(mask, i))
                events |= POLLIN;
            if (ARES_GETSOCK_WRITABLE(mask, i))
                events |= POLLOUT;
            if (events != 0)
                fds[count++] = {sockets[i], events, 0};
        }

        // Wait for the servers, their timeouts, the next lookup the rate allows, or the next
        // time new names may be told.
        Clock::duration wait = Clock::duration::max();
        timeval until{};
        if (ares_timeout(channel, nullptr, &until) != nullptr)
            wait = std::chrono::seconds(until.tv_sec) + std::chrono::microseconds(until.tv_usec);
        {
            std::lock_guard lock(fLock);
            // If fQuit is set just after this check, the byte in the pipe makes poll return at
            // once.
            if (fQuit)
                break;
            if (!fPending.empty()) {
                // At 10 queries a second, with 5 wanted and 3 tokens, this waits (5 - 3) / 10 =
                // 0.2 seconds.
                const double seconds =
                    std::max(0.0, _Wanted() - fTokens) / std::max(1, fOptions.fQueriesPerSecond);
                wait = std::min<Clock::duration>(wait, std::chrono::duration_cast<Clock::duration>(
                                                           std::chrono::duration<double>(seconds)));
            }
            if (fChanged)
                wait = std::min<Clock::duration>(wait, fNotified + fOptions.fNotifyInterval - now);
        }
        int timeout = -1;
        if (wait != Clock::duration::max()) {
            // Rounded up, since a wait of 0.4 ms cut to 0 would make the loop spin until the time
            // came.
            const auto milliseconds =
                std::chrono::ceil<std::chrono::milliseconds>(std::max(wait, Clock::duration(0)));
            timeout = static_cast<int>(std::min<int64_t>(milliseconds.count(), 60000));
        }
        poll(fds, count, timeout);

        if (fds[0].revents != 0) {
            char bytes[64];
            while (read(fWake[0], bytes, sizeof(bytes)) > 0) {
            }
        }
        for (nfds_t i = 1; i < count; i++) {
            // Errors and hang-ups count as readable so that c-ares meets the failure when it
            // reads.
            const bool readable = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
            const bool writable = (fds[i].revents & POLLOUT) != 0;
            if (readable || writable)
                ares_process_fd(channel, readable ? fds[i].fd : ARES_SOCKET_BAD,
                                writable ? fds[i].fd : ARES_SOCKET_BAD);
        }
        // Lookups whose time is up.
        ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);

        bool tell = false;
        {
            std::lock_guard lock(fLock);
            const Clock::time_point after = Clock::now();
            if (fChanged && after >= fNotified + fOptions.fNotifyInterval) {
                fChanged = false;
                fNotified = after;
                tell = true;
            }
        }
        // Called without fLock, so that the callback may itself call Lookup or Names.
        if (tell && fNamesChanged)
            fNamesChanged();
    }
    // The lookups under way end here, each told it was cancelled.
    ares_destroy(channel);
    // The cancelled lookups go through _Answered, which takes fLock, so the channel is destroyed
    // outside the lock. The null keeps the destructor from destroying it twice.
    fChannel->fChannel = nullptr;
}

// Starts as many of the newest addresses waiting as the rate allows now.
void NameResolver::_Start(Clock::time_point now)
{
    const double rate = std::max(1, fOptions.fQueriesPerSecond);
    const double elapsed = std::chrono::duration<double>(now - fRefilled).count();
    // Refills for the time passed, up to one second's worth: at a rate of 10, 2 tokens become 5
    // after 0.3 seconds.
    fTokens = std::min(rate, fTokens + elapsed * rate);
    fRefilled = now;
    {
        std::lock_guard lock(fLock);
        if (fTokens < _Wanted())
            return;
    }
    while (fTokens >= 1) {
        std::string address;
        {
            std::lock_guard lock(fLock);
            if (fPending.empty() || fQuit)
                return;
            address = fPending.front();
            fPending.pop_front();
            // fLock is released after this block because c-ares may call back inside
            // ares_gethostbyaddr, and _Answered takes it.
            fEntries.Add(address).fState = State::kAsking;
            fCounters.fStarted++;
        }
        fTokens -= 1;

        in6_addr bytes{};
        int family = AF_INET;
        int length = sizeof(in_addr);
        if (inet_pton(AF_INET, address.c_str(), &bytes) != 1) {
            family = AF_INET6;
            length = sizeof(in6_addr);
            if (inet_pton(AF_INET6, address.c_str(), &bytes) != 1) {
                // Text that is no IP address is cached as unnamed, which keeps it from being
                // queued again at once.
                _Answered(address, false, std::string());
                continue;
            }
        }
        // The answer may come at once (from /etc/hosts), inside this call.
        ares_gethostbyaddr(
            fChannel->fChannel, &bytes, length, family,
            [](void* argument, int status, int, hostent* host) {
                // Frees the query whatever the status; c-ares calls back once for each lookup,
                // cancelled ones included.
                std::unique_ptr<Query> query(static_cast<Query*>(argument));
                const bool named = status == ARES_SUCCESS && host != nullptr &&
                                   host->h_name != nullptr && host->h_name[0] != '\0';
                std::string name = named ? host->h_name : "";
                if (name.size() > kMaxNameLength)
                    name.resize(kMaxNameLength);
                query->fResolver->_Answered(query->fAddress, named, std::move(name));
            },
            new Query{this, address});
    }
}

// Lookups start a few at a time, and their answers come in together: one wake of the
// resolver's thread, and one socket, for them all. With fLock held.
double NameResolver::_Wanted() const
{
    // The batch may not exceed the rate, because fTokens is capped there: at 2 a second a batch of
    // 5 would never start. At 50 a second, 3 waiting give 3 and 20 give 5.
    const size_t most = std::min<size_t>(kLookupsAtATime, std::max(1, fOptions.fQueriesPerSecond));
    return static_cast<double>(std::max<size_t>(1, std::min(most, fPending.size())));
}

void NameResolver::_Answered(const std::string& address, bool named, std::string name)
{
    std::lock_guard lock(fLock);
    Entry& entry = fEntries.Add(address);
    if (entry.fState == State::kNamed || entry.fState == State::kUnnamed)
        fRecent.erase(entry.fRecent);
    entry.fState = named ? State::kNamed : State::kUnnamed;
    entry.fName = std::move(name);
    entry.fExpires = Clock::now() + (named ? fOptions.fNameLifetime : fOptions.fNoNameLifetime);
    fRecent.push_front(address);
    entry.fRecent = fRecent.begin();
    (named ? fCounters.fNamed : fCounters.fUnnamed)++;
    fChanged = fChanged || named;
    _Evict();
}

void NameResolver::_Evict()
{
    // Drops the least recently used answers; addresses still waiting or being asked do not count.
    // The entry goes before the list node that holds its key. With a limit of 0 even the newest
    // answer goes, so _Answered calls this last.
    while (fRecent.size() > fOptions.fCacheLimit) {
        fEntries.Remove(fRecent.back());
        fRecent.pop_back();
    }
}

} // namespace BPrivate

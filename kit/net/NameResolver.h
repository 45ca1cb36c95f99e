#ifndef NAME_RESOLVER_H
#define NAME_RESOLVER_H

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <initializer_list>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <SupportDefs.h>
#include <TextTable.h>

namespace BPrivate {

// Host names of addresses, looked up in the background on a thread of the resolver's own with
// c-ares: /etc/hosts first, then the system resolver's name servers (or the servers given).
// Lookup never waits for an answer: it answers from the cache and asks for what is not in it.
//
// What it guarantees whatever it is given:
// - at most QueriesPerSecond lookups are started a second (after a first burst of as many),
//   however many distinct addresses are asked for; while many wait, they start a few at a
//   time, and a lone one at once;
// - at most PendingLimit addresses wait to be looked up: the newest are kept, the oldest asked
//   for are forgotten and asked for again when next looked up;
// - at most CacheLimit answers are kept, names for NameLifetime, "no name" (an address the
//   servers do not know, or whose lookup failed or timed out) for NoNameLifetime; the least
//   recently looked up go first.
// A server that never answers costs each lookup its timeout on the resolver's thread and
// nothing anywhere else.
class NameResolver
{
public:
    struct Options
    {
        // "host:port" servers, separated by commas, in place of the system's; empty for the
        // system's.
        std::string fServers;
        // Whether /etc/hosts is read before the servers are asked.
        bool fHostsFile = true;
        int fQueriesPerSecond = 20;
        size_t fPendingLimit = 256;
        size_t fCacheLimit = 4096;
        std::chrono::milliseconds fNameLifetime = std::chrono::hours(1);
        std::chrono::milliseconds fNoNameLifetime = std::chrono::minutes(5);
        // How long one server has for one try, and how many tries each lookup has.
        std::chrono::milliseconds fTimeout = std::chrono::seconds(2);
        int fTries = 2;
        // New names are told at most this often.
        std::chrono::milliseconds fNotifyInterval = std::chrono::seconds(1);
    };

    struct Counters
    {
        // Lookups started, and those that gave a name or no name.
        uint64 fStarted = 0;
        uint64 fNamed = 0;
        uint64 fUnnamed = 0;
        // Addresses forgotten before they were looked up, the queue being full.
        uint64 fForgotten = 0;
        size_t fPending = 0;
        size_t fCached = 0;
    };

    // `namesChanged` is called on the resolver's thread, at most once an fNotifyInterval,
    // after new names have come in. It must not wait for anything.
    NameResolver(const Options& options, std::function<void()> namesChanged);
    // Stops the lookups under way and waits for the resolver's thread to end.
    ~NameResolver();
    NameResolver(const NameResolver&) = delete;
    NameResolver& operator=(const NameResolver&) = delete;

    // Whether the resolver could start; false when c-ares could not (Lookup then finds
    // nothing).
    bool IsRunning() const;

    // The name of `address` (an IPv4 or IPv6 address in text) when it is known: true with
    // `*name` set (unless `name` is null). Otherwise false, and an address that is not waiting
    // yet is asked for. Holds the resolver's lock for a few steps, never longer. Any thread.
    bool Lookup(std::string_view address, std::string* name);
    // What Lookup does for each address, without the names, holding the lock once for all; the
    // last address asked for is the newest.
    void Ask(std::span<const std::string_view> addresses);
    void Ask(std::initializer_list<std::string_view> addresses);
    // Every name known now, by address.
    std::vector<std::pair<std::string, std::string>> Names() const;
    Counters GetCounters() const;

private:
    using Clock = std::chrono::steady_clock;

    enum class State
    {
        kPending,
        kAsking,
        kNamed,
        kUnnamed,
    };

    struct Entry
    {
        State fState = State::kPending;
        std::string fName;
        Clock::time_point fExpires;
        // Where it is in fRecent, for an answer.
        std::list<std::string>::iterator fRecent;
    };

    struct Channel;
    struct Query;

    // Lookup with fLock held; `*wake` is set when the resolver's thread is to be woken.
    bool _Lookup(std::string_view address, std::string* name, bool* wake);
    void _Wake();
    void _Run();
    void _Start(Clock::time_point now);
    // How many lookups the rate must allow before they start.
    double _Wanted() const;
    void _Answered(const std::string& address, bool named, std::string name);
    // Removes the least recently used answers beyond the limit. With fLock held.
    void _Evict();

    const Options fOptions;
    const std::function<void()> fNamesChanged;

    mutable std::mutex fLock;
    TextTable<Entry> fEntries;
    // Addresses waiting, newest first.
    std::deque<std::string> fPending;
    // Answered addresses, most recently looked up first.
    std::list<std::string> fRecent;
    Counters fCounters;
    bool fQuit = false;
    bool fChanged = false;

    // The resolver's thread only.
    std::unique_ptr<Channel> fChannel;
    double fTokens;
    Clock::time_point fRefilled;
    Clock::time_point fNotified;
    int fWake[2] = {-1, -1};
    bool fRunning = false;
    std::thread fThread;
};

} // namespace BPrivate

#endif // NAME_RESOLVER_H

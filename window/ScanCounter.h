#ifndef SCAN_COUNTER_H
#define SCAN_COUNTER_H

#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <SupportDefs.h>

// Counts, for each outside host, the distinct ports of this network its entries reached within
// the last minute. Bounded: at most kHosts hosts are followed (past that, the host heard from
// longest ago is dropped) and at most kPorts ports a host, which is also the highest count.
class ScanCounter
{
public:
    static constexpr size_t kHosts = 4096;
    static constexpr size_t kPorts = 127;
    static constexpr int64 kWindow = 60;

    explicit ScanCounter(size_t hosts = kHosts) : fMostHosts(hosts > 0 ? hosts : 1) {}

    // Notes an entry from `host` to `port` at `seconds` and returns how many distinct ports the
    // host reached in the minute up to it, this one included. Entries are expected in the order
    // they arrived; one from before the host's last is counted at the host's last time.
    uint32 Count(std::string_view host, uint16 port, int64 seconds);
    size_t CountHosts() const { return fOrder.size(); }
    void Clear();

private:
    struct Hash
    {
        using is_transparent = void;
        size_t operator()(std::string_view text) const
        {
            return std::hash<std::string_view>{}(text);
        }
    };
    struct Host
    {
        std::string fAddress;
        int64 fLast = 0;
        // Each port and when it was last reached.
        std::vector<std::pair<uint16, int64>> fPorts;
    };
    using Order = std::list<Host>;

    size_t fMostHosts;
    // Heard from longest ago first.
    Order fOrder;
    std::unordered_map<std::string_view, Order::iterator, Hash, std::equal_to<>> fIndex;
};

#endif // SCAN_COUNTER_H

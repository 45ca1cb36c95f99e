/*
 * Keeps the hosts in a list ordered by last use, with a hash index whose keys are views of the
 * addresses the list nodes own. Each count moves its host to the back, so the front one is dropped
 * when room runs out.
 */
#include "ScanCounter.h"

#include <algorithm>

uint32 ScanCounter::Count(std::string_view host, uint16 port, int64 seconds)
{
    auto found = fIndex.find(host);
    Order::iterator at;
    if (found != fIndex.end()) {
        at = found->second;
        fOrder.splice(fOrder.end(), fOrder, at);
    } else {
        if (fOrder.size() >= fMostHosts) {
            // The index key is a view of this node's address, so it must go before the node.
            fIndex.erase(fOrder.front().fAddress);
            fOrder.pop_front();
        }
        fOrder.push_back(Host{std::string(host), seconds, {}});
        at = std::prev(fOrder.end());
        fIndex.emplace(at->fAddress, at);
    }
    Host& entry = *at;
    seconds = std::max(seconds, entry.fLast);
    entry.fLast = seconds;
    // A port last reached at 100 still counts at 159 and is gone at 160.
    std::erase_if(entry.fPorts,
                  [seconds](const auto& reached) { return reached.second <= seconds - kWindow; });
    auto reached = std::find_if(entry.fPorts.begin(), entry.fPorts.end(),
                                [port](const auto& each) { return each.first == port; });
    if (reached != entry.fPorts.end())
        reached->second = seconds;
    else if (entry.fPorts.size() < kPorts)
        entry.fPorts.emplace_back(port, seconds);
    return static_cast<uint32>(entry.fPorts.size());
}

void ScanCounter::Clear()
{
    fIndex.clear();
    fOrder.clear();
}

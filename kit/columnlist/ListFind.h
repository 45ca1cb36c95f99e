#ifndef LIST_FIND_H
#define LIST_FIND_H

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <SupportDefs.h>

#include "RowStore.h"

namespace BPrivate {

class RowFilter;
class ListState;

// The search of a list's rows for a filter, on threads of its own: it reads a snapshot of the
// rows without the list's lock, and takes the lock only to hand the result over. The display
// thread never waits for it.
class ListFind
{
public:
    ListFind() = default;
    // Waits for the search to stop.
    ~ListFind();
    ListFind(const ListFind&) = delete;
    ListFind& operator=(const ListFind&) = delete;

    // Searches the snapshot for the filter, numbered `generation` among the filters set, and
    // returns at once. When the search is done and its number is still the state's, the rows
    // shown follow it and the state's filter message is posted. A search still running stops
    // first, unless the state's number has not moved on.
    void Start(std::shared_ptr<ListState> state, std::shared_ptr<const RowFilter> filter,
               RowStore::Snapshot snapshot, uint64 generation);
    // Waits until the search running, if any, has ended.
    void Wait();

    // The serials of the snapshot's rows that the filter lets through, in order, searched by
    // up to `threads` threads. Stops early, with `*stopped` set, once `current` is no longer
    // `generation`.
    static std::vector<uint64> Search(const RowStore::Snapshot& snapshot, const RowFilter& filter,
                                      const std::atomic<uint64>& current, uint64 generation,
                                      int threads, bool* stopped);

private:
    std::thread fThread;
};

} // namespace BPrivate

#endif // LIST_FIND_H

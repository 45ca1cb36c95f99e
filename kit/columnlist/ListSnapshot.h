#ifndef LIST_SNAPSHOT_H
#define LIST_SNAPSHOT_H

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include <SupportDefs.h>

#include "RowStore.h"

namespace BPrivate {
class ListState;
}

// The rows a ColumnListView showed at one moment, in their order, to be read on any thread
// while the list goes on appending, letting rows go and following its filter: what it holds
// stays as it was taken.
class ListSnapshot
{
public:
    ListSnapshot() = default;
    ListSnapshot(std::shared_ptr<const BPrivate::ListState> state,
                 BPrivate::RowStore::Snapshot rows, std::vector<uint64> serials, bool all);

    size_t CountRows() const;
    // Calls visit(cells, count) for each row in order, with the full texts of its cells 0 to
    // count - 1 (empty for a cell without content), valid during the call. Stops when visit
    // returns false.
    void
    ForEach(const std::function<bool(const std::string_view* cells, int32 count)>& visit) const;

private:
    // Keeps the labels that the rows refer to.
    std::shared_ptr<const BPrivate::ListState> fState;
    BPrivate::RowStore::Snapshot fRows;
    // The serials shown, unless every row of fRows was.
    std::vector<uint64> fSerials;
    bool fAll = true;
};

#endif // LIST_SNAPSHOT_H

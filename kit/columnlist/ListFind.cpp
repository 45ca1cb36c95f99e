/*
 * Finds the rows a filter lets through on a background thread and hands their serials to the
 * list's state. Start ends the previous search, then launches a thread that runs Search over the
 * snapshot without the state's lock, locks the state to install the result, and after unlocking
 * requests an update and posts the filter message. A change of the state's generation number
 * cancels the work, both during Search and just before the result is installed.
 */
#include "ListFind.h"

#include <pthread.h>

#include <algorithm>

#include "ListState.h"
#include "RowFilter.h"

namespace BPrivate {

namespace {

// Below this many rows one thread is quicker than starting more.
constexpr uint64 kRowsPerThread = 65536;
constexpr int kMostThreads = 8;
// How often a search looks whether it is still wanted.
constexpr uint64 kRowsBetweenLooks = 4096;

} // namespace

ListFind::~ListFind()
{
    Wait();
}

// Call this with no accessor to the state alive: the search waited for here may need that lock
// before it can end.
void ListFind::Start(std::shared_ptr<ListState> state, std::shared_ptr<const RowFilter> filter,
                     RowStore::Snapshot snapshot, uint64 generation)
{
    Wait();
    // Assigning to a thread that is still joinable would terminate the program, hence the Wait
    // before.
    fThread = std::thread([state = std::move(state), filter = std::move(filter),
                           snapshot = std::move(snapshot), generation] {
        pthread_setname_np(pthread_self(), "list find");
        int threads = static_cast<int>(
            std::min<unsigned>(kMostThreads, std::max(1u, std::thread::hardware_concurrency())));
        bool stopped = false;
        std::vector<uint64> matches =
            Search(snapshot, *filter, state->fFilterGeneration, generation, threads, &stopped);
        if (stopped)
            return;
        std::unique_ptr<BMessage> message;
        BMessenger target;
        {
            auto data = state->Mutate();
            // Looks again under the lock, since another filter may have been set after Search's
            // last look.
            if (state->fFilterGeneration != generation)
                return;
            data->ShowFound(std::move(matches));
            if (data->fFilterMessage != nullptr)
                message = std::make_unique<BMessage>(*data->fFilterMessage);
            target = data->fFilterTarget;
        }
        RequestUpdate(state);
        // Never waits: the list's thread may be waiting for this one to end.
        if (message != nullptr)
            target.SendMessage(message.get(), static_cast<BHandler*>(nullptr), 0);
    });
}

void ListFind::Wait()
{
    if (fThread.joinable())
        fThread.join();
}

std::vector<uint64> ListFind::Search(const RowStore::Snapshot& snapshot, const RowFilter& filter,
                                     const std::atomic<uint64>& current, uint64 generation,
                                     int threads, bool* stopped)
{
    const uint64 rows = snapshot.fEnd - snapshot.fFrom;
    // 200000 rows give 200000 / 65536 = 3 parts if `threads` permits; fewer than 131072 give one,
    // run on the calling thread alone.
    threads = static_cast<int>(
        std::clamp<uint64>(rows / kRowsPerThread, 1, static_cast<uint64>(std::max(1, threads))));
    std::vector<std::vector<uint64>> found(static_cast<size_t>(threads));
    std::atomic<bool> stop = false;
    auto searchPart = [&](int part) {
        if (part > 0)
            pthread_setname_np(pthread_self(), "list find part");
        // Parts meet without gap or overlap: 200000 rows in 3 parts split at offsets 66666 and
        // 133333.
        const uint64 from = snapshot.fFrom + rows * part / threads;
        const uint64 end = snapshot.fFrom + rows * (part + 1) / threads;
        for (uint64 start = from; start < end && !stop; start += kRowsBetweenLooks) {
            if (current != generation) {
                stop = true;
                break;
            }
            snapshot.ForEach(start, std::min(end, start + kRowsBetweenLooks),
                             [&](uint64 serial, const RowRecord& row) {
                                 // Each part appends only to its own vector, so this needs no
                                 // lock.
                                 if (filter.Matches(row))
                                     found[part].push_back(serial);
                             });
        }
    };
    std::vector<std::thread> helpers;
    for (int part = 1; part < threads; part++)
        helpers.emplace_back(searchPart, part);
    searchPart(0);
    for (std::thread& helper : helpers)
        helper.join();

    *stopped = stop || current != generation;
    std::vector<uint64> matches;
    if (*stopped)
        return matches;
    size_t total = 0;
    for (const std::vector<uint64>& part : found)
        total += part.size();
    matches.reserve(total);
    // Later parts hold higher serials, so joining them in part order keeps the result ascending.
    for (const std::vector<uint64>& part : found)
        matches.insert(matches.end(), part.begin(), part.end());
    return matches;
}

} // namespace BPrivate

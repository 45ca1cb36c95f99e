/*
 * Keeps running counts per host, device and service as rows come and go, without looking at the
 * rows kept again. Add and Remove share one path that differs only in the sign of the step: it
 * first counts the row in the tables of its addresses and service, then in the pair tables, whose
 * first and last rows raise and lower the distinct ports and peers. Beside its counts each tally
 * holds runs of rows per second, from which the first time seen is read. Entries copies a table
 * out, and Sort works on such copies alone.
 */
#include "EntryTables.h"

#include <algorithm>
#include <cstring>

#include "LogColumns.h"
#include "TrafficStatistics.h"

namespace {

// A pair's texts past this are left out of its hash: no address or service is that long.
constexpr size_t kPairText = 120;
// Runs gone from the front of an entry's runs are given back once they are this many and half.
constexpr size_t kLeastGone = 16;
// A row let go that is not of its entry's oldest second is looked for this far.
constexpr size_t kRunsSearched = 8;

// The eight bytes of a 64-bit hash of the two texts, as the pair tables' key.
std::string_view PairKey(std::string_view first, std::string_view second, char (&key)[8])
{
    // Room for two cut texts and the zero byte between them, which keeps the pair "ab", "c" apart
    // from "a", "bc". The view returned points into the caller's `key`, so that buffer has to last
    // as long as the view is used.
    char text[2 * kPairText + 1];
    const size_t firstSize = std::min(first.size(), kPairText);
    const size_t secondSize = std::min(second.size(), kPairText);
    memcpy(text, first.data(), firstSize);
    text[firstSize] = '\0';
    memcpy(text + firstSize + 1, second.data(), secondSize);
    const uint64 hash =
        std::hash<std::string_view>{}(std::string_view(text, firstSize + 1 + secondSize));
    memcpy(key, &hash, sizeof(hash));
    return std::string_view(key, sizeof(key));
}

// Texts compared with their runs of digits as numbers, so that 192.0.2.9 comes before
// 192.0.2.10 and port 22 before 443.
bool KeyLess(const std::string& left, const std::string& right)
{
    size_t l = 0;
    size_t r = 0;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    while (l < left.size() && r < right.size()) {
        if (digit(left[l]) && digit(right[r])) {
            size_t lEnd = l;
            size_t rEnd = r;
            // Leading zeros are passed over, so "007" and "7" count as the same number here and
            // the texts are compared on from behind them.
            while (lEnd < left.size() && left[lEnd] == '0')
                lEnd++;
            while (rEnd < right.size() && right[rEnd] == '0')
                rEnd++;
            size_t lStart = lEnd;
            size_t rStart = rEnd;
            while (lEnd < left.size() && digit(left[lEnd]))
                lEnd++;
            while (rEnd < right.size() && digit(right[rEnd]))
                rEnd++;
            // Without leading zeros the longer run is the larger number: 9 has one digit and 10
            // has two, so 9 comes first. Runs of equal length compare as text, so no number is
            // ever converted and none can overflow, however long.
            if (lEnd - lStart != rEnd - rStart)
                return lEnd - lStart < rEnd - rStart;
            const int order = left.compare(lStart, lEnd - lStart, right, rStart, rEnd - rStart);
            if (order != 0)
                return order < 0;
            l = lEnd;
            r = rEnd;
            continue;
        }
        // Compared as unsigned, so that bytes past 127 come after ASCII whether or not char is
        // signed.
        if (left[l] != right[r])
            return static_cast<unsigned char>(left[l]) < static_cast<unsigned char>(right[r]);
        l++;
        r++;
    }
    if ((left.size() - l) != (right.size() - r))
        return left.size() - l < right.size() - r;
    // Texts that differ only in leading zeros get this far, such as "01" and "1". The plain
    // comparison still orders them, so only identical keys are equivalent to the sort.
    return left < right;
}

} // namespace

EntryTables::EntryTables(size_t tableLimit, size_t pairLimit)
    : fTableLimit(tableLimit), fPairLimit(pairLimit)
{
}

void EntryTables::Add(const std::string_view* cells, int32 count, int64 when)
{
    _CountRow(cells, count, 1, when);
}

void EntryTables::Remove(const std::string_view* cells, int32 count, int64 when)
{
    _CountRow(cells, count, -1, when);
}

void EntryTables::Clear()
{
    // A fresh table also drops the count of the others.
    for (CountTable& table : fTables)
        table = CountTable();
    fAddressPairs.Clear();
    fServicePairs.Clear();
    // Nothing else resets this: pairs that go make room again, but those missed before stay
    // uncounted.
    fPairsFull = false;
}

void EntryTables::_CountRow(const std::string_view* cells, int32 count, int64 step, int64 when)
{
    // The cells are read by column number below, so a shorter row must not get past this.
    if (count < kColumnCount)
        return;
    const std::string_view direction = cells[kDirectionColumn];
    const bool inbound = direction == "Inbound";
    if (!inbound && direction != "Outbound")
        return;

    const std::string_view source = cells[kSourceColumn];
    const std::string_view destination = cells[kDestinationColumn];
    const std::string_view service = cells[kDestinationPortColumn];
    Tally* sourceTally = nullptr;
    Tally* destinationTally = nullptr;
    Tally* serviceTally = nullptr;
    // Each Add may move the entries of its table, so each table is counted before the
    // tallies found are used.
    const bool sourceLocal = !source.empty() && TrafficStatistics::IsLocal(source);
    const bool destinationLocal = !destination.empty() && TrafficStatistics::IsLocal(destination);
    if (!source.empty())
        sourceTally = _Count(fTables[sourceLocal ? kDevices : kHosts], source, inbound, step, when);
    // A row whose source is its destination counts once for that address, and both tallies are
    // then the same one.
    if (!destination.empty() && destination != source) {
        CountTable& table = fTables[destinationLocal ? kDevices : kHosts];
        destinationTally = _Count(table, destination, inbound, step, when);
        // Only when both addresses belong to one table can counting the second have moved the
        // tally of the first, so it is looked up again.
        if (!source.empty() && sourceLocal == destinationLocal)
            sourceTally = table.entries.Find(source);
    } else if (destination == source) {
        destinationTally = sourceTally;
    }
    if (!service.empty())
        serviceTally = _Count(fTables[kServices], service, inbound, step, when);

    if (!source.empty() && !destination.empty() && source != destination &&
        _Pair(fAddressPairs, std::min(source, destination), std::max(source, destination), step)) {
        _Distinct(sourceTally, &Tally::peers, step);
        _Distinct(destinationTally, &Tally::peers, step);
    }
    if (service.empty())
        return;
    if (!source.empty() && _Pair(fServicePairs, source, service, step)) {
        _Distinct(sourceTally, &Tally::ports, step);
        _Distinct(serviceTally, &Tally::peers, step);
    }
    // With equal addresses the pair was already counted as the source's, and a second step would
    // count the row twice.
    if (!destination.empty() && destination != source &&
        _Pair(fServicePairs, destination, service, step)) {
        _Distinct(destinationTally, &Tally::ports, step);
        _Distinct(serviceTally, &Tally::peers, step);
    }
}

EntryTables::Tally* EntryTables::_Count(CountTable& table, std::string_view key, bool inbound,
                                        int64 step, int64 when)
{
    Tally* found = table.entries.Find(key);
    // Only a row that comes may make an entry. One that goes without an entry was counted among
    // the others and is taken from them.
    if (found == nullptr && step > 0 && table.entries.Count() < fTableLimit)
        found = &table.entries.Add(key);
    // An entry that came while the table was full has its first rows among the others, and
    // may be in the table by the time they go: a row older than all the entry's rows kept in
    // the table was one of the others.
    if (found != nullptr && step < 0 && found->head < found->runs.size() &&
        _Unpacked(found->runs[found->head].second) > when)
        found = nullptr;
    Tally& tally = found != nullptr ? *found : table.others;
    int64& counted = inbound ? tally.inbound : tally.outbound;
    counted = std::max<int64>(0, counted + step);
    // The others get neither runs nor distinct counts, and null tells the caller so.
    if (found == nullptr)
        return nullptr;
    // An entry goes with its last row, its runs with it, which makes room for a new key. The tally
    // must not be touched after Remove, hence the null.
    if (tally.inbound == 0 && tally.outbound == 0) {
        table.entries.Remove(key);
        return nullptr;
    }
    if (step > 0) {
        // This time only rises; letting a row go leaves it alone, as rows go oldest first.
        tally.lastSeen = std::max(tally.lastSeen, when);
        _AddRun(tally, when);
    } else {
        _RemoveRun(tally, when);
    }
    return found;
}

bool EntryTables::_Pair(TextTable<int64>& pairs, std::string_view first, std::string_view second,
                        int64 step)
{
    char buffer[8];
    const std::string_view key = PairKey(first, second, buffer);
    int64* rows = pairs.Find(key);
    if (rows == nullptr) {
        // A pair that found no room when it came has nothing to take back, so its going must not
        // lower the distinct counts.
        if (step < 0)
            return false;
        if (pairs.Count() >= fPairLimit) {
            fPairsFull = true;
            return false;
        }
        rows = &pairs.Add(key);
    }
    *rows += step;
    // Going from 0 to 1 reports a new pair and from 1 to 0, below, a pair gone; a step from 1 to 2
    // or from 2 to 1 changes no distinct count.
    if (*rows > 0)
        return step > 0 && *rows == 1;
    pairs.Remove(key);
    return true;
}

void EntryTables::_Distinct(Tally* tally, int64 Tally::*field, int64 step)
{
    // The tally is null for an address or service counted among the others and for an entry just
    // removed.
    if (tally != nullptr)
        tally->*field = std::max<int64>(0, tally->*field + step);
}

uint32 EntryTables::_Packed(int64 when)
{
    // The largest 32-bit value stands for no time, so a real second has to be below it. Times
    // outside the range become that value too and read back as -1.
    return when >= 0 && when < static_cast<int64>(UINT32_MAX) ? static_cast<uint32>(when)
                                                              : UINT32_MAX;
}

int64 EntryTables::_Unpacked(uint32 second)
{
    return second == UINT32_MAX ? -1 : static_cast<int64>(second);
}

void EntryTables::_AddRun(Tally& tally, int64 when)
{
    const uint32 second = _Packed(when);
    // Only the newest run is extended: rows of seconds 5, 5, 6 and 5 make three runs, of 2, 1 and
    // 1 rows.
    if (tally.runs.size() > tally.head && tally.runs.back().second == second)
        tally.runs.back().rows++;
    else
        tally.runs.push_back({second, 1});
}

void EntryTables::_RemoveRun(Tally& tally, int64 when)
{
    // Rows go oldest first, so the row is of the oldest run; one that is not is looked for a
    // little further, and else taken from the oldest, so that the counts stay right.
    size_t at = tally.head;
    const size_t end = std::min(tally.runs.size(), tally.head + kRunsSearched);
    for (size_t look = tally.head; look < end; look++) {
        if (tally.runs[look].second == _Packed(when) && tally.runs[look].rows > 0) {
            at = look;
            break;
        }
    }
    if (at >= tally.runs.size())
        return;
    if (tally.runs[at].rows > 0)
        tally.runs[at].rows--;
    // A run emptied out of turn stays until those before it are empty. With 2 rows of second 10
    // and 1 of second 11, taking the row of 11 leaves the head in place, and taking both of 10
    // then moves it past the two runs at once.
    while (tally.head < tally.runs.size() && tally.runs[tally.head].rows == 0)
        tally.head++;
    // The runs gone are given back in bulk, so that letting rows go costs the same per row
    // however many runs are kept.
    if (tally.head >= kLeastGone && tally.head * 2 >= tally.runs.size()) {
        tally.runs.erase(tally.runs.begin(),
                         tally.runs.begin() + static_cast<std::ptrdiff_t>(tally.head));
        tally.head = 0;
        // Memory is given back only when far too large, so that an entry does not shrink and grow
        // in turn: with 16 runs left, the capacity has to be over 80.
        if (tally.runs.capacity() > 4 * tally.runs.size() + kLeastGone)
            tally.runs.shrink_to_fit();
    }
}

EntryTables::Entry EntryTables::_Entry(std::string_view key, const Tally& tally)
{
    Entry entry;
    entry.key.assign(key);
    entry.inbound = tally.inbound;
    entry.outbound = tally.outbound;
    entry.ports = tally.ports;
    entry.peers = tally.peers;
    // The head run is the oldest in order of arrival, so no search is needed.
    entry.firstSeen =
        tally.head < tally.runs.size() ? _Unpacked(tally.runs[tally.head].second) : -1;
    entry.lastSeen = tally.lastSeen;
    return entry;
}

EntryTables::Table EntryTables::Entries(Kind kind) const
{
    Table table;
    const CountTable& counted = fTables[kind];
    table.entries.reserve(counted.entries.Count());
    counted.entries.ForEach([&table](std::string_view key, const Tally& tally) {
        table.entries.push_back(_Entry(key, tally));
    });
    // Only these two counts are kept for the others; the remaining fields stay at their defaults.
    table.others.inbound = counted.others.inbound;
    table.others.outbound = counted.others.outbound;
    return table;
}

size_t EntryTables::CountEntries(Kind kind) const
{
    return fTables[kind].entries.Count();
}

bool EntryTables::PairsFull() const
{
    return fPairsFull;
}

void EntryTables::Sort(std::vector<Entry>& entries, Column column, bool ascending,
                       const std::function<std::string(const std::string&)>& name)
{
    const auto value = [column](const Entry& entry) -> int64 {
        switch (column) {
        case kRows:
            return entry.Rows();
        case kInbound:
            return entry.inbound;
        case kOutbound:
            return entry.outbound;
        case kPorts:
            return entry.ports;
        case kPeers:
            return entry.peers;
        case kFirstSeen:
            return entry.firstSeen;
        case kLastSeen:
            return entry.lastSeen;
        default:
            return 0;
        }
    };
    // Without a function for names, sorting by name falls through to sorting by key.
    if (column == kName && name) {
        std::vector<std::pair<std::string, size_t>> names;
        names.reserve(entries.size());
        // Each name is asked for once here rather than in every comparison.
        for (size_t index = 0; index < entries.size(); index++)
            names.emplace_back(name(entries[index].key), index);
        // Entries without a name come last either way, as in a file manager's empty column.
        std::sort(names.begin(), names.end(), [&](const auto& left, const auto& right) {
            if (left.first.empty() != right.first.empty())
                return right.first.empty();
            if (left.first != right.first)
                return ascending ? left.first < right.first : left.first > right.first;
            return entries[left.second].key < entries[right.second].key;
        });
        std::vector<Entry> sorted;
        sorted.reserve(entries.size());
        // The comparison above reads the keys through the indexes, so entries may be moved only
        // once the sort is done.
        for (const auto& [text, index] : names)
            sorted.push_back(std::move(entries[index]));
        entries = std::move(sorted);
        return;
    }
    if (column == kKey || column == kName) {
        std::sort(
            entries.begin(), entries.end(), [ascending](const Entry& left, const Entry& right) {
                // Descending order swaps the arguments instead of negating the result, since
                // std::sort needs equal keys to compare as not less either way.
                return ascending ? KeyLess(left.key, right.key) : KeyLess(right.key, left.key);
            });
        return;
    }
    std::sort(entries.begin(), entries.end(), [&](const Entry& left, const Entry& right) {
        const int64 leftValue = value(left);
        const int64 rightValue = value(right);
        if (leftValue != rightValue)
            return ascending ? leftValue < rightValue : leftValue > rightValue;
        return KeyLess(left.key, right.key);
    });
}

#include "TrafficStatistics.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr int kTimeColumn = 0;
constexpr int kDirectionColumn = 1;
constexpr int kSourceColumn = 2;
constexpr int kDestinationColumn = 4;
constexpr int kDestinationPortColumn = 5;
constexpr int kColumns = 6;

// Minutes since 1970, those before it negative. Every time zone in use is a whole number of
// minutes off UTC, so a minute of local time is one of these.
int64 MinuteOf(time_t seconds)
{
    const int64 at = static_cast<int64>(seconds);
    return at >= 0 ? at / 60 : -((-at + 59) / 60);
}

} // namespace

TrafficStatistics::TrafficStatistics(size_t tableLimit, std::function<time_t()> clock)
    : fTableLimit(tableLimit), fClock(std::move(clock))
{
    if (!fClock)
        fClock = [] { return time(nullptr); };
}

void TrafficStatistics::Add(const std::string_view* cells, int32 count)
{
    _Count(cells, count, 1);
}

void TrafficStatistics::Remove(const std::string_view* cells, int32 count)
{
    _Count(cells, count, -1);
}

void TrafficStatistics::Clear()
{
    fHosts = CountTable();
    fDevices = CountTable();
    fServices = CountTable();
    for (Bucket& bucket : fBuckets)
        bucket = Bucket();
    fRows = 0;
}

void TrafficStatistics::_Count(const std::string_view* cells, int32 count, int64 step)
{
    if (count < kColumns)
        return;
    const std::string_view direction = cells[kDirectionColumn];
    const bool inbound = direction == "Inbound";
    if (!inbound && direction != "Outbound")
        return;
    fRows += step;
    for (int column : {kSourceColumn, kDestinationColumn}) {
        const std::string_view address = cells[column];
        if (!address.empty())
            _Count(IsLocal(address) ? fDevices : fHosts, address, inbound, step);
    }
    if (!cells[kDestinationPortColumn].empty())
        _Count(fServices, cells[kDestinationPortColumn], inbound, step);

    time_t seconds = 0;
    if (!fTime.Resolve(cells[kTimeColumn], fClock(), &seconds))
        return;
    const int64 minute = MinuteOf(seconds);
    Bucket& bucket = fBuckets[(minute % kMinutes + kMinutes) % kMinutes];
    if (step > 0) {
        // A row older than the minute its place holds now is more than an hour older than
        // the latest: the chart does not show it.
        if (bucket.minute < minute)
            bucket = Bucket{minute, {}};
        if (bucket.minute > minute)
            return;
    } else if (bucket.minute != minute) {
        return;
    }
    int64& counted = inbound ? bucket.counts.inbound : bucket.counts.outbound;
    counted = std::max<int64>(0, counted + step);
}

void TrafficStatistics::_Count(CountTable& table, std::string_view key, bool inbound, int64 step)
{
    Counts* found = table.entries.Find(key);
    if (found == nullptr && step > 0 && table.entries.Count() < fTableLimit)
        found = &table.entries.Add(key);
    Counts& counts = found != nullptr ? *found : table.others;
    int64& counted = inbound ? counts.inbound : counts.outbound;
    // An entry that came in while the table was full has rows among the others; letting them
    // go may find it in the table since, and takes what it can.
    counted = std::max<int64>(0, counted + step);
    if (found != nullptr && counts.inbound == 0 && counts.outbound == 0)
        table.entries.Remove(key);
}

TrafficStatistics::Summary TrafficStatistics::Summarize(size_t top, time_t now) const
{
    Summary summary;
    summary.hosts = _Top(fHosts, top);
    summary.devices = _Top(fDevices, top);
    summary.services = _Top(fServices, top);
    summary.rows = fRows;

    const int64 last = MinuteOf(now);
    for (int64 minute = last - kMinutes + 1; minute <= last; minute++) {
        const Bucket& bucket = fBuckets[(minute % kMinutes + kMinutes) % kMinutes];
        if (bucket.minute == minute)
            summary.minutes.push_back({bucket.counts.inbound, bucket.counts.outbound});
        else
            summary.minutes.push_back({});
    }
    return summary;
}

TrafficStatistics::Table TrafficStatistics::_Top(const CountTable& table, size_t top)
{
    Table result;
    result.distinct = table.entries.Count();
    result.others = {"", table.others.inbound, table.others.outbound};
    std::vector<Count> all;
    all.reserve(table.entries.Count());
    table.entries.ForEach([&all](std::string_view key, const Counts& counts) {
        all.push_back({std::string(key), counts.inbound, counts.outbound});
    });
    const auto more = [](const Count& left, const Count& right) {
        const int64 leftRows = left.inbound + left.outbound;
        const int64 rightRows = right.inbound + right.outbound;
        return leftRows != rightRows ? leftRows > rightRows : left.key < right.key;
    };
    const size_t shown = std::min(top, all.size());
    std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(shown), all.end(),
                      more);
    all.resize(shown);
    result.top = std::move(all);
    return result;
}

bool TrafficStatistics::IsLocal(std::string_view address)
{
    char text[INET6_ADDRSTRLEN + 1];
    const size_t zone = address.find('%');
    if (zone != std::string_view::npos)
        address = address.substr(0, zone);
    if (address.size() >= sizeof(text))
        return false;
    memcpy(text, address.data(), address.size());
    text[address.size()] = '\0';

    unsigned char bytes[16];
    if (inet_pton(AF_INET, text, bytes) == 1) {
        return bytes[0] == 10 || bytes[0] == 127 || (bytes[0] == 172 && (bytes[1] & 0xf0) == 16) ||
               (bytes[0] == 192 && bytes[1] == 168) || (bytes[0] == 169 && bytes[1] == 254);
    }
    if (inet_pton(AF_INET6, text, bytes) != 1)
        return false;
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (memcmp(bytes, kMapped, sizeof(kMapped)) == 0) {
        const unsigned char* v4 = bytes + 12;
        return v4[0] == 10 || v4[0] == 127 || (v4[0] == 172 && (v4[1] & 0xf0) == 16) ||
               (v4[0] == 192 && v4[1] == 168) || (v4[0] == 169 && v4[1] == 254);
    }
    static const unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return (bytes[0] & 0xfe) == 0xfc || (bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80) ||
           memcmp(bytes, kLoopback, sizeof(kLoopback)) == 0;
}

/*
 * Keeps running counts of traffic rows and turns them into tables and chart bars. Adding and
 * removing a row take the same path with opposite signs, feeding three stores: the per-entry
 * tables, a ring of recent minutes, and a queue of counts per minute for longer charts. Summaries
 * read those stores without changing them, sorting and binning copies. A row has to be removed
 * with the cells it was added with, because its direction, time and entries are read from them
 * again.
 */
#include "TrafficStatistics.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "LogColumns.h"

TrafficStatistics::TrafficStatistics(size_t tableLimit, std::function<time_t()> clock)
    : fClock(std::move(clock)), fEntries(tableLimit)
{
    // Calling an empty std::function throws, and _Count asks the clock for each row it counts, so
    // a missing clock becomes the system time.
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
    fEntries.Clear();
    for (Bucket& bucket : fBuckets)
        bucket = Bucket();
    fMinuteRows.clear();
    fRows = 0;
}

// `step` is 1 to add a row and -1 to take it back. Rows with too few cells or an unknown direction
// change nothing either way, so both calls skip the same rows.
void TrafficStatistics::_Count(const std::string_view* cells, int32 count, int64 step)
{
    if (count < kColumnCount)
        return;
    const std::string_view direction = cells[kDirectionColumn];
    const bool inbound = direction == "Inbound";
    if (!inbound && direction != "Outbound")
        return;
    // Counted before the time is read: a row whose time can't be resolved still shows in the total
    // and the tables, where -1 stands for its time, but in neither store of minutes.
    fRows += step;

    time_t seconds = 0;
    const bool timed = fTime.Resolve(cells[kTimeColumn], fClock(), &seconds);
    if (step > 0)
        fEntries.Add(cells, count, timed ? static_cast<int64>(seconds) : -1);
    else
        fEntries.Remove(cells, count, timed ? static_cast<int64>(seconds) : -1);
    if (!timed)
        return;
    const int64 minute = LogTime::MinuteOf(seconds);
    _CountMinute(minute, inbound, step);
    // The second modulo keeps the index in range for minutes before 1970: were kMinutes 60, minute
    // -1 would give -1, then 59.
    Bucket& bucket = fBuckets[(minute % kMinutes + kMinutes) % kMinutes];
    if (step > 0) {
        // A row older than the minute its place holds now is more than an hour older than
        // the latest: the chart does not show it.
        if (bucket.minute < minute)
            bucket = Bucket{minute, {}};
        if (bucket.minute > minute)
            return;
    } else if (bucket.minute != minute) {
        // The place has passed to another minute and this row's count went with the old one;
        // subtracting here would take a row from the wrong minute.
        return;
    }
    int64& counted = inbound ? bucket.counts.inbound : bucket.counts.outbound;
    counted = std::max<int64>(0, counted + step);
}

// Rows come in the order of their times and go oldest first, so a row goes from the front and
// comes to the back; one of another minute is looked for a few minutes on.
void TrafficStatistics::_CountMinute(int64 minute, bool inbound, int64 step)
{
    if (step > 0) {
        // Only the last record is compared, so a minute can have several records: rows of minutes
        // 5, 6, 5 make three. Readers have to add them up.
        if (fMinuteRows.empty() || fMinuteRows.back().minute != minute)
            fMinuteRows.push_back({minute, {}});
        Counts& counts = fMinuteRows.back().counts;
        (inbound ? counts.inbound : counts.outbound)++;
        return;
    }
    const size_t searched = std::min<size_t>(fMinuteRows.size(), 8);
    for (size_t at = 0; at < searched; at++) {
        Counts& counts = fMinuteRows[at].counts;
        int64& counted = inbound ? counts.inbound : counts.outbound;
        // A record of the right minute with nothing left in this direction is passed over, since a
        // later record of the same minute may hold the row.
        if (fMinuteRows[at].minute != minute || counted == 0)
            continue;
        counted--;
        break;
    }
    // Only the front is trimmed; a record emptied further back stays until those before it are
    // gone.
    while (!fMinuteRows.empty() && fMinuteRows.front().counts.inbound == 0 &&
           fMinuteRows.front().counts.outbound == 0)
        fMinuteRows.pop_front();
}

// `minutes` gets kMinutes items, oldest first and ending with the minute of `now`. The full tables
// and the chart are filled in only for `everyEntry`.
TrafficStatistics::Summary TrafficStatistics::Summarize(size_t top, time_t now, bool everyEntry,
                                                        Range range) const
{
    Summary summary;
    summary.hosts = _Top(EntryTables::kHosts, top);
    summary.devices = _Top(EntryTables::kDevices, top);
    summary.services = _Top(EntryTables::kServices, top);
    summary.rows = fRows;

    const int64 last = LogTime::MinuteOf(now);
    for (int64 minute = last - kMinutes + 1; minute <= last; minute++) {
        const Bucket& bucket = fBuckets[(minute % kMinutes + kMinutes) % kMinutes];
        // A place still holding another minute means no row was counted for this one, so it
        // reports zeros rather than old counts.
        if (bucket.minute == minute)
            summary.minutes.push_back({bucket.counts.inbound, bucket.counts.outbound});
        else
            summary.minutes.push_back({});
    }
    if (everyEntry) {
        for (int32 kind = 0; kind < EntryTables::kKinds; kind++)
            summary.entries[kind] = fEntries.Entries(static_cast<EntryTables::Kind>(kind));
        summary.pairsFull = fEntries.PairsFull();
        summary.chart = MakeChart(range, now);
    }
    return summary;
}

TrafficStatistics::Table TrafficStatistics::_Top(EntryTables::Kind kind, size_t top) const
{
    Table result;
    EntryTables::Table table = fEntries.Entries(kind);
    result.distinct = table.entries.size();
    result.others = {"", table.others.inbound, table.others.outbound};
    // Ties are broken by key, so entries with equal counts keep the same order from one summary to
    // the next.
    const auto more = [](const EntryTables::Entry& left, const EntryTables::Entry& right) {
        return left.Rows() != right.Rows() ? left.Rows() > right.Rows() : left.key < right.key;
    };
    // Sorting stops at the entries shown, and the limit keeps the middle iterator within the
    // table: with `top` 10 and 3 entries, 3 are sorted and returned.
    const size_t shown = std::min(top, table.entries.size());
    std::partial_sort(table.entries.begin(),
                      table.entries.begin() + static_cast<std::ptrdiff_t>(shown),
                      table.entries.end(), more);
    for (size_t index = 0; index < shown; index++) {
        EntryTables::Entry& entry = table.entries[index];
        result.top.push_back({std::move(entry.key), entry.inbound, entry.outbound});
    }
    return result;
}

TrafficStatistics::Chart TrafficStatistics::MakeChart(Range range, time_t now) const
{
    std::vector<std::pair<int64, Minute>> minutes;
    minutes.reserve(fMinuteRows.size());
    for (const MinuteRows& rows : fMinuteRows)
        minutes.push_back({rows.minute, {rows.counts.inbound, rows.counts.outbound}});
    return MakeChart(range, now, minutes);
}

TrafficStatistics::Chart
TrafficStatistics::MakeChart(Range range, time_t now,
                             const std::vector<std::pair<int64, Minute>>& minutes)
{
    // Bars of a whole number of minutes, each beginning at a multiple of its size in local
    // time: an hour's bar at the full hour wherever the zone is.
    tm local{};
    const time_t at = now;
    localtime_r(&at, &local);
    // The offset in force at `now` serves the whole chart, which keeps all bars equally long.
    const int64 offset = static_cast<int64>(local.tm_gmtoff);
    const int64 nowMinute = LogTime::MinuteOf(now);
    Chart chart;
    chart.range = range;
    int64 bars = 60;
    switch (range) {
    case kLastHour:
        chart.step = 60;
        bars = 60;
        break;
    case kLastDay:
        chart.step = 15 * 60;
        bars = 96;
        break;
    case kLastWeek:
        chart.step = 60 * 60;
        bars = 168;
        break;
    case kEverything: {
        // Starting from the current minute gives an empty history a span of 60 seconds, hence a
        // single one-minute bar.
        int64 first = nowMinute;
        for (const auto& [minute, rows] : minutes)
            first = std::min(first, minute);
        // The smallest of these sizes that puts every row kept in at most 120 bars.
        static constexpr int64 kSteps[] = {60,    300,       900,        1800,
                                           3600,  3 * 3600,  6 * 3600,   12 * 3600,
                                           86400, 7 * 86400, 30 * 86400, 365 * 86400};
        const int64 span = (nowMinute - first + 1) * 60;
        chart.step = kSteps[std::size(kSteps) - 1];
        for (int64 step : kSteps) {
            // 119 rather than 120, because a span that starts inside a bar touches one bar more.
            // Ten hours is 36000 seconds: 300 * 119 = 35700 is too short, so the step is 900.
            if (span <= step * 119) {
                chart.step = step;
                break;
            }
        }
        bars = 0;
        break;
    }
    }
    const auto barOf = [&](int64 seconds) {
        const int64 local = seconds + offset;
        // Division in C++ rounds towards zero, so negative times are rounded down by hand: -1 with
        // a step of 60 gives bar -1, not 0.
        const int64 floor =
            local >= 0 ? local / chart.step : -((-local + chart.step - 1) / chart.step);
        return floor;
    };
    const int64 lastBar = barOf(nowMinute * 60);
    // The last bar is the one holding `now`, usually not yet complete. For the last day at 10:07
    // it begins at 10:00, and the first of the 96 begins at 10:15 the day before.
    int64 firstBar = lastBar - bars + 1;
    if (range == kEverything) {
        firstBar = lastBar;
        for (const auto& [minute, rows] : minutes)
            firstBar = std::min(firstBar, barOf(minute * 60));
    }
    // Bars are numbered in local time, so the offset comes off again: with an offset of 3600, hour
    // bar 10 starts at 36000 - 3600 = 32400.
    chart.start = firstBar * chart.step - offset;
    chart.bars.assign(static_cast<size_t>(lastBar - firstBar + 1), Minute());
    for (const auto& [minute, rows] : minutes) {
        const int64 bar = barOf(minute * 60);
        // Leaves out rows before the chosen range, and rows stamped later than the bar of `now`.
        if (bar < firstBar || bar > lastBar)
            continue;
        Minute& counted = chart.bars[static_cast<size_t>(bar - firstBar)];
        counted.inbound += rows.inbound;
        counted.outbound += rows.outbound;
    }
    return chart;
}

bool TrafficStatistics::IsLocal(std::string_view address)
{
    char text[INET6_ADDRSTRLEN + 1];
    // inet_pton takes no zone suffix, so "fe80::1%net0" is cut to "fe80::1" first.
    const size_t zone = address.find('%');
    if (zone != std::string_view::npos)
        address = address.substr(0, zone);
    if (address.size() >= sizeof(text))
        return false;
    // A string_view need not end in a zero byte, which inet_pton needs; the size check above
    // leaves room for it.
    memcpy(text, address.data(), address.size());
    text[address.size()] = '\0';

    unsigned char bytes[16];
    if (inet_pton(AF_INET, text, bytes) == 1) {
        // The mask keeps the upper four bits of the second byte, covering 172.16 to 172.31: 20 &
        // 0xf0 is 16, while 32 & 0xf0 is 32.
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
    // The masks cover fc00 to fdff (0xfd & 0xfe is 0xfc) and fe80 to febf (0xbf & 0xc0 is 0x80).
    return (bytes[0] & 0xfe) == 0xfc || (bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80) ||
           memcmp(bytes, kLoopback, sizeof(kLoopback)) == 0;
}

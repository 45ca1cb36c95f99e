// What the statistics count of the rows kept, as rows come and go.
#include "TrafficStatistics.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include <String.h>

#include "LogTime.h"
#include "SNMPHit.h"
#include "TestSupport.h"

// A minute as "in/out" in a failure's message.
void PrintTo(const TrafficStatistics::Minute& minute, std::ostream* out)
{
    *out << minute.inbound << "/" << minute.outbound;
}

namespace {

using Count = TrafficStatistics::Count;
using Minute = TrafficStatistics::Minute;

// 12/22 14:59:30 UTC (the suites run in UTC).
constexpr time_t kNow = 1797951570;

// Six texts in a fixed order that the statistics rely on: time, direction, source, source port,
// destination, destination port.
struct Row
{
    std::array<std::string, 6> cells;
};

Row MakeRow(const char* time, const char* direction, const char* source, const char* sourcePort,
            const char* destination, const char* destinationPort)
{
    // Each text is copied into the row's own strings, so a caller may pass the c_str() of a
    // temporary, as the top ten test does.
    return {{time, direction, source, sourcePort, destination, destinationPort}};
}

// Keeps the last `most` rows, as the list does with --max-rows, and tells the statistics of
// every row taken in and let go.
class Kept
{
public:
    explicit Kept(size_t most, size_t tableLimit = TrafficStatistics::kTableLimit,
                  time_t now = kNow)
        : fMost(most), fNow(now), fStatistics(tableLimit, [this] { return fNow; })
    {
    }

    // The new row is counted before the oldest is let go, so with a limit of 2 three rows are
    // counted for a moment. On return the statistics stand for the rows in fRows.
    void Append(const Row& row)
    {
        fRows.push_back(row);
        _Tell(row, true);
        while (fMost > 0 && fRows.size() > fMost) {
            // This must come before pop_front: the views passed to Remove point into the strings
            // of this very row.
            _Tell(fRows.front(), false);
            fRows.pop_front();
        }
    }

    TrafficStatistics& Statistics() { return fStatistics; }

private:
    void _Tell(const Row& row, bool added)
    {
        std::string_view cells[6];
        for (int i = 0; i < 6; i++)
            cells[i] = row.cells[i];
        if (added)
            fStatistics.Add(cells, 6);
        else
            fStatistics.Remove(cells, 6);
    }

    size_t fMost;
    time_t fNow;
    TrafficStatistics fStatistics;
    std::deque<Row> fRows;
};

struct Case
{
    const char* name;
    size_t maxRows;
    std::vector<Row> rows;
    // The three tables are compared in order as well: higher total first, equal totals by their
    // text. So "443 (https)" comes before "53 (domain)" when each has one row, though 53 is the
    // smaller number.
    std::vector<Count> hosts;
    std::vector<Count> devices;
    std::vector<Count> services;
    // Minutes counted back from the one of kNow (0 is 14:59), those not listed empty.
    std::vector<std::pair<int, Minute>> minutes;
};

} // namespace

TEST(TrafficStatisticsTest, RowsGiveTheTablesAndTheMinutesOfTheRowsKept)
{
    const Row knock =
        MakeRow("12/22 14:59:01", "Inbound", "203.0.113.7", "51515", "192.168.1.20", "22 (ssh)");
    const Row knockOther =
        MakeRow("12/22 14:58:10", "Inbound", "198.51.100.9", "4000", "192.168.1.20", "22 (ssh)");
    const Row web = MakeRow("12/22 14:57:00", "Outbound", "192.168.1.30", "50000", "203.0.113.7",
                            "443 (https)");
    const Row dns =
        MakeRow("12/22 14:59:20", "Outbound", "192.168.1.30", "5353", "10.0.0.1", "53 (domain)");
    // At 14:59 the chart reaches back to 14:00, so this row is fifty minutes too old for it.
    const Row old = MakeRow("12/22 13:10:00", "Outbound", "192.168.1.30", "50001", "203.0.113.8",
                            "443 (https)");
    // Only 547 may appear as a service, not the source port 546; a port without a name in brackets
    // counts under its bare number.
    const Row link = MakeRow("12/22 14:59:21", "Inbound", "fe80::1", "546", "2001:db8::5", "547");
    const Row blank = MakeRow("", "", "", "", "", "");

    const Case cases[] = {
        {"nothing", 0, {}, {}, {}, {}, {}},
        {"one inbound row",
         0,
         {knock},
         {{"203.0.113.7", 1, 0}},
         {{"192.168.1.20", 1, 0}},
         {{"22 (ssh)", 1, 0}},
         {{0, {1, 0}}}},
        {"most rows first, each side where it belongs",
         0,
         {knock, web, knockOther, knock, dns},
         {{"203.0.113.7", 2, 1}, {"198.51.100.9", 1, 0}},
         {{"192.168.1.20", 3, 0}, {"192.168.1.30", 0, 2}, {"10.0.0.1", 0, 1}},
         {{"22 (ssh)", 3, 0}, {"443 (https)", 0, 1}, {"53 (domain)", 0, 1}},
         {{0, {2, 1}}, {1, {1, 0}}, {2, {0, 1}}}},
        {"rows let go leave the tables and their minutes",
         2,
         {knock, web, knockOther, dns},
         {{"198.51.100.9", 1, 0}},
         {{"10.0.0.1", 0, 1}, {"192.168.1.20", 1, 0}, {"192.168.1.30", 0, 1}},
         {{"22 (ssh)", 1, 0}, {"53 (domain)", 0, 1}},
         {{0, {0, 1}}, {1, {1, 0}}}},
        {"a row older than the hour is in the tables, not in the chart",
         0,
         {old},
         {{"203.0.113.8", 0, 1}},
         {{"192.168.1.30", 0, 1}},
         {{"443 (https)", 0, 1}},
         {}},
        {"IPv6: link-local is local, the documentation range outside",
         0,
         {link},
         {{"2001:db8::5", 1, 0}},
         {{"fe80::1", 1, 0}},
         {{"547", 1, 0}},
         {{0, {1, 0}}}},
        {"a blank row counts nothing",
         0,
         {blank, knock},
         {{"203.0.113.7", 1, 0}},
         {{"192.168.1.20", 1, 0}},
         {{"22 (ssh)", 1, 0}},
         {{0, {1, 0}}}},
        {"every row let go but the last",
         1,
         {knock, web, dns, old, knock},
         {{"203.0.113.7", 1, 0}},
         {{"192.168.1.20", 1, 0}},
         {{"22 (ssh)", 1, 0}},
         {{0, {1, 0}}}},
    };
    for (const Case& each : cases) {
        Kept kept(each.maxRows);
        for (const Row& row : each.rows)
            kept.Append(row);
        const TrafficStatistics::Summary summary = kept.Statistics().Summarize(10, kNow);
        EXPECT_EQ(summary.hosts.top, each.hosts) << each.name;
        EXPECT_EQ(summary.devices.top, each.devices) << each.name;
        EXPECT_EQ(summary.services.top, each.services) << each.name;
        // All minutes start empty and the listed ones are filled in from the end: 2 back from slot
        // 59 is slot 57, which is 14:57. Comparing the whole vector also catches a count that
        // landed in a wrong minute.
        std::vector<Minute> minutes(TrafficStatistics::kMinutes);
        for (const auto& [back, minute] : each.minutes)
            minutes[minutes.size() - 1 - back] = minute;
        EXPECT_EQ(summary.minutes, minutes) << each.name;
    }
}

// Each host has a different number of rows, so the ranking has no ties, and each has a minute of
// its own, so the chart shows which hosts have dropped out.
TEST(TrafficStatisticsTest, TheTopTenOfManyAndTheHourMovesOn)
{
    Kept kept(0);
    // Host n knocks n times, at minute n of the hour before 15:00.
    for (int host = 1; host <= 30; host++) {
        // The row's time needs two digits for the minute, so host 7 gives "07".
        const std::string minute = (host < 10 ? "0" : "") + std::to_string(host);
        const std::string address = "203.0.113." + std::to_string(host);
        for (int i = 0; i < host; i++) {
            kept.Append(MakeRow(("12/22 14:" + minute + ":00").c_str(), "Inbound", address.c_str(),
                                "4000", "192.168.1.20", "80 (http)"));
        }
    }
    TrafficStatistics::Summary summary = kept.Statistics().Summarize(10, kNow);
    // An assertion that ends the test, since front() and back() below must not be called on an
    // empty list.
    ASSERT_EQ(summary.hosts.top.size(), 10u);
    EXPECT_EQ(summary.hosts.top.front(), (Count{"203.0.113.30", 30, 0}));
    EXPECT_EQ(summary.hosts.top.back(), (Count{"203.0.113.21", 21, 0}));
    // The limit of 10 shortens only the list; distinct still counts all 30 addresses.
    EXPECT_EQ(summary.hosts.distinct, 30u);
    // Slot 59 is 14:59 and slot 0 is 14:00, so 14:30 is slot 30.
    EXPECT_EQ(summary.minutes[59 - 59 + 30].inbound, 30) << "14:30";
    EXPECT_EQ(summary.rows, 465);

    // Half an hour later the first half of those minutes has left the chart.
    summary = kept.Statistics().Summarize(10, kNow + 30 * 60);
    // At 15:29 the chart starts at 14:30. Hosts 1 to 29, with 435 rows together, are out of it,
    // and the 30 rows of host 30 are left.
    int64 charted = 0;
    for (const Minute& minute : summary.minutes)
        charted += minute.inbound;
    EXPECT_EQ(charted, 465 - (1 + 29) * 29 / 2) << "14:30 and after";
}

// Every row brings a new address, and 900 of the 1000 are let go again, so additions and removals
// both meet a table limited to 8 entries.
TEST(TrafficStatisticsTest, ATableFullOfAddressesCountsTheRestAsOthers)
{
    Kept kept(100, 8);
    for (int i = 0; i < 1000; i++) {
        const std::string address =
            "198.51." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        kept.Append(MakeRow("12/22 14:59:00", "Inbound", address.c_str(), "4000", "192.168.1.20",
                            "80 (http)"));
    }
    const TrafficStatistics::Summary summary = kept.Statistics().Summarize(10, kNow);
    EXPECT_LE(summary.hosts.distinct, 8u);
    // With at most 8 entries, a top list of 10 holds the whole table. Adding the others must then
    // give the 100 rows kept; a removal booked on the wrong side would shift this sum or leave
    // stale entries.
    int64 hosts = summary.hosts.others.inbound;
    for (const Count& count : summary.hosts.top)
        hosts += count.inbound;
    EXPECT_EQ(hosts, 100) << "the rows kept, in the table or among the others";
    EXPECT_EQ(summary.devices.top, (std::vector<Count>{{"192.168.1.20", 100, 0}}));
    // The minutes do not depend on the table limit, so all 100 rows are charted.
    EXPECT_EQ(summary.minutes.back().inbound, 100);
}

TEST(TrafficStatisticsTest, TheHourGoesOnOverTheNewYear)
{
    // 1 January 00:30 of the next year.
    Kept kept(0, TrafficStatistics::kTableLimit, 1798763400);
    kept.Append(MakeRow("12/31 23:50:00", "Inbound", "203.0.113.1", "1", "10.0.0.1", "80"));
    kept.Append(MakeRow("01/01 00:10:00", "Outbound", "10.0.0.1", "1", "203.0.113.1", "80"));
    const TrafficStatistics::Summary summary = kept.Statistics().Summarize(10, 1798763400);
    EXPECT_EQ(summary.minutes[59 - 40], (Minute{1, 0}));
    EXPECT_EQ(summary.minutes[59 - 20], (Minute{0, 1}));
}

namespace {

// A row as the program makes it: the router's text decoded by an entry received at `time`.
Row EntryRow(time_t time, bool inbound)
{
    BString text(inbound ? "in 203.0.113.7 51515 192.168.1.20 22\n"
                         : "out 192.168.1.20 50000 203.0.113.7 443\n");
    SNMPHit hit(&text, time, nullptr);
    Row row;
    for (int column = 0; column < 6; column++)
        row.cells[column] = hit.GetColumnContentText(column);
    return row;
}

} // namespace

TEST(TrafficStatisticsTest, TheChartCountsTheRowsTheProgramMakesOnEveryDayOfTheYear)
{
    // Summer time for some of the days below.
    const char* zone = getenv("TZ");
    const std::string before = zone != nullptr ? zone : "";
    setenv("TZ", kCentralEuropeanTime, 1);
    tzset();

    struct Case
    {
        const char* name;
        // The rows' last second, and when the chart is drawn.
        time_t last;
        time_t now;
    };
    const Case cases[] = {
        {"1/3 9:05:07", LocalTime(2027, 1, 3, 9, 5, 7), LocalTime(2027, 1, 3, 9, 5, 30)},
        {"3/3 14:05:07", LocalTime(2026, 3, 3, 14, 5, 7), LocalTime(2026, 3, 3, 14, 5, 50)},
        {"9/30 0:00:00", LocalTime(2026, 9, 30, 0, 0, 0), LocalTime(2026, 9, 30, 0, 0, 0)},
        {"10/10 10:10:10", LocalTime(2026, 10, 10, 10, 10, 10),
         LocalTime(2026, 10, 10, 10, 10, 59)},
        {"12/31 23:59:59", LocalTime(2026, 12, 31, 23, 59, 59),
         LocalTime(2026, 12, 31, 23, 59, 59)},
        // The rows of the year's last minute, seen in the first of the next.
        {"12/31 23:59 on 1/1 0:00:30", LocalTime(2026, 12, 31, 23, 59, 59),
         LocalTime(2027, 1, 1, 0, 0, 30)},
    };
    for (const Case& each : cases) {
        Kept kept(0, TrafficStatistics::kTableLimit, each.now);
        // Per second of the rows' last minute up to `last`: 2 inbound and 1 outbound. One
        // inbound row a minute before that and one 59 minutes before, at the oldest minute
        // the chart shows; and one an hour before, which it does not.
        const time_t minuteStart = each.last - each.last % 60;
        kept.Append(EntryRow(minuteStart - 60 * 60, true));
        kept.Append(EntryRow(minuteStart - 59 * 60 + 59, true));
        kept.Append(EntryRow(minuteStart - 60 + 30, true));
        int64 seconds = 0;
        for (time_t at = minuteStart; at <= each.last; at++, seconds++) {
            kept.Append(EntryRow(at, true));
            kept.Append(EntryRow(at, false));
            kept.Append(EntryRow(at, true));
        }
        std::vector<Minute> minutes(TrafficStatistics::kMinutes);
        const int64 back = (each.now - each.now % 60 - minuteStart) / 60;
        minutes[59 - back] = {2 * seconds, seconds};
        minutes[59 - back - 1] = {1, 0};
        if (back == 0)
            minutes[0] = {1, 0};
        const TrafficStatistics::Summary summary = kept.Statistics().Summarize(10, each.now);
        EXPECT_EQ(summary.minutes, minutes) << each.name;
        EXPECT_EQ(summary.rows, 3 * seconds + 3) << each.name;
    }

    setenv("TZ", before.c_str(), 1);
    tzset();
}

// Each range's bars over the rows kept: a history of nine days across New Year with the oldest
// rows let go, counted again bar by bar from the times the rows were made at.
TEST(TrafficStatisticsTest, EachChartRangeCountsTheRowsKeptInItsBars)
{
    // 1/4 6:30:00 2027 UTC, the rows from 12/26 on, one every 7 minutes and 13 seconds.
    const time_t now = 1799130600;
    const size_t kept = 1500;
    Kept rows(kept, TrafficStatistics::kTableLimit, now);
    std::deque<std::pair<time_t, bool>> times;
    for (time_t at = now - 9 * 86400; at <= now; at += 433) {
        const bool inbound = (at / 433) % 3 != 0;
        rows.Append(MakeRow(LogTime::Format(at), inbound ? "Inbound" : "Outbound", "198.51.100.7",
                            "4000", "192.168.1.2", "22"));
        times.emplace_back(at, inbound);
        if (times.size() > kept)
            times.pop_front();
    }
    ASSERT_GT(now - times.front().first, 7 * 86400);

    struct Case
    {
        TrafficStatistics::Range range;
        int64 step;
        size_t bars;
    };
    const Case cases[] = {
        {TrafficStatistics::kLastHour, 60, 60},
        {TrafficStatistics::kLastDay, 900, 96},
        {TrafficStatistics::kLastWeek, 3600, 168},
        // About seven and a half days kept: bars of 3 hours.
        {TrafficStatistics::kEverything, 3 * 3600, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.range);
        const TrafficStatistics::Chart chart = rows.Statistics().MakeChart(test.range, now);
        EXPECT_EQ(chart.step, test.step);
        if (test.bars > 0) {
            EXPECT_EQ(chart.bars.size(), test.bars);
        }
        // The last bar holds now; bars start on whole multiples of their size.
        EXPECT_LE(chart.start + static_cast<int64>(chart.bars.size() - 1) * chart.step, now);
        EXPECT_GT(chart.start + static_cast<int64>(chart.bars.size()) * chart.step, now);
        EXPECT_EQ(chart.start % chart.step, 0);
        std::vector<Minute> counted(chart.bars.size());
        for (const auto& [at, inbound] : times) {
            const int64 bar = (static_cast<int64>(at) - chart.start) / chart.step;
            if (at < chart.start || bar >= static_cast<int64>(counted.size()))
                continue;
            (inbound ? counted[bar].inbound : counted[bar].outbound)++;
        }
        EXPECT_EQ(chart.bars, counted);
        if (test.range == TrafficStatistics::kEverything) {
            int64 all = 0;
            for (const Minute& bar : chart.bars)
                all += bar.inbound + bar.outbound;
            EXPECT_EQ(all, static_cast<int64>(kept));
        }
    }
}

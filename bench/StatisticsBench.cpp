// The statistics over five million rows, as the viewer's thread counts them: the cost of each
// row taken in and let go (the CPU a trap costs more while the statistics window is open), the
// first count of the rows kept when the window opens, a summary of every entry of the three
// tables with a week's chart (what the window takes each second), a sort of a table of 65,536
// entries by each column, and the memory the tables take. Rows are made as the program makes
// them: the time column from its own formatter, a week of history, then traffic.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "EntryTables.h"
#include "LogTime.h"
#include "TrafficStatistics.h"

namespace {

using Clock = std::chrono::steady_clock;

// CORVANE_STATISTICS_BENCH_ROWS: the rows kept (5,000,000 unless given).
size_t RowsKept()
{
    const char* rows = std::getenv("CORVANE_STATISTICS_BENCH_ROWS");
    return rows != nullptr && std::atol(rows) > 0 ? static_cast<size_t>(std::atol(rows)) : 5000000;
}

// The row of number `index`: 70,000 outside hosts (more than a table holds), 250 devices,
// 3,000 services, one row every 0.12 s over the week before `now`.
struct RowMaker
{
    time_t now;
    size_t rows;
    std::string cells[6];
    std::string_view views[6];

    const std::string_view* Make(size_t index)
    {
        const time_t at = now - static_cast<time_t>((rows - index % rows) * 7 * 86400 / rows);
        const char* stamp = LogTime::Format(at);
        cells[0] = stamp != nullptr ? stamp : "";
        const uint64 mixed = index * 2654435761u;
        const bool inbound = mixed % 3 != 0;
        cells[1] = inbound ? "Inbound" : "Outbound";
        const std::string outside = "198." + std::to_string(18 + mixed % 2) + "." +
                                    std::to_string((mixed >> 8) % 256) + "." +
                                    std::to_string((mixed >> 16) % 137);
        const std::string local = "192.168.1." + std::to_string(mixed % 250);
        cells[2] = inbound ? outside : local;
        cells[3] = std::to_string(1024 + mixed % 60000);
        cells[4] = inbound ? local : outside;
        cells[5] = std::to_string((mixed >> 4) % 3000);
        for (int column = 0; column < 6; column++)
            views[column] = cells[column];
        return views;
    }
};

struct Spread
{
    double least;
    double median;
    double most;
};

Spread SpreadOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
}

double Milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

} // namespace

int main()
{
    const size_t kept = RowsKept();
    const time_t now = time(nullptr);
    RowMaker maker{now, kept, {}, {}};
    // The rows' texts are made before each timing, so that only the counting is timed.
    std::vector<std::string> made;
    bool failed = false;

    malloc_trim(0);
    const long before = ResidentBytes();
    TrafficStatistics statistics(TrafficStatistics::kTableLimit, [now] { return now; });

    // The first count of the rows kept, as the window's first opening makes it.
    Clock::duration opening{};
    for (size_t index = 0; index < kept; index++) {
        const std::string_view* cells = maker.Make(index);
        const Clock::time_point start = Clock::now();
        statistics.Add(cells, 6);
        opening += Clock::now() - start;
    }
    malloc_trim(0);
    const long counted = ResidentBytes();

    // Traffic through the full list: each row taken in lets the oldest go.
    const size_t traffic = std::min<size_t>(kept, 1000000);
    RowMaker oldest{now, kept, {}, {}};
    Clock::duration flowing{};
    for (size_t index = 0; index < traffic; index++) {
        std::string_view going[6];
        const std::string_view* old = oldest.Make(index);
        for (int column = 0; column < 6; column++)
            going[column] = old[column];
        const std::string_view* cells = maker.Make(kept + index);
        const Clock::time_point start = Clock::now();
        statistics.Add(cells, 6);
        statistics.Remove(going, 6);
        flowing += Clock::now() - start;
    }

    std::vector<double> summaries;
    size_t entries = 0;
    for (int round = 0; round < 7; round++) {
        const Clock::time_point start = Clock::now();
        const TrafficStatistics::Summary summary =
            statistics.Summarize(10, now, true, TrafficStatistics::kLastWeek);
        summaries.push_back(Milliseconds(Clock::now() - start));
        entries = summary.entries[EntryTables::kHosts].entries.size();
    }
    const TrafficStatistics::Summary summary =
        statistics.Summarize(10, now, true, TrafficStatistics::kLastWeek);
    std::vector<double> sorts;
    for (int round = 0; round < 3; round++) {
        for (int32 column = EntryTables::kKey; column <= EntryTables::kLastSeen; column++) {
            std::vector<EntryTables::Entry> table = summary.entries[EntryTables::kHosts].entries;
            const Clock::time_point start = Clock::now();
            EntryTables::Sort(table, static_cast<EntryTables::Column>(column), round % 2 == 0);
            sorts.push_back(Milliseconds(Clock::now() - start));
        }
    }

    const double openingMs = Milliseconds(opening);
    const double perRow =
        std::chrono::duration<double, std::micro>(flowing).count() / static_cast<double>(traffic);
    const Spread summarySpread = SpreadOf(summaries);
    const Spread sortSpread = SpreadOf(sorts);
    const double memory = static_cast<double>(counted - before) / (1024.0 * 1024.0);
    std::printf("rows kept: %zu; outside hosts in their table: %zu (the rest among the others)\n",
                kept, entries);
    std::printf(
        "first count of the rows kept, as the window first opens: %.0f ms (%.2f us a row)\n",
        openingMs, openingMs * 1000.0 / static_cast<double>(kept));
    std::printf("a row taken in and the oldest let go: %.2f us (target <= 2 us)\n", perRow);
    std::printf(
        "summary of every entry and a week's chart: %.1f / %.1f / %.1f ms (min/median/max)\n",
        summarySpread.least, summarySpread.median, summarySpread.most);
    std::printf("sort of %zu entries by each column: %.1f / %.1f / %.1f ms (target <= 100 ms)\n",
                entries, sortSpread.least, sortSpread.median, sortSpread.most);
    std::printf("memory of the tables and minutes: %.0f MiB over %zu rows\n", memory, kept);
    if (perRow > 2.0) {
        std::printf("FAIL: a row costs more than 2 us\n");
        failed = true;
    }
    if (sortSpread.most > 100.0) {
        std::printf("FAIL: a sort took more than 100 ms\n");
        failed = true;
    }
    std::printf("%s\n", failed ? "FAIL" : "PASS");
    return failed ? 1 : 0;
}

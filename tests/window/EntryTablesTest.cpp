// The tables of every host, device and service over the rows kept, as rows come and go.
#include "EntryTables.h"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <String.h>

#include "SNMPHit.h"

namespace {

using Entry = EntryTables::Entry;

// 12/31 23:58:00 2026 UTC (the suites run in UTC).
constexpr int64 kNewYearsEve = 1798761480;

struct Row
{
    std::array<std::string, 6> cells;
    int64 when = 0;
};

// A row as the program makes it from a trap's text received at `when`.
Row MakeRow(const std::string& text, int64 when)
{
    BString trap(text.c_str());
    SNMPHit hit(&trap, when, nullptr);
    Row row;
    for (int column = 0; column < 6; column++)
        row.cells[column] = hit.GetColumnContentText(column);
    row.when = when;
    return row;
}

// Keeps the last `most` rows, as the list does with --max-rows, and tells the tables of every
// row taken in and let go.
class Kept
{
public:
    explicit Kept(size_t most, size_t tableLimit = EntryTables::kTableLimit,
                  size_t pairLimit = EntryTables::kPairLimit)
        : fMost(most), fTables(tableLimit, pairLimit)
    {
    }

    void Append(const Row& row)
    {
        fRows.push_back(row);
        _Tell(row, true);
        while (fMost > 0 && fRows.size() > fMost) {
            _Tell(fRows.front(), false);
            fRows.pop_front();
        }
    }

    EntryTables& Tables() { return fTables; }
    const std::deque<Row>& Rows() const { return fRows; }

private:
    void _Tell(const Row& row, bool added)
    {
        std::string_view cells[6];
        for (int i = 0; i < 6; i++)
            cells[i] = row.cells[i];
        if (added)
            fTables.Add(cells, 6, row.when);
        else
            fTables.Remove(cells, 6, row.when);
    }

    size_t fMost;
    EntryTables fTables;
    std::deque<Row> fRows;
};

bool Local(const std::string& address)
{
    return address.rfind("192.168.", 0) == 0 || address.rfind("10.", 0) == 0 ||
           address.rfind("fe80:", 0) == 0;
}

// Counted again from the rows themselves, with sets of what each entry met.
std::map<std::string, Entry> Recount(const std::deque<Row>& rows, EntryTables::Kind kind)
{
    std::map<std::string, Entry> entries;
    std::map<std::string, std::set<std::string>> ports;
    std::map<std::string, std::set<std::string>> peers;
    const auto count = [&](const std::string& key, const Row& row) {
        Entry& entry = entries[key];
        entry.key = key;
        (row.cells[1] == "Inbound" ? entry.inbound : entry.outbound)++;
        entry.firstSeen = entry.firstSeen < 0 ? row.when : std::min(entry.firstSeen, row.when);
        entry.lastSeen = std::max(entry.lastSeen, row.when);
    };
    for (const Row& row : rows) {
        const std::string& source = row.cells[2];
        const std::string& destination = row.cells[4];
        const std::string& service = row.cells[5];
        if (kind == EntryTables::kServices) {
            count(service, row);
            peers[service].insert(source);
            peers[service].insert(destination);
            continue;
        }
        const bool devices = kind == EntryTables::kDevices;
        for (const auto& [address, other] :
             {std::pair(source, destination), std::pair(destination, source)}) {
            if (Local(address) != devices)
                continue;
            count(address, row);
            ports[address].insert(service);
            peers[address].insert(other);
        }
    }
    for (auto& [key, entry] : entries) {
        entry.ports = static_cast<int64>(ports[key].size());
        entry.peers = static_cast<int64>(peers[key].size());
    }
    return entries;
}

std::map<std::string, Entry> ByKey(const EntryTables::Table& table)
{
    std::map<std::string, Entry> entries;
    for (const Entry& entry : table.entries)
        entries[entry.key] = entry;
    return entries;
}

std::vector<std::string> Keys(std::vector<Entry> entries, EntryTables::Column column,
                              bool ascending)
{
    EntryTables::Sort(entries, column, ascending);
    std::vector<std::string> keys;
    for (const Entry& entry : entries)
        keys.push_back(entry.key);
    return keys;
}

} // namespace

// A few rows over New Year's Eve, each table and its orders typed out.
TEST(EntryTablesTest, EachTableCountsItsEntriesAndSortsByAnyColumn)
{
    Kept kept(0);
    const char* traps[] = {
        "in 203.0.113.7 51515 192.168.1.20 22\n",    // 12/31 23:58:00
        "in 203.0.113.7 51516 192.168.1.20 22\n",    // 12/31 23:59:00
        "out 192.168.1.20 50000 203.0.113.7 443\n",  // 1/1 0:00:00
        "out 192.168.1.9 50001 198.51.100.10 443\n", // 1/1 0:01:00
        "out 192.168.1.9 50002 198.51.100.9 80\n",   // 1/1 0:02:00
        "out 192.168.1.20 5353 192.168.1.9 53\n",    // 1/1 0:03:00
    };
    int64 when = kNewYearsEve;
    for (const char* trap : traps) {
        kept.Append(MakeRow(trap, when));
        when += 60;
    }
    EXPECT_EQ(kept.Rows()[2].cells[0], "1/1 0:00:00");

    const EntryTables::Table hosts = kept.Tables().Entries(EntryTables::kHosts);
    const std::map<std::string, Entry> expectedHosts = {
        {"203.0.113.7", {"203.0.113.7", 2, 1, 2, 1, kNewYearsEve, kNewYearsEve + 120}},
        {"198.51.100.10", {"198.51.100.10", 0, 1, 1, 1, kNewYearsEve + 180, kNewYearsEve + 180}},
        {"198.51.100.9", {"198.51.100.9", 0, 1, 1, 1, kNewYearsEve + 240, kNewYearsEve + 240}},
    };
    EXPECT_EQ(ByKey(hosts), expectedHosts);
    const std::map<std::string, Entry> expectedDevices = {
        {"192.168.1.20", {"192.168.1.20", 2, 2, 3, 2, kNewYearsEve, kNewYearsEve + 300}},
        {"192.168.1.9", {"192.168.1.9", 0, 3, 3, 3, kNewYearsEve + 180, kNewYearsEve + 300}},
    };
    EXPECT_EQ(ByKey(kept.Tables().Entries(EntryTables::kDevices)), expectedDevices);
    const std::map<std::string, Entry> expectedServices = {
        {"22", {"22", 2, 0, 0, 2, kNewYearsEve, kNewYearsEve + 60}},
        {"443 (https)", {"443 (https)", 0, 2, 0, 4, kNewYearsEve + 120, kNewYearsEve + 180}},
        {"80 (http)", {"80 (http)", 0, 1, 0, 2, kNewYearsEve + 240, kNewYearsEve + 240}},
        {"53", {"53", 0, 1, 0, 2, kNewYearsEve + 300, kNewYearsEve + 300}},
    };
    EXPECT_EQ(ByKey(kept.Tables().Entries(EntryTables::kServices)), expectedServices);

    struct Order
    {
        EntryTables::Column column;
        bool ascending;
        std::vector<std::string> keys;
    };
    const Order orders[] = {
        // Addresses in the order of their numbers, not of their texts.
        {EntryTables::kKey, true, {"198.51.100.9", "198.51.100.10", "203.0.113.7"}},
        {EntryTables::kKey, false, {"203.0.113.7", "198.51.100.10", "198.51.100.9"}},
        {EntryTables::kRows, false, {"203.0.113.7", "198.51.100.9", "198.51.100.10"}},
        {EntryTables::kRows, true, {"198.51.100.9", "198.51.100.10", "203.0.113.7"}},
        {EntryTables::kInbound, false, {"203.0.113.7", "198.51.100.9", "198.51.100.10"}},
        {EntryTables::kOutbound, true, {"198.51.100.9", "198.51.100.10", "203.0.113.7"}},
        {EntryTables::kPorts, false, {"203.0.113.7", "198.51.100.9", "198.51.100.10"}},
        // The last seen across the year's end: 23:58 of the old year is the oldest.
        {EntryTables::kFirstSeen, true, {"203.0.113.7", "198.51.100.10", "198.51.100.9"}},
        {EntryTables::kLastSeen, false, {"198.51.100.9", "198.51.100.10", "203.0.113.7"}},
        {EntryTables::kLastSeen, true, {"203.0.113.7", "198.51.100.10", "198.51.100.9"}},
    };
    for (const Order& order : orders) {
        EXPECT_EQ(Keys(hosts.entries, order.column, order.ascending), order.keys)
            << "column " << order.column << (order.ascending ? " ascending" : " descending");
    }
    EXPECT_EQ(Keys(kept.Tables().Entries(EntryTables::kServices).entries, EntryTables::kKey, true),
              (std::vector<std::string>{"22", "53", "80 (http)", "443 (https)"}));

    // Sorted by name: the names in order, those without one last either way.
    std::vector<Entry> named = hosts.entries;
    const auto name = [](const std::string& key) -> std::string {
        return key == "203.0.113.7" ? "b.example" : key == "198.51.100.9" ? "a.example" : "";
    };
    EntryTables::Sort(named, EntryTables::kName, false, name);
    ASSERT_EQ(named.size(), 3u);
    EXPECT_EQ(named[0].key, "203.0.113.7");
    EXPECT_EQ(named[1].key, "198.51.100.9");
    EXPECT_EQ(named[2].key, "198.51.100.10");
}

// Many rows through a list that keeps a few hundred: every table always says what the rows
// kept say, its first seen moving on as the oldest rows go.
TEST(EntryTablesTest, TheTablesFollowTheRowsKeptAsTheOldestGo)
{
    struct Case
    {
        const char* name;
        size_t maxRows;
        int secondsApart;
    };
    const Case cases[] = {
        {"a few rows a second", 300, 0},
        {"a row every 13 minutes, over New Year", 200, 13 * 60},
        {"nothing let go", 0, 7},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Kept kept(test.maxRows);
        std::mt19937 random(7);
        int64 when = kNewYearsEve - 1000L * test.secondsApart;
        for (int index = 0; index < 3000; index++) {
            if (test.secondsApart == 0)
                when += random() % 3 == 0 ? 1 : 0;
            else
                when += test.secondsApart;
            const std::string outside = "198.51.100." + std::to_string(random() % 40);
            const std::string local = "192.168.1." + std::to_string(random() % 12);
            const std::string port =
                std::to_string(std::array{22, 53, 80, 443, 8080}[random() % 5]);
            const std::string text = random() % 2 == 0
                                         ? "in " + outside + " 4000 " + local + " " + port + "\n"
                                         : "out " + local + " 50000 " + outside + " " + port + "\n";
            kept.Append(MakeRow(text, when));
            if (index % 250 != 249)
                continue;
            for (EntryTables::Kind kind :
                 {EntryTables::kHosts, EntryTables::kDevices, EntryTables::kServices}) {
                const EntryTables::Table table = kept.Tables().Entries(kind);
                std::map<std::string, Entry> counted = ByKey(table);
                std::map<std::string, Entry> recounted = Recount(kept.Rows(), kind);
                // A service's ports are not counted.
                if (kind == EntryTables::kServices) {
                    for (auto& [key, entry] : recounted)
                        entry.ports = 0;
                }
                ASSERT_EQ(counted, recounted) << "kind " << kind << " after " << index + 1;
                EXPECT_EQ(table.others.Rows(), 0);
            }
        }
    }
}

// A table full of entries counts the rows of the rest as its others, and a pair table full of
// pairs says that the ports and peers counted are a floor; both come back as the rows go.
TEST(EntryTablesTest, FullTablesCountTheRestAsOthers)
{
    Kept kept(50, 10, 15);
    for (int index = 0; index < 50; index++) {
        kept.Append(MakeRow("in 203.0.113." + std::to_string(index) + " 4000 192.168.1.2 22\n",
                            kNewYearsEve + index));
    }
    EntryTables::Table hosts = kept.Tables().Entries(EntryTables::kHosts);
    EXPECT_EQ(hosts.entries.size(), 10u);
    EXPECT_EQ(hosts.others.inbound, 40);
    EXPECT_TRUE(kept.Tables().PairsFull());
    const EntryTables::Table devices = kept.Tables().Entries(EntryTables::kDevices);
    ASSERT_EQ(devices.entries.size(), 1u);
    EXPECT_EQ(devices.entries[0].inbound, 50);
    // Of the 50 peers, as many as the pairs had room for.
    EXPECT_EQ(devices.entries[0].peers, 15);

    // The next rows let the first ones go: the table takes new entries again. (The first new
    // host's first row still finds the table full and counts among the others until it goes.)
    for (int index = 0; index < 100; index++) {
        kept.Append(
            MakeRow("out 192.168.1.3 4000 198.51.100." + std::to_string(index % 5) + " 443\n",
                    kNewYearsEve + 100 + index));
        if (index == 0) {
            EXPECT_EQ(kept.Tables().Entries(EntryTables::kHosts).others.Rows(), 41);
        }
    }
    hosts = kept.Tables().Entries(EntryTables::kHosts);
    EXPECT_EQ(hosts.entries.size(), 5u);
    EXPECT_EQ(hosts.others.Rows(), 0);
    const std::map<std::string, Entry> recounted = Recount(kept.Rows(), EntryTables::kHosts);
    EXPECT_EQ(ByKey(hosts), recounted);
}

#include "KnownAddresses.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "ScanCounter.h"
#include "TestSupport.h"

namespace {

class KnownAddressesTest : public testing::Test
{
protected:
    TestFolder fTemporary;
    const std::string fPath = fTemporary.Path() + "/state/known-addresses";
};

} // namespace

TEST_F(KnownAddressesTest, AnAddressSeenBeforeIsKnownAfterASave)
{
    {
        KnownAddresses known(fPath);
        EXPECT_TRUE(known.See("192.168.1.20"));
        EXPECT_FALSE(known.See("192.168.1.20"));
        EXPECT_TRUE(known.See("fd00::1"));
        EXPECT_TRUE(known.Save());
    }
    KnownAddresses again(fPath);
    EXPECT_EQ(again.Count(), 2u);
    EXPECT_FALSE(again.See("192.168.1.20"));
    EXPECT_FALSE(again.See("fd00::1"));
    EXPECT_TRUE(again.See("192.168.1.21"));
    EXPECT_EQ(ReadFile(fPath), "192.168.1.20\nfd00::1\n");
}

// Past the limit the address seen longest ago goes, in memory and in the file; one seen again
// is kept as the newest.
TEST_F(KnownAddressesTest, TheLimitLetsTheAddressSeenLongestAgoGo)
{
    KnownAddresses known(fPath, 3);
    for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.3"})
        known.See(address);
    known.See("10.0.0.1");
    EXPECT_TRUE(known.See("10.0.0.4"));
    EXPECT_EQ(known.Count(), 3u);
    EXPECT_FALSE(known.Knows("10.0.0.2"));
    EXPECT_TRUE(known.Knows("10.0.0.1"));
    ASSERT_TRUE(known.Save());
    EXPECT_EQ(ReadFile(fPath), "10.0.0.3\n10.0.0.1\n10.0.0.4\n");

    // A file longer than the limit (written by hand, or with a larger one) keeps its newest.
    KnownAddresses smaller(fPath, 2);
    EXPECT_FALSE(smaller.Knows("10.0.0.3"));
    EXPECT_TRUE(smaller.Knows("10.0.0.1"));
    EXPECT_TRUE(smaller.Knows("10.0.0.4"));

    // The shipped limit holds as well.
    KnownAddresses full("");
    for (size_t i = 0; i < KnownAddresses::kLimit + 10; i++)
        full.See("10." + std::to_string(i >> 16) + "." + std::to_string(i >> 8 & 0xff) + "." +
                 std::to_string(i & 0xff));
    EXPECT_EQ(full.Count(), KnownAddresses::kLimit);
    EXPECT_FALSE(full.Knows("10.0.0.9"));
    EXPECT_TRUE(full.Knows("10.0.0.10"));
}

TEST_F(KnownAddressesTest, MarkedKnownOrUnknownByHand)
{
    KnownAddresses known(fPath);
    known.Learn("192.168.1.30");
    EXPECT_FALSE(known.See("192.168.1.30"));
    known.Forget("192.168.1.30");
    EXPECT_TRUE(known.Changed());
    EXPECT_TRUE(known.See("192.168.1.30"));
}

// Damaged lines are passed over, the rest kept; a write that cannot be done leaves the old
// file whole, and a leftover from a write cut short is never read.
TEST_F(KnownAddressesTest, DamagedFilesAndFailedWritesLoseNothingKept)
{
    std::filesystem::create_directories(std::filesystem::path(fPath).parent_path());
    WriteFile(fPath, "10.0.0.1\r\n\nnot an address\n10.0.0.2; rm -rf\n" + std::string(300, '1') +
                         "\n10.0.0.3");
    WriteFile(fPath + ".new", "10.0.0.9\n");
    KnownAddresses known(fPath);
    EXPECT_EQ(known.Count(), 2u);
    EXPECT_TRUE(known.Knows("10.0.0.1"));
    EXPECT_TRUE(known.Knows("10.0.0.3"));
    EXPECT_FALSE(known.Knows("10.0.0.9"));

    known.See("10.0.0.4");
    // The place of the new file taken by a folder: nothing can be written beside.
    std::filesystem::remove(fPath + ".new");
    std::filesystem::create_directories(fPath + ".new/inside");
    const std::string before = ReadFile(fPath);
    EXPECT_FALSE(known.Save());
    EXPECT_EQ(ReadFile(fPath), before);
    std::filesystem::remove_all(fPath + ".new");
    EXPECT_TRUE(known.Save());
    EXPECT_EQ(ReadFile(fPath), "10.0.0.1\n10.0.0.3\n10.0.0.4\n");
}

TEST(ScanCounterTest, CountsDistinctPortsOfEachHostWithinAMinute)
{
    struct Entry
    {
        const char* host;
        uint16 port;
        int64 seconds;
        uint32 count;
    };
    const Entry entries[] = {
        {"203.0.113.5", 22, 1000, 1},
        {"203.0.113.5", 23, 1001, 2},
        // The same port again is not another one.
        {"203.0.113.5", 22, 1002, 2},
        // Hosts are counted apart.
        {"198.51.100.1", 24, 1003, 1},
        {"203.0.113.5", 25, 1010, 3},
        // 23 was last reached at 1001: a minute later it no longer counts; 22 was renewed.
        {"203.0.113.5", 26, 1061, 3},
        {"203.0.113.5", 27, 1062, 3},
        // An entry stamped before the host's last counts at the last time.
        {"203.0.113.5", 28, 900, 4},
        // After a minute of quiet the host starts again.
        {"203.0.113.5", 29, 1200, 1},
        {"198.51.100.1", 25, 1200, 1},
    };
    ScanCounter counter;
    for (const Entry& entry : entries) {
        SCOPED_TRACE(std::string(entry.host) + ":" + std::to_string(entry.port) + "@" +
                     std::to_string(entry.seconds));
        EXPECT_EQ(counter.Count(entry.host, entry.port, entry.seconds), entry.count);
    }

    // Many ports: the count stops at the most a host keeps.
    for (uint32 port = 1; port <= 1000; port++)
        counter.Count("192.0.2.99", static_cast<uint16>(port), 2000);
    EXPECT_EQ(counter.Count("192.0.2.99", 1001, 2000), ScanCounter::kPorts);
}

TEST(ScanCounterTest, FollowsABoundedNumberOfHosts)
{
    ScanCounter counter(100);
    counter.Count("203.0.113.5", 1, 0);
    counter.Count("203.0.113.5", 2, 0);
    // A host heard from recently stays among a flood of others that each come once.
    for (int i = 0; i < 100000; i++) {
        counter.Count("10." + std::to_string(i >> 16) + "." + std::to_string(i >> 8 & 0xff) + "." +
                          std::to_string(i & 0xff),
                      80, 1);
        if (i % 50 == 0)
            counter.Count("203.0.113.5", static_cast<uint16>(3 + i / 50 % 5), 1);
        ASSERT_LE(counter.CountHosts(), 100u);
    }
    EXPECT_EQ(counter.Count("203.0.113.5", 20, 2), 8u);
}

// Addresses coming, going by hand and pushed out by the limit, in a small table where many of
// them share slots: the set holds exactly what a plain list of the newest ones holds.
TEST(KnownAddressesModelTest, AgreesWithAPlainListOfTheNewest)
{
    const size_t limit = 37;
    KnownAddresses known("", limit);
    std::vector<std::string> newest;
    uint32 state = 12345;
    for (int step = 0; step < 20000; step++) {
        state = state * 1103515245 + 12345;
        const std::string address = (state >> 8) % 3 == 0
                                        ? "2001:db8::" + std::to_string((state >> 12) % 90)
                                        : "10.0.0." + std::to_string((state >> 12) % 90);
        auto found = std::find(newest.begin(), newest.end(), address);
        if ((state >> 20) % 7 == 0) {
            known.Forget(address);
            if (found != newest.end())
                newest.erase(found);
        } else {
            ASSERT_EQ(known.See(address), found == newest.end()) << step << " " << address;
            if (found != newest.end())
                newest.erase(found);
            newest.push_back(address);
            if (newest.size() > limit)
                newest.erase(newest.begin());
        }
        ASSERT_EQ(known.Count(), newest.size()) << step;
    }
    for (const std::string& address : newest)
        EXPECT_TRUE(known.Knows(address)) << address;
}

// Host names looked up against a DNS server of the test's own on the loopback.
#include <gtest/gtest.h>

#include <stdio.h>

#include <chrono>
#include <string>

#include <NameResolver.h>

#include "DnsStub.h"
#include "TestSupport.h"

using BPrivate::NameResolver;
using namespace std::chrono_literals;

namespace {

NameResolver::Options StubOptions(const DnsStub& stub)
{
    NameResolver::Options options;
    options.fServers = stub.Server();
    options.fHostsFile = false;
    options.fTimeout = 300ms;
    options.fTries = 1;
    options.fNotifyInterval = 0ms;
    return options;
}

std::string Address(int index)
{
    return "10." + std::to_string(index >> 16 & 0xff) + "." + std::to_string(index >> 8 & 0xff) +
           "." + std::to_string(index & 0xff);
}

int Index(const std::string& address)
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    sscanf(address.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    return static_cast<int>(b << 16 | c << 8 | d);
}

} // namespace

TEST(NameResolverTest, NamesComeInTheBackgroundAndStayInTheCache)
{
    DnsStub stub;
    stub.AddName("192.0.2.7", "host.example");
    std::atomic<int> told = 0;
    NameResolver resolver(StubOptions(stub), [&] { told++; });
    ASSERT_TRUE(resolver.IsRunning());

    std::string name;
    EXPECT_FALSE(resolver.Lookup("192.0.2.7", &name)) << "the first look-up only asks";
    EXPECT_FALSE(resolver.Lookup("192.0.2.8", &name));
    EXPECT_FALSE(resolver.Lookup("not an address", &name));
    ASSERT_TRUE(WaitUntil([&] { return resolver.Lookup("192.0.2.7", &name); }));
    EXPECT_EQ(name, "host.example");
    EXPECT_GE(told, 1);
    ASSERT_TRUE(WaitUntil([&] { return resolver.GetCounters().fUnnamed == 2; }));
    EXPECT_FALSE(resolver.Lookup("192.0.2.8", &name)) << "the server does not know it";
    const auto names = resolver.Names();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], std::make_pair(std::string("192.0.2.7"), std::string("host.example")));

    // Answers, with a name or without, are not asked for again while they last.
    for (int i = 0; i < 100; i++) {
        resolver.Lookup("192.0.2.7", &name);
        resolver.Lookup("192.0.2.8", &name);
    }
    EXPECT_EQ(stub.Queries(), 2u);
}

// The window asks for both addresses of every row at once, without wanting the names then.
TEST(NameResolverTest, AskingForSeveralAtOnceAsksAsLookupDoes)
{
    DnsStub stub;
    stub.AddName("192.0.2.7", "host.example");
    NameResolver resolver(StubOptions(stub), nullptr);
    ASSERT_TRUE(resolver.IsRunning());

    resolver.Ask({"192.0.2.7", "192.0.2.8", "", "not an address"});
    ASSERT_TRUE(WaitUntil([&] { return resolver.GetCounters().fUnnamed == 2; }));
    EXPECT_TRUE(resolver.Lookup("192.0.2.7", nullptr));
    std::string name;
    EXPECT_TRUE(resolver.Lookup("192.0.2.7", &name));
    EXPECT_EQ(name, "host.example");
    for (int i = 0; i < 100; i++)
        resolver.Ask({"192.0.2.7", "192.0.2.8"});
    EXPECT_EQ(stub.Queries(), 2u);
    EXPECT_EQ(resolver.GetCounters().fStarted, 3u);
}

TEST(NameResolverTest, AnAnswerWithoutANameIsAskedForAgainWhenItsLifetimeEnds)
{
    DnsStub stub;
    NameResolver::Options options = StubOptions(stub);
    options.fNoNameLifetime = 200ms;
    NameResolver resolver(options, nullptr);
    std::string name;
    resolver.Lookup("192.0.2.9", &name);
    ASSERT_TRUE(WaitUntil([&] { return resolver.GetCounters().fUnnamed == 1; }));
    stub.AddName("192.0.2.9", "late.example");
    ASSERT_TRUE(WaitUntil([&] { return resolver.Lookup("192.0.2.9", &name); }));
    EXPECT_EQ(name, "late.example");
    EXPECT_EQ(stub.Queries(), 2u);
}

TEST(NameResolverTest, ASlowServerOnlyDelaysTheName)
{
    DnsStub stub(DnsStub::Mode::kSlow, 400ms);
    stub.AddName("192.0.2.7", "slow.example");
    NameResolver::Options options = StubOptions(stub);
    options.fTimeout = 2s;
    NameResolver resolver(options, nullptr);
    std::string name;
    EXPECT_FALSE(resolver.Lookup("192.0.2.7", &name));
    ASSERT_TRUE(WaitUntil([&] { return stub.Queries() == 1; }));
    EXPECT_FALSE(resolver.Lookup("192.0.2.7", &name)) << "asked, not answered yet";
    ASSERT_TRUE(WaitUntil([&] { return resolver.Lookup("192.0.2.7", &name); }));
    EXPECT_EQ(name, "slow.example");
}

// Every look-up of a flood of addresses returns at once, though not one is ever answered; the
// resolver's own thread gives up on each after its timeout, and ends when asked to, with
// look-ups still under way.
TEST(NameResolverTest, AServerThatNeverAnswersHoldsUpNothing)
{
    DnsStub stub(DnsStub::Mode::kSilent);
    NameResolver::Options options = StubOptions(stub);
    options.fQueriesPerSecond = 50;
    auto resolver = std::make_unique<NameResolver>(options, nullptr);
    std::string name;
    for (int i = 0; i < 200000; i++)
        EXPECT_FALSE(resolver->Lookup(Address(i % 2000), &name));
    ASSERT_TRUE(WaitUntil([&] { return resolver->GetCounters().fUnnamed > 0; }));
    EXPECT_GT(stub.Queries(), 0u);
    resolver.reset();
}

TEST(NameResolverTest, AFloodOfDistinctAddressesKeepsTheRateAndTheMemoryBounded)
{
    DnsStub stub;
    stub.NameEveryAddress(true);
    NameResolver::Options options = StubOptions(stub);
    options.fQueriesPerSecond = 20;
    options.fPendingLimit = 64;
    options.fCacheLimit = 30;
    NameResolver resolver(options, nullptr);

    const auto start = std::chrono::steady_clock::now();
    std::string name;
    int asked = 0;
    while (std::chrono::steady_clock::now() - start < 1500ms) {
        for (int i = 0; i < 1000; i++)
            resolver.Lookup(Address(asked++), &name);
        const NameResolver::Counters counters = resolver.GetCounters();
        EXPECT_LE(counters.fPending, 64u);
        EXPECT_LE(counters.fCached, 30u);
    }
    ASSERT_GT(asked, 10000) << "the flood was too thin to tell";

    // A first burst of a second's worth, then the rate.
    ASSERT_TRUE(WaitUntil([&] { return stub.Queries() >= 20; }));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(static_cast<double>(stub.Queries()), 20 * (1 + seconds) + 1);
    const NameResolver::Counters counters = resolver.GetCounters();
    EXPECT_GE(counters.fForgotten, static_cast<uint64>(asked) - 64 - counters.fStarted);
    // The newest addresses are asked for first: the last one the server was asked for came in
    // late in the flood, not among the first that waited.
    const std::vector<std::string> addresses = stub.Asked();
    ASSERT_FALSE(addresses.empty());
    EXPECT_GT(Index(addresses.back()), asked / 2) << addresses.back();
}

// 127.0.0.1 is "localhost" in /etc/hosts on every system the program runs on.
TEST(NameResolverTest, TheHostsFileAnswersBeforeAnyServer)
{
    DnsStub stub(DnsStub::Mode::kSilent);
    NameResolver::Options options = StubOptions(stub);
    options.fHostsFile = true;
    NameResolver resolver(options, nullptr);
    std::string name;
    resolver.Lookup("127.0.0.1", &name);
    ASSERT_TRUE(WaitUntil([&] { return resolver.Lookup("127.0.0.1", &name); }));
    EXPECT_EQ(name, "localhost");
    EXPECT_EQ(stub.Queries(), 0u);
}

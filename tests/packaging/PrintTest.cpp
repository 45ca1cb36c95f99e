// --print: each entry's log line on standard output as it comes, and nothing more there.

#include <gtest/gtest.h>

#include <signal.h>

#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "ViewerProcess.h"

namespace {

struct Trap
{
    const char* text;
    // The line after its time column; an entry too short to decode has no time either.
    const char* rest;
};

const Trap kTraps[] = {
    {"out 192.168.1.2 5000 10.0.0.1 80", "Outbound\t192.168.1.2\t5000\t10.0.0.1\t80 (http)\t\n"},
    {"in 203.0.113.7 51515 192.168.1.20 443",
     "Inbound\t203.0.113.7\t51515\t192.168.1.20\t443 (https)\t\n"},
    {"out 2001:db8::5 1080 2001:db8::9 162",
     "Outbound\t2001:db8::5\t1080 (socks)\t2001:db8::9\t162 (snmp-trap)\t\n"},
    {"out a  b c d", "Outbound\ta\t\tb\tc d\t\n"},
    // A sender's control characters reach standard output only in their visible form.
    {"out 10.0.0.5\r\x1b[2J 1080 10.0.0.9 80",
     "Outbound\t10.0.0.5#015#033[2J\t1080 (socks)\t10.0.0.9\t80 (http)\t\n"},
    {"in a\tb 1 x\xe2\x80\xa8y 2", "Inbound\ta#011b\t1\tx#342#200#250y\t2\t\n"},
    {"too short", nullptr},
};

class PrintTest : public ViewerTest
{
protected:
    std::string Listening() const { return "Bound Port " + Port() + "... Listening\n"; }
};

} // namespace

TEST_F(PrintTest, EachEntrysLogLineAppearsAsItArrives)
{
    ASSERT_TRUE(fViewer.StartListening(fPort, fConfig, {"--print"})) << fViewer.Errors();

    const time_t before = ArrivalClockNow();
    std::string printed = Listening();
    for (const Trap& trap : kTraps) {
        ASSERT_EQ(SendTraps({"127.0.0.1", Port(), trap.text}), 0);
        // Each line is there while the program runs on: written out at once, not buffered.
        const size_t lines = CountLines(printed) + 1;
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (CountLines(printed = fViewer.Output()) < lines &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
        ASSERT_EQ(CountLines(printed), lines) << trap.text << " was not printed:\n" << printed;
    }
    const time_t after = ArrivalClockNow();

    const std::vector<std::string> lines = SplitLines(printed);
    ASSERT_EQ(lines.size(), std::size(kTraps) + 1);
    EXPECT_EQ(lines[0], Listening());
    for (size_t index = 0; index < std::size(kTraps); index++) {
        const Trap& trap = kTraps[index];
        const std::string& line = lines[index + 1];
        if (trap.rest == nullptr)
            EXPECT_EQ(line, "\t\t\t\t\t\t\n") << trap.text;
        else
            EXPECT_TRUE(IsLogLine(line, trap.rest, before, after)) << trap.text << " gave " << line;
    }
    // Exactly the lines of the log file, byte for byte.
    EXPECT_EQ(Listening() + WaitForLines(fLog, std::size(kTraps)), printed);
    EXPECT_EQ(fViewer.Stop(SIGTERM), 0);
    EXPECT_EQ(fViewer.Output(), printed);
}

TEST_F(PrintTest, WithoutItStandardOutputHoldsOnlyTheListeningLine)
{
    ASSERT_TRUE(fViewer.StartListening(fPort, fConfig)) << fViewer.Errors();
    std::vector<std::string> arguments{"127.0.0.1", Port()};
    for (const Trap& trap : kTraps)
        arguments.push_back(trap.text);
    ASSERT_EQ(SendTraps(arguments), 0);
    EXPECT_EQ(CountLines(WaitForLines(fLog, std::size(kTraps))), std::size(kTraps));
    ASSERT_TRUE(WaitUntilTaken(fPort));
    EXPECT_EQ(fViewer.Stop(SIGTERM), 0);
    EXPECT_EQ(fViewer.Output(), Listening());
}

TEST_F(PrintTest, PrintsWithLoggingOff)
{
    // The service as installed: no settings file, so no log file; the journal gets the entries.
    const std::string emptyConfig = fFolder / "empty-config";
    ASSERT_TRUE(fViewer.StartListening(fPort, emptyConfig, {"--print"})) << fViewer.Errors();
    const time_t before = ArrivalClockNow();
    ASSERT_EQ(SendTraps({"127.0.0.1", Port(), kTraps[0].text}), 0);
    ASSERT_TRUE(fViewer.WaitForOutput(kTraps[0].rest)) << fViewer.Output();
    const time_t after = ArrivalClockNow();
    const std::vector<std::string> lines = SplitLines(fViewer.Output());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(IsLogLine(lines[1], kTraps[0].rest, before, after)) << lines[1];
    EXPECT_EQ(fViewer.Stop(SIGTERM), 0);
}

// --print=json: one object per entry and line, read by Debian's real jq.
TEST_F(PrintTest, JsonLinesAreReadByJqAsTheEntriesFieldsAndTheirExactLogLine)
{
    struct JsonTrap
    {
        const char* text;
        // jq -c of the entry's fields, in this order.
        const char* fields;
    };
    const JsonTrap traps[] = {
        {"out 192.168.1.2 5000 10.0.0.1 80",
         R"({"direction":"Outbound","src_addr":"192.168.1.2","src_port":5000,"src_port_label":null,"dst_addr":"10.0.0.1","dst_port":80,"dst_port_label":"http"})"},
        {"in 2001:db8::5 1080 2001:db8::9 162",
         R"({"direction":"Inbound","src_addr":"2001:db8::5","src_port":1080,"src_port_label":"socks","dst_addr":"2001:db8::9","dst_port":162,"dst_port_label":"snmp-trap"})"},
        // Ports that are no numbers stay text; a text that only looks labelled stays whole.
        {"out a 080 b 80 (http) x",
         R"({"direction":"Outbound","src_addr":"a","src_port":"080","src_port_label":null,"dst_addr":"b","dst_port":"80 (http) x","dst_port_label":null})"},
        {"out a  b c d",
         R"({"direction":"Outbound","src_addr":"a","src_port":null,"src_port_label":null,"dst_addr":"b","dst_port":"c d","dst_port_label":null})"},
        // Quotes, backslashes, control characters, text that reorders itself, bytes that are
        // not UTF-8, and printable text of other scripts.
        {"in \"q\"\\ 99999 1\xe2\x80\xae.1.1.1\t\x1b[2J caf\xc3\xa9\xf0\x9f\x94\xa5\x85",
         R"({"direction":"Inbound","src_addr":"\"q\"\\","src_port":"99999","src_port_label":null,"dst_addr":"1#342#200#256.1.1.1#011#033[2J","dst_port":"café🔥#205","dst_port_label":null})"},
        {"too short",
         R"({"direction":null,"src_addr":null,"src_port":null,"src_port_label":null,"dst_addr":null,"dst_port":null,"dst_port_label":null})"},
    };
    // A zone with minutes, east of UTC, in place of the zone the tests run in.
    ASSERT_TRUE(fViewer.Start({"--port", Port(), "--print=json"}, fConfig, {},
                              {"/usr/bin/env", "TZ=IST-5:30"}));
    // The program's own lines go to standard error, so that standard output holds nothing but
    // the entries' objects from its first line on.
    ASSERT_TRUE(WaitUntil([&] { return fViewer.Errors().find(Listening()) != std::string::npos; }))
        << fViewer.Errors();
    const time_t before = time(nullptr);
    for (size_t index = 0; index < std::size(traps); index++) {
        ASSERT_EQ(SendTraps({"127.0.0.1", Port(), traps[index].text}), 0);
        ASSERT_TRUE(WaitUntil([&] { return CountLines(fViewer.Output()) > index; }));
    }
    const std::string logged = WaitForLines(fLog, std::size(traps));
    ASSERT_TRUE(WaitUntil([&] { return CountLines(fViewer.Output()) == std::size(traps); }))
        << fViewer.Output();
    const time_t after = time(nullptr);
    EXPECT_EQ(fViewer.Stop(SIGTERM), 0);

    const std::string json = fViewer.Output();
    // One line per entry; no other control byte written raw.
    EXPECT_EQ(CountLines(json), std::size(traps));
    for (const unsigned char byte : json)
        ASSERT_TRUE(byte >= 0x20 || byte == '\n') << "a control byte written raw: " << int(byte);
    const std::string input = fFolder / "entries.json";
    WriteFile(input, json);
    const auto jq = [&](const std::string& filter, const std::string& options) {
        const std::string output = fFolder / "jq.out";
        const int status = RunProgram({"/bin/sh", "-c", "jq " + options + " \"$1\" \"$2\" >\"$3\"",
                                       "sh", filter, input, output});
        EXPECT_EQ(status, 0) << filter;
        return ReadFile(output);
    };

    // jq reads every line from the first on as an object, and the log line comes back byte for
    // byte.
    std::string objects;
    for (size_t index = 0; index < std::size(traps); index++)
        objects += "object\n";
    EXPECT_EQ(jq("type", "-r"), objects);
    EXPECT_EQ(jq(".line", "-j"), logged);
    const std::vector<std::string> fields = SplitLines(
        jq("{direction, src_addr, src_port, src_port_label, dst_addr, dst_port, dst_port_label}",
           "-c"));
    ASSERT_EQ(fields.size(), std::size(traps));
    for (size_t index = 0; index < std::size(traps); index++)
        EXPECT_EQ(fields[index], std::string(traps[index].fields) + "\n") << traps[index].text;

    // The receipt time as RFC 3339: year, microseconds, the zone; the moment it names is when
    // the trap came.
    const std::vector<std::string> times = SplitLines(jq(".time", "-r"));
    ASSERT_EQ(times.size(), std::size(traps));
    static const std::regex rfc3339(
        R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{6})\+05:30\n)");
    bool fractions = false;
    for (const std::string& stamp : times) {
        std::smatch part;
        ASSERT_TRUE(std::regex_match(stamp, part, rfc3339)) << stamp;
        struct tm broken = {};
        broken.tm_year = std::stoi(part[1]) - 1900;
        broken.tm_mon = std::stoi(part[2]) - 1;
        broken.tm_mday = std::stoi(part[3]);
        broken.tm_hour = std::stoi(part[4]);
        broken.tm_min = std::stoi(part[5]);
        broken.tm_sec = std::stoi(part[6]);
        const time_t moment = timegm(&broken) - (5 * 3600 + 30 * 60);
        EXPECT_GE(moment, before - 1) << stamp;
        EXPECT_LE(moment, after) << stamp;
        fractions = fractions || part[7] != "000000";
    }
    EXPECT_TRUE(fractions) << "no entry's time has a fraction of a second";
}

// A pipe into jq, as a user writes `corvane-log-viewer --print=json | jq ...`: jq reads the
// program's standard output from its first byte, and ends with it.
TEST_F(PrintTest, JsonLinesGoStraightIntoJqThroughAPipe)
{
    // bash hands the program its own process, so that the signal ends the program itself.
    ASSERT_TRUE(fViewer.Start(
        {"--port", Port(), "--print=json"}, fConfig, {},
        {"/bin/bash", "-c", R"(exec "$0" "$@" > >(exec jq --unbuffered -r '.dst_port'))"}));
    ASSERT_TRUE(WaitUntil([&] { return fViewer.Errors().find(Listening()) != std::string::npos; }))
        << fViewer.Errors();
    ASSERT_EQ(SendTraps({"127.0.0.1", Port(), "out 192.168.1.2 5000 10.0.0.1 80",
                         "in 203.0.113.7 51515 192.168.1.20 443", "out a b c 8080 x"}),
              0);
    ASSERT_TRUE(WaitUntil([&] { return CountLines(fViewer.Output()) == 3; }))
        << fViewer.Output() << fViewer.Errors();
    EXPECT_EQ(fViewer.Stop(SIGTERM), 0);
    EXPECT_EQ(fViewer.Output(), "80\n443\n8080 x\n");
    EXPECT_EQ(fViewer.Errors().find("jq:"), std::string::npos) << fViewer.Errors();
}

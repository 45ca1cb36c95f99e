// The program a user installs, run headless on a test port and fed by the router simulator.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "ViewerProcess.h"

namespace {

// Adds nothing to ViewerTest but the suite's name, and is the base of the parameterised suites
// below.
class ExecutableTest : public ViewerTest
{
};

struct Trap
{
    const char* text;
    // The log line after the time column; an entry too short to decode has no time either.
    const char* rest;
};

// The upper-case "OUT" is logged as Inbound, so just the lower-case word counts as outbound. "a b
// c d" shows that the words are not checked to be addresses or ports. Other tests send the first
// entry as their sample, so it has to stay a decodable one.
const Trap kTraps[] = {
    {"out 192.168.1.2 5000 10.0.0.1 80", "Outbound\t192.168.1.2\t5000\t10.0.0.1\t80 (http)\t\n"},
    {"in 203.0.113.7 51515 192.168.1.20 443",
     "Inbound\t203.0.113.7\t51515\t192.168.1.20\t443 (https)\t\n"},
    {"OUT 10.0.0.5 1080 10.0.0.9 162",
     "Inbound\t10.0.0.5\t1080 (socks)\t10.0.0.9\t162 (snmp-trap)\t\n"},
    {"out 192.168.1.5 49152 198.51.100.4 8443",
     "Outbound\t192.168.1.5\t49152\t198.51.100.4\t8443\t\n"},
    {"out a b c d", "Outbound\ta\tb\tc\td\t\n"},
    {"too short", nullptr},
};

} // namespace

TEST_F(ExecutableTest, SaysWhichPortItListensOn)
{
    ASSERT_TRUE(fViewer.Start({"--port", Port()}, fConfig));
    // Waits for the first newline alone; the comparison after it then demands that nothing else
    // was printed.
    ASSERT_TRUE(fViewer.WaitForOutput("\n")) << fViewer.Errors();
    EXPECT_EQ(fViewer.Output(), "Bound Port " + Port() + "... Listening\n");
    EXPECT_EQ(fViewer.Stop(SIGTERM), 0);
}

TEST_F(ExecutableTest, WritesOneLogLinePerTrapInTheOrderSent)
{
    // The port must be bound before anything is sent, since a datagram to an unbound port is lost.
    ASSERT_TRUE(fViewer.StartListening(fPort, fConfig)) << fViewer.Errors();

    std::vector<std::string> arguments{"127.0.0.1", Port()};
    for (const Trap& trap : kTraps)
        arguments.push_back(trap.text);
    // Taken before sending and again after the lines have arrived, the two times enclose the
    // arrival of all the traps.
    const time_t before = ArrivalClockNow();
    ASSERT_EQ(SendTraps(arguments), 0);
    const std::vector<std::string> lines = SplitLines(WaitForLines(fLog, std::size(kTraps)));
    const time_t after = ArrivalClockNow();

    // Has to stop the test on a mismatch, because the loop uses the line's index for the table as
    // well.
    ASSERT_EQ(lines.size(), std::size(kTraps));
    for (size_t index = 0; index < lines.size(); index++) {
        const Trap& trap = kTraps[index];
        // An undecodable entry keeps the six tabs of a full line, with all its columns empty.
        if (trap.rest == nullptr)
            EXPECT_EQ(lines[index], "\t\t\t\t\t\t\n") << trap.text;
        else
            EXPECT_TRUE(IsLogLine(lines[index], trap.rest, before, after))
                << trap.text << " gave " << lines[index];
    }
    EXPECT_EQ(fViewer.Stop(SIGTERM), 0);
}

TEST_F(ExecutableTest, MaxRowsBoundsTheListButTheLogKeepsEveryEntry)
{
    ASSERT_TRUE(fViewer.StartListening(fPort, fConfig, {"--max-rows", "1000"})) << fViewer.Errors();
    DatagramSender sender("127.0.0.1", fPort);
    // Hides the table of the same name. It is five times the row limit, so a log cut to the list's
    // rows would come out short.
    const size_t kTraps = 5000;
    for (size_t index = 0; index < kTraps; index++)
        ASSERT_TRUE(sender.Send(
            RouterTrap("out 192.168.1.2 " + std::to_string(1000 + index) + " 10.0.0.1 80")));
    const std::vector<std::string> lines = SplitLines(WaitForLines(fLog, kTraps));
    ASSERT_EQ(lines.size(), kTraps);
    // The source ports run from 1000 to 1000 + 4999 = 5999, so the last line must carry 5999.
    EXPECT_NE(lines.back().find("\t5999\t"), std::string::npos) << lines.back();
    EXPECT_TRUE(fViewer.Running());
    EXPECT_EQ(fViewer.Stop(SIGTERM), 0) << fViewer.Errors();
}

TEST_F(ExecutableTest, LogsEveryTrapOfABatch)
{
    ASSERT_TRUE(fViewer.StartListening(fPort, fConfig)) << fViewer.Errors();

    const time_t before = ArrivalClockNow();
    ASSERT_EQ(SendTraps({"--count", "500", "--rate", "10000", "127.0.0.1", Port()}), 0);
    WaitForLines(fLog, 500);
    // The log is read again after this wait, so the exact count below would also catch lines
    // beyond the 500 waited for.
    ASSERT_TRUE(WaitUntilTaken(fPort));
    std::vector<std::string> lines = SplitLines(ReadFile(fLog));
    const time_t after = ArrivalClockNow();
    ASSERT_EQ(lines.size(), 500u);
    for (const std::string& line : lines) {
        // "<time>\t<direction>\t<four more columns>\t\n", the time within the batch's.
        std::vector<std::string> columns;
        // A column is stored at each tab, and what follows the last tab is left out. Six tabs
        // therefore give six columns: the time, the direction and four more; the empty last column
        // is not counted.
        for (size_t start = 0, tab; (tab = line.find('\t', start)) != std::string::npos;
             start = tab + 1)
            columns.push_back(line.substr(start, tab - start));
        ASSERT_EQ(columns.size(), 6u) << line;
        // The line is compared with its own remainder, so what this really tests is the time
        // column.
        EXPECT_TRUE(IsLogLine(line, line.substr(line.find('\t') + 1), before, after)) << line;
        EXPECT_TRUE(columns[1] == "Outbound" || columns[1] == "Inbound") << line;
        EXPECT_EQ(line.substr(line.size() - 2), "\t\n");
    }

    // Numbered texts read from standard input keep their order.
    std::string input;
    for (int index = 0; index < 500; index++)
        input += "out 192.168.1.9 " + std::to_string(10000 + index) + " 198.51.100.1 53\n";
    // The "-" makes the simulator take its texts from the input string, one to a line.
    ASSERT_EQ(SendTraps({"--rate", "10000", "127.0.0.1", Port(), "-"}, input), 0);
    WaitForLines(fLog, 1000);
    ASSERT_TRUE(WaitUntilTaken(fPort));
    lines = SplitLines(ReadFile(fLog));
    ASSERT_EQ(lines.size(), 1000u);
    for (int index = 0; index < 500; index++) {
        const std::string& line = lines[500 + index];
        // The time column is cut off before comparing, which leaves the sequence number in the
        // port as proof of the order.
        EXPECT_EQ(line.substr(line.find('\t') + 1), "Outbound\t192.168.1.9\t" +
                                                        std::to_string(10000 + index) +
                                                        "\t198.51.100.1\t53\t\n");
    }
    EXPECT_EQ(fViewer.Stop(SIGTERM), 0);
}

TEST_F(ExecutableTest, SecondInstanceOnTheSamePortFailsAndTheFirstKeepsWorking)
{
    ASSERT_TRUE(fViewer.StartListening(fPort, fConfig)) << fViewer.Errors();

    // Gives the second copy a configuration folder apart from that of the first, which is still
    // running.
    TestFolder otherFolder;
    ViewerProcess second;
    ASSERT_TRUE(second.Start({"--port", Port()}, otherFolder / "config"));
    const int status = second.WaitForExit();
    EXPECT_NE(status, 0);
    // WaitForExit gives -1 when the process does not end in time. That is not 0 either, so the
    // check above would let it pass.
    EXPECT_NE(status, -1) << "the second instance did not end";
    EXPECT_EQ(second.Output(),
              "ERROR Binding Port\nMake sure no other SNMP programs are running\n");
    EXPECT_NE(second.Errors().find("Unable to open SNMP port for listening."), std::string::npos)
        << second.Errors();

    const time_t before = ArrivalClockNow();
    // Sent after the second copy has ended, so the line shows that its failed bind left the first
    // one's socket working.
    ASSERT_EQ(SendTraps({"127.0.0.1", Port(), kTraps[0].text}), 0);
    const std::vector<std::string> lines = SplitLines(WaitForLines(fLog, 1));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(IsLogLine(lines[0], kTraps[0].rest, before, ArrivalClockNow())) << lines[0];
    EXPECT_EQ(fViewer.Stop(SIGTERM), 0);
}

// Headless, the alert counts as answered once it is on standard error; from then on each
// second copy has two seconds to end.
TEST_F(ExecutableTest, EverySecondCopyEndsSoonAfterItsAlertIsAnswered)
{
    ASSERT_TRUE(fViewer.StartListening(fPort, fConfig)) << fViewer.Errors();
    TestFolder otherFolder;
    // Repeated because a hang at exit may depend on timing and show in few of the runs.
    for (int attempt = 0; attempt < 50; attempt++) {
        ViewerProcess second;
        ASSERT_TRUE(second.Start({"--port", Port()}, otherFolder / "config"));
        // Waiting for the alert first makes the time allowed to WaitForExit start at the answer,
        // not at the program's start.
        ASSERT_TRUE(WaitUntil([&] {
            return second.Errors().find("Unable to open SNMP port") != std::string::npos;
        })) << "attempt "
            << attempt << ": " << second.Errors();
        EXPECT_EQ(second.WaitForExit(), 1) << "attempt " << attempt;
    }
    EXPECT_EQ(fViewer.Stop(SIGTERM), 0);
}

// A failed bind keeps its two lines and its alert, and says on standard error why and what helps.
TEST_F(ExecutableTest, AFailedBindSaysWhyAndWhatHelps)
{
    ASSERT_TRUE(fViewer.StartListening(fPort, fConfig)) << fViewer.Errors();
    TestFolder takenFolder;
    ViewerProcess taken;
    ASSERT_TRUE(taken.Start({"--port", Port()}, takenFolder / "config"));
    EXPECT_EQ(taken.WaitForExit(), 1);
    EXPECT_EQ(taken.Output(), "ERROR Binding Port\nMake sure no other SNMP programs are running\n");
    // Checked up to the semicolon, which leaves the advice after it free to change.
    EXPECT_NE(taken.Errors().find("corvane-log-viewer: cannot bind UDP port " + Port() +
                                  ": Address already in use; "),
              std::string::npos)
        << taken.Errors();
    EXPECT_NE(taken.Errors().find("Unable to open SNMP port for listening."), std::string::npos);
    // With --print=json standard output is for the entries' objects alone: the two lines go to
    // standard error.
    ViewerProcess takenJson;
    // The same port is still held by fViewer, so this copy fails in the same way and differs in
    // its output form alone.
    ASSERT_TRUE(takenJson.Start({"--port", Port(), "--print=json"}, takenFolder / "config"));
    EXPECT_EQ(takenJson.WaitForExit(), 1);
    EXPECT_EQ(takenJson.Output(), "");
    EXPECT_NE(takenJson.Errors().find("ERROR Binding Port\nMake sure no other SNMP programs are "
                                      "running\n"),
              std::string::npos)
        << takenJson.Errors();
    // Stopped here because the skip below leaves the test at once.
    EXPECT_EQ(fViewer.Stop(SIGTERM), 0);

    // Port 162 as an unprivileged user: as root, the test takes the user nobody.
    std::ifstream startFile("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    // Stays 0 when the file cannot be read, which leads to the skip. With the kernel's usual 1024,
    // port 162 is privileged and the test goes on.
    int unprivilegedStart = 0;
    startFile >> unprivilegedStart;
    if (unprivilegedStart <= 162)
        GTEST_SKIP() << "this machine lets every user bind port 162";
    TestFolder deniedFolder;
    // The program may run as another user than the one who made the folder, and it needs to write
    // there.
    ASSERT_EQ(chmod(deniedFolder.Path().c_str(), 0777), 0);
    std::vector<std::string> launcher;
    // Root could bind the port, so setpriv gives up its user, group and further groups first. Any
    // other user starts the program directly with an empty launcher.
    if (geteuid() == 0)
        launcher = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    ViewerProcess denied;
    ASSERT_TRUE(denied.Start({"--port", "162"}, deniedFolder / "config", {}, launcher));
    EXPECT_EQ(denied.WaitForExit(), 1) << denied.Errors();
    EXPECT_EQ(denied.Output(),
              "ERROR Binding Port\nMake sure no other SNMP programs are running\n");
    const std::string errors = denied.Errors();
    EXPECT_NE(errors.find("corvane-log-viewer: cannot bind UDP port 162: Permission denied; "),
              std::string::npos)
        << errors;
    // The first remedy is checked up to the slash: an absolute path has to follow, but which one
    // depends on where the program lies.
    for (const char* remedy : {"sudo setcap cap_net_bind_service=+ep /",
                               "sudo sysctl net.ipv4.ip_unprivileged_port_start=162", "--port"})
        EXPECT_NE(errors.find(remedy), std::string::npos) << remedy << "\n" << errors;
    EXPECT_NE(errors.find("Unable to open SNMP port for listening."), std::string::npos);
}

// An X display number that no server answers on, neither its socket file nor the abstract one.
std::string DeadDisplay()
{
    for (int number = 170; number < 270; number++) {
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        struct stat info;
        // A socket file rules the number out even when no server is behind it; the probe below is
        // for numbers without a file.
        if (stat(path.c_str(), &info) == 0)
            continue;
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // The first byte of sun_path stays zero, which marks an abstract address on Linux; the
        // name starts after it.
        std::memcpy(address.sun_path + 1, path.data(), path.size());
        const int probe = socket(AF_UNIX, SOCK_STREAM, 0);
        // Abstract names have no terminator, so the length must be exact: for
        // "/tmp/.X11-unix/X170" it is 2 for the family, 1 for the zero byte and 19 for the name,
        // 22 in all. A larger length would name a different socket.
        const bool answers =
            connect(probe, reinterpret_cast<sockaddr*>(&address),
                    static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size())) == 0;
        close(probe);
        if (!answers)
            return ":" + std::to_string(number);
    }
    // All hundred numbers were taken; the caller has to check for the empty string.
    return "";
}

// A display that is named but not there: the program says so once and runs headless.
TEST_F(ExecutableTest, AnUnreachableDisplayMeansHeadlessWithOneLineSayingSo)
{
    const std::string dead = DeadDisplay();
    ASSERT_FALSE(dead.empty());
    // Covers an unanswered X display, an empty value, an unanswered Wayland display and both kinds
    // together. The first entry of a set is the one whose name the message must contain.
    const std::vector<std::vector<std::string>> environments = {
        {"DISPLAY=" + dead},
        {"DISPLAY="},
        {"WAYLAND_DISPLAY=wayland-corvane-none"},
        {"DISPLAY=" + dead, "WAYLAND_DISPLAY=wayland-corvane-none"},
    };
    for (const std::vector<std::string>& environment : environments) {
        const std::string name = environment.front();
        ViewerProcess viewer;
        ASSERT_TRUE(viewer.Start({"--port", Port()}, fConfig, environment)) << name;
        ASSERT_TRUE(viewer.WaitForOutput("Bound Port " + Port() + "... Listening\n"))
            << name << ": " << viewer.Errors();
        const std::vector<std::string> lines = SplitLines(viewer.Errors());
        // Exactly one line, so with both variables set the program may not complain once for each.
        ASSERT_EQ(lines.size(), 1u) << name << ": " << viewer.Errors();
        // rfind with position 0 matches at the very start or not at all.
        EXPECT_EQ(lines[0].rfind("corvane-log-viewer: no display can be reached (", 0), 0u)
            << lines[0];
        // Cuts the value off: "DISPLAY=:170" is looked for as "DISPLAY".
        EXPECT_NE(lines[0].find(name.substr(0, name.find('='))), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("running headless"), std::string::npos) << lines[0];
        EXPECT_EQ(viewer.Stop(SIGTERM), 0) << name;
    }
}

// Started without XDG_RUNTIME_DIR (a service, a session without a login manager), Qt would say
// at every start that it uses a folder of its own instead; the program says nothing of it.
TEST_F(ExecutableTest, NoRuntimeFolderIsNoNoticeAtStart)
{
    // env can take a variable away, which the list of further variables cannot. It then execs the
    // program in its own process, so Stop signals the viewer itself.
    ASSERT_TRUE(
        fViewer.Start({"--port", Port()}, fConfig, {}, {"/usr/bin/env", "-u", "XDG_RUNTIME_DIR"}));
    ASSERT_TRUE(fViewer.WaitForOutput("Bound Port " + Port() + "... Listening\n"))
        << fViewer.Errors();
    EXPECT_EQ(fViewer.Stop(SIGTERM), 0);
    // Read after the stop, so that messages printed while shutting down count too.
    EXPECT_EQ(fViewer.Errors(), "");
}

// The value for --allow, with one address whose traps must be logged and one whose traps must not.
struct Allowed
{
    const char* allow;
    const char* taken;
    const char* dropped;
};

// GoogleTest finds this overload by the argument's type and prints the parameter with it, instead
// of the struct's raw bytes.
void PrintTo(const Allowed& allowed, std::ostream* out)
{
    *out << "--allow " << allowed.allow;
}

class AllowTest : public ExecutableTest, public testing::WithParamInterface<Allowed>
{
};

TEST_P(AllowTest, TakesTrapsOnlyFromTheSendersAllowed)
{
    if (!HasIPv6Loopback())
        GTEST_SKIP() << "this host has no IPv6 loopback";
    const Allowed& allowed = GetParam();
    ASSERT_TRUE(fViewer.StartListening(fPort, fConfig, {"--allow", allowed.allow}))
        << fViewer.Errors();

    const time_t before = ArrivalClockNow();
    // The simulator is given a destination, but over loopback the datagram's source is the same
    // address, so this also picks the sender. Dropped traps go before and after the good one: a
    // filter that let either through would add a line.
    ASSERT_EQ(SendTraps({allowed.dropped, Port(), "out 10.9.9.9 1 10.9.9.8 1"}), 0);
    ASSERT_EQ(SendTraps({allowed.taken, Port(), kTraps[0].text}), 0);
    ASSERT_EQ(SendTraps({allowed.dropped, Port(), "out 10.9.9.9 2 10.9.9.8 2"}), 0);
    // Reading the log before the last dropped trap has been taken from the socket would prove
    // nothing about it.
    ASSERT_TRUE(WaitUntilTaken(fPort));
    const std::vector<std::string> lines = SplitLines(WaitForLines(fLog, 1));
    ASSERT_EQ(lines.size(), 1u) << ReadFile(fLog);
    EXPECT_TRUE(IsLogLine(lines[0], kTraps[0].rest, before, ArrivalClockNow())) << lines[0];
    EXPECT_EQ(fViewer.Stop(SIGTERM), 0);
}

// Both families are tried in both roles; the bracketed and the zoned form must match the same
// sender as plain ::1.
INSTANTIATE_TEST_SUITE_P(Senders, AllowTest,
                         testing::Values(Allowed{"127.0.0.1", "127.0.0.1", "::1"},
                                         Allowed{"::1", "::1", "127.0.0.1"},
                                         Allowed{"[::1]", "::1", "127.0.0.1"},
                                         Allowed{"::1%lo", "::1", "127.0.0.1"}));

struct BadArguments
{
    std::vector<std::string> arguments;
    const char* message;
};

void PrintTo(const BadArguments& bad, std::ostream* out)
{
    // The quotes keep an empty argument visible: '--port' ''.
    for (size_t index = 0; index < bad.arguments.size(); index++)
        *out << (index > 0 ? " '" : "'") << bad.arguments[index] << "'";
}

class BadArgumentsTest : public ExecutableTest, public testing::WithParamInterface<BadArguments>
{
};

TEST_P(BadArgumentsTest, ExitWithStatusTwoAndSayWhy)
{
    ASSERT_TRUE(fViewer.Start(GetParam().arguments, fConfig));
    // Bad arguments give 2, which keeps them apart from the 1 of a failed bind.
    EXPECT_EQ(fViewer.WaitForExit(), 2);
    EXPECT_NE(fViewer.Errors().find(GetParam().message), std::string::npos) << fViewer.Errors();
    EXPECT_EQ(fViewer.Output(), "");
}

// The values sit at the limits: 65536 is one above the highest port, and the twenty nines exceed
// 64 bits. Brackets have to come in pairs, hold an IPv6 address and enclose the zone. An address
// with a bad zone gets a message of its own, so its cases also show that the address part was
// accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadArgumentsTest,
    testing::Values(
        BadArguments{{"--port"}, "--port needs a value"},
        BadArguments{{"--port", "0"}, "not a port number"},
        BadArguments{{"--port", "65536"}, "not a port number"},
        BadArguments{{"--port", "16x"}, "not a port number"},
        BadArguments{{"--port", ""}, "not a port number"},
        BadArguments{{"--allow"}, "--allow needs a value"},
        BadArguments{{"--allow", "300.1.2.3"}, "not an IPv4 or IPv6 address"},
        BadArguments{{"--allow", "router.local"}, "not an IPv4 or IPv6 address"},
        BadArguments{{"--allow", "[127.0.0.1]"}, "not an IPv4 or IPv6 address"},
        BadArguments{{"--allow", "[::1"}, "not an IPv4 or IPv6 address"},
        BadArguments{{"--allow", "::1]"}, "not an IPv4 or IPv6 address"},
        BadArguments{{"--allow", "[fe80::1]%lo"}, "not an IPv4 or IPv6 address"},
        BadArguments{{"--allow", "127.0.0.1%lo"}, "not an IPv4 or IPv6 address"},
        BadArguments{{"--allow", "fe80::1%"}, "the zone names no network interface"},
        BadArguments{{"--allow", "fe80::1%no-such-if"}, "the zone names no network interface"},
        BadArguments{{"--allow", "fe80::1%99999999999"}, "the zone names no network interface"},
        BadArguments{{"--max-rows"}, "--max-rows needs a value"},
        BadArguments{{"--max-rows", "-1"}, "not a number of rows"},
        BadArguments{{"--max-rows", "1e6"}, "not a number of rows"},
        BadArguments{{"--max-rows", "99999999999999999999"}, "not a number of rows"},
        BadArguments{{"--print=xml"}, "not a form to print (log or json): xml"},
        BadArguments{{"--verbose"}, "unknown argument: --verbose"},
        BadArguments{{"162"}, "unknown argument: 162"}));

// The forms an address is written in: with brackets as in URLs, and link-local ones with the
// zone of an interface (the loopback interface exists on every host).
TEST_F(ExecutableTest, AllowTakesTheAddressForms)
{
    // The last form names the interface by its index; 1 is the loopback interface on Linux.
    for (const char* form : {"192.168.1.1", "::1", "[::1]", "::ffff:192.0.2.1", "fe80::1%lo",
                             "[fe80::1%lo]", "fe80::1%1"}) {
        SCOPED_TRACE(form);
        ViewerProcess viewer;
        // --version lets the program end by itself after the address has been parsed, so no port
        // is bound and status 0 means the form was accepted.
        ASSERT_TRUE(viewer.Start({"--allow", form, "--version"}, fConfig));
        EXPECT_EQ(viewer.WaitForExit(), 0);
        EXPECT_EQ(viewer.Errors(), "");
    }
}

TEST_F(ExecutableTest, HelpAndVersionExitWithoutListening)
{
    // The port is a valid one, so the help must win over listening; otherwise the program would
    // not end by itself.
    ASSERT_TRUE(fViewer.Start({"--help", "--port", Port()}, fConfig));
    EXPECT_EQ(fViewer.WaitForExit(), 0);
    EXPECT_EQ(fViewer.Output().rfind("Usage: corvane-log-viewer", 0), 0u) << fViewer.Output();

    ViewerProcess version;
    ASSERT_TRUE(version.Start({"--version"}, fConfig));
    EXPECT_EQ(version.WaitForExit(), 0);
    EXPECT_EQ(version.Output(), "Corvane Log Viewer 2.0.0\n");
}

TEST_F(ExecutableTest, QuitSignalEndsItAndFreesThePort)
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ViewerProcess viewer;
        ASSERT_TRUE(viewer.StartListening(fPort, fConfig)) << viewer.Errors();
        EXPECT_EQ(viewer.Stop(signal), 0) << "signal " << signal;
        // Once the process has ended, no socket may be left on the port; the next round binds the
        // same one.
        EXPECT_FALSE(ReceiveQueue(fPort).found) << "signal " << signal;
    }
    // The next one binds it again.
    ASSERT_TRUE(fViewer.StartListening(fPort, fConfig)) << fViewer.Errors();
    EXPECT_EQ(fViewer.Stop(SIGTERM), 0);
}

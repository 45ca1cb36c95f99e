#ifndef VIEWER_PROCESS_H
#define VIEWER_PROCESS_H

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

using namespace std::chrono_literals;

// Every wait of these tests ends after this long at the most.
constexpr std::chrono::milliseconds kPatience = 20s;

// The program as a user starts it: headless, with its own settings folder, its output
// collected as it comes.
class ViewerProcess
{
public:
    ViewerProcess() = default;
    ~ViewerProcess();
    ViewerProcess(const ViewerProcess&) = delete;
    ViewerProcess& operator=(const ViewerProcess&) = delete;

    // Starts the program with these arguments and XDG_CONFIG_HOME, and the further variables
    // ("NAME=value") given, through the launcher when one is given (a command line that ends
    // where the program's begins); false when it cannot run.
    bool Start(const std::vector<std::string>& arguments, const std::string& configHome,
               const std::vector<std::string>& environment = {},
               const std::vector<std::string>& launcher = {});
    // Starts on the port and waits for its "Listening" line; false when it did not come.
    bool StartListening(int port, const std::string& configHome,
                        const std::vector<std::string>& more = {});

    // Waits until standard output holds the text; false when the time ran out.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout = kPatience);
    std::string Output() const;
    std::string Errors() const;

    pid_t Pid() const { return fPid; }
    bool Running();
    // The exit status (128 + the signal for a process killed), -1 when it still runs after
    // the time-out.
    int WaitForExit(std::chrono::milliseconds timeout = kPatience);
    // Sends the signal and waits for the end as WaitForExit does.
    int Stop(int signal, std::chrono::milliseconds timeout = kPatience);

private:
    void _Collect(int outputPipe, int errorPipe);

    pid_t fPid = -1;
    int fStatus = -1;
    // The program keeps its receiver's counters in a file here.
    TestFolder fCountersFolder;
    int fCountersPort = 0;
    std::thread fReader;
    mutable std::mutex fLock;
    std::string fOutput;
    std::string fErrors;
};

// Runs a program to its end with the text on its standard input; its exit status, or -1.
int RunProgram(const std::vector<std::string>& arguments, const std::string& input = "",
               std::chrono::milliseconds timeout = kPatience);

// corvane-trap-send with these arguments.
int SendTraps(const std::vector<std::string>& arguments, const std::string& input = "");

// The 74 bytes that corvane-trap-send puts in front of every log text; empty when it failed.
std::string RouterPrefix();
// A router trap as corvane-trap-send sends it: the prefix, the text and a line end.
std::string RouterTrap(const std::string& text);

// Whether this host has the IPv6 loopback address.
bool HasIPv6Loopback();

// A test of the program with settings of its own that log to a file in its folder, and a free
// port to listen on.
class ViewerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(fFolder.Path().empty());
        fPort = FreePort();
        ASSERT_NE(fPort, 0);
        fConfig = fFolder / "config";
        fLog = fFolder / "log.txt";
        WriteLoggingSettings(fConfig, fLog);
    }

    std::string Port() const { return std::to_string(fPort); }

    TestFolder fFolder;
    int fPort = 0;
    std::string fConfig;
    std::string fLog;
    ViewerProcess fViewer;
};

// A socket that sends datagrams to one loopback address and port.
class DatagramSender
{
public:
    DatagramSender(const std::string& address, int port);
    ~DatagramSender();
    DatagramSender(const DatagramSender&) = delete;
    DatagramSender& operator=(const DatagramSender&) = delete;

    bool Send(const std::string& bytes);

private:
    int fSocket;
    std::vector<unsigned char> fAddress;
};

// Returns once the program has taken everything sent to the port before: it sends a datagram
// too short to be listed and waits until the socket's queue is empty and, as the receiver's
// counters tell (for a program a ViewerProcess started), the receiver waits for more having
// told of everything it read, and every datagram it queued has been taken. The program handles
// each trap before it takes the next datagram, so everything before that one has been handled.
bool WaitUntilTaken(int port, std::chrono::milliseconds timeout = kPatience);

// The datagrams lost and refused, as the receiver's counters of the program that a
// ViewerProcess started on the port tell them; 0 while there are none.
class CountersWatch
{
public:
    explicit CountersWatch(int port);

    bool Found() const;
    uint64_t Dropped() const;
    uint64_t Refused() const;

private:
    std::string fPath;
};

// Waits until the file holds at least this many line ends; returns its content then.
std::string WaitForLines(const std::string& path, size_t lines,
                         std::chrono::milliseconds timeout = kPatience);

// Now, in whole seconds, on the clock an entry's time comes from: the system stamps a datagram's
// arrival on the fine real-time clock, which time() may lag by a tick. Read it before sending
// and after the entry is there to bound the entry's time.
time_t ArrivalClockNow();
// The time column of a log line for this moment, in the local time the program also uses.
std::string TimeColumn(time_t moment);
// True when the text has the shape of a time column ("12/22 1:17:52").
bool IsTimeColumn(const std::string& text);
// True when the line is "<time>\t<rest>" with a time between the two moments.
bool IsLogLine(const std::string& line, const std::string& rest, time_t from, time_t to);

#endif // VIEWER_PROCESS_H

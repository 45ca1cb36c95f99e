#ifndef TEST_SUPPORT_H
#define TEST_SUPPORT_H

// What several suites and benchmarks need around the program: folders, files, the settings that
// turn logging on, waiting with a deadline, free ports and the kernel's view of a socket's
// receive queue.

#include <chrono>
#include <cstddef>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

// A folder of the test's own under the temporary folder, removed with everything in it at the
// end, also where a test took the rights away. Throws std::runtime_error when none can be made.
class TestFolder
{
public:
    TestFolder();
    ~TestFolder();
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::string& Path() const { return fPath; }
    std::string operator/(const std::string& name) const { return fPath + "/" + name; }

private:
    std::string fPath;
};

// Polls the condition every 10 ms until it holds or the time-out has passed; whether it held.
// A wait that fails ends with a failed check, never a hung suite.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Whether a sanitizer's allocator stands in for the C library's: the library's counts
// (mallinfo2) then see none of the program's blocks.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
constexpr bool kSanitizerAllocator = true;
#else
constexpr bool kSanitizerAllocator = false;
#endif
#else
constexpr bool kSanitizerAllocator = false;
#endif
// Whether a sanitizer instruments the build, which makes every step of the program dearer.
constexpr bool kSanitized = kSanitizerAllocator;

// An Xvfb of the caller's own on a display number it picks itself; empty when none started. It
// ends with the object, and with the process that made it should that be killed.
class XServer
{
public:
    explicit XServer(const std::string& screen = "1280x800x24");
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& Display() const { return fDisplay; }
    // Ends the server at once, as a crash would, and waits for its end.
    void Kill();

private:
    int fPid = -1;
    std::string fDisplay;
};

// A UDP port that nothing holds right now, on IPv4 and IPv6 both; 0 when none was found.
int FreePort();

// The bytes that wait in the receive queues of the sockets bound to the port, and the
// datagrams that they dropped, as the kernel tells.
struct QueueState
{
    bool found = false;
    long long queued = 0;
    long long drops = 0;
};
QueueState ReceiveQueue(int port);

// The settings file of a user who turned logging on and chose this log file.
void WriteLoggingSettings(const std::string& configHome, const std::string& logPath);

// The process's standard error goes to the file at `path` from construction until Take, which
// gives back what was written there meanwhile, or until destruction.
class StandardErrorCapture
{
public:
    explicit StandardErrorCapture(std::string path);
    ~StandardErrorCapture();
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

    std::string Take();

private:
    std::string fPath;
    int fSaved = -1;
};

// Writes a session bus's configuration for dbus-daemon to `path`: it listens on the socket
// `socket` and starts no service of its own, so that no desktop's notification server, say, is
// started on demand. Returns the bus's address.
std::string WriteQuietBusConfig(const std::string& path, const std::string& socket);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
size_t CountLines(const std::string& content);

// Central European time, written out so that no time zone files are needed: summer time from
// the last Sunday of March to the last Sunday of October.
inline constexpr char kCentralEuropeanTime[] = "CET-1CEST,M3.5.0,M10.5.0/3";
// Seconds since 1970 of a date and time in the local time zone, summer time or not as the zone
// has it then.
time_t LocalTime(int year, int month, int day, int hour, int minute, int second);
std::vector<std::string> SplitLines(const std::string& content);
// The lines of the file, without their line ends.
std::vector<std::string> ReadLines(const std::string& path);

#endif // TEST_SUPPORT_H

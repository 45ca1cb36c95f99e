/*
 * Starts and stops the processes that benchmarks measure against and reads their figures from the
 * system. Sockets, memory and logs are observed from outside, through /proc, the ss tool and the
 * log files, so the measured program needs no hooks. StartSnmptrapd writes a configuration, forks
 * the daemon and returns once its port is bound; the caller later counts its log and ends it with
 * StopProcess. The log format chosen at the start is the one the counting relies on. Failures come
 * back as -1, 0 or an empty string.
 */
#include "BenchSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "TestSupport.h"
#include "TestsBesideTheDisplay.h"

int RunBesideDisplay(int argc, char** argv, const std::function<int()>& benchmark)
{
    // A platform already chosen by the caller is kept.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return RunBesideTheDisplay(argc, argv, benchmark);
}

long ResidentBytes()
{
    FILE* file = std::fopen("/proc/self/statm", "r");
    if (file == nullptr)
        return 0;
    long size = 0;
    long resident = 0;
    if (std::fscanf(file, "%ld %ld", &size, &resident) != 2)
        resident = 0;
    std::fclose(file);
    // The second field of statm is in pages: 2,500 pages of 4,096 bytes are 10,240,000 bytes.
    return resident * sysconf(_SC_PAGESIZE);
}

std::string SnmptrapdPath()
{
    for (const char* path : {"/usr/sbin/snmptrapd", "/usr/bin/snmptrapd"}) {
        if (access(path, X_OK) == 0)
            return path;
    }
    return "";
}

pid_t StartSnmptrapd(const std::string& folder, int port, int receiveBuffer)
{
    const std::string program = SnmptrapdPath();
    if (program.empty()) {
        std::printf("snmptrapd is not installed (bash scripts/install-deps.sh --bench)\n");
        return -1;
    }
    // The inner block closes the file, so its text is written out before the daemon is started.
    const std::string configuration = folder + "/snmptrapd.conf";
    {
        std::ofstream file(configuration, std::ios::trunc);
        file << "disableAuthorization yes\n"
             << "[snmp] serverRecvBuf " << receiveBuffer << "\n";
        if (!file) {
            std::printf("could not write %s\n", configuration.c_str());
            return -1;
        }
    }
    const std::string log = folder + "/snmptrapd.log";
    const std::string output = folder + "/snmptrapd.output";
    const std::string address = "udp:127.0.0.1:" + std::to_string(port);
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        setenv("MIBS", "", 1);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        // -f keeps the daemon in the foreground, so the forked process id remains its own. -C with
        // -c reads only this configuration, -n skips host name lookups, and -F sets the format
        // that CountSnmptrapdTraps searches for.
        execl(program.c_str(), program.c_str(), "-f", "-C", "-c", configuration.c_str(), "-n",
              "-Lf", log.c_str(), "-F", "%v\n", address.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    bool exited = false;
    const bool listening = WaitUntil(
        [&] {
            int status = 0;
            // A child can be reaped only once and later calls no longer return its id, so the flag
            // has to remember it.
            exited = exited || waitpid(child, &status, WNOHANG) == child;
            return exited || UdpPortBound(port);
        },
        std::chrono::seconds(20));
    if (!listening || exited) {
        std::printf("snmptrapd did not start listening on port %d (see %s)\n", port,
                    output.c_str());
        StopProcess(child);
        return -1;
    }
    return child;
}

long CountSnmptrapdTraps(const std::string& folder)
{
    std::ifstream file(folder + "/snmptrapd.log", std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    const std::string text = contents.str();
    // "%v" writes each variable of the trap as "OID = TYPE: value"; the router's trap has one.
    const std::string mark = " = STRING: ";
    long count = 0;
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
        count++;
    return count;
}

namespace {

// The lines of the system's UDP socket tables whose local address ends in the port.
std::vector<std::string> SocketLines(int port)
{
    // Port 162 becomes ":00A2", the form the kernel's tables use. The colon makes the match cover
    // the whole port field.
    char hex[8];
    std::snprintf(hex, sizeof(hex), ":%04X", port);
    std::vector<std::string> lines;
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream file(table);
        std::string line;
        while (std::getline(file, line)) {
            std::istringstream fields(line);
            std::string slot;
            std::string local;
            // The second field is the local address, as in "0100007F:00A2"; the table's heading
            // never matches.
            fields >> slot >> local;
            if (local.size() >= 5 && local.compare(local.size() - 5, 5, hex) == 0)
                lines.push_back(line);
        }
    }
    return lines;
}

} // namespace

// True for a socket of any process on any local address, IPv4 or IPv6, so it does not tell whose
// socket it is.
bool UdpPortBound(int port)
{
    return !SocketLines(port).empty();
}

long UdpReceiveBuffer(int port)
{
    const std::string command = "ss -u -a -m -n -H 'sport = :" + std::to_string(port) + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return 0;
    std::string output;
    char chunk[512];
    while (std::fgets(chunk, sizeof(chunk), pipe) != nullptr)
        output += chunk;
    pclose(pipe);
    // From "skmem:(r0,rb212992,t0" this reads 212992, as atol stops at the comma. Linux reports
    // twice the size a program asked for.
    const size_t at = output.find(",rb");
    return at == std::string::npos ? 0 : std::atol(output.c_str() + at + 3);
}

void StopProcess(pid_t process)
{
    // Accepts the -1 of a failed start. Passed to kill, 0 or -1 would signal a whole group of
    // processes.
    if (process <= 0)
        return;
    kill(process, SIGTERM);
    const bool ended = WaitUntil(
        [process] {
            int status = 0;
            // Success also reaps the process, so it must be a child of this one.
            return waitpid(process, &status, WNOHANG) == process;
        },
        std::chrono::seconds(5));
    if (ended)
        return;
    // SIGKILL can't be caught or ignored, so the wait after it may block.
    kill(process, SIGKILL);
    waitpid(process, nullptr, 0);
}

// Counts newlines, so a last line still being written is not included. A file that can't be opened
// gives 0.
long CountFileLines(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    long lines = 0;
    char buffer[65536];
    // The last, short read fails but still delivers bytes: 100,000 bytes come as 65,536 and then
    // 34,464, which gcount lets through before the loop ends.
    while (file.read(buffer, sizeof(buffer)) || file.gcount() > 0) {
        lines += std::count(buffer, buffer + file.gcount(), '\n');
        if (!file)
            break;
    }
    return lines;
}

/*
 * Gives tests real system resources to work with and cleans up after them. Folders, the redirected
 * standard error and the X server belong to objects whose destructors undo what the constructors
 * did. The rest are free functions that keep no state between calls. The settings and bus writers
 * and the error capture all go through the plain file helpers, which report no failure: a file
 * that can't be read comes back as empty text. The port search tests each candidate by binding and
 * closing sockets, so it reserves nothing for the caller.
 */
#include "TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

bool BindsUdp(int family, int port)
{
    const int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool bound = false;
    if (family == AF_INET6) {
        int off = 0;
        // With this off, the IPv6 wildcard socket claims the port on IPv4 too, so a holder on
        // either family makes the bind fail.
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
        sockaddr_in6 address = {};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(static_cast<uint16_t>(port));
        bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    } else {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(static_cast<uint16_t>(port));
        bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    close(fd);
    return bound;
}

} // namespace

TestFolder::TestFolder()
{
    // mkdtemp overwrites the six X in place, so afterwards the same string holds the folder's real
    // path.
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("could not make a folder for the test: " + pattern);
    fPath = pattern;
}

TestFolder::~TestFolder()
{
    namespace fs = std::filesystem;
    // The overloads that take an error code keep a failed removal from throwing out of the
    // destructor.
    std::error_code error;
    fs::remove_all(fPath, error);
    if (!error)
        return;
    // A test took the rights to a folder away: give them back to every folder, then remove.
    fs::permissions(fPath, fs::perms::owner_all, fs::perm_options::add, error);
    // A folder is visited before the iterator opens it, so its rights are back by the time
    // increment descends into it. Links are skipped because changing their rights would reach the
    // target, which may lie outside the test's folder.
    for (auto entry = fs::recursive_directory_iterator(fPath, error);
         !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
        if (entry->is_directory(error) && !entry->is_symlink(error))
            fs::permissions(entry->path(), fs::perms::owner_all, fs::perm_options::add, error);
        error.clear();
    }
    fs::remove_all(fPath, error);
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        // The condition is asked once more after the deadline, so one that came true during the
        // last sleep still counts.
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

int FreePort()
{
    // Picked by the system from its ephemeral range, then checked on both families.
    for (int attempt = 0; attempt < 100; attempt++) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t length = sizeof(address);
        int port = 0;
        // Port 0 in the address lets the system choose, and getsockname then tells which port it
        // chose.
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        // Closed before the checks, since this socket would itself make BindsUdp fail.
        close(fd);
        if (port != 0 && BindsUdp(AF_INET6, port) && BindsUdp(AF_INET, port))
            return port;
    }
    return 0;
}

QueueState ReceiveQueue(int port)
{
    // Lines of /proc/net/udp and udp6: "sl local:PORT remote:PORT st tx:rx ... drops".
    QueueState state;
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream file(table);
        std::string line;
        // The first line of each table holds the column titles.
        std::getline(file, line);
        while (std::getline(file, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, status, queues;
            fields >> slot >> local >> remote >> status >> queues;
            // The port is the hexadecimal number after the last colon: "0100007F:1F90" gives 1F90,
            // which is 8080.
            const size_t colon = local.rfind(':');
            if (colon == std::string::npos ||
                std::strtol(local.c_str() + colon + 1, nullptr, 16) != port)
                continue;
            // The drops stand in the last column, so the remaining fields are read through to the
            // end.
            std::string last;
            for (std::string field; fields >> field;)
                last = field;
            state.found = true;
            // The receive queue is the half after the colon, in hexadecimal: "00000000:00000300"
            // adds 768. The drops are decimal. Several sockets on one port are summed.
            state.queued += std::strtoll(queues.c_str() + queues.find(':') + 1, nullptr, 16);
            state.drops += std::strtoll(last.c_str(), nullptr, 10);
        }
    }
    return state;
}

StandardErrorCapture::StandardErrorCapture(std::string path) : fPath(std::move(path))
{
    fflush(stderr);
    const int file = open(fPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // When the file can't be opened, fSaved stays -1: standard error is left as it was and Take
    // returns an empty string.
    if (file < 0)
        return;
    fSaved = dup(2);
    // The duplicate doesn't inherit close-on-exec, so programs started meanwhile write to the file
    // too.
    dup2(file, 2);
    close(file);
}

StandardErrorCapture::~StandardErrorCapture()
{
    Take();
}

std::string StandardErrorCapture::Take()
{
    // A second call, such as the destructor's after an explicit Take, finds -1 and does nothing.
    if (fSaved < 0)
        return "";
    fflush(stderr);
    dup2(fSaved, 2);
    close(fSaved);
    fSaved = -1;
    return ReadFile(fPath);
}

std::string WriteQuietBusConfig(const std::string& path, const std::string& socket)
{
    const std::string address = "unix:path=" + socket;
    WriteFile(path, "<busconfig><type>session</type><listen>" + address +
                        "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                        "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    return address;
}

void WriteLoggingSettings(const std::string& configHome, const std::string& logPath)
{
    std::filesystem::create_directories(configHome);
    WriteFile(configHome + "/CorvaneLogSettings", "[Corvane Log Viewer 2.0]\n"
                                                  "Enable Loging=1\n"
                                                  "Enable Inbound Activation=0\n"
                                                  "Enable Outbound Activation=0\n"
                                                  "Enable Inbound Audio Alert=0\n"
                                                  "Enable Outbound Audio Alert=0\n"
                                                  "Log File=" +
                                                      logPath + "\n\n");
}

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
}

time_t LocalTime(int year, int month, int day, int hour, int minute, int second)
{
    struct tm local = {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // A negative value lets mktime decide whether summer time applies at that moment.
    local.tm_isdst = -1;
    return mktime(&local);
}

// Counts line ends, so an unfinished last line is left out: "a\nb" gives 1, where SplitLines gives
// two pieces.
size_t CountLines(const std::string& content)
{
    size_t count = 0;
    for (char byte : content)
        count += byte == '\n';
    return count;
}

// Each piece keeps its line end, so the pieces joined give the content again; a final line end
// adds no empty piece.
std::vector<std::string> SplitLines(const std::string& content)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = content.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(content.substr(start, end - start + 1));
    if (start < content.size())
        lines.push_back(content.substr(start));
    return lines;
}

std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream file(path, std::ios::binary);
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

XServer::XServer(const std::string& screen)
{
    int ready[2];
    if (pipe(ready) != 0)
        return;
    fPid = fork();
    if (fPid == 0) {
        // The signal comes when the thread that forked ends, so create the object on a thread that
        // outlives its use.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(ready[0]);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 1);
        dup2(quiet, 2);
        const std::string fd = std::to_string(ready[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset", "-screen",
               "0", screen.c_str(), static_cast<char*>(nullptr));
        // Reached only when Xvfb could not be started; _exit skips the exit handlers and buffered
        // output copied from the parent.
        _exit(127);
    }
    // While the parent held this end open, the read below would never see the end of the pipe if
    // Xvfb quit without a number.
    close(ready[1]);
    std::string number;
    char digit;
    // Blocks until the server has written its number and a line end: "99\n" becomes ":99".
    while (fPid > 0 && read(ready[0], &digit, 1) == 1 && digit != '\n')
        number += digit;
    close(ready[0]);
    if (!number.empty())
        fDisplay = ":" + number;
}

void XServer::Kill()
{
    if (fPid > 0) {
        kill(fPid, SIGKILL);
        waitpid(fPid, nullptr, 0);
        // Keeps the destructor from signalling a process id that the system may have given to
        // another process.
        fPid = -1;
    }
}

XServer::~XServer()
{
    if (fPid > 0) {
        kill(fPid, SIGTERM);
        waitpid(fPid, nullptr, 0);
    }
}

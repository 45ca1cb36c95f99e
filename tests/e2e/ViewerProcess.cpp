/*
 * Runs the viewer and its helper programs as child processes for the end-to-end tests and tells
 * the tests when their effects can be checked. Start spawns the viewer with pipes that a reader
 * thread drains into two strings under a lock, while the test thread polls those strings and the
 * child's state until a time-out. A map shared by the process links each port to a counters file,
 * which lets WaitUntilTaken and CountersWatch look into a running viewer knowing only its port.
 * The remaining helpers send datagrams and compare log lines.
 */
#include "ViewerProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include <EndpointCounters.h>

extern char** environ;

namespace {

// Where the program started on each port keeps its receiver's counters.
std::mutex gCountersLock;
// Start adds an entry, the destructor of the same ViewerProcess removes it, and CounterFile reads
// it, each under gCountersLock. A later start on the same port replaces the path.
std::map<int, std::string> gCounterFiles;

// The environment of the test without a display, with these variables set.
std::vector<std::string> HeadlessEnvironment(const std::string& configHome)
{
    std::vector<std::string> result;
    for (char** variable = environ; *variable != nullptr; variable++) {
        const std::string entry = *variable;
        // An entry without '=' gives npos here, so the whole entry counts as its name.
        const std::string name = entry.substr(0, entry.find('='));
        // These are dropped even when nothing replaces them, so the desktop and settings of
        // whoever runs the tests cannot leak in. Start appends a test's own variables afterwards,
        // so a WAYLAND_DISPLAY given there is the only one in the list.
        if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "XDG_CONFIG_HOME" ||
            name == "XDG_STATE_HOME" || name == "XDG_RUNTIME_DIR" || name == "QT_QPA_PLATFORM")
            continue;
        result.push_back(entry);
    }
    if (!configHome.empty()) {
        // State and runtime folders become siblings of the settings folder: for /tmp/t/config they
        // are /tmp/t/state and /tmp/t/runtime-<pid>, with the pid of the test process, not of the
        // program. Programs started by one test process with the same settings folder therefore
        // share them.
        result.push_back("XDG_CONFIG_HOME=" + configHome);
        result.push_back("XDG_STATE_HOME=" +
                         std::filesystem::path(configHome).parent_path().string() + "/state");
        // Qt wants a private runtime folder; one beside the settings keeps it quiet.
        const std::string runtime = std::filesystem::path(configHome).parent_path().string() +
                                    "/runtime-" + std::to_string(getpid());
        mkdir(runtime.c_str(), 0700);
        result.push_back("XDG_RUNTIME_DIR=" + runtime);
    }
    return result;
}

// The pointers borrow the strings' own buffers, so the vector must outlive the result and stay
// unchanged while it is used. The closing null is the end mark that posix_spawn expects of both
// argv and envp.
std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Starts the program with its standard streams on the descriptors given (-1: /dev/null).
pid_t Spawn(std::vector<std::string> arguments, std::vector<std::string> environment, int input,
            int output, int errors)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int descriptors[] = {input, output, errors};
    for (int target = 0; target < 3; target++) {
        // The pipes are opened with O_CLOEXEC, but a copy made by dup2 does not carry that flag.
        // The child thus keeps descriptors 0 to 2 and loses the original pipe ends when the
        // program starts.
        if (descriptors[target] >= 0)
            posix_spawn_file_actions_adddup2(&actions, descriptors[target], target);
        else
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                             target == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    std::vector<char*> argv = Pointers(arguments);
    std::vector<char*> envp = Pointers(environment);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so the first argument has to be a path to the program. It
    // returns an error number rather than setting errno.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Follows the shell's convention: an exit with 3 gives 3, an end by SIGTERM (15) gives 143, by
// SIGKILL (9) gives 137. Real results are never negative, which leaves -1 free to mean "no
// status".
int ExitStatus(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// Waits for the child's end; its exit status, or -1 when it still runs after the time-out.
int Reap(pid_t pid, std::chrono::milliseconds timeout)
{
    int exitStatus = -1;
    WaitUntil(
        [&] {
            int status = 0;
            // With WNOHANG the result is 0 while the child runs. An error other than EINTR, such
            // as ECHILD for a child already reaped, ends the wait at once and leaves -1 as the
            // result.
            const pid_t result = waitpid(pid, &status, WNOHANG);
            if (result == pid)
                exitStatus = ExitStatus(status);
            return result == pid || (result < 0 && errno != EINTR);
        },
        timeout);
    return exitStatus;
}

} // namespace

ViewerProcess::~ViewerProcess()
{
    // A program that has not ended 10 seconds after SIGTERM is killed, so that a hanging viewer
    // cannot outlive its test.
    if (fPid > 0 && Stop(SIGTERM, 10s) < 0)
        Stop(SIGKILL, 10s);
    // Still needed when Running() has already reaped the child, since that leaves the thread
    // unjoined, and destroying a joinable std::thread terminates the process.
    if (fReader.joinable())
        fReader.join();
    std::lock_guard<std::mutex> guard(gCountersLock);
    const auto found = gCounterFiles.find(fCountersPort);
    // Another ViewerProcess may have started on this port since. Comparing the path keeps its
    // entry in place.
    if (found != gCounterFiles.end() && found->second == fCountersFolder / "endpoint-counters")
        gCounterFiles.erase(found);
}

bool ViewerProcess::Start(const std::vector<std::string>& arguments, const std::string& configHome,
                          const std::vector<std::string>& environment,
                          const std::vector<std::string>& launcher)
{
    // Before a second Start on the same object, WaitForExit must have returned the first run's
    // status: it joins the reader, and assigning over a joinable std::thread terminates the
    // process.
    int output[2];
    int errors[2];
    if (pipe2(output, O_CLOEXEC) != 0)
        return false;
    if (pipe2(errors, O_CLOEXEC) != 0) {
        close(output[0]);
        close(output[1]);
        return false;
    }
    // The launcher's words come first, so the launcher is the program spawned and the viewer's
    // path and arguments are its last arguments.
    std::vector<std::string> argv = launcher;
    argv.push_back(VIEWER_PATH);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> variables = HeadlessEnvironment(configHome);
    variables.insert(variables.end(), environment.begin(), environment.end());
    // The receiver's counters, for WaitUntilTaken: a launcher that changes the user could not
    // write them here.
    if (launcher.empty()) {
        // The number kept when no --port is among the arguments. With several, the last one
        // counts, and a --port at the very end without a value is passed over by the loop's bound.
        int port = 162;
        for (size_t index = 0; index + 1 < arguments.size(); index++) {
            if (arguments[index] == "--port")
                port = std::atoi(arguments[index + 1].c_str());
        }
        fCountersPort = port;
        const std::string counters = fCountersFolder / "endpoint-counters";
        variables.push_back("CORVANE_ENDPOINT_COUNTERS=" + counters);
        std::lock_guard<std::mutex> guard(gCountersLock);
        gCounterFiles[port] = counters;
    }
    fPid = Spawn(argv, variables, -1, output[1], errors[1]);
    // The parent must give up its write ends, or the reader would never see the end of the pipes
    // after the program closes them.
    close(output[1]);
    close(errors[1]);
    if (fPid < 0) {
        close(output[0]);
        close(errors[0]);
        return false;
    }
    fStatus = -1;
    // The reader thread owns both read ends from here on and closes them itself.
    fReader = std::thread(&ViewerProcess::_Collect, this, output[0], errors[0]);
    return true;
}

bool ViewerProcess::StartListening(int port, const std::string& configHome,
                                   const std::vector<std::string>& more)
{
    std::vector<std::string> arguments{"--port", std::to_string(port)};
    arguments.insert(arguments.end(), more.begin(), more.end());
    // A program that ends before it listens fails this early, because WaitForOutput also stops
    // waiting once the child is gone.
    return Start(arguments, configHome) &&
           WaitForOutput("Bound Port " + std::to_string(port) + "... Listening\n");
}

void ViewerProcess::_Collect(int outputPipe, int errorPipe)
{
    pollfd descriptors[] = {{outputPipe, POLLIN, 0}, {errorPipe, POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        // poll skips entries with a negative descriptor, so setting fd to -1 takes a finished pipe
        // out of the set. The wait has no time-out: the thread lasts until every holder of the
        // write ends, including any children of the program, has closed them.
        if (poll(descriptors, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int index = 0; index < 2; index++) {
            // A closed pipe may report POLLHUP without POLLIN, so any event leads to a read, and a
            // read of 0 bytes marks the end.
            if (descriptors[index].fd < 0 || descriptors[index].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t count = read(descriptors[index].fd, buffer, sizeof(buffer));
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0) {
                close(descriptors[index].fd);
                descriptors[index].fd = -1;
                open--;
                continue;
            }
            // Held only for the append, never during poll or read, so Output() and Errors() do not
            // wait for the program to write.
            std::lock_guard<std::mutex> guard(fLock);
            (index == 0 ? fOutput : fErrors).append(buffer, static_cast<size_t>(count));
        }
    }
    // Reached with open descriptors only when poll failed.
    for (const pollfd& descriptor : descriptors) {
        if (descriptor.fd >= 0)
            close(descriptor.fd);
    }
}

bool ViewerProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout)
{
    WaitUntil([&] { return Output().find(text) != std::string::npos || !Running(); }, timeout);
    // Looked up again because the wait also ends when the program does, which says nothing about
    // the text.
    return Output().find(text) != std::string::npos;
}

std::string ViewerProcess::Output() const
{
    std::lock_guard<std::mutex> guard(fLock);
    return fOutput;
}

std::string ViewerProcess::Errors() const
{
    std::lock_guard<std::mutex> guard(fLock);
    return fErrors;
}

// Reaps the child when it finds it ended, which can be done only once. The status therefore goes
// into fStatus, where a later WaitForExit finds it, and fPid becomes -1 so that the old pid is
// neither waited for nor signalled again.
bool ViewerProcess::Running()
{
    if (fPid <= 0)
        return false;
    int status = 0;
    if (waitpid(fPid, &status, WNOHANG) == fPid) {
        fStatus = ExitStatus(status);
        fPid = -1;
        return false;
    }
    return true;
}

int ViewerProcess::WaitForExit(std::chrono::milliseconds timeout)
{
    if (fPid > 0) {
        const int status = Reap(fPid, timeout);
        // After a time-out fPid and the reader are left as they were, so the caller can wait or
        // signal again, as the destructor does with SIGKILL.
        if (status < 0)
            return -1;
        fStatus = status;
        fPid = -1;
    }
    // Everything the program wrote is collected once its pipes closed.
    if (fReader.joinable())
        fReader.join();
    return fStatus;
}

int ViewerProcess::Stop(int signal, std::chrono::milliseconds timeout)
{
    // The check matters: kill with a pid of -1 would signal every process the test may signal.
    if (fPid > 0)
        kill(fPid, signal);
    return WaitForExit(timeout);
}

int RunProgram(const std::vector<std::string>& arguments, const std::string& input,
               std::chrono::milliseconds timeout)
{
    int feed[2];
    if (pipe2(feed, O_CLOEXEC) != 0)
        return -1;
    // Unlike the viewer, these programs get the test's environment unchanged. Their standard
    // output is discarded and their errors go to the test's own.
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; variable++)
        environment.push_back(*variable);
    const pid_t pid = Spawn(arguments, environment, feed[0], -1, STDERR_FILENO);
    // With the child's copy as the only read end, a child that ends early makes the write below
    // fail. Otherwise the writer could block for good on a full pipe.
    close(feed[0]);
    if (pid < 0) {
        close(feed[1]);
        return -1;
    }
    // A writer of our own, so that a long input cannot hold the wait below.
    std::thread writer([&input, fd = feed[1]] {
        // Writing to a pipe without readers raises SIGPIPE, which would end the test process by
        // default. Ignored, it turns into a failed write that ends the loop. The setting holds for
        // the whole process, not just this thread.
        signal(SIGPIPE, SIG_IGN);
        size_t written = 0;
        while (written < input.size()) {
            const ssize_t count = write(fd, input.data() + written, input.size() - written);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            written += static_cast<size_t>(count);
        }
        // Gives the child the end of its input; a program that reads to the end would otherwise
        // wait until the time-out.
        close(fd);
    });
    int status = Reap(pid, timeout);
    // The killed child is reaped as well so that no zombie stays, but the result remains -1.
    if (status < 0) {
        kill(pid, SIGKILL);
        Reap(pid, 10s);
    }
    // Must come before the return, as the thread reads the caller's input by reference. The child
    // is gone by now, so a pending write fails rather than blocks.
    writer.join();
    return status;
}

int SendTraps(const std::vector<std::string>& arguments, const std::string& input)
{
    std::vector<std::string> argv{TRAP_SEND_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProgram(argv, input);
}

std::string RouterPrefix()
{
    // Measured once per test process by sending the text "x" to a socket of our own. A failed
    // attempt is kept too, so later calls return the same empty prefix.
    static const std::string prefix = [] {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        std::string result;
        // The address has port 0, so the kernel picks a free port and getsockname tells which.
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            SendTraps({"127.0.0.1", std::to_string(ntohs(address.sin_port)), "x"}) == 0) {
            char buffer[512];
            // SendTraps returns only after the sender has exited, so nothing needs waiting for. If
            // no datagram is there, the receive fails at once and the prefix stays empty.
            const ssize_t count = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
            // 74 bytes of prefix, the "x" and the line end make 76; another length or ending is
            // not accepted as a prefix.
            if (count == 76 && std::string(buffer + 74, 2) == "x\n")
                result.assign(buffer, 74);
        }
        close(fd);
        return result;
    }();
    return prefix;
}

std::string RouterTrap(const std::string& text)
{
    return RouterPrefix() + text + "\n";
}

bool HasIPv6Loopback()
{
    const int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in6 address = {};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    // The port is 0, so a port in use cannot make this fail; the result depends on the address
    // itself.
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return bound;
}

DatagramSender::DatagramSender(const std::string& address, int port) : fSocket(-1)
{
    sockaddr_in6 address6 = {};
    sockaddr_in address4 = {};
    if (inet_pton(AF_INET6, address.c_str(), &address6.sin6_addr) == 1) {
        address6.sin6_family = AF_INET6;
        address6.sin6_port = htons(static_cast<uint16_t>(port));
        const auto* bytes = reinterpret_cast<const unsigned char*>(&address6);
        fAddress.assign(bytes, bytes + sizeof(address6));
    } else if (inet_pton(AF_INET, address.c_str(), &address4.sin_addr) == 1) {
        address4.sin_family = AF_INET;
        address4.sin_port = htons(static_cast<uint16_t>(port));
        const auto* bytes = reinterpret_cast<const unsigned char*>(&address4);
        fAddress.assign(bytes, bytes + sizeof(address4));
    } else {
        return;
    }
    // The two address structures differ in size, so the length of the stored bytes is enough to
    // tell the family.
    const int family = fAddress.size() == sizeof(sockaddr_in6) ? AF_INET6 : AF_INET;
    fSocket = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

DatagramSender::~DatagramSender()
{
    if (fSocket >= 0)
        close(fSocket);
}

bool DatagramSender::Send(const std::string& bytes)
{
    if (fSocket < 0)
        return false;
    // Full buffers are expected when a test sends in bursts, so ENOBUFS and EAGAIN are retried
    // after a pause of 1 ms, which allows about a second in all. EINTR is retried without a pause,
    // and other errors give up at once.
    for (int attempt = 0; attempt < 1000; attempt++) {
        const ssize_t sent =
            sendto(fSocket, bytes.data(), bytes.size(), 0,
                   reinterpret_cast<const sockaddr*>(fAddress.data()), fAddress.size());
        if (sent == static_cast<ssize_t>(bytes.size()))
            return true;
        if (sent < 0 && errno != EINTR && errno != ENOBUFS && errno != EAGAIN)
            return false;
        if (sent < 0 && errno != EINTR)
            std::this_thread::sleep_for(1ms);
    }
    return false;
}

namespace {

// The counters of a program that keeps them in the file, mapped for reading as long as this
// lives.
class CountersView
{
public:
    explicit CountersView(const std::string& path)
    {
        const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0)
            return;
        struct stat status = {};
        // Touching a mapped page beyond the end of the file raises SIGBUS, so a file still too
        // short for the structure counts as having no counters.
        if (fstat(file, &status) == 0 &&
            status.st_size >= static_cast<off_t>(sizeof(BPrivate::EndpointCounters))) {
            void* memory =
                mmap(nullptr, sizeof(BPrivate::EndpointCounters), PROT_READ, MAP_SHARED, file, 0);
            if (memory != MAP_FAILED)
                fCounters = static_cast<const BPrivate::EndpointCounters*>(memory);
        }
        close(file);
    }

    ~CountersView()
    {
        if (fCounters != nullptr)
            munmap(const_cast<BPrivate::EndpointCounters*>(fCounters),
                   sizeof(BPrivate::EndpointCounters));
    }

    // A copy would unmap the same memory a second time.
    CountersView(const CountersView&) = delete;
    CountersView& operator=(const CountersView&) = delete;

    const BPrivate::EndpointCounters* Counters() const { return fCounters; }

private:
    const BPrivate::EndpointCounters* fCounters = nullptr;
};

std::string CounterFile(int port)
{
    std::lock_guard<std::mutex> guard(gCountersLock);
    const auto found = gCounterFiles.find(port);
    return found != gCounterFiles.end() ? found->second : std::string();
}

// True when every receiver waits for its socket, having told of everything it read, and every
// datagram queued has been taken.
bool ReceiversIdle(const BPrivate::EndpointCounters& counters)
{
    // With 1 receiver waiting of 1, 7 queued and 7 taken, this is true; with 6 taken, one datagram
    // is still to be handled.
    return counters.waiting.load() == counters.receivers.load() &&
           counters.queued.load() == counters.taken.load();
}

} // namespace

bool WaitUntilTaken(int port, std::chrono::milliseconds timeout)
{
    if (!DatagramSender("127.0.0.1", port).Send("sync"))
        return false;
    const std::string file = CounterFile(port);
    // Optional because there may be no file for the port, and filled with emplace because the view
    // cannot be copied. Without counters, only the emptiness of the socket's queue decides.
    std::optional<CountersView> view;
    if (!file.empty())
        view.emplace(file);
    return WaitUntil(
        [&] {
            const BPrivate::EndpointCounters* counters = view ? view->Counters() : nullptr;
            // Idle before and after the socket is found empty, without waking in between:
            // then nothing was read and not yet queued while the socket was looked at.
            const uint64 wakeUps = counters != nullptr ? counters->wakeUps.load() : 0;
            if (counters != nullptr && !ReceiversIdle(*counters))
                return false;
            const QueueState state = ReceiveQueue(port);
            if (!state.found || state.queued != 0)
                return false;
            // If wakeUps was 12 before the look at the socket and is 13 now, a receiver ran in
            // between and may have taken a datagram out of it, so this round does not count.
            return counters == nullptr ||
                   (ReceiversIdle(*counters) && counters->wakeUps.load() == wakeUps);
        },
        timeout);
}

// The path is looked up once, so the viewer must have been started on the port before the watch is
// made.
CountersWatch::CountersWatch(int port) : fPath(CounterFile(port)) {}

uint64_t CountersWatch::Dropped() const
{
    // Mapped anew for each call, so a file that appears after the watch was made is still found. A
    // 0 can mean no losses or no counters; Found() tells the two apart.
    CountersView view(fPath);
    return view.Counters() != nullptr ? view.Counters()->dropped.load() : 0;
}

uint64_t CountersWatch::Refused() const
{
    CountersView view(fPath);
    return view.Counters() != nullptr ? view.Counters()->refused.load() : 0;
}

bool CountersWatch::Found() const
{
    CountersView view(fPath);
    return view.Counters() != nullptr;
}

std::string WaitForLines(const std::string& path, size_t lines, std::chrono::milliseconds timeout)
{
    std::string content;
    // Each round keeps what it read, so after a time-out the caller gets the last content,
    // possibly with fewer lines, and has to count them itself.
    WaitUntil([&] { return CountLines(content = ReadFile(path)) >= lines; }, timeout);
    return content;
}

time_t ArrivalClockNow()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

std::string TimeColumn(time_t moment)
{
    tm local = {};
    localtime_r(&moment, &local);
    char text[32];
    // Month, day and hour have no leading zero, minutes and seconds have two digits: 5 January,
    // 09:03:07 gives "1/5 9:03:07". tm_mon counts from 0, hence the 1 added.
    snprintf(text, sizeof(text), "%d/%d %d:%02d:%02d", local.tm_mon + 1, local.tm_mday,
             local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

bool IsTimeColumn(const std::string& text)
{
    // Checks each field's range but not the calendar: "2/31 0:00:00" matches, while "01/5 9:03:07"
    // and "1/5 24:00:00" do not.
    static const std::regex kShape("(1[0-2]|[1-9])/(3[01]|[12][0-9]|[1-9]) (2[0-3]|1[0-9]|[0-9])"
                                   ":[0-5][0-9]:[0-5][0-9]");
    return std::regex_match(text, kShape);
}

bool IsLogLine(const std::string& line, const std::string& rest, time_t from, time_t to)
{
    // Only the first tab separates the time, so rest may contain tabs itself and must equal
    // everything after it.
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || line.compare(tab + 1, std::string::npos, rest) != 0)
        return false;
    const std::string time = line.substr(0, tab);
    // The column has no year, so each second of the range is formatted and compared as text. Both
    // ends are included: from 100 to 102 tries three moments, and a from later than to matches
    // nothing.
    for (time_t moment = from; moment <= to; moment++) {
        if (time == TimeColumn(moment))
            return true;
    }
    return false;
}

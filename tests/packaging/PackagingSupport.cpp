/*
 * Runs external programs for the packaging tests and makes the package and the installed tree they
 * look at. A child is spawned with its output and errors going to files, then polled until it ends
 * or its deadline passes. RunCommand does both in one call, while Background keeps the process id
 * between calls so that a test can read the output meanwhile. The package and the installed tree
 * are made through RunCommand on first request and kept in function-local statics, failures
 * included.
 */
#include "PackagingSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The pointers refer into the strings, so texts must stay alive and unchanged until the spawn is
// done. The closing null marks the end of the list, as argv and envp need.
std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Starts the program (looked up on PATH) with standard input from /dev/null and its output
// and errors into the two files.
pid_t Spawn(std::vector<std::string> arguments, std::vector<std::string> environment,
            const std::string& output, const std::string& errors)
{
    // An empty list means the test's own environment; any other list replaces it entirely, with
    // nothing merged in.
    if (environment.empty()) {
        for (char** variable = environ; *variable != nullptr; variable++)
            environment.push_back(*variable);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<char*> argv = Pointers(arguments);
    std::vector<char*> envp = Pointers(environment);
    pid_t pid = -1;
    // posix_spawnp returns an error number on failure and may leave pid unspecified, so it is set
    // back to -1.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for the child's end: its exit status, or -1 when it still runs after the time-out.
int Reap(pid_t pid, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        // WNOHANG gives 0 while the child runs. Asking before looking at the clock still collects
        // a child that ended just at the deadline.
        const pid_t result = waitpid(pid, &status, WNOHANG);
        if (result == pid) {
            if (WIFEXITED(status))
                return WEXITSTATUS(status);
            // A program ended by SIGKILL (9) gives 137, so it differs from the -1 of a time-out.
            return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
        }
        if ((result < 0 && errno != EINTR) || Clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(2ms);
    }
}

Package Build()
{
    Package package;
    // Static, because the returned paths point into this folder after Build has returned.
    static TestFolder folder;
    if (folder.Path().empty()) {
        package.error = "no folder for the package";
        return package;
    }
    // The unpacked programs are also run as a user without privileges.
    chmod(folder.Path().c_str(), 0755);
    // make test hands over the package that make deb built from its release build; without
    // one, the package is made from this build tree.
    if (const char* given = std::getenv("CORVANE_PACKAGE"); given != nullptr && given[0] != '\0') {
        if (!std::filesystem::is_regular_file(given)) {
            package.error = std::string("CORVANE_PACKAGE names no package: ") + given;
            return package;
        }
        package.path = given;
    } else {
        const Outcome built = RunCommand(
            {"cpack", "--config", CPACK_CONFIG, "-G", "DEB", "-B", folder / "out"}, {}, 110s);
        const Outcome architecture = RunCommand({"dpkg", "--print-architecture"});
        // dpkg ends its answer with a newline, which is cut off: "amd64\n" gives a name ending in
        // "_amd64.deb".
        std::string name = std::string("corvane-log-viewer_") + PROJECT_VERSION + "_" +
                           architecture.output.substr(0, architecture.output.find('\n')) + ".deb";
        if (built.status != 0 || !std::filesystem::exists(folder / "out/" + name)) {
            package.error = "cpack did not make " + name + ":\n" + built.output + built.errors;
            return package;
        }
        package.path = folder / "out/" + name;
    }
    // A failed unpacking leaves only tree empty, with path set and no error, so users of tree have
    // to check it themselves.
    if (RunCommand({"dpkg-deb", "-x", package.path, folder / "tree"}).status == 0)
        package.tree = folder / "tree";
    return package;
}

} // namespace

Outcome RunCommand(const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment, std::chrono::milliseconds timeout)
{
    Outcome outcome;
    TestFolder folder;
    const pid_t pid = Spawn(arguments, environment, folder / "output", folder / "errors");
    if (pid < 0)
        return outcome;
    outcome.status = Reap(pid, timeout);
    // The child may still be running: it is killed, then waited for again so that no zombie stays.
    // That second result is dropped, and the caller sees -1 rather than 137.
    if (outcome.status < 0) {
        kill(pid, SIGKILL);
        Reap(pid, 10s);
        outcome.status = -1;
    }
    outcome.output = ReadFile(folder / "output");
    outcome.errors = ReadFile(folder / "errors");
    return outcome;
}

bool HasProgram(const std::string& name)
{
    // The name is passed as $0 instead of being put into the script, so the shell does not parse
    // it.
    return RunCommand({"sh", "-c", "command -v \"$0\"", name}).status == 0;
}

Background::~Background()
{
    // A Stop that times out keeps fPid, which lets the second call reach the same process.
    if (fPid > 0 && Stop(SIGTERM, 10s) < 0)
        Stop(SIGKILL, 10s);
}

bool Background::Start(const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment)
{
    fPid = Spawn(arguments, environment, fFolder / "output", fFolder / "errors");
    return fPid > 0;
}

bool Background::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    // The whole file is read again each round, so a text written in several pieces is found too.
    while (Output().find(text) == std::string::npos) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::string Background::Output() const
{
    return ReadFile(fFolder / "output");
}

std::string Background::Errors() const
{
    return ReadFile(fFolder / "errors");
}

int Background::Stop(int signal, std::chrono::milliseconds timeout)
{
    // Without a running child the last status is returned. The check also matters because kill
    // with -1 would signal every process the user may signal.
    if (fPid <= 0)
        return fStatus;
    kill(fPid, signal);
    fStatus = Reap(fPid, timeout);
    // Once the child is reaped, the system may give its id to another process, so it is forgotten
    // here.
    if (fStatus >= 0)
        fPid = -1;
    return fStatus;
}

const Package& BuiltPackage()
{
    static const Package package = Build();
    return package;
}

const Installed& InstalledTree()
{
    static const Installed installed = [] {
        Installed tree;
        static TestFolder folder;
        const std::string prefix = folder / "prefix";
        const Outcome done = RunCommand({"cmake", "--install", BUILD_DIR, "--prefix", prefix});
        if (done.status != 0) {
            tree.error = "cmake --install failed:\n" + done.output + done.errors;
            return tree;
        }
        // Set only after success, since an empty prefix is how callers recognise a failure.
        tree.prefix = prefix;
        tree.report = done.output;
        return tree;
    }();
    return installed;
}

std::vector<std::string> FieldValues(const std::string& text, const std::string& field)
{
    std::vector<std::string> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos)
            continue;
        line = line.substr(start);
        // The first of either sign parts name from value, so "Depends: libc6 (>= 2.34)" splits at
        // the colon and "Icon=name" at the equals sign.
        const size_t separator = line.find_first_of(":=");
        if (separator == std::string::npos || line.substr(0, separator) != field)
            continue;
        const size_t value = line.find_first_not_of(' ', separator + 1);
        // A field without a value still counts as an occurrence and adds an empty string.
        values.push_back(value == std::string::npos ? "" : line.substr(value));
    }
    return values;
}

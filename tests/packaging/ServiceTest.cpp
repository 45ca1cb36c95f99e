// The packaged systemd units: systemd-analyze accepts them, and the packaged program started
// the way the system unit starts it (its environment, its folders, a user of no privilege)
// listens, takes a trap and logs it into its state folder.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "PackagingSupport.h"
#include "ViewerProcess.h"

namespace {

const char* kSystemUnit = "/usr/lib/systemd/system/corvane-log-viewer.service";
const char* kUserUnit = "/usr/lib/systemd/user/corvane-log-viewer.service";

// The user the test runs the program as when it runs as root: nobody.
constexpr uid_t kUnprivileged = 65534;

std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream stream(text);
    std::string word;
    while (stream >> word)
        words.push_back(word);
    return words;
}

// The system calls of each of systemd's named sets ("@system-service"), as systemd itself
// lists them, the sets within a set included.
std::map<std::string, std::vector<std::string>> SystemCallSets()
{
    std::map<std::string, std::vector<std::string>> sets;
    const Outcome listed = RunCommand({"systemd-analyze", "syscall-filter"});
    std::string current;
    for (const std::string& line : SplitLines(listed.output)) {
        const std::vector<std::string> words = Words(line);
        if (words.empty() || words[0][0] == '#')
            continue;
        if (line[0] == '@')
            current = words[0];
        else if (!current.empty())
            sets[current].push_back(words[0]);
    }
    return sets;
}

void Expand(const std::map<std::string, std::vector<std::string>>& sets, const std::string& name,
            std::set<std::string>* calls)
{
    if (name[0] != '@') {
        calls->insert(name);
        return;
    }
    const auto found = sets.find(name);
    if (found == sets.end())
        return;
    for (const std::string& member : found->second)
        Expand(sets, member, calls);
}

// The launcher's arguments that apply the unit's SystemCallFilter= (the calls written to
// `callsFile`), SystemCallErrorNumber=, RestrictAddressFamilies=, MemoryDenyWriteExecute=,
// ProtectProc= and ProcSubset= (as root, who can mount a /proc; the user then nobody), ending
// in "--"; empty when the unit asks for what the launcher cannot do.
std::vector<std::string> Sandbox(const std::string& unit, const std::string& callsFile, bool asRoot)
{
    const auto only = [&unit](const char* field) {
        const std::vector<std::string> values = FieldValues(unit, field);
        return values.size() == 1 ? values[0] : std::string("<") + field + " not once>";
    };
    EXPECT_EQ(only("SystemCallErrorNumber"), "EPERM");
    EXPECT_EQ(only("NoNewPrivileges"), "yes");
    std::vector<std::string> arguments{UNIT_SANDBOX_PATH};

    const std::map<std::string, std::vector<std::string>> sets = SystemCallSets();
    std::set<std::string> calls;
    for (const std::string& line : FieldValues(unit, "SystemCallFilter")) {
        const bool deny = line[0] == '~';
        std::set<std::string> named;
        for (const std::string& word : Words(deny ? line.substr(1) : line))
            Expand(sets, word, &named);
        EXPECT_FALSE(named.empty()) << line;
        for (const std::string& call : named) {
            if (deny)
                calls.erase(call);
            else
                calls.insert(call);
        }
    }
    if (calls.empty())
        return {};
    std::string list;
    for (const std::string& call : calls)
        list += call + "\n";
    WriteFile(callsFile, list);
    arguments.insert(arguments.end(), {"--syscalls", callsFile});

    std::string families;
    for (const std::string& family : Words(only("RestrictAddressFamilies"))) {
        const std::map<std::string, std::string> names{
            {"AF_INET", "inet"}, {"AF_INET6", "inet6"}, {"AF_UNIX", "unix"}};
        if (names.count(family) == 0)
            return {};
        families += (families.empty() ? "" : ",") + names.at(family);
    }
    arguments.insert(arguments.end(), {"--families", families});
    EXPECT_EQ(only("MemoryDenyWriteExecute"), "yes");
    arguments.push_back("--deny-write-execute");
    EXPECT_EQ(only("ProtectProc"), "invisible");
    EXPECT_EQ(only("ProcSubset"), "pid");
    if (asRoot)
        arguments.insert(arguments.end(),
                         {"--proc-invisible", "--user", std::to_string(kUnprivileged)});
    arguments.push_back("--");
    return arguments;
}

// The unit with its program named by its place in the unpacked tree instead of /usr/bin.
std::string UnitForTree(const std::string& unit, const std::string& tree)
{
    std::string text = ReadFile(tree + unit);
    const std::string from = "ExecStart=/usr/bin/";
    const size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), "ExecStart=" + tree + "/usr/bin/");
    return text;
}

class ServiceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        const Package& package = BuiltPackage();
        ASSERT_FALSE(package.tree.empty()) << package.error;
        fTree = package.tree;
    }

    // systemd-analyze verify on the unit: it must pass without a word. Documentation= is
    // looked up in the package's own manual pages.
    void Verify(const char* unit, bool user)
    {
        if (!HasProgram("systemd-analyze"))
            GTEST_SKIP() << "systemd-analyze is not installed (package systemd)";
        TestFolder folder;
        const std::string copy = folder / std::filesystem::path(unit).filename().string();
        WriteFile(copy, UnitForTree(unit, fTree));
        mkdir((folder / "runtime").c_str(), 0700);
        std::vector<std::string> environment{"PATH=/usr/bin:/bin:/usr/sbin:/sbin",
                                             "MANPATH=" + fTree + "/usr/share/man",
                                             "XDG_RUNTIME_DIR=" + folder / "runtime"};
        std::vector<std::string> command{"systemd-analyze"};
        if (user)
            command.push_back("--user");
        command.insert(command.end(), {"verify", copy});
        const Outcome verified = RunCommand(command, environment);
        EXPECT_EQ(verified.status, 0) << verified.output << verified.errors;
        EXPECT_EQ(verified.output + verified.errors, "");
    }

    // Starts the packaged program as the system unit starts it (its environment, its folders, a
    // user of no privilege; inside the unit's restrictions when sandboxed) and checks that it
    // listens, takes a trap, logs it into its state folder and prints it.
    void RunLikeTheUnit(bool sandboxed)
    {
        const std::string unit = ReadFile(fTree + kSystemUnit);
        TestFolder folder;
        const std::string root = folder.Path();
        // Where systemd puts each kind of folder of a system service, under the test's root.
        const std::map<std::string, std::string> specifiers{{"%E", root + "/etc"},
                                                            {"%S", root + "/var/lib"},
                                                            {"%C", root + "/var/cache"},
                                                            {"%t", root + "/run"}};
        const bool asRoot = geteuid() == 0;
        const uid_t user = asRoot ? kUnprivileged : geteuid();
        chmod(root.c_str(), 0755);

        // The folders the unit asks for, made as systemd makes them: the configuration is the
        // administrator's, the others the service's own.
        struct Folder
        {
            const char* key;
            const char* base;
            bool owned;
        };
        const Folder kFolders[] = {{"ConfigurationDirectory", "%E", false},
                                   {"StateDirectory", "%S", true},
                                   {"CacheDirectory", "%C", true},
                                   {"RuntimeDirectory", "%t", true}};
        std::map<std::string, std::string> folders;
        for (const Folder& kind : kFolders) {
            const std::vector<std::string> names = FieldValues(unit, kind.key);
            ASSERT_EQ(names.size(), 1u) << kind.key;
            const std::string path = specifiers.at(kind.base) + "/" + names[0];
            std::filesystem::create_directories(path);
            if (kind.owned) {
                ASSERT_EQ(chown(path.c_str(), user, user), 0) << path;
            }
            folders[kind.key] = path;
        }
        const std::vector<std::string> runtimeMode = FieldValues(unit, "RuntimeDirectoryMode");
        ASSERT_EQ(runtimeMode.size(), 1u);
        chmod(folders["RuntimeDirectory"].c_str(), std::stoi(runtimeMode[0], nullptr, 8));

        // The environment systemd gives a service of a dynamic user, and the unit's own lines.
        std::vector<std::string> environment{"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=/",
                                             "LANG=C.UTF-8", "TZ=UTC"};
        std::string configHome;
        for (const std::string& line : FieldValues(unit, "Environment")) {
            for (std::string assignment : Words(line)) {
                for (const auto& [specifier, path] : specifiers) {
                    for (size_t at; (at = assignment.find(specifier)) != std::string::npos;)
                        assignment.replace(at, specifier.size(), path);
                }
                ASSERT_EQ(assignment.find('%'), std::string::npos) << assignment;
                if (assignment.rfind("XDG_CONFIG_HOME=", 0) == 0)
                    configHome = assignment.substr(16);
                environment.push_back(assignment);
            }
        }
        // The settings file, where the administrator puts it, names a log in the state folder.
        ASSERT_EQ(configHome, folders["ConfigurationDirectory"]);
        const std::string log = folders["StateDirectory"] + "/traffic.log";
        WriteLoggingSettings(configHome, log);

        const std::vector<std::string> start = FieldValues(unit, "ExecStart");
        ASSERT_EQ(start.size(), 1u);
        std::vector<std::string> command = Words(start[0]);
        ASSERT_FALSE(command.empty());
        command[0] = fTree + command[0];
        const int port = FreePort();
        ASSERT_NE(port, 0);
        command.insert(command.end(), {"--port", std::to_string(port)});
        if (sandboxed) {
            std::vector<std::string> sandbox = Sandbox(unit, folder / "syscalls", asRoot);
            ASSERT_FALSE(sandbox.empty());
            command.insert(command.begin(), sandbox.begin(), sandbox.end());
        } else if (asRoot) {
            const std::string id = std::to_string(kUnprivileged);
            command.insert(command.begin(), {"setpriv", "--reuid=" + id, "--regid=" + id,
                                             "--clear-groups", "--inh-caps=-all", "--"});
        }

        Background service;
        ASSERT_TRUE(service.Start(command, environment));
        ASSERT_TRUE(service.WaitForOutput("Bound Port " + std::to_string(port) + "... Listening\n"))
            << service.Output() << service.Errors();

        const time_t before = ArrivalClockNow();
        ASSERT_EQ(
            SendTraps({"127.0.0.1", std::to_string(port), "in 203.0.113.7 51515 192.168.1.20 443"}),
            0);
        const std::vector<std::string> lines = SplitLines(WaitForLines(log, 1));
        const time_t after = ArrivalClockNow();
        ASSERT_EQ(lines.size(), 1u) << service.Errors();
        EXPECT_TRUE(IsLogLine(
            lines[0], "Inbound\t203.0.113.7\t51515\t192.168.1.20\t443 (https)\t\n", before, after))
            << lines[0];
        struct stat status = {};
        ASSERT_EQ(stat(log.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, user) << "the log was not written by the service's user";

        // The unit starts it with --print: the same line goes to the journal.
        EXPECT_TRUE(service.WaitForOutput(lines[0])) << service.Output();
        EXPECT_EQ(service.Stop(SIGTERM), 0) << service.Errors();
        // With the unit's folders for Qt's runtime files and caches, nothing else reaches the
        // journal but the notice of the new device, and the device is known in the state folder.
        EXPECT_EQ(service.Errors(), "corvane-log-viewer: New device: 1 new device: 192.168.1.20\n");
        EXPECT_EQ(ReadFile(folders["StateDirectory"] + "/known-addresses"), "192.168.1.20\n");
    }

    std::string fTree;
};

} // namespace

TEST_F(ServiceTest, SystemUnitPassesSystemdAnalyzeVerify)
{
    Verify(kSystemUnit, false);
}

TEST_F(ServiceTest, UserUnitPassesSystemdAnalyzeVerify)
{
    Verify(kUserUnit, true);
}

// systemd's own measure of what the service may do: 10 is everything, the unit stays at 2 or below.
TEST_F(ServiceTest, SystemUnitsExposureIsAtMostTwo)
{
    if (!HasProgram("systemd-analyze"))
        GTEST_SKIP() << "systemd-analyze is not installed (package systemd)";
    TestFolder folder;
    const std::string copy = folder / "corvane-log-viewer.service";
    WriteFile(copy, UnitForTree(kSystemUnit, fTree));
    const Outcome analysed = RunCommand({"systemd-analyze", "security", "--offline=yes", copy});
    std::smatch level;
    static const std::regex overall(R"(Overall exposure level for \S+: ([0-9]+\.[0-9]))");
    ASSERT_TRUE(std::regex_search(analysed.output, level, overall))
        << analysed.output << analysed.errors;
    EXPECT_LE(std::stod(level[1]), 2.0) << analysed.output;
}

TEST_F(ServiceTest, ProgramWithTheUnitsEnvironmentLogsATrapIntoItsStateFolder)
{
    RunLikeTheUnit(false);
}

// No systemd runs here as the first process: the unit's system call filter, address families,
// memory rule and view of /proc are applied as systemd applies them, by a launcher of the tests.
TEST_F(ServiceTest, ProgramInsideTheUnitsRestrictionsStillBindsLogsAndPrints)
{
    if (kSanitizerAllocator)
        GTEST_SKIP() << "a sanitizer's runtime needs system calls the unit forbids (ptrace, for "
                        "LeakSanitizer); the restrictions are tried in the plain build";
    RunLikeTheUnit(true);
}

// Each restriction the launcher applies from the unit is at work: what the unit forbids fails
// inside it and succeeds outside.
TEST_F(ServiceTest, TheUnitsRestrictionsForbidWhatTheySay)
{
    if (kSanitizerAllocator)
        GTEST_SKIP() << "a sanitizer's runtime needs system calls the unit forbids (ptrace, for "
                        "LeakSanitizer); the restrictions are tried in the plain build";
    const std::string unit = ReadFile(fTree + kSystemUnit);
    TestFolder folder;
    const bool asRoot = geteuid() == 0;
    std::vector<std::string> sandbox = Sandbox(unit, folder / "syscalls", asRoot);
    ASSERT_FALSE(sandbox.empty());
    sandbox.push_back(SANDBOX_PROBE_PATH);
    // Outside, the same user as inside, so that the test's own processes are another user's.
    std::vector<std::string> plain{SANDBOX_PROBE_PATH};
    if (asRoot) {
        const std::string id = std::to_string(kUnprivileged);
        plain.insert(plain.begin(),
                     {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"});
    }
    const Outcome outside = RunCommand(plain);
    const Outcome inside = RunCommand(sandbox);
    ASSERT_EQ(outside.status, 0) << outside.errors;
    ASSERT_EQ(inside.status, 0) << inside.errors;

    std::map<std::string, std::pair<std::string, std::string>> expected{
        {"socket-inet", {"ok", "ok"}},
        {"socket-unix", {"ok", "EAFNOSUPPORT"}},
        {"socket-netlink", {"ok", "EAFNOSUPPORT"}},
        {"mmap-write-execute", {"ok", "EPERM"}},
        {"mmap-write", {"ok", "ok"}},
        {"mprotect-execute", {"ok", "EPERM"}},
        {"setpriority", {"ok", "EPERM"}},
        {"getpid", {"ok", "ok"}},
    };
    if (asRoot) {
        expected["proc-others"] = {"seen", "none"};
        expected["proc-cpuinfo"] = {"ok", "ENOENT"};
    }
    std::map<std::string, std::string> before;
    std::map<std::string, std::string> after;
    for (const auto& [outcome, results] : {std::pair{&outside, &before}, {&inside, &after}}) {
        for (const std::string& line : SplitLines(outcome->output)) {
            const std::vector<std::string> words = Words(line);
            ASSERT_EQ(words.size(), 2u) << line;
            (*results)[words[0]] = words[1];
        }
    }
    for (const auto& [name, results] : expected) {
        EXPECT_EQ(before[name], results.first) << name << " outside";
        EXPECT_EQ(after[name], results.second) << name << " inside";
    }
}

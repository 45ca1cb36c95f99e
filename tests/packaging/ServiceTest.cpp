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

TEST_F(ServiceTest, ProgramWithTheUnitsEnvironmentLogsATrapIntoItsStateFolder)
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
    if (asRoot) {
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
        SendTraps({"127.0.0.1", std::to_string(port), "in 203.0.113.7 51515 192.168.1.20 443"}), 0);
    const std::vector<std::string> lines = SplitLines(WaitForLines(log, 1));
    const time_t after = ArrivalClockNow();
    ASSERT_EQ(lines.size(), 1u) << service.Errors();
    EXPECT_TRUE(IsLogLine(lines[0], "Inbound\t203.0.113.7\t51515\t192.168.1.20\t443 (https)\t\n",
                          before, after))
        << lines[0];
    struct stat status = {};
    ASSERT_EQ(stat(log.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, user) << "the log was not written by the service's user";

    // The unit starts it with --print: the same line goes to the journal.
    EXPECT_TRUE(service.WaitForOutput(lines[0])) << service.Output();
    EXPECT_EQ(service.Stop(SIGTERM), 0) << service.Errors();
    // With the unit's folders for Qt's runtime files and caches, nothing else reaches the
    // journal.
    EXPECT_EQ(service.Errors(), "");
}

// The service's log rotation as make install and the package put it, run by Debian's logrotate
// on a log file of the test's own while the real program logs to it: every entry is in exactly
// one of the files afterwards, and those sent after a rotation are in the new file.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "PackagingSupport.h"
#include "ViewerProcess.h"

namespace {

const char* kServiceLogs = "/var/lib/corvane-log-viewer/*.log";
// The user nobody, standing in for the one systemd makes up for the service.
constexpr uid_t kServiceUser = 65534;

class LogRotateTest : public ViewerTest
{
protected:
    void SetUp() override
    {
        ViewerTest::SetUp();
        const Installed& installed = InstalledTree();
        ASSERT_FALSE(installed.prefix.empty()) << installed.error;
        fRule = ReadFile(installed.prefix + "/etc/logrotate.d/corvane-log-viewer");
        const size_t logs = fRule.find(kServiceLogs);
        ASSERT_NE(logs, std::string::npos) << fRule;
        fLogs = fFolder / "logs";
        std::filesystem::create_directories(fLogs);
        fLog = fLogs + "/traffic.log";
        WriteLoggingSettings(fConfig, fLog);
        // As under the service: the program runs as a user of its own, in a state folder that
        // user owns, and logrotate as root.
        if (geteuid() == 0) {
            ASSERT_EQ(chmod(fFolder.Path().c_str(), 0755), 0);
            ASSERT_EQ(chown(fLogs.c_str(), kServiceUser, kServiceUser), 0);
            const std::string user = std::to_string(kServiceUser);
            fLauncher = {"/usr/bin/setpriv", "--reuid=" + user, "--regid=" + user,
                         "--clear-groups"};
        }
        // The rule as installed, for the test's folder in place of the service's.
        WriteFile(fFolder / "logrotate.conf",
                  fRule.substr(0, logs) + fLogs + "/*.log" +
                      fRule.substr(logs + std::string(kServiceLogs).size()));
    }

    Outcome Rotate()
    {
        return RunCommand(
            {"logrotate", "-f", "-s", fFolder / "logrotate.state", fFolder / "logrotate.conf"});
    }

    // The entries' source ports, from every file the rotation left, the compressed ones too.
    std::map<std::string, int> Entries(int* files)
    {
        std::map<std::string, int> entries;
        *files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(fLogs)) {
            const std::string path = entry.path().string();
            std::string text;
            if (path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0)
                text = RunCommand({"gzip", "-dc", path}).output;
            else
                text = ReadFile(path);
            (*files)++;
            for (const std::string& line : SplitLines(text)) {
                // 1/3 19:00:00<TAB>Outbound<TAB>192.168.1.10<TAB>1080 (socks)<TAB>...
                size_t field = 0;
                for (int tab = 0; tab < 3; tab++)
                    field = line.find('\t', field) + 1;
                entries[line.substr(field, line.find_first_of(" \t", field) - field)]++;
            }
        }
        return entries;
    }

    static std::string Trap(int number)
    {
        return RouterTrap("out 192.168.1.10 " + std::to_string(number) + " 93.184.216.34 443");
    }

    std::string fRule;
    std::string fLogs;
    std::vector<std::string> fLauncher;
};

} // namespace

TEST_F(LogRotateTest, RuleRenamesWithoutCopyingOrSignalling)
{
    for (const char* wanted : {"missingok", "notifempty", "nocreate", "delaycompress"})
        EXPECT_NE(fRule.find(wanted), std::string::npos) << wanted << " in:\n" << fRule;
    EXPECT_EQ(fRule.find("copytruncate"), std::string::npos) << fRule;
    EXPECT_EQ(fRule.find("postrotate"), std::string::npos) << fRule;
    EXPECT_TRUE(fRule.find("weekly") != std::string::npos ||
                fRule.find("maxsize") != std::string::npos)
        << fRule;
}

TEST_F(LogRotateTest, EntriesAfterARotationGoToTheNewFileAndNoneIsLost)
{
    ASSERT_TRUE(HasProgram("logrotate")) << "logrotate is installed by scripts/install-deps.sh";
    // Before the program has written anything there is nothing to rotate, and that is no error.
    const Outcome nothing = Rotate();
    EXPECT_EQ(nothing.status, 0) << nothing.errors;
    EXPECT_EQ(nothing.errors, "");

    ASSERT_TRUE(fViewer.Start({"--port", Port()}, fConfig, {}, fLauncher) &&
                fViewer.WaitForOutput("Listening\n"))
        << fViewer.Errors();
    DatagramSender sender("127.0.0.1", fPort);
    // Traps keep coming while logrotate renames the file under the program, twice.
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread router([&] {
        for (int number = 1000; !stop.load() && number < 60000; number++) {
            if (!sender.Send(Trap(number)))
                break;
            sent++;
            std::this_thread::sleep_for(200us);
        }
    });
    auto linesIn = [](const std::string& path) { return ReadLines(path).size(); };
    for (int rotation = 1; rotation <= 2; rotation++) {
        SCOPED_TRACE("rotation " + std::to_string(rotation));
        EXPECT_TRUE(WaitUntil([&] { return linesIn(fLog) >= 200; }));
        const Outcome rotated = Rotate();
        EXPECT_EQ(rotated.status, 0) << rotated.errors;
        EXPECT_EQ(rotated.errors, "");
    }
    EXPECT_TRUE(WaitUntil([&] { return linesIn(fLog) >= 200; }));
    stop = true;
    router.join();
    // The last entry, sent once the rotations are done, is in the file the program makes anew.
    ASSERT_TRUE(sender.Send(Trap(60001)));
    const int total = sent.load() + 1;
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(fLog).find("\t60001\t") != std::string::npos; }))
        << fViewer.Errors();

    int files = 0;
    const std::map<std::string, int> entries = Entries(&files);
    // traffic.log, the last rotated traffic.log.1 and the first, compressed, traffic.log.2.gz.
    EXPECT_EQ(files, 3);
    EXPECT_TRUE(std::filesystem::exists(fLogs + "/traffic.log.2.gz"));
    // The program made the new file, as its own user.
    struct stat made = {};
    ASSERT_EQ(stat(fLog.c_str(), &made), 0);
    EXPECT_EQ(made.st_uid, geteuid() == 0 ? kServiceUser : geteuid());
    EXPECT_EQ(static_cast<int>(entries.size()), total);
    for (int number = 1000; number < 1000 + total - 1; number++)
        EXPECT_EQ(entries.count(std::to_string(number)), 1u) << number << " is missing";
    for (const auto& [port, times] : entries)
        EXPECT_EQ(times, 1) << port;
}

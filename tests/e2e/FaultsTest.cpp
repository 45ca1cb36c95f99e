// The program a user runs, logging, while its log file's place breaks under it, the disk fills
// up, or its settings folder cannot be written: it keeps running and listing, loses nothing it
// wrote, and writes again once it can.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "ViewerProcess.h"

namespace fs = std::filesystem;

namespace {

std::string Text(int number)
{
    return "out 192.168.1.2 " + std::to_string(10000 + number) + " 10.0.0.1 80";
}

std::string Rest(int number)
{
    return "Outbound\t192.168.1.2\t" + std::to_string(10000 + number) + "\t10.0.0.1\t80 (http)\t\n";
}

// A small file system of its own, unmounted at the end; mounting needs root.
class SmallDisk
{
public:
    SmallDisk(const std::string& path, const char* size) : fPath(path)
    {
        fs::create_directories(path);
        if (mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size) == 0)
            fMounted = true;
        else
            fError = strerror(errno);
    }
    ~SmallDisk()
    {
        if (fMounted)
            umount2(fPath.c_str(), MNT_DETACH);
    }

    bool Mounted() const { return fMounted; }
    const std::string& Error() const { return fError; }
    bool MakeReadOnly()
    {
        return mount(nullptr, fPath.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    std::string fPath;
    bool fMounted = false;
    std::string fError;
};

class FaultsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(fFolder.Path().empty());
        ASSERT_EQ(RouterPrefix().size(), 74u);
        fPort = FreePort();
        ASSERT_NE(fPort, 0);
        fConfig = fFolder / "config";
    }

    void Start(const std::string& log)
    {
        WriteLoggingSettings(fConfig, log);
        ASSERT_TRUE(fViewer.StartListening(fPort, fConfig)) << fViewer.Errors();
    }

    // Sends the numbered trap and returns once the program has handled it.
    void Send(int number)
    {
        ASSERT_TRUE(DatagramSender("127.0.0.1", fPort).Send(RouterTrap(Text(number))));
        ASSERT_TRUE(WaitUntilTaken(fPort)) << "trap " << number << " was not taken";
        ASSERT_TRUE(fViewer.Running()) << fViewer.Errors();
    }

    TestFolder fFolder;
    int fPort = 0;
    std::string fConfig;
    ViewerProcess fViewer;
    time_t fStart = ArrivalClockNow();
};

struct Breakage
{
    const char* name;
    // Given the log file's folder and path.
    std::function<void(const std::string&, const std::string&)> breakIt;
    std::function<void(const std::string&, const std::string&)> repair;
};

void PrintTo(const Breakage& breakage, std::ostream* out)
{
    *out << breakage.name;
}

class LogPlaceTest : public FaultsTest, public testing::WithParamInterface<Breakage>
{
};

} // namespace

TEST_P(LogPlaceTest, KeepsRunningAndWritesTheNextEntryOnceRepaired)
{
    const std::string folder = fFolder / "logs";
    const std::string log = folder + "/log.txt";
    fs::create_directories(folder);
    Start(log);

    Send(0);
    EXPECT_TRUE(IsLogLine(ReadFile(log), Rest(0), fStart, ArrivalClockNow())) << ReadFile(log);

    GetParam().breakIt(folder, log);
    for (int number = 1; number <= 3; number++)
        Send(number);

    GetParam().repair(folder, log);
    Send(4);
    EXPECT_TRUE(IsLogLine(ReadFile(log), Rest(4), fStart, ArrivalClockNow())) << ReadFile(log);
    EXPECT_EQ(fViewer.Stop(SIGTERM), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LogPlaceTest,
    testing::Values(Breakage{"FolderRemoved",
                             [](const std::string& folder, const std::string&) {
                                 fs::remove_all(folder);
                             },
                             [](const std::string& folder, const std::string&) {
                                 fs::create_directories(folder);
                             }},
                    Breakage{"PathMadeAFolder",
                             [](const std::string&, const std::string& log) {
                                 fs::remove(log);
                                 fs::create_directories(log);
                             },
                             [](const std::string&, const std::string& log) { fs::remove(log); }}),
    [](const testing::TestParamInfo<Breakage>& info) { return info.param.name; });

// What the file holds after the disk filled up: every line written before, whole and as it was,
// and nothing of the entry that met the full disk; the first entry written once there is room
// again is a whole line of its own.
TEST_F(FaultsTest, FullDiskKeepsWhatWasWrittenAndWritesAgainOnceThereIsRoom)
{
    const std::string disk = fFolder / "disk";
    SmallDisk small(disk, "size=64k");
    if (!small.Mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs (needs root): " << small.Error();
    // Two pages of room are left for the log.
    WriteFile(disk + "/filler", std::string(56 * 1024, 'f'));
    ASSERT_EQ(fs::file_size(disk + "/filler"), 56u * 1024);
    const std::string log = disk + "/log.txt";
    Start(log);

    std::string content;
    int failed = -1;
    for (int number = 0; number < 1000 && failed < 0; number++) {
        Send(number);
        content = ReadFile(log);
        if (CountLines(content) != static_cast<size_t>(number) + 1)
            failed = number;
    }
    ASSERT_GE(failed, 0) << "the disk never filled up";
    ASSERT_GT(failed, 0) << "not even the first line fitted";

    // Nothing more fits; the program goes on.
    Send(failed + 1);
    EXPECT_EQ(ReadFile(log), content);

    const std::vector<std::string> lines = SplitLines(content);
    ASSERT_GE(lines.size(), static_cast<size_t>(failed));
    for (int number = 0; number < failed; number++)
        EXPECT_TRUE(IsLogLine(lines[number], Rest(number), fStart, ArrivalClockNow()))
            << "line " << number << ": " << lines[number];
    EXPECT_EQ(lines.size(), static_cast<size_t>(failed));
    EXPECT_EQ(content.back(), '\n');
    EXPECT_EQ(content.find('\0'), std::string::npos);
    std::cout << "the disk was full after " << failed << " lines" << std::endl;

    fs::remove(disk + "/filler");
    Send(failed + 2);
    const std::string after = ReadFile(log);
    ASSERT_EQ(after.compare(0, content.size(), content), 0) << "what was written changed";
    EXPECT_TRUE(
        IsLogLine(after.substr(content.size()), Rest(failed + 2), fStart, ArrivalClockNow()))
        << after.substr(content.size());
    EXPECT_EQ(fViewer.Stop(SIGTERM), 0);
}

TEST_F(FaultsTest, SettingsFolderOnAReadOnlyDiskStillLetsItListAndLog)
{
    const std::string disk = fFolder / "settings";
    SmallDisk small(disk, "size=64k");
    if (!small.Mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs (needs root): " << small.Error();
    const std::string log = fFolder / "log.txt";
    fConfig = disk;
    WriteLoggingSettings(fConfig, log);
    const std::string settings = ReadFile(disk + "/CorvaneLogSettings");
    ASSERT_TRUE(small.MakeReadOnly()) << strerror(errno);
    ASSERT_TRUE(fViewer.StartListening(fPort, fConfig)) << fViewer.Errors();

    Send(0);
    Send(1);
    const std::vector<std::string> lines = SplitLines(ReadFile(log));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(IsLogLine(lines[0], Rest(0), fStart, ArrivalClockNow())) << lines[0];
    EXPECT_TRUE(IsLogLine(lines[1], Rest(1), fStart, ArrivalClockNow())) << lines[1];
    EXPECT_EQ(fViewer.Stop(SIGTERM), 0);
    EXPECT_EQ(ReadFile(disk + "/CorvaneLogSettings"), settings);
}

TEST_F(FaultsTest, SettingsFolderThatIsAFileStillLetsItList)
{
    // No settings can be read there, so nothing is logged; it still listens and takes traps.
    fConfig = fFolder / "not-a-folder";
    WriteFile(fConfig, "plain file\n");
    ASSERT_TRUE(fViewer.StartListening(fPort, fConfig)) << fViewer.Errors();
    for (int number = 0; number < 3; number++)
        Send(number);
    EXPECT_EQ(fViewer.Stop(SIGTERM), 0);
    EXPECT_EQ(ReadFile(fConfig), "plain file\n");
}

/*
 * Checks how MapPlatformPath turns paths at or below /boot/home/config/settings into paths in the
 * XDG configuration folder, and that BPath and BFile go through the same mapping. Each test makes
 * a TestFolder, points the environment at it with ScopedVariable, maps a path and then looks with
 * ModeOf at which folders now exist. The environment is shared by the whole process, so the
 * variables must be put back when a test ends. They are declared after the folder and so are
 * restored before it is destroyed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <File.h>
#include <Path.h>
#include <PlatformPaths.h>

#include "TestSupport.h"

namespace {

// Sets or removes an environment variable for the test's lifetime.
class ScopedVariable
{
public:
    ScopedVariable(const char* name, const char* value) : fName(name)
    {
        // The old value is copied into a string because setenv and unsetenv may invalidate the
        // pointer getenv returned.
        if (const char* old = getenv(name); old != nullptr)
            fOld = old;
        // setenv copies the value, so a caller may pass c_str() of a temporary that is gone after
        // the declaration.
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedVariable()
    {
        if (fOld)
            setenv(fName, fOld->c_str(), 1);
        else
            unsetenv(fName);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; string literals do.
    const char* fName;
    // Empty means the variable was not set, which is restored differently from one that was set to
    // "".
    std::optional<std::string> fOld;
};

mode_t ModeOf(const std::string& path)
{
    struct stat st;
    // A missing path and one that is not a folder both give 0, so the tests read 0 as "no folder
    // here".
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return 0;
    return st.st_mode & 0777;
}

const char kSettingsFile[] = "/boot/home/config/settings/CorvaneLogSettings";

} // namespace

TEST(PlatformPathsTest, SettingsFolderMapsToXdgConfigHomeCreatedWhenMissing)
{
    TestFolder folder;
    // Two levels are missing here, and both must be created with mode 0700.
    const std::string config = folder / "config/nested";
    ScopedVariable xdg("XDG_CONFIG_HOME", config.c_str());
    ScopedVariable home("HOME", (folder / "home").c_str());

    EXPECT_EQ(BPrivate::MapPlatformPath(kSettingsFile), config + "/CorvaneLogSettings");
    EXPECT_EQ(ModeOf(folder / "config"), 0700u);
    EXPECT_EQ(ModeOf(config), 0700u);
    EXPECT_EQ(BPrivate::MapPlatformPath("/boot/home/config/settings"), config);
    // XDG_CONFIG_HOME decides alone when it is usable, so nothing may be created under HOME.
    EXPECT_EQ(ModeOf(folder / "home"), 0u);
}

TEST(PlatformPathsTest, WithoutXdgConfigHomeTheSettingsFolderIsDotConfigInHome)
{
    TestFolder folder;
    ASSERT_EQ(mkdir((folder / "home").c_str(), 0755), 0);
    ScopedVariable home("HOME", (folder / "home").c_str());

    // Unset, empty and relative values all fall back to HOME. The first pass creates .config and
    // the later ones find it there.
    for (const char* xdg : {static_cast<const char*>(nullptr), "", "relative/config"}) {
        SCOPED_TRACE(xdg != nullptr ? xdg : "(unset)");
        ScopedVariable variable("XDG_CONFIG_HOME", xdg);
        EXPECT_EQ(BPrivate::MapPlatformPath(kSettingsFile),
                  folder / "home/.config/CorvaneLogSettings");
        EXPECT_EQ(ModeOf(folder / "home/.config"), 0700u);
        EXPECT_EQ(ModeOf(folder / "home"), 0755u);
    }
}

TEST(PlatformPathsTest, AnExistingFolderKeepsItsMode)
{
    TestFolder folder;
    ASSERT_EQ(mkdir((folder / "config").c_str(), 0751), 0);
    ScopedVariable xdg("XDG_CONFIG_HOME", (folder / "config").c_str());

    // The result is dropped because only the effect on the existing folder matters here.
    BPrivate::MapPlatformPath(kSettingsFile);

    EXPECT_EQ(ModeOf(folder / "config"), 0751u);
}

TEST(PlatformPathsTest, OtherPathsAreLeftAlone)
{
    TestFolder folder;
    ScopedVariable xdg("XDG_CONFIG_HOME", (folder / "config").c_str());

    // The first path shares the prefix but not a whole path component, the second is the parent
    // folder, and the fourth has the prefix in the middle.
    for (const char* path : {"/boot/home/config/settingsfile", "/boot/home/config", "/tmp/log.txt",
                             "relative/boot/home/config/settings/x", ""}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(BPrivate::MapPlatformPath(path), path);
    }
    EXPECT_EQ(BPrivate::MapPlatformPath(nullptr), "");
    // Paths that are not mapped must not create the settings folder as a side effect.
    EXPECT_EQ(ModeOf(folder / "config"), 0u);
}

TEST(PlatformPathsTest, PathsAndFilesUseTheMappedFolder)
{
    TestFolder folder;
    ScopedVariable xdg("XDG_CONFIG_HOME", (folder / "config").c_str());

    const BPath path(kSettingsFile);
    EXPECT_EQ(std::string(path.Path()), folder / "config/CorvaneLogSettings");
    EXPECT_STREQ(path.Leaf(), "CorvaneLogSettings");

    BFile file(kSettingsFile, B_READ_WRITE | B_CREATE_FILE | B_OPEN_AT_END);
    ASSERT_EQ(file.InitCheck(), B_OK);
    EXPECT_EQ(std::string(file._Path()), folder / "config/CorvaneLogSettings");
    EXPECT_EQ(file.Write("x", 1), 1);
    // The file is closed before its content is read back under the mapped name.
    file.Unset();
    EXPECT_EQ(ReadFile(folder / "config/CorvaneLogSettings"), "x");
}

/*
 * Checks how BPath joins a folder and a leaf, when it resolves the result, and what is left after
 * a failure. The folders are real ones made in a TestFolder, since BDirectory reports an error for
 * a path that is missing or no folder. The last test covers BDirectory, BNode and get_ref_for_path
 * with entry_refs.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <Directory.h>
#include <Entry.h>
#include <Node.h>
#include <Path.h>

#include "TestSupport.h"

TEST(PathTest, FolderAndLeafAreJoinedWithoutNormalising)
{
    TestFolder folder;
    ASSERT_EQ(mkdir((folder / "a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((folder / "a/b").c_str(), 0755), 0);

    struct Case
    {
        std::string folder;
        const char* leaf;
        std::string expected;
    };
    // Dots in the folder stay as written, and a trailing slash is not doubled: "a/" and a leaf
    // give "a/leaf". Even ".." is accepted as a leaf, because it contains no slash.
    const Case cases[] = {
        {folder / "a/.", "log.txt", folder / "a/./log.txt"},
        {folder / "a/b/..", "log.txt", folder / "a/b/../log.txt"},
        {folder / "a/", "my log;1.txt", folder / "a/my log;1.txt"},
        {folder / "a", "..", folder / "a/.."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const BDirectory directory(c.folder.c_str());
        ASSERT_EQ(directory.InitCheck(), B_OK);
        BPath path;
        EXPECT_EQ(path.SetTo(&directory, c.leaf), B_OK);
        EXPECT_EQ(path.InitCheck(), B_OK);
        ASSERT_NE(path.Path(), nullptr);
        EXPECT_EQ(std::string(path.Path()), c.expected);
        EXPECT_STREQ(path.Leaf(), c.leaf);
    }
}

TEST(PathTest, NormaliseResolvesTheFolder)
{
    TestFolder folder;
    ASSERT_EQ(mkdir((folder / "a").c_str(), 0755), 0);
    // The test folder may itself lie behind a symbolic link, so the expected text is resolved too.
    // With a null buffer realpath allocates the result, which has to be freed.
    char* real = realpath(folder.Path().c_str(), nullptr);
    const std::string realFolder = real;
    free(real);

    const BDirectory directory((folder / "a/..").c_str());
    // The third argument asks for normalising: "a/.." collapses to the test folder, although x.txt
    // does not exist.
    const BPath path(&directory, "x.txt", true);

    ASSERT_EQ(path.InitCheck(), B_OK);
    EXPECT_EQ(std::string(path.Path()), realFolder + "/x.txt");
}

TEST(PathTest, NotSetWhenTheFolderOrLeafIsUnusable)
{
    TestFolder folder;
    ASSERT_EQ(mkdir((folder / "gone").c_str(), 0755), 0);
    WriteFile(folder / "plain", "");
    // Opened while the folder exists and removed afterwards, so the object reports B_OK but its
    // folder is gone by the time SetTo uses it.
    const BDirectory gone((folder / "gone").c_str());
    ASSERT_EQ(gone.InitCheck(), B_OK);
    ASSERT_EQ(rmdir((folder / "gone").c_str()), 0);
    const BDirectory missing((folder / "missing").c_str());
    const BDirectory plain((folder / "plain").c_str());
    const BDirectory good(folder.Path().c_str());

    EXPECT_EQ(missing.InitCheck(), B_ENTRY_NOT_FOUND);
    EXPECT_EQ(plain.InitCheck(), B_NOT_A_DIRECTORY);

    struct Case
    {
        const char* name;
        const BDirectory* directory;
        const char* leaf;
    };
    const Case cases[] = {
        {"missing folder", &missing, "log.txt"},
        {"folder removed since", &gone, "log.txt"},
        {"plain file as folder", &plain, "log.txt"},
        {"no folder", nullptr, "log.txt"},
        {"null leaf", &good, nullptr},
        {"empty leaf", &good, ""},
        {"leaf with a slash", &good, "sub/log.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with a valid path so that the checks show a failed SetTo clears the old value
        // instead of keeping it.
        BPath path("/somewhere/set/before");
        EXPECT_NE(path.SetTo(c.directory, c.leaf), B_OK);
        EXPECT_NE(path.InitCheck(), B_OK);
        EXPECT_EQ(path.Path(), nullptr);
        EXPECT_EQ(path.Leaf(), nullptr);
    }
}

TEST(PathTest, TextIsKeptAsGiven)
{
    const BPath path("relative/./x/../log file.txt");
    ASSERT_EQ(path.InitCheck(), B_OK);
    EXPECT_STREQ(path.Path(), "relative/./x/../log file.txt");
    EXPECT_STREQ(path.Leaf(), "log file.txt");

    BPath copy(path);
    EXPECT_EQ(copy, path);
    // Unsetting the copy leaves it without text and no longer equal to the path it was made from.
    // Two paths that are both unset do compare equal, as the last line of this test shows.
    copy.Unset();
    EXPECT_EQ(copy.Path(), nullptr);
    EXPECT_EQ(copy.InitCheck(), B_NO_INIT);
    EXPECT_NE(copy, path);

    EXPECT_EQ(BPath("").Path(), nullptr);
    EXPECT_EQ(BPath(static_cast<const char*>(nullptr)).Path(), nullptr);
    EXPECT_EQ(BPath(""), BPath());
}

TEST(PathTest, DirectoryAndNodeFromEntryRefs)
{
    TestFolder folder;
    WriteFile(folder / "file", "");
    const entry_ref folderRef(folder.Path().c_str());
    const entry_ref fileRef((folder / "file").c_str());
    const entry_ref unset;

    EXPECT_EQ(BDirectory(&folderRef).InitCheck(), B_OK);
    EXPECT_EQ(BDirectory(&fileRef).InitCheck(), B_NOT_A_DIRECTORY);
    EXPECT_EQ(BDirectory(&unset).InitCheck(), B_BAD_VALUE);

    const BNode node(&fileRef);
    EXPECT_EQ(node.InitCheck(), B_OK);
    EXPECT_STREQ(node._Path(), (folder / "file").c_str());
    EXPECT_EQ(BNode((folder / "missing").c_str())._Path(), nullptr);

    EXPECT_STREQ(fileRef.Name(), "file");
    EXPECT_EQ(fileRef, entry_ref((folder / "file").c_str()));
    EXPECT_FALSE(unset.IsSet());
    EXPECT_EQ(unset.Path(), nullptr);

    entry_ref found;
    EXPECT_EQ(get_ref_for_path((folder / "file").c_str(), &found), B_OK);
    EXPECT_EQ(found, fileRef);
    // The ref still holds the file found just before, so this also shows that a failed lookup
    // clears its result.
    EXPECT_EQ(get_ref_for_path((folder / "missing").c_str(), &found), B_ENTRY_NOT_FOUND);
    EXPECT_FALSE(found.IsSet());
}

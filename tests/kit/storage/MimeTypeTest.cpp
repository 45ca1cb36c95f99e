/*
 * Checks which type names BMimeType accepts and how IsKindOf follows aliases and parent types.
 * Both tests first call UseTestDatabase, which writes a small database and points the XDG
 * variables at it; this has to happen before the process reads any MIME data.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <MimeType.h>

#include "TestSupport.h"

namespace {

// The database is read once per process, so every test of this suite reads the same small one:
// a system folder and the user's own, which adds to it.
void UseTestDatabase()
{
    static TestFolder folder;
    // The static initialiser runs once, however many tests call the function. It uses folder, so
    // that static must come first. The files are written before the variables name them, and the
    // final 1 lets setenv replace values already set.
    static const bool written = [] {
        std::filesystem::create_directories(folder / "system/mime");
        std::filesystem::create_directories(folder / "user/mime");
        WriteFile(folder / "system/mime/aliases", "text/x-old-log text/x-log\n");
        // Each line gives a type and then its parent. From x-deep it takes three steps to reach
        // text/plain, while the two loop types name each other and reach nothing else.
        WriteFile(folder / "system/mime/subclasses", "text/x-log text/plain\n"
                                                     "application/x-deep application/x-middle\n"
                                                     "application/x-middle application/x-script\n"
                                                     "application/x-script text/plain\n"
                                                     "application/x-loop-a application/x-loop-b\n"
                                                     "application/x-loop-b application/x-loop-a\n");
        WriteFile(folder / "user/mime/subclasses", "application/x-mine text/plain\n");
        setenv("XDG_DATA_DIRS", (folder / "system").c_str(), 1);
        setenv("XDG_DATA_HOME", (folder / "user").c_str(), 1);
        return true;
    }();
    ASSERT_TRUE(written);
}

TEST(MimeTypeTest, KindsFollowTheDatabase)
{
    UseTestDatabase();
    struct Case
    {
        const char* type;
        const char* kind;
        bool expected;
    };
    // Kinship runs from child to parent only, but an alias counts on either side. The loop case
    // must end with false instead of circling, and names differing in case or by a trailing space
    // do not match.
    const Case cases[] = {
        {"text/plain", "text/plain", true},
        {"text/x-log", "text/plain", true},
        {"text/x-old-log", "text/plain", true},
        {"text/x-old-log", "text/x-log", true},
        {"text/x-log", "text/x-old-log", true},
        // Every text type is plain text, listed or not.
        {"text/x-unlisted", "text/plain", true},
        {"application/x-deep", "text/plain", true},
        {"application/x-deep", "application/x-script", true},
        {"application/x-mine", "text/plain", true},
        {"text/plain", "text/x-log", false},
        {"application/x-script", "application/x-deep", false},
        {"application/x-loop-a", "text/plain", false},
        {"image/png", "text/plain", false},
        {"TEXT/PLAIN", "text/plain", false},
        {"text/plain ", "text/plain", false},
        {"text/", "text/plain", false},
        {"plain", "text/plain", false},
        {"", "text/plain", false},
        {"text/plain", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BMimeType(c.type).IsKindOf(c.kind), c.expected)
            << "\"" << c.type << "\" as \"" << c.kind << "\"";
    }
}

TEST(MimeTypeTest, OnlyValidTypesAreSet)
{
    UseTestDatabase();
    EXPECT_EQ(BMimeType("text/x-log").InitCheck(), B_OK);
    EXPECT_STREQ(BMimeType("text/x-log").Type(), "text/x-log");
    // A valid type has one slash, text on both sides and no space; these break one of those rules
    // each, or are empty.
    for (const char* invalid : {"", "text", "/plain", "text/", "text/pla in", "a/b/c"}) {
        const BMimeType type(invalid);
        EXPECT_EQ(type.InitCheck(), B_BAD_VALUE) << invalid;
        EXPECT_EQ(type.Type(), nullptr) << invalid;
    }
    EXPECT_EQ(BMimeType(nullptr).InitCheck(), B_BAD_VALUE);
    EXPECT_EQ(BMimeType().Type(), nullptr);
}

} // namespace

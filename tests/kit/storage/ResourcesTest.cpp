/*
 * Reads resources out of executables with BResources, using the running test program as the
 * sample. OwnPath finds that program's file; one test checks its resources by type and name, and
 * another damages copies of its bytes. A program without resources opens normally and counts none,
 * while a damaged or foreign file gives an error status and also counts none. StringResource
 * checks the terminator before a resource is compared as text.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <Resources.h>

#include "TestSupport.h"

namespace {

constexpr char kSignature[] = "application/x-vnd.Mossgrave-CorvaneLogViewer2PR2.5";

std::string OwnPath()
{
    // readlink writes no terminator, so one byte is held back for it. On failure the length is -1
    // and the path becomes the empty string.
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    path[length > 0 ? length : 0] = '\0';
    return path;
}

const char* StringResource(const BResources& resources, const char* name,
                           type_code type = B_MIME_STRING_TYPE)
{
    size_t size = 0;
    const char* text = static_cast<const char*>(resources.LoadResource(type, name, &size));
    // The size is tested before text[size - 1], which would index far outside the data for size 0.
    // The stored size has to include the terminating NUL; otherwise the caller gets nullptr and
    // its string comparison fails instead of reading on.
    if (text == nullptr || size == 0 || text[size - 1] != '\0')
        return nullptr;
    return text;
}

} // namespace

TEST(ResourcesTest, ReadsTheProgramsResourcesBackFromItsFile)
{
    const BResources resources(OwnPath().c_str());
    ASSERT_EQ(resources.InitCheck(), B_OK);
    // The seven are the signature, the type, the version, the flags, two bitmap icons and the
    // vector icon, each looked up below.
    EXPECT_EQ(resources.CountResources(), 7);
    EXPECT_STREQ(StringResource(resources, "BEOS:APP_SIG"), kSignature);
    EXPECT_STREQ(StringResource(resources, "BEOS:TYPE"), "application/x-vnd.Be-elfexecutable");

    size_t size = 0;
    const auto* version = static_cast<const version_info*>(
        resources.LoadResource(B_VERSION_INFO_TYPE, "BEOS:APP_VERSION", &size));
    ASSERT_NE(version, nullptr);
    // The fields may be read only once the size is known to match the structure.
    ASSERT_EQ(size, sizeof(version_info));
    EXPECT_EQ(version->major, 2u);
    EXPECT_EQ(version->middle, 0u);
    EXPECT_EQ(version->minor, 0u);
    EXPECT_EQ(version->variety, static_cast<uint32>(B_BETA_VERSION));
    EXPECT_EQ(version->internal, 0u);
    EXPECT_STREQ(version->short_info, "");
    EXPECT_STREQ(version->long_info, "");

    const auto* flags = static_cast<const uint32*>(
        resources.LoadResource(B_APP_FLAGS_TYPE, "BEOS:APP_FLAGS", &size));
    ASSERT_NE(flags, nullptr);
    ASSERT_EQ(size, sizeof(uint32));
    EXPECT_EQ(*flags, B_SINGLE_LAUNCH);

    EXPECT_NE(resources.LoadResource(B_LARGE_ICON_TYPE, "BEOS:L:STD_ICON", &size), nullptr);
    EXPECT_EQ(size, 1024u);
    EXPECT_NE(resources.LoadResource(B_MINI_ICON_TYPE, "BEOS:M:STD_ICON", &size), nullptr);
    EXPECT_EQ(size, 256u);
    // The type is part of the key.
    EXPECT_FALSE(resources.HasResource(B_LARGE_ICON_TYPE, "BEOS:M:STD_ICON"));
    // The vector source the icons are drawn from, as text.
    const char* vector = StringResource(resources, "BEOS:ICON", 'VICN');
    // Building a std::string from a null pointer is undefined, so the test stops here if the text
    // is missing.
    ASSERT_NE(vector, nullptr);
    EXPECT_NE(std::string(vector).find("<svg"), std::string::npos);
}

TEST(ResourcesTest, AnotherProgramHasNone)
{
    const BResources resources("/bin/true");
    // Having no resources is not an error: the status is B_OK and the count is 0.
    EXPECT_EQ(resources.InitCheck(), B_OK);
    EXPECT_EQ(resources.CountResources(), 0);
    EXPECT_FALSE(resources.HasResource(B_MIME_STRING_TYPE, "BEOS:APP_SIG"));
}

TEST(ResourcesTest, DamagedOrForeignFilesAreRefusedWithoutReadingPastThem)
{
    const std::string bytes = ReadFile(OwnPath());
    const std::vector<char> program(bytes.begin(), bytes.end());
    // The cases below take the first 64 bytes and the first half of the program, so it must be
    // comfortably larger than that.
    ASSERT_GT(program.size(), 4096u);
    TestFolder folder;

    // A record whose size runs far past the end of the section.
    std::vector<char> overlong = program;
    const std::string name = "BEOS:APP_SIG";
    bool patched = false;
    // Records are looked for at multiples of eight. The margin of 64 bytes keeps the furthest
    // access in range: the name compare covers 13 bytes from offset 16 and so ends at 29.
    for (size_t at = 0; at + 64 < overlong.size() && !patched; at += 8) {
        // Both the marker and the name 16 bytes further on must match, because the marker alone
        // may also occur elsewhere, such as in this test's own literals.
        if (std::memcmp(&overlong[at], "CRVRSRC1", 8) == 0 &&
            std::memcmp(&overlong[at + 16], name.c_str(), name.size() + 1) == 0) {
            const uint32 huge = 0x7fffffff;
            // The size stands 12 bytes into the record. It becomes 2147483647 while the rest of
            // the copy stays intact, so the size alone has to cause the refusal.
            std::memcpy(&overlong[at + 12], &huge, sizeof(huge));
            patched = true;
        }
    }
    // Without a patched record the last case would open an intact program and fail for a
    // misleading reason.
    ASSERT_TRUE(patched);

    const struct
    {
        const char* file;
        std::vector<char> content;
        status_t expected;
    } cases[] = {
        {"empty", {}, B_BAD_TYPE},
        {"text", {'h', 'e', 'l', 'l', 'o', '\n'}, B_BAD_TYPE},
        {"header-only", std::vector<char>(program.begin(), program.begin() + 64), B_BAD_TYPE},
        {"truncated", std::vector<char>(program.begin(), program.begin() + program.size() / 2),
         B_BAD_TYPE},
        {"overlong-record", overlong, B_BAD_TYPE},
    };
    for (const auto& test : cases) {
        const std::string path = folder / test.file;
        WriteFile(path, std::string(test.content.begin(), test.content.end()));
        BResources resources(path.c_str());
        EXPECT_EQ(resources.InitCheck(), test.expected) << test.file;
        // A refused file must not offer the records that were read before the damage was met.
        EXPECT_EQ(resources.CountResources(), 0) << test.file;
    }
    // A missing file, a folder and a null path each have a status of their own, distinct from the
    // B_BAD_TYPE of unusable content.
    EXPECT_EQ(BResources((folder.Path() + "/missing").c_str()).InitCheck(), B_ENTRY_NOT_FOUND);
    EXPECT_EQ(BResources(folder.Path().c_str()).InitCheck(), B_IS_A_DIRECTORY);
    EXPECT_EQ(BResources(nullptr).InitCheck(), B_BAD_VALUE);
}

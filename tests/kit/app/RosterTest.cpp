/*
 * Checks that looking up the running program by its signature gives the path of its own
 * executable, whatever the letter case, and that an unknown signature or a null argument gives an
 * error code.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <string>

#include <Entry.h>
#include <Roster.h>

namespace {

constexpr char kSignature[] = "application/x-vnd.Mossgrave-CorvaneLogViewer2PR2.5";

std::string OwnPath()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    // readlink adds no terminator and returns -1 on failure, so a failure gives an empty path; the
    // size passed above leaves room for this byte.
    path[length > 0 ? length : 0] = '\0';
    return path;
}

} // namespace

TEST(RosterTest, FindsTheRunningProgramBySignature)
{
    entry_ref ref;
    ASSERT_EQ(be_roster->FindApp(kSignature, &ref), B_OK);
    EXPECT_STREQ(ref.Path(), OwnPath().c_str());
    // Signatures are MIME types: case does not matter.
    entry_ref upper;
    EXPECT_EQ(be_roster->FindApp("application/X-VND.Mossgrave-CorvaneLogViewer2PR2.5", &upper),
              B_OK);
    EXPECT_EQ(upper, ref);
}

TEST(RosterTest, AnotherSignatureIsNotFound)
{
    entry_ref ref;
    EXPECT_EQ(be_roster->FindApp("application/x-vnd.Be-TRAK", &ref), B_NAME_NOT_FOUND);
    EXPECT_FALSE(ref.IsSet());
    EXPECT_EQ(be_roster->FindApp(nullptr, &ref), B_BAD_VALUE);
    EXPECT_EQ(be_roster->FindApp(kSignature, nullptr), B_BAD_VALUE);
}

/*
 * Runs BFile against real files, folders and pipes in a temporary folder, and checks results
 * through separate helpers or plain POSIX calls. Most tests open with one append mode, first
 * pinned to its flag constants, and then look at what reached the disk. The rest cover read-only,
 * exclusive and erasing opens, bad paths, and pipes, where an open or write could otherwise block
 * for good.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>

#include <Entry.h>
#include <File.h>

#include "TestSupport.h"

namespace {

// The mode the program opens its log file with: read-write, create, open at end.
constexpr uint32 kLogMode = 2562;

// Opens the file anew on each call, so two calls in a row test appending across separate opens. A
// failed ASSERT here leaves only this function: the calling test records the failure and goes on.
void Append(const char* path, const std::string& text)
{
    BFile file(path, kLogMode);
    ASSERT_EQ(file.InitCheck(), B_OK) << path;
    ASSERT_EQ(file.Write(text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

} // namespace

TEST(FileTest, LogModeIsTheFlagsTheProgramCombines)
{
    EXPECT_EQ(kLogMode, B_READ_WRITE | B_CREATE_FILE | B_OPEN_AT_END);
}

TEST(FileTest, LogModeAppendsToExistingContentWithoutTruncating)
{
    TestFolder folder;
    const std::string path = folder / "log.txt";
    WriteFile(path, "kept line\n");

    Append(path.c_str(), "first\n");
    Append(path.c_str(), "second\n");

    EXPECT_EQ(ReadFile(path), "kept line\nfirst\nsecond\n");
}

TEST(FileTest, LogModeWritesAtTheEndEvenAfterOthersAppended)
{
    TestFolder folder;
    const std::string path = folder / "log.txt";
    WriteFile(path, "a\n");

    BFile file(path.c_str(), kLogMode);
    ASSERT_EQ(file.InitCheck(), B_OK);
    {
        // The inner scope closes the stream, which flushes "b\n" to disk before the BFile writes.
        // The BFile was opened when the file held 2 bytes; writing at that remembered offset would
        // overwrite "b\n" and leave "a\nc\n".
        std::ofstream other(path, std::ios::binary | std::ios::app);
        other << "b\n";
    }
    ASSERT_EQ(file.Write("c\n", 2), 2);
    file.Unset();

    EXPECT_EQ(ReadFile(path), "a\nb\nc\n");
}

TEST(FileTest, LogModeCreatesAMissingFileWithMode0644LessTheUmask)
{
    TestFolder folder;
    const std::string path = folder / "new.txt";
    // The umask belongs to the whole process, so it is put back before any ASSERT of this test can
    // return early. With 027 in force, 0644 loses group write and all rights for others: 0644 &
    // ~027 = 0640.
    const mode_t previous = umask(027);

    Append(path.c_str(), "line\n");

    umask(previous);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(ReadFile(path), "line\n");
}

TEST(FileTest, OpensFromAnEntryRef)
{
    TestFolder folder;
    const std::string path = folder / "by-ref.txt";
    // Nothing exists at this path yet; the ref only names it, and the open below has to create the
    // file.
    const entry_ref ref(path.c_str());

    BFile file(&ref, kLogMode);
    ASSERT_EQ(file.InitCheck(), B_OK);
    EXPECT_STREQ(file._Path(), path.c_str());
    EXPECT_EQ(file.Write("x", 1), 1);
}

TEST(FileTest, ReadsFromTheStart)
{
    TestFolder folder;
    const std::string path = folder / "read.txt";
    WriteFile(path, "hello");

    BFile file(path.c_str(), B_READ_ONLY);
    // Zero-filled because Read adds no terminator: after 5 of 16 bytes arrive, the sixth is still
    // 0 and the buffer compares as a string. The short count is no error, and the next read gives
    // 0 for end of file.
    char buffer[16] = {};
    EXPECT_EQ(file.Read(buffer, sizeof(buffer)), 5);
    EXPECT_STREQ(buffer, "hello");
    EXPECT_EQ(file.Read(buffer, sizeof(buffer)), 0);
    EXPECT_LT(file.Write("x", 1), 0);
}

TEST(FileTest, BadPathsFailCleanlyAndAGoodPathOpensAfterwards)
{
    TestFolder folder;
    WriteFile(folder / "plain", "content");
    ASSERT_EQ(mkdir((folder / "sub").c_str(), 0755), 0);

    struct Case
    {
        const char* name;
        std::string path;
        status_t expected;
    };
    const Case cases[] = {
        {"a folder", folder.Path(), B_IS_A_DIRECTORY},
        {"a folder with a slash", folder / "sub/", B_IS_A_DIRECTORY},
        {"in a missing folder", folder / "missing/log.txt", B_ENTRY_NOT_FOUND},
        {"below a plain file", folder / "plain/log.txt", B_NOT_A_DIRECTORY},
        {"empty", "", B_BAD_VALUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BFile file(c.path.c_str(), kLogMode);
        EXPECT_EQ(file.InitCheck(), c.expected);
        EXPECT_EQ(file._Path(), nullptr);
        EXPECT_LT(file.Write("line\n", 5), 0);
        char buffer[4];
        EXPECT_LT(file.Read(buffer, sizeof(buffer)), 0);

        // The object whose open just failed is used again, so a failure must not stick to it. Each
        // of the five cases appends one line to the same good.txt, hence the five lines expected
        // after the loop.
        const std::string good = folder / "good.txt";
        EXPECT_EQ(file.SetTo(good.c_str(), kLogMode), B_OK);
        EXPECT_EQ(file.Write("line\n", 5), 5);
    }
    EXPECT_EQ(ReadFile(folder / "good.txt"), "line\nline\nline\nline\nline\n");
    EXPECT_EQ(ReadFile(folder / "plain"), "content");

    // The casts choose between the path and the entry_ref constructor, which a bare nullptr would
    // leave ambiguous.
    BFile nothing(static_cast<const char*>(nullptr), kLogMode);
    EXPECT_EQ(nothing.InitCheck(), B_BAD_VALUE);
    BFile noRef(static_cast<const entry_ref*>(nullptr), kLogMode);
    EXPECT_EQ(noRef.InitCheck(), B_BAD_VALUE);
}

TEST(FileTest, APipeWithoutReaderFailsInsteadOfHanging)
{
    TestFolder folder;
    const std::string path = folder / "pipe";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);

    // A plain write-only open of a FIFO waits until some reader opens it, so this test can only
    // end if BFile opens without waiting and reports the error.
    BFile file(path.c_str(), B_WRITE_ONLY | B_OPEN_AT_END);
    EXPECT_NE(file.InitCheck(), B_OK);
}

// A log file that is a pipe: opened and written line by line as the program appends entries,
// none of the writes may wait, whether nobody reads the pipe or its reader stopped reading.
// Once the reader's pipe is full, each write fails at once and writes nothing.
TEST(FileTest, WritesToAPipeThatNobodyEmptiesNeverWait)
{
    struct Case
    {
        const char* name;
        bool reader;
    };
    for (const Case& each : {Case{"no reader", false}, Case{"reader stopped", true}}) {
        SCOPED_TRACE(each.name);
        TestFolder folder;
        const std::string path = folder / "pipe";
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        // O_NONBLOCK lets this open return although no writer exists yet, and later lets the
        // counting loop stop at an empty pipe instead of waiting.
        const int reader = each.reader ? open(path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        ASSERT_EQ(reader >= 0, each.reader);

        const std::string line(100, 'x');
        // A thread of its own lets the test time out on a stuck write. The lambda uses the test's
        // locals by reference, so it must end before they go.
        auto appendLines = std::async(std::launch::async, [&] {
            int failed = 0;
            for (int entry = 0; entry < 2000; entry++) {
                BFile file(path.c_str(), kLogMode);
                if (file.InitCheck() != B_OK || file.Write(line.data(), line.size()) < 0)
                    failed++;
            }
            return failed;
        });
        const bool finished =
            appendLines.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        if (!finished) {
            // Let the stuck write go so that the test can end.
            const int unblock = open(path.c_str(), O_RDONLY | O_NONBLOCK);
            char buffer[65536];
            // A future from std::async waits for its thread when destroyed, so leaving through the
            // ASSERT below with a writer still stuck would hang the test. Both read ends are
            // drained until the thread is done; without a reader, the -1 is skipped.
            while (appendLines.wait_for(std::chrono::milliseconds(10)) !=
                   std::future_status::ready) {
                for (int drain : {reader, unblock})
                    if (drain >= 0)
                        while (read(drain, buffer, sizeof(buffer)) > 0) {
                        }
            }
            close(unblock);
        }
        ASSERT_TRUE(finished) << "a write to the pipe waited";
        const int failed = appendLines.get();
        if (each.reader) {
            // 2,000 lines of 100 bytes do not fit into a pipe's 64 KiB: what did not fit failed.
            EXPECT_GT(failed, 0);
            char buffer[65536];
            ssize_t taken = 0;
            for (ssize_t got; (got = read(reader, buffer, sizeof(buffer))) > 0;)
                taken += got;
            // Holds only if every write took a whole line or nothing: with 1345 failures, 655
            // lines or 65,500 bytes must come out. A partly written line would break the sum.
            EXPECT_EQ(taken, static_cast<ssize_t>((2000 - failed) * line.size()));
            close(reader);
        } else {
            EXPECT_EQ(failed, 0) << "with nobody at the other end, each line goes nowhere";
        }
    }
}

TEST(FileTest, EraseAndFailIfExistsDoWhatTheySay)
{
    TestFolder folder;
    const std::string path = folder / "file.txt";
    WriteFile(path, "old content");

    BFile exclusive(path.c_str(), B_WRITE_ONLY | B_CREATE_FILE | B_FAIL_IF_EXISTS);
    EXPECT_EQ(exclusive.InitCheck(), B_FILE_EXISTS);
    EXPECT_EQ(ReadFile(path), "old content");

    BFile erased(path.c_str(), B_WRITE_ONLY | B_ERASE_FILE);
    ASSERT_EQ(erased.InitCheck(), B_OK);
    // Shorter than the old text on purpose: without truncation, "new" over "old content" would
    // read "new content".
    erased.Write("new", 3);
    erased.Unset();
    EXPECT_EQ(ReadFile(path), "new");
}

/*
 * Exercises BIniFile through the calls the log viewer makes, on real files in temporary folders
 * and on text held in memory. Parsing is checked by loading small texts and asking for one key;
 * writing by comparing the stored bytes, the file modes and the folder's entries. Several tests
 * provoke failures through permissions or the process file size limit, so they change state the
 * whole process shares (umask, signal handlers, limits, environment) and must put it back before
 * later tests run. Load and Store stay quiet on failure unless their second argument is true, when
 * they throw BIniFileError; many tests check both ways.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <IniFile.h>

#include "RunAsNobody.h"
#include "TestSupport.h"

namespace {

// The section name is also spelled out in the literal file texts below, so a change here must be
// made there too.
const char kSection[] = "Corvane Log Viewer 2.0";

// ReadString's answer as an optional text, the copy released.
std::optional<std::string> Read(const BIniFile& file, const char* section, const char* key)
{
    // ReadString hands out an array that the caller must release with delete[], which
    // unique_ptr<char[]> does. The null default is what separates a missing key (null) from a key
    // with an empty value ("").
    std::unique_ptr<char[]> value(file.ReadString(section, key, nullptr));
    if (!value)
        return std::nullopt;
    return std::string(value.get());
}

// Parses the text without a file, so neither the path handling nor the read limit of a file load
// comes into play in the test.
void LoadText(BIniFile& file, const std::string& text)
{
    file._LoadFromMemory(text.data(), text.size());
}

// The result holds "." and ".." as well, so expected sets must list them. A folder that cannot be
// opened gives an empty set, which therefore never passes for an empty folder.
std::set<std::string> FolderEntries(const std::string& folder)
{
    std::set<std::string> names;
    if (DIR* directory = opendir(folder.c_str()); directory != nullptr) {
        while (const dirent* entry = readdir(directory))
            names.insert(entry->d_name);
        closedir(directory);
    }
    return names;
}

// What the window's SaveSettings does: clear, the five marks, the log file path.
void SaveLikeTheWindow(BIniFile& settings, const char* logPath)
{
    // Without this, sections and keys from an earlier load would be written out again beside the
    // new ones.
    settings.Clear();
    settings.WriteBool(kSection, "Enable Loging", true);
    settings.WriteBool(kSection, "Enable Inbound Activation", false);
    settings.WriteBool(kSection, "Enable Outbound Activation", true);
    settings.WriteBool(kSection, "Enable Inbound Audio Alert", true);
    settings.WriteBool(kSection, "Enable Outbound Audio Alert", false);
    // The order of these calls is the order of the lines in the file. A null path still creates
    // the key after the clear, stored as "Log File=".
    settings.WriteString(kSection, "Log File", logPath);
}

} // namespace

TEST(IniFileTest, ReaderAcceptsWhatTheFormatAllowsAndSkipsTheRest)
{
    // Long, but inside the part of a file that is read.
    const std::string longValue(60000, 'v');
    // With the section and key lines the text comes to 60011 bytes, below the 65536 at which a
    // load stops, so these cases test long lines and not the limit.
    const std::string longComment = ";" + std::string(60000, 'c');
    struct Case
    {
        const char* name;
        std::string text;
        const char* section;
        const char* key;
        // nullopt means that the key must be absent, which differs from present with an empty
        // text.
        std::optional<std::string> expected;
    };
    // A value is cut at the first semicolon and then trimmed: "a b ;c" becomes "a b ", then "a b".
    // A section line without its closing bracket changes nothing, so in "[T] key=t [S key=v" the
    // second key still goes to T and replaces "t" with "v". The NUL cases pass the length 18
    // because a std::string built from the literal alone would end at the NUL; the reader drops
    // the rest of that line, "b", and goes on with the next.
    const Case cases[] = {
        {"plain", "[S]\nkey=value\n", "S", "key", "value"},
        {"no final line feed", "[S]\nkey=value", "S", "key", "value"},
        {"semicolon cuts a value", "[S]\nLog File=/tmp/a;b.txt\n", "S", "Log File", "/tmp/a"},
        {"semicolon cut leaves trailing space", "[S]\nkey=a b ;c\n", "S", "key", "a b"},
        {"commented-out key", "[S]\n  ; key=x\n", "S", "key", std::nullopt},
        {"comment after a section line", "[S] ; note\nkey=v\n", "S", "key", "v"},
        {"semicolon inside the section name", "[S;x]\nkey=v\n", "S", "key", std::nullopt},
        {"value that is only a comment", "[S]\nkey=;v\n", "S", "key", std::nullopt},
        {"CR LF", "[S]\r\nkey=v\r\nother=w\r\n", "S", "key", "v"},
        {"CR LF, last key", "[S]\r\nkey=v\r\nother=w\r\n", "S", "other", "w"},
        {"lone CR", "[S]\rkey=v\rother=w", "S", "other", "w"},
        {"whitespace around everything", " \t[ \tS \t] \t\n \t key \t= \t v \t\n", "S", "key", "v"},
        {"inner spaces kept", "[My Section]\nLog File = /my path/x y.txt  \n", "My Section",
         "Log File", "/my path/x y.txt"},
        {"tab inside a value kept", "[S]\nkey=a\tb\t\n", "S", "key", "a\tb"},
        {"lower-case key", "[S]\nenable loging=1\n", "S", "Enable Loging", std::nullopt},
        {"lower-case section", "[s]\nkey=1\n", "S", "key", std::nullopt},
        {"key before any section", "key=v\n[S]\n", "S", "key", std::nullopt},
        {"key in another section", "[T]\nkey=v\n[S]\n", "S", "key", std::nullopt},
        {"duplicate key, later wins", "[S]\nkey=a\nkey=b\n", "S", "key", "b"},
        {"empty section ignored", "[S]\n[]\nkey=v\n", "S", "key", "v"},
        {"blank section ignored", "[S]\n[ \t]\nkey=v\n", "S", "key", "v"},
        {"empty section name not a section", "[S]\n[]\nkey=v\n", "", "key", std::nullopt},
        {"text after the bracket", "[S] trailing ] text\nkey=v\n", "S", "key", "v"},
        {"no closing bracket", "[T]\nkey=t\n[S\nkey=v\n", "T", "key", "v"},
        {"no closing bracket, no section", "[T]\nkey=t\n[S\nkey=v\n", "S", "key", std::nullopt},
        {"bracket key line", "[S]\n[abc=1\n", "S", "[abc", std::nullopt},
        {"line without equals", "[S]\nkey value\n", "S", "key value", std::nullopt},
        {"line starting with equals", "[S]\n  =v\n", "S", "", std::nullopt},
        {"empty value ignored", "[S]\nkey=\n", "S", "key", std::nullopt},
        {"blank value ignored", "[S]\nkey= \t\n", "S", "key", std::nullopt},
        {"empty value keeps the earlier one", "[S]\nkey=a\nkey=\n", "S", "key", "a"},
        {"equals and brackets in a value", "[S]\nkey = a=b[c]\n", "S", "key", "a=b[c]"},
        {"reopened section adds", "[S]\na=1\n[T]\nb=2\n[S]\nc=3\n", "S", "c", "3"},
        {"reopened section keeps", "[S]\na=1\n[T]\nb=2\n[S]\nc=3\n", "S", "a", "1"},
        {"very long value", "[S]\nkey=" + longValue + "\n", "S", "key", longValue},
        {"very long comment", "[S]\n" + longComment + "\nkey=v", "S", "key", "v"},
        {"NUL byte ends the text read", std::string("[S]\nkey=a\0b\nnext=c", 18), "S", "key", "a"},
        {"NUL byte, next line", std::string("[S]\nkey=a\0b\nnext=c", 18), "S", "next", "c"},
        {"empty file", "", "S", "key", std::nullopt},
    };

    TestFolder folder;
    const std::string path = folder / "settings";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, c.text);
        // A new object for each case, so that no key from the text before can answer for this one.
        BIniFile file;
        file.Load(path.c_str());
        EXPECT_EQ(Read(file, c.section, c.key), c.expected);
    }
}

TEST(IniFileTest, BooleansAreTheIntegerAtTheStartOfTheValue)
{
    struct Case
    {
        const char* value;
        std::optional<bool> expected; // nullopt: not a number, the default is given
    };
    // Digits are read from the first character until one does not fit: "0x1" is 0 and so false,
    // "7abc" is 7 and so true. A number too large for an integer still counts as true. Unlike
    // strtol, the reader does not skip a leading blank, so " 1" is not a number.
    const Case cases[] = {
        {"1", true},          {"2", true},           {"-1", true},
        {"+3", true},         {"7abc", true},        {"99999999999999999999999", true},
        {"0", false},         {"00", false},         {"-0", false},
        {"0x1", false},       {"0 1", false},        {"abc", std::nullopt},
        {"+", std::nullopt},  {"- 1", std::nullopt}, {" ", std::nullopt},
        {" 1", std::nullopt}, {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.value + "\"");
        BIniFile file;
        file.WriteString("S", "key", c.value);
        // Asking with both defaults tells a parsed value from a fallback: "abc" answers false here
        // and true on the next line, while "0" answers false both times.
        EXPECT_EQ(file.ReadBool("S", "key", false), c.expected.value_or(false));
        EXPECT_EQ(file.ReadBool("S", "key", true), c.expected.value_or(true));
    }

    BIniFile file;
    // Loading trims the blanks around the value, so the number stands at its start. WriteString in
    // the cases above keeps them, which is why " 1" could be tested there.
    LoadText(file, "[S]\nkey = -1 \n");
    EXPECT_TRUE(file.ReadBool("S", "key", false));
    EXPECT_TRUE(file.ReadBool("S", "missing", true));
    EXPECT_FALSE(file.ReadBool("T", "key", false));
}

TEST(IniFileTest, ReadStringAndWriteStringOwnershipAndNullValues)
{
    BIniFile file;
    EXPECT_EQ(file.ReadString("S", "key", nullptr), nullptr);
    // The default comes back as an array the caller owns too, so a caller releases the answer the
    // same way whether or not the key was found.
    std::unique_ptr<char[]> fallback(file.ReadString("S", "key", "default"));
    EXPECT_STREQ(fallback.get(), "default");

    file.WriteString("S", "existing", "value");
    // A null value leaves an existing key as it was, but creates a missing one with an empty text.
    file.WriteString("S", "existing", nullptr);
    file.WriteString("S", "new", nullptr);
    EXPECT_EQ(Read(file, "S", "existing"), "value");
    EXPECT_EQ(Read(file, "S", "new"), "");

    std::unique_ptr<char[]> a(file.ReadString("S", "existing", nullptr));
    std::unique_ptr<char[]> b(file.ReadString("S", "existing", nullptr));
    // Two reads give two separate copies, so releasing one cannot harm the other.
    EXPECT_NE(a.get(), b.get());

    // A null section or key stores nothing; the text compared at the end of the test would show an
    // extra entry.
    file.WriteString(nullptr, "key", "v");
    file.WriteString("S", nullptr, "v");
    EXPECT_EQ(file.ReadString(nullptr, "key", nullptr), nullptr);
    // Keys appear in the order they were first written, and a blank line closes the section.
    EXPECT_EQ(file._StoreToMemory(), "[S]\nexisting=value\nnew=\n\n");
}

TEST(IniFileTest, WriterProducesTheProgramsEightLines)
{
    TestFolder folder;
    const std::string path = folder / "CorvaneLogSettings";
    const std::string head = "[Corvane Log Viewer 2.0]\n"
                             "Enable Loging=1\n"
                             "Enable Inbound Activation=0\n"
                             "Enable Outbound Activation=1\n"
                             "Enable Inbound Audio Alert=1\n"
                             "Enable Outbound Audio Alert=0\n";

    BIniFile settings;
    // The loaded "Other" section, "Extra" key and old path must all be gone from the stored text,
    // which proves that the clear reaches everything.
    LoadText(settings, "[Other]\nx=1\n[Corvane Log Viewer 2.0]\nLog File=old\nExtra=2\n");

    SaveLikeTheWindow(settings, "/home/user/my logs/router;1.txt");
    settings.Store(path.c_str());
    // The semicolon is written as it stands, without escaping, although a later load would cut the
    // path there.
    EXPECT_EQ(ReadFile(path), head + "Log File=/home/user/my logs/router;1.txt\n\n");

    SaveLikeTheWindow(settings, nullptr);
    settings.Store(path.c_str());
    EXPECT_EQ(ReadFile(path), head + "Log File=\n\n");
}

TEST(IniFileTest, DuplicateKeyIsWrittenOnceInItsPlace)
{
    BIniFile file;
    LoadText(file, "[S]\na=1\nb=2\na=3\n");
    // The later value 3 takes over the place of the first "a", ahead of "b"; the key does not move
    // to the end.
    EXPECT_EQ(file._StoreToMemory(), "[S]\na=3\nb=2\n\n");
}

TEST(IniFileTest, MissingFileReadsNothing)
{
    TestFolder folder;
    const std::string path = folder / "missing";
    BIniFile settings;
    settings.Load(path.c_str());

    EXPECT_EQ(Read(settings, kSection, "Log File"), std::nullopt);
    EXPECT_FALSE(settings.ReadBool(kSection, "Enable Loging", false));
    EXPECT_EQ(settings._StoreToMemory(), "");

    // A folder and a null path count as failed loads like the missing file before them: no
    // exception, and the settings stay empty.
    settings.Load(folder.Path().c_str());
    settings.Load(nullptr);
    EXPECT_EQ(settings._StoreToMemory(), "");
    EXPECT_THROW(settings.Load(path.c_str(), true), BIniFileError);
}

TEST(IniFileTest, StoreThenLoadGivesTheSameSettings)
{
    TestFolder folder;
    const std::string path = folder / "settings";
    BIniFile written;
    written.WriteString("First", "path", "/a b/c=d[e]");
    written.WriteBool("First", "flag", true);
    written.WriteString("Second section", "key with spaces", "x\ty");
    // Written after the second section was begun, this key must still join "First" and not open a
    // section of that name again.
    written.WriteBool("First", "off", false);
    written.Store(path.c_str());

    BIniFile read;
    read.Load(path.c_str());
    EXPECT_EQ(Read(read, "First", "path"), "/a b/c=d[e]");
    EXPECT_TRUE(read.ReadBool("First", "flag", false));
    EXPECT_FALSE(read.ReadBool("First", "off", true));
    EXPECT_EQ(Read(read, "Second section", "key with spaces"), "x\ty");
    EXPECT_EQ(read._StoreToMemory(), ReadFile(path));
    // The loaded copy must store the same bytes, so section order, key order and values all
    // survive the round trip.
    EXPECT_EQ(read._StoreToMemory(), written._StoreToMemory());
}

TEST(IniFileTest, StoreReplacesTheFileKeepingItsModeAndLinks)
{
    TestFolder folder;
    const std::string path = folder / "settings";
    WriteFile(path, "old");
    // Owner-only access differs from the 0644 a new file gets under the usual umask, so a store
    // that replaced the file without copying its mode would show.
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    BIniFile settings;
    SaveLikeTheWindow(settings, nullptr);

    settings.Store(path.c_str());

    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFile(path), settings._StoreToMemory());
    EXPECT_EQ(FolderEntries(folder.Path()), (std::set<std::string>{".", "..", "settings"}));

    // The mode of a new file depends on the umask, which belongs to the whole process, so it is
    // fixed for this one call and put back at once. 0666 without 022 gives the 0644 expected
    // below.
    const mode_t previous = umask(022);
    settings.Store((folder / "new").c_str());
    umask(previous);
    ASSERT_EQ(stat((folder / "new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // The link's target is relative and resolves inside the test folder. Storing to the link must
    // change "settings" behind it; a rename onto the link's own name would put a plain file in its
    // place, which lstat would show because it does not follow links.
    ASSERT_EQ(symlink("settings", (folder / "link").c_str()), 0);
    settings.WriteString(kSection, "Log File", "/x");
    settings.Store((folder / "link").c_str());
    ASSERT_EQ(lstat((folder / "link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(path), settings._StoreToMemory());
}

TEST(IniFileTest, FailedStoreLeavesTheOldFileAndNoTemporaryFile)
{
    const std::string oldText = "[Corvane Log Viewer 2.0]\nEnable Loging=0\n\n";
    BIniFile settings;
    // The text must exceed the 64 bytes allowed below. It does so by its third line: 25 + 16 + 28
    // = 69 bytes.
    SaveLikeTheWindow(settings, "/a/long/enough/path/to/outgrow/the/file/size/limit.txt");

    {
        SCOPED_TRACE("target is a folder");
        TestFolder folder;
        ASSERT_EQ(mkdir((folder / "settings").c_str(), 0755), 0);
        settings.Store((folder / "settings").c_str());
        // Neither the target folder nor the one around it may keep a temporary file from the
        // failed store.
        EXPECT_EQ(FolderEntries(folder / "settings"), (std::set<std::string>{".", ".."}));
        EXPECT_EQ(FolderEntries(folder.Path()), (std::set<std::string>{".", "..", "settings"}));
        EXPECT_THROW(settings.Store((folder / "settings").c_str(), true), BIniFileError);
    }
    {
        SCOPED_TRACE("folder is a plain file");
        TestFolder folder;
        WriteFile(folder / "plain", oldText);
        // A path that leads through a plain file cannot be opened, so the store fails before it
        // could write anything, and "plain" keeps its text.
        settings.Store((folder / "plain/settings").c_str());
        EXPECT_EQ(ReadFile(folder / "plain"), oldText);
        EXPECT_EQ(FolderEntries(folder.Path()), (std::set<std::string>{".", "..", "plain"}));
    }
    {
        // The write breaks off half-way, as on a full disk; this works for root too.
        SCOPED_TRACE("write fails part-way");
        TestFolder folder;
        const std::string path = folder / "settings";
        WriteFile(path, oldText);
        rlimit previous;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
        // By default this signal kills the process when a write passes the limit. Ignored, it lets
        // the write fail with an error that Store can handle.
        const auto previousHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit small = previous;
        // Only the soft limit is lowered. A process without privileges could not raise the hard
        // limit again, and the limit holds for each file it writes.
        small.rlim_cur = 64;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        // The outcome is kept in a flag and checked later, so that the exception cannot skip the
        // lines that restore the limit and the handler.
        bool raised = false;
        try {
            settings.Store(path.c_str(), true);
        } catch (const BIniFileError&) {
            raised = true;
        }
        // The same failure without the request to report it: nothing may be thrown, and the old
        // file must survive this time too.
        settings.Store(path.c_str());
        setrlimit(RLIMIT_FSIZE, &previous);
        signal(SIGXFSZ, previousHandler);
        EXPECT_TRUE(raised);
        EXPECT_EQ(ReadFile(path), oldText);
        EXPECT_EQ(FolderEntries(folder.Path()), (std::set<std::string>{".", "..", "settings"}));
    }
}

// The folder takes no temporary file, but the file itself may be written: it is written where
// it is. A file that is not there cannot be made in such a folder: nothing is, and the store
// says so when asked to.
TEST(IniFileTest, StoreIntoAReadOnlyFolderWritesAWritableFileInPlace)
{
    // Root is not held back by permission bits, so for it the folder mode set below would refuse
    // nothing. When RanAsNobody answers true, there is nothing left to do in this process.
    if (RanAsNobody())
        return;
    TestFolder folder;
    const std::string path = folder / "settings";
    WriteFile(path, "[Corvane Log Viewer 2.0]\nEnable Loging=0\nsomething longer than the new text "
                    "that the store must not leave behind at the end of the file\n\n");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    // Without write permission on the folder no entry can be created, renamed or removed in it, so
    // the file must be made before this line.
    ASSERT_EQ(chmod(folder.Path().c_str(), 0500), 0);

    BIniFile settings;
    SaveLikeTheWindow(settings, "/x");
    EXPECT_NO_THROW(settings.Store(path.c_str(), true));

    EXPECT_EQ(ReadFile(path), settings._StoreToMemory());
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Writing in place leaves the file's mode alone, and 0640 differs from what a newly made file
    // would usually get.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(FolderEntries(folder.Path()), (std::set<std::string>{".", "..", "settings"}));

    const std::string missing = folder / "other";
    settings.Store(missing.c_str());
    EXPECT_THROW(settings.Store(missing.c_str(), true), BIniFileError);
    EXPECT_EQ(FolderEntries(folder.Path()), (std::set<std::string>{".", "..", "settings"}));
}

// Written in place, a write that breaks off (a full disk) puts back what the file held.
TEST(IniFileTest, AFailedWriteInPlaceLeavesTheOldText)
{
    if (RanAsNobody())
        return;
    TestFolder folder;
    const std::string path = folder / "settings";
    const std::string oldText = "[Corvane Log Viewer 2.0]\nEnable Loging=0\n\n";
    WriteFile(path, oldText);
    // This rules out a temporary file and a rename, so the store has to overwrite the file itself
    // and needs the old text to undo a failure.
    ASSERT_EQ(chmod(folder.Path().c_str(), 0500), 0);

    BIniFile settings;
    SaveLikeTheWindow(settings, "/a/long/enough/path/to/outgrow/the/file/size/limit.txt");
    rlimit previous;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto previousHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    // The limit lies between the two texts: the new one breaks off at 64 bytes, while the old one,
    // 25 + 16 + 1 = 42 bytes, still fits when it is put back.
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool raised = false;
    try {
        settings.Store(path.c_str(), true);
    } catch (const BIniFileError&) {
        raised = true;
    }
    setrlimit(RLIMIT_FSIZE, &previous);
    signal(SIGXFSZ, previousHandler);
    EXPECT_TRUE(raised);
    EXPECT_EQ(ReadFile(path), oldText);
}

// The save replaces the file by a rename, which the folder's permissions allow; the file's own
// say that the user does not want it changed.
TEST(IniFileTest, StoreLeavesAFileTheUserMayNotWrite)
{
    if (RanAsNobody())
        return;
    TestFolder folder;
    const std::string path = folder / "settings";
    const std::string oldText = "[Corvane Log Viewer 2.0]\nEnable Loging=0\n\n";
    WriteFile(path, oldText);
    // The folder stays writable, so a rename would succeed; the store has to look at the file's
    // own permissions to hold back.
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);

    BIniFile settings;
    SaveLikeTheWindow(settings, "/x");
    // Without the second argument the refusal is silent, and the file must be untouched after both
    // calls.
    settings.Store(path.c_str());
    EXPECT_THROW(settings.Store(path.c_str(), true), BIniFileError);

    EXPECT_EQ(ReadFile(path), oldText);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    EXPECT_EQ(FolderEntries(folder.Path()), (std::set<std::string>{".", "..", "settings"}));
}

TEST(IniFileTest, StoreRemovesWhatAnInterruptedStoreLeftAndNothingElse)
{
    TestFolder folder;
    const std::string path = folder / "settings";
    BIniFile settings;
    SaveLikeTheWindow(settings, "/a/long/enough/path/to/outgrow/the/file/size/limit.txt");

    // A store killed half-way, here by the file size limit's signal, leaves its temporary file.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child never needs its limits back, so the hard limit is lowered along with the soft
        // one.
        const rlimit small = {64, 64};
        // Keeps the killed child from leaving a core file.
        const rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        setrlimit(RLIMIT_FSIZE, &small);
        // A child inherits ignored signals across fork, so the default action is set explicitly;
        // otherwise the write would merely fail and Store would clean up after itself.
        signal(SIGXFSZ, SIG_DFL);
        settings.Store(path.c_str());
        // Reached only if the store was not killed. Leaving with _exit keeps the child from
        // running the remaining tests and the parent's exit handlers, and the parent then fails on
        // the missing signal.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ);
    std::set<std::string> left = FolderEntries(folder.Path());
    // The two dot entries and the temporary file. "settings" itself is absent because the child
    // died before it could be put in place.
    ASSERT_EQ(left.size(), 3u);
    // The set is sorted and "." comes before any letter, so the last entry is the temporary file.
    const std::string leftover = *left.rbegin();
    ASSERT_EQ(leftover.rfind("settings.tmp-", 0), 0u) << leftover;

    // Names close to the temporary pattern, and entries of that name that are no plain file.
    const std::set<std::string> others = {"settings.backup",      "settings.tmp-abc12",
                                          "settings.tmp-abc1234", "settings.tmp-ab_123",
                                          "other.tmp-abc123",     "Settings.tmp-abc123"};
    // Most of these miss the temporary pattern, "settings.tmp-" and six letters or digits, by a
    // single point: five or seven characters, an underscore, another file's name, or a capital S.
    for (const std::string& name : others)
        WriteFile(folder / name, "keep");
    ASSERT_EQ(mkdir((folder / "settings.tmp-dir123").c_str(), 0755), 0);
    // The link's name fits the pattern and its target is a plain file, so a clean-up that followed
    // links would mistake it for a leftover.
    ASSERT_EQ(symlink("settings.backup", (folder / "settings.tmp-lnk123").c_str()), 0);

    settings.Store(path.c_str());

    std::set<std::string> expected = others;
    expected.insert({".", "..", "settings", "settings.tmp-dir123", "settings.tmp-lnk123"});
    // The child's leftover is not in the expected set, so this also proves that the second store
    // removed it.
    EXPECT_EQ(FolderEntries(folder.Path()), expected);
    EXPECT_EQ(ReadFile(path), settings._StoreToMemory());
    EXPECT_EQ(ReadFile(folder / "settings.backup"), "keep");
}

// A settings file of any size costs no more than its first 64 KiB: the rest is not read, and
// the line that the limit cuts is not read either.
TEST(IniFileTest, LoadReadsTheFirst64KiBAsIfTheFileEndedThere)
{
    TestFolder folder;
    const std::string path = folder / "settings";
    std::string start = "[Corvane Log Viewer 2.0]\nEnable Inbound Activation=1\n";
    const std::string logLine = "Log File=/tmp/a-path-cut-by-the-limit.txt\n";
    // Fills with comment lines up to 21 bytes, half of the 42-byte log line, before the limit. One
    // padding line is 75 bytes, so the margin of 80 keeps the loop from passing that point and the
    // unsigned subtraction below from wrapping.
    while (start.size() + 80 < BIniFile::kLoadLimit - logLine.size() / 2)
        start += "; padding, as a hand-edited file might hold " + std::string(30, '-') + "\n";
    // The last gap, 6 to 80 bytes, is closed with blanks in front of the key, which the reader
    // trims. The limit then falls right after "Log File=/tmp/a-path-".
    start.append(BIniFile::kLoadLimit - logLine.size() / 2 - start.size(), ' ');
    start += logLine;
    const std::string late = "Enable Outbound Activation=1\n";
    {
        const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(descriptor, 0);
        ASSERT_EQ(write(descriptor, start.data(), start.size()),
                  static_cast<ssize_t>(start.size()));
        // The rest of 100 MB is a hole, with one more key at its end.
        const off_t size = 100 * 1024 * 1024;
        ASSERT_EQ(
            pwrite(descriptor, late.data(), late.size(), size - static_cast<off_t>(late.size())),
            static_cast<ssize_t>(late.size()));
        close(descriptor);
    }

    // On Linux ru_maxrss is the peak memory use in KiB and does not fall again, so the difference
    // is how far this load raised the peak; the bound below is 16 MiB.
    rusage before;
    getrusage(RUSAGE_SELF, &before);
    BIniFile settings;
    settings.Load(path.c_str(), true);
    rusage after;
    getrusage(RUSAGE_SELF, &after);

    EXPECT_TRUE(settings.ReadBool(kSection, "Enable Inbound Activation", false));
    EXPECT_FALSE(settings.ReadBool(kSection, "Enable Outbound Activation", false));
    // The key must be missing altogether, not hold the shortened "/tmp/a-path-".
    EXPECT_EQ(Read(settings, kSection, "Log File"), std::nullopt);
    // Reading all of it would have taken 100 MB at its peak.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024);
}

// Where the read limit falls inside a key's value, that key is absent, never cut short: a cut
// "Log File" would send the entries to another file. The keys before it are read, those after
// it are not; a line whose end the limit reaches, a line feed or a carriage return, is whole.
TEST(IniFileTest, TheLineThatTheReadLimitCutsIsNotRead)
{
    BIniFile written;
    SaveLikeTheWindow(written, "/home/user/logs/traffic.log");
    std::vector<std::string> lines;
    const std::string stored = written._StoreToMemory();
    // Splits the stored text at its line feeds. The loop needs a text that ends in one: otherwise
    // find would return npos, end + 1 would wrap to 0 and the loop would start over.
    for (size_t at = 0; at < stored.size();) {
        const size_t end = stored.find('\n', at);
        lines.push_back(stored.substr(at, end - at));
        at = end + 1;
    }
    // The section line, six keys and the blank closing line. The loops below rely on the keys
    // being at 1 to 6.
    ASSERT_EQ(lines.size(), 8u);
    ASSERT_EQ(lines[0], std::string("[") + kSection + "]");

    TestFolder folder;
    const std::string path = folder / "settings";
    for (size_t target = 1; target <= 6; target++) {
        const size_t equal = lines[target].find('=');
        const std::string key = lines[target].substr(0, equal);
        // For "Enable Loging=1" the equals sign is at 13 and the size is 15, which leaves a value
        // of one byte.
        const size_t valueLength = lines[target].size() - equal - 1;
        struct Cut
        {
            // Bytes of the value before the limit; the line's end after them.
            size_t kept;
            // The line end written after the target line; it lies beyond the limit unless kept
            // counts into it.
            const char* end;
            bool whole;
        };
        // For the 27-byte path the first four cuts keep 0, 1, 13 and 26 bytes, and the key must be
        // absent. In the next two the value is complete and its line end is the first byte past
        // the limit. The last keeps one byte more, so the limit falls between the carriage return
        // and the line feed.
        const Cut cuts[] = {
            {0, "\n", false},
            {1, "\n", false},
            {valueLength / 2, "\n", false},
            {valueLength - 1, "\n", false},
            {valueLength, "\n", true},
            {valueLength, "\r\n", true},
            {valueLength + 1, "\r\n", true},
        };
        for (const Cut& cut : cuts) {
            // A value of one byte has no inside.
            if (!cut.whole && cut.kept >= valueLength)
                continue;
            SCOPED_TRACE(key + ", " + std::to_string(cut.kept) + " bytes of the value, " +
                         (cut.end[0] == '\r' ? "CR LF" : "LF"));
            std::string before = lines[0] + "\n";
            for (size_t line = 1; line < target; line++)
                before += lines[line] + "\n";
            // A comment fills the file up to where the limit falls.
            const size_t lineStart = BIniFile::kLoadLimit - equal - 1 - cut.kept;
            // The 3 stands for the "; " and the line feed around the filler. The check keeps the
            // unsigned count of dashes from wrapping. For the log line with 13 bytes kept, the
            // line starts at 65536 - 9 - 13 = 65514, and the value is cut after "/home/user/lo".
            ASSERT_GT(lineStart, before.size() + 3);
            // The filler goes between the section line and the earlier keys, so the section line
            // is taken off "before", which already holds it.
            std::string text = lines[0] + "\n; " + std::string(lineStart - before.size() - 3, '-') +
                               "\n" + before.substr(lines[0].size() + 1);
            ASSERT_EQ(text.size(), lineStart);
            text += lines[target] + cut.end;
            // These lines lie wholly past the limit and must come back absent.
            for (size_t line = target + 1; line <= 6; line++)
                text += lines[line] + "\n";
            WriteFile(path, text);

            BIniFile settings;
            settings.Load(path.c_str(), true);
            for (size_t line = 1; line <= 6; line++) {
                const size_t at = lines[line].find('=');
                const std::string name = lines[line].substr(0, at);
                // Each key is checked for every cut, so a load that drops too much fails as surely
                // as one that reads too far.
                const bool present = line < target || (line == target && cut.whole);
                EXPECT_EQ(Read(settings, kSection, name.c_str()),
                          present ? std::optional<std::string>(lines[line].substr(at + 1))
                                  : std::nullopt)
                    << name;
            }
        }
    }
}

// What a value written comes back as from the file: the window refuses a log file whose path
// would not come back whole, and takes every other.
TEST(IniFileTest, AValueComesBackWholeUnlessItHoldsALineEndOrASemicolonOrEndsWithABlank)
{
    // A line feed inside a value splits it in the file: "Log File=/home/user/line" is followed by
    // "break.log", which has no equals sign and is skipped. A leading semicolon leaves an empty
    // value, and the reader ignores the key.
    const struct
    {
        const char* value;
        const char* readBack; // nullptr: absent
    } cases[] = {
        {"/home/user/ lead.log", "/home/user/ lead.log"},
        {"/home/user/\tlead.log", "/home/user/\tlead.log"},
        {"/home/user/two  blanks.log", "/home/user/two  blanks.log"},
        {"/home/user/a=b [x] #1.log", "/home/user/a=b [x] #1.log"},
        {"/home/user/caf\xc3\xa9.log", "/home/user/caf\xc3\xa9.log"},
        {"/home/user/trail.log ", "/home/user/trail.log"},
        {"/home/user/trail.log\t", "/home/user/trail.log"},
        {" /relative", "/relative"},
        {"/home/user/semi;colon.log", "/home/user/semi"},
        {"/home/user/line\nbreak.log", "/home/user/line"},
        {"/home/user/line\rbreak.log", "/home/user/line"},
        {";all of it", nullptr},
    };
    TestFolder folder;
    const std::string path = folder / "settings";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        BIniFile written;
        written.WriteString(kSection, "Log File", c.value);
        written.Store(path.c_str(), true);
        // The value must come through the file into a second object, because the first still holds
        // it uncut in memory.
        BIniFile read;
        read.Load(path.c_str(), true);
        EXPECT_EQ(Read(read, kSection, "Log File"),
                  c.readBack != nullptr ? std::optional<std::string>(c.readBack) : std::nullopt);
    }
}

TEST(IniFileTest, SettingsFolderPathIsMapped)
{
    TestFolder folder;
    const char* old = getenv("XDG_CONFIG_HOME");
    // The text is copied because changing the variable may invalidate what getenv returned.
    // Afterwards the old pointer serves only to tell an unset variable from an empty one.
    const std::string saved = old != nullptr ? old : "";
    setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);

    BIniFile settings;
    SaveLikeTheWindow(settings, nullptr);
    // The path under /boot/home/config/settings stands for the same name under XDG_CONFIG_HOME.
    // The "config" folder does not exist yet, so the store has to create it.
    settings.Store("/boot/home/config/settings/CorvaneLogSettings");
    BIniFile read;
    read.Load("/boot/home/config/settings/CorvaneLogSettings");

    // Both the store and the load depend on the variable, so it is restored only after them, and
    // before the checks.
    if (old != nullptr)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(ReadFile(folder / "config/CorvaneLogSettings"), settings._StoreToMemory());
    EXPECT_TRUE(read.ReadBool(kSection, "Enable Loging", false));
}

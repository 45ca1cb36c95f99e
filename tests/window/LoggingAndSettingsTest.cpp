/*
 * Drives the viewer window through real settings and log files and checks that its menu marks, the
 * saved settings, the logged lines, its panels and its alerts agree. A typical test writes a
 * settings file, opens the window, hands it commands with Post and entries with SendHit, and then
 * reads the files back from disk. Sync stands between a posted command and the checks that depend
 * on it. Tables of cases run inside one test and share its folder, so each loop removes or
 * rewrites what the case before left behind. Qt widgets are reached inside RunOnDisplay, with
 * results carried out through captured locals.
 */
#include <sys/stat.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <filesystem>
#include <functional>

#include <AppDefs.h>
#include <DisplayThread.h>
#include <Entry.h>
#include <InterfacePrivate.h>
#include <MenuItem.h>
#include <Messenger.h>

#include "CorvaneWindow.h"
#include "RunAsNobody.h"
#include "TextFilter.h"
#include "WindowTestSupport.h"

namespace {

// Entries as the window receives them, paired with the log lines expected of them. Every cell, the
// last included, is followed by a tab, and a port known by name gets it in brackets: 80 becomes
// "80 (http)", while 51515 stays bare. The fixed time in the lines holds only for entries sent
// without a time of their own.
const char* kInbound = "in 203.0.113.7 51515 192.168.1.20 80\n";
const char* kOutbound = "out 192.168.1.20 1080 198.51.100.9 443\n";
const char* kInboundLine =
    "11/14 22:13:20\tInbound\t203.0.113.7\t51515\t192.168.1.20\t80 (http)\t\n";
const char* kOutboundLine =
    "11/14 22:13:20\tOutbound\t192.168.1.20\t1080 (socks)\t198.51.100.9\t443 (https)\t\n";

// Builds the whole settings file as a save writes it: the section line, six keys in fixed order
// and an empty line, eight line feeds in all. Tests compare it byte for byte, so the keys'
// spelling, "Loging" included, and their order must match what the window writes. The four alert
// flags go by action first and direction second, which is easy to mix up in a call.
std::string SettingsText(bool logging, bool inboundActivate, bool outboundActivate,
                         bool inboundBeep, bool outboundBeep, const std::string& logFile)
{
    auto flag = [](bool on) { return on ? "1" : "0"; };
    return std::string("[Corvane Log Viewer 2.0]\n") + "Enable Loging=" + flag(logging) + "\n" +
           "Enable Inbound Activation=" + flag(inboundActivate) + "\n" +
           "Enable Outbound Activation=" + flag(outboundActivate) + "\n" +
           "Enable Inbound Audio Alert=" + flag(inboundBeep) + "\n" +
           "Enable Outbound Audio Alert=" + flag(outboundBeep) + "\n" + "Log File=" + logFile +
           "\n\n";
}

// Types the text into the name field of the save panel on screen and presses its Save
// button; false when there was no panel or the button could not be pressed.
bool TypeIntoThePanelAndPressSave(const std::string& typed)
{
    // Stays false when no visible file dialog turns up among the top-level widgets, which callers
    // assert on.
    bool pressed = false;
    BPrivate::RunOnDisplay([&typed, &pressed] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            if (dialog == nullptr || !dialog->isVisible())
                continue;
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(typed));
            QPushButton* save =
                dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Save);
            // Read before the click: a disabled button ignores click(), and afterwards the state
            // would be the one the press left behind, not the one the user met.
            pressed = save->isEnabled();
            save->click();
        }
    });
    return pressed;
}

// The texts of the alerts on screen; each is closed.
std::vector<std::string> TakeAlerts()
{
    // Closing the boxes as they are read lets a test with several cases count the alerts of each
    // case alone.
    std::vector<std::string> texts;
    BPrivate::RunOnDisplay([&texts] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box == nullptr || !box->isVisible())
                continue;
            // The text is copied out before the box closes, so nothing is asked of a box that has
            // gone.
            texts.push_back(box->text().toStdString());
            box->close();
        }
    });
    return texts;
}

} // namespace

class LoggingTest : public WindowFixture
{
protected:
    std::string LogPath() const { return fFolder + "/traffic.log"; }

    // Reads the menu mark, which is not the same as lines being written: while the panel waits for
    // a file the mark is on and nothing is logged.
    bool Logging() { return Item("File", "Enable Logging")->IsMarked(); }
};

// Logging moves between four states: the mark of "Enable Logging" and whether a log file is
// set. Each row starts in a state, handles one event, and checks the state reached and what
// happened on the way.
TEST_F(LoggingTest, StateMachine)
{
    // The mark and the path make up the state: off without a path, off with one, on without one
    // (the panel is asking for it), and on with one.
    enum State
    {
        kOffNoFile,
        kOffFileChosen,
        kWaitingForFile,
        kOn
    };
    enum Event
    {
        kToggle,
        kSave,
        kCancel
    };
    // The flags tell what the event itself causes: panelShown means a panel that was not there
    // before, and settingsSaved means a settings file written by this event.
    struct Row
    {
        State from;
        Event event;
        State to;
        bool panelShown;
        bool settingsSaved;
    };
    // All twelve pairs of four states and three events. A cancel changes something in the waiting
    // state alone and never saves; a save sets the path without touching the mark, so from
    // kWaitingForFile it leads to kOn and from kOffNoFile to kOffFileChosen.
    const Row rows[] = {
        {kOffNoFile, kToggle, kWaitingForFile, true, true},
        {kWaitingForFile, kSave, kOn, false, true},
        {kWaitingForFile, kCancel, kOffNoFile, false, false},
        {kWaitingForFile, kToggle, kOffNoFile, false, true},
        {kOffFileChosen, kToggle, kOn, false, true},
        {kOn, kToggle, kOffFileChosen, false, true},
        {kOffNoFile, kSave, kOffFileChosen, false, true},
        {kOffFileChosen, kSave, kOffFileChosen, false, true},
        {kOn, kSave, kOn, false, true},
        {kOffFileChosen, kCancel, kOffFileChosen, false, false},
        {kOn, kCancel, kOn, false, false},
        {kOffNoFile, kCancel, kOffNoFile, false, false},
    };
    for (const Row& row : rows) {
        // The enums print as numbers in the order declared: "from 2 event 1" is kWaitingForFile
        // meeting kSave.
        SCOPED_TRACE(testing::Message() << "from " << row.from << " event " << row.event);
        std::filesystem::remove(SettingsPath());
        std::filesystem::remove(LogPath());
        // The two states with a path can be read from a settings file. kWaitingForFile cannot,
        // since a mark saved without a path is read as off, so it is reached below by a toggle.
        if (row.from == kOffFileChosen || row.from == kOn)
            WriteSettings(SettingsText(row.from == kOn, false, false, false, false, LogPath()));
        OpenWindow();
        if (row.from == kWaitingForFile) {
            Post('LLOG');
            Sync();
        }
        // Reaching the start state may have saved the settings already. With that file gone, its
        // existence after the event tells of the event's own save.
        std::filesystem::remove(SettingsPath());
        // A panel still open from the start state must not count as one the event opened.
        const bool panelBefore = FilePanelVisible();

        switch (row.event) {
        case kToggle:
            Post('LLOG');
            break;
        case kSave:
            Save(fFolder, "traffic.log");
            break;
        case kCancel:
            Post(B_CANCEL);
            break;
        }
        Sync();

        // The expected mark and path follow from the target state, so the table need not repeat
        // them.
        const bool marked = row.to == kWaitingForFile || row.to == kOn;
        EXPECT_EQ(Logging(), marked);
        EXPECT_EQ(!panelBefore && FilePanelVisible(), row.panelShown);
        EXPECT_EQ(SettingsExist(), row.settingsSaved);
        if (row.settingsSaved) {
            const bool hasPath = row.to == kOffFileChosen || row.to == kOn;
            EXPECT_EQ(ReadSettings(),
                      SettingsText(marked, false, false, false, false, hasPath ? LogPath() : ""));
        }
        // Lines are written in the state "on" alone.
        SendHit(kInbound);
        // The log file was removed at the top of the loop, so its existence means this one entry
        // was written.
        EXPECT_EQ(std::filesystem::exists(LogPath()), row.to == kOn);
        CloseWindow();
    }
}

TEST_F(LoggingTest, LinesAreAppendedInOrderAfterWhatTheFileHeld)
{
    WriteFile(LogPath(), "kept from before\n");
    WriteSettings(SettingsText(true, false, false, false, false, LogPath()));
    OpenWindow();
    ASSERT_TRUE(Logging());
    SendHit(kInbound);
    SendHit(kOutbound);
    // An entry too short to be read still takes a line: six empty cells, each with its tab, then
    // the line feed.
    SendHit("short");
    EXPECT_EQ(ReadFile(LogPath()),
              std::string("kept from before\n") + kInboundLine + kOutboundLine + "\t\t\t\t\t\t\n");
}

// An entry starts a line of its own whatever the log file's last byte: one that another
// writer, a hand edit or a damaged disk left unfinished gets its line feed first. So does a
// line that another writer leaves unfinished between two entries, and a new file that took
// the old one's name.
TEST_F(LoggingTest, AnEntryAlwaysStartsALineOfItsOwn)
{
    // The member before is what the file holds when the window opens; kept is how that part must
    // look once the first entry has been added after it.
    struct Case
    {
        const char* name;
        std::string before;
        std::string kept;
    };
    // Only a line feed ends a line: "kept\r" still gets one, and an empty file gets none because
    // no line was begun. The garbage strings carry explicit lengths, 8 bytes and 9 with the added
    // line feed, as a plain literal would stop at its leading zero byte.
    const Case cases[] = {
        {"a line feed", "kept\n", "kept\n"},
        {"no line feed", "kept", "kept\n"},
        {"an empty file", "", ""},
        {"a carriage return", "kept\r", "kept\r\n"},
        {"binary garbage", std::string("\x00\xff\x1b[2J\x80\x00", 8),
         std::string("\x00\xff\x1b[2J\x80\x00\n", 9)},
        {"a lone line feed", "\n", "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(LogPath(), c.before);
        WriteSettings(SettingsText(true, false, false, false, false, LogPath()));
        OpenWindow();
        SendHit(kInbound);
        // The second entry follows a finished line, so an extra line feed here would show as an
        // empty line between the two.
        SendHit(kOutbound);
        std::string expected = c.kept + kInboundLine + kOutboundLine;
        EXPECT_EQ(ReadFile(LogPath()), expected);

        // Another writer leaves a line unfinished between two entries.
        WriteFile(LogPath(), expected + "partial");
        // The window has the log in use by now, so this passes only if the file's last byte is
        // looked at again for each entry and not just once at the start.
        SendHit(kInbound);
        expected += std::string("partial\n") + kInboundLine;
        EXPECT_EQ(ReadFile(LogPath()), expected);

        // The file is moved away and another, unfinished, takes its name.
        std::filesystem::rename(LogPath(), LogPath() + ".1");
        WriteFile(LogPath(), "fresh");
        // The entry must go to the file that bears the name now. A handle kept on the old file
        // would send the line to the renamed one, which is checked below to be unchanged.
        SendHit(kOutbound);
        EXPECT_EQ(ReadFile(LogPath()), std::string("fresh\n") + kOutboundLine);
        EXPECT_EQ(ReadFile(LogPath() + ".1"), expected);
        CloseWindow();
        std::filesystem::remove(LogPath() + ".1");
    }
}

TEST_F(LoggingTest, ControlCharactersReachTheListAndTheFileInTheSameEscapedForm)
{
    WriteSettings(SettingsText(true, false, false, false, false, LogPath()));
    OpenWindow();
    // The tab, escape, bell and carriage return sit inside fields. Written raw, the last field
    // would look in the log like a second entry with its own time and direction.
    SendHit("in 203.0.113.7\t1 51515 \x1b]0;x\x07 80\r11/14 22:13:21\tOutbound\n");
    ASSERT_EQ(Rows(), 1);
    // A control character becomes "#" and three octal digits: tab is 9, so "#011", carriage return
    // is 13, so "#015", and escape is 27, so "#033". In "#0111" the final 1 is the digit that
    // followed the tab. The tab does not split a field, and the space inside the last field stays
    // part of it, so the port no longer reads as a plain 80.
    const std::vector<std::string> cells = {"203.0.113.7#0111", "51515", "#033]0;x#007",
                                            "80#01511/14 22:13:21#011Outbound"};
    std::string line = "11/14 22:13:20\tInbound\t";
    for (size_t index = 0; index < cells.size(); index++) {
        // Columns 0 and 1 hold the time and the direction, so the first address is in column 2.
        EXPECT_EQ(Cell(0, static_cast<int>(index) + 2), cells[index]);
        line += cells[index] + "\t";
    }
    EXPECT_EQ(ReadFile(LogPath()), line + "\n");
}

TEST_F(LoggingTest, UnusableLogPathLosesTheLineAndTheNextEntryTriesAgain)
{
    struct Case
    {
        const char* name;
        std::string path;
        // Run between the two entries while the window stays open, to make the path usable without
        // touching the settings.
        std::function<void()> repair;
    };
    const std::string missingFolder = fFolder + "/not-yet";
    const std::string folderPath = fFolder + "/a-folder";
    std::filesystem::create_directory(folderPath);
    // The second case removes the folder so that a file can be created under the very same name.
    const Case cases[] = {
        {"missing folder", missingFolder + "/traffic.log",
         [&] { std::filesystem::create_directory(missingFolder); }},
        {"path is a folder", folderPath, [&] { std::filesystem::remove(folderPath); }},
    };
    for (const Case& unusable : cases) {
        SCOPED_TRACE(unusable.name);
        WriteSettings(SettingsText(true, false, false, false, false, unusable.path));
        OpenWindow();
        SendHit(kInbound);
        // A line that cannot be written costs neither the row nor the mark, so logging can pick up
        // again without the user turning it back on.
        EXPECT_EQ(Rows(), 1);
        EXPECT_TRUE(Logging());
        unusable.repair();
        SendHit(kOutbound);
        EXPECT_EQ(Rows(), 2);
        // The file holds the second line alone: the first was dropped, not kept back to be written
        // later.
        EXPECT_EQ(ReadFile(unusable.path), kOutboundLine);
        CloseWindow();
    }
}

TEST_F(LoggingTest, SetLogFileWhileOffOnlySetsThePathAndTheSecondShowOpensNoSecondPanel)
{
    OpenWindow();
    Post('LSLF');
    Post('LSLF');
    Sync();
    EXPECT_TRUE(FilePanelVisible());
    // Counts visible file dialogs by adding each comparison as 0 or 1; FilePanelVisible alone
    // could not tell one panel from two.
    int dialogs = 0;
    BPrivate::RunOnDisplay([&dialogs] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            dialogs += qobject_cast<QFileDialog*>(widget) != nullptr && widget->isVisible();
    });
    EXPECT_EQ(dialogs, 1);
    Save(fFolder, "traffic.log");
    // Choosing a file leaves the mark alone, so the entry sent next creates no log.
    EXPECT_FALSE(Logging());
    SendHit(kInbound);
    EXPECT_FALSE(std::filesystem::exists(LogPath()));
    Post('LLOG');
    Sync();
    SendHit(kOutbound);
    // With a path already set, turning logging on needs no panel, and the entry sent while it was
    // off is absent from the file.
    EXPECT_EQ(ReadFile(LogPath()), kOutboundLine);
}

TEST_F(LoggingTest, SaveIntoAFolderThatIsGoneLeavesNoPath)
{
    OpenWindow();
    Post('LLOG');
    Sync();
    Save(fFolder + "/gone", "traffic.log");
    // No path came of the save, so the window is still waiting for a file: the mark stays on and
    // the saved path stays empty. Only the cancel that follows takes the mark away.
    EXPECT_TRUE(Logging());
    EXPECT_EQ(ReadSettings(), SettingsText(true, false, false, false, false, ""));
    Post(B_CANCEL);
    Sync();
    EXPECT_FALSE(Logging());
}

// The user turns logging on, types a name into the real panel and presses Save. The panel then
// goes away, which it tells with '_CNC' after the 'SAVE': logging stays on only when a path
// came of the name, and the cancel saves nothing.
TEST_F(LoggingTest, SavePressedInThePanelKeepsLoggingOnOnlyWithAPath)
{
    // The member settings is the file expected at the end. For the missing folder it still says
    // logging is on with an empty path, as the toggle saved it, although the mark has gone off;
    // the next window reads that pair as off.
    struct Case
    {
        const char* name;
        std::string typed;
        bool on;
        std::string settings;
    };
    const Case cases[] = {
        {"a folder that does not exist", fFolder + "/missing/traffic.log", false,
         SettingsText(true, false, false, false, false, "")},
        {"a folder that exists", LogPath(), true,
         SettingsText(true, false, false, false, false, LogPath())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(SettingsPath());
        OpenWindow();
        Post('LLOG');
        Sync();
        ASSERT_TRUE(FilePanelVisible());
        ASSERT_TRUE(TypeIntoThePanelAndPressSave(c.typed));
        Sync();
        EXPECT_FALSE(FilePanelVisible());
        EXPECT_EQ(Logging(), c.on);
        EXPECT_EQ(ReadSettings(), c.settings);
        SendHit(kInbound);
        EXPECT_EQ(std::filesystem::exists(LogPath()), c.on);
        CloseWindow();
    }
}

// A line break in the log file's path would end the settings file's "Log File" line early, a
// ";" would start a comment there, and blanks at the end of the name would be trimmed away.
// Such a choice is refused with an alert and changes nothing: logging does not come on, the
// path stays as it was, and the settings file keeps its eight lines.
TEST_F(LoggingTest, ALogFileNameTheSettingsCannotKeepIsRefused)
{
    // The folders are really created, so a refusal in these cases is due to the characters in the
    // path and not to a missing folder.
    const std::string brokenFolder = fFolder + "/logs\nmore";
    std::filesystem::create_directory(brokenFolder);
    const std::string commentFolder = fFolder + "/logs;old";
    std::filesystem::create_directory(commentFolder);
    struct Case
    {
        const char* name;
        std::string typed;
        // Also decides which command opens the panel: with a path already set, 'LLOG' would just
        // turn logging on and show none.
        bool pathBefore;
    };
    const Case cases[] = {
        {"LF in the name", fFolder + "/traffic\nfake.log", false},
        {"CR in the name", fFolder + "/traffic\rfake.log", false},
        {"LF in the folder", brokenFolder + "/traffic.log", false},
        {"LF in the name, a log file chosen before", fFolder + "/traffic\nfake.log", true},
        {"; in the name", fFolder + "/semi;colon.log", false},
        {"; in the folder", commentFolder + "/traffic.log", false},
        {"a blank at the end", fFolder + "/trail.log ", false},
        {"a tab at the end", fFolder + "/trail.log\t", false},
        {"; in the name, a log file chosen before", fFolder + "/semi;colon.log", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before =
            SettingsText(false, false, false, false, false, c.pathBefore ? LogPath() : "");
        WriteSettings(before);
        OpenWindow();
        Post(c.pathBefore ? 'LSLF' : 'LLOG');
        Sync();
        // 'LLOG' saves the mark with an empty path before the user has chosen anything, whereas
        // 'LSLF' saves nothing when it opens the panel. This is the text the refused choice must
        // leave as it is.
        const std::string expected =
            c.pathBefore ? before : SettingsText(true, false, false, false, false, "");
        ASSERT_EQ(ReadSettings(), expected);
        ASSERT_TRUE(TypeIntoThePanelAndPressSave(c.typed));
        Sync();

        // Taken after Sync and before further commands; exactly one alert is expected for each
        // refused name, and the same words are looked for whether the cause is a line break, a
        // semicolon or a blank.
        const std::vector<std::string> alerts = TakeAlerts();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_NE(alerts[0].find("line break"), std::string::npos) << alerts[0];
        EXPECT_FALSE(Logging());
        EXPECT_EQ(ReadSettings(), expected);
        EXPECT_EQ(CountLines(ReadSettings()), 8u);
        // The path chosen before, if any, is still the one.
        Post('LLOG');
        // With the earlier path, this toggle turns logging on and the entry creates the file.
        // Without one it only opens the panel again, so no file may appear.
        Sync();
        SendHit(kInbound);
        EXPECT_EQ(std::filesystem::exists(LogPath()), c.pathBefore);
        std::filesystem::remove(LogPath());
        CloseWindow();
    }
}

// Every other name is the settings' to keep: chosen in the panel, it is written to the
// settings file, read back from it by the next window, and logged to there and then.
TEST_F(LoggingTest, ANameTheSettingsKeepIsTakenAndReadBackWhole)
{
    // Characters that carry meaning elsewhere in a settings file, such as "=", "[" and "#", and
    // blanks that lead the name. Those blanks are not at the start of the value, because the
    // folder and a slash come before them.
    const std::vector<std::string> names = {" lead.log", "\tlead.log", "  two  blanks.log",
                                            "a=b.log",   "[x] #1.log", "caf\xc3\xa9.log"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string path = fFolder + "/" + name;
        WriteSettings(SettingsText(false, false, false, false, false, ""));
        OpenWindow();
        Post('LLOG');
        Sync();
        ASSERT_TRUE(TypeIntoThePanelAndPressSave(path));
        Sync();
        EXPECT_EQ(TakeAlerts(), std::vector<std::string>());
        EXPECT_TRUE(Logging());
        EXPECT_EQ(ReadSettings(), SettingsText(true, false, false, false, false, path));
        SendHit(kInbound);
        CloseWindow();

        // A second window knows the path only from the settings file. Its line landing behind the
        // first one's shows that the path was read back unchanged.
        OpenWindow();
        EXPECT_TRUE(Logging());
        SendHit(kOutbound);
        EXPECT_EQ(ReadFile(path), std::string(kInboundLine) + kOutboundLine);
        CloseWindow();
        std::filesystem::remove(path);
    }
}

// Types as this machine's MIME database names them: a log file is "text/x-log", a CSV file
// "text/csv" (or its old name "text/x-csv"), both kinds of plain text.
TEST(TextFilterTest, ListsFoldersAndEveryKindOfPlainText)
{
    // A MIME type as handed to the filter and whether the panel's list should show an entry of
    // that type.
    struct Case
    {
        const char* type;
        bool listed;
    };
    // The match is on the exact string: upper case or a trailing blank is refused, as are an empty
    // and a null type. A shell script counts since the MIME database makes it a kind of plain
    // text, and folders pass under the Be type, not under "inode/directory".
    const Case cases[] = {
        {"text/plain", true},
        {"application/x-vnd.Be-directory", true},
        {"text/x-log", true},
        {"text/csv", true},
        {"text/x-csv", true},
        {"application/x-shellscript", true},
        {"TEXT/PLAIN", false},
        {"text/plain ", false},
        {"image/png", false},
        {"application/octet-stream", false},
        {"application/x-zerosize", false},
        {"inode/directory", false},
        {"", false},
        {nullptr, false},
    };
    TextFilter filter;
    // The same ref serves every case, so differing answers can come only from the type passed in.
    entry_ref ref("/tmp/anything");
    for (const Case& entry : cases)
        EXPECT_EQ(filter.Filter(&ref, nullptr, nullptr, entry.type), entry.listed)
            << (entry.type != nullptr ? entry.type : "(none)");
}

class SettingsTest : public WindowFixture
{
};

TEST_F(SettingsTest, NoFileGivesTheDefaultsAndTheFirstSaveWritesAllSixKeys)
{
    OpenWindow();
    // Opening alone must not write a settings file; the first change does.
    EXPECT_FALSE(SettingsExist());
    const char* items[][2] = {{"File", "Enable Logging"},
                              {"Inbound Alert", "Activate"},
                              {"Inbound Alert", "Beep"},
                              {"Outbound Alert", "Activate"},
                              {"Outbound Alert", "Beep"}};
    for (auto& item : items)
        EXPECT_FALSE(Item(item[0], item[1])->IsMarked()) << item[0] << " " << item[1];
    Post('LOAV');
    Sync();
    // One toggle writes all the keys, those still at their defaults included. 'LOAV' is the
    // outbound activation, the third flag.
    EXPECT_EQ(ReadSettings(), SettingsText(false, false, true, false, false, ""));
}

TEST_F(SettingsTest, EachToggleSavesItsKeyInTheFixedOrder)
{
    const std::string logFile = fFolder + "/my log.txt";
    // The comment and the foreign section are there to show that a save writes the file anew and
    // keeps neither. The blank in the log file's name has to survive.
    WriteSettings("; by hand\n[Other]\nkey=value\n" +
                  SettingsText(false, false, false, false, false, logFile));
    OpenWindow();
    Post('LAAV');
    Sync();
    EXPECT_EQ(ReadSettings(), SettingsText(false, true, false, false, false, logFile));
    Post('LASN');
    Post('LOAS');
    // A log file is already set, so this turns logging on at once and no panel interferes with the
    // save.
    Post('LLOG');
    Sync();
    EXPECT_EQ(ReadSettings(), SettingsText(true, true, false, true, true, logFile));
}

TEST_F(SettingsTest, FileIsReadAsWritten)
{
    // The flags stand in the same order as the parameters of SettingsText. A null logFile means
    // that no path is read and an empty one is saved.
    struct Case
    {
        const char* name;
        std::string content;
        bool logging;
        bool inboundActivate;
        bool outboundActivate;
        bool inboundBeep;
        bool outboundBeep;
        const char* logFile;
    };
    // Section and key names must match in case, and keys outside the section are ignored. A flag
    // is on when its leading decimal number is not zero: 2 and -1 are on, while "0x1" stops at the
    // x and gives 0, and "yes" gives no number. Blanks around names and values are dropped and a
    // semicolon cuts the rest. An empty "[]" does not end the section, so the key after it still
    // counts. Logging is read as on only together with a path.
    const Case cases[] = {
        {"all on", SettingsText(true, true, true, true, true, "/var/log/corvane.txt"), true, true,
         true, true, true, "/var/log/corvane.txt"},
        {"logging without a file", SettingsText(true, true, false, false, false, ""), false, true,
         false, false, false, nullptr},
        {"log file line missing",
         "[Corvane Log Viewer 2.0]\nEnable Loging=1\nEnable Outbound Audio Alert=1\n", false, false,
         false, false, true, nullptr},
        {"other case, other section, before the section",
         "Enable Inbound Activation=1\n[corvane log viewer 2.0]\nEnable Inbound Audio "
         "Alert=1\n[Other]\nEnable Outbound Activation=1\n[Corvane Log Viewer "
         "2.0]\nenable outbound audio alert=1\n",
         false, false, false, false, false, nullptr},
        {"booleans by hand",
         "[Corvane Log Viewer 2.0]\nEnable Inbound Activation=2\nEnable Outbound "
         "Activation=-1\nEnable Inbound Audio Alert=0x1\nEnable Outbound Audio Alert=00\n",
         false, true, true, false, false, nullptr},
        {"not a number", "[Corvane Log Viewer 2.0]\nEnable Inbound Activation=yes\n", false, false,
         false, false, false, nullptr},
        {"spaces, CR LF and a comment",
         "[ Corvane Log Viewer 2.0 ]\r\nLog File  =  /tmp/my logs/a b.txt  \r\nEnable "
         "Loging = 1 ; on\r\n",
         true, false, false, false, false, "/tmp/my logs/a b.txt"},
        {"a path with a semicolon is cut there",
         "[Corvane Log Viewer 2.0]\nLog File=/tmp/a;b.txt\n", false, false, false, false, false,
         "/tmp/a"},
        {"the later of two keys counts",
         "[Corvane Log Viewer 2.0]\nEnable Inbound Audio Alert=1\nEnable Inbound Audio "
         "Alert=0\n[]\nEnable Outbound Audio Alert=1\n",
         false, false, false, false, true, nullptr},
    };
    for (const Case& settings : cases) {
        SCOPED_TRACE(settings.name);
        WriteSettings(settings.content);
        OpenWindow();
        EXPECT_EQ(Item("File", "Enable Logging")->IsMarked(), settings.logging);
        EXPECT_EQ(Item("Inbound Alert", "Activate")->IsMarked(), settings.inboundActivate);
        EXPECT_EQ(Item("Outbound Alert", "Activate")->IsMarked(), settings.outboundActivate);
        EXPECT_EQ(Item("Inbound Alert", "Beep")->IsMarked(), settings.inboundBeep);
        EXPECT_EQ(Item("Outbound Alert", "Beep")->IsMarked(), settings.outboundBeep);
        // The path read shows in the next save.
        Post('LAAV');
        // The second toggle undoes the first, so the saved file shows the values as they were read
        // and not one flag flipped.
        Post('LAAV');
        Sync();
        EXPECT_EQ(ReadSettings(),
                  SettingsText(settings.logging, settings.inboundActivate,
                               settings.outboundActivate, settings.inboundBeep,
                               settings.outboundBeep,
                               settings.logFile != nullptr ? settings.logFile : ""));
        CloseWindow();
    }
}

TEST_F(SettingsTest, UnwritableSettingsFolderLeavesTheWindowAsTheUserSetIt)
{
    // The settings folder is a plain file: no save can succeed, whoever runs the test.
    const std::string blocked = fFolder + "/blocked";
    WriteFile(blocked, "not a folder");
    // Set before the window opens, so that both reading and saving the settings meet the plain
    // file.
    setenv("XDG_CONFIG_HOME", blocked.c_str(), 1);
    OpenWindow();
    Post('LASN');
    Post('LLOG');
    Sync();
    EXPECT_TRUE(Item("Inbound Alert", "Beep")->IsMarked());
    EXPECT_TRUE(Item("File", "Enable Logging")->IsMarked());
    // The path is kept in memory though it cannot be saved, and the next entry is logged to it.
    Save(fFolder, "traffic.log");
    SendHit(kInbound);
    EXPECT_EQ(ReadFile(fFolder + "/traffic.log"), kInboundLine);
    EXPECT_EQ(ReadFile(blocked), "not a folder");
}

// The settings folder takes no new file, but the settings file may be written: the changes are
// written into it in place. When not even the file may be written, the save says so once, on
// standard error and in the status line, and says nothing more once a save succeeds again.
TEST_F(SettingsTest, AReadOnlyFolderWithAWritableFileTakesEveryChange)
{
    // Permission bits do not hold root back, so the modes set below can be tested only as an
    // ordinary user; a true result ends the body here.
    if (RanAsNobody())
        return;
    const std::string config = fFolder + "/config";
    WriteSettings(SettingsText(false, false, false, false, false, ""));
    ASSERT_EQ(chmod(SettingsPath().c_str(), 0600), 0);
    // Without write permission on the folder no file can be created in it or renamed into place,
    // which leaves writing into the existing one.
    ASSERT_EQ(chmod(config.c_str(), 0500), 0);
    OpenWindow();
    Post('LAAV');
    Sync();
    EXPECT_EQ(ReadSettings(), SettingsText(false, true, false, false, false, ""));

    ASSERT_EQ(chmod(SettingsPath().c_str(), 0400), 0);
    // Capturing starts before the two changes, so the message of the first failed save cannot slip
    // past.
    testing::internal::CaptureStderr();
    Post('LASN');
    Post('LOAS');
    Sync();
    const bool told = WaitUntil([this] {
        Sync();
        // Searching backwards from position 0 can match only at the very start, so this asks
        // whether the status line begins with the text.
        return fWindow->StatusText().rfind("Settings not saved: Permission denied", 0) == 0;
    });
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(told) << fWindow->StatusText();
    EXPECT_EQ(ReadSettings(), SettingsText(false, true, false, false, false, ""));
    const std::string line = "the settings are not saved: cannot store settings to ";
    EXPECT_NE(errors.find(line), std::string::npos) << errors;
    // The first and the last occurrence are the same, so two failed saves gave one message.
    EXPECT_EQ(errors.find(line), errors.rfind(line)) << errors;

    ASSERT_EQ(chmod(SettingsPath().c_str(), 0600), 0);
    // Toggles the inbound beep back off. The save that now succeeds also carries the outbound
    // beep, whose own save failed, which shows that the window kept the change.
    Post('LASN');
    Sync();
    EXPECT_EQ(ReadSettings(), SettingsText(false, true, false, false, true, ""));
    EXPECT_TRUE(WaitUntil([this] {
        Sync();
        return fWindow->StatusText().find("Settings not saved") == std::string::npos;
    })) << fWindow->StatusText();
    // Files in the folder can be deleted again only once it is writable.
    ASSERT_EQ(chmod(config.c_str(), 0700), 0);
}

class AlertTest : public WindowFixture
{
};

// A burst of inbound alerts with "Activate" on asks the window system once at the most: never
// for a window that is active and in front already, once for one that is minimised.
TEST_F(AlertTest, ABurstOfAlertsAsksTheWindowSystemAtMostOnce)
{
    // The member requests is how far the count of activation requests may move during the whole
    // burst, not for each alert.
    struct Case
    {
        const char* name;
        bool activeFirst;
        int64_t requests;
    };
    const Case cases[] = {
        {"active and in front", true, 0},
        {"minimised", false, 1},
    };
    for (const Case& burst : cases) {
        SCOPED_TRACE(burst.name);
        std::filesystem::remove(SettingsPath());
        OpenWindow();
        Post('LAAV');
        Sync();
        if (burst.activeFirst) {
            BPrivate::RunOnDisplay([this] {
                fWindow->_NativeWindow()->showNormal();
                fWindow->_NativeWindow()->activateWindow();
            });
            // The window system grants activation in its own time, so the burst waits until the
            // window really is active; otherwise the first alert could still cause a request.
            ASSERT_TRUE(WaitUntil([this] {
                bool active = false;
                BPrivate::RunOnDisplay(
                    [&] { active = fWindow->_NativeWindow()->isActiveWindow(); });
                return active;
            }));
        }
        {
            // Drops what opening and showing the window recorded, under the mutex that guards the
            // list, so that the count below is of the burst alone.
            std::lock_guard<std::mutex> guard(fEventMutex);
            fEvents.clear();
        }
        // The counter runs on across cases, so only its difference is compared.
        const int64_t before = BPrivate::CountActivationRequests();
        for (int alert = 0; alert < 1000; alert++)
            SendHit(kInbound);
        Sync();
        EXPECT_EQ(BPrivate::CountActivationRequests() - before, burst.requests);
        EXPECT_EQ(Events().size(), 1000u) << "each alert still activates";
        bool minimised = true;
        BPrivate::RunOnDisplay([&] { minimised = fWindow->_NativeWindow()->isMinimized(); });
        // Holds for both cases: the window that started minimised must have been brought back by
        // the alert.
        EXPECT_FALSE(minimised);
        CloseWindow();
    }
}

// Each direction acts on its own two marks only, and activates before it beeps.
TEST_F(AlertTest, ActivationAndBeepFollowTheirOwnDirectionsMarks)
{
    struct Case
    {
        // Four-letter command codes with one space between them, each posted once to turn its mark
        // on.
        const char* marks;
        const char* text;
        std::vector<std::string> events;
    };
    // Beside each direction with its own marks, two rows set only the other direction's marks and
    // expect nothing. An entry too short to be read has no direction, so it stays silent even with
    // all four marks on.
    const Case cases[] = {
        {"LAAV LASN LOAV LOAS", kInbound, {"activate@1", "beep@1"}},
        {"LAAV LASN LOAV LOAS", kOutbound, {"activate@1", "beep@1"}},
        {"LOAV LOAS", kInbound, {}},
        {"LAAV LASN", kOutbound, {}},
        {"LASN", kInbound, {"beep@1"}},
        {"LOAV", kOutbound, {"activate@1"}},
        {"LAAV LASN LOAV LOAS", "short", {}},
    };
    for (const Case& alert : cases) {
        SCOPED_TRACE(std::string(alert.marks) + " / " + alert.text);
        // Settings saved by the case before would start with marks on, and the posts below would
        // then turn them off.
        std::filesystem::remove(SettingsPath());
        OpenWindow();
        std::string marks = alert.marks;
        // Five characters a step, four letters and the space. For the 19 characters of "LAAV LASN
        // LOAV LOAS" the codes start at 0, 5, 10 and 15, and the last one ends exactly at the
        // string's end.
        for (size_t at = 0; at + 4 <= marks.size(); at += 5) {
            const char* code = marks.c_str() + at;
            // Packs the first letter into the highest byte, which gives the value that a literal
            // such as 'LAAV' has elsewhere in these tests: 0x4C414156.
            Post(static_cast<uint32>(code[0]) << 24 | static_cast<uint32>(code[1]) << 16 |
                 static_cast<uint32>(code[2]) << 8 | static_cast<uint32>(code[3]));
        }
        Sync();
        {
            std::lock_guard<std::mutex> guard(fEventMutex);
            fEvents.clear();
        }
        SendHit(alert.text);
        Sync();
        EXPECT_EQ(Events(), alert.events);
        CloseWindow();
    }
}

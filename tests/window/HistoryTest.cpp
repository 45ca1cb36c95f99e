// The list begins with the last rows of the log file: each cell as it was listed when the entry
// came, lines that are no entry's skipped and counted, at most as many rows as the list keeps,
// entries that arrive meanwhile after them, and nothing read from a file that is not a regular
// one.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <CLVEasyItem.h>
#include <ColumnListView.h>
#include <Messenger.h>
#include <String.h>
#include <StringView.h>

#include "CorvaneWindow.h"
#include "LogHistory.h"
#include "SNMPHit.h"
#include "WindowTestSupport.h"

namespace {

using Cells = std::vector<std::string>;

// The cells and log line of the entry that the window builds from the text.
struct Decoded
{
    Cells cells;
    std::string line;
};

Decoded Decode(const std::string& text, int64 time = 1700000000)
{
    BString input(text.c_str());
    SNMPHit hit(&input, time, new BMessenger());
    Decoded decoded;
    for (int column = 0; column < 6; column++) {
        const char* cell = hit.GetColumnContentText(column);
        decoded.cells.push_back(cell != nullptr ? cell : "");
    }
    decoded.line = hit.String().String();
    return decoded;
}

std::string Numbered(int number)
{
    return "out 10." + std::to_string(number / 256 % 256) + "." + std::to_string(number % 256) +
           ".1 " + std::to_string(number) + " 10.0.0.1 80\n";
}

class HistoryTest : public WindowFixture
{
protected:
    void TearDown() override
    {
        WindowFixture::TearDown();
        ColumnListView::SetDefaultMaxItems(0);
        CorvaneWindow::SetLoadHistory(true);
    }

    std::string LogPath() const { return fFolder + "/traffic.log"; }

    void OpenLoggingWindow()
    {
        WriteLoggingSettings(fFolder + "/config", LogPath());
        OpenWindow();
    }

    // What the endpoint's owner posts once it bound the port.
    void Listen()
    {
        BMessage listening(kMsgListening);
        listening.AddInt32("port", 162);
        fWindow->PostMessage(&listening);
    }

    std::string Status() const
    {
        for (int32 index = 0; index < fWindow->CountChildren(); index++) {
            if (auto* line = dynamic_cast<BStringView*>(fWindow->ChildAt(index)))
                return line->Text();
        }
        return "<no status line>";
    }

    bool StatusHas(const std::string& part)
    {
        return WaitUntil([&] { return Status().find(part) != std::string::npos; });
    }

    Cells RowCells(int32 row) const
    {
        Cells cells;
        for (int column = 0; column < 6; column++)
            cells.push_back(Cell(row, column));
        return cells;
    }
};

TEST(LogLineTest, EveryLoggedLineReadsBackAsTheCellsItWasListedWith)
{
    const std::vector<std::string> texts = {
        "in 203.0.113.7 51234 192.168.1.2 80\n",
        "out 2001:db8::1 162 fe80::1%eth0 7000\n",
        // Control characters, a '#' that reads like an escape, bytes that are not UTF-8.
        "out 10.0.0.5 \x01\x1b[31m 10.0.0.9 \t80\n",
        "in #123#043 80 10.0.0.2 #0\n",
        "in \xff\xfe.1 80 \xc3\x28 162\n",
        "in 10.0.0.1  80 10.0.0.2 21\n",
        "in 10.0.0.1 80 10.0.0.2 25 and more text\n",
        "out caf\xc3\xa9 \xe2\x80\xa8 \xc2\x85 \xe6\x97\xa5\n",
        // Too short to be read: six empty cells.
        "in 1 2 3 4\n",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const Decoded decoded = Decode(text);
        ASSERT_EQ(decoded.line.back(), '\n');
        BString cells[LogHistory::kCells];
        ASSERT_TRUE(LogHistory::ParseLine(
            std::string_view(decoded.line).substr(0, decoded.line.size() - 1), cells));
        for (int column = 0; column < 6; column++)
            EXPECT_EQ(cells[column].String(), decoded.cells[column]) << "column " << column;
    }
}

TEST(LogLineTest, LinesNoEntryWritesAreRefused)
{
    const Decoded entry = Decode("in 203.0.113.7 51234 192.168.1.2 80\n");
    const std::string line = entry.line.substr(0, entry.line.size() - 1);
    const std::vector<std::string> lines = {
        "",
        "garbage",
        // Five cells, seven cells, no tab after the last.
        "3/3 9:05:07\tInbound\ta\tb\tc\t",
        line + "x\t",
        line.substr(0, line.size() - 1),
        // A direction or a time that no entry writes.
        "3/3 9:05:07\tinbound\ta\tb\tc\td\t",
        "2024-03-03 09:05:07\tInbound\ta\tb\tc\td\t",
        "3/3 9:5:07\tOutbound\ta\tb\tc\td\t",
        "\t\ta\t\t\t\t",
        // A line from a file of another kind.
        "Mar  3 09:05:07 router kernel: DROP IN=eth0 SRC=203.0.113.7",
    };
    for (const std::string& text : lines) {
        BString cells[LogHistory::kCells];
        EXPECT_FALSE(LogHistory::ParseLine(text, cells)) << text;
    }
    BString cells[LogHistory::kCells];
    EXPECT_TRUE(LogHistory::ParseLine(line, cells));
    // An escape gives its byte back, which the cell shows as an entry does; an escape of a
    // plain character is undone.
    ASSERT_TRUE(
        LogHistory::ParseLine("1/5 0:07:09\tOutbound\t#141#011\t#000\t#400\t#043\t", cells));
    EXPECT_STREQ(cells[2].String(), "a#011");
    EXPECT_STREQ(cells[3].String(), "#000");
    EXPECT_STREQ(cells[4].String(), "#043400");
    EXPECT_STREQ(cells[5].String(), "#");
}

TEST_F(HistoryTest, TheListBeginsWithTheRowsTheLogFileHolds)
{
    const std::vector<std::string> texts = {
        "in 203.0.113.7 51234 192.168.1.2 80\n",
        "out 10.0.0.5 \x01\x1b[31m 10.0.0.9 \t80\n",
        "in #123 80 \xc3\x28 162\n",
        "in 1 2 3 4\n",
        "out 192.168.1.2 5000 10.0.0.1 443\n",
    };
    OpenLoggingWindow();
    std::vector<Cells> listed;
    for (size_t row = 0; row < texts.size(); row++) {
        SendHit(texts[row].c_str(), 1700000000 + static_cast<int64>(row) * 3671);
        listed.push_back(RowCells(static_cast<int32>(row)));
    }
    CloseWindow();
    // A damaged line, a foreign one, and the last line cut short.
    std::string log = ReadFile(LogPath());
    const size_t second = log.find('\n') + 1;
    log.insert(second, "3/3 9:05:07\tInbound\t10.0.0.1\n");
    log.insert(0, "Mar  3 09:05:07 router kernel: DROP SRC=203.0.113.7\n");
    log += "3/3 9:05:07\tOutbound\t10.0";
    WriteFile(LogPath(), log);

    OpenLoggingWindow();
    EXPECT_EQ(Rows(), 0);
    Listen();
    ASSERT_TRUE(StatusHas("5 from the log file, 3 lines skipped")) << Status();
    ASSERT_EQ(Rows(), 5);
    for (int32 row = 0; row < 5; row++)
        EXPECT_EQ(RowCells(row), listed[row]) << "row " << row;
    EXPECT_EQ(List()->CountEarlierRows(), 5);
    EXPECT_NE(Status().find("Inbound 2  \xc2\xb7  Outbound 2"), std::string::npos) << Status();

    // A new entry follows them and is drawn as new; the history is read once only.
    SendHit("out 10.9.9.9 1 10.0.0.1 80\n");
    Listen();
    Sync();
    ASSERT_EQ(Rows(), 6);
    EXPECT_EQ(Cell(5, 2), "10.9.9.9");
    EXPECT_EQ(List()->CountEarlierRows(), 5);

    // Clear takes the rows from the file too, and the status forgets them.
    Post('LCLR');
    EXPECT_TRUE(WaitUntil([&] { return Status().find("log file") == std::string::npos; }))
        << Status();
}

TEST_F(HistoryTest, AFileLongerThanTheListKeepsItsLastRows)
{
    // What --max-rows 25000 sets; the file is longer than the reading's steps of a megabyte,
    // and holds lines far longer than any entry's among the rows it keeps and before them.
    ColumnListView::SetDefaultMaxItems(25000);
    const int kLines = 40000;
    std::string log;
    for (int number = 0; number < kLines; number++) {
        if (number == 10000 || number == 30000)
            log += std::string(100000, 'x') + "\n";
        log += Decode(Numbered(number)).line;
    }
    ASSERT_GT(log.size(), 2u << 20);
    WriteFile(LogPath(), log);

    OpenLoggingWindow();
    Listen();
    ASSERT_TRUE(StatusHas("25000 from the log file, 1 line skipped")) << Status();
    ASSERT_EQ(Rows(), 25000);
    for (int32 row = 0; row < 25000; row++) {
        const Cells expected = Decode(Numbered(kLines - 25000 + row)).cells;
        ASSERT_EQ(Cell(row, 2), expected[2]) << "row " << row;
        ASSERT_EQ(Cell(row, 3), expected[3]) << "row " << row;
    }
}

TEST_F(HistoryTest, EntriesThatArriveWhileItReadsFollowIt)
{
    std::string log;
    const int kLines = 50000;
    for (int number = 0; number < kLines; number++)
        log += Decode(Numbered(number)).line;
    WriteFile(LogPath(), log);
    OpenLoggingWindow();

    // Held, the window takes the messages only once all are queued: the entries reach it while
    // the history has only begun.
    ASSERT_TRUE(fWindow->Lock());
    Listen();
    for (int number = kLines; number < kLines + 3; number++) {
        BMessage hit('SNMP');
        hit.AddInt64("time", 1700000000);
        hit.AddString("string", Numbered(number).c_str());
        fWindow->PostMessage(&hit);
    }
    fWindow->Unlock();

    ASSERT_TRUE(StatusHas(std::to_string(kLines) + " from the log file  ")) << Status();
    Sync();
    ASSERT_EQ(Rows(), kLines + 3);
    for (int32 row : {0, kLines - 1, kLines, kLines + 2})
        EXPECT_EQ(Cell(row, 3), std::to_string(row)) << "row " << row;
    EXPECT_EQ(List()->CountEarlierRows(), kLines);
    // They were logged as they came, and not read back as history.
    EXPECT_EQ(CountLines(ReadFile(LogPath())), static_cast<size_t>(kLines + 3));
}

TEST_F(HistoryTest, NothingIsReadWithoutHistoryOrFromAFifo)
{
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "the log file is a FIFO" : "--no-history");
        if (fifo) {
            ASSERT_EQ(mkfifo(LogPath().c_str(), 0600), 0);
        } else {
            WriteFile(LogPath(), Decode(Numbered(1)).line);
            CorvaneWindow::SetLoadHistory(false);
        }
        OpenLoggingWindow();
        Listen();
        // The window still answers: nothing waits on the FIFO.
        BMessage reply = SendHit(Numbered(2).c_str());
        EXPECT_TRUE(reply.HasField("inbound"));
        Sync();
        EXPECT_EQ(Rows(), 1);
        EXPECT_EQ(Cell(0, 3), "2");
        EXPECT_EQ(List()->CountEarlierRows(), 0);
        EXPECT_EQ(Status().find("log file"), std::string::npos) << Status();
        CloseWindow();
        CorvaneWindow::SetLoadHistory(true);
        std::remove(LogPath().c_str());
    }
}

} // namespace

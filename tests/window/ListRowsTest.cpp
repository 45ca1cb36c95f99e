// The rows of the viewer window's list as the list keeps them: what the entry decoded comes
// back exactly, and the list keeps at most as many rows as it is told.
#include <unistd.h>

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <CLVContainerView.h>
#include <CLVEasyItem.h>
#include <ColumnListView.h>
#include <DisplayThread.h>
#include <InterfacePrivate.h>
#include <ListArea.h>
#include <Messenger.h>
#include <ScrollBar.h>
#include <String.h>

#include "CorvaneWindow.h"
#include "SNMPHit.h"
#include "WindowTestSupport.h"

namespace {

class ListRowsTest : public WindowFixture
{
protected:
    void TearDown() override
    {
        WindowFixture::TearDown();
        ColumnListView::SetDefaultMaxItems(0);
    }

    std::string LogPath() const { return fFolder + "/log.txt"; }

    void OpenLoggingWindow()
    {
        WriteLoggingSettings(fFolder + "/config", LogPath());
        OpenWindow();
    }
};

// The entry built from the text directly, as the window builds it.
struct Decoded
{
    std::vector<std::string> cells;
    std::string line;
};

Decoded Decode(const std::string& text, int64 time)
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

TEST_F(ListRowsTest, RowsGiveBackExactlyWhatTheEntryDecoded)
{
    const std::string control = "out 10.0.0.5 \x01\x1b[31m 10.0.0.9 \t80\n";
    const std::string notUtf8 = "in \xff\xfe.1 80 \xc3\x28 162\n";
    const std::vector<std::string> texts = {
        "in 203.0.113.7 51234 192.168.1.2 80\n",
        "out 192.168.1.2 5000 10.0.0.1 443\n",
        "out 255.255.255.255 0 0.0.0.0 65535\n",
        // IPv6 addresses and ports that are not numbers of the table.
        "in 2001:db8::1 162 fe80::1%eth0 161\n",
        "out ::ffff:192.0.2.1 080 [::1] 7000\n",
        // Odd fields: two spaces, a field cut by the line end, text after the last port.
        "in 10.0.0.1  80 10.0.0.2 21\n",
        "out 10.0.0.1 80\n10.0.0.2 21\n",
        "in 10.0.0.1 80 10.0.0.2 25 and more text\n",
        "sideways 010.000.000.001 65536 1.2.3 99999\n",
        "out 10.0.0.1 80 10.0.0.2 443 (https)\n",
        control,
        notUtf8,
        // Too short to be read: a blank row.
        "in 1 2 3 4\n",
        "",
    };
    OpenLoggingWindow();
    std::string expectedLog;
    for (size_t row = 0; row < texts.size(); row++) {
        const int64 time = 1700000000 + static_cast<int64>(row) * 3671;
        SendHit(texts[row].c_str(), time);
        const Decoded decoded = Decode(texts[row], time);
        expectedLog += decoded.line;
        std::string line;
        for (int column = 0; column < 6; column++) {
            EXPECT_EQ(Cell(static_cast<int32>(row), column), decoded.cells[column])
                << "row " << row << ", column " << column;
            line += Cell(static_cast<int32>(row), column) + "\t";
        }
        EXPECT_EQ(line + "\n", decoded.line) << "row " << row;
    }
    Sync();
    EXPECT_EQ(Rows(), static_cast<int32>(texts.size()));
    EXPECT_EQ(ReadFile(LogPath()), expectedLog);
}

TEST_F(ListRowsTest, MaxRowsKeepsTheLastRowsInOrderAndTheLogEveryEntry)
{
    // What --max-rows 1000 sets.
    ColumnListView::SetDefaultMaxItems(1000);
    OpenLoggingWindow();
    const int kTraps = 5000;
    for (int i = 0; i < kTraps; i++) {
        std::string text = "out 10." + std::to_string(i / 256 % 256) + "." +
                           std::to_string(i % 256) + ".1 5000 10.0.0.1 80\n";
        SendHit(text.c_str());
    }
    Sync();
    ASSERT_EQ(Rows(), 1000);
    EXPECT_EQ(List()->CountItemsLetGo(), kTraps - 1000);
    for (int32 row = 0; row < 1000; row++) {
        const int i = kTraps - 1000 + row;
        ASSERT_EQ(Cell(row, 2),
                  "10." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) + ".1")
            << "row " << row;
    }
    EXPECT_EQ(CountLines(ReadFile(LogPath())), static_cast<size_t>(kTraps));

    // Following the bottom still works at the limit, and stops when the user scrolls up.
    float min = 0;
    float max = 0;
    VerticalScrollBar()->GetRange(&min, &max);
    EXPECT_GT(max, 0);
    EXPECT_EQ(VerticalScrollBar()->Value(), max);
    fWindow->Lock();
    VerticalScrollBar()->SetValue(max - 10 * List()->ItemHeight());
    fWindow->Unlock();
    SendHit("in 10.0.0.1 5000 10.0.0.2 80\n");
    EXPECT_EQ(VerticalScrollBar()->Value(), max - 11 * List()->ItemHeight());
}

// Resident bytes of this process, as the system counts them.
long ResidentBytes()
{
    long pages = 0;
    long resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// What the list keeps of each row, in the memory the process really holds for it, with rows
// appended as the tray hands entries to the window: it grows when the kept form of a row grows.
TEST_F(ListRowsTest, KeepsItsRowsSmall)
{
    if (kSanitizerAllocator)
        GTEST_SKIP() << "a sanitizer keeps memory of its own beside every row; the size of a row "
                        "is measured in the plain build";
    struct Case
    {
        const char* name;
        std::string (*text)(int i);
        double mostBytes;
    };
    const Case cases[] = {
        {"IPv4",
         [](int i) {
             return "out 192.168.1." + std::to_string(i % 250) + " " +
                    std::to_string(50000 + i % 15000) + " 203.0.113." + std::to_string(i % 200) +
                    " 443\n";
         },
         25},
        {"IPv6",
         [](int i) {
             char text[128];
             std::snprintf(text, sizeof(text),
                           "in 2001:db8:85a3:8d3:1319:%x:%x:%x %d 2a02:8108:1a40:7b00:%x:%x:%x:%x "
                           "80\n",
                           i % 65536, 1 + i % 4093, 1 + i % 997, 1024 + i % 60000, i % 65536,
                           i % 4096, i % 256, 1 + i);
             return std::string(text);
         },
         48},
    };
    OpenWindow();
    // The least growth of three runs of rows: memory that the process takes once for anything
    // else (a font, a pool) lands in one run only.
    const int kRows = 20000;
    const int kRuns = 3;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        int sent = 0;
        for (; sent < 1000; sent++)
            SendHit(test.text(sent).c_str());
        Sync();
        double perRow = 1e9;
        for (int run = 0; run < kRuns; run++) {
            const long before = ResidentBytes();
            for (const int end = sent + kRows; sent < end; sent++)
                SendHit(test.text(sent).c_str());
            Sync();
            perRow = std::min(perRow, static_cast<double>(ResidentBytes() - before) / kRows);
        }
        EXPECT_LE(perRow, test.mostBytes);
        // And every row is still there, the last one whole.
        ASSERT_EQ(Rows(), sent);
        std::istringstream last(test.text(sent - 1));
        std::string direction, source;
        last >> direction >> source;
        EXPECT_EQ(Cell(Rows() - 1, 2), source);
        Post('LCLR');
        Sync();
    }
}

// Counts the paint events of a widget; made, used and deleted on the display thread.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget* watched) : fWatched(watched)
    {
        watched->installEventFilter(this);
    }
    ~PaintCounter() override { fWatched->removeEventFilter(this); }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            fPaints++;
        return false;
    }

    QWidget* fWatched;
    int fPaints = 0;
};

TEST_F(ListRowsTest, NoPaintOfTheListWhileMinimisedOrHeadless)
{
    for (bool headless : {false, true}) {
        SCOPED_TRACE(headless ? "headless, window shown" : "minimised, as the window starts");
        OpenWindow();
        if (headless) {
            BPrivate::SetHeadless(true);
            fWindow->Lock();
            fWindow->Minimize(false);
            fWindow->Unlock();
        }
        PaintCounter* counter = nullptr;
        BPrivate::RunOnDisplay([&] {
            QApplication::processEvents();
            QWidget* area = List()->ContainerView()->_NativeWidget();
            counter = new PaintCounter(static_cast<BPrivate::ListArea*>(area)->viewport());
        });
        for (int i = 0; i < 10000; i++)
            SendHit("in 203.0.113.7 51234 192.168.1.2 80\n");
        Sync();
        int paints = -1;
        BPrivate::RunOnDisplay([&] {
            QApplication::processEvents();
            paints = counter->fPaints;
            delete counter;
        });
        EXPECT_EQ(Rows(), 10000);
        EXPECT_EQ(paints, 0);
        BPrivate::SetHeadless(false);
        CloseWindow();
    }
}

} // namespace

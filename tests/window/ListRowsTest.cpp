// The rows of the viewer window's list as the list keeps them: what the entry decoded comes
// back exactly, and the list keeps at most as many rows as it is told.
#include <QApplication>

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

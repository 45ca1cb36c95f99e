// The window's frame and columns, remembered in a file of their own from one run to the next.
#include "WindowLayout.h"

#include <QApplication>
#include <QHeaderView>
#include <QWidget>

#include <filesystem>
#include <random>

#include <CLVColumn.h>
#include <CLVContainerView.h>
#include <DisplayThread.h>
#include <ListArea.h>
#include <MenuItem.h>

#include "CorvaneWindow.h"
#include "WindowTestSupport.h"

namespace {

struct Layout
{
    BRect frame;
    std::vector<float> widths;
    std::vector<int32> order;

    bool operator==(const Layout& other) const = default;
};

std::ostream& operator<<(std::ostream& stream, const Layout& layout)
{
    stream << "frame " << layout.frame.left << " " << layout.frame.top << " " << layout.frame.right
           << " " << layout.frame.bottom << ", widths";
    for (float width : layout.widths)
        stream << " " << width;
    stream << ", order";
    for (int32 column : layout.order)
        stream << " " << column;
    return stream;
}

} // namespace

class WindowLayoutTest : public WindowFixture
{
protected:
    std::string LayoutPath() const { return fFolder + "/config/CorvaneLogLayout"; }

    Layout Current() const
    {
        Layout layout{fWindow->Frame(), {}, std::vector<int32>(6)};
        for (int32 index = 0; index < List()->CountColumns(); index++)
            layout.widths.push_back(List()->ColumnAt(index)->Width());
        List()->GetDisplayOrder(layout.order.data());
        return layout;
    }

    // What the user does: drags the window's edges and a column's edge and header.
    void ArrangeAsTheUserWould()
    {
        BPrivate::RunOnDisplay([this] {
            fWindow->_NativeWindow()->setGeometry(140, 90, 900, 420);
            auto* area = static_cast<BPrivate::ListArea*>(List()->ContainerView()->_NativeWidget());
            QHeaderView* header = area->Header();
            header->resizeSection(2, 181);
            // "Destination" with its "Port" to the front.
            header->moveSection(header->visualIndex(4), 0);
        });
    }
};

TEST_F(WindowLayoutTest, WhatTheUserArrangedIsWrittenAndTheNextWindowRestoresIt)
{
    OpenWindow();
    const Layout start = Current();
    EXPECT_FALSE(std::filesystem::exists(LayoutPath()));

    ArrangeAsTheUserWould();
    Layout arranged;
    ASSERT_TRUE(WaitUntil([&] {
        Sync();
        arranged = Current();
        return arranged.frame == BRect(140, 90, 1039, 509) && arranged.widths[2] == 180 &&
               arranged.order[0] == 4;
    }));
    EXPECT_EQ(arranged.order, (std::vector<int32>{4, 5, 0, 1, 2, 3}));
    EXPECT_NE(arranged, start);
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(LayoutPath()); }));

    CloseWindow();
    OpenWindow();
    EXPECT_EQ(Current(), arranged);
    // The settings file is not where any of it went.
    EXPECT_FALSE(SettingsExist());
}

TEST_F(WindowLayoutTest, ADamagedOrForeignFileGivesTheLayoutAsBuilt)
{
    OpenWindow();
    const Layout built = Current();
    CloseWindow();

    const char* section = "[Corvane Log Viewer 2.0 Window]\n";
    const std::string good = "Frame=140 90 1039 509\nColumn Widths=100 90 130 90 130 90\n"
                             "Column Order=4 5 0 1 2 3\n";
    // The good file is read; every damaged form of it is not.
    WriteFile(LayoutPath(), section + good);
    OpenWindow();
    EXPECT_EQ(Current().frame, BRect(140, 90, 1039, 509));
    CloseWindow();

    const std::string damaged[] = {
        std::string("\x7f"
                    "ELF\x01\x02\x00\x00garbage\n",
                    16),
        "[Some Other Program]\n" + good,
        std::string(section) + "Frame=140 90 1039\nColumn Widths=100 90 130 90 130 90\n"
                               "Column Order=4 5 0 1 2 3\n",
        std::string(section) + "Frame=140 90 1039 509\nColumn Widths=100 90 130 90 130\n"
                               "Column Order=4 5 0 1 2 3\n",
        std::string(section) + "Frame=140 90 1039 509\nColumn Widths=100 19 130 90 130 90\n"
                               "Column Order=4 5 0 1 2 3\n",
        std::string(section) + "Frame=140 90 1039 509\nColumn Widths=100 90 130 90 130 9x\n"
                               "Column Order=4 5 0 1 2 3\n",
        // A locked pair split, a column twice, one missing.
        std::string(section) + "Frame=140 90 1039 509\nColumn Widths=100 90 130 90 130 90\n"
                               "Column Order=5 4 0 1 2 3\n",
        std::string(section) + "Frame=140 90 1039 509\nColumn Widths=100 90 130 90 130 90\n"
                               "Column Order=4 5 0 0 2 3\n",
        std::string(section) + "Frame=140 90 1039 509\nColumn Widths=100 90 130 90 130 90\n",
        std::string(section) + "Frame=99999999999 90 1039 509\n"
                               "Column Widths=100 90 130 90 130 90\nColumn Order=4 5 0 1 2 3\n",
    };
    for (const std::string& content : damaged) {
        WriteFile(LayoutPath(), content);
        OpenWindow();
        EXPECT_EQ(Current(), built) << content;
        CloseWindow();
    }
}

TEST_F(WindowLayoutTest, TheSettingsFileKeepsItsEightLines)
{
    OpenWindow();
    ArrangeAsTheUserWould();
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(LayoutPath()); }));
    Post('LASN');
    Sync();
    const std::string settings = ReadSettings();
    EXPECT_EQ(CountLines(settings), 8u) << settings;
    EXPECT_EQ(settings.find("Frame"), std::string::npos);
    EXPECT_EQ(ReadFile(LayoutPath()).find("Enable"), std::string::npos);

    // Rearranged again after that: the settings file is not touched.
    const std::string before = ReadSettings();
    BPrivate::RunOnDisplay([this] {
        QWidget* window = fWindow->_NativeWindow();
        window->setGeometry(200, 150, window->width(), window->height());
    });
    ASSERT_TRUE(WaitUntil(
        [&] { return ReadFile(LayoutPath()).find("Frame=200 150 ") != std::string::npos; }));
    EXPECT_EQ(ReadSettings(), before);
}

// Two screens side by side, the second one smaller and lower. The frame is the window's content;
// its title bar is above it.
TEST(FrameFitsScreensTest, TheTitleBarIsOnAScreenThatHoldsTheWindowsSize)
{
    const std::vector<BRect> screens = {BRect(0, 0, 1279, 799), BRect(1280, 200, 2303, 967)};
    struct Case
    {
        const char* name;
        BRect frame;
        bool fits;
    };
    const Case cases[] = {
        {"where the first start puts it", BRect(30, 30, 622, 246), true},
        {"on the second screen", BRect(1400, 300, 2000, 700), true},
        {"as large as the first screen below a title bar", BRect(0, 24, 1279, 799), true},
        {"tiled to the left half below a thin title bar", BRect(1, 21, 638, 798), true},
        {"its content at the top of the screen", BRect(0, 0, 600, 400), false},
        {"its title bar above the screen", BRect(0, 10, 600, 400), false},
        {"its bottom below the screen", BRect(100, 600, 700, 1100), true},
        {"mostly beyond the left edge, a title bar's worth on screen", BRect(-500, 40, 120, 400),
         true},
        {"across both screens, its top on the first", BRect(1000, 300, 1700, 700), true},
        {"mostly on the second screen", BRect(1270, 400, 1862, 616), true},
        {"only a few pixels of its title bar on screen", BRect(1190, 100, 1782, 316), false},
        {"off screen beyond the bottom right", BRect(3000, 2000, 3592, 2216), false},
        {"its top above every screen", BRect(100, -300, 700, 200), false},
        {"only its title bar on screen", BRect(100, 790, 700, 1000), true},
        {"its title bar below the screen's bottom", BRect(100, 805, 700, 1000), false},
        {"too little of its title bar on screen", BRect(-550, 40, 50, 400), false},
        {"above the second screen, beside the first", BRect(1400, 50, 2000, 400), false},
        {"wider than any screen", BRect(0, 0, 1280, 500), false},
        {"taller than the screen it is on", BRect(1400, 210, 1800, 1000), false},
        {"huge", BRect(0, 0, 99999, 99999), false},
        {"negative size", BRect(600, 400, 100, 100), false},
        {"tiny", BRect(140, 90, 150, 100), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FrameFitsScreens(c.frame, screens), c.fits) << c.name;
    EXPECT_FALSE(FrameFitsScreens(BRect(30, 30, 622, 246), {}));
}

// The statistics window's frame beside the layout: read back as written, and nothing when the
// line is missing or is not a frame; the rest of the layout reads as it did either way.
TEST(StatisticsFrameTest, TheFileGivesTheFrameWrittenOrNone)
{
    const TestFolder folder;
    const std::string path = folder / "CorvaneLogLayout";
    const LayoutColumns columns{{0, 0}, 20};
    WindowLayout layout;
    layout.frame = BRect(30, 30, 622, 246);
    layout.widths = {100, 60};
    layout.order = {1, 0};

    WriteWindowLayout(path.c_str(), layout);
    EXPECT_FALSE(ReadStatisticsFrame(path.c_str()).IsValid());
    layout.statisticsFrame = BRect(630, 40, 1279, 739);
    WriteWindowLayout(path.c_str(), layout);
    EXPECT_EQ(ReadStatisticsFrame(path.c_str()), BRect(630, 40, 1279, 739));
    WindowLayout read;
    ASSERT_TRUE(ReadWindowLayout(path.c_str(), columns, &read));
    EXPECT_EQ(read.frame, layout.frame);

    const std::string written = ReadFile(path);
    const std::string line = "Statistics Frame=630 40 1279 739";
    ASSERT_NE(written.find(line), std::string::npos) << written;
    for (const char* damaged :
         {"630 40 1279", "630 40 1279 739 5", "630,40,1279,739", "frame", "1279 40 630 739", ""}) {
        std::string text = written;
        text.replace(text.find(line), line.size(), std::string("Statistics Frame=") + damaged);
        WriteFile(path, text);
        EXPECT_FALSE(ReadStatisticsFrame(path.c_str()).IsValid()) << damaged;
        EXPECT_TRUE(ReadWindowLayout(path.c_str(), columns, &read)) << damaged;
    }
    EXPECT_FALSE(ReadStatisticsFrame((folder / "missing").c_str()).IsValid());
}

// A frame in the file that the screen cannot show: the window starts where it does at the first
// start, with its size as built, and the columns still come from the file. A frame smaller than
// the window can be keeps its place and takes the smallest size.
TEST_F(WindowLayoutTest, AFrameOffTheScreenPlacesTheWindowAsAtFirstStartWithTheSavedColumns)
{
    OpenWindow();
    const Layout built = Current();
    float minWidth = 0;
    float minHeight = 0;
    fWindow->GetSizeLimits(&minWidth, nullptr, &minHeight, nullptr);
    CloseWindow();

    // Widths no narrower than the columns' texts, which the window would widen to.
    const std::string columns = "Column Widths=100 90 130 120 130 120\nColumn Order=4 5 0 1 2 3\n";
    struct Case
    {
        const char* name;
        const char* frame;
        BRect expected;
    };
    const Case cases[] = {
        {"off screen", "3000 2000 3592 2216", built.frame},
        {"huge", "0 0 99999 99999", built.frame},
        {"larger than the screen", "0 0 1400 500", built.frame},
        {"negative place", "-2000 -2000 -1400 -1700", built.frame},
        {"negative size", "600 400 100 100", built.frame},
        {"tiny", "140 90 150 100", BRect(140, 90, 140 + minWidth, 90 + minHeight)},
        {"on screen", "140 90 1039 509", BRect(140, 90, 1039, 509)},
    };
    for (const Case& c : cases) {
        WriteFile(LayoutPath(), std::string("[Corvane Log Viewer 2.0 Window]\nFrame=") + c.frame +
                                    "\n" + columns);
        OpenWindow();
        const Layout layout = Current();
        EXPECT_EQ(layout.frame, c.expected) << c.name;
        EXPECT_EQ(layout.widths, (std::vector<float>{100, 90, 130, 120, 130, 120})) << c.name;
        EXPECT_EQ(layout.order, (std::vector<int32>{4, 5, 0, 1, 2, 3})) << c.name;
        CloseWindow();
    }
}

// The window cannot be made smaller than its six columns at their narrowest and its status
// line, and every frame it takes, it writes so that the next start reads it back: a round trip
// over sizes and places the user could give it, the smallest among them.
TEST_F(WindowLayoutTest, EveryFrameTheWindowTakesIsReadBackAtTheNextStart)
{
    OpenWindow();
    float minWidth = 0;
    float minHeight = 0;
    fWindow->GetSizeLimits(&minWidth, nullptr, &minHeight, nullptr);
    EXPECT_GE(minWidth, 6 * 20);
    EXPECT_GT(minHeight, 60);

    std::mt19937 random(22);
    auto between = [&random](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    for (int round = 0; round < 12; round++) {
        const int width = round == 0 ? 10 : between(1, 1100);
        const int height = round == 0 ? 10 : between(1, 700);
        // Where a window manager lets the user put the window: its border and title bar on
        // screen too.
        const int x = between(10, 1280 - std::max(width, 200));
        const int y = between(30, 800 - std::max(height, 120));
        BPrivate::RunOnDisplay([&] { fWindow->_NativeWindow()->setGeometry(x, y, width, height); });
        BRect taken;
        ASSERT_TRUE(WaitUntil([&] {
            Sync();
            taken = fWindow->Frame();
            return taken.left == x && taken.top == y &&
                   taken.Width() == std::max<float>(width - 1, minWidth) &&
                   taken.Height() == std::max<float>(height - 1, minHeight);
        })) << "round "
            << round << ": " << width << " x " << height << " at " << x << ", " << y << " became "
            << Current();
        ASSERT_TRUE(WaitUntil([&] {
            const std::string frame = "Frame=" + std::to_string(x) + " " + std::to_string(y) + " ";
            return ReadFile(LayoutPath()).find(frame) != std::string::npos;
        }));
        const Layout written = Current();
        CloseWindow();
        OpenWindow();
        EXPECT_EQ(Current(), written) << "round " << round;
    }
}

// Every column shows its widest texts and its label whole at the font in use, with the widths
// the window builds and with those remembered from a run under a smaller font; rows from dates
// across the whole year, with the longest port labels.
TEST_F(WindowLayoutTest, ColumnsShowTheirTextsWholeAtTheFontInUse)
{
    QFont standard;
    BPrivate::RunOnDisplay([&] { standard = QApplication::font(); });
    OpenWindow();
    const Layout small = Current();
    CloseWindow();

    struct Case
    {
        const char* name;
        double fontScale;
        bool remembered;
    };
    const Case cases[] = {
        {"as built", 1.0, false},
        {"as built, a larger font", 1.6, false},
        {"remembered under a smaller font", 1.6, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(LayoutPath());
        if (c.remembered) {
            std::string widths;
            for (float width : small.widths)
                widths += (widths.empty() ? "" : " ") + std::to_string(static_cast<int>(width));
            WriteFile(LayoutPath(), "[Corvane Log Viewer 2.0 Window]\nFrame=40 40 1000 500\n"
                                    "Column Widths=" +
                                        widths + "\nColumn Order=0 1 2 3 4 5\n");
        }
        BPrivate::RunOnDisplay([&] {
            QFont font = standard;
            font.setPointSizeF(standard.pointSizeF() * c.fontScale);
            QApplication::setFont(font);
        });
        OpenWindow();
        // 1 January to 31 December, at the widest hours, in the program's own time format.
        const int64 start = 1767225600 + 23 * 3600 + 59 * 60 + 59;
        const char* texts[] = {
            "out 255.255.255.255 162 255.255.255.255 7000\n",
            "in 10.0.0.1 7000 10.0.0.2 162\n",
            "out 192.168.1.20 1080 93.184.216.34 65535\n",
        };
        int32 rows = 0;
        for (int64 day = 0; day < 365; day += 29) {
            SendHit(texts[rows % 3], start + day * 86400);
            rows++;
        }
        Sync();
        BPrivate::RunOnDisplay([&] {
            auto* area = static_cast<BPrivate::ListArea*>(List()->ContainerView()->_NativeWidget());
            for (int32 column = 0; column < 6; column++) {
                EXPECT_EQ(area->ShownLabel(column).toStdString(),
                          List()->ColumnAt(column)->GetLabel());
            }
        });
        for (int32 row = 0; row < rows; row++) {
            for (int32 column = 0; column < 6; column++) {
                QString shown;
                BPrivate::RunOnDisplay([&] {
                    auto* area =
                        static_cast<BPrivate::ListArea*>(List()->ContainerView()->_NativeWidget());
                    shown = area->ShownText(row, column);
                });
                EXPECT_EQ(shown.toStdString(), Cell(row, column)) << row << "/" << column;
            }
        }
        CloseWindow();
    }
    BPrivate::RunOnDisplay([&] { QApplication::setFont(standard); });
}

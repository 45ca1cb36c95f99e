// The window's frame and columns, remembered in a file of their own from one run to the next.
#include <QHeaderView>
#include <QWidget>

#include <filesystem>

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
        std::string(section) + "Frame=140 90 150 100\nColumn Widths=100 90 130 90 130 90\n"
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

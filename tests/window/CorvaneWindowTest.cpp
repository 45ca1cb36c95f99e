#include "CorvaneWindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include <chrono>
#include <cstring>
#include <thread>

#include <Alert.h>
#include <AppDefs.h>
#include <CLVColumn.h>
#include <CLVContainerView.h>
#include <DisplayThread.h>
#include <ListArea.h>
#include <Menu.h>
#include <MenuBar.h>
#include <MenuItem.h>
#include <Messenger.h>
#include <ScrollBar.h>

#include "WindowTestSupport.h"

namespace {

const char* kInbound = "in 203.0.113.7 51515 192.168.1.20 80\n";
const char* kOutbound = "out 192.168.1.20 1080 198.51.100.9 443\n";

struct MenuRow
{
    const char* menu;
    const char* label;
    uint32 command;
};

const MenuRow kMenus[] = {
    {"File", "Enable Logging", 'LLOG'}, {"File", "Set Log File", 'LSLF'},
    {"Edit", "Clear", 'LCLR'},          {"Inbound Alert", "Activate", 'LAAV'},
    {"Inbound Alert", "Beep", 'LASN'},  {"Outbound Alert", "Activate", 'LOAV'},
    {"Outbound Alert", "Beep", 'LOAS'}, {"Help", "About", 'LABT'},
};

// The viewer's own additions, below the items above.
const MenuRow kAdditions[] = {
    {"File", "Save Shown Rows As\xe2\x80\xa6", 'LSSR'},
    {"File", "Quit", 'LQUT'},
    {"Edit", "Copy", 'LCPY'},
    {"Edit", "Find", 'LFND'},
};

// The menu the viewer adds among the five above, after Edit, and its items.
const MenuRow kAddedMenus[] = {
    {"View", "Host Names", 'LHNT'},
    {"View", "Statistics", 'LSTW'},
};

} // namespace

class CorvaneWindowTest : public WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        OpenWindow();
    }

    // Chooses the item on screen, as the user would.
    void Choose(BMenuItem* item)
    {
        BPrivate::RunOnDisplay([item] { item->_Action()->trigger(); });
    }
};

TEST_F(CorvaneWindowTest, MenusHoldTheirItemsInOrderWithTheirCodes)
{
    BMenuBar* menuBar = fWindow->KeyMenuBar();
    ASSERT_NE(menuBar, nullptr);
    // View before Help, which is last, and the Rules menu (RulesTest) just before it; the other
    // five keep their order.
    const char* menus[] = {"File",           "Edit",  "View", "Inbound Alert",
                           "Outbound Alert", "Rules", "Help"};
    ASSERT_EQ(menuBar->CountItems(), 7);
    for (int32 index = 0; index < 7; index++)
        EXPECT_STREQ(menuBar->SubmenuAt(index)->Name(), menus[index]);
    // Each menu's own items come first, in order; what the viewer adds comes after a separator.
    size_t row = 0;
    size_t added = 0;
    for (int32 index = 0; index < 7; index++) {
        BMenu* menu = menuBar->SubmenuAt(index);
        if (strcmp(menu->Name(), "View") == 0 || strcmp(menu->Name(), "Rules") == 0)
            continue;
        int32 item = 0;
        for (; item < menu->CountItems() && !menu->ItemAt(item)->_IsSeparator(); item++, row++) {
            ASSERT_LT(row, std::size(kMenus));
            EXPECT_STREQ(menu->Name(), kMenus[row].menu);
            EXPECT_STREQ(menu->ItemAt(item)->Label(), kMenus[row].label);
            EXPECT_EQ(menu->ItemAt(item)->Command(), kMenus[row].command);
            EXPECT_EQ(menu->ItemAt(item)->Shortcut(), 0);
            EXPECT_FALSE(menu->ItemAt(item)->IsMarked());
        }
        for (item++; item < menu->CountItems(); item++) {
            // The additions come in groups, a separator between two.
            if (menu->ItemAt(item)->_IsSeparator())
                continue;
            ASSERT_LT(added, std::size(kAdditions));
            EXPECT_STREQ(menu->Name(), kAdditions[added].menu);
            EXPECT_STREQ(menu->ItemAt(item)->Label(), kAdditions[added].label);
            EXPECT_EQ(menu->ItemAt(item)->Command(), kAdditions[added].command);
            added++;
        }
    }
    EXPECT_EQ(row, std::size(kMenus));
    EXPECT_EQ(added, std::size(kAdditions));
    BMenu* view = menuBar->SubmenuAt(2);
    EXPECT_STREQ(view->Name(), "View");
    ASSERT_EQ(static_cast<size_t>(view->CountItems()), std::size(kAddedMenus));
    for (int32 item = 0; item < view->CountItems(); item++) {
        EXPECT_STREQ(view->ItemAt(item)->Label(), kAddedMenus[item].label);
        EXPECT_EQ(view->ItemAt(item)->Command(), kAddedMenus[item].command);
        EXPECT_FALSE(view->ItemAt(item)->IsMarked());
    }
    EXPECT_STREQ(fWindow->Title(), "Corvane Log Viewer");
    // 540 wide, and wider by what the columns grew to fit their texts.
    float grown = 0;
    const float partWidths[] = {80, 80, 120, 60, 120, 60};
    for (int32 index = 0; index < 6; index++)
        grown += List()->ColumnAt(index)->Width() - partWidths[index];
    // The list covers what it covers at 540 x 200, wider by what the columns grew; the status
    // line below it adds to the window's height.
    EXPECT_EQ(List()->ContainerView()->Frame(), BRect(0, 20, 540 + grown, 200));
    const BRect frame = fWindow->Frame();
    EXPECT_EQ(frame.LeftTop(), BPoint(30, 30));
    EXPECT_EQ(frame.right, 570 + grown);
    EXPECT_GT(frame.bottom, 230 + 10);
    EXPECT_TRUE(fWindow->IsMinimized());
}

TEST_F(CorvaneWindowTest, ChoosingAnItemChangesItsMarkOnlyThroughTheHandler)
{
    BMenuItem* beepItem = Item("Outbound Alert", "Beep");
    // While the window's thread is held off, choosing posts and nothing else.
    fWindow->Lock();
    Choose(beepItem);
    EXPECT_FALSE(beepItem->IsMarked());
    bool checked = true;
    BPrivate::RunOnDisplay([&] { checked = beepItem->_Action()->isChecked(); });
    EXPECT_FALSE(checked);
    fWindow->Unlock();
    Sync();
    EXPECT_TRUE(beepItem->IsMarked());
    EXPECT_FALSE(Item("Inbound Alert", "Beep")->IsMarked());

    // An item without a mark of its own stays unmarked.
    Choose(Item("Edit", "Clear"));
    Sync();
    EXPECT_FALSE(Item("Edit", "Clear")->IsMarked());
}

TEST_F(CorvaneWindowTest, HitsBecomeRowsInArrivalOrderAndTheReplyTellsTheDirection)
{
    struct Case
    {
        const char* text;
        bool hasInbound;
        bool inbound;
        const char* cells[6];
    };
    const Case cases[] = {
        {kInbound,
         true,
         true,
         {"11/14 22:13:20", "Inbound", "203.0.113.7", "51515", "192.168.1.20", "80 (http)"}},
        {kOutbound,
         true,
         false,
         {"11/14 22:13:20", "Outbound", "192.168.1.20", "1080 (socks)", "198.51.100.9",
          "443 (https)"}},
        {"too short", false, false, {"", "", "", "", "", ""}},
    };
    for (const Case& hit : cases) {
        BMessage reply = SendHit(hit.text);
        bool inbound = false;
        EXPECT_EQ(reply.FindBool("inbound", &inbound) == B_OK, hit.hasInbound) << hit.text;
        EXPECT_EQ(inbound, hit.inbound) << hit.text;
    }
    ASSERT_EQ(Rows(), 3);
    for (int32 row = 0; row < 3; row++) {
        for (int column = 0; column < 6; column++)
            EXPECT_EQ(Cell(row, column), cases[row].cells[column]) << row << "/" << column;
    }

    // A message without "string" is still a row, blank, and answered without a direction.
    BMessage bare('SNMP');
    ASSERT_EQ(BMessenger(fWindow).SendMessage(&bare, &bare), B_OK);
    EXPECT_FALSE(bare.HasField("inbound"));
    EXPECT_EQ(Rows(), 4);
}

TEST_F(CorvaneWindowTest, DirectionMessageIsHandledAfterTheHitThatMadeIt)
{
    Post('LAAV');
    Post('LOAS');
    Sync();
    SendHit(kInbound);
    SendHit(kOutbound);
    Sync();
    // Each alert ran once its own row was in the list.
    std::vector<std::string> expected = {"activate@1", "beep@2"};
    EXPECT_EQ(Events(), expected);
}

TEST_F(CorvaneWindowTest, UnknownCodesChangeNothing)
{
    SendHit(kInbound);
    BMessage stray('ZZZZ');
    stray.AddString("string", kOutbound);
    stray.AddBool("inbound", true);
    ASSERT_EQ(BMessenger(fWindow).SendMessage(&stray, &stray), B_OK);
    EXPECT_EQ(stray.what, static_cast<uint32>(B_NO_REPLY));
    Post(B_SAVE_REQUESTED + 1);
    Sync();
    EXPECT_EQ(Rows(), 1);
    for (const MenuRow& row : kMenus)
        EXPECT_FALSE(Item(row.menu, row.label)->IsMarked()) << row.label;
    EXPECT_FALSE(SettingsExist());
    EXPECT_TRUE(Events().empty());
}

TEST_F(CorvaneWindowTest, ColumnsAsBuilt)
{
    struct Column
    {
        const char* label;
        float width;
        uint32 flags;
    };
    const Column columns[] = {{"Time", 80, 0xC00},         {"In / Out", 80, 0xC00},
                              {"Source", 120, 0xC80},      {"Port", 60, 0xC00},
                              {"Destination", 120, 0xC80}, {"Port", 60, 0xC00}};
    ColumnListView* list = List();
    ASSERT_EQ(list->CountColumns(), 6);
    for (int32 index = 0; index < 6; index++) {
        CLVColumn* column = list->ColumnAt(index);
        EXPECT_STREQ(column->GetLabel(), columns[index].label);
        // The given width, or wider where the column's typical text needs more.
        EXPECT_GE(column->Width(), columns[index].width);
        EXPECT_EQ(column->Flags(), columns[index].flags);
        EXPECT_EQ(column->MinWidth(), 20);
    }
}

TEST_F(CorvaneWindowTest, StartWidthsShowTheTypicalTextsWholeSideBySide)
{
    // 22 December, 14:05:07: the widest time text.
    SendHit("out 255.255.255.255 1080 255.255.255.255 65535\n", 1797948307);
    SendHit("in 10.0.0.1 65535 10.0.0.2 1080\n", 1797948307);
    const char* expected[2][6] = {
        {"12/22 14:05:07", "Outbound", "255.255.255.255", "1080 (socks)", "255.255.255.255",
         "65535"},
        {"12/22 14:05:07", "Inbound", "10.0.0.1", "65535", "10.0.0.2", "1080 (socks)"},
    };
    for (int32 row = 0; row < 2; row++) {
        for (int32 column = 0; column < 6; column++) {
            QString shown;
            BPrivate::RunOnDisplay([&] {
                auto* area =
                    static_cast<BPrivate::ListArea*>(List()->ContainerView()->_NativeWidget());
                shown = area->ShownText(row, column);
            });
            EXPECT_EQ(shown.toStdString(), expected[row][column]) << row << "/" << column;
        }
    }
    // The window grew with its columns: all six show without scrolling sideways.
    float minimum = 0;
    float maximum = 1;
    List()->ContainerView()->ScrollBar(B_HORIZONTAL)->GetRange(&minimum, &maximum);
    EXPECT_EQ(maximum, 0);
}

TEST_F(CorvaneWindowTest, FollowsTheBottomOnlyWhileTheUserIsThere)
{
    BScrollBar* scrollBar = VerticalScrollBar();
    float minimum = 0;
    float maximum = 0;

    // Rows that fit: nothing to scroll.
    int32 rows = 0;
    for (;;) {
        SendHit(kInbound);
        rows++;
        scrollBar->GetRange(&minimum, &maximum);
        if (maximum > 0)
            break;
        EXPECT_EQ(scrollBar->Value(), 0);
        ASSERT_LT(rows, 200) << "the list never overflowed";
    }
    // The first row that overflows is followed: it is the last visible row.
    EXPECT_GT(rows, 1);
    EXPECT_EQ(scrollBar->Value(), maximum);
    SendHit(kOutbound);
    scrollBar->GetRange(&minimum, &maximum);
    EXPECT_EQ(scrollBar->Value(), maximum);

    // One pixel up: new rows leave the view where it is while the range grows.
    fWindow->Lock();
    scrollBar->SetValue(maximum - 1);
    fWindow->Unlock();
    const float kept = maximum - 1;
    for (int count = 0; count < 5; count++)
        SendHit(kInbound);
    float grown = 0;
    scrollBar->GetRange(&minimum, &grown);
    EXPECT_GT(grown, maximum);
    EXPECT_EQ(scrollBar->Value(), kept);

    // Back at the very bottom: the next row is followed again.
    fWindow->Lock();
    scrollBar->SetValue(grown);
    fWindow->Unlock();
    SendHit(kOutbound);
    scrollBar->GetRange(&minimum, &maximum);
    EXPECT_GT(maximum, grown);
    EXPECT_EQ(scrollBar->Value(), maximum);

    // Clear while scrolled up: empty, range 0 to 0, and the next row is followed from the top.
    fWindow->Lock();
    scrollBar->SetValue(0);
    fWindow->Unlock();
    Post('LCLR');
    Sync();
    EXPECT_EQ(Rows(), 0);
    scrollBar->GetRange(&minimum, &maximum);
    EXPECT_EQ(minimum, 0);
    EXPECT_EQ(maximum, 0);
    SendHit(kInbound);
    EXPECT_EQ(Rows(), 1);
    EXPECT_EQ(scrollBar->Value(), 0);
}

TEST_F(CorvaneWindowTest, CloseBoxMinimisesAndKeepsEveryRow)
{
    for (int count = 0; count < 3; count++)
        SendHit(kOutbound);
    fWindow->Activate(true);
    EXPECT_FALSE(fWindow->IsMinimized());
    BPrivate::RunOnDisplay([this] { fWindow->_NativeWindow()->close(); });
    Sync();
    EXPECT_TRUE(fWindow->IsMinimized());
    EXPECT_TRUE(BMessenger(fWindow).IsValid());
    EXPECT_EQ(Rows(), 3);
    SendHit(kInbound);
    EXPECT_EQ(Rows(), 4);
}

TEST_F(CorvaneWindowTest, AboutAlertHoldsTheWindowUntilDone)
{
    Post('LABT');
    QMessageBox* box = nullptr;
    WaitUntil([&box] {
        BPrivate::RunOnDisplay([&box] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* candidate = qobject_cast<QMessageBox*>(widget);
                    candidate != nullptr && candidate->isVisible())
                    box = candidate;
            }
        });
        return box != nullptr;
    });
    ASSERT_NE(box, nullptr);
    std::string title;
    std::string text;
    std::vector<std::string> buttons;
    BPrivate::RunOnDisplay([&] {
        title = box->windowTitle().toStdString();
        text = box->text().toStdString();
        for (QAbstractButton* button : box->buttons())
            buttons.push_back(button->text().toStdString());
    });
    EXPECT_EQ(title, "About");
    EXPECT_EQ(text.rfind("Corvane Log Viewer v2.0\n\n", 0), 0u) << text;
    EXPECT_EQ(buttons, std::vector<std::string>{"Done"});

    // While the alert is open, a hit waits; once answered it becomes a row.
    std::thread tray([this] { SendHit(kInbound); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Rows(), 0);
    BPrivate::RunOnDisplay([box] { box->buttons().front()->click(); });
    tray.join();
    EXPECT_EQ(Rows(), 1);
}

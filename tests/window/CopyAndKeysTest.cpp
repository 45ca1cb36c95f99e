// Copying rows and moving through them from the keyboard.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>

#include <CLVColumn.h>
#include <CLVContainerView.h>
#include <Clipboard.h>
#include <DisplayThread.h>
#include <ListArea.h>
#include <MenuItem.h>
#include <ScrollBar.h>

#include "CorvaneWindow.h"
#include "WindowTestSupport.h"

namespace {

const char* kInbound = "in 203.0.113.7 51515 192.168.1.20 80\n";
const char* kOutbound = "out 192.168.1.20 1080 198.51.100.9 443\n";

} // namespace

class CopyAndKeysTest : public WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        OpenWindow();
    }

    BPrivate::ListArea* Area() const
    {
        return static_cast<BPrivate::ListArea*>(List()->ContainerView()->_NativeWidget());
    }

    // A press on the row shown at `row`, `x` pixels into the list, as the user clicks.
    void ClickRow(int32 row, Qt::MouseButton button = Qt::LeftButton, int x = 10,
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const float height = List()->ItemHeight();
        BPrivate::RunOnDisplay([&] {
            QWidget* viewport = Area()->viewport();
            const QPointF where(x, (row + 0.5) * height);
            QMouseEvent press(QEvent::MouseButtonPress, where, viewport->mapToGlobal(where), button,
                              button, modifiers);
            QCoreApplication::sendEvent(viewport, &press);
        });
    }

    // Waits for the row menu, checks its items and chooses one.
    void ChooseFromRowMenu(const char* label)
    {
        QMenu* menu = nullptr;
        ASSERT_TRUE(WaitUntil([&] {
            BPrivate::RunOnDisplay(
                [&] { menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()); });
            return menu != nullptr;
        }));
        std::vector<std::string> labels;
        BPrivate::RunOnDisplay([&] {
            for (QAction* action : menu->actions())
                labels.push_back(action->isSeparator() ? "-" : action->text().toStdString());
            for (QAction* action : menu->actions()) {
                if (action->text() == QString::fromUtf8(label))
                    action->trigger();
            }
        });
        EXPECT_EQ(labels, (std::vector<std::string>{
                              "Copy", "Copy source address", "Copy destination address", "-",
                              "Find this address", "-", "Mark Device Unknown"}));
        Sync();
    }

    void PressKey(Qt::Key key)
    {
        BPrivate::RunOnDisplay([&] {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QCoreApplication::sendEvent(Area(), &press);
        });
    }

    std::string ClipboardText()
    {
        BString text;
        if (be_clipboard->Lock()) {
            be_clipboard->Data()->FindString("text/plain", &text);
            be_clipboard->Unlock();
        }
        return text.String();
    }
};

TEST_F(CopyAndKeysTest, CopyPutsTheSelectedRowsLogLinesOnTheClipboard)
{
    SendHit(kInbound, 1797948307);
    SendHit(kOutbound, 1797948307);
    BPrivate::RunOnDisplay([] { QGuiApplication::clipboard()->setText("before"); });

    BMenuItem* copy = Item("Edit", "Copy");
    ASSERT_NE(copy, nullptr);
    QString shortcut;
    BPrivate::RunOnDisplay([&] { shortcut = copy->_Action()->shortcut().toString(); });
    EXPECT_EQ(shortcut.toStdString(), "Ctrl+C");

    // Nothing selected: the clipboard keeps what it held.
    BPrivate::RunOnDisplay([copy] { copy->_Action()->trigger(); });
    Sync();
    EXPECT_EQ(ClipboardText(), "before");

    ClickRow(1);
    BPrivate::RunOnDisplay([copy] { copy->_Action()->trigger(); });
    Sync();
    EXPECT_EQ(
        ClipboardText(),
        "12/22 14:05:07\tOutbound\t192.168.1.20\t1080 (socks)\t198.51.100.9\t443 (https)\t\n");
    // The desktop's clipboard holds it, for other programs to paste.
    QString desktop;
    BPrivate::RunOnDisplay([&] { desktop = QGuiApplication::clipboard()->text(); });
    EXPECT_EQ(desktop.toStdString(), ClipboardText());

    // Several rows: Ctrl adds a row, Shift takes the rows between; lines in the list's order.
    const char* kShort = "short";
    SendHit(kShort, 1797948307);
    SendHit(kInbound, 1797948307);
    const std::string inbound =
        "12/22 14:05:07\tInbound\t203.0.113.7\t51515\t192.168.1.20\t80 (http)\t\n";
    const std::string outbound =
        "12/22 14:05:07\tOutbound\t192.168.1.20\t1080 (socks)\t198.51.100.9\t443 (https)\t\n";
    const std::string blank = "\t\t\t\t\t\t\n";
    ClickRow(3);
    ClickRow(0, Qt::LeftButton, 10, Qt::ControlModifier);
    BPrivate::RunOnDisplay([copy] { copy->_Action()->trigger(); });
    Sync();
    EXPECT_EQ(ClipboardText(), inbound + inbound);
    // Shift: from the row pressed last (0) to this one.
    ClickRow(1, Qt::LeftButton, 10, Qt::ShiftModifier);
    BPrivate::RunOnDisplay([copy] { copy->_Action()->trigger(); });
    Sync();
    EXPECT_EQ(ClipboardText(), inbound + outbound);
    ClickRow(2, Qt::LeftButton, 10, Qt::ControlModifier);
    BPrivate::RunOnDisplay([copy] { copy->_Action()->trigger(); });
    Sync();
    EXPECT_EQ(ClipboardText(), inbound + outbound + blank);
    // Ctrl on a selected row takes it out.
    ClickRow(0, Qt::LeftButton, 10, Qt::ControlModifier);
    BPrivate::RunOnDisplay([copy] { copy->_Action()->trigger(); });
    Sync();
    EXPECT_EQ(ClipboardText(), outbound + blank);
}

// Shift with Up and Down takes the rows from the one pressed to the one moved to, and Ctrl+C
// copies them all, as keys the user presses in the list and in the window.
TEST_F(CopyAndKeysTest, ShiftWithTheKeysSelectsTheRowsThatCopyTakes)
{
    SendHit(kInbound, 1797948307);
    SendHit(kOutbound, 1797948307);
    SendHit(kInbound, 1797948307);
    SendHit(kOutbound, 1797948307);
    const std::string inbound =
        "12/22 14:05:07\tInbound\t203.0.113.7\t51515\t192.168.1.20\t80 (http)\t\n";
    const std::string outbound =
        "12/22 14:05:07\tOutbound\t192.168.1.20\t1080 (socks)\t198.51.100.9\t443 (https)\t\n";
    auto pressInList = [this](Qt::Key key) {
        BPrivate::RunOnDisplay([&] { QTest::keyClick(Area(), key, Qt::ShiftModifier); });
    };
    auto copy = [this] {
        BPrivate::RunOnDisplay(
            [this] { QTest::keyClick(fWindow->_NativeWindow(), Qt::Key_C, Qt::ControlModifier); });
        Sync();
        return ClipboardText();
    };

    ClickRow(1);
    pressInList(Qt::Key_Down);
    pressInList(Qt::Key_Down);
    EXPECT_EQ(copy(), outbound + inbound + outbound);
    pressInList(Qt::Key_Up);
    pressInList(Qt::Key_Up);
    pressInList(Qt::Key_Up);
    EXPECT_EQ(copy(), inbound + outbound);
}

TEST_F(CopyAndKeysTest, KeysMoveThroughTheRowsAndEndFollowsTheBottomAgain)
{
    for (int count = 0; count < 60; count++)
        SendHit(count % 2 == 0 ? kInbound : kOutbound);
    BScrollBar* bar = VerticalScrollBar();
    float minimum = 0;
    float maximum = 0;
    bar->GetRange(&minimum, &maximum);
    ASSERT_GT(maximum, 0);
    const int32 page =
        static_cast<int32>(List()->ContainerView()->Bounds().Height() / List()->ItemHeight()) - 3;
    ASSERT_GT(page, 1);

    PressKey(Qt::Key_Home);
    EXPECT_EQ(List()->CurrentSelection(), 0);
    EXPECT_EQ(bar->Value(), 0);
    // Scrolled up: a new row leaves the view where it is.
    SendHit(kInbound);
    EXPECT_EQ(bar->Value(), 0);

    PressKey(Qt::Key_Down);
    EXPECT_EQ(List()->CurrentSelection(), 1);
    PressKey(Qt::Key_PageDown);
    const int32 paged = List()->CurrentSelection();
    EXPECT_GE(paged, 1 + page);
    // The selected row is in view.
    const float top = paged * List()->ItemHeight();
    EXPECT_GT(bar->Value(), 0);
    EXPECT_LE(bar->Value(), top);
    PressKey(Qt::Key_PageUp);
    EXPECT_EQ(List()->CurrentSelection(), 1);
    PressKey(Qt::Key_Up);
    PressKey(Qt::Key_Up);
    EXPECT_EQ(List()->CurrentSelection(), 0);

    // End: the last row, at the very bottom, and the next row is followed again.
    PressKey(Qt::Key_End);
    EXPECT_EQ(List()->CurrentSelection(), Rows() - 1);
    bar->GetRange(&minimum, &maximum);
    EXPECT_EQ(bar->Value(), maximum);
    SendHit(kOutbound);
    float grown = 0;
    bar->GetRange(&minimum, &grown);
    EXPECT_GT(grown, maximum);
    EXPECT_EQ(bar->Value(), grown);
}

TEST_F(CopyAndKeysTest, TheRowMenuCopiesTheRowOrAnAddressAndFindsTheAddress)
{
    SendHit(kInbound, 1797948307);
    SendHit(kOutbound, 1797948307);
    struct Case
    {
        const char* label;
        std::string clipboard;
    };
    const Case cases[] = {
        {"Copy",
         "12/22 14:05:07\tOutbound\t192.168.1.20\t1080 (socks)\t198.51.100.9\t443 (https)\t\n"},
        {"Copy source address", "192.168.1.20"},
        {"Copy destination address", "198.51.100.9"},
    };
    for (const Case& each : cases) {
        ClickRow(1, Qt::RightButton);
        ChooseFromRowMenu(each.label);
        EXPECT_EQ(ClipboardText(), each.clipboard) << each.label;
    }

    // On the destination's column: the find bar opens with a search for the destination
    // address on either side, and only the rows that hold it are shown.
    const float destination = List()->ColumnAt(0)->Width() + List()->ColumnAt(1)->Width() +
                              List()->ColumnAt(2)->Width() + List()->ColumnAt(3)->Width() + 10;
    ClickRow(0, Qt::RightButton, static_cast<int>(destination));
    ChooseFromRowMenu("Find this address");
    QString typed;
    BPrivate::RunOnDisplay(
        [&] { typed = fWindow->_NativeWindow()->findChild<QLineEdit*>()->text(); });
    EXPECT_EQ(typed.toStdString(), "host:192.168.1.20");
    ASSERT_TRUE(WaitUntil([&] {
        Sync();
        return !List()->IsFilterPending() && List()->CountShownItems() == 2;
    }));
    // A press below the last row selects nothing and opens no menu.
    ClickRow(5, Qt::RightButton);
    Sync();
    QWidget* popup = nullptr;
    BPrivate::RunOnDisplay([&] { popup = QApplication::activePopupWidget(); });
    EXPECT_EQ(popup, nullptr);
}

// On a selection of several rows the menu takes its addresses from the row under the pointer,
// here the third of three, and Copy still copies them all.
TEST_F(CopyAndKeysTest, TheRowMenuOnASelectionTakesTheRowUnderThePointer)
{
    const char* rows[] = {"in 203.0.113.1 51515 192.168.1.21 80\n",
                          "in 203.0.113.2 51516 192.168.1.22 443\n",
                          "in 203.0.113.3 51517 192.168.1.23 22\n"};
    for (const char* row : rows)
        SendHit(row, 1797948307);
    ClickRow(0);
    ClickRow(2, Qt::LeftButton, 10, Qt::ShiftModifier);
    Sync();
    ASSERT_EQ(List()->CurrentSelection(2), 2);

    // A right click at the third row's place, through the window as the pointer gives it, on
    // the source's column or on the destination's.
    const float height = List()->ItemHeight();
    const int destination =
        static_cast<int>(List()->ColumnAt(0)->Width() + List()->ColumnAt(1)->Width() +
                         List()->ColumnAt(2)->Width() + List()->ColumnAt(3)->Width() + 10);
    const auto rightClick = [&](int x) {
        BPrivate::RunOnDisplay([&] {
            QTest::mouseClick(Area()->viewport(), Qt::RightButton, Qt::NoModifier,
                              QPoint(x, static_cast<int>(2.5 * height)));
        });
    };
    struct Case
    {
        const char* label;
        int x;
        std::string clipboard;
        std::string find;
    };
    const Case cases[] = {
        {"Copy source address", 10, "203.0.113.3", ""},
        {"Copy destination address", 10, "192.168.1.23", ""},
        {"Copy", 10,
         "12/22 14:05:07\tInbound\t203.0.113.1\t51515\t192.168.1.21\t80 (http)\t\n"
         "12/22 14:05:07\tInbound\t203.0.113.2\t51516\t192.168.1.22\t443 (https)\t\n"
         "12/22 14:05:07\tInbound\t203.0.113.3\t51517\t192.168.1.23\t22\t\n",
         ""},
        {"Find this address", 10, "", "host:203.0.113.3"},
        {"Find this address", destination, "", "host:192.168.1.23"},
    };
    for (const Case& each : cases) {
        BPrivate::RunOnDisplay([] { QGuiApplication::clipboard()->setText("before"); });
        rightClick(each.x);
        ChooseFromRowMenu(each.label);
        // The selection stays as it was.
        EXPECT_EQ(List()->CurrentSelection(0), 0) << each.label;
        EXPECT_EQ(List()->CurrentSelection(2), 2) << each.label;
        if (!each.find.empty()) {
            QString typed;
            BPrivate::RunOnDisplay(
                [&] { typed = fWindow->_NativeWindow()->findChild<QLineEdit*>()->text(); });
            EXPECT_EQ(typed.toStdString(), each.find);
            Post('LFNX');
            Sync();
        } else {
            EXPECT_EQ(ClipboardText(), each.clipboard) << each.label;
        }
    }
}

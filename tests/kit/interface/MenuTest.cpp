/*
 * Tests menus in a window's menu bar and the pop-up menu opened at a point, comparing the kit's
 * items with the Qt actions that display them. Both fixtures aim their items at a recording
 * target, trigger the Qt action on the display thread and look at the messages that arrive. To
 * show that nothing was sent, they post a flush message behind the action and inspect the codes
 * once it has come. Pop-up tests also run Go on a second thread, because it returns only when the
 * menu has gone.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>

#include <future>

#include <InterfacePrivate.h>
#include <Menu.h>
#include <MenuBar.h>
#include <MenuItem.h>
#include <PopUpMenu.h>

#include "InterfaceTestSupport.h"

namespace {

constexpr uint32 kToggle = 'LLOG';
constexpr uint32 kPlain = 'LSLF';

class MenuTest : public testing::Test
{
protected:
    void SetUp() override
    {
        fRecorder = std::make_shared<Recorder>();
        // The false makes the window refuse quit requests, so it stays until TearDown calls Quit
        // on it directly.
        fWindow = new RecordingWindow(fRecorder, false);
        auto* bar = new BMenuBar(BRect(0, 0, 526, 20), "Menu");
        auto* menu = new BMenu("File");
        fToggleItem = new BMenuItem("Enable Logging", new BMessage(kToggle));
        fPlainItem = new BMenuItem("Set Log File", new BMessage(kPlain));
        for (BMenuItem* item : {fToggleItem, fPlainItem}) {
            item->SetTarget(fWindow);
            menu->AddItem(item);
        }
        bar->AddItem(menu);
        fWindow->AddChild(bar);
        fWindow->Show();
    }

    void TearDown() override
    {
        // Quit needs the window locked and deletes it. The window's destructor still records a
        // message, which works because the recorder is shared.
        fWindow->Lock();
        fWindow->Quit();
    }

    // Messages are handled in the order they were posted, so anything sent to the window before
    // the flush is recorded once this returns. It holds for one call per test: a second would find
    // the earlier kFlush and not wait.
    void Flush()
    {
        fWindow->PostMessage(kFlush);
        ASSERT_TRUE(fRecorder->WaitFor(kFlush));
    }

    static bool Checked(BMenuItem* item)
    {
        // Reads Qt's state rather than IsMarked, so the tests can tell whether the two agree.
        return OnDisplay([item] { return item->_Action()->isChecked(); });
    }

    std::shared_ptr<Recorder> fRecorder;
    RecordingWindow* fWindow = nullptr;
    BMenuItem* fToggleItem = nullptr;
    BMenuItem* fPlainItem = nullptr;
};

TEST_F(MenuTest, ItemsShowTheirLabelsInOrder)
{
    const QStringList labels = OnDisplay([this] {
        QStringList labels;
        for (QAction* action : fToggleItem->Menu()->_NativeMenu()->actions())
            labels << action->text();
        return labels;
    });
    EXPECT_EQ(labels, QStringList({"Enable Logging", "Set Log File"}));
    EXPECT_EQ(fToggleItem->Command(), kToggle);
    EXPECT_EQ(fToggleItem->Menu()->CountItems(), 2);
    EXPECT_EQ(fToggleItem->Menu()->ItemAt(1), fPlainItem);
}

TEST_F(MenuTest, SetMarkedShowsAsChecked)
{
    EXPECT_FALSE(Checked(fToggleItem));
    fToggleItem->SetMarked(true);
    EXPECT_TRUE(fToggleItem->IsMarked());
    EXPECT_TRUE(Checked(fToggleItem));
    fToggleItem->SetMarked(false);
    EXPECT_FALSE(fToggleItem->IsMarked());
    EXPECT_FALSE(Checked(fToggleItem));
}

// Runs once with the item unmarked and once marked, since a wrongly changed mark would show
// differently in each.
class ChoosingTest : public MenuTest, public testing::WithParamInterface<bool>
{
};

TEST_P(ChoosingTest, ChoosingPostsTheMessageAndLeavesTheMark)
{
    const bool marked = GetParam();
    fToggleItem->SetMarked(marked);
    OnDisplay([this] { fToggleItem->_Action()->trigger(); });
    // Qt flips a checkable action when it is triggered, so an item that starts marked would lose
    // its check unless the kit puts it back. This is checked right after the trigger and again
    // once the message has arrived, because changing the mark is left to whoever receives it.
    EXPECT_EQ(Checked(fToggleItem), marked);
    ASSERT_TRUE(fRecorder->WaitFor(kToggle));
    EXPECT_EQ(fToggleItem->IsMarked(), marked);
    EXPECT_EQ(Checked(fToggleItem), marked);
}

INSTANTIATE_TEST_SUITE_P(Marks, ChoosingTest, testing::Bool());

TEST_F(MenuTest, AnItemAddedLaterIsShownToo)
{
    // The window is already showing at this point, so the new item must get its Qt action and its
    // connection without the menu being built again.
    auto* later = new BMenuItem("Clear", new BMessage('LCLR'));
    later->SetTarget(fWindow);
    fToggleItem->Menu()->AddItem(later);
    OnDisplay([later] { later->_Action()->trigger(); });
    EXPECT_TRUE(fRecorder->WaitFor('LCLR'));
}

TEST_F(MenuTest, ItemWithoutTargetPostsNothing)
{
    auto* loose = new BMenuItem("Loose", new BMessage('LOOS'));
    fToggleItem->Menu()->AddItem(loose);
    OnDisplay([loose] { loose->_Action()->trigger(); });
    // The flush comes after the trigger, so a message wrongly posted to the window would already
    // be among the codes.
    Flush();
    for (uint32 code : fRecorder->Codes())
        EXPECT_NE(code, 'LOOS');
}

// The tray's menu: an item, a separator, "Quit".
class PopUpMenuTest : public testing::Test
{
protected:
    void SetUp() override
    {
        fRecorder = std::make_shared<Recorder>();
        fTarget = new RecordingLooper(fRecorder);
        fTarget->Run();
        fMenu = std::make_unique<BPopUpMenu>("Quit Menu");
        fMenu->AddItem(new BMenuItem("Corvane Log Viewer", new BMessage('LABT')));
        fMenu->AddSeparatorItem();
        fMenu->AddItem(new BMenuItem("Quit", new BMessage(B_QUIT_REQUESTED)));
        // Goes through all indices, the separator's included, so setting a target on a separator
        // has to be harmless.
        for (int32 index = 0; index < fMenu->CountItems(); index++)
            fMenu->ItemAt(index)->SetTarget(fTarget);
    }

    void TearDown() override
    {
        fTarget->Lock();
        fTarget->Quit();
    }

    // Runs Go on a thread of its own, as the tray host does, and waits for the menu to open.
    std::future<BMenuItem*> Open(bool deliversMessage)
    {
        // The async policy forces a new thread; a deferred call would not start Go until get, and
        // the menu would never open. The future's destructor waits for Go, so a test has to choose
        // an entry or close the menu before it ends.
        auto result = std::async(std::launch::async, [this, deliversMessage] {
            return fMenu->Go(BPoint(100, 120), deliversMessage);
        });
        // Polls, because Go has only been started here and the menu opens some time later on the
        // display thread.
        EXPECT_TRUE(WaitUntil(
            [] { return OnDisplay([] { return QApplication::activePopupWidget() != nullptr; }); }));
        return result;
    }

    // Chooses the entry with the label in the open menu, as a click would.
    static void Choose(const QString& label)
    {
        OnDisplay([label] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            for (QAction* action : menu->actions()) {
                if (action->text() == label)
                    action->trigger();
            }
        });
    }

    void Flush()
    {
        fTarget->PostMessage(kFlush);
        ASSERT_TRUE(fRecorder->WaitFor(kFlush));
    }

    std::shared_ptr<Recorder> fRecorder;
    RecordingLooper* fTarget = nullptr;
    std::unique_ptr<BPopUpMenu> fMenu;
};

TEST_F(PopUpMenuTest, OpensAtThePointWithItsEntries)
{
    auto result = Open(false);
    const auto [where, entries] = OnDisplay([] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QStringList entries;
        for (QAction* action : menu->actions())
            entries << (action->isSeparator() ? QString("-") : action->text());
        // Position and labels are copied out in one visit to the display thread, so they can be
        // compared without touching the menu again.
        return std::pair(menu->pos(), entries);
    });
    EXPECT_EQ(where, QPoint(100, 120));
    EXPECT_EQ(entries, QStringList({"Corvane Log Viewer", "-", "Quit"}));
    OnDisplay([] { QApplication::activePopupWidget()->close(); });
    EXPECT_EQ(result.get(), nullptr);
}

TEST_F(PopUpMenuTest, ReturnsTheChosenItemAndDeliversNothing)
{
    auto result = Open(false);
    Choose("Quit");
    // The separator takes index 1, which puts "Quit" at 2.
    EXPECT_EQ(result.get(), fMenu->ItemAt(2));
    EXPECT_FALSE(fMenu->ItemAt(2)->IsMarked());
    Flush();
    // The whole list is compared, so a message of any code sent by the choice would fail the test,
    // not just a quit request.
    EXPECT_EQ(fRecorder->Codes(), std::vector<uint32>({kFlush}));
}

TEST_F(PopUpMenuTest, DeliversTheChosenItemsMessageWhenAsked)
{
    auto result = Open(true);
    Choose("Corvane Log Viewer");
    EXPECT_EQ(result.get(), fMenu->ItemAt(0));
    EXPECT_TRUE(fRecorder->WaitFor('LABT'));
}

TEST_F(PopUpMenuTest, DismissedMenuReturnsNothing)
{
    auto result = Open(true);
    // Hides the popup instead of closing it, another way for it to go; Go has to return here too.
    // Delivery was asked for, yet with nothing chosen there is no message to send.
    OnDisplay([] { QApplication::activePopupWidget()->hide(); });
    EXPECT_EQ(result.get(), nullptr);
    Flush();
    EXPECT_EQ(fRecorder->Codes(), std::vector<uint32>({kFlush}));
    EXPECT_TRUE(OnDisplay([] { return QApplication::activePopupWidget() == nullptr; }));
}

TEST_F(PopUpMenuTest, HeadlessMenuReturnsNothingAtOnce)
{
    BPrivate::SetHeadless(true);
    // Called directly on the test's thread, as no menu should open; if Go waited for one here, the
    // test would hang. The flag is not tied to this menu, so it is reset for the tests that
    // follow.
    EXPECT_EQ(fMenu->Go(BPoint(10, 10)), nullptr);
    BPrivate::SetHeadless(false);
}

} // namespace

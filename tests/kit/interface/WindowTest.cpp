/*
 * Checks BWindow and its views against the Qt widgets that show them. Most tests act on one side,
 * through BWindow's methods or on the native widget, and then compare what the other side reports.
 * QWidgets belong to the GUI thread, so the tests create, read and change them through OnDisplay,
 * while the window handles its messages on a thread that the first Show starts. What happens on
 * that thread is learnt from the Recorder, by waiting for a code before the result is checked.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QWidget>

#include <AppDefs.h>
#include <InterfacePrivate.h>
#include <Menu.h>
#include <MenuBar.h>
#include <View.h>
#include <Window.h>

#include "InterfaceTestSupport.h"

namespace {

// A view shown by a plain Qt widget of its own, as the list's container is.
class WidgetView : public BView
{
public:
    WidgetView(BRect frame, uint32 resizingMode)
        : BView(frame, "widget", resizingMode, 0), fWidget(OnDisplay([] { return new QWidget; }))
    {
    }

    // Deleting a QWidget takes it out of its parent's children, so the parent does not delete it a
    // second time.
    ~WidgetView() override
    {
        OnDisplay([this] { delete fWidget; });
    }

    QWidget* _NativeWidget() const override { return fWidget; }

private:
    QWidget* fWidget;
};

QRect GeometryOf(QWidget* widget)
{
    return OnDisplay([widget] { return widget->geometry(); });
}

// Each test gets a new window, not yet shown, that refuses when asked to quit. TearDown is not
// held up by the refusal, because it calls Quit itself rather than asking.
class WindowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        fRecorder = std::make_shared<Recorder>();
        fWindow = new RecordingWindow(fRecorder, false);
    }

    void TearDown() override
    {
        if (fWindow != nullptr) {
            // Quit is called with the window locked, and no Unlock follows, because the window is
            // gone afterwards.
            fWindow->Lock();
            fWindow->Quit();
        }
    }

    // Waits until the window has handled everything posted to it so far.
    void Flush()
    {
        // The window must have been shown once, or no thread runs to take the message. A failed
        // ASSERT here leaves only this helper, so the calling test carries on.
        fWindow->PostMessage(kFlush);
        ASSERT_TRUE(fRecorder->WaitFor(kFlush));
    }

    std::shared_ptr<Recorder> fRecorder;
    RecordingWindow* fWindow = nullptr;
};

TEST_F(WindowTest, FrameIsTheContentAreaWithInclusiveEdges)
{
    EXPECT_EQ(fWindow->Frame(), BRect(30, 30, 570, 230));
    EXPECT_EQ(fWindow->Bounds(), BRect(0, 0, 540, 200));
    EXPECT_STREQ(fWindow->Title(), "Recording");
    QWidget* native = fWindow->_NativeWindow();
    // A BRect from 30 to 570 has a width of 540 but covers 541 pixels, and QRect counts pixels.
    EXPECT_EQ(GeometryOf(native), QRect(30, 30, 541, 201));
    EXPECT_EQ(OnDisplay([native] { return native->windowTitle(); }), QString("Recording"));
}

TEST_F(WindowTest, StartsHiddenAndFirstShowStartsItsThread)
{
    EXPECT_TRUE(fWindow->IsHidden());
    EXPECT_FALSE(fWindow->IsRunning());
    fWindow->Show();
    EXPECT_FALSE(fWindow->IsHidden());
    EXPECT_TRUE(fWindow->IsRunning());
    QWidget* native = fWindow->_NativeWindow();
    EXPECT_TRUE(OnDisplay([native] { return native->isVisible(); }));
    Flush();
}

TEST_F(WindowTest, MinimisedBeforeTheFirstShowComesUpMinimised)
{
    fWindow->Minimize(true);
    fWindow->Show();
    QWidget* native = fWindow->_NativeWindow();
    EXPECT_TRUE(fWindow->IsMinimized());
    // Qt counts a minimised window as visible, so both must hold; a window that was never shown
    // would fail the first.
    EXPECT_TRUE(OnDisplay([native] { return native->isVisible() && native->isMinimized(); }));

    fWindow->Activate(true);
    EXPECT_FALSE(fWindow->IsMinimized());
    EXPECT_TRUE(OnDisplay([native] { return native->isVisible() && !native->isMinimized(); }));

    fWindow->Minimize(true);
    EXPECT_TRUE(fWindow->IsMinimized());
    EXPECT_TRUE(OnDisplay([native] { return native->isMinimized(); }));
    fWindow->Minimize(false);
    EXPECT_FALSE(fWindow->IsMinimized());
    EXPECT_FALSE(OnDisplay([native] { return native->isMinimized(); }));
}

TEST_F(WindowTest, HideAndShowAgain)
{
    fWindow->Show();
    QWidget* native = fWindow->_NativeWindow();
    fWindow->Hide();
    EXPECT_TRUE(fWindow->IsHidden());
    EXPECT_FALSE(OnDisplay([native] { return native->isVisible(); }));
    fWindow->Show();
    EXPECT_FALSE(fWindow->IsHidden());
    EXPECT_TRUE(OnDisplay([native] { return native->isVisible(); }));
}

TEST_F(WindowTest, StateChangedByTheDesktopIsReadBack)
{
    fWindow->Show();
    QWidget* native = fWindow->_NativeWindow();
    // The state is set on the Qt window behind BWindow's back, so an answer remembered from the
    // last Minimize call would be wrong.
    OnDisplay([native] { native->setWindowState(Qt::WindowMinimized); });
    EXPECT_TRUE(fWindow->IsMinimized());
    OnDisplay([native] { native->setWindowState(Qt::WindowNoState); });
    EXPECT_FALSE(fWindow->IsMinimized());
}

TEST_F(WindowTest, SetWorkspacesKeepsTheWindowWhereItIs)
{
    fWindow->Show();
    fWindow->SetWorkspaces(B_CURRENT_WORKSPACE);
    QWidget* native = fWindow->_NativeWindow();
    EXPECT_TRUE(OnDisplay([native] { return native->isVisible(); }));
    EXPECT_EQ(GeometryOf(native), QRect(30, 30, 541, 201));
    EXPECT_EQ(fWindow->Workspaces(), B_CURRENT_WORKSPACE);
}

TEST_F(WindowTest, CloseBoxAsksQuitRequestedWhichRefuses)
{
    fWindow->Show();
    QWidget* native = fWindow->_NativeWindow();
    const bool accepted = OnDisplay([native] {
        // A QCloseEvent starts out accepted, so false means that the native window ignored it. The
        // event can live on the stack because sendEvent returns only after it has been handled.
        QCloseEvent event;
        QApplication::sendEvent(native, &event);
        return event.isAccepted();
    });
    EXPECT_FALSE(accepted);
    ASSERT_TRUE(fRecorder->WaitFor(RecordingWindow::kQuitAsked));
    // The flush shows that the window's thread got past the quit request and still takes messages;
    // without it, the checks below could run before a wrongly granted quit took effect.
    Flush();
    EXPECT_TRUE(fWindow->IsRunning());
    EXPECT_TRUE(OnDisplay([native] { return native->isVisible(); }));
    // The quit request itself is not handed to MessageReceived.
    for (uint32 code : fRecorder->Codes())
        EXPECT_NE(code, B_QUIT_REQUESTED);
}

TEST(WindowQuitTest, CloseBoxQuitsAWindowThatAgrees)
{
    auto recorder = std::make_shared<Recorder>();
    // Only the difference counts, as other windows may be open already.
    const int open = BPrivate::CountOpenWindowsAndAlerts();
    auto* window = new RecordingWindow(recorder, true);
    EXPECT_EQ(BPrivate::CountOpenWindowsAndAlerts(), open + 1);
    window->Show();
    // A QPointer becomes null when its widget is deleted, so it can still be asked after the
    // window is gone, when a plain pointer would dangle.
    QPointer<QWidget> native = OnDisplay([window] { return QPointer(window->_NativeWindow()); });
    OnDisplay([native] { native->close(); });
    ASSERT_TRUE(recorder->WaitFor(RecordingWindow::kDeleted));
    EXPECT_TRUE(OnDisplay([native] { return native.isNull(); }));
    EXPECT_EQ(BPrivate::CountOpenWindowsAndAlerts(), open);
}

TEST(WindowQuitTest, QuitFromAnotherThreadHoldingTheLock)
{
    auto recorder = std::make_shared<Recorder>();
    auto* window = new RecordingWindow(recorder, true);
    window->Show();
    QPointer<QWidget> native = OnDisplay([window] { return QPointer(window->_NativeWindow()); });
    // Show has started the window's own thread, so this lock is held by a different one. Quit must
    // still end the window, which must not be touched or unlocked afterwards.
    ASSERT_TRUE(window->Lock());
    window->Hide();
    window->Quit();
    EXPECT_TRUE(recorder->WaitFor(RecordingWindow::kDeleted));
    EXPECT_TRUE(OnDisplay([native] { return native.isNull(); }));
}

TEST_F(WindowTest, MenuBarBecomesTheWindowsMenuBar)
{
    auto* bar = new BMenuBar(BRect(0, 0, 526, 20), "Menu");
    bar->AddItem(new BMenu("File"));
    bar->AddItem(new BMenu("Help"));
    fWindow->AddChild(bar);
    EXPECT_EQ(bar->Window(), fWindow);
    EXPECT_EQ(bar->Looper(), fWindow);
    // Nothing sets the key menu bar explicitly: adding the bar is enough.
    EXPECT_EQ(fWindow->KeyMenuBar(), bar);
    // The cast is not checked at run time, so it relies on the native window being a QMainWindow.
    auto* native = static_cast<QMainWindow*>(fWindow->_NativeWindow());
    const QStringList titles = OnDisplay([native] {
        QStringList titles;
        for (QAction* action : native->menuBar()->actions())
            titles << action->text();
        return titles;
    });
    EXPECT_EQ(titles, QStringList({"File", "Help"}));
}

// The rectangle holds changes, not a place: its left and top say how far the view moves, its width
// and height how much it grows. QRect(100, 50, 0, 0) is a view that moves by 100 and 50 and keeps
// its size.
struct Following
{
    uint32 resizingMode;
    QRect afterGrowing; // the content area grows by 100 x 50
};

// WindowTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class FollowTest : public WindowTest, public testing::WithParamInterface<Following>
{
};

TEST_P(FollowTest, ViewFollowsTheWindowByItsResizingMode)
{
    fWindow->AddChild(new BMenuBar(BRect(0, 0, 526, 20), "Menu"));
    // In bounds of 540 by 200 the view ends 14 short of the right and bottom edges (540 - 526 and
    // 200 - 186), and its top is where the menu bar's frame ends.
    auto* view = new WidgetView(BRect(0, 20, 526, 186), GetParam().resizingMode);
    fWindow->AddChild(view);
    fWindow->Show();
    EXPECT_EQ(view->Window(), fWindow);
    EXPECT_EQ(view->Looper(), fWindow);

    QWidget* widget = view->_NativeWidget();
    QWidget* native = fWindow->_NativeWindow();
    // The widget's geometry is relative to this parent, which leaves out Qt's menu bar. A view
    // whose frame starts at 20 can therefore have a native top of 0, and below only changes are
    // compared between the two.
    const QSize area = OnDisplay([widget] { return widget->parentWidget()->size(); });
    const QRect before = GeometryOf(widget);
    // The mask drops the horizontal part of the mode, so that B_FOLLOW_RIGHT | B_FOLLOW_BOTTOM
    // compares equal to B_FOLLOW_BOTTOM.
    const uint32 vertical = GetParam().resizingMode & 0xf0f0;
    const bool followsBottom =
        GetParam().resizingMode == B_FOLLOW_ALL_SIDES || vertical == B_FOLLOW_BOTTOM;
    // Right below Qt's menu bar, or the program's margin of 14 from the bottom.
    if (followsBottom)
        EXPECT_EQ(area.height() - before.bottom() - 1, 14);
    else
        EXPECT_EQ(before.top(), 0);
    EXPECT_EQ(before.left(), 0);
    // QRect's right is its left plus its width less 1, hence the further 1: in an area 541 wide, a
    // right of 526 leaves 541 - 526 - 1 = 14.
    if (GetParam().resizingMode == B_FOLLOW_ALL_SIDES)
        EXPECT_EQ(area.width() - before.right() - 1, 14);
    else
        EXPECT_EQ(before.width(), 527);

    OnDisplay([native] { native->resize(native->width() + 100, native->height() + 50); });
    // The resize is made on Qt's side, so the test waits until BWindow reports 540 + 100 by 200 +
    // 50.
    ASSERT_TRUE(WaitUntil([this] { return fWindow->Bounds() == BRect(0, 0, 640, 250); }));
    const QRect after = GeometryOf(widget);
    EXPECT_EQ(after.topLeft() - before.topLeft(), GetParam().afterGrowing.topLeft());
    EXPECT_EQ(after.size() - before.size(), GetParam().afterGrowing.size());
    // The window's thread first works off what was posted to it, and the lock then keeps it from
    // changing the frame during the read.
    Flush();
    ASSERT_TRUE(fWindow->Lock());
    const BRect frame = view->Frame();
    fWindow->Unlock();
    // The BView must tell of the same change as its widget, measured from its first frame: left 0,
    // top 20, width 526 and height 186 - 20 = 166.
    EXPECT_EQ(frame.left - 0, GetParam().afterGrowing.left());
    EXPECT_EQ(frame.top - 20, GetParam().afterGrowing.top());
    EXPECT_EQ(frame.Width() - 526, GetParam().afterGrowing.width());
    EXPECT_EQ(frame.Height() - 166, GetParam().afterGrowing.height());
}

// The four modes cover growing both ways, staying put, growing in width alone, and moving with the
// lower right corner.
INSTANTIATE_TEST_SUITE_P(
    Modes, FollowTest,
    testing::Values(Following{B_FOLLOW_ALL_SIDES, QRect(0, 0, 100, 50)},
                    Following{B_FOLLOW_LEFT | B_FOLLOW_TOP, QRect(0, 0, 0, 0)},
                    Following{B_FOLLOW_LEFT_RIGHT | B_FOLLOW_TOP, QRect(0, 0, 100, 0)},
                    Following{B_FOLLOW_RIGHT | B_FOLLOW_BOTTOM, QRect(100, 50, 0, 0)}));

} // namespace

// Display work posted while the process has no Qt application: before the main thread makes one,
// or after it is gone while loopers still run. These tests run on the main thread, which makes
// and destroys the application itself, as the program's main() does through the tray host.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include <DisplayApplication.h>
#include <DisplayThread.h>
#include <InterfacePrivate.h>
#include <Looper.h>
#include <Message.h>
#include <StringView.h>

namespace {

std::unique_ptr<QApplication> MakeApplication()
{
    static int argc = 1;
    static char name[] = "DisplayThreadTest";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QApplication>(argc, argv);
}

constexpr uint32 kSetText = 'STXT';

// A looper that sets the view's text when told to, as a window's handler would.
class TextLooper : public BLooper
{
public:
    explicit TextLooper(BStringView* view) : BLooper("text"), fView(view) {}

    void MessageReceived(BMessage* message) override
    {
        if (message->what != kSetText) {
            BLooper::MessageReceived(message);
            return;
        }
        fView->SetText("set after the application was gone");
        fDone.set_value();
    }

    std::future<void> Done() { return fDone.get_future(); }

private:
    BStringView* fView;
    std::promise<void> fDone;
};

} // namespace

// The label belongs to the main thread; with the application gone no other thread may touch it,
// so the looper's change does not reach it.
TEST(DisplayThreadTest, LooperSettingATextAfterTheApplicationIsGoneLeavesTheLabelAlone)
{
    auto application = MakeApplication();
    auto* view = new BStringView(BRect(0, 0, 99, 19), "status", "shown");
    auto* looper = new TextLooper(view);
    std::future<void> done = looper->Done();
    looper->Run();

    application.reset();
    looper->PostMessage(kSetText);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    looper->Lock();
    looper->Quit();

    auto* label = qobject_cast<QLabel*>(view->_NativeWidget());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text().toStdString(), "shown");
    EXPECT_EQ(view->Text(), "set after the application was gone");
    delete view;
}

struct Posting
{
    const char* name;
    // The application exists before the work is posted and is gone when it is.
    bool applicationWasThere;
    bool fromMainThread;
};

void PrintTo(const Posting& posting, std::ostream* out)
{
    *out << posting.name;
}

class PostingWithoutApplicationTest : public testing::TestWithParam<Posting>
{
};

// Work from the main thread, the one that becomes or was the display thread, runs at once;
// work from any other thread is dropped.
TEST_P(PostingWithoutApplicationTest, RunsOnlyOnTheMainThread)
{
    const Posting& posting = GetParam();
    if (posting.applicationWasThere)
        MakeApplication().reset();
    ASSERT_EQ(QCoreApplication::instance(), nullptr);

    const std::thread::id mainThread = std::this_thread::get_id();
    std::optional<std::thread::id> ranOn;
    auto post = [&ranOn] {
        BPrivate::PostToDisplay([&ranOn] { ranOn = std::this_thread::get_id(); });
    };
    if (posting.fromMainThread)
        post();
    else
        std::thread(post).join();

    if (posting.fromMainThread) {
        ASSERT_TRUE(ranOn.has_value());
        EXPECT_EQ(*ranOn, mainThread);
    } else {
        EXPECT_FALSE(ranOn.has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(
    DisplayThread, PostingWithoutApplicationTest,
    testing::Values(Posting{"BeforeTheApplicationFromTheMainThread", false, true},
                    Posting{"BeforeTheApplicationFromAnotherThread", false, false},
                    Posting{"AfterTheApplicationFromTheMainThread", true, true},
                    Posting{"AfterTheApplicationFromAnotherThread", true, false}),
    [](const testing::TestParamInfo<Posting>& info) { return info.param.name; });

namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            fPaints++;
        return false;
    }

    int fPaints = 0;
};

} // namespace

// With no display the program runs headless: its windows still exist, change and show, but
// nobody sees them, so nothing is painted.
TEST(DisplayApplicationTest, HeadlessPaintsNoWindow)
{
    const auto saved = [](const char* name) {
        const char* value = getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    };
    const std::optional<std::string> display = saved("DISPLAY");
    const std::optional<std::string> platform = saved("QT_QPA_PLATFORM");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    ASSERT_TRUE(BPrivate::EnsureDisplayApplication());
    EXPECT_TRUE(BPrivate::IsHeadless());
    {
        QLabel label("before");
        PaintCounter counter;
        label.installEventFilter(&counter);
        label.show();
        for (int i = 0; i < 100; i++) {
            label.setText(QString::number(i));
            label.repaint();
            QApplication::processEvents();
        }
        EXPECT_EQ(counter.fPaints, 0);
        EXPECT_EQ(label.text(), "99");
    }
    BPrivate::ReleaseDisplayApplication();
    BPrivate::SetHeadless(false);
    if (display)
        setenv("DISPLAY", display->c_str(), 1);
    if (platform)
        setenv("QT_QPA_PLATFORM", platform->c_str(), 1);
}

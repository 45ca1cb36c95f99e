/*
 * Shows real BAlert objects and answers them the way a user would, through the QMessageBox that
 * appears for each. The tests run beside the display thread, so the helpers send their widget work
 * there with OnDisplay and bring back plain values. A Go that waits for an answer needs a thread
 * of its own while the test finds the box, clicks it and collects the index. The count of open
 * windows and alerts is compared with its value at the start, so an alert that is never given up
 * is noticed.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

#include <atomic>
#include <future>

#include <Alert.h>
#include <InterfacePrivate.h>

#include "InterfaceTestSupport.h"

namespace {

// The alert on screen, or nullptr; display thread only.
QMessageBox* OpenBox()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        // A box that was answered may still be among the widgets for a while, so only a visible
        // one counts as open.
        if (box != nullptr && box->isVisible())
            return box;
    }
    return nullptr;
}

bool BoxIsOpen()
{
    return OnDisplay([] { return OpenBox() != nullptr; });
}

// An alert must be open, as the box is used without a check. The labels are sorted because the
// order of the buttons on screen depends on the platform's style.
QStringList ButtonLabels()
{
    return OnDisplay([] {
        QStringList labels;
        for (QAbstractButton* button : OpenBox()->buttons())
            labels << button->text();
        labels.sort();
        return labels;
    });
}

void Click(const QString& label)
{
    OnDisplay([label] {
        for (QAbstractButton* button : OpenBox()->buttons()) {
            if (button->text() == label)
                button->click();
        }
    });
}

struct Pressing
{
    const char* label;
    // The place of the label among the constructor's button arguments, counted from 0.
    int32 index;
};

class AlertGoTest : public testing::TestWithParam<Pressing>
{
};

TEST_P(AlertGoTest, GoWaitsForTheButtonAndReturnsItsIndex)
{
    const int open = BPrivate::CountOpenWindowsAndAlerts();
    auto* alert = new BAlert("Question", "Which one?", "Zero", "One", "Two");
    std::atomic<bool> returned{false};
    // Go blocks until a button is pressed, so it needs a real thread. A deferred call would start
    // only at result.get(), and the box would never appear.
    auto result = std::async(std::launch::async, [&] {
        const int32 button = alert->Go();
        returned = true;
        return button;
    });
    ASSERT_TRUE(WaitUntil(BoxIsOpen));
    EXPECT_EQ(BPrivate::CountOpenWindowsAndAlerts(), open + 1);
    EXPECT_EQ(ButtonLabels(), QStringList({"One", "Two", "Zero"}));
    EXPECT_EQ(OnDisplay([] { return OpenBox()->windowTitle(); }), QString("Question"));
    EXPECT_EQ(OnDisplay([] { return OpenBox()->text(); }), QString("Which one?"));
    // The box has been up for several calls by now, so a false flag shows that Go is still
    // waiting.
    EXPECT_FALSE(returned);
    Click(GetParam().label);
    EXPECT_EQ(result.get(), GetParam().index);
    EXPECT_EQ(BPrivate::CountOpenWindowsAndAlerts(), open);
    EXPECT_TRUE(WaitUntil([] { return !BoxIsOpen(); }));
}

INSTANTIATE_TEST_SUITE_P(Buttons, AlertGoTest,
                         testing::Values(Pressing{"Zero", 0}, Pressing{"One", 1},
                                         Pressing{"Two", 2}));

struct Look
{
    alert_type type;
    QMessageBox::Icon icon;
};

class AlertLookTest : public testing::TestWithParam<Look>
{
};

TEST_P(AlertLookTest, GoWithoutInvokerReturnsAtOnceAndShowsTheType)
{
    const int open = BPrivate::CountOpenWindowsAndAlerts();
    auto* alert = new BAlert("About", "Corvane Log Viewer v2.0\n\nCredits", "Done", nullptr,
                             nullptr, B_WIDTH_AS_USUAL, GetParam().type);
    // With an invoker argument, even a null one, Go does not wait, so it is called on the test's
    // own thread and the box must be open as soon as it returns.
    EXPECT_EQ(alert->Go(nullptr), B_OK);
    ASSERT_TRUE(BoxIsOpen());
    EXPECT_EQ(OnDisplay([] { return OpenBox()->icon(); }), GetParam().icon);
    EXPECT_EQ(BPrivate::CountOpenWindowsAndAlerts(), open + 1);
    Click("Done");
    // There is no result to wait for here, so the test polls until the alert is no longer counted.
    EXPECT_TRUE(WaitUntil([open] { return BPrivate::CountOpenWindowsAndAlerts() == open; }));
    EXPECT_TRUE(WaitUntil([] { return !BoxIsOpen(); }));
}

INSTANTIATE_TEST_SUITE_P(Types, AlertLookTest,
                         testing::Values(Look{B_INFO_ALERT, QMessageBox::Information},
                                         Look{B_STOP_ALERT, QMessageBox::Critical}));

TEST(AlertTest, TheCloseBoxOfAOneButtonAlertAnswersWithIt)
{
    auto* alert = new BAlert("About", "Text", "Done");
    auto result = std::async(std::launch::async, [alert] { return alert->Go(); });
    ASSERT_TRUE(WaitUntil(BoxIsOpen));
    // Closing the window presses no button, yet Go must return 0, the index of the only one.
    OnDisplay([] { OpenBox()->close(); });
    EXPECT_EQ(result.get(), 0);
}

TEST(AlertTest, HeadlessAlertsGoToStandardErrorAndCountAsAnswered)
{
    // Without a display nobody can press a button, so both forms of Go must return at once, the
    // waiting one with 0. The mode is switched back before the checks so that later tests get
    // their boxes again.
    BPrivate::SetHeadless(true);
    testing::internal::CaptureStderr();
    EXPECT_EQ((new BAlert("Error", "Error Binding SNMP port", "OK", nullptr, nullptr,
                          B_WIDTH_AS_USUAL, B_STOP_ALERT))
                  ->Go(),
              0);
    EXPECT_EQ((new BAlert("About", "Corvane Log Viewer v2.0", "Done"))->Go(nullptr), B_OK);
    const std::string written = testing::internal::GetCapturedStderr();
    BPrivate::SetHeadless(false);
    EXPECT_EQ(written, "Error: Error Binding SNMP port\nAbout: Corvane Log Viewer v2.0\n");
    EXPECT_FALSE(BoxIsOpen());
}

} // namespace

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <DisplayThread.h>
#include <ThinScrollBar.h>

using BPrivate::RunOnDisplay;
using BPrivate::ThinScrollBar;

namespace {

// Runs the display thread's queue until the bar has looked at the changes made so far and
// whatever it drew is on screen.
void Settle()
{
    for (int i = 0; i < 5; i++)
        QCoreApplication::processEvents();
}

// What the screen shows of the bar: the pixels it last drew, not a drawing made for the asking.
QImage OnScreen(const QWidget& bar)
{
    return bar.screen()->grabWindow(bar.winId()).toImage();
}

// A bar with the same range, value and steps drawn afresh: what the moved bar must show.
QImage Fresh(const ThinScrollBar& bar)
{
    ThinScrollBar fresh(bar.orientation());
    fresh.resize(bar.size());
    fresh.setRange(bar.minimum(), bar.maximum());
    fresh.setPageStep(bar.pageStep());
    fresh.setValue(bar.value());
    fresh.show();
    Settle();
    return OnScreen(fresh);
}

} // namespace

// A list that follows a growing stream sets a larger range and the value at its end every
// frame. Once the knob is at its smallest at the end, the bar draws nothing more; whenever its
// pixels would change, it draws, so what it shows is always what a bar made afresh shows.
TEST(ThinScrollBarTest, DrawsAgainOnlyWhenTheKnobOrAnEndChanges)
{
    RunOnDisplay([] {
        ThinScrollBar bar(Qt::Vertical);
        bar.resize(ThinScrollBar::kThickness, 200);
        bar.setPageStep(150);
        bar.show();
        Settle();

        // Growing far past the knob's smallest size, following the end.
        int maximum = 1000000;
        bar.setRange(0, maximum);
        bar.setValue(maximum);
        Settle();
        const QImage atEnd = OnScreen(bar);
        const uint64_t paints = bar.CountPaints();
        for (int frame = 0; frame < 50; frame++) {
            maximum += 400;
            bar.setRange(0, maximum);
            bar.setValue(maximum);
            Settle();
        }
        EXPECT_EQ(bar.CountPaints(), paints);
        EXPECT_EQ(OnScreen(bar), atEnd);
        EXPECT_EQ(atEnd, Fresh(bar));

        // The user scrolls to the top: the knob moves and the up arrow can no longer move.
        bar.setValue(0);
        Settle();
        EXPECT_GT(bar.CountPaints(), paints);
        const QImage atTop = OnScreen(bar);
        EXPECT_NE(atTop, atEnd);
        EXPECT_EQ(atTop, Fresh(bar));

        // A short list: the knob grows back.
        bar.setRange(0, 100);
        Settle();
        EXPECT_EQ(OnScreen(bar), Fresh(bar));
        EXPECT_NE(OnScreen(bar), atTop);
    });
}

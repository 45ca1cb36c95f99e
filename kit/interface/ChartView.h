#ifndef CHART_VIEW_H
#define CHART_VIEW_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <GraphicsDefs.h>
#include <View.h>

// Bars of two series over time, one bar of each side by side per slot, with the axes labelled:
// the count on the left, from 0 to a round number above the largest value, and the slots'
// labels below. Above the bars it may offer a few choices (such as the span shown), one of them
// marked. Resting the pointer on a slot shows its tip; a click on a slot or a choice posts a
// message to the window. Setting values returns at once; the screen follows on the display
// thread.
class BMessage;

class BChartView : public BView
{
public:
    BChartView(BRect frame, const char* name, uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
               uint32 flags = B_WILL_DRAW);
    ~BChartView() override;

    // The names of the two series, shown in a legend, and their colours.
    void SetSeries(const char* first, rgb_color firstColor, const char* second,
                   rgb_color secondColor);
    void SetAxisLabels(const char* horizontal, const char* vertical);
    // One pair of values per slot, oldest first; `ticks` label some slots by index; `tips`, by
    // slot, show while the pointer rests on it.
    void SetValues(const std::vector<std::pair<int64, int64>>& values,
                   const std::vector<std::pair<int32, std::string>>& ticks,
                   const std::vector<std::string>& tips = {});
    // The choices offered above the bars, `chosen` marked (-1 for none); none offers none.
    void SetChoices(const std::vector<std::string>& labels, int32 chosen);
    // A copy is posted to the view's window for a click on a choice, with "choice" (int32: its
    // index), and for a click on a slot, with "slot" (int32). Null stops it. Call it once the
    // view is in its window.
    void SetChoiceMessage(const BMessage* message);
    // The slot under a point of the view (in its own pixels), or -1; the choice there, or -1.
    int32 SlotAt(float x, float y) const;
    int32 ChoiceAt(float x, float y) const;
    // The top of the count axis now: the round number the bars are measured against.
    int64 AxisMaximum() const;

    QWidget* _NativeWidget() const override;

private:
    struct Widget;

    std::shared_ptr<Widget> fWidget;
};

#endif // CHART_VIEW_H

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
// labels below. Setting values returns at once; the screen follows on the display thread.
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
    // One pair of values per slot, oldest first; `ticks` label some slots by index.
    void SetValues(const std::vector<std::pair<int64, int64>>& values,
                   const std::vector<std::pair<int32, std::string>>& ticks);
    // The top of the count axis now: the round number the bars are measured against.
    int64 AxisMaximum() const;

    QWidget* _NativeWidget() const override;

private:
    struct Widget;

    std::shared_ptr<Widget> fWidget;
};

#endif // CHART_VIEW_H

// The log list under a million rows: memory per row, the cost of an append at the end against
// one at the start, and the time to paint one screen at the top, the middle and the bottom.
// The list is built and fed as the viewer window does: from a thread of its own, with the
// display thread running the Qt event loop on the offscreen platform.
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include <CLVColumn.h>
#include <CLVContainerView.h>
#include <CLVEasyItem.h>
#include <ColumnListView.h>
#include <DisplayThread.h>
#include <ScrollBar.h>

#include "BenchSupport.h"
#include "LogColumns.h"

namespace {

constexpr int32 kRows = 1000000;
constexpr int32 kSample = 1000;
constexpr double kBytesTarget = 160;
constexpr double kRatioTarget = 1.5;
constexpr double kPaintTarget = 16;

// Six texts as a router's log gives them: the time, the direction, addresses and ports, the
// well-known ones labelled.
CLVEasyItem* MakeRow(int32 number)
{
    static const char* kPorts[] = {"80 (http)", "443 (https)", "53 (dns)", "51234",
                                   "1080",      "8080",        "22 (ssh)", "49152"};
    char time[32];
    int seconds = number % 86400;
    std::snprintf(time, sizeof(time), "%d/%d %d:%02d:%02d", 1 + number / 86400 % 12,
                  1 + number / 3600 % 28, seconds / 3600, seconds / 60 % 60, seconds % 60);
    char source[32];
    std::snprintf(source, sizeof(source), "192.168.%d.%d", number / 250 % 4, 2 + number % 250);
    char destination[32];
    std::snprintf(destination, sizeof(destination), "%d.%d.%d.%d", 23 + number % 190,
                  number / 7 % 256, number / 13 % 256, 1 + number % 254);

    CLVEasyItem* row = new CLVEasyItem(0, false, false, 0);
    row->SetColumnContent(0, time, true, false);
    row->SetColumnContent(1, number % 3 == 0 ? "Inbound" : "Outbound", true, false);
    row->SetColumnContent(2, source, true, false);
    row->SetColumnContent(3, kPorts[number % 8], true, false);
    row->SetColumnContent(4, destination, true, false);
    row->SetColumnContent(5, kPorts[(number / 8) % 8], true, false);
    return row;
}

// The window's steps for a new entry: append and follow the bottom when the view was there.
void Append(ColumnListView* list, BScrollBar* bar, CLVListItem* row)
{
    float min = 0;
    float max = 0;
    bar->GetRange(&min, &max);
    float value = bar->Value();
    list->AddItem(row);
    if (value == max) {
        bar->GetRange(&min, &max);
        bar->SetValue(max);
    }
}

// Median milliseconds to render the whole list widget, header and scroll bars included.
double PaintMilliseconds(QWidget* widget)
{
    std::vector<double> times;
    BPrivate::RunOnDisplay([&] {
        QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
        for (int i = 0; i < 9; i++) {
            QElapsedTimer timer;
            timer.start();
            widget->render(&image);
            times.push_back(timer.nsecsElapsed() / 1e6);
        }
    });
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

int Run()
{
    CLVContainerView* container = nullptr;
    ColumnListView* list =
        new ColumnListView(BRect(0, 20, 526, 186), &container, nullptr, B_FOLLOW_ALL_SIDES,
                           B_WILL_DRAW | B_FRAME_EVENTS | B_NAVIGABLE, B_SINGLE_SELECTION_LIST,
                           false, true, true, false, B_NO_BORDER, be_plain_font);
    for (const LogColumn& spec : kLogColumns)
        list->AddColumn(new CLVColumn(spec.label, spec.width, spec.flags, kLogColumnMinWidth));
    BScrollBar* bar = container->ScrollBar(B_VERTICAL);
    QWidget* widget = nullptr;
    BPrivate::RunOnDisplay([&] {
        widget = container->_NativeWidget();
        widget->show();
        QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
        widget->render(&image);
    });
    BPrivate::RunOnDisplay([] {});
    long before = ResidentBytes();

    using Clock = std::chrono::steady_clock;
    Clock::duration first{};
    Clock::duration last{};
    for (int32 i = 0; i < kRows; i++) {
        CLVEasyItem* row = MakeRow(i);
        bool sampled = i < kSample || i >= kRows - kSample;
        Clock::time_point start = sampled ? Clock::now() : Clock::time_point();
        Append(list, bar, row);
        if (sampled)
            (i < kSample ? first : last) += Clock::now() - start;
    }
    BPrivate::RunOnDisplay([] {});
    long after = ResidentBytes();

    float min = 0;
    float max = 0;
    bar->GetRange(&min, &max);
    double paintTimes[3];
    const float positions[3] = {0, max / 2, max};
    for (int i = 0; i < 3; i++) {
        bar->SetValue(positions[i]);
        BPrivate::RunOnDisplay([] {});
        paintTimes[i] = PaintMilliseconds(widget);
    }

    double bytesPerRow = static_cast<double>(after - before) / kRows;
    double firstMs = std::chrono::duration<double, std::milli>(first).count();
    double lastMs = std::chrono::duration<double, std::milli>(last).count();
    double ratio = lastMs / firstMs;
    double worstPaint = *std::max_element(paintTimes, paintTimes + 3);
    bool pass = bytesPerRow <= kBytesTarget && ratio <= kRatioTarget && worstPaint < kPaintTarget;

    std::printf("rows: %d\n", list->CountItems());
    std::printf("resident bytes per row: %.1f\n", bytesPerRow);
    std::printf("first %d appends: %.3f ms\n", kSample, firstMs);
    std::printf("last %d appends: %.3f ms\n", kSample, lastMs);
    std::printf("last/first appends: %.2f\n", ratio);
    std::printf("paint at top: %.2f ms\n", paintTimes[0]);
    std::printf("paint at middle: %.2f ms\n", paintTimes[1]);
    std::printf("paint at bottom: %.2f ms\n", paintTimes[2]);
    std::printf("list bench %s: %.1f bytes/row (<= %.0f), appends last/first %.2f (<= %.1f), "
                "worst screen paint %.2f ms (< %.0f)\n",
                pass ? "PASS" : "FAIL", bytesPerRow, kBytesTarget, ratio, kRatioTarget, worstPaint,
                kPaintTarget);
    std::fflush(stdout);

    delete container;
    return pass ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const int result = RunBesideDisplay(argc, argv, Run);
    return result;
}

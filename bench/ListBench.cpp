// The log list under millions of rows: resident memory per row at 1,000,000 and 10,000,000
// rows, in a window on the offscreen platform and headless, and at 1,000,000 rows of IPv6
// addresses; the cost of the last 100,000 appends
// against the first 100,000 at 10,000,000 rows with the limit of 5,000,000 rows reached; the time
// to paint one screen at the top, the middle and the bottom of 10,000,000 rows; and a find over
// 1,000,000 rows with the display thread's worst answer time meanwhile; and the cost of appends
// while a filter is set against appends without. Each figure comes from
// repeated runs, printed as min/median/max; the median is compared with the target. The list is
// built and fed as the viewer window does: from a thread of its own, with the display thread
// running the Qt event loop.
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QScrollBar>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <CLVColumn.h>
#include <CLVContainerView.h>
#include <CLVEasyItem.h>
#include <ColumnListView.h>
#include <DisplayThread.h>
#include <InterfacePrivate.h>
#include <ScrollBar.h>

#include "BenchSupport.h"
#include "LogColumns.h"

namespace {

constexpr int kRuns = 3;
constexpr int64 kBatch = 100000;
constexpr double kBytesTarget = 64;
constexpr double kBytes6Target = 48;
constexpr double kRatioTarget = 1.5;
constexpr double kPaintTarget = 16;
constexpr double kFindTarget = 100;
constexpr double kAnswerTarget = 50;

// --memory-only: the resident bytes per row alone.
bool gMemoryOnly = false;

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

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

// The same with IPv6 addresses: the host's own (a prefix of the provider's, then a random
// interface identifier) and the far ends', some of them short enough to be kept as text.
CLVEasyItem* MakeRow6(int32 number)
{
    CLVEasyItem* row = MakeRow(number);
    const uint32 mixed = static_cast<uint32>(number) * 2654435761u;
    char source[48];
    std::snprintf(source, sizeof(source), "2a02:8108:1a40:7b00:%x:%x:%x:%x", mixed >> 16,
                  mixed & 0xffff, (mixed >> 8) & 0xfff, 1 + number % 4000);
    char destination[48];
    if (number % 4 == 0)
        std::snprintf(destination, sizeof(destination), "2606:4700::%x", 1 + number % 60000);
    else
        std::snprintf(destination, sizeof(destination), "2001:db8:%x:%x::%x:%x", number / 7 % 65536,
                      number / 13 % 4096, 1 + number % 254, mixed >> 20);
    row->SetColumnContent(2, source, true, false);
    row->SetColumnContent(4, destination, true, false);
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

struct Statistics
{
    double min;
    double median;
    double max;
};

Statistics Summary(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
}

bool Report(const char* name, const std::vector<double>& values, const char* unit, double target,
            bool below)
{
    Statistics figures = Summary(values);
    bool pass = below ? figures.median < target : figures.median <= target;
    std::printf("%-56s %9.2f / %9.2f / %9.2f %s (%s %g) %s\n", name, figures.min, figures.median,
                figures.max, unit, below ? "<" : "<=", target, pass ? "PASS" : "FAIL");
    std::fflush(stdout);
    return pass;
}

// A list as the window builds it, shown on the offscreen platform unless headless.
class Bench
{
public:
    explicit Bench(int64 maxRows)
    {
        fList =
            new ColumnListView(BRect(0, 20, 526, 186), &fContainer, nullptr, B_FOLLOW_ALL_SIDES,
                               B_WILL_DRAW | B_FRAME_EVENTS | B_NAVIGABLE, B_SINGLE_SELECTION_LIST,
                               false, true, true, false, B_NO_BORDER, be_plain_font);
        for (const LogColumn& spec : kLogColumns)
            fList->AddColumn(new CLVColumn(spec.label, spec.width, spec.flags, kLogColumnMinWidth));
        fList->SetMaxItems(maxRows);
        fBar = fContainer->ScrollBar(B_VERTICAL);
        BPrivate::RunOnDisplay([this] {
            fWidget = fContainer->_NativeWidget();
            fWidget->show();
            QImage image(fWidget->size(), QImage::Format_ARGB32_Premultiplied);
            fWidget->render(&image);
        });
        BPrivate::RunOnDisplay([] {});
    }

    ~Bench() { delete fContainer; }

    // Appends rows `from` to `end` - 1; returns the time the appends took, not the making of
    // the rows, which are made a batch at a time beforehand.
    Clock::duration Append(int64 from, int64 end, CLVEasyItem* (*make)(int32) = MakeRow)
    {
        Clock::duration total{};
        std::vector<CLVEasyItem*> rows;
        for (int64 batch = from; batch < end; batch += kBatch) {
            rows.clear();
            for (int64 i = batch; i < std::min(end, batch + kBatch); i++)
                rows.push_back(make(static_cast<int32>(i % 2000000000)));
            Clock::time_point start = Clock::now();
            for (CLVEasyItem* row : rows)
                ::Append(fList, fBar, row);
            total += Clock::now() - start;
        }
        return total;
    }

    void Settle()
    {
        BPrivate::RunOnDisplay([] {});
    }

    double PaintAt(double fraction)
    {
        float min = 0;
        float max = 0;
        fBar->GetRange(&min, &max);
        fBar->SetValue(static_cast<float>(max * fraction));
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        Settle();
        return PaintMilliseconds(fWidget);
    }

    ColumnListView* fList = nullptr;
    CLVContainerView* fContainer = nullptr;
    BScrollBar* fBar = nullptr;
    QWidget* fWidget = nullptr;
};

struct RowCost
{
    double bytes;
    double appendNanoseconds;
};

// Resident bytes per row of `rows` rows kept, window or headless, and the time an append took.
RowCost CostPerRow(int64 rows, bool headless, CLVEasyItem* (*make)(int32) = MakeRow)
{
    BPrivate::RunOnDisplay([headless] { BPrivate::SetHeadless(headless); });
    RowCost cost{};
    {
        Bench bench(0);
        bench.Append(0, 1000, make);
        bench.Settle();
        long before = ResidentBytes();
        Clock::duration appending = bench.Append(1000, rows + 1000, make);
        bench.Settle();
        cost.bytes = static_cast<double>(ResidentBytes() - before) / static_cast<double>(rows);
        cost.appendNanoseconds =
            std::chrono::duration<double, std::nano>(appending).count() / static_cast<double>(rows);
    }
    BPrivate::RunOnDisplay([] { BPrivate::SetHeadless(false); });
    return cost;
}

int Run()
{
    const int64 kMillion = 1000000;
    bool pass = true;

    for (bool headless : {false, true}) {
        for (int64 rows : {kMillion, 10 * kMillion}) {
            std::vector<double> bytes;
            for (int run = 0; run < kRuns; run++)
                bytes.push_back(CostPerRow(rows, headless).bytes);
            std::string name = std::string("resident bytes per row, ") +
                               std::to_string(rows / kMillion) + "M rows, " +
                               (headless ? "headless" : "window") + ":";
            pass = Report(name.c_str(), bytes, "B", kBytesTarget, false) && pass;
        }
        std::vector<double> bytes;
        for (int run = 0; run < kRuns; run++)
            bytes.push_back(CostPerRow(kMillion, headless, MakeRow6).bytes);
        std::string name = std::string("resident bytes per row, 1M rows of IPv6, ") +
                           (headless ? "headless" : "window") + ":";
        pass = Report(name.c_str(), bytes, "B", kBytes6Target, false) && pass;
    }
    // What an append costs the window's thread, the row's encoding included (shown, no target).
    struct Kind
    {
        CLVEasyItem* (*make)(int32);
        const char* name;
    };
    for (const Kind& kind : {Kind{MakeRow, "IPv4"}, Kind{MakeRow6, "IPv6"}}) {
        std::vector<double> times;
        for (int run = 0; run < kRuns; run++)
            times.push_back(CostPerRow(kMillion, true, kind.make).appendNanoseconds);
        const Statistics figures = Summary(times);
        std::printf("%-56s %9.2f / %9.2f / %9.2f ns\n",
                    (std::string("append, 1M rows of ") + kind.name + ", headless:").c_str(),
                    figures.min, figures.median, figures.max);
    }
    if (gMemoryOnly) {
        std::printf("list bench (memory only) %s\n", pass ? "PASS" : "FAIL");
        return pass ? 0 : 1;
    }

    std::vector<double> ratios;
    std::vector<double> paints[3];
    for (int run = 0; run < kRuns; run++) {
        {
            // 10,000,000 appends with the limit at 5,000,000 reached half-way.
            Bench bench(5 * kMillion);
            Clock::duration first = bench.Append(0, kBatch);
            bench.Append(kBatch, 10 * kMillion - kBatch);
            Clock::duration last = bench.Append(10 * kMillion - kBatch, 10 * kMillion);
            ratios.push_back(Milliseconds(last) / Milliseconds(first));
        }
        {
            Bench bench(0);
            bench.Append(0, 10 * kMillion);
            const double fractions[3] = {0, 0.5, 1};
            for (int i = 0; i < 3; i++)
                paints[i].push_back(bench.PaintAt(fractions[i]));
        }
    }
    pass = Report("last/first 100,000 appends, 10M rows, limit 5M reached:", ratios, "x",
                  kRatioTarget, false) &&
           pass;
    const char* places[3] = {"top", "middle", "bottom"};
    for (int i = 0; i < 3; i++) {
        std::string name = std::string("screen paint at the ") + places[i] + " of 10M rows:";
        pass = Report(name.c_str(), paints[i], "ms", kPaintTarget, true) && pass;
    }

    std::vector<double> finds;
    std::vector<double> answers;
    {
        Bench bench(0);
        bench.Append(0, kMillion);
        bench.Settle();
        const char* filters[] = {"(https)", "192.168.3.", "no such text"};
        for (int run = 0; run < kRuns; run++) {
            for (const char* filter : filters) {
                // The display thread is asked every 2 ms meanwhile; its worst answer counts.
                std::atomic<bool> finding = true;
                double worst = 0;
                std::thread probe([&] {
                    while (finding) {
                        Clock::time_point asked = Clock::now();
                        BPrivate::RunOnDisplay([] {});
                        worst = std::max(worst, Milliseconds(Clock::now() - asked));
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    }
                });
                Clock::time_point start = Clock::now();
                bench.fList->SetFilter(filter);
                while (bench.fList->IsFilterPending())
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                finds.push_back(Milliseconds(Clock::now() - start));
                finding = false;
                probe.join();
                answers.push_back(worst);
                std::printf("  find \"%s\": %d rows shown\n", filter,
                            bench.fList->CountShownItems());
                bench.fList->SetFilter(nullptr);
            }
        }
    }
    pass = Report("find over 1M rows:", finds, "ms", kFindTarget, true) && pass;

    // Appending while a filter is set: each new row is also matched against it.
    std::vector<double> filtered;
    for (int run = 0; run < kRuns; run++) {
        Bench bench(0);
        bench.Append(0, kMillion);
        Clock::duration plain = bench.Append(kMillion, kMillion + kBatch);
        bench.fList->SetFilter("(https)");
        while (bench.fList->IsFilterPending())
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        Clock::duration withFilter = bench.Append(kMillion + kBatch, kMillion + 2 * kBatch);
        filtered.push_back(Milliseconds(withFilter) / Milliseconds(plain));
    }
    pass = Report("100,000 appends with a filter set / without:", filtered, "x", kRatioTarget,
                  false) &&
           pass;
    pass = Report("display thread's worst answer during a find:", answers, "ms", kAnswerTarget,
                  true) &&
           pass;

    std::printf("list bench %s\n", pass ? "PASS" : "FAIL");
    std::fflush(stdout);
    return pass ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; i++)
        gMemoryOnly = gMemoryOnly || std::string(argv[i]) == "--memory-only";
    const int result = RunBesideDisplay(argc, argv, Run);
    return result;
}

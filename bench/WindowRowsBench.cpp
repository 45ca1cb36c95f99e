// The real viewer window under a million entries, shown on the offscreen platform and headless:
// resident memory per row beyond the empty window, the cost of the last appends against the first,
// and the time to paint one screen at the top, the middle and the bottom. Entries reach the window
// as the tray sends them: each an 'SNMP' message sent synchronously with a BMessenger, the reply
// awaited, from a thread of its own, while the display thread runs the Qt event loop on the
// offscreen platform.
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <CLVContainerView.h>
#include <ColumnListView.h>
#include <DisplayThread.h>
#include <InterfacePrivate.h>
#include <Message.h>
#include <Messenger.h>
#include <OS.h>
#include <ScrollBar.h>
#include <String.h>

#include "BenchSupport.h"
#include "CorvaneWindow.h"
#include "TestSupport.h"

namespace {

// CORVANE_ROWS_BENCH_ROWS sets how many entries are sent (1,000,000 unless given; 10,000,000
// takes several minutes a run).
int32 Rows()
{
    const char* value = std::getenv("CORVANE_ROWS_BENCH_ROWS");
    const long rows = value != nullptr ? std::strtol(value, nullptr, 10) : 0;
    return rows > 0 && rows <= 100000000 ? static_cast<int32>(rows) : 1000000;
}
constexpr int32 kSample = 1000;
constexpr double kBytesTarget = 64;
constexpr double kRatioTarget = 1.5;
constexpr double kPaintTarget = 16;

// A router log text as the tray hands it on, after the datagram's prefix.
std::string LogText(int32 number)
{
    static const int kServices[] = {80, 443, 53, 22, 25, 110, 8080, 1080};
    char text[96];
    const int local = 2 + number % 250;
    const int remote = 1 + number / 7 % 254;
    const int ephemeral = 49152 + number % 16000;
    const int service = kServices[number / 3 % 8];
    if (number % 4 == 0)
        std::snprintf(text, sizeof(text), "in 203.0.113.%d %d 192.168.1.%d %d\n", remote, ephemeral,
                      local, service);
    else
        std::snprintf(text, sizeof(text), "out 192.168.1.%d %d 198.51.100.%d %d\n", local,
                      ephemeral, remote, service);
    return text;
}

void SendHit(const BMessenger& messenger, int32 number)
{
    BMessage* message = new BMessage('SNMP');
    message->AddInt64("time", real_time_clock());
    message->AddString("string", BString(LogText(number).c_str()));
    messenger.SendMessage(message, message, B_INFINITE_TIMEOUT, B_INFINITE_TIMEOUT);
    delete message;
}

// Waits until the window has handled everything sent or posted to it before.
void Settle(const BMessenger& messenger)
{
    BMessage ping('PING');
    BMessage reply;
    messenger.SendMessage(&ping, &reply, B_INFINITE_TIMEOUT, B_INFINITE_TIMEOUT);
    BPrivate::RunOnDisplay([] {});
}

double Sum(const std::vector<double>& values)
{
    double sum = 0;
    for (double value : values)
        sum += value;
    return sum;
}

// The median is the figure compared: a sum over a thousand exchanges between two threads is
// mostly the few that the scheduler happened to delay.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

CLVContainerView* FindContainer(CorvaneWindow* window)
{
    for (int32 i = 0; i < window->CountChildren(); i++) {
        if (CLVContainerView* container = dynamic_cast<CLVContainerView*>(window->ChildAt(i)))
            return container;
    }
    return nullptr;
}

// Median milliseconds to grab the list's widget, header and scroll bars included.
double PaintMilliseconds(QWidget* widget)
{
    std::vector<double> times;
    BPrivate::RunOnDisplay([&] {
        for (int i = 0; i < 9; i++) {
            QElapsedTimer timer;
            timer.start();
            QPixmap pixmap = widget->grab();
            times.push_back(timer.nsecsElapsed() / 1e6);
        }
    });
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

int RunOnce(bool headless)
{
    std::printf("-- %s\n", headless ? "headless" : "window on the offscreen platform");
    BPrivate::RunOnDisplay([headless] { BPrivate::SetHeadless(headless); });
    CorvaneWindow* window = new CorvaneWindow();
    const BMessenger messenger(window);
    CLVContainerView* container = FindContainer(window);
    if (container == nullptr) {
        std::printf("rows bench FAIL: the window has no list\n");
        return 1;
    }
    BScrollBar* bar = container->ScrollBar(B_VERTICAL);
    QWidget* widget = nullptr;
    BPrivate::RunOnDisplay([&] {
        widget = container->_NativeWidget();
        widget->grab();
    });
    // One entry first, so that the first row's own costs (fonts, layout) are not in the figures.
    SendHit(messenger, 0);
    Settle(messenger);
    long before = ResidentBytes();

    using Clock = std::chrono::steady_clock;
    std::vector<double> first;
    std::vector<double> last;
    const int32 rows = Rows();
    for (int32 i = 1; i <= rows; i++) {
        const bool sampled = i <= kSample || i > rows - kSample;
        const Clock::time_point start = sampled ? Clock::now() : Clock::time_point();
        SendHit(messenger, i);
        if (sampled) {
            (i <= kSample ? first : last)
                .push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    Settle(messenger);
    long after = ResidentBytes();

    float min = 0;
    float max = 0;
    bar->GetRange(&min, &max);
    double paintTimes[3];
    const float positions[3] = {0, max / 2, max};
    for (int i = 0; i < 3; i++) {
        window->Lock();
        bar->SetValue(positions[i]);
        window->Unlock();
        Settle(messenger);
        paintTimes[i] = PaintMilliseconds(widget);
    }

    ColumnListView* list = dynamic_cast<ColumnListView*>(container->ChildAt(0));
    const double bytesPerRow = static_cast<double>(after - before) / rows;
    const double firstMs = Sum(first) / 1000;
    const double lastMs = Sum(last) / 1000;
    const double ratio = Median(last) / Median(first);
    const double worstPaint = *std::max_element(paintTimes, paintTimes + 3);
    const bool pass =
        bytesPerRow <= kBytesTarget && ratio <= kRatioTarget && worstPaint < kPaintTarget;

    std::printf("rows in the window: %d\n", list != nullptr ? list->CountItems() : -1);
    std::printf("resident bytes per row beyond the empty window: %.1f\n", bytesPerRow);
    std::printf("first %d synchronous sends: %.3f ms in all, median %.2f us\n", kSample, firstMs,
                Median(first));
    std::printf("last %d synchronous sends: %.3f ms in all, median %.2f us\n", kSample, lastMs,
                Median(last));
    std::printf("last/first in all: %.2f\n", lastMs / firstMs);
    std::printf("last/first by median: %.2f\n", ratio);
    std::printf("screen paint at top: %.2f ms\n", paintTimes[0]);
    std::printf("screen paint at middle: %.2f ms\n", paintTimes[1]);
    std::printf("screen paint at bottom: %.2f ms\n", paintTimes[2]);
    std::printf("rows bench %s: %.1f bytes/row (<= %.0f), appends last/first %.2f by median "
                "(<= %.1f), "
                "worst screen paint %.2f ms (< %.0f)\n",
                pass ? "PASS" : "FAIL", bytesPerRow, kBytesTarget, ratio, kRatioTarget, worstPaint,
                kPaintTarget);
    std::fflush(stdout);

    window->Lock();
    window->Quit();
    BPrivate::RunOnDisplay([] { BPrivate::SetHeadless(false); });
    return pass ? 0 : 1;
}

// The window as the program makes it, and the same headless, where it lists all the same.
int Run()
{
    const int window = RunOnce(false);
    const int headless = RunOnce(true);
    return window == 0 && headless == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // A settings folder of its own, with nothing in it: logging stays off.
    const TestFolder folder;
    setenv("XDG_CONFIG_HOME", folder.Path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", folder.Path().c_str(), 1);
    return RunBesideDisplay(argc, argv, Run);
}

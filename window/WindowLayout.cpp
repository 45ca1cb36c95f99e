/*
 * Keeps the window's layout as text in one ini section, mostly as whole numbers separated by
 * single spaces. Each reader loads the file anew and takes only its own keys, so a bad statistics
 * value does not cost the columns, nor the other way round. ReadWindowLayout fills just the frame,
 * widths and order; the host names and statistics fields come from the other readers and must be
 * in the layout before WriteWindowLayout, which writes the file from the layout alone.
 */
#include "WindowLayout.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>

#include <IniFile.h>

namespace {

const char* kSection = "Corvane Log Viewer 2.0 Window";
const char* kFrameKey = "Frame";
const char* kWidthsKey = "Column Widths";
const char* kOrderKey = "Column Order";
const char* kHostNamesKey = "Host Names";
const char* kStatisticsFrameKey = "Statistics Frame";
// Each table's column (EntryTables::Column) and 1 for ascending, 0 for descending.
const char* kStatisticsSortKey = "Statistics Sort";
const char* kStatisticsChartKey = "Statistics Chart";
constexpr int32 kLastSortColumn = EntryTables::kLastSeen;
// Matches the value of TrafficStatistics::kEverything, the highest range, and must change when a
// range is added there.
constexpr int32 kLastRange = 3;

// Far beyond any screen, yet small enough that sizes and positions add up safely.
constexpr int32 kLargest = 100000;
// The part of the title bar that the window manager puts above a window's frame that must be on
// a screen (thin title bars are about 18 pixels high: a window tiled at the top of a screen has
// no more above it), and how much of its width must be on a screen for the user to grab it there.
constexpr float kTitleBarHeight = 16;
// In pixels; a narrower window needs its whole width on the screen instead.
constexpr float kGrabWidth = 100;
// The flag of a column locked to its right-hand neighbour.
constexpr uint32 kLockWithRight = 0x80;

// Whole numbers separated by single spaces, and nothing else.
bool ParseNumbers(const char* text, std::vector<int32>* numbers)
{
    // A missing key arrives here as null, the default that ReadNumbers passes, and counts as
    // unreadable.
    if (text == nullptr)
        return false;
    const char* end = text + std::strlen(text);
    const char* at = text;
    while (at < end) {
        int32 value = 0;
        // from_chars skips no leading spaces, so "1  2" fails on its second space. On failure the
        // vector may already hold the earlier numbers, so callers use it only after true.
        const auto [next, error] = std::from_chars(at, end, value);
        if (error != std::errc() || value < -kLargest || value > kLargest)
            return false;
        numbers->push_back(value);
        at = next;
        if (at < end) {
            // A separator must have something after it: "10 20 " is refused at its last space.
            if (*at != ' ' || at + 1 == end)
                return false;
            at++;
        }
    }
    return !numbers->empty();
}

bool ReadNumbers(BIniFile& file, const char* key, std::vector<int32>* numbers)
{
    std::unique_ptr<char[]> text(file.ReadString(kSection, key, nullptr));
    return ParseNumbers(text.get(), numbers);
}

std::string NumbersText(const std::vector<int32>& numbers)
{
    std::string text;
    for (int32 number : numbers) {
        if (!text.empty())
            text += ' ';
        text += std::to_string(number);
    }
    return text;
}

std::string FrameText(const BRect& frame)
{
    // The casts drop fractions toward zero, so 10.7 is kept as 10.
    return NumbersText({static_cast<int32>(frame.left), static_cast<int32>(frame.top),
                        static_cast<int32>(frame.right), static_cast<int32>(frame.bottom)});
}

// Every column once, and each locked column directly before its right-hand neighbour.
bool IsOrderOf(const std::vector<int32>& order, const std::vector<uint32>& flags)
{
    const size_t count = flags.size();
    if (order.size() != count)
        return false;
    // Sorted, a full order reads 0, 1, 2 and so on; {0, 2, 2} fails at index 1. This also proves
    // each entry a valid index into the flags used below.
    std::vector<int32> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (size_t index = 0; index < count; index++) {
        if (sorted[index] != static_cast<int32>(index))
            return false;
    }
    for (size_t place = 0; place < count; place++) {
        const int32 column = order[place];
        // The last column has no right-hand neighbour, so a lock on it asks for nothing.
        if ((flags[column] & kLockWithRight) == 0 || static_cast<size_t>(column) + 1 >= count)
            continue;
        // With four columns and column 1 locked, 3 1 2 0 passes, while 1 3 2 0 fails because 3
        // follows 1.
        if (place + 1 >= count || order[place + 1] != column + 1)
            return false;
    }
    return true;
}

} // namespace

bool ReadWindowLayout(const char* path, const LayoutColumns& columns, WindowLayout* layout)
{
    BIniFile file;
    file.Load(path, false);

    std::vector<int32> frame;
    std::vector<int32> widths;
    std::vector<int32> order;
    if (!ReadNumbers(file, kFrameKey, &frame) || !ReadNumbers(file, kWidthsKey, &widths) ||
        !ReadNumbers(file, kOrderKey, &order))
        return false;

    if (frame.size() != 4)
        return false;
    if (widths.size() != columns.flags.size())
        return false;
    for (int32 width : widths) {
        if (width < columns.minWidth)
            return false;
    }
    if (!IsOrderOf(order, columns.flags))
        return false;

    // The layout is first touched here, after every check that can return false.
    layout->frame = BRect(frame[0], frame[1], frame[2], frame[3]);
    if (!layout->frame.IsValid())
        layout->frame = BRect();
    layout->widths.assign(widths.begin(), widths.end());
    layout->order = order;
    return true;
}

bool FrameFitsScreens(BRect frame, const std::vector<BRect>& screens)
{
    if (!frame.IsValid())
        return false;
    // One screen must meet all the conditions by itself; parts of the title bar on two screens are
    // not added up.
    for (const BRect& screen : screens) {
        if (!screen.IsValid() || frame.Width() > screen.Width() || frame.Height() > screen.Height())
            continue;
        const float left = std::max(frame.left, screen.left);
        const float right = std::min(frame.right, screen.right);
        // On a screen whose top is 0, a frame top of 16 passes and 15 does not.
        const bool titleBarOnScreen =
            frame.top - kTitleBarHeight >= screen.top && frame.top <= screen.bottom;
        // On a screen from 0 to 1919, a frame from 1850 to 2249 overlaps by 69, less than 100, and
        // fails. A frame wholly to one side gives a negative overlap and fails too.
        if (titleBarOnScreen && right - left >= std::min(kGrabWidth, frame.Width()))
            return true;
    }
    return false;
}

bool ReadWindowHostNames(const char* path)
{
    BIniFile file;
    file.Load(path, false);
    return file.ReadBool(kSection, kHostNamesKey, false);
}

BRect ReadStatisticsFrame(const char* path)
{
    BIniFile file;
    file.Load(path, false);
    std::vector<int32> frame;
    if (!ReadNumbers(file, kStatisticsFrameKey, &frame) || frame.size() != 4)
        return BRect();
    const BRect read(frame[0], frame[1], frame[2], frame[3]);
    return read.IsValid() ? read : BRect();
}

StatisticsView ReadStatisticsView(const char* path)
{
    BIniFile file;
    file.Load(path, false);
    StatisticsView view;
    std::vector<int32> sort;
    // Six numbers, a column and a direction for each table, so table 1 has places 2 and 3.
    if (ReadNumbers(file, kStatisticsSortKey, &sort) && sort.size() == 6) {
        bool fits = true;
        for (size_t table = 0; table < 3; table++) {
            fits = fits && sort[2 * table] >= 0 && sort[2 * table] <= kLastSortColumn &&
                   (sort[2 * table + 1] == 0 || sort[2 * table + 1] == 1);
        }
        // Nothing is copied unless all three pairs fit; one bad number leaves every table at its
        // default sorting.
        for (size_t table = 0; fits && table < 3; table++) {
            view.sortColumn[table] = sort[2 * table];
            view.ascending[table] = sort[2 * table + 1] == 1;
        }
    }
    std::vector<int32> range;
    // Judged apart from the sorting, so either can be restored when the other is unreadable.
    if (ReadNumbers(file, kStatisticsChartKey, &range) && range.size() == 1 && range[0] >= 0 &&
        range[0] <= kLastRange)
        view.range = range[0];
    return view;
}

void WriteWindowLayout(const char* path, const WindowLayout& layout)
{
    std::vector<int32> widths;
    for (float width : layout.widths)
        widths.push_back(static_cast<int32>(width));

    // The old file is not loaded first, so a key skipped below is absent from the new file.
    BIniFile file;
    file.WriteString(kSection, kFrameKey, FrameText(layout.frame).c_str());
    file.WriteString(kSection, kWidthsKey, NumbersText(widths).c_str());
    file.WriteString(kSection, kOrderKey, NumbersText(layout.order).c_str());
    file.WriteBool(kSection, kHostNamesKey, layout.hostNames);
    // Without the key, ReadStatisticsFrame returns a frame that is not valid, the same as the one
    // skipped here.
    if (layout.statisticsFrame.IsValid())
        file.WriteString(kSection, kStatisticsFrameKey, FrameText(layout.statisticsFrame).c_str());
    const StatisticsView& view = layout.statisticsView;
    // A view at its defaults needs no keys, since ReadStatisticsView starts from the same
    // defaults. When any part differs, both keys are written.
    if (!(view == StatisticsView())) {
        std::vector<int32> sort;
        for (size_t table = 0; table < 3; table++) {
            sort.push_back(view.sortColumn[table]);
            sort.push_back(view.ascending[table] ? 1 : 0);
        }
        file.WriteString(kSection, kStatisticsSortKey, NumbersText(sort).c_str());
        file.WriteString(kSection, kStatisticsChartKey, std::to_string(view.range).c_str());
    }
    file.Store(path, false);
}

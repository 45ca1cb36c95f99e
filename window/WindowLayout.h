#ifndef WINDOW_LAYOUT_H
#define WINDOW_LAYOUT_H

#include <vector>

#include <Rect.h>
#include <SupportDefs.h>

#include "EntryTables.h"

// How the statistics window shows its tables and chart.
struct StatisticsView
{
    // By table (hosts, devices, services): the column sorted by (EntryTables::Column) and
    // whether ascending.
    int32 sortColumn[3] = {EntryTables::kRows, EntryTables::kRows, EntryTables::kRows};
    bool ascending[3] = {false, false, false};
    // TrafficStatistics::Range.
    int32 range = 0;

    bool operator==(const StatisticsView&) const = default;
};

// What the viewer window remembers of itself from one run to the next: its frame and its
// columns' widths and order. It lives in a file of its own beside the settings file, whose
// eight lines stay as they are.
struct WindowLayout
{
    // Not valid when the file's frame is not one (its right before its left, or its bottom
    // above its top); the columns still count then.
    BRect frame;
    // By column index.
    std::vector<float> widths;
    // Column indexes from left to right.
    std::vector<int32> order;
    // Whether the addresses show their host names.
    bool hostNames = false;
    // Where the statistics window was last; not valid when it has never been placed.
    BRect statisticsFrame;
    StatisticsView statisticsView;
};

// The columns that a layout must fit: their flags (locked pairs stay together) and the
// narrowest width any of them may have.
struct LayoutColumns
{
    std::vector<uint32> flags;
    float minWidth;
};

// Reads the layout file; false, with the layout untouched, when the file is missing, damaged,
// or not the layout of these columns.
bool ReadWindowLayout(const char* path, const LayoutColumns& columns, WindowLayout* layout);
// Whether a window with this frame can be used on one of the screens (their frames in desktop
// coordinates): no wider and no taller than that screen, with the title bar above the frame on
// it, over enough of its width to grab it there.
bool FrameFitsScreens(BRect frame, const std::vector<BRect>& screens);
// Whether the layout file says to show host names; false when it is missing or says nothing.
bool ReadWindowHostNames(const char* path);
// The statistics window's frame from the layout file; not valid when the file is missing or
// holds no frame that is one.
BRect ReadStatisticsFrame(const char* path);
// How the statistics window was last sorted and its chart's range; as it first opens when the
// file says nothing, or nothing it could be.
StatisticsView ReadStatisticsView(const char* path);
// Replaces the file whole (a reader sees the old layout or the new one, never a part); a
// failure leaves the old file and reports nothing.
void WriteWindowLayout(const char* path, const WindowLayout& layout);

#endif // WINDOW_LAYOUT_H

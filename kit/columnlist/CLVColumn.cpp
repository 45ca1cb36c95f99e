/*
 * Holds a column's label, flags and widths. While the column has a parent, the list keeps the
 * current width under the column's index, and reads and writes go there; otherwise fWidth serves.
 */
#include "CLVColumn.h"

#include <algorithm>
#include <cmath>

#include "ColumnListView.h"

namespace {

// Far beyond any screen; keeps the pixel sums of the header within range.
constexpr float kMaxWidth = 1000000;

float SaneWidth(float width, float minWidth)
{
    // NaN fails every comparison, so clamp would let it through.
    if (std::isnan(width))
        return minWidth;
    return std::clamp(width, minWidth, kMaxWidth);
}

} // namespace

CLVColumn::CLVColumn(const char* label, float width, uint32 flags, float minWidth)
    : fLabel(label != nullptr ? label : ""), fWidth(0), fFlags(flags),
      fMinWidth(SaneWidth(minWidth, 0)), fParent(nullptr), fIndex(-1)
{
    // Set after fMinWidth, which is its lower bound: a width of 5 with a minimum of 20 becomes 20.
    fWidth = SaneWidth(width, fMinWidth);
}

CLVColumn::~CLVColumn() = default;

float CLVColumn::Width() const
{
    if (fParent != nullptr)
        return fParent->_ColumnWidth(fIndex);
    return fWidth;
}

void CLVColumn::SetWidth(float width)
{
    if (std::isnan(width))
        return;
    width = SaneWidth(width, fMinWidth);
    if (fParent != nullptr)
        fParent->_SetColumnWidth(fIndex, width);
    else
        fWidth = width;
}

uint32 CLVColumn::Flags() const
{
    return fFlags;
}

float CLVColumn::MinWidth() const
{
    return fMinWidth;
}

const char* CLVColumn::GetLabel() const
{
    return fLabel.c_str();
}

ColumnListView* CLVColumn::Parent() const
{
    return fParent;
}

// List and index belong together, as the width calls pass this index to that list.
void CLVColumn::_SetParent(ColumnListView* list, int32 index)
{
    fParent = list;
    fIndex = index;
}

#include "ListState.h"

#include <algorithm>

#include "CLVColumn.h"

namespace BPrivate {

float ListState::TotalColumnWidth() const
{
    float total = 0;
    for (const ColumnState& column : fColumns) {
        if ((column.fFlags & CLV_HIDDEN) == 0)
            total += column.fWidth + 1;
    }
    return total;
}

void ListState::UpdateRanges()
{
    double rowsHeight = static_cast<double>(fRows.size()) * fRowHeight;
    fVertical.fMin = 0;
    fVertical.fMax = static_cast<float>(std::max(0.0, rowsHeight - fViewHeight));
    fVertical.fValue = std::clamp(fVertical.fValue, fVertical.fMin, fVertical.fMax);

    fHorizontal.fMin = 0;
    fHorizontal.fMax = std::max(0.0f, TotalColumnWidth() - fViewWidth);
    fHorizontal.fValue = std::clamp(fHorizontal.fValue, fHorizontal.fMin, fHorizontal.fMax);
}

} // namespace BPrivate

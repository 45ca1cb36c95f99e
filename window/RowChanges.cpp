/*
 * Appends each row's texts to one shared string and notes where each ends; emptying all three
 * stores together keeps the offsets, which count from zero, matching.
 */
#include "RowChanges.h"

#include <algorithm>

void RowChanges::Keep(bool added, const std::string_view* cells, int32 count)
{
    count = std::clamp<int32>(count, 0, kMaxCells);
    fChanges.push_back({added, count, fEnds.size()});
    for (int32 cell = 0; cell < count; cell++) {
        fTexts.append(cells[cell]);
        fEnds.push_back(static_cast<uint32>(fTexts.size()));
    }
}

size_t RowChanges::Count() const
{
    return fChanges.size();
}

void RowChanges::Clear()
{
    fChanges.clear();
    fEnds.clear();
    fTexts.clear();
}

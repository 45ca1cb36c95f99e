/*
 * Gives repeated byte strings small, lasting indexes: each is looked up first and appended to a
 * fixed array only when new.
 */
#include "LabelTable.h"

#include <algorithm>

namespace BPrivate {

int32 LabelTable::Index(std::string_view text)
{
    if (text.empty() || text.size() > kMaxLength)
        return -1;
    // Looked up before the capacity check, so that a full table still answers for the texts it
    // holds.
    if (const int32* found = fIndexes.Find(text))
        return *found;
    if (fCount >= kMaxLabels)
        return -1;
    fLabels[fCount] = text;
    fIndexes.Add(text) = fCount;
    return fCount++;
}

int32 LabelTable::ShapeIndex(const uint8* shape, size_t size)
{
    if (size > kMaxShapeSize)
        return -1;
    const std::string_view key(reinterpret_cast<const char*>(shape), size);
    if (const int32* found = fShapeIndexes.Find(key))
        return *found;
    if (fShapeCount >= kMaxShapes)
        return -1;
    std::copy(shape, shape + size, fShapes[fShapeCount].begin());
    fShapeIndexes.Add(key) = fShapeCount;
    return fShapeCount++;
}

} // namespace BPrivate

#include "LabelTable.h"

#include <algorithm>

namespace BPrivate {

int32 LabelTable::Index(std::string_view text)
{
    if (text.empty() || text.size() > kMaxLength)
        return -1;
    std::string key(text);
    auto found = fIndexes.find(key);
    if (found != fIndexes.end())
        return found->second;
    if (fCount >= kMaxLabels)
        return -1;
    fLabels[fCount] = key;
    fIndexes.emplace(std::move(key), fCount);
    return fCount++;
}

int32 LabelTable::ShapeIndex(const uint8* shape, size_t size)
{
    if (size > kMaxShapeSize)
        return -1;
    std::string key(reinterpret_cast<const char*>(shape), size);
    auto found = fShapeIndexes.find(key);
    if (found != fShapeIndexes.end())
        return found->second;
    if (fShapeCount >= kMaxShapes)
        return -1;
    std::copy(shape, shape + size, fShapes[fShapeCount].begin());
    fShapeIndexes.emplace(std::move(key), fShapeCount);
    return fShapeCount++;
}

} // namespace BPrivate

#include "LabelTable.h"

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

} // namespace BPrivate

#include "CLVEasyItem.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr size_t kMasksSize = 2 * sizeof(uint16);

} // namespace

CLVEasyItem::CLVEasyItem(uint32 level, bool superItem, bool expanded, float minHeight)
    : CLVListItem(level, superItem, expanded, minHeight), fColumnCount(0), fTexts(nullptr)
{
}

CLVEasyItem::~CLVEasyItem()
{
    std::free(fTexts);
}

void CLVEasyItem::SetColumnContent(int columnIndex, const char* text, bool truncate,
                                   bool rightJustify)
{
    if (columnIndex < 0 || columnIndex >= kMaxColumns)
        return;
    if (text == nullptr)
        text = "";

    int count = columnIndex + 1 > fColumnCount ? columnIndex + 1 : fColumnCount;
    const char* oldTexts[kMaxColumns];
    size_t oldLengths[kMaxColumns];
    size_t size = kMasksSize;
    const char* cursor = fTexts != nullptr ? fTexts + kMasksSize : nullptr;
    for (int i = 0; i < count; i++) {
        oldTexts[i] = "";
        if (i < fColumnCount) {
            oldTexts[i] = cursor;
            cursor += std::strlen(cursor) + 1;
        }
        oldLengths[i] = std::strlen(i == columnIndex ? text : oldTexts[i]);
        size += oldLengths[i] + 1;
    }

    char* texts = static_cast<char*>(std::malloc(size));
    if (texts == nullptr)
        throw std::bad_alloc();
    uint16 bit = static_cast<uint16>(1u << columnIndex);
    uint16 masks[2] = {_Mask(0), _Mask(1)};
    masks[0] = static_cast<uint16>(truncate ? masks[0] | bit : masks[0] & ~bit);
    masks[1] = static_cast<uint16>(rightJustify ? masks[1] | bit : masks[1] & ~bit);
    std::memcpy(texts, masks, kMasksSize);
    char* out = texts + kMasksSize;
    for (int i = 0; i < count; i++) {
        std::memcpy(out, i == columnIndex ? text : oldTexts[i], oldLengths[i]);
        out[oldLengths[i]] = '\0';
        out += oldLengths[i] + 1;
    }

    std::free(fTexts);
    fTexts = texts;
    fColumnCount = static_cast<uint8>(count);
}

const char* CLVEasyItem::GetColumnContentText(int columnIndex) const
{
    if (columnIndex < 0 || columnIndex >= fColumnCount)
        return nullptr;
    const char* text = fTexts + kMasksSize;
    for (int i = 0; i < columnIndex; i++)
        text += std::strlen(text) + 1;
    return text[0] != '\0' ? text : nullptr;
}

bool CLVEasyItem::ColumnTruncates(int columnIndex) const
{
    if (columnIndex < 0 || columnIndex >= fColumnCount)
        return false;
    return (_Mask(0) & (1u << columnIndex)) != 0;
}

bool CLVEasyItem::ColumnRightJustified(int columnIndex) const
{
    if (columnIndex < 0 || columnIndex >= fColumnCount)
        return false;
    return (_Mask(1) & (1u << columnIndex)) != 0;
}

uint16 CLVEasyItem::_Mask(int which) const
{
    if (fTexts == nullptr)
        return 0;
    uint16 mask;
    std::memcpy(&mask, fTexts + which * sizeof(uint16), sizeof(mask));
    return mask;
}

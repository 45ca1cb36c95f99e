/*
 * Holds a row's outline place and least height: the constructor packs the two booleans into bits
 * of one byte and narrows the level to 16 bits, and the getters read them back.
 */
#include "CLVListItem.h"

CLVListItem::CLVListItem(uint32 level, bool superItem, bool expanded, float minHeight)
    : fMinHeight(minHeight), fOutlineLevel(static_cast<uint16>(level > 0xffff ? 0xffff : level)),
      fFlags(static_cast<uint8>((superItem ? kSuperItem : 0) | (expanded ? kExpanded : 0)))
{
}

CLVListItem::~CLVListItem() {}

uint32 CLVListItem::OutlineLevel() const
{
    return fOutlineLevel;
}

bool CLVListItem::IsSuperItem() const
{
    return (fFlags & kSuperItem) != 0;
}

bool CLVListItem::IsExpanded() const
{
    return (fFlags & kExpanded) != 0;
}

float CLVListItem::MinHeight() const
{
    return fMinHeight;
}

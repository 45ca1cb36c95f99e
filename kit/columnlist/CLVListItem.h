#ifndef CLV_LIST_ITEM_H
#define CLV_LIST_ITEM_H

#include <SupportDefs.h>

// A row of a ColumnListView: its place in the outline and its least height. The list owns
// the rows it holds.
class CLVListItem
{
public:
    // Outline levels above 65535 are held as 65535.
    CLVListItem(uint32 level = 0, bool superItem = false, bool expanded = false,
                float minHeight = 0.0);
    CLVListItem(const CLVListItem&) = delete;
    CLVListItem& operator=(const CLVListItem&) = delete;
    virtual ~CLVListItem();

    uint32 OutlineLevel() const;
    bool IsSuperItem() const;
    bool IsExpanded() const;
    float MinHeight() const;

private:
    enum : uint8
    {
        kSuperItem = 0x1,
        kExpanded = 0x2,
    };

    // Kept small: a list may hold millions of rows.
    float fMinHeight;
    uint16 fOutlineLevel;
    uint8 fFlags;
};

#endif // CLV_LIST_ITEM_H

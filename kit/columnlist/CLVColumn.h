#ifndef CLV_COLUMN_H
#define CLV_COLUMN_H

#include <string>

#include <SupportDefs.h>

class ColumnListView;

// Column flags.
enum : uint32
{
    CLV_SORT_KEYABLE = 0x00000001,
    CLV_NOT_MOVABLE = 0x00000002,
    CLV_NOT_RESIZABLE = 0x00000004,
    CLV_LOCK_AT_BEGINNING = 0x00000008,
    CLV_HIDDEN = 0x00000020,
    // Locked to its right-hand neighbour: the two move as one group.
    CLV_LOCK_WITH_RIGHT = 0x00000080,
    // The header label is shortened with "..." when the column is too narrow for it.
    CLV_HEADER_TRUNCATE = 0x00000400,
    // The rows' shortened cell texts follow the column's width and position.
    CLV_TELL_ITEMS_WIDTH = 0x00000800,
    CLV_RIGHT_JUSTIFIED = 0x00001000,
};

// One column of a ColumnListView. Once added with ColumnListView::AddColumn it belongs to the
// list; its width then follows what the user does with the header.
class CLVColumn
{
public:
    CLVColumn(const char* label, float width = 20.0, uint32 flags = 0, float minWidth = 20.0);
    virtual ~CLVColumn();

    // The width in pixels: a column covers Width() + 1 pixels, from its start to its end.
    float Width() const;
    // Never below MinWidth(); redraws the list.
    void SetWidth(float width);
    uint32 Flags() const;
    float MinWidth() const;
    // Never null.
    const char* GetLabel() const;
    // The list that holds the column, or null before AddColumn.
    ColumnListView* Parent() const;

    // Kit-internal: set by AddColumn.
    void _SetParent(ColumnListView* list, int32 index);

private:
    std::string fLabel;
    float fWidth;
    uint32 fFlags;
    float fMinWidth;
    ColumnListView* fParent;
    int32 fIndex;
};

#endif // CLV_COLUMN_H

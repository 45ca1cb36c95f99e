#ifndef COLUMN_LIST_VIEW_H
#define COLUMN_LIST_VIEW_H

#include <Font.h>
#include <View.h>

#include <memory>
#include <vector>

class CLVColumn;
class CLVContainerView;
class CLVListItem;

namespace BPrivate {
struct ListState;
}

// A list of rows in columns, under a header whose columns the user can resize and move, in a
// scrolling container. Call it from the thread of the window that holds it: every call returns
// with its result in place (the scroll range right after AddItem), while the screen follows
// on the display thread.
class ColumnListView : public BView
{
public:
    // Makes the container around the list and hands it back through containerView; add the
    // container, not the list, to a window. The list frame is the header and the rows; the
    // container adds the scroll bars, 14 pixels each, to its right and below it.
    ColumnListView(BRect frame, CLVContainerView** containerView, const char* name = nullptr,
                   uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
                   uint32 flags = B_WILL_DRAW | B_FRAME_EVENTS | B_NAVIGABLE,
                   list_view_type type = B_SINGLE_SELECTION_LIST, bool hierarchical = false,
                   bool horizontal = true, bool vertical = true, bool scrollViewCorner = true,
                   border_style border = B_NO_BORDER, const BFont* labelFont = be_plain_font);
    // Deletes the columns and the rows.
    ~ColumnListView() override;

    // The list owns the column from now on; false for null or a column of a list already.
    bool AddColumn(CLVColumn* column);
    int32 CountColumns() const;
    CLVColumn* ColumnAt(int32 index) const;
    // Column indexes from left to right, CountColumns() of them; an order that is not a
    // permutation of the columns is ignored.
    void SetDisplayOrder(const int32* order);
    void GetDisplayOrder(int32* order) const;

    // Appends the row; the list owns it from now on. False for null.
    bool AddItem(CLVListItem* item);
    // Takes every row out and deletes it.
    void MakeEmpty();
    int32 CountItems() const;
    // The row, still the list's; null outside the list.
    CLVListItem* ItemAt(int32 index) const;
    // The selected row, or -1.
    int32 CurrentSelection() const;
    // The height of every row in pixels.
    float ItemHeight() const;
    // The narrowest column width (as CLVColumn::Width counts it) at which a cell of this list
    // shows the text whole, in the list's font and margins.
    float ColumnWidthFor(const char* text) const;

    CLVContainerView* ContainerView() const;

private:
    friend class CLVColumn;
    friend class CLVContainerView;

    float _ColumnWidth(int32 index) const;
    void _SetColumnWidth(int32 index, float width);

    std::shared_ptr<BPrivate::ListState> fState;
    std::vector<CLVColumn*> fColumns;
    CLVContainerView* fContainer;
};

#endif // COLUMN_LIST_VIEW_H

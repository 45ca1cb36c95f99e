#ifndef CLV_EASY_ITEM_H
#define CLV_EASY_ITEM_H

#include <CLVListItem.h>

namespace BPrivate {
class RowRecord;
}

// A row with one text per column. The widget shortens a text to its cell when it paints;
// the row keeps only the full texts.
class CLVEasyItem : public CLVListItem
{
public:
    static constexpr int kMaxColumns = 16;

    CLVEasyItem(uint32 level = 0, bool superItem = false, bool expanded = false,
                float minHeight = 0.0);
    ~CLVEasyItem() override;

    // Keeps a copy of the text. A null or empty text leaves the cell without content.
    // Indexes outside 0 to kMaxColumns - 1 are ignored.
    void SetColumnContent(int columnIndex, const char* text, bool truncate = true,
                          bool rightJustify = false);
    // The full text of the cell, owned by the row; nullptr for a cell without content, never
    // set, or out of range.
    const char* GetColumnContentText(int columnIndex) const;
    // Whether the widget shortens the cell's text to fit / aligns it right.
    bool ColumnTruncates(int columnIndex) const;
    bool ColumnRightJustified(int columnIndex) const;

    // Kit-internal: takes every cell's content and flags away.
    void _ClearColumns();

private:
    friend class BPrivate::RowRecord;

    struct Header;

    Header* _Header() const;

    // All texts of the row in one heap block: two 16-bit masks (truncate, right-justify), then
    // the texts of columns 0 to fColumnCount - 1, each ended by a NUL byte; an empty text is a
    // cell without content. Cells set in the order of their index go to the end of the block,
    // which grows by doubling when the allocator's room is used up.
    uint8 fColumnCount;
    char* fTexts;
};

#endif // CLV_EASY_ITEM_H

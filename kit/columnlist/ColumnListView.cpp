#include "ColumnListView.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

#include <algorithm>

#include <DisplayThread.h>

#include "CLVColumn.h"
#include "CLVContainerView.h"
#include "CLVListItem.h"
#include "ListArea.h"
#include "ListState.h"

namespace {

constexpr float kScrollBarSize = 14;

QFont QtFont(const BFont* font)
{
    BFont::Role role = font != nullptr ? font->FontRole() : BFont::kPlain;
    if (role == BFont::kFixed)
        return QFontDatabase::systemFont(QFontDatabase::FixedFont);
    QFont qtFont = QApplication::font();
    if (role == BFont::kBold)
        qtFont.setBold(true);
    return qtFont;
}

} // namespace

ColumnListView::ColumnListView(BRect frame, CLVContainerView** containerView, const char* name,
                               uint32 resizingMode, uint32 flags, list_view_type, bool,
                               bool horizontal, bool vertical, bool, border_style,
                               const BFont* labelFont)
    : BView(BRect(0, 0, frame.Width(), frame.Height()), name, B_FOLLOW_ALL_SIDES, flags),
      fState(std::make_shared<BPrivate::ListState>()), fContainer(nullptr)
{
    BRect containerFrame = frame;
    if (vertical)
        containerFrame.right += kScrollBarSize;
    if (horizontal)
        containerFrame.bottom += kScrollBarSize;

    BPrivate::ListArea* widget = nullptr;
    BPrivate::RunOnDisplay([&] {
        QFont font = QtFont(labelFont);
        float headerHeight = BPrivate::ListArea::HeaderHeightFor(font);
        fState->fRowHeight = BPrivate::ListArea::RowHeightFor(font);
        fState->fHeaderHeight = headerHeight;
        // Until the widget is laid out on screen, the row area is the frame below the header.
        fState->fViewWidth = std::max(0.0f, frame.Width() + 1);
        fState->fViewHeight = std::max(0.0f, frame.Height() + 1 - headerHeight);
        fState->UpdateRanges();
        widget = new BPrivate::ListArea(fState, font, horizontal, vertical);
        widget->resize(static_cast<int>(containerFrame.Width()) + 1,
                       static_cast<int>(containerFrame.Height()) + 1);
    });

    fContainer = new CLVContainerView(containerFrame, this, resizingMode, flags & ~B_NAVIGABLE,
                                      horizontal, vertical, fState, widget);
    fContainer->AddChild(this);
    if (containerView != nullptr)
        *containerView = fContainer;
}

ColumnListView::~ColumnListView()
{
    if (fContainer != nullptr)
        fContainer->fList = nullptr;

    std::deque<CLVListItem*> rows;
    {
        std::lock_guard lock(fState->fLock);
        rows.swap(fState->fRows);
        fState->fSelection = -1;
        fState->UpdateRanges();
    }
    BPrivate::RequestUpdate(fState);
    for (CLVListItem* row : rows)
        delete row;
    for (CLVColumn* column : fColumns)
        delete column;
}

bool ColumnListView::AddColumn(CLVColumn* column)
{
    if (column == nullptr || column->Parent() != nullptr)
        return false;
    int32 index = static_cast<int32>(fColumns.size());
    {
        std::lock_guard lock(fState->fLock);
        fState->fColumns.push_back(
            {column->GetLabel(), column->Width(), column->MinWidth(), column->Flags()});
        fState->fOrder.push_back(index);
        fState->UpdateRanges();
    }
    fColumns.push_back(column);
    column->_SetParent(this, index);
    BPrivate::RequestUpdate(fState);
    return true;
}

int32 ColumnListView::CountColumns() const
{
    return static_cast<int32>(fColumns.size());
}

CLVColumn* ColumnListView::ColumnAt(int32 index) const
{
    if (index < 0 || index >= CountColumns())
        return nullptr;
    return fColumns[index];
}

void ColumnListView::SetDisplayOrder(const int32* order)
{
    if (order == nullptr)
        return;
    std::vector<int32> newOrder(order, order + fColumns.size());
    std::vector<int32> sorted = newOrder;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size(); i++) {
        if (sorted[i] != static_cast<int32>(i))
            return;
    }
    {
        std::lock_guard lock(fState->fLock);
        fState->fOrder = newOrder;
    }
    BPrivate::RequestUpdate(fState);
}

void ColumnListView::GetDisplayOrder(int32* order) const
{
    if (order == nullptr)
        return;
    std::lock_guard lock(fState->fLock);
    std::copy(fState->fOrder.begin(), fState->fOrder.end(), order);
}

bool ColumnListView::AddItem(CLVListItem* item)
{
    if (item == nullptr)
        return false;
    {
        std::lock_guard lock(fState->fLock);
        fState->fRows.push_back(item);
        fState->UpdateRanges();
    }
    BPrivate::RequestUpdate(fState);
    return true;
}

void ColumnListView::MakeEmpty()
{
    std::deque<CLVListItem*> rows;
    {
        std::lock_guard lock(fState->fLock);
        rows.swap(fState->fRows);
        fState->fSelection = -1;
        fState->fVertical.fValue = 0;
        fState->UpdateRanges();
    }
    BPrivate::RequestUpdate(fState);
    // Outside the lock: the display thread may paint meanwhile, and no longer sees these.
    for (CLVListItem* row : rows)
        delete row;
}

int32 ColumnListView::CountItems() const
{
    std::lock_guard lock(fState->fLock);
    return static_cast<int32>(fState->fRows.size());
}

CLVListItem* ColumnListView::ItemAt(int32 index) const
{
    std::lock_guard lock(fState->fLock);
    if (index < 0 || static_cast<size_t>(index) >= fState->fRows.size())
        return nullptr;
    return fState->fRows[index];
}

int32 ColumnListView::CurrentSelection() const
{
    std::lock_guard lock(fState->fLock);
    return fState->fSelection;
}

float ColumnListView::ItemHeight() const
{
    std::lock_guard lock(fState->fLock);
    return fState->fRowHeight;
}

float ColumnListView::ColumnWidthFor(const char* text) const
{
    int width = 0;
    BPrivate::RunOnDisplay([&] {
        QWidget* widget = fContainer != nullptr ? fContainer->_NativeWidget() : nullptr;
        const QFont font = widget != nullptr ? widget->font() : QApplication::font();
        width = BPrivate::ListArea::CellWidthFor(font, QString::fromUtf8(text != nullptr ? text : ""));
    });
    return static_cast<float>(width - 1);
}

CLVContainerView* ColumnListView::ContainerView() const
{
    return fContainer;
}

float ColumnListView::_ColumnWidth(int32 index) const
{
    std::lock_guard lock(fState->fLock);
    return fState->fColumns[index].fWidth;
}

void ColumnListView::_SetColumnWidth(int32 index, float width)
{
    {
        std::lock_guard lock(fState->fLock);
        fState->fColumns[index].fWidth = width;
        fState->UpdateRanges();
    }
    BPrivate::RequestUpdate(fState);
}

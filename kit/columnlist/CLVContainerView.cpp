/*
 * Builds the frame around a list, places the scroll bars along its edges and ties the lifetimes
 * together. The bars are given the list's own state object, so they work from the same data. The
 * widget is stored and deleted through RunOnDisplay. The container and the list point at each
 * other, and whichever is destroyed first clears the other's pointer.
 */
#include "CLVContainerView.h"

#include <QPointer>

#include <DisplayThread.h>

#include "ColumnListView.h"
#include "ListArea.h"
#include "ScrollBar.h"

struct CLVContainerView::Widget
{
    QPointer<BPrivate::ListArea> fArea;
};

CLVContainerView::CLVContainerView(BRect frame, ColumnListView* list, uint32 resizingMode,
                                   uint32 flags, bool horizontal, bool vertical,
                                   std::shared_ptr<BPrivate::ListState> state,
                                   BPrivate::ListArea* widget)
    : BView(frame, nullptr, resizingMode, flags), fList(list), fWidget(new Widget)
{
    // With both bars, a frame 213 wide and 113 high puts the vertical bar at x 200 to 213 and y 0
    // to 99, which leaves the corner free.
    float width = frame.Width();
    float height = frame.Height();
    if (vertical) {
        fVerticalBar = std::make_unique<BScrollBar>(
            BRect(width - 13, 0, width, horizontal ? height - 14 : height), "vertical_scroll_bar",
            B_VERTICAL, state);
    }
    if (horizontal) {
        fHorizontalBar = std::make_unique<BScrollBar>(
            BRect(0, height - 13, vertical ? width - 14 : width, height), "horizontal_scroll_bar",
            B_HORIZONTAL, state);
    }
    BPrivate::RunOnDisplay([&] { fWidget->fArea = widget; });
}

CLVContainerView::~CLVContainerView()
{
    // Both pointers are cleared before the delete, so the list's destructor finds no container to
    // write to.
    if (fList != nullptr) {
        ColumnListView* list = fList;
        fList = nullptr;
        list->fContainer = nullptr;
        delete list;
    }
    BPrivate::RunOnDisplay([this] { delete fWidget->fArea.data(); });
}

BScrollBar* CLVContainerView::ScrollBar(orientation direction) const
{
    return direction == B_VERTICAL ? fVerticalBar.get() : fHorizontalBar.get();
}

QWidget* CLVContainerView::_NativeWidget() const
{
    return fWidget->fArea.data();
}

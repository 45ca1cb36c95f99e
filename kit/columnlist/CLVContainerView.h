#ifndef CLV_CONTAINER_VIEW_H
#define CLV_CONTAINER_VIEW_H

#include <memory>

#include <View.h>

class BScrollBar;
class ColumnListView;
class QWidget;

namespace BPrivate {
class ListArea;
class ListState;
} // namespace BPrivate

// The scrolling frame around a ColumnListView: the header and the rows, a vertical scroll bar
// to their right and a horizontal one below them. The list is its child.
class CLVContainerView : public BView
{
public:
    // Kit-internal: made by the ColumnListView constructor, with the widget that shows it.
    CLVContainerView(BRect frame, ColumnListView* list, uint32 resizingMode, uint32 flags,
                     bool horizontal, bool vertical, std::shared_ptr<BPrivate::ListState> state,
                     BPrivate::ListArea* widget);
    // Deletes the widget and the list.
    ~CLVContainerView() override;

    // The bar of that direction, owned by the container; null when the list was made without.
    BScrollBar* ScrollBar(orientation direction) const;

    QWidget* _NativeWidget() const override;

private:
    friend class ColumnListView;

    struct Widget;

    ColumnListView* fList;
    std::unique_ptr<BScrollBar> fHorizontalBar;
    std::unique_ptr<BScrollBar> fVerticalBar;
    std::unique_ptr<Widget> fWidget;
};

#endif // CLV_CONTAINER_VIEW_H

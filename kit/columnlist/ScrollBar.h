#ifndef SCROLL_BAR_H
#define SCROLL_BAR_H

#include <memory>

#include <View.h>

namespace BPrivate {
class ListState;
}

// A scroll bar of a ColumnListView's container. Its range and value are the list's own: they
// are right as soon as the list's calls return, whatever the screen shows yet.
class BScrollBar : public BView
{
public:
    // Kit-internal: the container makes its bars.
    BScrollBar(BRect frame, const char* name, orientation direction,
               std::shared_ptr<BPrivate::ListState> state);
    ~BScrollBar() override;

    void GetRange(float* min, float* max) const;
    // The range follows the rows and columns again at the next change of either.
    void SetRange(float min, float max);
    // The scroll offset in pixels.
    float Value() const;
    // Kept within the range; scrolls the rows. Returns at once; the screen follows.
    void SetValue(float value);
    orientation Orientation() const;

private:
    std::shared_ptr<BPrivate::ListState> fState;
    orientation fOrientation;
};

#endif // SCROLL_BAR_H

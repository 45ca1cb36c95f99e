/*
 * Reads and changes one axis of the scroll state shared with the list, vertical or horizontal by
 * the bar's orientation. Getters copy the numbers out under read access. Setters clamp them under
 * write access, leave that scope and then request an update, so the request is made with the
 * access released.
 */
#include "ScrollBar.h"

#include <algorithm>
#include <cmath>

#include "ListState.h"

BScrollBar::BScrollBar(BRect frame, const char* name, orientation direction,
                       std::shared_ptr<BPrivate::ListState> state)
    : BView(frame, name,
            direction == B_VERTICAL ? B_FOLLOW_TOP_BOTTOM | B_FOLLOW_RIGHT
                                    : B_FOLLOW_LEFT_RIGHT | B_FOLLOW_BOTTOM,
            B_WILL_DRAW),
      fState(std::move(state)), fOrientation(direction)
{
}

BScrollBar::~BScrollBar() = default;

void BScrollBar::GetRange(float* min, float* max) const
{
    auto state = fState->Read();
    const BPrivate::ScrollState& scroll =
        fOrientation == B_VERTICAL ? state->fVertical : state->fHorizontal;
    if (min != nullptr)
        *min = static_cast<float>(scroll.fMin);
    if (max != nullptr)
        *max = static_cast<float>(scroll.fMax);
}

void BScrollBar::SetRange(float min, float max)
{
    if (std::isnan(min) || std::isnan(max))
        return;
    {
        auto state = fState->Mutate();
        BPrivate::ScrollState& scroll =
            fOrientation == B_VERTICAL ? state->fVertical : state->fHorizontal;
        scroll.fMin = min;
        // A max below min collapses the range onto min: SetRange(10, 5) stores 10 to 10. That
        // keeps the next line valid too, as std::clamp needs bounds in order.
        scroll.fMax = std::max<double>(min, max);
        scroll.fValue = std::clamp(scroll.fValue, scroll.fMin, scroll.fMax);
    }
    BPrivate::RequestUpdate(fState);
}

float BScrollBar::Value() const
{
    auto state = fState->Read();
    return static_cast<float>(fOrientation == B_VERTICAL ? state->fVertical.fValue
                                                         : state->fHorizontal.fValue);
}

void BScrollBar::SetValue(float value)
{
    // NaN compares false with both bounds, so the clamp would pass it through into the stored
    // value.
    if (std::isnan(value))
        return;
    {
        auto state = fState->Mutate();
        BPrivate::ScrollState& scroll =
            fOrientation == B_VERTICAL ? state->fVertical : state->fHorizontal;
        scroll.fValue = std::clamp<double>(value, scroll.fMin, scroll.fMax);
    }
    BPrivate::RequestUpdate(fState);
}

orientation BScrollBar::Orientation() const
{
    return fOrientation;
}

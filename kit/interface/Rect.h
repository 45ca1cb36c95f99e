/*
 * Holds a rectangle as four float edges and derives its size and containment from them. Because
 * the edges are inclusive, code that counts pixels adds 1 to Width() or Height().
 */
#ifndef RECT_H
#define RECT_H

#include <Point.h>

// A rectangle whose edges are inclusive: (0, 0, 15, 15) is 16 x 16 pixels.
class BRect
{
public:
    // Empty by default: right is less than left, so IsValid() is false.
    constexpr BRect() : left(0), top(0), right(-1), bottom(-1) {}
    constexpr BRect(float left, float top, float right, float bottom)
        : left(left), top(top), right(right), bottom(bottom)
    {
    }

    constexpr float Width() const { return right - left; }
    constexpr float Height() const { return bottom - top; }
    constexpr bool IsValid() const { return left <= right && top <= bottom; }
    constexpr BPoint LeftTop() const { return BPoint(left, top); }
    constexpr bool Contains(BPoint point) const
    {
        return point.x >= left && point.x <= right && point.y >= top && point.y <= bottom;
    }
    // The far edges move first, while left and top still hold the old corner: (10, 10, 29, 29)
    // moved to (0, 5) becomes (0, 5, 19, 24).
    void OffsetTo(float x, float y)
    {
        right += x - left;
        bottom += y - top;
        left = x;
        top = y;
    }

    bool operator==(const BRect& other) const = default;

    float left;
    float top;
    float right;
    float bottom;
};

#endif // RECT_H

/*
 * A pair of float coordinates, (0, 0) by default, compared exactly by ==.
 */
#ifndef POINT_H
#define POINT_H

class BPoint
{
public:
    constexpr BPoint() : x(0), y(0) {}
    constexpr BPoint(float x, float y) : x(x), y(y) {}

    bool operator==(const BPoint& other) const = default;

    float x;
    float y;
};

#endif // POINT_H

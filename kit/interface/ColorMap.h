#ifndef COLOR_MAP_H
#define COLOR_MAP_H

#include <array>

#include <GraphicsDefs.h>

// Kit-internal: the colour map of B_CMAP8 bitmaps. Indices 0 to 215 are a 6 x 6 x 6 colour cube
// (index 36 red + 6 green + blue, each level a multiple of 51), 216 to 254 are greys between the
// cube's own greys, and 255 (B_TRANSPARENT_MAGIC_CMAP8) is transparent.
namespace BPrivate {

constexpr std::array<rgb_color, 256> MakeSystemColorMap()
{
    std::array<rgb_color, 256> map{};
    for (int index = 0; index < 216; index++) {
        map[index] =
            rgb_color{static_cast<uint8>(index / 36 * 51), static_cast<uint8>(index / 6 % 6 * 51),
                      static_cast<uint8>(index % 6 * 51), 255};
    }
    for (int index = 216; index < 255; index++) {
        const int step = index - 216;
        const int grey = step / 8 * 51 + (51 * (step % 8 + 1) + 4) / 9;
        map[index] = rgb_color{static_cast<uint8>(grey), static_cast<uint8>(grey),
                               static_cast<uint8>(grey), 255};
    }
    map[B_TRANSPARENT_MAGIC_CMAP8] = rgb_color{0, 0, 0, 0};
    return map;
}

inline constexpr std::array<rgb_color, 256> kSystemColorMap = MakeSystemColorMap();

// The 256 entries of the map, index 255 with alpha 0.
const rgb_color* SystemColorMap();

// The index of the opaque entry nearest to the colour.
constexpr uint8 IndexForColor(uint8 red, uint8 green, uint8 blue)
{
    int best = 0;
    int bestDistance = 1 << 30;
    for (int index = 0; index < B_TRANSPARENT_MAGIC_CMAP8; index++) {
        const int r = kSystemColorMap[index].red - red;
        const int g = kSystemColorMap[index].green - green;
        const int b = kSystemColorMap[index].blue - blue;
        const int distance = r * r + g * g + b * b;
        if (distance < bestDistance) {
            best = index;
            bestDistance = distance;
        }
    }
    return static_cast<uint8>(best);
}

} // namespace BPrivate

#endif // COLOR_MAP_H

/*
 * Plain values that describe colours, pixel formats and drawing modes.
 */
#ifndef GRAPHICS_DEFS_H
#define GRAPHICS_DEFS_H

#include <SupportDefs.h>

struct rgb_color
{
    uint8 red;
    uint8 green;
    uint8 blue;
    uint8 alpha;

    // Alpha counts too: the same red, green and blue with alpha 0 and 255 are unequal.
    bool operator==(const rgb_color& other) const = default;
};

enum color_space : uint32
{
    B_NO_COLOR_SPACE = 0x0000,
    B_RGBA32 = 0x2008,
    B_CMAP8 = 0x0004,
};

enum drawing_mode : uint32
{
    B_OP_COPY = 0,
    B_OP_OVER = 1,
};

// The colour-map index that B_OP_OVER leaves undrawn.
constexpr uint8 B_TRANSPARENT_MAGIC_CMAP8 = 255;

#endif // GRAPHICS_DEFS_H

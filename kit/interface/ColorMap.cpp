/*
 * Hands out the colour table that is computed at compile time.
 */
#include "ColorMap.h"

namespace BPrivate {

const rgb_color* SystemColorMap()
{
    return kSystemColorMap.data();
}

} // namespace BPrivate

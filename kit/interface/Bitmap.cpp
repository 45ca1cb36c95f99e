/*
 * Allocates an image's pixel memory in the constructor and hands it out with its measures. Refused
 * bounds, an unhandled colour space or a failed allocation leave fBits null, which is what
 * InitCheck and IsValid test. The lengths then stay 0, while Bounds and ColorSpace still return
 * what was asked for.
 */
#include "Bitmap.h"

#include <cmath>
#include <cstring>
#include <new>

#include "ColorMap.h"

namespace {
// Larger bitmaps are refused rather than allocated.
constexpr int64 kMaxDimension = 16384;
} // namespace

BBitmap::BBitmap(BRect bounds, color_space space, bool, bool)
    : fBounds(bounds), fColorSpace(space), fBytesPerRow(0), fBitsLength(0), fBits(nullptr)
{
    if (!bounds.IsValid() || !std::isfinite(bounds.Width()) || !std::isfinite(bounds.Height()))
        return;
    const int64 width = static_cast<int64>(bounds.Width()) + 1;
    const int64 height = static_cast<int64>(bounds.Height()) + 1;
    // With both sides at most 16384, the largest buffer is 16384 * 4 * 16384 = 2^30 bytes, so the
    // lengths below fit an int32.
    if (width > kMaxDimension || height > kMaxDimension)
        return;

    int64 bytesPerPixel = 0;
    uint8 fill = 0;
    switch (space) {
    case B_CMAP8:
        bytesPerPixel = 1;
        fill = B_TRANSPARENT_MAGIC_CMAP8;
        break;
    case B_RGBA32:
        bytesPerPixel = 4;
        break;
    default:
        return;
    }
    // Rounds up to a multiple of 4: 17 one-byte pixels give (17 + 3) / 4 * 4 = 20 bytes.
    const int64 bytesPerRow = (width * bytesPerPixel + 3) / 4 * 4;
    fBits = new (std::nothrow) uint8[bytesPerRow * height];
    if (fBits == nullptr)
        return;
    std::memset(fBits, fill, bytesPerRow * height);
    fBytesPerRow = static_cast<int32>(bytesPerRow);
    fBitsLength = static_cast<int32>(bytesPerRow * height);
}

BBitmap::~BBitmap()
{
    delete[] fBits;
}

status_t BBitmap::InitCheck() const
{
    // Running out of memory is reported as B_BAD_VALUE too.
    return fBits != nullptr ? B_OK : B_BAD_VALUE;
}

bool BBitmap::IsValid() const
{
    return fBits != nullptr;
}

void* BBitmap::Bits() const
{
    return fBits;
}

int32 BBitmap::BitsLength() const
{
    return fBitsLength;
}

int32 BBitmap::BytesPerRow() const
{
    return fBytesPerRow;
}

BRect BBitmap::Bounds() const
{
    return fBounds;
}

color_space BBitmap::ColorSpace() const
{
    return fColorSpace;
}

void BBitmap::_SetIconFile(const char* path)
{
    fIconFile = path != nullptr ? path : "";
}

const char* BBitmap::_IconFile() const
{
    return fIconFile.c_str();
}

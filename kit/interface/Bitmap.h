#ifndef BITMAP_H
#define BITMAP_H

#include <string>

#include <GraphicsDefs.h>
#include <Rect.h>
#include <SupportDefs.h>

// An image in memory. B_CMAP8 holds one colour-map index per pixel (see ColorMap.h) and starts
// transparent (every pixel B_TRANSPARENT_MAGIC_CMAP8); B_RGBA32 holds four bytes per pixel in
// the order blue, green, red, alpha and starts transparent black. Rows are padded to 4 bytes.
class BBitmap
{
public:
    // The bounds' edges are inclusive: (0, 0, 15, 15) is 16 x 16 pixels. Drawing views into a
    // bitmap is not offered; acceptsViews and needsContiguous change nothing.
    BBitmap(BRect bounds, color_space space, bool acceptsViews = false,
            bool needsContiguous = false);
    BBitmap(const BBitmap&) = delete;
    BBitmap& operator=(const BBitmap&) = delete;
    virtual ~BBitmap();

    // B_OK, or B_BAD_VALUE for empty bounds, an unknown colour space or a size beyond reason.
    status_t InitCheck() const;
    bool IsValid() const;

    // The pixels, owned by the bitmap; nullptr when it is not valid.
    void* Bits() const;
    int32 BitsLength() const;
    int32 BytesPerRow() const;
    BRect Bounds() const;
    color_space ColorSpace() const;

    // Kit-internal: the file whose icon BNodeInfo::GetIcon read into the bitmap last, so that
    // whoever shows the bitmap can draw that icon from the file's own source at another size;
    // empty when no icon was read into it.
    void _SetIconFile(const char* path);
    const char* _IconFile() const;

private:
    BRect fBounds;
    color_space fColorSpace;
    int32 fBytesPerRow;
    int32 fBitsLength;
    uint8* fBits;
    std::string fIconFile;
};

#endif // BITMAP_H

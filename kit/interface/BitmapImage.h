#ifndef BITMAP_IMAGE_H
#define BITMAP_IMAGE_H

#include <QImage>

#include <GraphicsDefs.h>
#include <Point.h>

class BBitmap;

// Kit-internal: bitmaps as Qt images. Images are safe to use off the display thread.
namespace BPrivate {

// Draws the bitmap into the image with its top left pixel at `where`, clipped to the image.
// B_CMAP8 pixels take their colour from the kit's colour map; in B_OP_OVER the transparent
// index (and, in B_RGBA32, alpha 0) is left undrawn, in B_OP_COPY every pixel is copied.
void DrawBitmapIntoImage(QImage* image, const BBitmap* bitmap, BPoint where, drawing_mode mode);

// The bitmap as an ARGB image of its own size, transparent where the bitmap is. A null image
// for a bitmap that is not valid.
QImage ImageFromBitmap(const BBitmap* bitmap);

// The image scaled to size x size by nearest neighbour, so that pixels stay sharp.
QImage ScaledIcon(const QImage& image, int size);

} // namespace BPrivate

#endif // BITMAP_IMAGE_H

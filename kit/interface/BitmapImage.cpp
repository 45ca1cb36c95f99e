/*
 * Turns kit bitmaps into Qt images, pixel by pixel. ImageFromBitmap makes a transparent image of
 * the bitmap's size and lets DrawBitmapIntoImage copy into it; ScaledIcon then resizes such an
 * image. Unusable input gives a null image, or leaves the target image as it was.
 */
#include "BitmapImage.h"

#include "Bitmap.h"
#include "ColorMap.h"

namespace BPrivate {

void DrawBitmapIntoImage(QImage* image, const BBitmap* bitmap, BPoint where, drawing_mode mode)
{
    if (image == nullptr || image->isNull() || bitmap == nullptr || !bitmap->IsValid())
        return;
    // The loop writes whole QRgb values with plain, not premultiplied, alpha, so the pixels must
    // have this layout.
    if (image->format() != QImage::Format_ARGB32)
        *image = image->convertToFormat(QImage::Format_ARGB32);

    const int width = static_cast<int>(bitmap->Bounds().Width()) + 1;
    const int height = static_cast<int>(bitmap->Bounds().Height()) + 1;
    const int left = static_cast<int>(where.x);
    const int top = static_cast<int>(where.y);
    const uint8* bits = static_cast<const uint8*>(bitmap->Bits());
    const rgb_color* map = SystemColorMap();

    for (int row = 0; row < height; row++) {
        const int y = top + row;
        // Clipping is done per row and per pixel, so `where` may be negative: with top -2, drawing
        // starts at the bitmap's third row.
        if (y < 0 || y >= image->height())
            continue;
        const uint8* source = bits + row * bitmap->BytesPerRow();
        QRgb* target = reinterpret_cast<QRgb*>(image->scanLine(y));
        for (int column = 0; column < width; column++) {
            const int x = left + column;
            if (x < 0 || x >= image->width())
                continue;
            rgb_color color;
            bool transparent;
            if (bitmap->ColorSpace() == B_CMAP8) {
                color = map[source[column]];
                transparent = source[column] == B_TRANSPARENT_MAGIC_CMAP8;
            } else {
                const uint8* pixel = source + column * 4;
                color = rgb_color{pixel[2], pixel[1], pixel[0], pixel[3]};
                transparent = pixel[3] == 0;
            }
            // Only full transparency is skipped. A pixel with alpha 128 replaces the target pixel
            // and its alpha; nothing is blended.
            if (transparent && mode == B_OP_OVER)
                continue;
            target[x] = qRgba(color.red, color.green, color.blue, color.alpha);
        }
    }
}

QImage ImageFromBitmap(const BBitmap* bitmap)
{
    if (bitmap == nullptr || !bitmap->IsValid())
        return QImage();
    QImage image(static_cast<int>(bitmap->Bounds().Width()) + 1,
                 static_cast<int>(bitmap->Bounds().Height()) + 1, QImage::Format_ARGB32);
    // A new QImage's pixels are uninitialised.
    image.fill(Qt::transparent);
    DrawBitmapIntoImage(&image, bitmap, BPoint(0, 0), B_OP_COPY);
    return image;
}

QImage ScaledIcon(const QImage& image, int size)
{
    if (image.isNull() || size <= 0)
        return QImage();
    return image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

} // namespace BPrivate

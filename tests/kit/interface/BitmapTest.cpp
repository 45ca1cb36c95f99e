/*
 * Checks the bitmap class, the 8-bit system colour map and the helpers that turn bitmaps into Qt
 * images. The first tests look at a bitmap's memory: row padding, the initial fill and how bounds
 * that cannot be used are refused. The colour map test then ties indices to colours in both
 * directions. The drawing tests build on both: MakeStripes supplies a half transparent source, and
 * the pixels of a red QImage show what was drawn and what was left alone.
 */
#include <gtest/gtest.h>

#include <QImage>

#include <set>
#include <tuple>

#include <Bitmap.h>
#include <BitmapImage.h>
#include <ColorMap.h>

namespace {

// The caller owns the result. Only the lower half is written; the upper half relies on a new
// B_CMAP8 bitmap starting out transparent, which NewColourMapBitmapIsTransparent checks.
BBitmap* MakeStripes()
{
    // 16 x 16: the top half transparent, the bottom half alternating two colours.
    BBitmap* bitmap = new BBitmap(BRect(0, 0, 15, 15), B_CMAP8);
    uint8* bits = static_cast<uint8*>(bitmap->Bits());
    for (int row = 8; row < 16; row++) {
        for (int column = 0; column < 16; column++)
            bits[row * bitmap->BytesPerRow() + column] = column % 2 == 0 ? 0 : 215;
    }
    return bitmap;
}

} // namespace

TEST(BitmapTest, RowsArePaddedToFourBytes)
{
    // Bounds include both edges, so BRect(0, 0, 16, 1) is 17 pixels wide and 2 high: 17 bytes are
    // padded to 20 and two rows make 40. BRect(0, 0, 2, 2) in B_RGBA32 needs 3 x 4 = 12 bytes,
    // already a multiple of four, and 36 for three rows.
    const std::tuple<BRect, color_space, int32, int32> cases[] = {
        {BRect(0, 0, 15, 15), B_CMAP8, 16, 256}, {BRect(0, 0, 16, 1), B_CMAP8, 20, 40},
        {BRect(0, 0, 0, 0), B_CMAP8, 4, 4},      {BRect(10, 10, 25, 25), B_CMAP8, 16, 256},
        {BRect(0, 0, 2, 2), B_RGBA32, 12, 36},
    };
    for (const auto& [bounds, space, bytesPerRow, length] : cases) {
        BBitmap bitmap(bounds, space);
        ASSERT_TRUE(bitmap.IsValid());
        EXPECT_EQ(bitmap.BytesPerRow(), bytesPerRow);
        EXPECT_EQ(bitmap.BitsLength(), length);
        EXPECT_EQ(bitmap.Bounds(), bounds);
        EXPECT_EQ(bitmap.ColorSpace(), space);
    }
}

TEST(BitmapTest, NewColourMapBitmapIsTransparent)
{
    BBitmap bitmap(BRect(0, 0, 15, 15), B_CMAP8);
    const uint8* bits = static_cast<const uint8*>(bitmap.Bits());
    for (int32 i = 0; i < bitmap.BitsLength(); i++)
        ASSERT_EQ(bits[i], B_TRANSPARENT_MAGIC_CMAP8);
}

TEST(BitmapTest, RefusesEmptyOrHugeBoundsAndUnknownSpaces)
{
    // A refused bitmap must still be constructible and report no memory, so a caller can find the
    // failure through InitCheck instead of an exception.
    const std::tuple<BRect, color_space> cases[] = {
        {BRect(), B_CMAP8},
        {BRect(0, 0, 15, -1), B_CMAP8},
        {BRect(0, 0, 1e9f, 1e9f), B_CMAP8},
        {BRect(0, 0, 15, 15), B_NO_COLOR_SPACE},
    };
    for (const auto& [bounds, space] : cases) {
        BBitmap bitmap(bounds, space);
        EXPECT_FALSE(bitmap.IsValid());
        EXPECT_NE(bitmap.InitCheck(), B_OK);
        EXPECT_EQ(bitmap.Bits(), nullptr);
        EXPECT_EQ(bitmap.BitsLength(), 0);
    }
}

TEST(ColorMapTest, OpaqueEntriesAreDistinctAndTheLastIsTransparent)
{
    const rgb_color* map = BPrivate::SystemColorMap();
    EXPECT_EQ(map[B_TRANSPARENT_MAGIC_CMAP8].alpha, 0);
    std::set<std::tuple<int, int, int>> seen;
    for (int index = 0; index < 255; index++) {
        EXPECT_EQ(map[index].alpha, 255) << index;
        seen.insert({map[index].red, map[index].green, map[index].blue});
        // The way back from colour to index gives the same index only if no two opaque entries
        // share a colour; the size of the set below checks that separately.
        EXPECT_EQ(BPrivate::IndexForColor(map[index].red, map[index].green, map[index].blue),
                  index);
    }
    EXPECT_EQ(seen.size(), 255u);
    EXPECT_EQ(map[0], (rgb_color{0, 0, 0, 255}));
    EXPECT_EQ(map[215], (rgb_color{255, 255, 255, 255}));
}

TEST(BitmapImageTest, OverLeavesTheViewColourExactlyWhereTheIndexIsTransparent)
{
    std::unique_ptr<BBitmap> bitmap(MakeStripes());
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(qRgba(255, 0, 0, 255));
    BPrivate::DrawBitmapIntoImage(&image, bitmap.get(), BPoint(0, 0), B_OP_OVER);

    const uint8* bits = static_cast<const uint8*>(bitmap->Bits());
    const rgb_color* map = BPrivate::SystemColorMap();
    for (int y = 0; y < 16; y++) {
        for (int x = 0; x < 16; x++) {
            // Rows are addressed through BytesPerRow, not the width, because a row may end in
            // padding.
            const uint8 index = bits[y * bitmap->BytesPerRow() + x];
            const QRgb expected =
                index == B_TRANSPARENT_MAGIC_CMAP8
                    ? qRgba(255, 0, 0, 255)
                    : qRgba(map[index].red, map[index].green, map[index].blue, 255);
            ASSERT_EQ(image.pixel(x, y), expected) << x << "," << y;
        }
    }
}

TEST(BitmapImageTest, CopyDrawsTransparentPixelsTooAndClipsAtTheEdges)
{
    std::unique_ptr<BBitmap> bitmap(MakeStripes());
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(qRgba(255, 0, 0, 255));
    // With the offset (-4, 4), image pixel (x, y) comes from bitmap pixel (x + 4, y - 4). Row 3
    // therefore lies above the bitmap and stays red, while (0, 4) takes the transparent pixel (4,
    // 0) and loses its alpha.
    BPrivate::DrawBitmapIntoImage(&image, bitmap.get(), BPoint(-4, 4), B_OP_COPY);
    EXPECT_EQ(image.pixel(0, 3), qRgba(255, 0, 0, 255));
    EXPECT_EQ(qAlpha(image.pixel(0, 4)), 0);
    // Row 8 of the bitmap lands on row 12; its column 4 (index 0, black) on column 0 and its
    // last column (index 215, white) on column 11; columns 12 to 15 stay as they were.
    EXPECT_EQ(image.pixel(0, 12), qRgba(0, 0, 0, 255));
    EXPECT_EQ(image.pixel(11, 12), qRgba(255, 255, 255, 255));
    EXPECT_EQ(image.pixel(12, 12), qRgba(255, 0, 0, 255));
    EXPECT_EQ(image.pixel(15, 15), qRgba(255, 0, 0, 255));
}

TEST(BitmapImageTest, ScalingKeepsPixelsSharp)
{
    std::unique_ptr<BBitmap> bitmap(MakeStripes());
    const QImage image = BPrivate::ImageFromBitmap(bitmap.get());
    ASSERT_EQ(image.size(), QSize(16, 16));
    for (int size : {32, 48}) {
        const QImage scaled = BPrivate::ScaledIcon(image, size);
        ASSERT_EQ(scaled.size(), QSize(size, size));
        // The sizes are whole multiples of 16, so each source pixel must become a solid square: at
        // size 48 the factor is 3 and column 47 comes from 47 / 3 = 15. Smoothing would blend
        // colours along the stripes and fail here.
        const int factor = size / 16;
        for (int y = 0; y < size; y++) {
            for (int x = 0; x < size; x++)
                ASSERT_EQ(scaled.pixel(x, y), image.pixel(x / factor, y / factor));
        }
    }
    EXPECT_TRUE(BPrivate::ImageFromBitmap(nullptr).isNull());
}

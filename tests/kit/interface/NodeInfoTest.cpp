/*
 * Checks that BNodeInfo gets the right icon for a file, with the test's own executable as a file
 * that has one and /bin/true as a file that has none. In each case a BNode made from a path is
 * handed to a BNodeInfo, and GetIcon draws into an 8-bit BBitmap, whose pixels and noted icon file
 * are then examined. Refusals are checked by their exact error codes where the cause is a bad
 * bitmap, a missing icon or a missing node.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <string>

#include <Bitmap.h>
#include <ColorMap.h>
#include <Node.h>
#include <NodeInfo.h>

namespace {

// The link's text comes without a closing zero, so one byte of the buffer is kept back for it.
// When readlink fails it returns -1, and the path is then empty.
std::string OwnPath()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    path[length > 0 ? length : 0] = '\0';
    return path;
}

} // namespace

TEST(NodeInfoTest, TheSmallIconIsAnOutlinedFigureClearOfItsEdges)
{
    BNode node(OwnPath().c_str());
    BNodeInfo info(&node);
    ASSERT_EQ(info.InitCheck(), B_OK);
    BBitmap icon(BRect(0, 0, 15, 15), B_CMAP8);
    EXPECT_STREQ(icon._IconFile(), "");
    ASSERT_EQ(info.GetIcon(&icon, B_MINI_ICON), B_OK);
    // The tray draws the icon of the file it names from that file's vector source.
    EXPECT_EQ(icon._IconFile(), OwnPath());

    // The tint shows all round the figure, so that no part of it runs into the panel; the
    // figure has a dark outline around a light body, so that it reads on any tint.
    const uint8* bits = static_cast<const uint8*>(icon.Bits());
    const rgb_color* map = BPrivate::SystemColorMap();
    int dark = 0;
    int light = 0;
    for (int row = 0; row < 16; row++) {
        for (int column = 0; column < 16; column++) {
            // Rows are stepped by BytesPerRow, as a row in memory may be longer than its 16
            // pixels.
            const uint8 index = bits[row * icon.BytesPerRow() + column];
            if (row == 0 || row == 15 || column == 0 || column == 15) {
                EXPECT_EQ(index, B_TRANSPARENT_MAGIC_CMAP8) << row << "/" << column;
                continue;
            }
            if (index == B_TRANSPARENT_MAGIC_CMAP8)
                continue;
            // The weights add up to 10, so white gives 255. Pure red gives 255 * 3 / 10 = 76,
            // which counts as neither dark nor light.
            const int luminance =
                (map[index].red * 3 + map[index].green * 6 + map[index].blue) / 10;
            dark += luminance < 64;
            light += luminance > 192;
        }
    }
    EXPECT_GT(dark, 30);
    EXPECT_GT(light, 30);
}

TEST(NodeInfoTest, TheLargeIconFillsA32By32Bitmap)
{
    BNode node(OwnPath().c_str());
    BNodeInfo info(&node);
    BBitmap icon(BRect(0, 0, 31, 31), B_CMAP8);
    ASSERT_EQ(info.GetIcon(&icon), B_OK);
    const uint8* bits = static_cast<const uint8*>(icon.Bits());
    int drawn = 0;
    for (int32 i = 0; i < icon.BitsLength(); i++)
        drawn += bits[i] != B_TRANSPARENT_MAGIC_CMAP8;
    // An unscaled 16 by 16 icon covers 256 of the 1024 pixels at most, so it would fail here.
    EXPECT_GT(drawn, 256);
}

TEST(NodeInfoTest, RefusesBitmapsThatDoNotFitAndFilesWithoutIcons)
{
    BNode node(OwnPath().c_str());
    BNodeInfo info(&node);
    BBitmap large(BRect(0, 0, 31, 31), B_CMAP8);
    // The edges are inclusive: a bottom of 14 makes 15 rows, one too few.
    BBitmap narrow(BRect(0, 0, 15, 14), B_CMAP8);
    BBitmap colour(BRect(0, 0, 15, 15), B_RGBA32);
    EXPECT_EQ(info.GetIcon(&large, B_MINI_ICON), B_BAD_VALUE);
    EXPECT_EQ(info.GetIcon(&narrow, B_MINI_ICON), B_BAD_VALUE);
    EXPECT_EQ(info.GetIcon(&colour, B_MINI_ICON), B_BAD_VALUE);
    EXPECT_EQ(info.GetIcon(nullptr, B_MINI_ICON), B_BAD_VALUE);

    BNode other("/bin/true");
    BNodeInfo otherInfo(&other);
    ASSERT_EQ(otherInfo.InitCheck(), B_OK);
    BBitmap icon(BRect(0, 0, 15, 15), B_CMAP8);
    EXPECT_EQ(otherInfo.GetIcon(&icon, B_MINI_ICON), B_NAME_NOT_FOUND);
    EXPECT_STREQ(icon._IconFile(), "");
    const uint8* bits = static_cast<const uint8*>(icon.Bits());
    for (int32 i = 0; i < icon.BitsLength(); i++)
        ASSERT_EQ(bits[i], B_TRANSPARENT_MAGIC_CMAP8);

    BNode missing("/nonexistent/file");
    EXPECT_NE(BNodeInfo(&missing).InitCheck(), B_OK);
    EXPECT_EQ(BNodeInfo(nullptr).InitCheck(), B_BAD_VALUE);
    EXPECT_EQ(BNodeInfo().GetIcon(&icon, B_MINI_ICON), B_NO_INIT);
}

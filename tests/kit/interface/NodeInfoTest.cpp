#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <string>

#include <Bitmap.h>
#include <Node.h>
#include <NodeInfo.h>

namespace {

std::string OwnPath()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    path[length > 0 ? length : 0] = '\0';
    return path;
}

} // namespace

TEST(NodeInfoTest, TheSmallIconIsTransparentAroundRowsFiveToEleven)
{
    BNode node(OwnPath().c_str());
    BNodeInfo info(&node);
    ASSERT_EQ(info.InitCheck(), B_OK);
    BBitmap icon(BRect(0, 0, 15, 15), B_CMAP8);
    ASSERT_EQ(info.GetIcon(&icon, B_MINI_ICON), B_OK);

    const uint8* bits = static_cast<const uint8*>(icon.Bits());
    int transparent = 0;
    for (int row = 0; row < 16; row++) {
        int drawn = 0;
        for (int column = 0; column < 16; column++) {
            if (bits[row * icon.BytesPerRow() + column] == B_TRANSPARENT_MAGIC_CMAP8)
                transparent++;
            else
                drawn++;
        }
        if (row < 5 || row > 11) {
            EXPECT_EQ(drawn, 0) << "row " << row;
        } else if (row == 5 || row == 11) {
            EXPECT_GT(drawn, 0) << "row " << row;
        }
    }
    EXPECT_EQ(transparent, 178);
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
    EXPECT_GT(drawn, 256);
}

TEST(NodeInfoTest, RefusesBitmapsThatDoNotFitAndFilesWithoutIcons)
{
    BNode node(OwnPath().c_str());
    BNodeInfo info(&node);
    BBitmap large(BRect(0, 0, 31, 31), B_CMAP8);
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
    const uint8* bits = static_cast<const uint8*>(icon.Bits());
    for (int32 i = 0; i < icon.BitsLength(); i++)
        ASSERT_EQ(bits[i], B_TRANSPARENT_MAGIC_CMAP8);

    BNode missing("/nonexistent/file");
    EXPECT_NE(BNodeInfo(&missing).InitCheck(), B_OK);
    EXPECT_EQ(BNodeInfo(nullptr).InitCheck(), B_BAD_VALUE);
    EXPECT_EQ(BNodeInfo().GetIcon(&icon, B_MINI_ICON), B_NO_INIT);
}

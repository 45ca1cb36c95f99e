// The icon drawn from its SVG source, as the build draws it for the icon theme.
#include <gtest/gtest.h>

#include <QImage>
#include <QSet>

#include <cstdlib>
#include <string>

#include "TestSupport.h"

namespace {

int Render(const std::string& mode, const std::string& svg, const std::string& target)
{
    const std::string command =
        std::string(ICON_RENDER_PATH) + " " + mode + " '" + svg + "' '" + target + "' 2>/dev/null";
    return std::system(command.c_str());
}

} // namespace

TEST(IconRenderTest, TheThemeGetsEverySizeDrawnSmoothlyFromTheVector)
{
    TestFolder folder;
    ASSERT_EQ(Render("theme", ICON_SOURCE_PATH, folder.Path()), 0);
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const std::string path = folder / (std::to_string(size) + "x" + std::to_string(size) +
                                           "/apps/corvane-log-viewer.png");
        const QImage image(QString::fromStdString(path));
        ASSERT_FALSE(image.isNull()) << path;
        EXPECT_EQ(image.size(), QSize(size, size)) << path;
    }
    EXPECT_EQ(ReadFile(folder / "scalable/apps/corvane-log-viewer.svg"),
              ReadFile(ICON_SOURCE_PATH));

    // Not 16 pixels enlarged: the large size has edges drawn at its own resolution, so a row
    // across it changes colour at many more places than 16 blocks would.
    const QImage large(QString::fromStdString(folder / "256x256/apps/corvane-log-viewer.png"));
    QSet<QRgb> colours;
    int changes = 0;
    for (int y = 0; y < 256; y++) {
        for (int x = 1; x < 256; x++) {
            colours.insert(large.pixel(x, y));
            changes += large.pixel(x, y) != large.pixel(x - 1, y);
        }
    }
    EXPECT_GT(colours.size(), 64);
    int blockEdges = 0;
    for (int y = 0; y < 256; y++) {
        for (int x = 16; x < 256; x += 16)
            blockEdges += large.pixel(x, y) != large.pixel(x - 1, y);
    }
    EXPECT_GT(changes, 4 * blockEdges);
}

TEST(IconRenderTest, ASourceThatIsNotSvgIsRefused)
{
    TestFolder folder;
    WriteFile(folder / "broken.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><g>");
    EXPECT_NE(Render("theme", folder / "broken.svg", folder / "theme"), 0);
    EXPECT_NE(Render("resources", folder / "broken.svg", folder / "IconData.h"), 0);
    EXPECT_NE(Render("resources", folder / "missing.svg", folder / "IconData.h"), 0);
}

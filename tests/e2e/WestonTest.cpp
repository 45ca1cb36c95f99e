// The program on a Wayland compositor without the layer shell: weston run headless, its
// output as weston's own screenshooter takes it, with no tray on the test's session bus.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "DesktopSupport.h"

namespace {

class WestonTest : public DesktopTest
{
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        char folder[] = "/tmp/corvane-weston-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        fRuntime = folder;
        // --debug lets the screenshooter in.
        ASSERT_TRUE(fCompositor.Start({"weston", "--backend=headless-backend.so", "--use-pixman",
                                       "--debug", "--width=1024", "--height=768",
                                       "--socket=wayland-corvane", "--idle-time=0"},
                                      {"XDG_RUNTIME_DIR=" + fRuntime}));
        ASSERT_TRUE(WaitUntil([this] {
            return std::filesystem::exists(fRuntime + "/wayland-corvane");
        })) << "weston is in scripts/install-deps.sh";
    }

    void TearDown() override
    {
        fViewer.Stop(SIGTERM);
        fCompositor.Stop();
        std::filesystem::remove_all(fRuntime);
    }

    // What the output shows, as weston-screenshooter saves it; a null image when it failed.
    QImage Screenshot() const
    {
        const std::string folder = fRuntime + "/shots";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directory(folder);
        const std::string command = "cd '" + folder + "' && XDG_RUNTIME_DIR='" + fRuntime +
                                    "' WAYLAND_DISPLAY=wayland-corvane weston-screenshooter "
                                    ">/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            return QImage();
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            return QImage(QString::fromStdString(entry.path().string()));
        return QImage();
    }

    // The icon's tint, idle grey, as its 32 x 32 window shows it: 560 of its pixels.
    bool ShowsIcon() const
    {
        const QImage shot = Screenshot().convertToFormat(QImage::Format_RGB32);
        int grey = 0;
        for (int y = 0; y < shot.height(); y++) {
            const QRgb* row = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
            for (int x = 0; x < shot.width(); x++) {
                if (qRed(row[x]) == 186 && qGreen(row[x]) == 186 && qBlue(row[x]) == 186)
                    grey++;
            }
        }
        return grey >= 400;
    }

    std::string fRuntime;
    Talker fCompositor;
};

// No layer shell to put the icon in a corner: it has its small window, wherever weston puts it.
TEST_F(WestonTest, WithoutALayerShellTheIconHasItsSmallWindow)
{
    ASSERT_FALSE(ShowsIcon());
    ASSERT_TRUE(
        fViewer.Start({"--port", Port()}, fConfig,
                      {"WAYLAND_DISPLAY=" + fRuntime + "/wayland-corvane",
                       "QT_QPA_PLATFORM=wayland", "DBUS_SESSION_BUS_ADDRESS=" + fAddress}) &&
        fViewer.WaitForOutput("Listening\n"))
        << fViewer.Errors();
    EXPECT_TRUE(WaitUntil([this] { return ShowsIcon(); }));
    ASSERT_EQ(SendTraps({"--count", "5", "127.0.0.1", Port()}), 0);
    EXPECT_EQ(CountLines(WaitForLines(fLog, 5)), 5u);
}

} // namespace

// The program on Wayland: sway run headless by a user of its own (it is no program for root),
// with the test's D-Bus tray on a session bus of the test's own, or with no tray at all. The
// viewer's windows are seen as sway's tree of views shows them, what is on the output as grim
// takes it; the pointer is a virtual pointer device of sway's, which has no input device of
// its own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "DesktopSupport.h"

namespace {

// A user id that no other program here runs under.
constexpr uid_t kCompositorUser = 61234;

// The output, and where the icon sits without a tray: 32 x 32, 8 pixels from the bottom and
// the right edge.
constexpr int kOutputWidth = 1024;
constexpr int kOutputHeight = 768;
constexpr int kIconLeft = kOutputWidth - 8 - 32;
constexpr int kIconTop = kOutputHeight - 8 - 32;
// The middle of the icon, where the pointer presses it.
constexpr int kIconX = kIconLeft + 16;
constexpr int kIconY = kIconTop + 16;
// Inside the menu's last entry, "Quit": the menu opens above the point pressed and to its left.
constexpr int kQuitX = kIconX - 40;
constexpr int kQuitY = kIconY - 8;

// The buttons and keys as the kernel numbers them.
const std::string kPrimary = "272";
const std::string kSecondary = "273";
const std::string kEscape = "1";
const std::string kEnter = "28";
const std::string kDown = "108";

struct Pixel
{
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    bool operator==(const Pixel&) const = default;
};

struct View
{
    long id = 0;
    std::string name;
    int width = 0;
    bool visible = false;
    bool focused = false;
};

// The text between the key and the next comma or brace, after the last occurrence of the key
// before the place.
std::string ValueBefore(const std::string& tree, const std::string& key, size_t place)
{
    const size_t at = tree.rfind("\"" + key + "\": ", place);
    if (at == std::string::npos)
        return std::string();
    const size_t begin = at + key.size() + 4;
    return tree.substr(begin, tree.find_first_of(",}\n", begin) - begin);
}

class WaylandTest : public DesktopTest
{
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        // Under the leak checker the viewer's stacks are taken in full: Qt's Wayland plugin
        // keeps objects until the process ends, and only a full stack names it.
        const char* leakOptions = std::getenv("LSAN_OPTIONS");
        setenv("LSAN_OPTIONS",
               (std::string(leakOptions != nullptr ? leakOptions : "") + ":fast_unwind_on_malloc=0")
                   .c_str(),
               1);
        char folder[] = "/tmp/corvane-sway-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        fRuntime = folder;
        ASSERT_EQ(chown(folder, kCompositorUser, kCompositorUser), 0);
        const std::string config = fRuntime + "/config";
        WriteFile(config, "output HEADLESS-1 resolution " + std::to_string(kOutputWidth) + "x" +
                              std::to_string(kOutputHeight) + "\n");
        chmod(config.c_str(), 0644);
        const std::string user = std::to_string(kCompositorUser);
        ASSERT_TRUE(fCompositor.Start(
            {"setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups", "env", "-i",
             "XDG_RUNTIME_DIR=" + fRuntime, "HOME=" + fRuntime, "WLR_BACKENDS=headless",
             "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman", "sway", "-c", config}));
        ASSERT_TRUE(WaitUntil([this] { return !_Socket("sway-ipc.").empty(); }))
            << "sway is in scripts/install-deps.sh";
        ASSERT_TRUE(WaitUntil([this] { return !_Socket("wayland-").empty(); }));
    }

    void TearDown() override
    {
        fViewer.Stop(SIGTERM);
        fCompositor.Stop();
        std::filesystem::remove_all(fRuntime);
    }

    bool StartViewerOnWayland()
    {
        return fViewer.Start({"--port", Port()}, fConfig,
                             {"WAYLAND_DISPLAY=" + fRuntime + "/" + _Socket("wayland-"),
                              "QT_QPA_PLATFORM=wayland", "DBUS_SESSION_BUS_ADDRESS=" + fAddress}) &&
               fViewer.WaitForOutput("Listening\n");
    }

    // The views of the program's windows that are wider than the tray's icon.
    std::vector<View> ViewerViews()
    {
        Talker ask;
        std::vector<View> views;
        if (!ask.Start(
                {"swaymsg", "-s", fRuntime + "/" + _Socket("sway-ipc."), "-t", "get_tree"}) ||
            ask.WaitFor("\n}\n") == std::string::npos)
            return views;
        const std::string tree = ask.Output();
        const std::string appId = "\"app_id\": \"net.mossgrave.CorvaneLogViewer\"";
        for (size_t at = tree.find(appId); at != std::string::npos; at = tree.find(appId, at + 1)) {
            View view;
            view.id = std::atol(ValueBefore(tree, "id", at).c_str());
            view.name = ValueBefore(tree, "name", at);
            const size_t geometry = tree.rfind("\"geometry\": {", at);
            view.width = std::atoi(ValueBefore(tree, "width", tree.find('}', geometry)).c_str());
            view.focused = ValueBefore(tree, "focused", geometry) == "true";
            const size_t visible = tree.find("\"visible\": ", at);
            view.visible = tree.compare(visible + 11, 4, "true") == 0;
            if (view.width > 64)
                views.push_back(view);
        }
        return views;
    }

    bool ViewerShownAndFocused()
    {
        const std::vector<View> views = ViewerViews();
        return views.size() == 1 && views[0].name == "\"Corvane Log Viewer\"" && views[0].visible &&
               views[0].focused;
    }

    // The program's views as sway has them, for a failure's message.
    std::string DescribeViews()
    {
        std::string text = "views:";
        for (const View& view : ViewerViews())
            text += " " + view.name + (view.visible ? " visible" : " hidden") +
                    (view.focused ? " focused" : " unfocused") + ";";
        if (!fViewer.Running())
            text += " the program has ended: " + fViewer.Errors();
        return text;
    }

    // Whether sway has any window of the program, the icon's included.
    bool AnyViewerView()
    {
        Talker ask;
        if (!ask.Start(
                {"swaymsg", "-s", fRuntime + "/" + _Socket("sway-ipc."), "-t", "get_tree"}) ||
            ask.WaitFor("\n}\n") == std::string::npos)
            return true;
        return ask.Output().find("\"app_id\": \"net.mossgrave.CorvaneLogViewer\"") !=
               std::string::npos;
    }

    bool Swaymsg(const std::vector<std::string>& command)
    {
        std::vector<std::string> arguments{"swaymsg", "-s", fRuntime + "/" + _Socket("sway-ipc.")};
        arguments.insert(arguments.end(), command.begin(), command.end());
        Talker ask;
        return ask.Start(arguments) && ask.WaitFor("success") != std::string::npos;
    }

    // What the output shows in the rectangle, row by row, as grim takes it; empty when grim
    // failed.
    std::vector<Pixel> Pixels(int x, int y, int width, int height)
    {
        const std::string command = "WAYLAND_DISPLAY=" + fRuntime + "/" + _Socket("wayland-") +
                                    " grim -t ppm -g '" + std::to_string(x) + "," +
                                    std::to_string(y) + " " + std::to_string(width) + "x" +
                                    std::to_string(height) + "' - 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr)
            return {};
        std::vector<Pixel> pixels = ReadPicture(pipe, width, height);
        pclose(pipe);
        return pixels;
    }

    // A binary PPM of the size given, as grim and corvane-tip-picture write it; empty when it
    // is not.
    static std::vector<Pixel> ReadPicture(FILE* pipe, int width, int height)
    {
        int pictureWidth = 0;
        int pictureHeight = 0;
        int maximum = 0;
        std::vector<Pixel> pixels;
        if (fscanf(pipe, "P6 %d %d %d", &pictureWidth, &pictureHeight, &maximum) == 3 &&
            fgetc(pipe) != EOF && pictureWidth == width && pictureHeight == height &&
            maximum == 255) {
            pixels.resize(static_cast<size_t>(width) * height);
            if (fread(pixels.data(), 3, pixels.size(), pipe) != pixels.size())
                pixels.clear();
        }
        return pixels;
    }

    // The program's icon in the corner: the tint (idle grey, or the red or green of the last
    // entry) around the white and black of its picture.
    bool CornerShowsIcon()
    {
        const std::vector<Pixel> pixels = Pixels(kIconLeft, kIconTop, 32, 32);
        int tint = 0;
        int white = 0;
        for (const Pixel& pixel : pixels) {
            if (pixel == Pixel{186, 186, 186} || pixel == Pixel{255, 0, 0} ||
                pixel == Pixel{0, 252, 0})
                tint++;
            else if (pixel == Pixel{255, 255, 255})
                white++;
        }
        return tint >= 400 && white >= 100;
    }

    // Where the menu's Quit shows while the menu is open.
    std::vector<Pixel> QuitEntryPixels() { return Pixels(kQuitX - 30, kQuitY - 6, 40, 12); }

    // The tooltip's text drawn by Qt on this display in a picture of the size given, as
    // corvane-tip-picture draws it; its background's colour.
    std::vector<Pixel> TipPicture(int width, int height, const std::string& text, Pixel& base)
    {
        std::string quoted;
        for (char character : text)
            quoted += character == '\'' ? std::string("'\\''") : std::string(1, character);
        const std::string command =
            "WAYLAND_DISPLAY=" + fRuntime + "/" + _Socket("wayland-") + " XDG_CONFIG_HOME='" +
            fConfig + "' QT_QPA_PLATFORM=wayland " TIP_PICTURE_PATH " " + std::to_string(width) +
            " " + std::to_string(height) + " '" + quoted + "' 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr)
            return {};
        unsigned colour = 0;
        std::vector<Pixel> pixels;
        if (fscanf(pipe, "base %x ", &colour) == 1) {
            base = Pixel{uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)};
            pixels = ReadPicture(pipe, width, height);
        }
        pclose(pipe);
        return pixels;
    }

    // Whether a tooltip shows above the corner icon that holds this text and nothing else: its
    // inside (the tooltip's background within its one-pixel frame) as the output shows it,
    // pixel for pixel against the text drawn in a picture of the tooltip's size. What differs,
    // in `found`.
    bool ShowsToolTip(const std::string& text, std::string& found)
    {
        constexpr int kTop = kIconTop - 64;
        constexpr int kWidth = kIconLeft + 32;
        constexpr int kHeight = 64;
        Pixel base{};
        if (TipPicture(1, 1, "", base).empty()) {
            found = "corvane-tip-picture did not draw";
            return false;
        }
        const std::vector<Pixel> shot = Pixels(0, kTop, kWidth, kHeight);
        if (shot.empty()) {
            found = "grim took nothing";
            return false;
        }
        int left = kWidth;
        int top = kHeight;
        int right = -1;
        int bottom = -1;
        for (int y = 0; y < kHeight; y++) {
            for (int x = 0; x < kWidth; x++) {
                if (shot[static_cast<size_t>(y) * kWidth + x] == base) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        }
        if (right < 0) {
            found = "no tooltip";
            return false;
        }
        const int width = right - left + 3;
        const int height = bottom - top + 3;
        const std::vector<Pixel> picture = TipPicture(width, height, text, base);
        if (picture.empty()) {
            found = "corvane-tip-picture did not draw";
            return false;
        }
        int differing = 0;
        for (int y = 1; y < height - 1; y++) {
            for (int x = 1; x < width - 1; x++) {
                differing += !(shot[static_cast<size_t>(top + y - 1) * kWidth + left + x - 1] ==
                               picture[static_cast<size_t>(y) * width + x]);
            }
        }
        found = "a tooltip of " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels, " + std::to_string(differing) + " of them other than the text's";
        return differing == 0;
    }

    // A pointer device of sway's. Started before the viewer, as a mouse is there before the
    // program: the seat gets its pointer with the device, and a click that comes before the
    // program has taken the new pointer in reaches nobody.
    bool StartPointer(Talker& pointer)
    {
        return pointer.Start({WAYLAND_POINTER_PATH, std::to_string(kOutputWidth),
                              std::to_string(kOutputHeight)},
                             {"WAYLAND_DISPLAY=" + fRuntime + "/" + _Socket("wayland-")}) &&
               pointer.WaitFor("ready\n") != std::string::npos;
    }

    // Each line once sway has taken the one before; "wait N" waits N ms here.
    static bool Point(Talker& pointer, const std::vector<std::string>& lines)
    {
        for (const std::string& line : lines) {
            if (line.rfind("wait ", 0) == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(line.c_str() + 5)));
                continue;
            }
            const size_t from = pointer.Output().size();
            pointer.Say(line);
            if (pointer.WaitFor("ok\n", from) == std::string::npos)
                return false;
        }
        return true;
    }

    static std::string At(int x, int y)
    {
        return "move " + std::to_string(x) + " " + std::to_string(y);
    }

    // The close box of the viewer's window, as sway's kill sends it.
    bool CloseViewerWindow()
    {
        const std::vector<View> views = ViewerViews();
        if (views.empty())
            return false;
        return Swaymsg({"[con_id=" + std::to_string(views.front().id) + "]", "kill"}) &&
               WaitUntil([this] { return ViewerViews().empty(); });
    }

    std::string _Socket(const std::string& prefix) const
    {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(fRuntime, error)) {
            const std::string name = entry.path().filename();
            if (name.rfind(prefix, 0) == 0 && name.find(".lock") == std::string::npos)
                return name;
        }
        return std::string();
    }

    std::string fRuntime;
    Talker fCompositor;
};

TEST_F(WaylandTest, StartsHiddenCloseHidesAndTheTrayBringsItForward)
{
    Talker tray;
    ASSERT_TRUE(StartTray(tray));
    ASSERT_TRUE(StartViewerOnWayland()) << fViewer.Errors();
    ASSERT_NE(WaitForMenu(tray, 0), std::string::npos) << tray.Output();
    EXPECT_TRUE(ViewerViews().empty()) << "the window starts unmapped";

    // Rows arrive while it is hidden.
    ASSERT_EQ(SendTraps({"--count", "20", "127.0.0.1", Port()}), 0);
    EXPECT_EQ(CountLines(WaitForLines(fLog, 20)), 20u);

    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        tray.Say("activate");
        ASSERT_TRUE(WaitUntil([this] { return ViewerShownAndFocused(); }))
            << DescribeViews() << "; a click on the tray brings the window";
        const long id = ViewerViews().front().id;
        // The close box, as sway's kill sends it.
        Talker close;
        ASSERT_TRUE(close.Start({"swaymsg", "-s", fRuntime + "/" + _Socket("sway-ipc."),
                                 "[con_id=" + std::to_string(id) + "]", "kill"}));
        EXPECT_TRUE(WaitUntil([this] { return ViewerViews().empty(); }))
            << "the close box unmaps the window";
        EXPECT_TRUE(fViewer.Running());
    }
    ASSERT_EQ(SendTraps({"--count", "20", "127.0.0.1", Port()}), 0);
    EXPECT_EQ(CountLines(WaitForLines(fLog, 40)), 40u);
}

// A bus client hands the item an activation token far longer than any compositor's, as the
// click's: passed on, it would not fit in one message to the compositor, and the program would
// lose its connection and end. It is refused, and the tray's click brings the window as ever.
TEST_F(WaylandTest, AnActivationTokenTooLongForTheCompositorIsRefused)
{
    Talker tray;
    ASSERT_TRUE(StartTray(tray));
    ASSERT_TRUE(StartViewerOnWayland()) << fViewer.Errors();
    ASSERT_NE(WaitForMenu(tray, 0), std::string::npos) << tray.Output();
    const size_t start = tray.WaitFor("registered ");
    const std::string service = tray.Output().substr(start, tray.WaitFor("\n", start) - 1 - start);

    Talker client;
    ASSERT_TRUE(client.Start({"/usr/bin/python3", BUS_CALL_PATH, fAddress}))
        << "python3-dbus is in install-deps.sh";
    const std::string item = service + " /StatusNotifierItem org.kde.StatusNotifierItem ";
    client.Say(item + "ProvideXdgActivationToken s " + std::string(5000, 'x'));
    client.Say(item + "Activate ii 0 0");
    EXPECT_NE(client.WaitFor("error org.freedesktop.DBus.Error.InvalidArgs\nreply -\n"),
              std::string::npos)
        << client.Output();
    EXPECT_TRUE(WaitUntil([this] { return ViewerShownAndFocused(); })) << DescribeViews() << "\n"
                                                                       << fViewer.Errors();
    EXPECT_TRUE(fViewer.Running()) << fViewer.Errors();
}

// Without a tray the icon goes on sway's top layer: in the corner, on every workspace, no
// window of its own that sway would float in the middle of the current workspace only.
TEST_F(WaylandTest, WithoutATrayTheIconSitsInTheCornerOnEveryWorkspace)
{
    ASSERT_TRUE(StartViewerOnWayland()) << fViewer.Errors();
    ASSERT_TRUE(WaitUntil([this] { return CornerShowsIcon(); }));
    EXPECT_FALSE(AnyViewerView());

    ASSERT_TRUE(Swaymsg({"workspace", "2"}));
    EXPECT_TRUE(CornerShowsIcon());
    ASSERT_EQ(SendTraps({"--count", "5", "127.0.0.1", Port()}), 0);
    EXPECT_EQ(CountLines(WaitForLines(fLog, 5)), 5u);
    EXPECT_TRUE(CornerShowsIcon());
}

// The icon keeps a strip along the output's bottom, as a panel does: the window the icon brings
// ends above it, so that its scroll bars and corner are never under the icon.
TEST_F(WaylandTest, WindowsEndAboveTheCornerIcon)
{
    Talker pointer;
    ASSERT_TRUE(StartPointer(pointer)) << "sway offers a virtual pointer";
    ASSERT_TRUE(StartViewerOnWayland()) << fViewer.Errors();
    ASSERT_TRUE(WaitUntil([this] { return CornerShowsIcon(); }));
    // The pointer onto the icon first, as the other clicks of this suite: a press in the same
    // breath as the move may reach the icon before the compositor has told it of the pointer.
    ASSERT_TRUE(Point(pointer, {At(kIconX, kIconY)}));
    ASSERT_TRUE(Point(pointer, {"press " + kPrimary, "release " + kPrimary}));
    ASSERT_TRUE(WaitUntil([this] { return ViewerShownAndFocused(); })) << DescribeViews();

    int bottom = 0;
    ASSERT_TRUE(WaitUntil([&] {
        Talker ask;
        if (!ask.Start(
                {"swaymsg", "-s", fRuntime + "/" + _Socket("sway-ipc."), "-t", "get_tree"}) ||
            ask.WaitFor("\n}\n") == std::string::npos)
            return false;
        const std::string tree = ask.Output();
        const size_t at = tree.find("\"app_id\": \"net.mossgrave.CorvaneLogViewer\"");
        const size_t rect = tree.rfind("\"rect\": {", at);
        if (at == std::string::npos || rect == std::string::npos)
            return false;
        const size_t end = tree.find('}', rect);
        bottom = std::atoi(ValueBefore(tree, "y", end).c_str()) +
                 std::atoi(ValueBefore(tree, "height", end).c_str());
        return bottom > 0;
    }));
    EXPECT_LE(bottom, kIconTop - 8) << "the window reaches under the icon";
    EXPECT_GE(bottom, kIconTop - 8 - 2) << "the strip is no higher than the icon and its margins";
    EXPECT_TRUE(CornerShowsIcon());
}

// The corner icon's clicks, pressed with sway's pointer: any press but the secondary button
// alone brings the window, both buttons together in either order open no menu; the secondary
// button alone opens the menu, whose Quit ends the program.
TEST_F(WaylandTest, TheCornerIconsClicksBringTheWindowOrOpenTheMenu)
{
    Talker pointer;
    ASSERT_TRUE(StartPointer(pointer)) << "sway offers a virtual pointer";
    ASSERT_TRUE(StartViewerOnWayland()) << fViewer.Errors();
    ASSERT_TRUE(WaitUntil([this] { return CornerShowsIcon(); }));

    const struct
    {
        const char* name;
        std::vector<std::string> presses;
    } kWindowClicks[] = {
        {"primary", {"press " + kPrimary, "release " + kPrimary}},
        {"secondary, then primary while it is held",
         {"press " + kSecondary, "press " + kPrimary, "release " + kPrimary,
          "release " + kSecondary}},
        {"primary, then secondary while it is held",
         {"press " + kPrimary, "press " + kSecondary, "release " + kSecondary,
          "release " + kPrimary}},
        {"secondary, then primary 30 ms later",
         {"press " + kSecondary, "wait 30", "press " + kPrimary, "release " + kPrimary,
          "release " + kSecondary}},
        {"primary, then secondary 30 ms later",
         {"press " + kPrimary, "wait 30", "press " + kSecondary, "release " + kSecondary,
          "release " + kPrimary}},
    };
    for (const auto& click : kWindowClicks) {
        SCOPED_TRACE(click.name);
        ASSERT_TRUE(Point(pointer, {At(kIconX, kIconY)}));
        ASSERT_TRUE(Point(pointer, click.presses));
        ASSERT_TRUE(WaitUntil([this] { return ViewerShownAndFocused(); })) << DescribeViews();
        // Where Quit would be, had a menu opened with the window.
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(
            Point(pointer, {At(kQuitX, kQuitY), "press " + kPrimary, "release " + kPrimary}));
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(fViewer.Running()) << "no menu opened";
        ASSERT_TRUE(CloseViewerWindow());
    }

    // The menu dismissed by a click elsewhere chooses nothing.
    ASSERT_TRUE(Point(pointer, {At(kIconX, kIconY)}));
    const std::vector<Pixel> withoutMenu = QuitEntryPixels();
    ASSERT_FALSE(withoutMenu.empty());
    ASSERT_TRUE(Point(pointer, {"press " + kSecondary, "release " + kSecondary}));
    ASSERT_TRUE(WaitUntil([&] { return QuitEntryPixels() != withoutMenu; })) << "the menu opens";
    ASSERT_TRUE(Point(pointer, {At(100, 100), "press " + kPrimary, "release " + kPrimary}));
    ASSERT_TRUE(WaitUntil([&] { return QuitEntryPixels() == withoutMenu; })) << "the menu closes";
    ASSERT_TRUE(Point(pointer, {At(kQuitX, kQuitY), "press " + kPrimary, "release " + kPrimary}));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(fViewer.Running());
    EXPECT_TRUE(ViewerViews().empty());

    ASSERT_TRUE(Point(pointer, {At(kIconX, kIconY)}));
    const std::vector<Pixel> beforeMenu = QuitEntryPixels();
    ASSERT_TRUE(Point(pointer, {"press " + kSecondary, "release " + kSecondary}));
    ASSERT_TRUE(WaitUntil([&] { return QuitEntryPixels() != beforeMenu; })) << "the menu opens";
    ASSERT_TRUE(Point(pointer, {At(kQuitX, kQuitY), "press " + kPrimary, "release " + kPrimary}));
    EXPECT_EQ(fViewer.WaitForExit(), 0) << "Quit in the menu ends the program" << fViewer.Errors();
}

// A D-Bus tray that comes takes the icon from the corner; when it goes, the icon is back there.
TEST_F(WaylandTest, TheCornerIconMakesWayForATrayThatComesAndIsBackWhenItGoes)
{
    ASSERT_TRUE(StartViewerOnWayland()) << fViewer.Errors();
    ASSERT_TRUE(WaitUntil([this] { return CornerShowsIcon(); }));
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        Talker tray;
        ASSERT_TRUE(StartTray(tray));
        EXPECT_NE(WaitForMenu(tray, 0), std::string::npos) << tray.Output();
        EXPECT_TRUE(WaitUntil([this] { return !CornerShowsIcon(); }));
        tray.Stop();
        EXPECT_TRUE(WaitUntil([this] { return CornerShowsIcon(); }));
    }
    EXPECT_FALSE(AnyViewerView());
    EXPECT_TRUE(fViewer.Running());
}

// The pointer resting on the corner icon shows its tooltip above it, saying what the status line
// says, and follows the status line while it shows; moving away hides it.
TEST_F(WaylandTest, TheCornerIconsTooltipSaysWhatTheStatusLineSaysWhileThePointerRestsOnIt)
{
    Talker pointer;
    ASSERT_TRUE(StartPointer(pointer));
    ASSERT_TRUE(StartViewerOnWayland()) << fViewer.Errors();
    ASSERT_TRUE(WaitUntil([this] { return CornerShowsIcon(); }));
    const std::string in = "in 198.51.100.7 51234 192.168.1.23 80\n";
    const std::string out = "out 192.168.1.23 50412 203.0.113.34 443\n";
    ASSERT_EQ(SendTraps({"127.0.0.1", Port(), "-"}, in + out + in), 0);
    ASSERT_TRUE(WaitUntilTaken(fPort));
    const auto above = [this] { return Pixels(kIconLeft - 150, kIconTop - 20, 182, 16); };
    const std::vector<Pixel> bare = above();
    ASSERT_FALSE(bare.empty());

    const std::string separator = "  \xc2\xb7  ";
    const auto status = [&](int rows, int inbound, int outbound) {
        const std::string shown = std::to_string(rows);
        return "Corvane Log Viewer: Shown " + shown + " of " + shown + " rows" + separator +
               "Inbound " + std::to_string(inbound) + separator + "Outbound " +
               std::to_string(outbound) + separator + "Lost 0" + separator + "Refused 0" +
               separator + "Listening on port " + Port();
    };
    ASSERT_TRUE(Point(pointer, {At(kIconX, kIconY)}));
    std::string shown;
    EXPECT_TRUE(WaitUntil([&] { return ShowsToolTip(status(3, 2, 1), shown); })) << shown;

    ASSERT_EQ(SendTraps({"127.0.0.1", Port(), "-"}, out + in), 0);
    EXPECT_TRUE(WaitUntil([&] { return ShowsToolTip(status(5, 3, 2), shown); })) << shown;

    ASSERT_TRUE(Point(pointer, {At(300, 300)}));
    EXPECT_TRUE(WaitUntil([&] { return above() == bare; })) << "the tooltip goes";
}

// The corner icon's menu takes the keys while it is open: Escape closes it and gives the
// keyboard back to the window that had it; the arrows pass over the separator; Enter chooses.
TEST_F(WaylandTest, TheCornerIconsMenuAnswersTheKeys)
{
    Talker pointer;
    ASSERT_TRUE(StartPointer(pointer));
    ASSERT_TRUE(StartViewerOnWayland()) << fViewer.Errors();
    ASSERT_TRUE(WaitUntil([this] { return CornerShowsIcon(); }));
    ASSERT_TRUE(Point(pointer, {At(kIconX, kIconY), "press " + kPrimary, "release " + kPrimary}));
    ASSERT_TRUE(WaitUntil([this] { return ViewerShownAndFocused(); })) << DescribeViews();

    // The keys go to the menu once it is on the output, and not before.
    const std::vector<Pixel> withoutMenu = QuitEntryPixels();
    ASSERT_FALSE(withoutMenu.empty());
    ASSERT_TRUE(
        Point(pointer, {At(kIconX, kIconY), "press " + kSecondary, "release " + kSecondary}));
    ASSERT_TRUE(WaitUntil([&] { return QuitEntryPixels() != withoutMenu; })) << "the menu opens";
    ASSERT_TRUE(Point(pointer, {"key " + kEscape}));
    EXPECT_TRUE(WaitUntil([&] { return QuitEntryPixels() == withoutMenu; })) << "the menu closes";
    EXPECT_TRUE(WaitUntil([this] { return ViewerShownAndFocused(); }))
        << "the window has the keyboard again; " << DescribeViews();
    ASSERT_TRUE(Point(pointer, {At(kQuitX, kQuitY), "press " + kPrimary, "release " + kPrimary}));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(fViewer.Running()) << "Escape closed the menu";

    ASSERT_TRUE(Point(pointer, {At(kIconX, kIconY)}));
    const std::vector<Pixel> beforeMenu = QuitEntryPixels();
    ASSERT_TRUE(Point(pointer, {"press " + kSecondary, "release " + kSecondary}));
    ASSERT_TRUE(WaitUntil([&] { return QuitEntryPixels() != beforeMenu; })) << "the menu opens";
    ASSERT_TRUE(Point(pointer, {"key " + kDown, "key " + kDown, "key " + kEnter}));
    EXPECT_EQ(fViewer.WaitForExit(), 0) << "the second entry is Quit" << fViewer.Errors();
}

} // namespace

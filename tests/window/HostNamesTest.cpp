// Host names in the list: View > Host Names, looked up at a DNS server of the test's own.
#include <QAction>
#include <QLineEdit>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <CLVContainerView.h>
#include <DisplayThread.h>
#include <ListArea.h>
#include <MenuItem.h>
#include <ScrollBar.h>

#include "CorvaneWindow.h"
#include "DnsStub.h"
#include "WindowTestSupport.h"

namespace {

const char* kInbound = "in 192.0.2.7 51515 192.168.1.20 80\n";
const char* kOutbound = "out 192.168.1.20 1080 198.51.100.9 443\n";

} // namespace

class HostNamesTest : public WindowFixture
{
protected:
    void SetUp() override
    {
        fStub.AddName("192.0.2.7", "knocker.example");
        fStub.AddName("192.168.1.20", "laptop.lan");
        fStub.AddName("192.168.100.200", "android-5f3a9c.lan");
        CorvaneWindow::SetNameServers(fStub.Server().c_str());
        WindowFixture::SetUp();
        WriteLoggingSettings(fFolder + "/config", fFolder + "/traffic.log");
    }

    void TearDown() override
    {
        WindowFixture::TearDown();
        CorvaneWindow::SetNameServers(nullptr);
    }

    // View > Host Names, chosen on screen.
    void ChooseHostNames()
    {
        BMenuItem* item = Item("View", "Host Names");
        BPrivate::RunOnDisplay([item] { item->_Action()->trigger(); });
        Sync();
    }

    // What the list shows in the cell, as it paints it.
    std::string Shown(int32 row, int32 column)
    {
        std::string text;
        BPrivate::RunOnDisplay([&] {
            auto* area =
                qobject_cast<BPrivate::ListArea*>(List()->ContainerView()->_NativeWidget());
            text = area->ShownText(row, column).toStdString();
        });
        return text;
    }

    void Find(const char* text)
    {
        BPrivate::RunOnDisplay([&] {
            QTest::keyClick(fWindow->_NativeWindow(), Qt::Key_F, Qt::ControlModifier);
            auto* field = fWindow->_NativeWindow()->findChild<QLineEdit*>();
            field->selectAll();
            QTest::keyClick(field, Qt::Key_Backspace);
            QTest::keyClicks(field, QString::fromUtf8(text));
        });
        Sync();
    }

    int32 ShownRows()
    {
        EXPECT_TRUE(WaitUntil([this] {
            Sync();
            return !List()->IsFilterPending();
        }));
        return List()->CountShownItems();
    }

    std::string LayoutFile() const { return fFolder + "/config/CorvaneLogLayout"; }

    DnsStub fStub;
};

TEST_F(HostNamesTest, OffUntilChosenThenShownBesideTheAddressAndRemembered)
{
    OpenWindow();
    SendHit(kInbound);
    SendHit(kOutbound);
    Sync();
    EXPECT_FALSE(Item("View", "Host Names")->IsMarked());
    EXPECT_EQ(fStub.Queries(), 0u) << "no address leaves the machine while names are off";
    EXPECT_EQ(Shown(0, 2), "192.0.2.7");

    ChooseHostNames();
    EXPECT_TRUE(Item("View", "Host Names")->IsMarked());
    ASSERT_TRUE(WaitUntil([&] { return Shown(0, 2) == "192.0.2.7 (knocker.example)"; }))
        << Shown(0, 2);
    ASSERT_TRUE(WaitUntil([&] { return Shown(0, 4) == "192.168.1.20 (laptop.lan)"; }));
    EXPECT_EQ(Shown(1, 4), "198.51.100.9") << "the server does not know it";
    // Rows that come later show the names already known at once.
    SendHit(kInbound);
    Sync();
    EXPECT_EQ(Shown(2, 2), "192.0.2.7 (knocker.example)");
    // What is kept, copied and logged stays the address.
    EXPECT_EQ(Cell(0, 2), "192.0.2.7");
    for (const std::string& line : ReadLines(fFolder + "/traffic.log"))
        EXPECT_EQ(line.find("example"), std::string::npos) << line;

    // The choice is the window's own, in its layout file, and the settings file is as it was.
    const std::string settings = ReadSettings();
    EXPECT_EQ(settings.find("Host"), std::string::npos) << settings;
    std::ifstream layout(LayoutFile());
    std::stringstream written;
    written << layout.rdbuf();
    EXPECT_NE(written.str().find("Host Names=1"), std::string::npos) << written.str();

    CloseWindow();
    OpenWindow();
    EXPECT_TRUE(Item("View", "Host Names")->IsMarked());
    SendHit(kInbound);
    ASSERT_TRUE(WaitUntil([&] { return Shown(0, 2) == "192.0.2.7 (knocker.example)"; }));

    // Off again: the names go, and the next start has them off.
    ChooseHostNames();
    EXPECT_EQ(Shown(0, 2), "192.0.2.7");
    CloseWindow();
    OpenWindow();
    EXPECT_FALSE(Item("View", "Host Names")->IsMarked());
}

TEST_F(HostNamesTest, FindMatchesNamesToo)
{
    OpenWindow();
    SendHit(kInbound);
    SendHit(kOutbound);
    SendHit("in 203.0.113.5 4000 192.168.1.30 22\n");
    ChooseHostNames();
    // Every name the server knows is in, each answered on its own.
    ASSERT_TRUE(WaitUntil([&] { return Shown(1, 2) == "192.168.1.20 (laptop.lan)"; }));
    ASSERT_TRUE(WaitUntil([&] { return Shown(0, 2) == "192.0.2.7 (knocker.example)"; }))
        << Shown(0, 2);

    struct Case
    {
        const char* text;
        int32 shown;
    };
    const Case cases[] = {
        {"knocker", 1},        {"LAPTOP.lan", 2},          {"host:laptop.lan", 2},
        {"src:laptop.lan", 1}, {"dst:knocker.example", 0}, {"example", 1},
    };
    for (const Case& each : cases) {
        Find(each.text);
        EXPECT_EQ(ShownRows(), each.shown) << each.text;
    }
}

// Names on and a server that never answers: every trap is still listed at once.
TEST_F(HostNamesTest, AServerThatNeverAnswersHoldsUpNoRow)
{
    DnsStub silent(DnsStub::Mode::kSilent);
    CorvaneWindow::SetNameServers(silent.Server().c_str());
    OpenWindow();
    ChooseHostNames();
    for (int i = 0; i < 3000; i++) {
        const std::string text = "in 10.1." + std::to_string(i / 256) + "." +
                                 std::to_string(i % 256) + " 4000 192.168.1.30 22\n";
        const BMessage reply = SendHit(text.c_str());
        ASSERT_TRUE(reply.HasField("inbound")) << i;
    }
    Sync();
    EXPECT_EQ(Rows(), 3000);
    EXPECT_TRUE(WaitUntil([&] { return silent.Queries() > 0; }));
}

// Turning names on widens the address columns to show a name of the usual length whole. They
// take the room the window has beside its columns first, and the window grows only by what is
// still missing, and never past the right of the screen's work area.
TEST_F(HostNamesTest, NamesWidenTheAddressesWithinTheRoomThereIs)
{
    struct Case
    {
        const char* name;
        const char* frame;
        // Whether the window keeps its width, and whether all columns then show side by side.
        bool keepsWidth;
        bool allShow;
    };
    const Case cases[] = {
        {"room beside the columns", "40 40 1239 400", true, true},
        {"narrow, room on the screen", "40 40 722 400", false, true},
        {"at the work area's right", "590 40 1272 400", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(LayoutFile(), std::string("[Corvane Log Viewer 2.0 Window]\nFrame=") + c.frame +
                                    "\nColumn Widths=100 90 130 120 130 120\n"
                                    "Column Order=0 1 2 3 4 5\n");
        OpenWindow();
        const BRect before = fWindow->Frame();
        SendHit("out 192.168.100.200 50412 192.168.1.20 443\n");
        ChooseHostNames();
        ASSERT_TRUE(WaitUntil([&] {
            return Shown(0, 2) == "192.168.100.200 (android-5f3a9c.lan)";
        })) << Shown(0, 2);
        const BRect after = fWindow->Frame();
        EXPECT_EQ(after.left, before.left);
        EXPECT_LE(after.right, 1279) << "the screen's right";
        if (c.keepsWidth)
            EXPECT_EQ(after.Width(), before.Width());
        else
            EXPECT_GT(after.Width(), before.Width());
        float minimum = 0;
        float maximum = 0;
        List()->ContainerView()->ScrollBar(B_HORIZONTAL)->GetRange(&minimum, &maximum);
        EXPECT_EQ(maximum == 0, c.allShow) << "scrolls sideways by " << maximum;
        ChooseHostNames();
        CloseWindow();
    }
}

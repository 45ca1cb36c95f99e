// The program on an X server whose only tray speaks D-Bus: a session bus of the test's own
// (dbus-daemon) and on it a minimal StatusNotifierWatcher and host (corvane-test-tray). No X11
// tray is there, so what the item does, it does over the bus.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "DesktopSupport.h"

namespace {

// Drives the viewer from outside through two helper programs: a tray that takes one-line commands
// and writes what it sees, and a bus client that makes raw calls. Most tests start the tray first,
// then the viewer, and wait for the menu to be read before they say anything, because a command
// given earlier would find no item. Results come back as text in a growing output, so a test that
// asks more than once notes the output's length before it speaks and searches from there. What the
// bus cannot tell, such as open windows and pop-ups, is read from the X server.
class DBusTrayTest : public DesktopTest
{
protected:
    // The item's name on the bus, as it registered with the tray.
    static std::string ItemService(Talker& tray)
    {
        // WaitFor gives the offset just after the text it found, so start is the first character
        // of the name. The search begins at the start of the output, so the first registration is
        // the one returned.
        const size_t start = tray.WaitFor("registered ");
        // A failed first wait hands its npos on, so the second wait is not made and the caller
        // gets an empty string.
        const size_t end = start != std::string::npos ? tray.WaitFor("\n", start) : start;
        // The end offset lies after the line feed, so one is taken off to keep it out of the name.
        return end != std::string::npos ? tray.Output().substr(start, end - 1 - start)
                                        : std::string();
    }

    // Runs the command with the test's bus; what it wrote (standard error too) and its exit
    // status.
    std::pair<std::string, int> Run(const std::string& command) const
    {
        // The shell splits the command, so arguments with special characters must arrive quoted.
        // The bus address is in single quotes because it may hold characters the shell would act
        // on, and it is set for this one command, not for the test process.
        FILE* pipe = popen(
            ("DBUS_SESSION_BUS_ADDRESS='" + fAddress + "' " + command + " 2>&1").c_str(), "r");
        // The status -1 cannot be an exit status, which runs from 0 to 255, so it marks a command
        // that gave none: here one that was not started, below one that did not exit normally.
        if (pipe == nullptr)
            return {std::string(), -1};
        std::string output;
        char buffer[4096];
        // The pipe is read to its end before pclose. A command with more output than the pipe
        // holds would otherwise be cut off by the closing, and its status would say nothing about
        // the call.
        for (size_t got; (got = fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
            output.append(buffer, got);
        const int status = pclose(pipe);
        return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    }
};

// The colour most of each image of the icon has, as the tray reads IconPixmap at each NewIcon:
// waits for a reading in which every image has that colour.
bool WaitForIconColour(Talker& tray, size_t from, const std::string& colour)
{
    // Each try reads the whole output again, and any complete line since the offset will do, not
    // just the latest. A colour that showed briefly between two tries is therefore still found.
    return WaitUntil([&] {
        // A line end in front, so that a line starting at `from` is found as well.
        const std::string output = "\n" + tray.Output();
        // The added line feed moves everything up by one, so offset `from` in this copy is the
        // character before `from` in the tray's output. With from = 0 a line at the very start
        // matches at 0; a line that began before `from` does not match.
        for (size_t at = output.find("\nicon ", from); at != std::string::npos;
             at = output.find("\nicon ", at + 1)) {
            // A line without its end is still being written. Judging it now could pass on the
            // images that have arrived while others are to come, so the next try reads it again.
            const size_t end = output.find('\n', at + 1);
            if (end == std::string::npos)
                return false;
            // The text searched for, line feed and blank included, is 6 characters long; what
            // follows it up to the line's end is the list of images.
            const std::string line = output.substr(at + 6, end - at - 6);
            size_t images = 0;
            size_t matching = 0;
            // A colour is expected right after each colon, and just as many characters as the
            // wanted colour has are compared. A line with two colons, one followed by ff0000 and
            // one by bababa, gives images = 2 and matching = 1, which is no match for either
            // colour.
            for (size_t colon = line.find(':'); colon != std::string::npos;
                 colon = line.find(':', colon + 1)) {
                images++;
                matching += line.compare(colon + 1, colour.size(), colour) == 0;
            }
            // Without the first condition a line with no images would pass, as 0 equals 0.
            if (images > 0 && matching == images)
                return true;
        }
        return false;
    });
}

// Follows one item from registration to use: name, menu path and menu contents must arrive in the
// tray before an entry is clicked. The entry that carries the program's name is the one that opens
// the About window.
TEST_F(DBusTrayTest, ItemRegistersWithItsMenuAndAboutShowsTheAlert)
{
    Talker tray;
    ASSERT_TRUE(StartTray(tray));
    ASSERT_TRUE(StartViewer()) << fViewer.Errors();

    ASSERT_NE(tray.WaitFor("registered org.kde.StatusNotifierItem-"), std::string::npos)
        << tray.Output();
    ASSERT_NE(tray.WaitFor("menu /StatusNotifierItem/Menu\n"), std::string::npos) << tray.Output();
    ASSERT_NE(WaitForMenu(tray, 0), std::string::npos) << tray.Output();
    EXPECT_FALSE(ShowsFallbackIcon(fServer.Display())) << "the tray holds the icon";

    tray.Say("click Corvane Log Viewer");
    EXPECT_TRUE(WaitUntil([&] {
        return Shows(fServer.Display(), [](const ShownWindow& window) {
            // A window with override-redirect set is one the window manager leaves alone, as menus
            // and tips are. Asking for it to be unset makes sure that a real window was opened.
            return window.name == "About" && !window.overrideRedirect;
        });
    })) << tray.Output();
    EXPECT_TRUE(fViewer.Running());

    // The tray's own secondary click: the same menu opens on screen, as a pop-up.
    const auto popUps = [&] { return ShowsMenu(fServer.Display()); };
    // Checked before the command, so that the pop-up seen afterwards can only have come from it
    // and not from the click above.
    EXPECT_FALSE(popUps());
    tray.Say("context");
    EXPECT_TRUE(WaitUntil(popUps)) << tray.Output();
}

// A tray shows the tip's title in bold above its text: the program's name stands there once.
TEST_F(DBusTrayTest, TheTipNamesTheProgramOnceAsItsTitle)
{
    Talker tray;
    ASSERT_TRUE(StartTray(tray));
    ASSERT_TRUE(StartViewer()) << fViewer.Errors();
    ASSERT_NE(WaitForMenu(tray, 0), std::string::npos) << tray.Output();

    // Kept outside the lambda so that the checks below see the last tip that was read.
    std::string tip;
    EXPECT_TRUE(WaitUntil([&] {
        // Taken before the question, since earlier answers stay in the output and would be found
        // again.
        const size_t from = tray.Output().size();
        tray.Say("tooltip");
        const size_t start = tray.WaitFor("tooltip ", from);
        const size_t end = start != std::string::npos ? tray.WaitFor("\n", start) : start;
        if (end == std::string::npos)
            return false;
        tip = tray.Output().substr(start, end - 1 - start);
        // The first tip may be read before the port is open, so the tray is asked again until the
        // text names the port.
        return tip.find("Listening on port " + Port()) != std::string::npos;
    })) << tray.Output();
    // The tray writes title and text with a bar between them. Searching backwards from offset 0
    // can match at 0 alone, so this asks whether the tip starts with the title.
    EXPECT_EQ(tip.rfind("Corvane Log Viewer|", 0), 0u) << tip;
    // The search starts at 1 to step over the title at 0; a second mention anywhere later would be
    // found.
    EXPECT_EQ(tip.find("Corvane Log Viewer", 1), std::string::npos) << tip;
}

TEST_F(DBusTrayTest, QuitInTheTraysMenuEndsTheProgram)
{
    Talker tray;
    ASSERT_TRUE(StartTray(tray));
    ASSERT_TRUE(StartViewer()) << fViewer.Errors();
    ASSERT_NE(WaitForMenu(tray, 0), std::string::npos) << tray.Output();

    tray.Say("click Quit");
    // Waiting for status 0 tells an orderly end from a crash, which would take the item off the
    // bus as well.
    EXPECT_EQ(fViewer.WaitForExit(), 0) << fViewer.Errors();
    EXPECT_NE(tray.WaitFor("unregistered "), std::string::npos) << tray.Output();
}

// The way out without a tray's menu: Ctrl+Q in the window, typed on the X server's keyboard.
TEST_F(DBusTrayTest, QuitInTheFileMenuEndsTheProgramAsTheTraysQuitDoes)
{
    Talker tray;
    ASSERT_TRUE(StartTray(tray));
    ASSERT_TRUE(StartViewer()) << fViewer.Errors();
    ASSERT_NE(WaitForMenu(tray, 0), std::string::npos) << tray.Output();
    tray.Say("activate");
    ASSERT_TRUE(WaitUntil([&] {
        return Shows(fServer.Display(), [](const ShownWindow& window) {
            // The name alone does not settle it: a window of that name that is 64 pixels wide or
            // less is passed over.
            return window.name == "Corvane Log Viewer" && window.width > 64;
        });
    })) << "a click on the icon brings the window";

    const std::string display = "DISPLAY=" + fServer.Display();
    // The keys go to the window that has the keyboard: the viewer, once it has it.
    const auto focused = [&] {
        // xdotool answers once and ends, so each try needs a new process. The whole output is
        // compared, line feed included, so a longer title that merely begins with the name does
        // not count.
        Talker focus;
        return focus.Start({"xdotool", "getwindowfocus", "getwindowname"}, {display}) &&
               focus.WaitFor("\n") != std::string::npos && focus.Output() == "Corvane Log Viewer\n";
    };
    ASSERT_TRUE(WaitUntil(focused)) << "the window has the keyboard";
    Talker keys;
    // No window is named, so the keys go wherever the keyboard focus is; that is why the focus was
    // waited for.
    ASSERT_TRUE(keys.Start({"xdotool", "key", "ctrl+q"}, {display}));
    EXPECT_EQ(fViewer.WaitForExit(), 0) << fViewer.Errors();
    EXPECT_NE(tray.WaitFor("unregistered "), std::string::npos) << tray.Output();
}

// One viewer lives through the whole test while trays come and go. The icon must be in exactly one
// place each time: in its own window without a tray, in the tray with one.
TEST_F(DBusTrayTest, IconFollowsATrayThatComesLateGoesAndComesBack)
{
    ASSERT_TRUE(StartViewer()) << fViewer.Errors();
    EXPECT_TRUE(WaitUntil([&] { return ShowsFallbackIcon(fServer.Display()); }))
        << "no tray yet: the icon has a window of its own";

    // Lets the viewer settle without a tray, so that the first one really comes late and is not
    // met during start-up.
    std::this_thread::sleep_for(3s);
    // The second round is the one that shows a return: the viewer has by then lost a tray and must
    // register again with its successor.
    for (int round = 0; round < 2; round++) {
        // A new Talker begins with empty output, so the registration found below belongs to this
        // round and not to the one before.
        Talker tray;
        ASSERT_TRUE(StartTray(tray));
        EXPECT_NE(tray.WaitFor("registered org.kde.StatusNotifierItem-"), std::string::npos)
            << "round " << round << ": " << tray.Output();
        EXPECT_NE(WaitForMenu(tray, 0), std::string::npos) << tray.Output();
        EXPECT_TRUE(WaitUntil([&] { return !ShowsFallbackIcon(fServer.Display()); }))
            << "round " << round << ": the window goes once the tray holds the icon";

        tray.Stop();
        EXPECT_TRUE(WaitUntil([&] { return ShowsFallbackIcon(fServer.Display()); }))
            << "round " << round << ": the tray has gone, the window is back";
    }
    EXPECT_TRUE(fViewer.Running());
}

// What a tray sees of the item as traffic comes: the idle grey, red after an entry that came in,
// green after one that went out. Each colour is sent for a while, so that a reading between the
// grey of an idle pulse and the next datagram finds it.
TEST_F(DBusTrayTest, TheIconIsRedAfterAnInboundEntryAndGreenAfterAnOutboundOne)
{
    Talker tray;
    ASSERT_TRUE(StartTray(tray));
    ASSERT_TRUE(StartViewer()) << fViewer.Errors();
    ASSERT_NE(WaitForMenu(tray, 0), std::string::npos) << tray.Output();
    // The idle colour has to be seen first; it shows that readings arrive and that the icon does
    // not start out red or green.
    ASSERT_TRUE(WaitForIconColour(tray, 0, "bababa")) << tray.Output();

    // Sixty copies of one trap go through standard input, spaced out by the rate. They are sent on
    // a thread of their own because the colour has to be read while they are still coming.
    const auto stream = [this](const std::string& text) {
        std::string input;
        for (int count = 0; count < 60; count++)
            input += text + "\n";
        // The text is captured by value, since the thread goes on after the local string is gone.
        // It also uses the fixture, so it must be joined before the test ends.
        return std::thread([this, input] {
            SendTraps({"--rate", "20", "127.0.0.1", Port(), "-"}, input);
        });
    };
    size_t from = tray.Output().size();
    std::thread inbound = stream("in 198.51.100.7 51234 192.168.1.23 80");
    // EXPECT and not ASSERT: an ASSERT would leave the test before the join, and destroying a
    // thread that can still be joined ends the whole process.
    EXPECT_TRUE(WaitForIconColour(tray, from, "ff0000")) << tray.Output().substr(from);
    inbound.join();

    // Taken after the first stream has ended, so that readings from it are not searched again.
    from = tray.Output().size();
    std::thread outbound = stream("out 192.168.1.23 50412 203.0.113.34 443");
    EXPECT_TRUE(WaitForIconColour(tray, from, "00fc00")) << tray.Output().substr(from);
    outbound.join();
}

// busctl refuses an object that declares an interface or a method twice.
TEST_F(DBusTrayTest, TheItemsIntrospectionDeclaresEachInterfaceAndMethodOnce)
{
    Talker tray;
    ASSERT_TRUE(StartTray(tray));
    ASSERT_TRUE(StartViewer()) << fViewer.Errors();
    const std::string service = ItemService(tray);
    ASSERT_FALSE(service.empty()) << tray.Output();

    for (const std::string path : {"/StatusNotifierItem", "/StatusNotifierItem/Menu"}) {
        SCOPED_TRACE(path);
        // busctl's standard error is part of the listing, so its complaint about a duplicate can
        // be found there even if the status were 0. The search for GetAll then makes sure that
        // there was a listing at all.
        const auto [listing, status] = Run("busctl --user introspect " + service + " " + path);
        EXPECT_EQ(status, 0) << listing;
        EXPECT_EQ(listing.find("duplicate"), std::string::npos) << listing;
        EXPECT_NE(listing.find(".GetAll"), std::string::npos) << listing;

        // The XML is counted by hand as well, so that a duplicate is reported by name and the
        // result does not rest on busctl's own check alone.
        const auto [xml, xmlStatus] =
            Run("busctl --user introspect --xml-interface " + service + " " + path);
        ASSERT_EQ(xmlStatus, 0) << xml;
        std::map<std::string, int> interfaces;
        std::map<std::string, int> methods;
        std::string interface;
        // Stops at every tag. Closing tags start with a slash after the bracket and match neither
        // comparison below, so each declaration is counted once.
        for (size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at + 1)) {
            const auto name = [&] {
                // The 6 is the length of the searched text, quote included, so the name runs from
                // there to the next quote.
                const size_t start = xml.find("name=\"", at) + 6;
                return xml.substr(start, xml.find('"', start) - start);
            };
            if (xml.compare(at, 11, "<interface ") == 0)
                interfaces[interface = name()]++;
            else if (xml.compare(at, 8, "<method ") == 0)
                methods[interface + "." + name()]++;
        }
        EXPECT_EQ(interfaces.count("org.freedesktop.DBus.Properties"), 1u) << xml;
        EXPECT_EQ(interfaces.count("org.freedesktop.DBus.Introspectable"), 1u) << xml;
        // The item's own path is exactly 19 characters long and the menu's is 24, so the length
        // tells which interface has to be there.
        EXPECT_EQ(interfaces.count(path.size() > 19 ? "com.canonical.dbusmenu"
                                                    : "org.kde.StatusNotifierItem"),
                  1u)
            << xml;
        // The counts above ask only whether a name is present, since a map holds each key once;
        // how often it was declared is checked here.
        for (const auto& [declared, times] : interfaces)
            EXPECT_EQ(times, 1) << declared;
        for (const auto& [declared, times] : methods)
            EXPECT_EQ(times, 1) << declared;
    }
}

// Any client of the session bus may call the item with anything. A call that does not fit the
// method is answered with an error, as is one that names what is not there; nothing of it ends
// the program or shows anything.
TEST_F(DBusTrayTest, EveryMalformedCallIsAnsweredAndTheItemAnswersOnAfterThem)
{
    Talker tray;
    ASSERT_TRUE(StartTray(tray));
    ASSERT_TRUE(StartViewer()) << fViewer.Errors();
    ASSERT_NE(WaitForMenu(tray, 0), std::string::npos) << tray.Output();
    const std::string service = ItemService(tray);
    ASSERT_FALSE(service.empty()) << tray.Output();

    // These prefixes end in a blank, so a call is put together as path, interface, method,
    // signature and values. An array's values start with their number, and a variant's with its
    // own signature.
    const std::string item = "/StatusNotifierItem org.kde.StatusNotifierItem ";
    const std::string menu = "/StatusNotifierItem/Menu com.canonical.dbusmenu ";
    const std::string itemProperties = "/StatusNotifierItem org.freedesktop.DBus.Properties ";
    const std::string menuProperties = "/StatusNotifierItem/Menu org.freedesktop.DBus.Properties ";
    const std::string invalid = "error org.freedesktop.DBus.Error.InvalidArgs";
    // The menu holds three entries (1 to 3) below its root (0).
    std::string manyIds;
    // These two lists name no entry that exists, which makes the whole group call an error. One
    // known id among them is enough for a normal reply: ids 50 and 60 are refused, 0 and 60 are
    // answered.
    std::string manyBadIds;
    std::string manyBadEvents;
    for (int count = 0; count < 20000; count++) {
        // Mixes known and unknown ids: 1, -1, 1, -3, 1, -5 and so on. The ids repeat on purpose,
        // and the call must still be answered.
        manyIds += " " + std::to_string(count % 2 == 0 ? 1 : -count);
        // Runs from 4, the first number after the menu's last entry, to 20003.
        manyBadIds += " " + std::to_string(4 + count);
        // Each event is an id from -1 down to -20000, the event's name, a variant holding the
        // integer 0 and a timestamp of 0.
        manyBadEvents += " " + std::to_string(-count - 1) + " clicked i 0 0";
    }
    // Each call stands beside the exact line expected for it: an error with its name, or a reply
    // with the signature of what it carries, a dash standing for nothing. Valid calls are mixed
    // in, so that a program that refused everything would fail too.
    const std::vector<std::pair<std::string, std::string>> calls = {
        // The two calls that ended the program.
        {menu + "EventGroup a(i) 1 1", invalid},
        {menu + "EventGroup a(isu) 1 1 clicked 0", invalid},
        {menu + "EventGroup ai 1 1", invalid},
        {menu + "EventGroup", invalid},
        {menu + "EventGroup a(isvu) 0", "reply ai"},
        {menu + "EventGroup a(isvu) 1 99 clicked i 0 0", invalid},
        {menu + "EventGroup a(isvu) 2 -7 clicked s x 0 0 hovered a{sv} 1 k v i 1 0", "reply ai"},
        {menu + "EventGroup a(isvu) 20000" + manyBadEvents, invalid},
        {menu + "GetLayout", invalid},
        {menu + "GetLayout ii 0 -1", invalid},
        {menu + "GetLayout iiai 0 -1 1 1", invalid},
        {menu + "GetLayout sias 0 -1 0", invalid},
        {menu + "GetLayout iias 99 -1 0", invalid},
        {menu + "GetLayout iias -1 -1 0", invalid},
        {menu + "GetLayout iias 2147483647 -2147483648 0", invalid},
        {menu + "GetGroupProperties ai 1 1", invalid},
        {menu + "GetGroupProperties aiai 1 1 1 1", invalid},
        {menu + "GetGroupProperties aias 0 0", "reply a(ia{sv})"},
        {menu + "GetGroupProperties aias 20000" + manyIds + " 1 label", "reply a(ia{sv})"},
        {menu + "GetProperty ii 1 2", invalid},
        {menu + "GetProperty is 77 label", invalid},
        {menu + "GetProperty is -3 label", invalid},
        {menu + "GetProperty is 1 no-such-property", invalid},
        {menu + "GetProperty is 1 label", "reply v"},
        {menu + "Event isv 1 clicked i 0", invalid},
        {menu + "Event issu 1 clicked x 0", invalid},
        {menu + "Event isvu 99 clicked i 0 0", invalid},
        {menu + "Event isvu -1 clicked i 0 0", invalid},
        {menu + "Event isvu 0 opened (iiay) 1 1 2 0 255 0", "reply -"},
        {menu + "Event isvu 0 closed v v v s x 0", "reply -"},
        {menu + "AboutToShow", invalid},
        {menu + "AboutToShow s 0", invalid},
        {menu + "AboutToShow i 42", invalid},
        {menu + "AboutToShow i 0", "reply b"},
        {menu + "AboutToShowGroup as 1 x", invalid},
        {menu + "AboutToShowGroup ai 2 50 60", invalid},
        {menu + "AboutToShowGroup ai 20000" + manyBadIds, invalid},
        {menu + "AboutToShowGroup ai 0", "reply aiai"},
        {menu + "AboutToShowGroup ai 2 0 60", "reply aiai"},
        {menu + "NoSuchMethod", "error org.freedesktop.DBus.Error.UnknownMethod"},
        {item + "Activate", invalid},
        {item + "Activate s x", invalid},
        {item + "Activate iii 1 2 3", invalid},
        {item + "ContextMenu u 5", invalid},
        {item + "ContextMenu ai 0", invalid},
        {item + "SecondaryActivate (ii) 1 2", invalid},
        {item + "Scroll si up 1", invalid},
        {item + "Scroll is 1 sideways", "reply -"},
        {item + "ProvideXdgActivationToken i 1", invalid},
        {item + "ProvideXdgActivationToken s " + std::string(5000, 'x'), invalid},
        {item + "NoSuchMethod i 1", "error org.freedesktop.DBus.Error.UnknownMethod"},
        {itemProperties + "Get s org.kde.StatusNotifierItem", invalid},
        {itemProperties + "Get si org.kde.StatusNotifierItem 1", invalid},
        {itemProperties + "Get ss org.kde.StatusNotifierItem Nothing",
         "error org.freedesktop.DBus.Error.UnknownProperty"},
        {itemProperties + "Get ss com.example.Nothing Id",
         "error org.freedesktop.DBus.Error.UnknownInterface"},
        {itemProperties + "Get ss org.kde.StatusNotifierItem IconPixmap", "reply v"},
        {itemProperties + "GetAll", invalid},
        {itemProperties + "GetAll i 1", invalid},
        {itemProperties + "GetAll s com.canonical.dbusmenu",
         "error org.freedesktop.DBus.Error.UnknownInterface"},
        {itemProperties + "GetAll s org.kde.StatusNotifierItem", "reply a{sv}"},
        {itemProperties + "Set ss org.kde.StatusNotifierItem Title", invalid},
        {itemProperties + "Set ssv org.kde.StatusNotifierItem Title s Other",
         "error org.freedesktop.DBus.Error.PropertyReadOnly"},
        {itemProperties + "Set ssv org.kde.StatusNotifierItem IconPixmap a(iiay) 1 1 1 1 255",
         "error org.freedesktop.DBus.Error.PropertyReadOnly"},
        {itemProperties + "Set ssv org.kde.StatusNotifierItem Nothing i 1",
         "error org.freedesktop.DBus.Error.UnknownProperty"},
        {menuProperties + "Get ss com.canonical.dbusmenu Version", "reply v"},
        {menuProperties + "Get ii 1 1", invalid},
        {menuProperties + "GetAll s \"\"", "reply a{sv}"},
        {menuProperties + "Set ssv com.canonical.dbusmenu Version u 4",
         "error org.freedesktop.DBus.Error.PropertyReadOnly"},
        {"/StatusNotifierItem - Get ss org.kde.StatusNotifierItem Id", "reply v"},
        {"/StatusNotifierItem - Get i 3", invalid},
        {"/StatusNotifierItem org.freedesktop.DBus.Introspectable Introspect s x", invalid},
        {"/StatusNotifierItem/Menu org.freedesktop.DBus.Introspectable Introspect", "reply s"},
        {"/StatusNotifierItem org.freedesktop.DBus.Peer Ping", "reply -"},
        {"/StatusNotifierItem/Elsewhere com.canonical.dbusmenu GetLayout iias 0 -1 0",
         "error org.freedesktop.DBus.Error.UnknownObject"},
    };

    Talker client;
    // One client makes all the calls, in order and over the same process, so starting Python is
    // paid for once.
    ASSERT_TRUE(client.Start({"/usr/bin/python3", BUS_CALL_PATH, fAddress}))
        << "python3-dbus is in install-deps.sh";
    for (const auto& [call, answer] : calls) {
        // Answers carry no mark of their call. They are matched by position alone, which works
        // because the next call is not made until this one's line has come.
        const size_t from = client.Output().size();
        client.Say(service + " " + call);
        const size_t end = client.WaitFor("\n", from);
        // Without an answer the test stops, since a late line would be taken for the answer to the
        // next call. Calls are cut to 200 characters in messages because some hold 20,000 values.
        ASSERT_NE(end, std::string::npos) << call.substr(0, 200) << ": no answer";
        EXPECT_EQ(client.Output().substr(from, end - 1 - from), answer) << call.substr(0, 200);
        // Asked after each call, so that an end of the program is put down to the call that caused
        // it.
        ASSERT_TRUE(fViewer.Running()) << call.substr(0, 200) << "\n" << fViewer.Errors();
    }

    const size_t from = tray.Output().size();
    // Makes the tray fetch the menu again. Searching from the noted offset keeps the menu read at
    // the start from passing as the new one.
    tray.Say("layout");
    EXPECT_NE(WaitForMenu(tray, from), std::string::npos) << tray.Output().substr(from);
    EXPECT_TRUE(fViewer.Running()) << fViewer.Errors();
    // The clicks sent above named ids that do not exist or did not fit the signature, so none of
    // them may have reached the About entry. The refused ContextMenu calls likewise must have
    // opened nothing.
    EXPECT_FALSE(Shows(fServer.Display(), [](const ShownWindow& window) {
        return window.name == "About";
    })) << "no entry was chosen";
    EXPECT_FALSE(ShowsMenu(fServer.Display())) << "no menu was opened";
}

} // namespace

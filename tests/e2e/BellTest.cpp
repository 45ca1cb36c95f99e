// The bell on a desktop where no sound can be played: the program says so once on standard
// error, and the sound library's own complaints never reach it.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "DesktopSupport.h"

namespace {

using namespace std::chrono_literals;

class BellTest : public DesktopTest
{
};

size_t CountLinesHolding(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (const std::string& line : SplitLines(text))
        count += line.find(part) != std::string::npos;
    return count;
}

TEST_F(BellTest, WithoutSoundOutputOneLineSaysSoAndTheSoundLibrarySaysNothing)
{
    WriteFile(fConfig + "/CorvaneLogSettings", "[Corvane Log Viewer 2.0]\n"
                                               "Enable Loging=1\n"
                                               "Enable Inbound Activation=0\n"
                                               "Enable Outbound Activation=0\n"
                                               "Enable Inbound Audio Alert=1\n"
                                               "Enable Outbound Audio Alert=1\n"
                                               "Log File=" +
                                                   fLog + "\n\n");
    // No sound server, and a sound card that ALSA cannot find even on a machine that has one.
    const std::string alsaConfig = fFolder / "alsa.conf";
    WriteFile(alsaConfig, "");
    ASSERT_TRUE(fViewer.Start({"--port", Port()}, fConfig,
                              {"DISPLAY=" + fServer.Display(), "QT_QPA_PLATFORM=xcb",
                               "DBUS_SESSION_BUS_ADDRESS=" + fAddress,
                               "PULSE_SERVER=unix:" + (fFolder / "no-sound-server"),
                               "ALSA_CONFIG_PATH=" + alsaConfig}));
    ASSERT_TRUE(fViewer.WaitForOutput("Listening\n")) << fViewer.Errors();

    // Beeps asked for while one is being played are that one: traps go on until the bell has
    // tried often enough to give up.
    const std::string notice = "no sound can be played";
    int traps = 0;
    ASSERT_TRUE(WaitUntil([&] {
        const std::string direction = traps % 2 == 0 ? "in" : "out";
        EXPECT_EQ(SendTraps({"127.0.0.1", Port(), direction + " 192.0.2.1 5000 10.0.0.1 80"}), 0);
        traps++;
        WaitUntilTaken(fPort);
        return fViewer.Errors().find(notice) != std::string::npos;
    })) << traps
        << " traps:\n"
        << fViewer.Errors();
    // Then the display's bell rings, without a word.
    for (int more = 0; more < 5; more++)
        ASSERT_EQ(SendTraps({"127.0.0.1", Port(), "in 192.0.2.1 5000 10.0.0.1 80"}), 0);
    ASSERT_TRUE(WaitUntilTaken(fPort));
    EXPECT_EQ(CountLines(WaitForLines(fLog, traps + 5)), size_t(traps + 5));

    EXPECT_EQ(fViewer.Stop(SIGTERM), 0);
    const std::string errors = fViewer.Errors();
    EXPECT_EQ(CountLinesHolding(errors, notice), 1u) << errors;
    EXPECT_EQ(CountLinesHolding(errors, "ALSA"), 0u) << errors;
}

} // namespace

#include <gtest/gtest.h>

#include <InterfaceDefs.h>

#include "InterfaceTestSupport.h"

namespace {

// Test machines have no sound output; the bell must neither hang its caller nor crash, also
// when asked for again while the first one is still on its way.
TEST(BeepTest, ReturnsWithoutAudioAndKeepsTheDisplayResponsive)
{
    for (int beeps = 0; beeps < 3; beeps++)
        EXPECT_EQ(beep(), B_OK);
    EXPECT_TRUE(OnDisplay([] { return true; }));
}

} // namespace

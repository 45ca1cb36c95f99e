// Test main for suites that use the on-screen kits: the main thread becomes the display thread
// and runs the Qt event loop, while the tests run on a thread of their own, as a looper would.
#include <gtest/gtest.h>

#include <cstdlib>

#include "TestsBesideTheDisplay.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();

    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return RunTestsBesideTheDisplay(argc, argv);
}

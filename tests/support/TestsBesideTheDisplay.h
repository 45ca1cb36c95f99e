#ifndef TESTS_BESIDE_THE_DISPLAY_H
#define TESTS_BESIDE_THE_DISPLAY_H

#include <functional>

// The calling (main) thread makes the Qt application, becomes the display thread and runs its
// event loop, while the work runs on a thread of its own, as a looper would. Returns the
// work's result once it is done.
int RunBesideTheDisplay(int argc, char** argv, const std::function<int()>& work);

// For the main of a suite that uses the on-screen kits, after InitGoogleTest: the tests as the
// work beside the display. Returns the tests' result.
int RunTestsBesideTheDisplay(int argc, char** argv);

#endif // TESTS_BESIDE_THE_DISPLAY_H

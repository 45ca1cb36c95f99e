#ifndef TESTS_BESIDE_THE_DISPLAY_H
#define TESTS_BESIDE_THE_DISPLAY_H

// For the main of a suite that uses the on-screen kits, after InitGoogleTest: the calling (main)
// thread makes the Qt application, becomes the display thread and runs its event loop, while the
// tests run on a thread of their own, as a looper would. Returns the tests' result.
int RunTestsBesideTheDisplay(int argc, char** argv);

#endif // TESTS_BESIDE_THE_DISPLAY_H

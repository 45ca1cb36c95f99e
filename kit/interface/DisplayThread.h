#ifndef DISPLAY_THREAD_H
#define DISPLAY_THREAD_H

#include <functional>

// Kit-internal: every Qt object lives on the display thread, the process's main thread, which
// runs the Qt event loop. Loopers reach it only through these calls; it never waits for them.
namespace BPrivate {

// Runs the work on the display thread and waits for it; runs it at once when called there.
void RunOnDisplay(const std::function<void()>& work);
// Queues the work for the display thread and returns. Without a Qt application (before the
// main thread makes it or after it is gone) the main thread's work runs at once and any other
// thread's work is dropped.
void PostToDisplay(std::function<void()> work);
bool IsDisplayThread();

} // namespace BPrivate

#endif // DISPLAY_THREAD_H

#ifndef DISPLAY_APPLICATION_H
#define DISPLAY_APPLICATION_H

// Kit-internal: the Qt application that the display thread runs, for a program that made none.
// Here the kit decides whether the process has a display: without one it runs headless on Qt's
// offscreen platform (see IsHeadless in InterfacePrivate.h).
namespace BPrivate {

// True on the process's main thread, the only thread that can become the display thread.
bool IsMainThread();

// Main thread only. Makes the Qt application when the process has none, with the process's own
// command line, and decides headless or not. True when this call made it: the caller then
// releases it with ReleaseDisplayApplication once nothing on screen is left.
bool EnsureDisplayApplication();
void ReleaseDisplayApplication();

} // namespace BPrivate

#endif // DISPLAY_APPLICATION_H

#ifndef DISPLAY_LOSS_H
#define DISPLAY_LOSS_H

// Kit-internal. When the X server the process shows on goes away (it was killed, the session
// ended), Qt ends the process with status 1 at once. Watched, the process does not end there:
// it starts itself again in its place (the same process id, the same arguments, standard
// input, output and error), headless, with one line on standard error, so that it goes on
// listening, listing and logging. Should that fail, the exit goes on with status 1.
namespace BPrivate {

// Main thread, once the Qt application is made on the xcb platform; does nothing elsewhere.
void WatchForDisplayLoss();

// The process that starts again headless finds the variable set to the value in its
// environment: what it should know of the one it takes the place of. Any thread.
void KeepForHeadlessRestart(const char* name, const char* value);

} // namespace BPrivate

#endif // DISPLAY_LOSS_H

#ifndef THREAD_RULES_H
#define THREAD_RULES_H

// Kit-internal: the thread rules of the on-screen kits, checked at the entry of each operation
// that a rule reserves for one thread (the display thread, which owns every Qt object, or the
// tray host's thread, which draws the tray items and hands them their clicks). A breach is a
// fault of the caller. A build with the tests (CORVANE_FATAL_THREAD_CHECKS) aborts on it,
// naming the operation and the thread it is reserved for; any other build writes that line to
// standard error once per operation, and the operation returns without doing anything.
namespace BPrivate {

// Reports the breach: `operation` was called off `thread`. Aborts in a build with the tests.
void ThreadRuleBroken(const char* operation, const char* thread);

// True on the display thread; reports a breach and returns false elsewhere.
bool CheckDisplayThread(const char* operation);

} // namespace BPrivate

#endif // THREAD_RULES_H

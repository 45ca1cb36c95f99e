#ifndef BENCH_SUPPORT_H
#define BENCH_SUPPORT_H

#include <functional>

// Runs the benchmark on a thread of its own, as a looper would, while the main thread runs the
// Qt event loop (offscreen unless QT_QPA_PLATFORM says otherwise), as the program's display
// thread does. Returns what the benchmark returned.
int RunBesideDisplay(int argc, char** argv, const std::function<int()>& benchmark);

// The process's resident memory in bytes, as the kernel counts it.
long ResidentBytes();

#endif // BENCH_SUPPORT_H

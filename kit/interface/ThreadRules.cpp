/*
 * Reports an operation called off the thread reserved for it: CheckDisplayThread hands a breach to
 * ThreadRuleBroken and returns false, so that its caller can stop.
 */
#include "ThreadRules.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "DisplayThread.h"

namespace BPrivate {

void ThreadRuleBroken(const char* operation, const char* thread)
{
#ifdef CORVANE_FATAL_THREAD_CHECKS
    fprintf(stderr, "thread rule broken: %s called off %s\n", operation, thread);
    fflush(stderr);
    std::abort();
#else
    static std::mutex lock;
    static std::set<std::string> reported;
    std::lock_guard<std::mutex> guard(lock);
    // insert yields true just for a new name, so a repeat prints nothing, even when it names
    // another thread.
    if (reported.insert(operation).second)
        fprintf(stderr, "thread rule broken: %s called off %s\n", operation, thread);
#endif
}

bool CheckDisplayThread(const char* operation)
{
    if (IsDisplayThread())
        return true;
    ThreadRuleBroken(operation, "the display thread");
    return false;
}

} // namespace BPrivate

/*
 * Reads the wall clock, which jumps when somebody sets it.
 */
#include "OS.h"

#include <ctime>

int64 real_time_clock()
{
    return static_cast<int64>(std::time(nullptr));
}

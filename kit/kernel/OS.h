#ifndef OS_H
#define OS_H

#include <SupportDefs.h>

// Seconds since 1970-01-01 00:00 UTC, from the system's real-time clock. 64 bits wide, so
// times after January 2038 stay right.
int64 real_time_clock();

#endif // OS_H

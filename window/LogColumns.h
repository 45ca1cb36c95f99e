#ifndef LOG_COLUMNS_H
#define LOG_COLUMNS_H

#include <SupportDefs.h>

// The log list's columns as the window builds them: time, direction, source and its port,
// destination and its port.
struct LogColumn
{
    const char* label;
    float width;
    uint32 flags;
};

inline constexpr LogColumn kLogColumns[] = {
    {"Time", 80, 0xC00}, {"In / Out", 80, 0xC00},     {"Source", 120, 0xC80},
    {"Port", 60, 0xC00}, {"Destination", 120, 0xC80}, {"Port", 60, 0xC00},
};
inline constexpr float kLogColumnMinWidth = 20;

#endif // LOG_COLUMNS_H

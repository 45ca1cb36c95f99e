#ifndef LOG_COLUMNS_H
#define LOG_COLUMNS_H

#include <array>

#include <SupportDefs.h>

// The log list's columns as the window builds them: time, direction, source and its port,
// destination and its port.
struct LogColumn
{
    const char* label;
    float width;
    uint32 flags;
    // What the column typically shows; the window starts it wide enough for these.
    std::array<const char*, 2> typical;
};

inline constexpr LogColumn kLogColumns[] = {
    {"Time", 80, 0xC00, {"12/22 14:05:07"}},
    {"In / Out", 80, 0xC00, {"Outbound"}},
    {"Source", 120, 0xC80, {"255.255.255.255"}},
    {"Port", 60, 0xC00, {"65535", "1080 (socks)"}},
    {"Destination", 120, 0xC80, {"255.255.255.255"}},
    {"Port", 60, 0xC00, {"65535", "1080 (socks)"}},
};
inline constexpr float kLogColumnMinWidth = 20;

#endif // LOG_COLUMNS_H

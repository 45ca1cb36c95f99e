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
    // What the column typically shows, its widest texts: the column is never narrower than
    // these and its label at the font in use.
    std::array<const char*, 3> typical;
};

// The ports' widest texts are those of the longest labels the entries give.
inline constexpr LogColumn kLogColumns[] = {
    {"Time", 80, 0xC00, {"12/22 14:05:07"}},
    {"In / Out", 80, 0xC00, {"Outbound", "Inbound"}},
    {"Source", 120, 0xC80, {"255.255.255.255"}},
    {"Port", 60, 0xC00, {"65535", "162 (snmp-trap)", "7000 (BShare)"}},
    {"Destination", 120, 0xC80, {"255.255.255.255"}},
    {"Port", 60, 0xC00, {"65535", "162 (snmp-trap)", "7000 (BShare)"}},
};
inline constexpr float kLogColumnMinWidth = 20;

// The columns by their place in a row, as in the log file's line.
inline constexpr int32 kTimeColumn = 0;
inline constexpr int32 kDirectionColumn = 1;
inline constexpr int32 kSourceColumn = 2;
inline constexpr int32 kSourcePortColumn = 3;
inline constexpr int32 kDestinationColumn = 4;
inline constexpr int32 kDestinationPortColumn = 5;
inline constexpr int32 kColumnCount = 6;

#endif // LOG_COLUMNS_H

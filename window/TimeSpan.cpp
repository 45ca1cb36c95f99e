#include "TimeSpan.h"

#include <cstdio>
#include <ctime>
#include <limits>

#include "LogTime.h"

namespace {

constexpr int64 kOpen = std::numeric_limits<int64>::max();

// Exactly `count` digits at `at`.
bool Digits(std::string_view text, size_t at, size_t count, int* value)
{
    if (at + count > text.size())
        return false;
    int number = 0;
    for (size_t index = at; index < at + count; index++) {
        if (text[index] < '0' || text[index] > '9')
            return false;
        number = number * 10 + (text[index] - '0');
    }
    *value = number;
    return true;
}

// "YYYY-MM-DD", "YYYY-MM-DDTHH:MM" or "YYYY-MM-DDTHH:MM:SS" in local time: its start and the
// length of what it names (a day, a minute or a second).
bool ReadPoint(std::string_view text, int64* start, int64* length)
{
    tm local{};
    int year = 0;
    int month = 0;
    int day = 0;
    if (!Digits(text, 0, 4, &year) || text.size() < 10 || text[4] != '-' ||
        !Digits(text, 5, 2, &month) || text[7] != '-' || !Digits(text, 8, 2, &day))
        return false;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int64 named = 86400;
    if (text.size() > 10) {
        if (text.size() < 16 || (text[10] != 'T' && text[10] != 't') ||
            !Digits(text, 11, 2, &hour) || text[13] != ':' || !Digits(text, 14, 2, &minute))
            return false;
        named = 60;
        if (text.size() > 16) {
            if (text.size() != 19 || text[16] != ':' || !Digits(text, 17, 2, &second))
                return false;
            named = 1;
        }
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
        return false;
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    tm asked = local;
    const time_t made = mktime(&local);
    // mktime moves a day the month does not have (the 31st of April) to the next month.
    if (made == static_cast<time_t>(-1) || local.tm_mday != asked.tm_mday ||
        local.tm_mon != asked.tm_mon)
        return false;
    *start = static_cast<int64>(made);
    *length = named;
    if (named == 86400) {
        // A day is from its midnight to the next one, whatever a change of the clocks makes of
        // its length.
        tm next = asked;
        next.tm_mday++;
        next.tm_isdst = -1;
        const time_t end = mktime(&next);
        if (end != static_cast<time_t>(-1))
            *length = static_cast<int64>(end) - *start;
    }
    return true;
}

std::string PointText(int64 seconds, bool withSeconds)
{
    const time_t at = static_cast<time_t>(seconds);
    tm local{};
    if (localtime_r(&at, &local) == nullptr)
        return "";
    char text[80];
    if (withSeconds)
        snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                 local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    else
        snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d", local.tm_year + 1900,
                 local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
    return text;
}

} // namespace

bool ReadTimeSpan(std::string_view value, int64* from, int64* to)
{
    const size_t dots = value.find("..");
    int64 length = 0;
    if (dots == std::string_view::npos) {
        if (!ReadPoint(value, from, &length))
            return false;
        *to = *from + length;
        return true;
    }
    const std::string_view start = value.substr(0, dots);
    const std::string_view end = value.substr(dots + 2);
    if (start.empty() && end.empty())
        return false;
    *from = -kOpen;
    *to = kOpen;
    if (!start.empty() && !ReadPoint(start, from, &length))
        return false;
    if (!end.empty() && !ReadPoint(end, to, &length))
        return false;
    return *from < *to;
}

bool TimeOfCell(std::string_view cell, int64* seconds)
{
    // Each search thread reads its rows with a reader of its own, which keeps the minute it
    // read last: the rows of a minute cost one look-up of the local time.
    thread_local LogTime tTime;
    time_t read = 0;
    if (!tTime.Resolve(cell, time(nullptr), &read))
        return false;
    *seconds = static_cast<int64>(read);
    return true;
}

std::string TimeSpanTerm(int64 from, int64 to)
{
    const bool withSeconds = from % 60 != 0 || to % 60 != 0;
    return "time:" + PointText(from, withSeconds) + ".." + PointText(to, withSeconds);
}

#include "LogTime.h"

#include <cstdio>

namespace {

// The most days each month can have, the 29th of February among them.
constexpr int kLongestMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// A leap year comes at least once in eight years (1896 to 1904 is the longest gap).
constexpr int kYearsBack = 8;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// `least` to `most` digits from `at`, then `end` (or the end of the text when `end` is 0);
// moves `at` past them.
bool NumberThen(std::string_view text, size_t* at, size_t least, size_t most, char end, int* value)
{
    size_t count = 0;
    int number = 0;
    while (count < most && *at + count < text.size() && IsDigit(text[*at + count])) {
        number = number * 10 + (text[*at + count] - '0');
        count++;
    }
    if (count < least)
        return false;
    const size_t next = *at + count;
    if (end == '\0' ? next != text.size() : next >= text.size() || text[next] != end)
        return false;
    *at = next + 1;
    *value = number;
    return true;
}

} // namespace

// Entries of one second read the same, so the local time is looked up once per second.
const char* LogTime::Format(time_t seconds)
{
    thread_local bool tKnown = false;
    thread_local time_t tSecond = 0;
    thread_local char tStamp[64];
    if (!tKnown || seconds != tSecond) {
        struct tm local;
        if (localtime_r(&seconds, &local) == nullptr)
            return nullptr;
        snprintf(tStamp, sizeof(tStamp), "%d/%d %d:%02d:%02d", local.tm_mon + 1, local.tm_mday,
                 local.tm_hour, local.tm_min, local.tm_sec);
        tSecond = seconds;
        tKnown = true;
    }
    return tStamp;
}

bool LogTime::Parse(std::string_view text, Fields* fields)
{
    Fields read;
    size_t at = 0;
    if (!NumberThen(text, &at, 1, 2, '/', &read.month) ||
        !NumberThen(text, &at, 1, 2, ' ', &read.day) ||
        !NumberThen(text, &at, 1, 2, ':', &read.hour) ||
        !NumberThen(text, &at, 2, 2, ':', &read.minute) ||
        !NumberThen(text, &at, 2, 2, '\0', &read.second))
        return false;
    // A leap second reads 60.
    if (read.month < 1 || read.month > 12 || read.day < 1 ||
        read.day > kLongestMonth[read.month - 1] || read.hour > 23 || read.minute > 59 ||
        read.second > 60)
        return false;
    *fields = read;
    return true;
}

bool LogTime::Resolve(std::string_view text, time_t now, time_t* seconds)
{
    Fields fields;
    if (!Parse(text, &fields))
        return false;
    if (fKnown && fields.month == fMinute.month && fields.day == fMinute.day &&
        fields.hour == fMinute.hour && fields.minute == fMinute.minute && now >= fNowFrom &&
        now < fNowUntil) {
        *seconds = fMinuteStart + fields.second;
        return true;
    }

    struct tm local;
    if (localtime_r(&now, &local) == nullptr)
        return false;
    const int thisYear = local.tm_year + 1900;
    // The minute in the year after the one taken, while there is one.
    bool hasLater = false;
    time_t later = 0;
    for (int year = thisYear + 1; year >= thisYear - kYearsBack; year--) {
        time_t start = 0;
        if (!_MinuteStart(year, fields, &start))
            continue;
        if (start + fields.second <= now + kAhead) {
            // The same year holds for every second of the minute from fNowFrom on, until the
            // year after comes within reach.
            fKnown = hasLater;
            fMinute = fields;
            fMinuteStart = start;
            fNowFrom = start + 60 - kAhead;
            fNowUntil = later - kAhead;
            *seconds = start + fields.second;
            return true;
        }
        hasLater = true;
        later = start;
    }
    return false;
}

bool LogTime::_MinuteStart(int year, const Fields& fields, time_t* start)
{
    struct tm local = {};
    local.tm_year = year - 1900;
    local.tm_mon = fields.month - 1;
    local.tm_mday = fields.day;
    local.tm_hour = fields.hour;
    local.tm_min = fields.minute;
    local.tm_isdst = -1;
    const time_t made = mktime(&local);
    if (made == static_cast<time_t>(-1))
        return false;
    // The 29th of February of a year that has none comes back as the 1st of March.
    if (local.tm_mon != fields.month - 1 || local.tm_mday != fields.day)
        return false;
    *start = made;
    return true;
}

#ifndef LOG_TIME_H
#define LOG_TIME_H

#include <ctime>
#include <string_view>

#include <SupportDefs.h>

// The time column of the list and of the log file: "M/D H:MM:SS" in local time ("1/3 9:05:07"),
// with no year. Whatever reads the column back (the statistics, the history, anything that
// counts or orders rows by time) reads it here, so that it reads what the program writes.
class LogTime
{
public:
    // How far ahead of "now" a time may be and still be taken as this year's: a clock that
    // was set back a little, or a row of the second that has only just begun.
    static constexpr time_t kAhead = 24 * 60 * 60;

    struct Fields
    {
        int month = 0;
        int day = 0;
        int hour = 0;
        int minute = 0;
        int second = 0;
    };

    // The column's text of a time in seconds since 1970, in local time; nullptr when the time
    // has no local form. The text stays this thread's until its next call.
    static const char* Format(time_t seconds);

    // Reads "M/D H:MM:SS": month, day and hour of one or two digits, minutes and seconds of
    // two, a day that the month can have (the 29th of February too). False for anything else.
    static bool Parse(std::string_view text, Fields* fields);
    // The minute a point in time falls in, counted from 1970, those before it negative. Every
    // time zone in use is a whole number of minutes off UTC, so a minute of local time is one.
    static int64 MinuteOf(time_t seconds)
    {
        const int64 at = static_cast<int64>(seconds);
        return at >= 0 ? at / 60 : -((-at + 59) / 60);
    }

    // The time that the column's text stands for, in seconds since 1970, read in local time.
    // The text has no year: it is the latest one that puts the time no later than `now`
    // (give or take kAhead), so "12/31 23:59:00" read on 1 January is of the year before, and
    // "2/29" of the last leap year. False when the text is no time the column can hold.
    bool Resolve(std::string_view text, time_t now, time_t* seconds);

private:
    // The start of the minute of `fields` in `year`, in local time; false when that year has
    // no such day.
    static bool _MinuteStart(int year, const Fields& fields, time_t* start);

    // The last minute resolved: rows come in the order of their times, so most of them fall
    // in it. It holds while "now" is in [fNowFrom, fNowUntil).
    bool fKnown = false;
    Fields fMinute;
    time_t fMinuteStart = 0;
    time_t fNowFrom = 0;
    time_t fNowUntil = 0;
};

#endif // LOG_TIME_H

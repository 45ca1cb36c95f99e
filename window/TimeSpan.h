#ifndef TIME_SPAN_H
#define TIME_SPAN_H

#include <string>
#include <string_view>

#include <SupportDefs.h>

// The find language's `time:` term: "time:START..END" finds the rows of START up to (not
// including) END, each a local date and time as "2027-01-03T09:00" (seconds may follow, and
// a date alone is its midnight); either may be left out for a span open at that end. A time
// alone ("time:2027-01-03", "time:2027-01-03T09:15") is the day, minute or second it names.

// The span [from, to) in seconds since 1970 of a term's value; false when it is none.
bool ReadTimeSpan(std::string_view value, int64* from, int64* to);
// The time of a time column's cell, its year the latest that puts it in the past.
bool TimeOfCell(std::string_view cell, int64* seconds);
// The term that finds the span [from, to), in local time to the minute (to the second where
// either end is not a whole minute).
std::string TimeSpanTerm(int64 from, int64 to);

#endif // TIME_SPAN_H

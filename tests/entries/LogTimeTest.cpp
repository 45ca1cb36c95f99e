// The time column read back: what the program writes reads as the time it was written for,
// on every day of the year and over the turn of the year.
#include "LogTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "TestSupport.h"

namespace {

class LogTimeTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Some of the dates below are in summer time, some not.
        setenv("TZ", kCentralEuropeanTime, 1);
        tzset();
    }
};

} // namespace

TEST_F(LogTimeTest, WhatIsWrittenReadsBackAsTheTimeItWasWrittenFor)
{
    struct Case
    {
        time_t written;
        const char* text;
        // When it is read.
        time_t now;
    };
    const Case cases[] = {
        {LocalTime(2027, 1, 3, 9, 5, 7), "1/3 9:05:07", LocalTime(2027, 1, 3, 9, 5, 30)},
        {LocalTime(2026, 3, 3, 14, 5, 7), "3/3 14:05:07", LocalTime(2026, 3, 3, 14, 40, 0)},
        {LocalTime(2026, 9, 30, 0, 0, 0), "9/30 0:00:00", LocalTime(2026, 9, 30, 0, 0, 0)},
        {LocalTime(2026, 10, 10, 10, 10, 10), "10/10 10:10:10", LocalTime(2026, 10, 10, 11, 0, 0)},
        {LocalTime(2026, 12, 31, 23, 59, 59), "12/31 23:59:59",
         LocalTime(2026, 12, 31, 23, 59, 59)},
        // The turn of the year: last year's.
        {LocalTime(2026, 12, 31, 23, 59, 0), "12/31 23:59:00", LocalTime(2027, 1, 1, 0, 0, 30)},
        // Read in July, a row of March, and one of August, which is last year's.
        {LocalTime(2026, 3, 3, 14, 5, 7), "3/3 14:05:07", LocalTime(2026, 7, 1, 12, 0, 0)},
        {LocalTime(2025, 8, 1, 8, 0, 0), "8/1 8:00:00", LocalTime(2026, 7, 1, 12, 0, 0)},
        // The 29th of February of the last leap year.
        {LocalTime(2024, 2, 29, 12, 0, 0), "2/29 12:00:00", LocalTime(2027, 1, 3, 9, 0, 0)},
        {LocalTime(2028, 2, 29, 23, 59, 59), "2/29 23:59:59", LocalTime(2028, 3, 1, 0, 0, 5)},
        // A clock set back a few minutes over the new year: still the year about to begin,
        // not the last one.
        {LocalTime(2027, 1, 1, 0, 2, 0), "1/1 0:02:00", LocalTime(2026, 12, 31, 23, 58, 0)},
        // The first day of summer time, and the last.
        {LocalTime(2026, 3, 29, 3, 0, 0), "3/29 3:00:00", LocalTime(2026, 3, 29, 3, 1, 0)},
        {LocalTime(2026, 10, 25, 12, 0, 0), "10/25 12:00:00", LocalTime(2026, 10, 25, 12, 1, 0)},
    };
    for (const Case& each : cases) {
        const char* written = LogTime::Format(each.written);
        ASSERT_NE(written, nullptr);
        EXPECT_EQ(std::string(written), each.text);
        // A reader of its own, and one that read another minute just before.
        LogTime fresh;
        time_t read = 0;
        ASSERT_TRUE(fresh.Resolve(written, each.now, &read)) << each.text;
        EXPECT_EQ(read, each.written) << each.text;
        LogTime used;
        ASSERT_TRUE(used.Resolve("6/15 12:00:00", each.now, &read));
        ASSERT_TRUE(used.Resolve(written, each.now, &read)) << each.text;
        EXPECT_EQ(read, each.written) << each.text;
    }
}

TEST_F(LogTimeTest, TheSameTextReadLaterIsOfTheYearThatIsNowPast)
{
    // The reader keeps the minute it read last; a year on, the same text is of the new year.
    LogTime reader;
    time_t read = 0;
    for (int second = 0; second < 60; second += 10) {
        const std::string text = "1/1 0:00:" + std::to_string(10 + second / 10);
        ASSERT_TRUE(reader.Resolve(text, LocalTime(2026, 1, 1, 0, 0, 30), &read));
        EXPECT_EQ(read, LocalTime(2026, 1, 1, 0, 0, 10 + second / 10));
    }
    ASSERT_TRUE(reader.Resolve("1/1 0:00:10", LocalTime(2026, 12, 30, 23, 59, 0), &read));
    EXPECT_EQ(read, LocalTime(2026, 1, 1, 0, 0, 10));
    ASSERT_TRUE(reader.Resolve("1/1 0:00:10", LocalTime(2027, 1, 2, 0, 1, 0), &read));
    EXPECT_EQ(read, LocalTime(2027, 1, 1, 0, 0, 10));
    ASSERT_TRUE(reader.Resolve("1/1 0:00:10", LocalTime(2026, 6, 1, 0, 0, 0), &read));
    EXPECT_EQ(read, LocalTime(2026, 1, 1, 0, 0, 10));
}

TEST_F(LogTimeTest, TextsThatAreNoTimeOfTheColumnAreRefused)
{
    const time_t now = LocalTime(2027, 1, 3, 9, 5, 30);
    const char* texts[] = {
        "",
        "1/3",
        "1/3 9:05",
        "1/3 9:5:07",
        "1/3 9:05:7",
        "1/3 9:05:07 ",
        " 1/3 9:05:07",
        "1/3  9:05:07",
        "1-3 9:05:07",
        "123/3 9:05:07",
        "1/3 9:05:070",
        "0/3 9:05:07",
        "13/3 9:05:07",
        "1/0 9:05:07",
        "1/32 9:05:07",
        "4/31 9:05:07",
        "2/30 9:05:07",
        "1/3 24:00:00",
        "1/3 9:60:00",
        "1/3 9:05:61",
        "1/3 9:05:0x",
        "a/3 9:05:07",
    };
    for (const char* text : texts) {
        LogTime::Fields fields;
        EXPECT_FALSE(LogTime::Parse(text, &fields)) << '"' << text << '"';
        LogTime reader;
        time_t read = 0;
        EXPECT_FALSE(reader.Resolve(text, now, &read)) << '"' << text << '"';
    }
    // Leading zeros, as a hand or another program may write them, read the same.
    LogTime reader;
    time_t read = 0;
    ASSERT_TRUE(reader.Resolve("01/03 09:05:07", now, &read));
    EXPECT_EQ(read, LocalTime(2027, 1, 3, 9, 5, 7));
}

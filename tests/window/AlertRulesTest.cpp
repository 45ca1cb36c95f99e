#include "AlertRules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "AlertNotices.h"
#include "TestSupport.h"

void PrintTo(const AlertRule& rule, std::ostream* out)
{
    *out << "{" << rule.name << " | " << rule.find << " | " << rule.action << " | " << rule.colour
         << " | " << rule.on << "}";
}

TEST(AlertRulesTest, WithoutAFileTheShippedRulesHoldAndASavedFileReadsBackTheSame)
{
    TestFolder folder;
    const std::string path = folder.Path() + "/config/CorvaneLogRules";
    AlertRules rules(path);
    ASSERT_EQ(rules.Rules(), AlertRules::Shipped());
    EXPECT_EQ(rules.Rules()[0].find, "new");
    EXPECT_EQ(rules.Rules()[1].find, "scan:10 in");

    // Texts that a key=value file could lose: a ";" or "#", "=" in the find, blanks at the ends of
    // a name, a name given twice, an empty find.
    rules.SetRules({
        {"  Odd; name # here ", "port:22 ; # x=y", AlertRule::kColour, "Purple", false},
        {"Odd; name # here", "in", AlertRule::kNotify, "", true},
        {"", "", AlertRule::kNothing, "", true},
        {"Bad colour", "out", AlertRule::kColour, "Pink", true},
    });
    ASSERT_TRUE(rules.Save());
    const std::vector<AlertRule> expected = {
        {"Odd; name # here", "port:22 ; # x=y", AlertRule::kColour, "Purple", false},
        {"Odd; name # here 2", "in", AlertRule::kNotify, "", true},
        {"Rule", "", AlertRule::kNothing, "", true},
        {"Bad colour", "out", AlertRule::kColour, "Red", true},
    };
    EXPECT_EQ(rules.Rules(), expected);
    EXPECT_EQ(AlertRules(path).Rules(), expected);
    // The settings file is never touched.
    EXPECT_FALSE(std::filesystem::exists(folder.Path() + "/config/CorvaneLogSettings"));
}

// A damaged section is skipped, said once, and kept as it was for the next save; the rules
// around it hold.
TEST(AlertRulesTest, ADamagedRuleIsSkippedAndKeptAsText)
{
    const std::string text = "# made by hand\n"
                             "stray line\n"
                             "[Good]\nFind=host:192.0.2.1\nDoes=Colour\nColour=Blue\n"
                             "[No find]\nDoes=Notify\n"
                             "[Strange does]\nFind=in\nDoes=Shout\n"
                             "[Good]\nFind=out\n"
                             "[Not a key]\nFind=in\njust words\n"
                             "[Colourless]\nFind=in\nDoes=Colour\n"
                             "[Bad on]\nFind=in\nOn=yes\n"
                             "[Cut\nFind=in\n"
                             "[Empty find]\nFind=\nDoes=Notify\nFuture=kept\n"
                             "[Last]\nFind=scan:20\nDoes=Nothing\nOn=0";
    std::string damaged;
    std::vector<std::string> problems;
    const std::vector<AlertRule> rules = AlertRules::Parse(text, &damaged, &problems);
    const std::vector<AlertRule> expected = {
        {"Good", "host:192.0.2.1", AlertRule::kColour, "Blue", true},
        {"Empty find", "", AlertRule::kNotify, "", true},
        {"Last", "scan:20", AlertRule::kNothing, "", false},
    };
    EXPECT_EQ(rules, expected);
    ASSERT_EQ(problems.size(), 8u);
    EXPECT_EQ(problems[0], "line 2 is not in a rule's section and is passed over");
    EXPECT_EQ(problems[1], "the rule \"No find\" at line 7 is skipped: it has no \"Find\"");
    EXPECT_NE(problems[3].find("\"Good\" at line 12 is skipped: its name was given before"),
              std::string::npos);

    // Saved again, the damaged sections come back after the rules, unchanged.
    const std::string saved = AlertRules::Format(rules, damaged);
    EXPECT_NE(saved.find("[Strange does]\nFind=in\nDoes=Shout\n"), std::string::npos);
    EXPECT_NE(saved.find("[Cut\nFind=in\n"), std::string::npos);
    std::string again;
    EXPECT_EQ(AlertRules::Parse(saved, &again, nullptr), expected);
    EXPECT_EQ(again, damaged);
}

TEST(AlertNoticesTest, OneNoticeARulePerIntervalCountingTheWholeBurst)
{
    const bigtime_t second = 1000000;
    AlertNotices notices(10 * second);
    // The first entry is told at once.
    notices.Add(0, "192.168.1.40", true, 0);
    std::vector<AlertNotices::Notice> due = notices.TakeDue(0);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(AlertNotices::Text(due[0]), "1 new device: 192.168.1.40");

    // Fifty more within a second wait for the interval, then come as one.
    for (int i = 41; i < 91; i++)
        notices.Add(0, "192.168.1." + std::to_string(i), true, second / 50 * (i - 40));
    // Another rule's burst is its own.
    notices.Add(1, "203.0.113.5", false, second);
    notices.Add(1, "203.0.113.5", false, second);
    due = notices.TakeDue(second);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].rule, 1u);
    EXPECT_EQ(AlertNotices::Text(due[0]), "2 entries from 203.0.113.5");
    EXPECT_TRUE(notices.TakeDue(5 * second).empty());
    EXPECT_EQ(notices.NextDue(), 10 * second);
    due = notices.TakeDue(10 * second);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(AlertNotices::Text(due[0]),
              "51 new devices: 192.168.1.40, 192.168.1.41, 192.168.1.42, \xe2\x80\xa6");
    EXPECT_EQ(notices.NextDue(), -1);

    // After a quiet interval a new burst counts from one again.
    notices.Add(0, "192.168.1.99", true, 30 * second);
    due = notices.TakeDue(30 * second);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(AlertNotices::Text(due[0]), "1 new device: 192.168.1.99");
}

// Texts made of the pieces a rules file holds, right and wrong, in any order: what Parse keeps,
// written by Format and read again, is the same rules and the same damaged text, and Parse never
// keeps a rule that Format could not give back.
TEST(AlertRulesTest, WhatIsReadIsWrittenAndReadBackTheSame)
{
    const char* const pieces[] = {"[A]\n",         "[B ]\n",        "[]\n",
                                  "[C\n",          "[D]x\n",        "Find=in\n",
                                  "Find= out \n",  "Find=\n",       "Find=a;b#c\n",
                                  "Does=Notify\n", "Does=Colour\n", "Does=Loud\n",
                                  "Colour=Blue\n", "Colour=Pink\n", "Colour=\n",
                                  "On=1\n",        "On=0\n",        "On=2\n",
                                  "words\n",       "# note\n",      "\n",
                                  "  \t\n",        "=x\n",          "Find\n",
                                  "\r\n",          "[A]\r\n",       "Future=1\n",
                                  "[\xc3\xa9]\n"};
    uint32 state = 7;
    for (int round = 0; round < 3000; round++) {
        std::string text;
        const int count = 1 + round % 14;
        for (int i = 0; i < count; i++) {
            state = state * 1103515245 + 12345;
            text += pieces[(state >> 16) % std::size(pieces)];
        }
        SCOPED_TRACE(text);
        std::string damaged;
        const std::vector<AlertRule> rules = AlertRules::Parse(text, &damaged, nullptr);
        std::string again;
        ASSERT_EQ(AlertRules::Parse(AlertRules::Format(rules, damaged), &again, nullptr), rules);
        ASSERT_EQ(again, damaged);
    }
}

/*
 * Checks how one list row stores its cells: text is copied in by column number and read back as a
 * C string, with null standing for a cell that has nothing. Each test works on a row of its own,
 * without a list or a display. Besides texts, a row keeps two flags for each column and its place
 * in an outline.
 */
#include <gtest/gtest.h>

#include <string>

#include <CLVEasyItem.h>

TEST(CLVEasyItemTest, KeepsItsOwnCopyOfEachText)
{
    CLVEasyItem row;
    std::string reused = "3/3 14:05:07";
    row.SetColumnContent(0, reused.c_str());
    reused = "Outbound";
    row.SetColumnContent(1, reused.c_str());
    reused = "a text far wider than any cell, which the row keeps whole, never shortened";
    row.SetColumnContent(2, reused.c_str());
    // Overwrites the characters at the same length, so a row that had kept the pointer instead of
    // a copy would now show '#' signs.
    reused.assign(reused.size(), '#');

    EXPECT_STREQ(row.GetColumnContentText(0), "3/3 14:05:07");
    EXPECT_STREQ(row.GetColumnContentText(1), "Outbound");
    EXPECT_STREQ(row.GetColumnContentText(2),
                 "a text far wider than any cell, which the row keeps whole, never shortened");
}

TEST(CLVEasyItemTest, CellsWithoutContentGiveNothing)
{
    CLVEasyItem row;
    EXPECT_EQ(row.GetColumnContentText(0), nullptr);

    row.SetColumnContent(3, "port");
    row.SetColumnContent(1, "");
    row.SetColumnContent(2, nullptr);
    // Covers both sides of the valid range, a column never set (0), one set to an empty text (1),
    // one set to null (2) and those past the last one set.
    for (int column : {-1, 0, 1, 2, 4, 5, CLVEasyItem::kMaxColumns, 1000})
        EXPECT_EQ(row.GetColumnContentText(column), nullptr) << column;
    EXPECT_STREQ(row.GetColumnContentText(3), "port");

    // Setting an empty text takes the content away again.
    row.SetColumnContent(3, "");
    EXPECT_EQ(row.GetColumnContentText(3), nullptr);
}

TEST(CLVEasyItemTest, ReplacesAndSetsColumnsInAnyOrder)
{
    CLVEasyItem row;
    const int last = CLVEasyItem::kMaxColumns - 1;
    row.SetColumnContent(last, "last");
    row.SetColumnContent(0, "first");
    row.SetColumnContent(5, "80 (http)");
    row.SetColumnContent(5, "443 (https)");
    row.SetColumnContent(CLVEasyItem::kMaxColumns, "ignored");
    row.SetColumnContent(-1, "ignored");
    // The text passed in belongs to the row itself, so the row must still be able to read it while
    // it rebuilds its storage for column 4.
    row.SetColumnContent(4, row.GetColumnContentText(0));

    EXPECT_STREQ(row.GetColumnContentText(0), "first");
    EXPECT_STREQ(row.GetColumnContentText(4), "first");
    EXPECT_STREQ(row.GetColumnContentText(5), "443 (https)");
    EXPECT_STREQ(row.GetColumnContentText(last), "last");
    EXPECT_EQ(row.GetColumnContentText(last - 1), nullptr);
}

TEST(CLVEasyItemTest, KeepsTheFlagsOfEachColumn)
{
    CLVEasyItem row;
    row.SetColumnContent(0, "truncated, left", true, false);
    row.SetColumnContent(1, "whole, right", false, true);
    row.SetColumnContent(2, "truncated, right", true, true);

    EXPECT_TRUE(row.ColumnTruncates(0));
    EXPECT_FALSE(row.ColumnRightJustified(0));
    EXPECT_FALSE(row.ColumnTruncates(1));
    EXPECT_TRUE(row.ColumnRightJustified(1));
    EXPECT_TRUE(row.ColumnTruncates(2));
    EXPECT_TRUE(row.ColumnRightJustified(2));
    EXPECT_FALSE(row.ColumnTruncates(7));
    EXPECT_FALSE(row.ColumnRightJustified(-1));

    // Leaving out the flags means truncating and left-justified, not keeping what the column had;
    // column 2 must stay untouched by it.
    row.SetColumnContent(1, "now truncated, left");
    EXPECT_TRUE(row.ColumnTruncates(1));
    EXPECT_FALSE(row.ColumnRightJustified(1));
    EXPECT_TRUE(row.ColumnRightJustified(2));
}

TEST(CLVEasyItemTest, KeepsItsOutlinePlace)
{
    CLVEasyItem plain;
    EXPECT_EQ(plain.OutlineLevel(), 0u);
    EXPECT_FALSE(plain.IsSuperItem());
    EXPECT_FALSE(plain.IsExpanded());
    EXPECT_EQ(plain.MinHeight(), 0.0f);

    CLVEasyItem nested(3, true, true, 18.5f);
    EXPECT_EQ(nested.OutlineLevel(), 3u);
    EXPECT_TRUE(nested.IsSuperItem());
    EXPECT_TRUE(nested.IsExpanded());
    EXPECT_EQ(nested.MinHeight(), 18.5f);
}

TEST(CLVEasyItemTest, StaysSmall)
{
    // A list may hold millions of rows: the texts live in one block outside the object.
    EXPECT_LE(sizeof(CLVEasyItem), 24u);
}

// The table of values by text, against std::map doing the same.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include <TextTable.h>

namespace {

// Every text the reference holds is found with its value, and a few it does not hold are not.
void ExpectSame(TextTable<int>& table, const std::map<std::string, int>& reference, int texts)
{
    ASSERT_EQ(table.Count(), reference.size());
    for (int number = 0; number < texts; number++) {
        const std::string text = "10.0." + std::to_string(number);
        const auto expected = reference.find(text);
        int* found = table.Find(text);
        if (expected == reference.end()) {
            EXPECT_EQ(found, nullptr) << text;
        } else {
            ASSERT_NE(found, nullptr) << text;
            EXPECT_EQ(*found, expected->second) << text;
        }
    }
    size_t seen = 0;
    table.ForEach([&](std::string_view text, int value) {
        seen++;
        const auto expected = reference.find(std::string(text));
        ASSERT_NE(expected, reference.end()) << text;
        EXPECT_EQ(value, expected->second) << text;
    });
    EXPECT_EQ(seen, reference.size());
}

} // namespace

TEST(TextTableTest, AddsFindsAndRemovesAsAMapDoes)
{
    // Few texts make long runs of taken places, so removals move entries back across the
    // table's end as well as inside it; many texts make it grow.
    for (const int texts : {12, 40, 3000}) {
        TextTable<int> table;
        std::map<std::string, int> reference;
        std::mt19937 random(static_cast<unsigned>(texts));
        for (int step = 0; step < 20000; step++) {
            const std::string text = "10.0." + std::to_string(random() % texts);
            if (random() % 3 == 0) {
                table.Remove(text);
                reference.erase(text);
            } else {
                table.Add(text)++;
                reference[text]++;
            }
            if (step % 997 == 0)
                ExpectSame(table, reference, texts);
        }
        ExpectSame(table, reference, texts);
        table.Clear();
        reference.clear();
        ExpectSame(table, reference, texts);
    }
}

TEST(TextTableTest, TellsTextsApartThatDifferOnlyInLength)
{
    TextTable<int> table;
    table.Add("192.0.2.1") = 1;
    table.Add("192.0.2.10") = 10;
    table.Add("") = 5;
    EXPECT_EQ(*table.Find("192.0.2.1"), 1);
    EXPECT_EQ(*table.Find("192.0.2.10"), 10);
    EXPECT_EQ(*table.Find(""), 5);
    EXPECT_EQ(table.Find("192.0.2.100"), nullptr);
    table.Remove("192.0.2.1");
    EXPECT_EQ(table.Find("192.0.2.1"), nullptr);
    EXPECT_EQ(*table.Find("192.0.2.10"), 10);
}

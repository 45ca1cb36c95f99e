#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <CLVEasyItem.h>
#include <LabelTable.h>
#include <RowRecord.h>

using BPrivate::LabelTable;
using BPrivate::RowRecord;

namespace {

struct Cell
{
    std::string text;
    bool truncate = true;
    bool right = false;
};

// The row as the list would keep it, read back cell by cell and all at once: every text, byte
// for byte, and every flag must be what the row was given.
void ExpectSameRow(const CLVEasyItem& item, const RowRecord& record, int columns)
{
    char buffer[RowRecord::kBufferSize];
    char buffers[CLVEasyItem::kMaxColumns * RowRecord::kBufferSize];
    std::string_view texts[CLVEasyItem::kMaxColumns];
    ASSERT_EQ(record.Texts(texts, buffers), record.CountColumns());
    for (int column = -1; column <= columns; column++) {
        SCOPED_TRACE(column);
        const char* given = item.GetColumnContentText(column);
        std::string expected = given != nullptr ? given : "";
        EXPECT_EQ(std::string(record.Text(column, buffer)), expected);
        if (column >= 0 && column < record.CountColumns()) {
            EXPECT_EQ(std::string(texts[column]), expected);
        }
        EXPECT_EQ(record.Truncates(column), item.ColumnTruncates(column));
        EXPECT_EQ(record.RightJustified(column), item.ColumnRightJustified(column));
    }
}

TEST(RowRecordTest, GivesBackEveryTextByteForByte)
{
    const std::string control = std::string("a\tb\x01") + "\x7f" + "c\\x1b";
    const std::string notUtf8 = "\xff\xfe 10.0.0.1 \xc3";
    const std::string longText(3000, 'x');
    const std::vector<std::vector<std::string>> rows = {
        // The usual entries: time, direction, addresses, ports with and without labels.
        {"12/22 1:17:52", "Inbound", "203.0.113.7", "51234", "192.168.1.2", "80 (http)"},
        {"1/5 0:07:09", "Outbound", "192.168.1.2", "0", "10.0.0.255", "65535"},
        {"15/31 23:59:60", "Outbound", "0.0.0.0", "443 (https)", "255.255.255.255", "1"},
        // Near misses: each would read as a number, an address or a time stamp, but would not
        // come back the same.
        {"01/5 0:07:09", "1/5 0:7:09", "1/5 0:07:9", "1/5  0:07:09", "16/1 0:00:00",
         "1/5 0:07:09 "},
        {"080", "00", "65536", "123456", "-1", "+80"},
        {"192.168.01.1", "256.1.1.1", "1.2.3", "1.2.3.4.5", "1.2.3.4 ", " 1.2.3.4"},
        {"80  (http)", "80 (http) extra", "8080 (a label far longer than any table keeps)", "80abc",
         "7000 (BShare)", "162 (snmp-trap)"},
        // Addresses of IPv6 in their shortest form, the first of two equal runs of zeros as
        // "::", and a single zero group spelt out.
        {"2001:db8:aaaa::1", "2001:db8:aaaa:bbbb::", "::2001:db8:aaaa:bbbb", "2001::1:0:0:db8:1",
         "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "2001:db8:0:1:1:1:1:1"},
        // Near misses: each reads as an IPv6 address but would not come back the same.
        {"2001:DB8:AAAA::1", "2001:0db8:aaaa::1", "2001:db8:0:0:1:0:0:1", "2001:0:0:1::db8:1",
         "2001:db8:aaaa::0:1", "2001:db8::1:2:3:4:5"},
        {"1:2:3:4:5:6:7:8:9abc", "2001:db8:::aaaa:1", "2001:db8::aaaa::1", "12345:db8:aaaa::1",
         "::ffff:192.0.2.1", "fe80::1:2:3:4%eth0"},
        // Addresses with more, empty cells between, text of any bytes.
        {"2001:db8::1", "", "::ffff:192.0.2.1", "fe80::1%eth0", "", "[::1]:162"},
        {control, notUtf8, "Inbound\n", "In bound", "\xe2\x80\x8b", longText},
    };
    LabelTable labels;
    for (const std::vector<std::string>& texts : rows) {
        SCOPED_TRACE(texts[0]);
        CLVEasyItem item;
        for (size_t column = 0; column < texts.size(); column++)
            item.SetColumnContent(static_cast<int>(column), texts[column].c_str());
        std::vector<uint8> bytes;
        RowRecord::Encode(&item, labels, bytes);
        ExpectSameRow(item, RowRecord(bytes.data(), &labels), 6);
    }
}

TEST(RowRecordTest, KeepsFlagsCountsAndBlankRows)
{
    LabelTable labels;
    struct Case
    {
        const char* name;
        std::vector<Cell> cells;
    };
    const Case cases[] = {
        {"no cells", {}},
        {"only empty cells", {{""}, {""}}},
        {"flags of every kind",
         {{"a", true, false}, {"b", false, true}, {"", false, false}, {"10.0.0.1", true, true}}},
        {"all sixteen columns",
         std::vector<Cell>(CLVEasyItem::kMaxColumns, Cell{"80 (http)", false, true})},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        CLVEasyItem item;
        for (size_t column = 0; column < test.cells.size(); column++) {
            const Cell& cell = test.cells[column];
            item.SetColumnContent(static_cast<int>(column), cell.text.c_str(), cell.truncate,
                                  cell.right);
        }
        std::vector<uint8> bytes;
        RowRecord::Encode(&item, labels, bytes);
        RowRecord record(bytes.data(), &labels);
        EXPECT_EQ(record.CountColumns(), static_cast<int32>(test.cells.size()));
        ExpectSameRow(item, record, CLVEasyItem::kMaxColumns);
    }

    // A row that is not a CLVEasyItem is kept as a row without cells.
    CLVListItem plain;
    std::vector<uint8> bytes;
    RowRecord::Encode(&plain, labels, bytes);
    EXPECT_EQ(RowRecord(bytes.data(), &labels).CountColumns(), 0);
}

TEST(RowRecordTest, UsualRowIsSmallAndAFullLabelTableOnlyCostsBytes)
{
    LabelTable labels;
    auto encode = [&labels](const std::vector<std::string>& texts) {
        CLVEasyItem item;
        for (size_t column = 0; column < texts.size(); column++)
            item.SetColumnContent(static_cast<int>(column), texts[column].c_str());
        std::vector<uint8> bytes;
        RowRecord::Encode(&item, labels, bytes);
        ExpectSameRow(item, RowRecord(bytes.data(), &labels), 6);
        return bytes.size();
    };
    const std::vector<std::string> usual = {"12/22 1:17:52", "Inbound",     "203.0.113.7",
                                            "51234",         "192.168.1.2", "80 (http)"};
    EXPECT_LE(encode(usual), 20u);
    const std::vector<std::string> usual6 = {"12/22 1:17:52",
                                             "Inbound",
                                             "2a02:8108:1234:5678:abcd:ef01:2345:6789",
                                             "51234",
                                             "2001:db8:85a3:8d3:1319:8a2e:370:7348",
                                             "80 (http)"};
    EXPECT_LE(encode(usual6), 43u);

    // Rows of more shapes than the table keeps: the later ones spell their shape out.
    for (int shape = 0; shape < LabelTable::kMaxShapes + 10; shape++) {
        std::vector<std::string> texts;
        for (int column = 0; column < 7; column++)
            texts.push_back((shape >> column & 1) != 0 ? "80" : "a b");
        encode(texts);
    }
    EXPECT_EQ(labels.ShapeIndex(reinterpret_cast<const uint8*>("\x05\x33"), 2), -1);
    EXPECT_LE(encode(usual), 24u);

    // A sender that fills the table with words of its own: later labels stay text.
    for (int i = 0; i < LabelTable::kMaxLabels + 10; i++) {
        std::string word(1, static_cast<char>('a' + i % 26));
        word += std::string(static_cast<size_t>(i / 26 + 1), 'z');
        encode({word});
    }
    EXPECT_EQ(labels.Index("a label not seen before"), -1);
    const std::vector<std::string> late = {"12/22 1:17:52", "Inbound", "203.0.113.7",
                                           "53 (domain)",   "Denied",  "443 (https)"};
    EXPECT_LE(encode(late), 48u);
}

} // namespace

// Marks come back with the row, with flags of its own or without, and leave every cell as it
// was; a row without marks stays as small as before.
TEST(RowRecordTest, KeepsTheRowsMarks)
{
    LabelTable labels;
    for (const uint8 marks : {uint8{0}, uint8{1}, uint8{0x80}, uint8{0xff}}) {
        for (const bool ownFlags : {false, true}) {
            SCOPED_TRACE(std::to_string(marks) + (ownFlags ? " own flags" : ""));
            CLVEasyItem item;
            const char* texts[] = {"12/22 1:17:52", "Inbound",     "203.0.113.7",
                                   "51234",         "192.168.1.2", "80 (http)"};
            for (int column = 0; column < 6; column++)
                item.SetColumnContent(column, texts[column], !ownFlags || column != 3,
                                      ownFlags && column == 3);
            std::vector<uint8> bytes;
            RowRecord::Encode(&item, labels, bytes, marks);
            const RowRecord record(bytes.data(), &labels);
            EXPECT_EQ(record.Marks(), marks);
            EXPECT_EQ(record.CountColumns(), 6);
            ExpectSameRow(item, record, 6);
            // The usual row keeps its shape: a mark costs one byte.
            if (!ownFlags) {
                CLVEasyItem unmarked;
                for (int column = 0; column < 6; column++)
                    unmarked.SetColumnContent(column, texts[column]);
                std::vector<uint8> plain;
                RowRecord::Encode(&unmarked, labels, plain);
                EXPECT_EQ(bytes.size(), plain.size() + (marks != 0 ? 1 : 0));
            }
        }
    }
    EXPECT_EQ(RowRecord().Marks(), 0);
}

#include <gtest/gtest.h>

#include <malloc.h>

#include <QChar>
#include <QString>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Looper.h>
#include <Message.h>
#include <Messenger.h>
#include <SNMPHit.h>
#include <String.h>

#include "TestSupport.h"

namespace {

constexpr uint32 kSync = 'SYNC';

// Stands in for the viewer window: records the codes of the messages it is sent.
class RecordingLooper : public BLooper
{
public:
    RecordingLooper() : BLooper("window") {}

    void MessageReceived(BMessage* message) override
    {
        if (message->what == kSync)
            return;
        std::lock_guard<std::mutex> guard(fMutex);
        fCodes.push_back(message->what);
    }

    // The codes received so far, once every message sent before this call has been handled.
    std::vector<uint32> Codes()
    {
        BMessage sync(kSync);
        BMessenger(this).SendMessage(&sync, &sync);
        std::lock_guard<std::mutex> guard(fMutex);
        std::vector<uint32> codes;
        codes.swap(fCodes);
        return codes;
    }

private:
    std::mutex fMutex;
    std::vector<uint32> fCodes;
};

class SNMPHitTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Central European time, written out so that no time zone files are needed.
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
    }

    void SetUp() override
    {
        fWindow = new RecordingLooper();
        fWindow->Run();
    }

    void TearDown() override
    {
        fWindow->Lock();
        fWindow->Quit();
    }

    std::unique_ptr<SNMPHit> Build(BString* text, int64 time = kWorkedExampleTime)
    {
        return std::make_unique<SNMPHit>(text, time, new BMessenger(fWindow));
    }

    // 3 March 2024, 14:05:07 in Central European time.
    static constexpr int64 kWorkedExampleTime = 1709471107;

    RecordingLooper* fWindow = nullptr;
};

std::string Cell(const SNMPHit& hit, int column)
{
    const char* text = hit.GetColumnContentText(column);
    return text != nullptr ? text : "<none>";
}

} // namespace

TEST_F(SNMPHitTest, DecodesTheRoutersLogText)
{
    struct Case
    {
        const char* text;
        std::vector<std::string> columns; // 1 to 5; column 0 is the time
        uint32 direction;                 // 0: none posted
        const char* left;                 // what remains in the caller's text
    };
    const std::string n = "<none>";
    const Case cases[] = {
        // The worked example, and other first words.
        {"out 10.0.0.5 1080 10.0.0.9 80\n",
         {"Outbound", "10.0.0.5", "1080 (socks)", "10.0.0.9", "80 (http)"},
         'LOUB',
         "\n"},
        {"OUT 10.0.0.5 1080 10.0.0.9 80\n",
         {"Inbound", "10.0.0.5", "1080 (socks)", "10.0.0.9", "80 (http)"},
         'LINB',
         "\n"},
        {"Out 10.0.0.5 1080 10.0.0.9 80\n",
         {"Inbound", "10.0.0.5", "1080 (socks)", "10.0.0.9", "80 (http)"},
         'LINB',
         "\n"},
        {"outbound 10.0.0.5 1080 10.0.0.9 80\n",
         {"Inbound", "10.0.0.5", "1080 (socks)", "10.0.0.9", "80 (http)"},
         'LINB',
         "\n"},
        {"in 203.0.113.7 80 192.168.1.23 162\n",
         {"Inbound", "203.0.113.7", "80 (http)", "192.168.1.23", "162 (snmp-trap)"},
         'LINB',
         "\n"},
        // 11 characters are too few; 12 are enough.
        {"out a b cd\n", {n, n, n, n, n}, 0, "out a b cd\n"},
        {"out a b c d\n", {"Outbound", "a", "b", "c", "d"}, 'LOUB', "\n"},
        // More than 12 bytes, but 11 characters of UTF-8 text; then 12 characters.
        {"in \xc3\xa9 \xc3\xa9 \xc3\xa9 \xc3\xa9\n",
         {n, n, n, n, n},
         0,
         "in \xc3\xa9 \xc3\xa9 \xc3\xa9 \xc3\xa9\n"},
        {"in \xc3\xa9\xc3\xa9 \xc3\xa9 \xc3\xa9 \xc3\xa9\n",
         {"Inbound", "\xc3\xa9\xc3\xa9", "\xc3\xa9", "\xc3\xa9", "\xc3\xa9"},
         'LINB',
         "\n"},
        // Near misses of listed ports stay as they are.
        {"out 1.2.3.4 080 5.6.7.8 800\n",
         {"Outbound", "1.2.3.4", "080", "5.6.7.8", "800"},
         'LOUB',
         "\n"},
        {"out 1.2.3.4 161 5.6.7.8 4430\n",
         {"Outbound", "1.2.3.4", "161 (snmp)", "5.6.7.8", "4430"},
         'LOUB',
         "\n"},
        // Text after the destination port on the same line; text after the newline.
        {"out 1.2.3.4 5 6.7.8.9 80 more\n",
         {"Outbound", "1.2.3.4", "5", "6.7.8.9", "80 more"},
         'LOUB',
         "\n"},
        {"out 1.2.3.4 5 6.7.8.9 80 \n",
         {"Outbound", "1.2.3.4", "5", "6.7.8.9", "80 "},
         'LOUB',
         "\n"},
        {"out 1.2.3.4 5 6.7.8.9 443\nnext entry\n",
         {"Outbound", "1.2.3.4", "5", "6.7.8.9", "443 (https)"},
         'LOUB',
         "\nnext entry\n"},
        // Two spaces make an empty field and shift the rest.
        {"out 10.0.0.5  1080 10.0.0.9 80\n",
         {"Outbound", "10.0.0.5", n, "1080", "10.0.0.9 80"},
         'LOUB',
         "\n"},
        {"out  10.0.0.5 1080 10.0.0.9 80\n",
         {"Outbound", n, "10.0.0.5", "1080", "10.0.0.9 80"},
         'LOUB',
         "\n"},
        {" 10.0.0.5 1080 10.0.0.9 80\n",
         {"Inbound", "10.0.0.5", "1080 (socks)", "10.0.0.9", "80 (http)"},
         'LINB',
         "\n"},
        // Missing separators: the field ends with the line or the text, later ones are empty.
        {"out 10.0.0.5 1080 10.0.0.9 80",
         {"Outbound", "10.0.0.5", "1080 (socks)", "10.0.0.9", "80 (http)"},
         'LOUB',
         ""},
        {"out 10.0.0.5 1080 10.0.0.9\n",
         {"Outbound", "10.0.0.5", "1080 (socks)", "10.0.0.9", n},
         'LOUB',
         "\n"},
        {"out 10.0.0.5 1080", {"Outbound", "10.0.0.5", "1080 (socks)", n, n}, 'LOUB', ""},
        {"out 10.0.0.5\nno-more-spaces",
         {"Outbound", "10.0.0.5", n, n, n},
         'LOUB',
         "\nno-more-spaces"},
        {"outoutoutout", {"Inbound", n, n, n, n}, 'LINB', ""},
        {"out\nwith-no-spaces", {"Outbound", n, n, n, n}, 'LOUB', "\nwith-no-spaces"},
        // A field is a run without a space: a newline that a space follows is inside it.
        {"out\nx 10.0.0.5 1080 10.0.0.9 80",
         {"Inbound", "10.0.0.5", "1080 (socks)", "10.0.0.9", "80 (http)"},
         'LINB',
         ""},
        {"out 10.0.0.5\n and more words",
         {"Outbound", "10.0.0.5#012", "and", "more", "words"},
         'LOUB',
         ""},
        {"out a b\nnext 1 2 3 4\n", {"Outbound", "a", "b#012next", "1", "2 3 4"}, 'LOUB', "\n"},
        {"\n\n\n\n\n\n\n\n\n\n\n\n", {"Inbound", n, n, n, n}, 'LINB', "\n\n\n\n\n\n\n\n\n\n\n\n"},
        {"            ", {"Inbound", n, n, n, "        "}, 'LINB', ""},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        BString text(c.text);
        std::unique_ptr<SNMPHit> hit = Build(&text);

        bool decoded = c.direction != 0;
        std::vector<std::string> columns = {decoded ? "3/3 14:05:07" : n};
        columns.insert(columns.end(), c.columns.begin(), c.columns.end());
        std::string line;
        for (int column = 0; column < 6; column++) {
            EXPECT_EQ(Cell(*hit, column), columns[column]) << "column " << column;
            line += (columns[column] == n ? "" : columns[column]) + "\t";
        }
        EXPECT_EQ(hit->String().String(), line + "\n");
        EXPECT_EQ(std::string(text.String()), c.left);
        std::vector<uint32> expected;
        if (decoded)
            expected.push_back(c.direction);
        EXPECT_EQ(fWindow->Codes(), expected);
    }
}

// Control characters in the router's text are shown and logged as '#' and three octal digits
// per byte, so that a datagram cannot end the log line, add cells or drive a terminal.
TEST_F(SNMPHitTest, ControlCharactersAreShownAndLoggedEscaped)
{
    struct Case
    {
        const char* name;
        const char* text;
        std::vector<std::string> columns; // 1 to 5
    };
    const Case cases[] = {
        {"tab",
         "out 10.0.0.5\t9.9.9.9 1080 10.0.0.9 80\n",
         {"Outbound", "10.0.0.5#0119.9.9.9", "1080 (socks)", "10.0.0.9", "80 (http)"}},
        {"a CR and tabs forging a second entry",
         "out 10.0.0.5 1080 10.0.0.9 80\r3/3 14:05:08\tInbound\t6.6.6.6\t1\t7.7.7.7\t2\t\n",
         {"Outbound", "10.0.0.5", "1080 (socks)", "10.0.0.9",
          "80#0153/3 14:05:08#011Inbound#0116.6.6.6#0111#0117.7.7.7#0112#011"}},
        {"terminal title and erase",
         "in \x1b]0;owned\x07 1 \x1b[2J 3\n",
         {"Inbound", "#033]0;owned#007", "1", "#033[2J", "3"}},
        {"other C0 bytes and DEL",
         "in \x01\x1f \x7f 3 4\n",
         {"Inbound", "#001#037", "#177", "3", "4"}},
        {"C1: next line and the 8-bit CSI",
         "in a\xc2\x85 b \xc2\x9b"
         "2J 4\n",
         {"Inbound", "a#302#205", "b",
          "#302#233"
          "2J",
          "4"}},
        {"line and paragraph separators",
         "in a\xe2\x80\xa8z b c d\xe2\x80\xa9\n",
         {"Inbound", "a#342#200#250z", "b", "c", "d#342#200#251"}},
        {"printable UTF-8 next to them stays",
         "in a\xc2\xa0 b\xc2\xa9 c\xe2\x80\xa7 d\xe2\x82\xac\n",
         {"Inbound", "a\xc2\xa0", "b\xc2\xa9", "c\xe2\x80\xa7", "d\xe2\x82\xac"}},
        {"bytes that are not UTF-8",
         "in a\x85\x9b b\xc0\x8a c\xff\xfe d\xe2\x80\n",
         {"Inbound", "a#205#233", "b#300#212", "c#377#376", "d#342#200"}},
        {"a '#' before three octal digits",
         "in #011 ##0117 #01 #8#777\n",
         {"Inbound", "#043011", "##0430117", "#01", "#8#043777"}},
        {"CR LF at the end of the line", "out a b c 80\r\n", {"Outbound", "a", "b", "c", "80#015"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BString text(c.text);
        std::unique_ptr<SNMPHit> hit = Build(&text);
        std::string line = "3/3 14:05:07\t";
        for (int column = 1; column < 6; column++) {
            EXPECT_EQ(Cell(*hit, column), c.columns[column - 1]) << "column " << column;
            line += c.columns[column - 1] + "\t";
        }
        line += "\n";
        const std::string written = hit->String().String();
        EXPECT_EQ(written, line);
        EXPECT_EQ(std::count(written.begin(), written.end(), '\t'), 6);
        EXPECT_EQ(written.find_first_of("\r\n"), written.size() - 1);
        fWindow->Codes();
    }
}

// Text that reorders or hides itself, and bytes that are not UTF-8, are shown and logged
// escaped wherever they stand, so that "1<RLO>.1.1.1" cannot pass for another address in the
// list and a reader of another encoding counts the lines that were written.
TEST_F(SNMPHitTest, TextThatHidesOrReordersItselfAndBytesThatAreNotUtf8AreEscaped)
{
    struct Kind
    {
        const char* name;
        std::string bytes;
        std::string escaped;
    };
    const Kind kinds[] = {
        {"left-to-right embedding U+202A", "\xe2\x80\xaa", "#342#200#252"},
        {"right-to-left override U+202E", "\xe2\x80\xae", "#342#200#256"},
        {"pop directional formatting U+202C", "\xe2\x80\xac", "#342#200#254"},
        {"left-to-right isolate U+2066", "\xe2\x81\xa6", "#342#201#246"},
        {"pop directional isolate U+2069", "\xe2\x81\xa9", "#342#201#251"},
        {"right-to-left mark U+200F", "\xe2\x80\x8f", "#342#200#217"},
        {"Arabic letter mark U+061C", "\xd8\x9c", "#330#234"},
        {"zero-width space U+200B", "\xe2\x80\x8b", "#342#200#213"},
        {"zero-width joiner U+200D", "\xe2\x80\x8d", "#342#200#215"},
        {"word joiner U+2060", "\xe2\x81\xa0", "#342#201#240"},
        {"byte order mark U+FEFF", "\xef\xbb\xbf", "#357#273#277"},
        {"soft hyphen U+00AD", "\xc2\xad", "#302#255"},
        {"language tag U+E0001", "\xf3\xa0\x80\x81", "#363#240#200#201"},
        {"lone continuation byte", "\x85", "#205"},
        {"8-bit CSI as a raw byte", "\x9b", "#233"},
        {"overlong slash", "\xc0\xaf", "#300#257"},
        {"overlong NUL in three bytes", "\xe0\x80\x80", "#340#200#200"},
        {"surrogate U+D800", "\xed\xa0\x80", "#355#240#200"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "#364#220#200#200"},
        {"byte never used in UTF-8", "\xfe", "#376"},
        {"sequence cut short by a letter", "\xe2\x82x", "#342#202x"},
        {"lead byte at the field's end", "\xf0", "#360"},
    };
    for (const Kind& kind : kinds) {
        for (int column = 2; column < 6; column++) {
            SCOPED_TRACE(std::string(kind.name) + " in column " + std::to_string(column));
            std::vector<std::string> fields = {"1.1.1.1", "5000", "2.2.2.2", "6000"};
            std::vector<std::string> shown = fields;
            fields[column - 2].insert(1, kind.bytes);
            shown[column - 2].insert(1, kind.escaped);
            BString text(
                ("in " + fields[0] + " " + fields[1] + " " + fields[2] + " " + fields[3] + "\n")
                    .c_str());
            std::unique_ptr<SNMPHit> hit = Build(&text);
            std::string line = "3/3 14:05:07\tInbound\t";
            for (int each = 2; each < 6; each++) {
                EXPECT_EQ(Cell(*hit, each), shown[each - 2]);
                line += shown[each - 2] + "\t";
            }
            const std::string written = hit->String().String();
            EXPECT_EQ(written, line + "\n");
            EXPECT_EQ(std::count(written.begin(), written.end(), '\t'), 6);
            EXPECT_EQ(written.find('\n'), written.size() - 1);
            fWindow->Codes();
        }
    }

    // Printable text of every script stays as it came, a character's bytes together.
    BString text("in caf\xc3\xa9 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x94\xa5 "
                 "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d\xc2\xa0#12\n");
    std::unique_ptr<SNMPHit> hit = Build(&text);
    EXPECT_EQ(Cell(*hit, 2), "caf\xc3\xa9");
    EXPECT_EQ(Cell(*hit, 3), "\xe6\x9d\xb1\xe4\xba\xac");
    EXPECT_EQ(Cell(*hit, 4), "\xf0\x9f\x94\xa5");
    EXPECT_EQ(Cell(*hit, 5), "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d\xc2\xa0#12");
}

// Which characters are escaped follows Unicode's own categories, as Qt's data gives them: every
// control, separator of lines or paragraphs and format character, and nothing else assigned.
TEST_F(SNMPHitTest, EscapesExactlyTheCharactersThatUnicodeCallsControlOrFormat)
{
    std::vector<uint32> wrong;
    for (char32_t code = 0; code <= 0x10ffff; code++) {
        if (code >= 0xd800 && code <= 0xdfff)
            continue;
        const QChar::Category category = QChar::category(code);
        if (category == QChar::Other_NotAssigned)
            continue;
        const bool hidden = category == QChar::Other_Control || category == QChar::Other_Format ||
                            category == QChar::Separator_Line ||
                            category == QChar::Separator_Paragraph;
        if (code == ' ' || code == '\n')
            continue;
        const QByteArray bytes = QString::fromUcs4(&code, 1).toUtf8();
        BString text(("in a" + bytes.toStdString() + " b c d\n").c_str());
        const SNMPHit hit(&text, kWorkedExampleTime, new BMessenger());
        const bool escaped = Cell(hit, 2) != "a" + bytes.toStdString();
        if (escaped != hidden)
            wrong.push_back(static_cast<uint32>(code));
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " characters, the first U+" << std::hex
                               << (wrong.empty() ? 0 : wrong.front());
}

TEST_F(SNMPHitTest, LabelsEveryListedPortAndNothingElse)
{
    const std::pair<const char*, const char*> cases[] = {
        {"80", "80 (http)"},
        {"21", "21 (ftp)"},
        {"25", "25 (smtp)"},
        {"110", "110 (pop3)"},
        {"123", "123 (ntp)"},
        {"194", "194 (irc)"},
        {"23", "23 (telnet)"},
        {"70", "70 (gopher)"},
        {"79", "79 (finger)"},
        {"161", "161 (snmp)"},
        {"162", "162 (snmp-trap)"},
        {"443", "443 (https)"},
        {"666", "666 (doom)"},
        {"1080", "1080 (socks)"},
        {"2009", "2009 (news)"},
        {"7000", "7000 (BShare)"},
        {"080", "080"},
        {"800", "800"},
        {"80 ", "80 "},
        {" 80", " 80"},
        {"8", "8"},
        {"", ""},
        {"http", "http"},
        {"80 (http)", "80 (http)"},
    };
    BString shortText("too short");
    std::unique_ptr<SNMPHit> hit = Build(&shortText);
    for (const auto& [port, labelled] : cases) {
        BString text(port);
        hit->Port(&text);
        EXPECT_EQ(std::string(text.String()), labelled) << "'" << port << "'";
    }
}

TEST_F(SNMPHitTest, WritesTheLocalTimeWithoutYear)
{
    const std::pair<int64, const char*> cases[] = {
        {1709471107, "3/3 14:05:07"},   // the worked example
        {1709471107, "3/3 14:05:07"},   // the same second again
        {1709471108, "3/3 14:05:08"},   // the next second
        {1709471107, "3/3 14:05:07"},   // and back
        {1704409629, "1/5 0:07:09"},    // leading zeros only for minutes and seconds
        {1699795859, "11/12 14:30:59"}, //
        {1735686000, "1/1 0:00:00"},    // midnight at the turn of the year
        {2147483648, "1/19 4:14:08"},   // the first second past 32 bits
        {2225008800, "7/4 12:00:00"},   // 2040, in summer time
    };
    for (const auto& [time, expected] : cases) {
        BString text("out 10.0.0.5 1080 10.0.0.9 80\n");
        std::unique_ptr<SNMPHit> hit = Build(&text, time);
        EXPECT_EQ(Cell(*hit, 0), expected) << time;
        fWindow->Codes();
    }
}

TEST_F(SNMPHitTest, AnEntryIsSmallWhileItLives)
{
    if (kSanitizerAllocator)
        GTEST_SKIP() << "a sanitizer's allocator keeps the blocks, which mallinfo2 does not see; "
                        "the size of an entry is measured in the plain build";
    // An entry lives from its trap until the list has taken its texts over; many wait as entries
    // while the list's first rows are read from the log file. What the list keeps of a row is
    // measured with the window's own list (ListRowsTest).
    const int kCount = 20000;
    std::vector<std::unique_ptr<SNMPHit>> hits;
    hits.reserve(kCount);
    size_t before = mallinfo2().uordblks;
    for (int i = 0; i < kCount; i++) {
        BString text(("out 192.168.1." + std::to_string(i % 250) + " " +
                      std::to_string(50000 + i % 15000) + " 203.0.113." + std::to_string(i % 200) +
                      " 443\n")
                         .c_str());
        hits.push_back(std::make_unique<SNMPHit>(&text, kWorkedExampleTime, new BMessenger()));
    }
    size_t after = mallinfo2().uordblks;
    double perRow = static_cast<double>(after - before) / kCount + sizeof(void*);
    EXPECT_LE(perRow, 160.0);
    EXPECT_STREQ(hits.back()->GetColumnContentText(5), "443 (https)");
}

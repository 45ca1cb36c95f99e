/*
 * Checks BString at the edges of its contract: null and empty input, text of varied lengths,
 * embedded NUL bytes, and offsets and lengths outside the text. The tests work on bytes and
 * compare through Bytes, which goes by the stored length. Direct writing follows a fixed order:
 * LockBuffer opens room, the caller fills it, and UnlockBuffer sets the new length. Range
 * arguments are clipped to the text instead of being treated as errors.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <String.h>

namespace {

std::string Bytes(const BString& string)
{
    // The length is passed on so that bytes after an embedded NUL take part in the comparison.
    return std::string(string.String(), static_cast<size_t>(string.Length()));
}

} // namespace

TEST(StringTest, EmptyTextIsNeverNull)
{
    BString empty;
    BString fromNull(nullptr);
    EXPECT_STREQ(empty.String(), "");
    EXPECT_STREQ(fromNull.String(), "");
    EXPECT_EQ(fromNull.Length(), 0);
    EXPECT_TRUE(empty == "");
    // A null pointer compares as the empty text.
    EXPECT_TRUE(empty == nullptr);
}

TEST(StringTest, CopiesAndMovesKeepTextOfEveryLength)
{
    // The lengths are 0, 5, 14, 15 and one far longer, so texts on both sides of a small inline
    // limit are copied and moved.
    for (const char* text : {"", "short", "exactly14bytes", "fifteen bytes!!",
                             "a text long enough to live on the heap, well past any inline room"}) {
        BString original(text);
        BString copy(original);
        // The cast makes this a move; copy is not looked at afterwards.
        BString moved(static_cast<BString&&>(copy));
        BString assigned;
        assigned = moved;
        // Self-assignment must not release the text before it has been copied.
        assigned = assigned;
        EXPECT_EQ(Bytes(original), text);
        EXPECT_EQ(Bytes(moved), text);
        EXPECT_EQ(Bytes(assigned), text);
        EXPECT_TRUE(assigned == original);
        EXPECT_FALSE(assigned != text);
    }
}

TEST(StringTest, StaysCompact)
{
    EXPECT_LE(sizeof(BString), 16u);
}

TEST(StringTest, UnlockBufferKeepsExactlyTheBytesGivenNulsIncluded)
{
    BString text;
    char* buffer = text.LockBuffer(255);
    // LockBuffer(255) gives room for 255 bytes and a terminator, so 256 may be written. Filling
    // them with 'x' leaves no stray zero, and the NUL checked at index 5 must come from
    // UnlockBuffer.
    std::memset(buffer, 'x', 256);
    std::memcpy(buffer, "ab\0cd", 5);
    text.UnlockBuffer(5);
    EXPECT_EQ(text.Length(), 5);
    EXPECT_EQ(Bytes(text), std::string("ab\0cd", 5));
    EXPECT_EQ(text.String()[5], '\0');
    EXPECT_EQ(text.FindFirst('c'), 3);
    // Equality takes in the whole length: these five bytes differ from "ab" although a C string
    // would end there.
    EXPECT_FALSE(text == "ab");

    buffer = text.LockBuffer(255);
    std::strcpy(buffer, "up to the nul");
    // Without an argument the length is measured up to the first NUL.
    text.UnlockBuffer();
    EXPECT_EQ(Bytes(text), "up to the nul");

    text.LockBuffer(255);
    // 0 is a real length that empties the text, not a request to measure it.
    text.UnlockBuffer(0);
    EXPECT_EQ(text.Length(), 0);
    EXPECT_STREQ(text.String(), "");
}

TEST(StringTest, LockBufferKeepsTheTextAndUnlockStaysWithinIt)
{
    BString text("keep");
    // Asking for less room than the text already has does not shorten it: all four bytes remain
    // and may be kept.
    char* buffer = text.LockBuffer(3);
    EXPECT_EQ(std::string(buffer, 4), "keep");
    text.UnlockBuffer(4);
    EXPECT_EQ(Bytes(text), "keep");

    // A length past the room opened is cut to that room.
    BString small;
    // Room for 20 bytes plus the terminator allows 21 to be written. The 1000 given next is cut to
    // 20.
    std::memset(small.LockBuffer(20), 'y', 21);
    small.UnlockBuffer(1000);
    EXPECT_EQ(Bytes(small), std::string(20, 'y'));
}

TEST(StringTest, CountCharsCountsUtf8Characters)
{
    struct Case
    {
        const char* text;
        int32 bytes;
        int32 characters;
    };
    // Length counts bytes and CountChars counts characters. Two euro signs take 6 bytes, of which
    // 4 continue a character, leaving 2.
    const Case cases[] = {
        {"", 0, 0},
        {"plain", 5, 5},
        {"caf\xc3\xa9", 5, 4},              // é: two bytes
        {"\xe2\x82\xac\xe2\x82\xac", 6, 2}, // two €: three bytes each
        {"\xf0\x9f\x93\xa1 x", 6, 3},       // an emoji: four bytes
        {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 12, 6},
    };
    for (const Case& c : cases) {
        BString text(c.text);
        EXPECT_EQ(text.Length(), c.bytes) << c.text;
        EXPECT_EQ(text.CountChars(), c.characters) << c.text;
    }
}

TEST(StringTest, RemoveClipsToTheText)
{
    struct Case
    {
        int32 from;
        int32 length;
        const char* left;
    };
    // The range is cut to the text, not shifted into it. From -2 with length 3 it covers -2 to 0,
    // so only 'a' goes; from -10 it ends before the text and nothing goes. INT32_MAX from 1 must
    // not overflow when the end is worked out.
    const Case cases[] = {
        {0, 1, "bcdef"},  {2, 2, "abef"},     {4, 100, "abcd"},    {0, 6, ""},
        {6, 1, "abcdef"}, {100, 1, "abcdef"}, {-2, 3, "bcdef"},    {-10, 3, "abcdef"},
        {1, 0, "abcdef"}, {1, -1, "abcdef"},  {1, INT32_MAX, "a"},
    };
    for (const Case& c : cases) {
        BString text("abcdef");
        text.Remove(c.from, c.length);
        EXPECT_EQ(Bytes(text), c.left) << c.from << "," << c.length;
    }
}

TEST(StringTest, MoveIntoClipsAndReplacesTheTarget)
{
    struct Case
    {
        int32 from;
        int32 length;
        const char* moved;
        const char* left;
    };
    // The same clipping applies here: from -3 with length 5 the range ends before offset 2, so
    // "ou" moves. The target loses its old content even when nothing is moved.
    const Case cases[] = {
        {0, 3, "out", " 10.0.0.5"},    {4, 100, "10.0.0.5", "out "},
        {0, 12, "out 10.0.0.5", ""},   {3, 1, " ", "out10.0.0.5"},
        {0, 0, "", "out 10.0.0.5"},    {0, -1, "", "out 10.0.0.5"},
        {5, -100, "", "out 10.0.0.5"}, {12, 5, "", "out 10.0.0.5"},
        {200, 5, "", "out 10.0.0.5"},  {-3, 5, "ou", "t 10.0.0.5"},
        {-30, 5, "", "out 10.0.0.5"},  {2, INT32_MAX, "t 10.0.0.5", "ou"},
    };
    for (const Case& c : cases) {
        BString text("out 10.0.0.5");
        BString into("previous content that must go");
        text.MoveInto(into, c.from, c.length);
        EXPECT_EQ(Bytes(into), c.moved) << c.from << "," << c.length;
        EXPECT_EQ(Bytes(text), c.left) << c.from << "," << c.length;
    }
}

TEST(StringTest, MoveIntoCarriesNulBytesAndLongTexts)
{
    // The text is 109 bytes long. Moving 90 from offset 2 leaves the first 2 and the last 17.
    std::string raw = std::string("head\0tail", 9) + std::string(100, 'z');
    BString text;
    std::memcpy(text.LockBuffer(static_cast<int32>(raw.size())), raw.data(), raw.size());
    text.UnlockBuffer(static_cast<int32>(raw.size()));
    BString into;
    text.MoveInto(into, 2, 90);
    EXPECT_EQ(Bytes(into), raw.substr(2, 90));
    EXPECT_EQ(Bytes(text), raw.substr(0, 2) + raw.substr(92));

    // When source and target are the same object the moved part wins: "he" followed by 17 'z'
    // becomes "ezzzz", and the remainder is dropped.
    text.MoveInto(text, 1, 5);
    EXPECT_EQ(Bytes(text), (raw.substr(0, 2) + raw.substr(92)).substr(1, 5));
}

TEST(StringTest, FindFirstReportsOffsetsOrMinusOne)
{
    // The spaces are at 3 and 12, "10" starts at 4 and 13, and the line break is at 17. A negative
    // start counts as 0, and one past the end finds nothing.
    BString text("out 10.0.0.5 1080\nrest");
    EXPECT_EQ(text.FindFirst(' '), 3);
    EXPECT_EQ(text.FindFirst(' ', 4), 12);
    EXPECT_EQ(text.FindFirst('\n'), 17);
    EXPECT_EQ(text.FindFirst('#'), -1);
    EXPECT_EQ(text.FindFirst(' ', 100), -1);
    EXPECT_EQ(text.FindFirst(' ', -5), 3);
    EXPECT_EQ(text.FindFirst("10"), 4);
    EXPECT_EQ(text.FindFirst("10", 5), 13);
    EXPECT_EQ(text.FindFirst("absent"), -1);
    EXPECT_EQ(text.FindFirst(static_cast<const char*>(nullptr)), -1);
    EXPECT_EQ(BString().FindFirst(' '), -1);
}

TEST(StringTest, AppendTruncateAndSetTo)
{
    BString text;
    text += "out";
    text += ' ';
    text.Append(BString("10.0.0.5"));
    text.Append(static_cast<const char*>(nullptr));
    EXPECT_EQ(Bytes(text), "out 10.0.0.5");

    // Growing past the inline room, also from the text's own bytes.
    text.Append(text);
    // The argument points into the text's own buffer, which may be replaced while growing, so the
    // bytes must be copied before the old buffer goes. 24 bytes plus the 20 from offset 4 make 44.
    text += text.String() + 4;
    EXPECT_EQ(Bytes(text), "out 10.0.0.5out 10.0.0.510.0.0.5out 10.0.0.5");

    text.Truncate(3);
    EXPECT_EQ(Bytes(text), "out");
    // A length beyond the text changes nothing, while a negative one empties it.
    text.Truncate(50);
    EXPECT_EQ(Bytes(text), "out");
    text.Truncate(-1);
    EXPECT_EQ(Bytes(text), "");

    text.SetTo("Outbound");
    EXPECT_TRUE(text == "Outbound");
    // Only the first seven bytes are taken, which spell "Inbound".
    text.SetTo("Inbound and more", 7);
    EXPECT_TRUE(text == "Inbound");
    // The source overlaps the text being replaced: two bytes into "Inbound" is "bound".
    text = text.String() + 2;
    EXPECT_TRUE(text == "bound");
    EXPECT_TRUE("bound" == text);
    EXPECT_TRUE("Bound" != text);
}

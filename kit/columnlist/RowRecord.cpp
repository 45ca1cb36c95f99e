/*
 * Packs a list row's cell texts into a few bytes and reads them back. Encode lets PutCell choose
 * the tightest kind that reproduces each text exactly, then replaces the count and kinds by a
 * shape index when the label table offers one. Reading goes the other way: _Header finds the kinds
 * in the record or the table, _Payloads finds the first payload, and _Decode steps from cell to
 * cell. Payloads carry no offsets, so a cell is reached by passing over those before it. The
 * writing and reading halves must agree on every size, and records must be read with the label
 * table they were encoded with.
 */
#include "RowRecord.h"

#include <arpa/inet.h>

#include <cstring>

#include "CLVEasyItem.h"
#include "LabelTable.h"

namespace BPrivate {

namespace {

// The first byte: the number of cells, and whether the flags differ from the usual ones (every
// cell shortened to fit, none right-justified); the cells' kinds follow, two to a byte. A row
// with the usual flags names these bytes, its shape, in the label table instead: its first
// byte is then the shape's index, and the cells' payloads follow at once. A row with marks has
// them in a byte after the kinds and flags (kMarked), or, for a shape, right after its first
// byte (kMarkedShape).
constexpr uint8 kCountMask = 0x1f;
constexpr uint8 kMarked = 0x20;
constexpr uint8 kMarkedShape = 0x80;
// Test this bit before the others, as it changes what they mean. When set, the low six bits are
// the shape's index and 0x80 says that marks follow: 0xc5 is shape 5 with marks. When clear, the
// low five bits count the cells, 0x20 says marks and 0x80 says own flags: 0x83 is three cells with
// own flags.
constexpr uint8 kShapeForm = 0x40;
constexpr uint8 kShapeMask = 0x3f;
constexpr uint8 kOwnFlags = 0x80;
// A larger index would spill into kShapeForm.
static_assert(LabelTable::kMaxShapes <= kShapeMask + 1);

// A kind is stored in four bits and also serves as a bit number in the `forms` masks, so values
// must stay below 16. kNone stands for a cell without text and has no payload.
enum Kind : uint8
{
    kNone = 0,
    kText,        // a length (LEB128), then the bytes
    kStamp,       // "M/D H:MM:SS" in 26 bits, 4 bytes
    kAddress,     // a dotted IPv4 address, 4 bytes
    kNumber,      // a decimal number up to 65535, 2 bytes
    kNumberLabel, // a number, then the label's index: 3 bytes
    kLabel,       // the label's index, 1 byte
    kAddress6,    // an IPv6 address in its shortest form of 16 characters or more, 16 bytes
};

// Digits come out lowest first and are then written in reverse; ten are enough for any uint32. The
// loop runs at least once so that 0 gives "0". No terminator is written: the returned end gives
// the length.
char* PutNumber(char* out, uint32 value)
{
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
        *out++ = digits[--count];
    return out;
}

// Holds for values below 100; the stamp's minutes and seconds are six bits, 63 at most.
char* PutTwoDigits(char* out, uint32 value)
{
    *out++ = static_cast<char>('0' + value / 10);
    *out++ = static_cast<char>('0' + value % 10);
    return out;
}

// Reads byte by byte, low byte first, because a payload may start at any address. The cast keeps
// the top byte from being shifted into an int's sign bit.
uint32 Read32(const uint8* in)
{
    return in[0] | in[1] << 8 | in[2] << 16 | static_cast<uint32>(in[3]) << 24;
}

void Put32(std::vector<uint8>& out, uint32 value)
{
    for (int i = 0; i < 4; i++)
        out.push_back(static_cast<uint8>(value >> (8 * i)));
}

// From the low end: month 4 bits, day 5, hour 5, minute 6, second 6. "3/14 9:05:07" is 3 | 14 << 4
// | 9 << 9 | 5 << 14 | 7 << 20 = 7426787. Only minutes and seconds are padded to two digits.
size_t RenderStamp(uint32 packed, char* out)
{
    char* end = PutNumber(out, packed & 0xf);
    *end++ = '/';
    end = PutNumber(end, packed >> 4 & 0x1f);
    *end++ = ' ';
    end = PutNumber(end, packed >> 9 & 0x1f);
    *end++ = ':';
    end = PutTwoDigits(end, packed >> 14 & 0x3f);
    *end++ = ':';
    end = PutTwoDigits(end, packed >> 20 & 0x3f);
    return static_cast<size_t>(end - out);
}

size_t RenderAddress(uint32 address, char* out)
{
    char* end = out;
    for (int i = 0; i < 4; i++) {
        if (i > 0)
            *end++ = '.';
        end = PutNumber(end, address >> (8 * i) & 0xff);
    }
    return static_cast<size_t>(end - out);
}

// The shortest form: groups in lower-case hexadecimal without leading zeros, the first of the
// longest runs of two or more zero groups as "::".
size_t RenderAddress6(const uint8* address, char* out)
{
    uint32 groups[8];
    for (int i = 0; i < 8; i++)
        groups[i] = static_cast<uint32>(address[2 * i]) << 8 | address[2 * i + 1];
    int runStart = -1;
    // Starting at 1 means that a single zero group never counts as a run, and the strict
    // comparison below keeps the first of equally long runs.
    int runLength = 1;
    for (int i = 0; i < 8;) {
        int end = i;
        while (end < 8 && groups[end] == 0)
            end++;
        if (end - i > runLength) {
            runStart = i;
            runLength = end - i;
        }
        i = end == i ? i + 1 : end;
    }
    static const char kHex[] = "0123456789abcdef";
    char* end = out;
    for (int i = 0; i < 8;) {
        if (i == runStart) {
            *end++ = ':';
            *end++ = ':';
            i += runLength;
            continue;
        }
        // The "::" already separates the groups on both sides of it, so the group right after the
        // run gets no colon. For 2001:db8::1 the run starts at 2 and is 5 long, and group 7
        // follows it directly. Without a run, -1 + 1 is 0, which changes nothing.
        if (i > 0 && i != runStart + runLength)
            *end++ = ':';
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            uint32 digit = groups[i] >> shift & 0xf;
            // Leading zeros are dropped, but the last digit is written even when it is 0, so a
            // lone zero group gives "0".
            if (digit != 0 || started || shift == 0) {
                *end++ = kHex[digit];
                started = true;
            }
        }
        i++;
    }
    return static_cast<size_t>(end - out);
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads up to `most` digits from `at`; false when there are none or the value is over `limit`.
bool ReadNumber(std::string_view text, size_t* at, size_t most, uint32 limit, uint32* value)
{
    // `most` also bounds the sum: the largest call reads five digits, far from overflow. On
    // failure `at` may have moved, while `value` is left alone.
    size_t start = *at;
    uint32 result = 0;
    while (*at < text.size() && *at - start < most && IsDigit(text[*at]))
        result = result * 10 + static_cast<uint32>(text[(*at)++] - '0');
    if (*at == start || result > limit)
        return false;
    *value = result;
    return true;
}

bool Expect(std::string_view text, size_t* at, char c)
{
    if (*at >= text.size() || text[*at] != c)
        return false;
    (*at)++;
    return true;
}

// Each reading below is kept only when the text it gives back is the text read: leading
// zeros, a missing digit or anything else that would not come back the same stays text.
bool ReadStamp(std::string_view text, uint32* packed)
{
    size_t at = 0;
    uint32 month, day, hour, minute, second;
    // The limits are what the bit fields can hold, not the calendar's: 15/31 31:63:63 packs and
    // comes back unchanged, which is all that matters here.
    if (!ReadNumber(text, &at, 2, 15, &month) || !Expect(text, &at, '/') ||
        !ReadNumber(text, &at, 2, 31, &day) || !Expect(text, &at, ' ') ||
        !ReadNumber(text, &at, 2, 31, &hour) || !Expect(text, &at, ':') ||
        !ReadNumber(text, &at, 2, 63, &minute) || !Expect(text, &at, ':') ||
        !ReadNumber(text, &at, 2, 63, &second) || at != text.size())
        return false;
    *packed = month | day << 4 | hour << 9 | minute << 14 | second << 20;
    // Turns down "03/14 9:05:07", which would come back with the month as "3", and "3/14 9:5:07",
    // which would come back with "05". `packed` is already written by then, so it means something
    // only when the result is true.
    char buffer[RowRecord::kBufferSize];
    return std::string_view(buffer, RenderStamp(*packed, buffer)) == text;
}

bool ReadAddress(std::string_view text, uint32* address)
{
    size_t at = 0;
    uint32 result = 0;
    for (int i = 0; i < 4; i++) {
        uint32 part;
        if ((i > 0 && !Expect(text, &at, '.')) || !ReadNumber(text, &at, 3, 255, &part))
            return false;
        result |= part << (8 * i);
    }
    if (at != text.size())
        return false;
    *address = result;
    char buffer[RowRecord::kBufferSize];
    return std::string_view(buffer, RenderAddress(result, buffer)) == text;
}

bool ReadAddress6(std::string_view text, uint8* address)
{
    // The shortest form has at most 39 characters, all of them these; one of up to 15 takes
    // no more room as text.
    if (text.size() < 16 || text.size() > 39 || text.find(':') == std::string_view::npos ||
        text.find_first_not_of("0123456789abcdef:") != std::string_view::npos)
        return false;
    // inet_pton needs a terminated string, which a string_view does not promise; 39 characters and
    // the terminator fill the 40 bytes.
    char terminated[40];
    std::memcpy(terminated, text.data(), text.size());
    terminated[text.size()] = '\0';
    if (inet_pton(AF_INET6, terminated, address) != 1)
        return false;
    char buffer[RowRecord::kBufferSize];
    // "2001:0db8:0000::1" is a valid address but renders as "2001:db8::1", so it is refused here
    // and stays text.
    return std::string_view(buffer, RenderAddress6(address, buffer)) == text;
}

// A number up to 65535 without leading zeros at the start of the text; `at` ends after it.
bool ReadLeadingNumber(std::string_view text, size_t* at, uint32* number)
{
    *at = 0;
    if (!ReadNumber(text, at, 5, 65535, number))
        return false;
    // "0" passes and "007" does not. A longer run of digits is cut after five, so the caller has
    // to check what follows.
    return !(text[0] == '0' && *at > 1);
}

void PutCell(std::string_view text, LabelTable& labels, uint8* kind, std::vector<uint8>& out)
{
    uint32 value = 0;
    if (ReadStamp(text, &value)) {
        *kind = kStamp;
        Put32(out, value);
        return;
    }
    if (ReadAddress(text, &value)) {
        *kind = kAddress;
        Put32(out, value);
        return;
    }
    uint8 address[16];
    if (ReadAddress6(text, address)) {
        *kind = kAddress6;
        out.insert(out.end(), address, address + sizeof(address));
        return;
    }
    size_t end = 0;
    if (ReadLeadingNumber(text, &end, &value)) {
        if (end == text.size()) {
            *kind = kNumber;
            out.push_back(static_cast<uint8>(value));
            out.push_back(static_cast<uint8>(value >> 8));
            return;
        }
        // A digit here means that the number was cut at five: "123456" must not become 12345 with
        // the label "6". For "80 (http)" the label is " (http)", with its space and brackets, so
        // that decoding only has to join the two.
        int32 label = IsDigit(text[end]) ? -1 : labels.Index(text.substr(end));
        if (label >= 0) {
            *kind = kNumberLabel;
            out.push_back(static_cast<uint8>(value));
            out.push_back(static_cast<uint8>(value >> 8));
            out.push_back(static_cast<uint8>(label));
            return;
        }
    } else {
        // Words only: texts with digits are mostly different from row to row.
        bool word = text.find_first_of("0123456789") == std::string_view::npos;
        int32 label = word ? labels.Index(text) : -1;
        if (label >= 0) {
            *kind = kLabel;
            out.push_back(static_cast<uint8>(label));
            return;
        }
    }
    *kind = kText;
    // Seven bits to a byte, low bits first, with 0x80 set while more follow: 300 is written as
    // 0xac 0x02. A length of 0 still takes one byte.
    size_t length = text.size();
    do {
        uint8 byte = length & 0x7f;
        length >>= 7;
        out.push_back(length != 0 ? byte | 0x80 : byte);
    } while (length != 0);
    out.insert(out.end(), text.begin(), text.end());
}

} // namespace

// Appends one record at the end of `out`, leaving what is already there. The record is first built
// in its long form, then shortened if its header has a shape.
void RowRecord::Encode(const CLVListItem* row, LabelTable& labels, std::vector<uint8>& out,
                       uint8 marks)
{
    const CLVEasyItem* item = dynamic_cast<const CLVEasyItem*>(row);
    // A row of another class is stored as a record with no cells.
    int32 count = item != nullptr ? item->fColumnCount : 0;
    uint16 truncate = 0;
    uint16 right = 0;
    for (int32 column = 0; column < count; column++) {
        truncate |= item->ColumnTruncates(column) ? 1u << column : 0;
        right |= item->ColumnRightJustified(column) ? 1u << column : 0;
    }
    // With three columns this is binary 111, a truncate bit for each. Any other mask, or a
    // right-justified column, makes the row carry its own flags.
    const uint16 usual = static_cast<uint16>((1u << count) - 1);
    const bool ownFlags = truncate != usual || right != 0;

    // Kept as an index, not a pointer, because adding to `out` may move its bytes.
    const size_t start = out.size();
    out.push_back(static_cast<uint8>(count | (ownFlags ? kOwnFlags : 0)));
    const size_t kinds = out.size();
    // Two kinds share a byte, rounded up: three cells need 1 + 2 = 3 bytes. The resize below fills
    // them with zeros, which the loop relies on when it ORs the kinds in.
    const size_t headerSize = 1 + (count + 1) / 2;
    out.resize(start + headerSize, 0);
    if (ownFlags) {
        out.push_back(static_cast<uint8>(truncate));
        out.push_back(static_cast<uint8>(truncate >> 8));
        out.push_back(static_cast<uint8>(right));
        out.push_back(static_cast<uint8>(right >> 8));
    }
    for (int32 column = 0; column < count; column++) {
        const char* text = item->GetColumnContentText(column);
        uint8 kind = kNone;
        if (text != nullptr)
            PutCell(text, labels, &kind, out);
        // Even columns take the low four bits and odd ones the high four, as _Kind reads them.
        out[kinds + column / 2] |= static_cast<uint8>(kind << (column % 2 * 4));
    }
    // The shape is looked up before any marks are stored, so rows that differ only in their marks
    // share one. Own flags aren't part of a shape, so rows that have them keep the long form.
    const int32 shape = ownFlags ? -1 : labels.ShapeIndex(out.data() + start, headerSize);
    if (shape < 0) {
        if (marks != 0) {
            out[start] |= kMarked;
            // The marks go between the header, with its flags if present, and the first payload,
            // so the payloads move up by one byte.
            out.insert(out.begin() +
                           static_cast<std::ptrdiff_t>(start + headerSize + (ownFlags ? 4 : 0)),
                       marks);
        }
        return;
    }
    out[start] = static_cast<uint8>(kShapeForm | shape | (marks != 0 ? kMarkedShape : 0));
    // Drops the kinds, which the shape now supplies. For six cells the header shrinks from 4 bytes
    // to 1.
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(start + 1),
              out.begin() + static_cast<std::ptrdiff_t>(start + headerSize));
    if (marks != 0)
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(start + 1), marks);
}

// Works for both forms, as a shape begins with the same count byte as a long header. A record
// without bytes has no columns, and the range checks in the methods below depend on that 0.
int32 RowRecord::CountColumns() const
{
    return fBytes != nullptr ? _Header()[0] & kCountMask : 0;
}

// Reads at most a few header bytes and no cell. A row encoded with marks 0 has no byte for them,
// so 0 is also the answer when the bit is clear.
uint8 RowRecord::Marks() const
{
    if (fBytes == nullptr)
        return 0;
    if ((fBytes[0] & kShapeForm) != 0)
        return (fBytes[0] & kMarkedShape) != 0 ? fBytes[1] : 0;
    if ((fBytes[0] & kMarked) == 0)
        return 0;
    // Follows Encode's layout: with five cells and own flags the marks are at 1 + 3 + 4 = 8.
    return fBytes[1 + (CountColumns() + 1) / 2 + ((fBytes[0] & kOwnFlags) != 0 ? 4 : 0)];
}

bool RowRecord::_OwnFlags() const
{
    // 0x80 means own flags only while kShapeForm is clear; in a shaped record the same bit
    // announces marks.
    return (fBytes[0] & (kShapeForm | kOwnFlags)) == kOwnFlags;
}

bool RowRecord::Truncates(int32 column) const
{
    if (column < 0 || column >= CountColumns())
        return false;
    if (!_OwnFlags())
        return true;
    // The flags follow the kinds: two bytes for truncation, then two for right justification, low
    // byte first. Only long records get this far, so fBytes itself is the header.
    const uint8* flags = fBytes + 1 + (CountColumns() + 1) / 2;
    return ((flags[0] | flags[1] << 8) >> column & 1) != 0;
}

bool RowRecord::RightJustified(int32 column) const
{
    if (column < 0 || column >= CountColumns() || !_OwnFlags())
        return false;
    const uint8* flags = fBytes + 1 + (CountColumns() + 1) / 2;
    return ((flags[2] | flags[3] << 8) >> column & 1) != 0;
}

// `buffer` needs kBufferSize bytes. The view returned may point into it, into the record or into
// the label table, so it lasts no longer than whichever holds it. Reaching a column means passing
// over the earlier ones; Texts is the cheaper way to read a whole row.
std::string_view RowRecord::Text(int32 column, char* buffer) const
{
    if (column < 0 || column >= CountColumns())
        return std::string_view();
    const uint8* header = _Header();
    const uint8* payload = _Payloads();
    std::string_view text;
    for (int32 i = 0; i < column; i++)
        payload = _Decode(_Kind(header, i), payload, nullptr, nullptr);
    _Decode(_Kind(header, column), payload, buffer, &text);
    return text;
}

// Reads the row in one pass. `buffers` needs kBufferSize bytes for each column, and `texts` one
// entry for each.
int32 RowRecord::Texts(std::string_view* texts, char* buffers, uint32 forms) const
{
    const int32 count = CountColumns();
    if (count == 0)
        return 0;
    const uint8* header = _Header();
    const uint8* payload = _Payloads();
    for (int32 column = 0; column < count; column++) {
        const int kind = _Kind(header, column);
        if ((forms & 1u << kind) != 0) {
            payload = _Decode(kind, payload, buffers + column * kBufferSize, &texts[column]);
        } else {
            // A kind left out of `forms` must still be stepped over to reach the next payload. Its
            // text becomes empty, just like that of a cell without text.
            payload = _Decode(kind, payload, nullptr, nullptr);
            texts[column] = std::string_view();
        }
    }
    return count;
}

// Tells which kinds could contain `text`, judged by the characters each can render. "80" may be in
// any kind that has text, "http" only in the three below, and "fe80" in those and kAddress6.
// Letters must be in lower case, or "FE80" would wrongly rule out kAddress6.
uint32 RowRecord::FormsThatCanHold(std::string_view text)
{
    auto only = [text](std::string_view bytes) {
        return text.find_first_not_of(bytes) == std::string_view::npos;
    };
    // These three may hold any character, so they are not ruled out.
    uint32 forms = 1u << kText | 1u << kNumberLabel | 1u << kLabel;
    if (only("0123456789/ :"))
        forms |= 1u << kStamp;
    if (only("0123456789."))
        forms |= 1u << kAddress;
    if (only("0123456789"))
        forms |= 1u << kNumber;
    if (only("0123456789abcdef:"))
        forms |= 1u << kAddress6;
    return forms;
}

// Only the count and the kinds may be read through this pointer: a shape in the label table has no
// flags, marks or payloads behind it.
const uint8* RowRecord::_Header() const
{
    return (fBytes[0] & kShapeForm) != 0 ? fLabels->Shape(fBytes[0] & kShapeMask) : fBytes;
}

// Skips what Encode put before the first payload: the first byte and perhaps the marks for a
// shape, otherwise the kinds, the four flag bytes and the marks, as far as they are present.
const uint8* RowRecord::_Payloads() const
{
    if ((fBytes[0] & kShapeForm) != 0)
        return fBytes + ((fBytes[0] & kMarkedShape) != 0 ? 2 : 1);
    const uint8* payload = fBytes + 1 + (CountColumns() + 1) / 2;
    if ((fBytes[0] & kOwnFlags) != 0)
        payload += 4;
    return (fBytes[0] & kMarked) != 0 ? payload + 1 : payload;
}

int RowRecord::_Kind(const uint8* header, int32 column)
{
    // Column 3 is in header[2], in the high four bits.
    return header[1 + column / 2] >> (column % 2 * 4) & 0xf;
}

// Returns the start of the next cell's payload. With a null `text` it only steps over the cell,
// and `buffer` may be null too. Each case has to advance by exactly what PutCell wrote for that
// kind, or the cells after it would be misread.
const uint8* RowRecord::_Decode(int kind, const uint8* payload, char* buffer,
                                std::string_view* text) const
{
    switch (kind) {
    case kText: {
        size_t length = 0;
        int shift = 0;
        uint8 byte;
        do {
            byte = *payload++;
            length |= static_cast<size_t>(byte & 0x7f) << shift;
            shift += 7;
        } while ((byte & 0x80) != 0);
        // Points straight at the record's bytes, so a long text needs no room in `buffer`.
        if (text != nullptr)
            *text = std::string_view(reinterpret_cast<const char*>(payload), length);
        return payload + length;
    }
    case kStamp:
        if (text != nullptr)
            *text = std::string_view(buffer, RenderStamp(Read32(payload), buffer));
        return payload + 4;
    case kAddress:
        if (text != nullptr)
            *text = std::string_view(buffer, RenderAddress(Read32(payload), buffer));
        return payload + 4;
    case kNumber:
        if (text != nullptr) {
            char* end = PutNumber(buffer, payload[0] | payload[1] << 8);
            *text = std::string_view(buffer, static_cast<size_t>(end - buffer));
        }
        return payload + 2;
    case kNumberLabel:
        if (text != nullptr) {
            char* end = PutNumber(buffer, payload[0] | payload[1] << 8);
            std::string_view label = fLabels->Label(payload[2]);
            // Number and label are joined in `buffer`, so up to five digits and the label must fit
            // in kBufferSize together.
            std::memcpy(end, label.data(), label.size());
            *text = std::string_view(buffer, static_cast<size_t>(end - buffer) + label.size());
        }
        return payload + 3;
    case kLabel:
        if (text != nullptr)
            *text = fLabels->Label(payload[0]);
        return payload + 1;
    case kAddress6:
        if (text != nullptr)
            *text = std::string_view(buffer, RenderAddress6(payload, buffer));
        return payload + 16;
    // kNone ends up here: empty text and no payload to pass.
    default:
        if (text != nullptr)
            *text = std::string_view();
        return payload;
    }
}

} // namespace BPrivate

// Decodes arbitrary bytes as the router's log text, the way the viewer window does, and checks
// what every entry must keep: its log line is one line of six cells of UTF-8 text without a
// control, bidirectional or zero-width character; each cell reads back, escapes undone, as the
// field the grammar cuts from the text; a decoded text posts exactly one direction message; an
// undecoded one posts none and leaves the text as it was.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <Looper.h>
#include <Message.h>
#include <Messenger.h>
#include <SNMPHit.h>
#include <String.h>

namespace {

constexpr uint32 kSync = 'SYNC';
constexpr int32 kShortestText = 12;
// 3 March 2024, 14:05:07 UTC: the receipt time when the input gives none.
constexpr int64 kDefaultTime = 1709471107;

// Stands in for the viewer window: counts the direction messages it is sent.
class WindowLooper : public BLooper
{
public:
    WindowLooper() : BLooper("window") {}

    void MessageReceived(BMessage* message) override
    {
        switch (message->what) {
        case 'LINB':
            fInbound++;
            break;
        case 'LOUB':
            fOutbound++;
            break;
        }
    }

    std::atomic<int> fInbound{0};
    std::atomic<int> fOutbound{0};
};

WindowLooper* gWindow = nullptr;

void Check(bool condition, const char* what, const std::string& line)
{
    if (condition)
        return;
    fprintf(stderr, "SNMPHitFuzzer: %s\nlog line: ", what);
    for (unsigned char c : line) {
        if (c >= 0x20 && c < 0x7f && c != '\\')
            fputc(c, stderr);
        else
            fprintf(stderr, "\\x%02x", c);
    }
    fputc('\n', stderr);
    abort();
}

// Where a field ends: at the separator, else (none left at all) at the newline, else at the end.
size_t FieldEnd(const std::string& text, char separator)
{
    size_t end = text.find(separator);
    if (end == std::string::npos)
        end = text.find('\n');
    return end == std::string::npos ? text.size() : end;
}

// The five fields of the text by the grammar, and what is left after them.
std::vector<std::string> Fields(std::string text, std::string* left)
{
    std::vector<std::string> fields;
    for (int field = 0; field < 5; field++) {
        if (field > 0 && !text.empty() && text[0] == ' ')
            text.erase(0, 1);
        const size_t end = FieldEnd(text, field < 4 ? ' ' : '\n');
        fields.push_back(text.substr(0, end));
        text.erase(0, end);
    }
    *left = text;
    return fields;
}

// Undoes the escapes: '#' and three octal digits stand for one byte.
std::string Unescape(const std::string& cell)
{
    const auto octal = [&cell](size_t index) { return cell[index] >= '0' && cell[index] <= '7'; };
    std::string bytes;
    for (size_t at = 0; at < cell.size(); at++) {
        if (cell[at] == '#' && at + 3 < cell.size() && octal(at + 1) && octal(at + 2) &&
            octal(at + 3)) {
            bytes += static_cast<char>((cell[at + 1] - '0') * 64 + (cell[at + 2] - '0') * 8 +
                                       (cell[at + 3] - '0'));
            at += 3;
        } else {
            bytes += cell[at];
        }
    }
    return bytes;
}

// The code points of UTF-8 text, or false when the bytes are not well-formed UTF-8.
bool DecodeUtf8(const std::string& bytes, std::vector<uint32_t>* codes)
{
    for (size_t at = 0; at < bytes.size();) {
        const unsigned char lead = static_cast<unsigned char>(bytes[at]);
        const size_t length = lead < 0x80       ? 1
                              : lead >> 5 == 6  ? 2
                              : lead >> 4 == 14 ? 3
                              : lead >> 3 == 30 ? 4
                                                : 0;
        if (length == 0 || at + length > bytes.size())
            return false;
        uint32_t code = length == 1 ? lead : lead & (0xff >> (length + 1));
        for (size_t index = 1; index < length; index++) {
            const unsigned char next = static_cast<unsigned char>(bytes[at + index]);
            if (next >> 6 != 2)
                return false;
            code = code << 6 | (next & 0x3f);
        }
        const uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < shortest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
        codes->push_back(code);
        at += length;
    }
    return true;
}

// Whether the bytes hold anything a cell must not: bytes that are not UTF-8, a control
// character (C0, DEL, C1), U+2028 or U+2029, a bidirectional control, a zero-width character or
// the byte order mark.
bool HoldsControl(const std::string& bytes)
{
    std::vector<uint32_t> codes;
    if (!DecodeUtf8(bytes, &codes))
        return true;
    for (const uint32_t code : codes) {
        if (code < 0x20 || (code >= 0x7f && code <= 0x9f) || code == 0x2028 || code == 0x2029 ||
            code == 0x061c || (code >= 0x200b && code <= 0x200f) ||
            (code >= 0x202a && code <= 0x202e) || (code >= 0x2060 && code <= 0x2069) ||
            code == 0xfeff)
            return true;
    }
    return false;
}

// Waits until the window has handled every message sent before.
void Sync()
{
    BMessage sync(kSync);
    BMessenger(gWindow).SendMessage(&sync, &sync);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("TZ", "UTC", 1);
    gWindow = new WindowLooper();
    gWindow->Run();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The 'SNMP' message's text field ends at the first NUL byte. Eight bytes after it, when
    // present, give the receipt time, so that the time column sees odd values too.
    const char* bytes = reinterpret_cast<const char*>(data);
    const size_t length = std::find(bytes, bytes + size, '\0') - bytes;
    const std::string original(bytes, length);
    int64 time = kDefaultTime;
    if (size - length > sizeof(time))
        memcpy(&time, bytes + length + 1, sizeof(time));

    BString text(original.c_str(), static_cast<int32>(std::min<size_t>(length, INT32_MAX)));
    const bool decoded = text.CountChars() >= kShortestText;
    const int inboundBefore = gWindow->fInbound;
    const int outboundBefore = gWindow->fOutbound;

    SNMPHit hit(&text, time, new BMessenger(gWindow));
    const std::string line = hit.String().String();
    Sync();
    const int inbound = gWindow->fInbound - inboundBefore;
    const int outbound = gWindow->fOutbound - outboundBefore;

    std::string cells;
    for (int column = 0; column < 6; column++) {
        const char* cell = hit.GetColumnContentText(column);
        if (cell != nullptr) {
            Check(cell[0] != '\0', "a cell holds an empty text", line);
            Check(!HoldsControl(cell), "a cell holds a control character", line);
            cells += cell;
        }
        cells += '\t';
    }
    Check(line == cells + "\n", "the log line is not the six cells, each followed by a tab", line);
    Check(std::count(line.begin(), line.end(), '\t') == 6, "the log line has not six tabs", line);
    Check(line.find('\n') == line.size() - 1, "the log line does not end at its newline", line);

    if (!decoded) {
        Check(line == "\t\t\t\t\t\t\n", "an undecoded text gives cells", line);
        Check(inbound == 0 && outbound == 0, "an undecoded text posts a direction", line);
        Check(original == text.String(), "an undecoded text is changed", line);
        return 0;
    }

    Check(inbound + outbound == 1, "a decoded text does not post exactly one direction", line);
    std::string left;
    const std::vector<std::string> fields = Fields(original, &left);
    const char* direction = hit.GetColumnContentText(1);
    if (fields[0] == "out")
        Check(outbound == 1 && direction != nullptr && strcmp(direction, "Outbound") == 0,
              "\"out\" is not outbound", line);
    else
        Check(inbound == 1 && direction != nullptr && strcmp(direction, "Inbound") == 0,
              "a word other than \"out\" is not inbound", line);
    for (int column = 2; column < 6; column++) {
        const char* cell = hit.GetColumnContentText(column);
        const std::string shown = Unescape(cell != nullptr ? cell : "");
        const std::string& field = fields[column - 1];
        // The port columns may carry a label after the field.
        const bool port = column == 3 || column == 5;
        const bool labelled = port && shown.size() > field.size() + 2 &&
                              shown.compare(0, field.size(), field) == 0 &&
                              shown.compare(field.size(), 2, " (") == 0;
        Check(shown == field || labelled, "a cell does not read back as its field", line);
    }
    Check(left == text.String(), "what is left of the text is not what follows the fields", line);
    return 0;
}

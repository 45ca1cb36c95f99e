// Decodes arbitrary bytes as the router's log text, the way the viewer window does, and checks
// what every entry must keep: its log line is one line of six cells; a decoded text posts
// exactly one direction message; an undecoded one posts none and leaves the text as it was.
#include <SNMPHit.h>

#include <Looper.h>
#include <Message.h>
#include <Messenger.h>
#include <String.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
    bool cellHoldsTab = false;
    for (int column = 0; column < 6; column++) {
        const char* cell = hit.GetColumnContentText(column);
        if (cell != nullptr) {
            Check(cell[0] != '\0', "a cell holds an empty text", line);
            cells += cell;
            cellHoldsTab = cellHoldsTab || strchr(cell, '\t') != nullptr;
        }
        cells += '\t';
    }
    Check(line == cells + "\n", "the log line is not the six cells, each followed by a tab", line);
    Check(line.size() >= 7 && line.compare(line.size() - 2, 2, "\t\n") == 0,
          "the log line does not end with a tab and a newline", line);
    Check(line.find('\n') == line.size() - 1, "the log line holds a newline before its end", line);
    if (!cellHoldsTab)
        Check(std::count(line.begin(), line.end(), '\t') == 6, "the log line has not six tabs",
              line);

    if (!decoded) {
        Check(line == "\t\t\t\t\t\t\n", "an undecoded text gives cells", line);
        Check(inbound == 0 && outbound == 0, "an undecoded text posts a direction", line);
        Check(original == text.String(), "an undecoded text is changed", line);
        return 0;
    }

    Check(inbound + outbound == 1, "a decoded text does not post exactly one direction", line);
    const std::string word = original.substr(0, original.find_first_of(" \n"));
    const char* direction = hit.GetColumnContentText(1);
    if (word == "out")
        Check(outbound == 1 && direction != nullptr && strcmp(direction, "Outbound") == 0,
              "\"out\" is not outbound", line);
    else
        Check(inbound == 1 && direction != nullptr && strcmp(direction, "Inbound") == 0,
              "a word other than \"out\" is not inbound", line);
    const std::string left = text.String();
    Check(left.size() <= original.size() &&
              original.compare(original.size() - left.size(), left.size(), left) == 0,
          "what is left of the text is not the end of the text", line);
    return 0;
}

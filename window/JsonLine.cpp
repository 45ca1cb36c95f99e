#include "JsonLine.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include "SNMPHit.h"

namespace {

constexpr int32 kDirectionColumn = 1;
constexpr int32 kSourceColumn = 2;
constexpr int32 kSourcePortColumn = 3;
constexpr int32 kDestinationColumn = 4;
constexpr int32 kDestinationPortColumn = 5;

// Appends the text as a JSON string: the quote, the backslash and every control character
// (C0, DEL, C1) escaped, U+2028 and U+2029 too, since JavaScript ends a line there; a byte that
// is not part of UTF-8 becomes U+FFFD. The entry's cells hold none of them raw, but the line
// holds its tabs and its newline.
void AppendString(std::string* json, std::string_view text)
{
    *json += '"';
    for (size_t at = 0; at < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        char escape[8];
        if (byte == '"' || byte == '\\') {
            *json += '\\';
            *json += static_cast<char>(byte);
            at++;
        } else if (byte == '\n') {
            *json += "\\n";
            at++;
        } else if (byte == '\t') {
            *json += "\\t";
            at++;
        } else if (byte < 0x20 || byte == 0x7f) {
            snprintf(escape, sizeof(escape), "\\u%04x", byte);
            *json += escape;
            at++;
        } else if (byte < 0x80) {
            *json += static_cast<char>(byte);
            at++;
        } else {
            // The length of a well-formed UTF-8 character here, 0 when there is none.
            const auto next = [&](size_t index, unsigned char low, unsigned char high) {
                if (at + index >= text.size())
                    return false;
                const unsigned char value = static_cast<unsigned char>(text[at + index]);
                return value >= low && value <= high;
            };
            size_t length = 0;
            if (byte >= 0xc2 && byte <= 0xdf)
                length = next(1, 0x80, 0xbf) ? 2 : 0;
            else if (byte >= 0xe0 && byte <= 0xef)
                length = next(1, byte == 0xe0 ? 0xa0 : 0x80, byte == 0xed ? 0x9f : 0xbf) &&
                                 next(2, 0x80, 0xbf)
                             ? 3
                             : 0;
            else if (byte >= 0xf0 && byte <= 0xf4)
                length = next(1, byte == 0xf0 ? 0x90 : 0x80, byte == 0xf4 ? 0x8f : 0xbf) &&
                                 next(2, 0x80, 0xbf) && next(3, 0x80, 0xbf)
                             ? 4
                             : 0;
            if (length == 0) {
                *json += "\\ufffd";
                at++;
                continue;
            }
            uint32 code = byte & (0x7f >> length);
            for (size_t index = 1; index < length; index++)
                code = (code << 6) | (static_cast<unsigned char>(text[at + index]) & 0x3f);
            if (code <= 0x9f || code == 0x2028 || code == 0x2029) {
                snprintf(escape, sizeof(escape), "\\u%04x", code);
                *json += escape;
            } else {
                json->append(text.substr(at, length));
            }
            at += length;
        }
    }
    *json += '"';
}

void AppendKey(std::string* json, const char* key)
{
    *json += json->size() > 1 ? ",\"" : "\"";
    *json += key;
    *json += "\":";
}

void AppendCell(std::string* json, const char* key, const char* cell)
{
    AppendKey(json, key);
    if (cell == nullptr)
        *json += "null";
    else
        AppendString(json, cell);
}

// Whether the text is a port number as a number would write it: 0 to 65535, no leading zero.
bool IsPortNumber(std::string_view text)
{
    if (text.empty() || text.size() > 5 || (text[0] == '0' && text.size() > 1))
        return false;
    unsigned value = 0;
    for (const char digit : text) {
        if (digit < '0' || digit > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(digit - '0');
    }
    return value <= 65535;
}

// A port column: the router's port, a number where it is one, and the label the entry gave it
// apart ("443 (https)" gives 443 and "https"); a text that only looks labelled stays whole.
void AppendPort(std::string* json, SNMPHit* hit, const char* key, const char* labelKey,
                const char* cell)
{
    std::string_view port = cell != nullptr ? cell : "";
    std::string_view label;
    if (const size_t open = port.rfind(" ("); open != std::string_view::npos) {
        BString bare(port.data(), static_cast<int32>(open));
        hit->Port(&bare);
        if (std::string_view(bare.String(), static_cast<size_t>(bare.Length())) == port) {
            label = port.substr(open + 2, port.size() - open - 3);
            port = port.substr(0, open);
        }
    }
    AppendKey(json, key);
    if (cell == nullptr)
        *json += "null";
    else if (IsPortNumber(port))
        json->append(port);
    else
        AppendString(json, port);
    AppendKey(json, labelKey);
    if (label.empty())
        *json += "null";
    else
        AppendString(json, label);
}

// RFC 3339 in local time: 2024-03-03T14:05:07.250000+01:00.
std::string Rfc3339(bigtime_t receipt)
{
    bigtime_t seconds = receipt / 1000000;
    bigtime_t micros = receipt % 1000000;
    if (micros < 0) {
        micros += 1000000;
        seconds--;
    }
    const time_t moment = static_cast<time_t>(seconds);
    struct tm local;
    if (localtime_r(&moment, &local) == nullptr)
        return {};
    char text[64];
    const size_t length = strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &local);
    const long offset = local.tm_gmtoff / 60;
    const long shown = offset < 0 ? -offset : offset;
    snprintf(text + length, sizeof(text) - length, ".%06lld%c%02ld:%02ld",
             static_cast<long long>(micros), offset < 0 ? '-' : '+', shown / 60, shown % 60);
    return text;
}

} // namespace

BString JsonLine(SNMPHit* hit, bigtime_t receipt)
{
    std::string json = "{";
    const std::string time = Rfc3339(receipt);
    AppendKey(&json, "time");
    if (time.empty())
        json += "null";
    else
        AppendString(&json, time);
    AppendCell(&json, "direction", hit->GetColumnContentText(kDirectionColumn));
    AppendCell(&json, "src_addr", hit->GetColumnContentText(kSourceColumn));
    AppendPort(&json, hit, "src_port", "src_port_label",
               hit->GetColumnContentText(kSourcePortColumn));
    AppendCell(&json, "dst_addr", hit->GetColumnContentText(kDestinationColumn));
    AppendPort(&json, hit, "dst_port", "dst_port_label",
               hit->GetColumnContentText(kDestinationPortColumn));
    const BString line = hit->String();
    AppendKey(&json, "line");
    AppendString(&json, std::string_view(line.String(), static_cast<size_t>(line.Length())));
    json += "}\n";
    return BString(json.c_str(), static_cast<int32>(json.size()));
}

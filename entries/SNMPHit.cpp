#include "SNMPHit.h"

#include <cstring>
#include <string_view>
#include <utility>

#include <Message.h>
#include <Messenger.h>

#include "LogTime.h"

namespace {

constexpr int32 kShortestText = 12;

struct PortLabel
{
    std::string_view port;
    std::string_view label;
};

constexpr PortLabel kPortLabels[] = {
    {"80", " (http)"},   {"21", " (ftp)"},     {"25", " (smtp)"},       {"110", " (pop3)"},
    {"123", " (ntp)"},   {"194", " (irc)"},    {"23", " (telnet)"},     {"70", " (gopher)"},
    {"79", " (finger)"}, {"161", " (snmp)"},   {"162", " (snmp-trap)"}, {"443", " (https)"},
    {"666", " (doom)"},  {"1080", " (socks)"}, {"2009", " (news)"},     {"7000", " (BShare)"},
};

// The format characters of Unicode (general category Cf, Unicode 15): they draw nothing, and
// some reorder the text around them (the bidirectional embeddings, overrides, isolates and
// marks) or hide where a word ends (the zero-width characters, the byte order mark).
struct CodeRange
{
    uint32 first;
    uint32 last;
};

constexpr CodeRange kFormatCharacters[] = {
    {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},     {0x6DD, 0x6DD},
    {0x70F, 0x70F},     {0x890, 0x891},     {0x8E2, 0x8E2},     {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

// Whether the character is not shown as itself: a control character (C0, DEL, C1), the line
// or paragraph separator U+2028 or U+2029, or a format character.
bool IsHidden(uint32 code)
{
    if (code < 0x20 || (code >= 0x7f && code <= 0x9f) || code == 0x2028 || code == 0x2029)
        return true;
    for (const CodeRange& range : kFormatCharacters) {
        if (code < range.first)
            return false;
        if (code <= range.last)
            return true;
    }
    return false;
}

// The length in bytes of the well-formed UTF-8 character at `at`, its code point in `code`;
// 0 when the bytes there do not form one: a continuation byte, an overlong form, a surrogate,
// a code point above U+10FFFF, a sequence cut short, or a byte that UTF-8 never uses.
int32 CharacterLength(const char* at, int32 left, uint32* code)
{
    const auto byte = [at](int32 index) { return static_cast<unsigned char>(at[index]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        *code = lead;
        return 1;
    }
    int32 length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0;
        else if (lead == 0xed)
            high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0)
            low = 0x90;
        else if (lead == 0xf4)
            high = 0x8f;
    } else {
        return 0;
    }
    if (left < length || byte(1) < low || byte(1) > high)
        return 0;
    uint32 value = lead & (0x7f >> length);
    for (int32 index = 1; index < length; index++) {
        if (byte(index) < 0x80 || byte(index) > 0xbf)
            return 0;
        value = (value << 6) | (byte(index) & 0x3f);
    }
    *code = value;
    return length;
}

// How many bytes at `at` are written escaped, and how many as they came: a character that is
// not shown as itself is escaped whole, a byte that is not part of a UTF-8 character alone.
// Exactly one of the two is above 0.
void NextCharacter(const char* at, int32 left, int32* escaped, int32* kept)
{
    uint32 code = 0;
    const int32 length = CharacterLength(at, left, &code);
    *escaped = length == 0 ? 1 : IsHidden(code) ? length : 0;
    *kept = *escaped > 0 ? 0 : length;
}

bool IsOctalDigit(char c)
{
    return c >= '0' && c <= '7';
}

// A '#' before three octal digits would read as an escape.
bool IsAmbiguousHash(const char* at, int32 left)
{
    return at[0] == '#' && left >= 4 && IsOctalDigit(at[1]) && IsOctalDigit(at[2]) &&
           IsOctalDigit(at[3]);
}

void AppendEscaped(BString* into, unsigned char byte)
{
    const char escape[] = {'#', static_cast<char>('0' + (byte >> 6)),
                           static_cast<char>('0' + ((byte >> 3) & 7)),
                           static_cast<char>('0' + (byte & 7))};
    into->Append(escape, 4);
}

// Writes every byte of a character that is not shown as itself, and every byte that is not
// part of a UTF-8 character, as '#' and its value in three octal digits (a tab becomes #011),
// so that no field can end a log line, add a cell, drive a terminal, reorder or hide text, or
// be read otherwise by a reader of another encoding. A '#' before three octal digits becomes
// #043, so that every escape reads back as the byte it stands for. All else stays as it came.
void MakeVisible(BString* field)
{
    const char* text = field->String();
    const int32 length = field->Length();
    int32 escaped = 0;
    int32 kept = 0;
    // Printable ASCII, which is all that a router's fields usually hold, is shown as it came;
    // only a '#' needs a look at what follows it.
    int32 at = 0;
    while (at < length && text[at] >= 0x20 && text[at] < 0x7f && text[at] != '#')
        at++;
    while (at < length) {
        NextCharacter(text + at, length - at, &escaped, &kept);
        if (escaped > 0 || IsAmbiguousHash(text + at, length - at))
            break;
        at += kept;
    }
    if (at == length)
        return;

    BString visible(text, at);
    while (at < length) {
        NextCharacter(text + at, length - at, &escaped, &kept);
        if (escaped > 0) {
            for (int32 index = 0; index < escaped; index++)
                AppendEscaped(&visible, static_cast<unsigned char>(text[at + index]));
            at += escaped;
        } else if (IsAmbiguousHash(text + at, length - at)) {
            AppendEscaped(&visible, '#');
            at++;
        } else {
            visible.Append(text + at, kept);
            at += kept;
        }
    }
    *field = std::move(visible);
}

} // namespace

SNMPHit::SNMPHit(BString* text, int64 time, BMessenger* messenger)
    : CLVEasyItem(0, false, false, 0.0)
{
    if (text->CountChars() >= kShortestText) {
        if (const char* stamp = LogTime::Format(static_cast<time_t>(time)); stamp != nullptr)
            SetColumnContent(0, stamp, true, false);

        _MoveField(text, ' ');
        BMessage direction;
        if (fField == "out") {
            fField = "Outbound";
            direction.what = 'LOUB';
        } else {
            fField = "Inbound";
            direction.what = 'LINB';
        }
        if (messenger != nullptr)
            messenger->SendMessage(&direction, (BHandler*)nullptr, B_INFINITE_TIMEOUT);
        SetColumnContent(1, fField.String(), true, false);

        _RemoveSpace(text);
        _MoveField(text, ' ');
        _SetFieldColumn(2);

        _RemoveSpace(text);
        _MoveField(text, ' ');
        Port(&fField);
        _SetFieldColumn(3);

        _RemoveSpace(text);
        _MoveField(text, ' ');
        _SetFieldColumn(4);

        _RemoveSpace(text);
        _MoveField(text, '\n');
        Port(&fField);
        _SetFieldColumn(5);
    }

    delete messenger;
}

SNMPHit::~SNMPHit() {}

BString SNMPHit::String()
{
    BString line;
    for (int column = 0; column < 6; column++) {
        line += GetColumnContentText(column);
        line += "\t";
    }
    line += "\n";
    return line;
}

void SNMPHit::Port(BString* port)
{
    const std::string_view number(port->String(), static_cast<size_t>(port->Length()));
    for (const PortLabel& row : kPortLabels) {
        if (number == row.port) {
            port->Append(row.label.data(), static_cast<int32>(row.label.size()));
            return;
        }
    }
}

// A field never holds a NUL byte when it is decoded, and a NUL byte is always made visible: each
// piece between them is made visible alone.
BString SNMPHit::CellText(const char* bytes, int32 length)
{
    BString text;
    int32 at = 0;
    while (at <= length) {
        const void* found = memchr(bytes + at, '\0', static_cast<size_t>(length - at));
        const int32 end =
            found != nullptr ? static_cast<int32>(static_cast<const char*>(found) - bytes) : length;
        BString piece(bytes + at, end - at);
        MakeVisible(&piece);
        text += piece;
        if (found == nullptr)
            break;
        AppendEscaped(&text, 0);
        at = end + 1;
    }
    return text;
}

// Moves the text before the separator (which stays) into fField: a field before a space may
// hold newlines. A text that lacks the separator altogether ends the field at its newline, or
// with the text when there is none; the fields after it then come out empty.
void SNMPHit::_MoveField(BString* text, char separator)
{
    int32 end = text->FindFirst(separator);
    if (end < 0)
        end = text->FindFirst('\n');
    if (end < 0)
        end = text->Length();
    text->MoveInto(fField, 0, end);
}

// Sets the field as the column's text, its control characters made visible.
void SNMPHit::_SetFieldColumn(int column)
{
    MakeVisible(&fField);
    SetColumnContent(column, fField.String(), true, false);
}

// Removes the space that ended the previous field; at the end of the line there is none.
void SNMPHit::_RemoveSpace(BString* text)
{
    if (text->String()[0] == ' ')
        text->Remove(0, 1);
}

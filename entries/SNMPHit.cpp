#include "SNMPHit.h"

#include <cstdio>
#include <ctime>
#include <string_view>
#include <utility>

#include <Message.h>
#include <Messenger.h>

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

// Whether the bytes at `at` begin a control character: C0, DEL, C1 (UTF-8 C2 80 to C2 9F) or
// the line and paragraph separators U+2028 and U+2029 (E2 80 A8, E2 80 A9); the answer is its
// length in bytes, 0 for anything else. C2 and E2 always begin a character in UTF-8, so the
// bytes before do not matter.
int32 ControlLength(const char* at, int32 left)
{
    const auto byte = [at](int32 index) { return static_cast<unsigned char>(at[index]); };
    if (byte(0) < 0x20 || byte(0) == 0x7f)
        return 1;
    if (byte(0) == 0xc2 && left >= 2 && byte(1) >= 0x80 && byte(1) <= 0x9f)
        return 2;
    if (byte(0) == 0xe2 && left >= 3 && byte(1) == 0x80 && (byte(2) == 0xa8 || byte(2) == 0xa9))
        return 3;
    return 0;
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

// Writes every byte of a control character as '#' and its value in three octal digits (a tab
// becomes #011), so that no field can end a log line, add a cell or drive a terminal. A '#'
// before three octal digits becomes #043, so that every escape reads back as the byte it
// stands for. All other bytes stay as they came, those that are not UTF-8 too.
void MakeVisible(BString* field)
{
    const char* text = field->String();
    const int32 length = field->Length();
    int32 at = 0;
    while (at < length && ControlLength(text + at, length - at) == 0 &&
           !IsAmbiguousHash(text + at, length - at))
        at++;
    if (at == length)
        return;

    BString visible(text, at);
    while (at < length) {
        const int32 control = ControlLength(text + at, length - at);
        if (control > 0) {
            for (int32 index = 0; index < control; index++)
                AppendEscaped(&visible, static_cast<unsigned char>(text[at + index]));
            at += control;
        } else if (IsAmbiguousHash(text + at, length - at)) {
            AppendEscaped(&visible, '#');
            at++;
        } else {
            visible.Append(text[at]);
            at++;
        }
    }
    *field = std::move(visible);
}

// The time column as "M/D H:MM:SS" in local time; nullptr when the time has no local form.
// Entries of one second read the same, so the local time is looked up once per second. The
// text stays this thread's until its next call.
const char* LocalStamp(time_t seconds)
{
    thread_local bool tKnown = false;
    thread_local time_t tSecond = 0;
    thread_local char tStamp[64];
    if (!tKnown || seconds != tSecond) {
        struct tm local;
        if (localtime_r(&seconds, &local) == nullptr)
            return nullptr;
        snprintf(tStamp, sizeof(tStamp), "%d/%d %d:%02d:%02d", local.tm_mon + 1, local.tm_mday,
                 local.tm_hour, local.tm_min, local.tm_sec);
        tSecond = seconds;
        tKnown = true;
    }
    return tStamp;
}

} // namespace

SNMPHit::SNMPHit(BString* text, int64 time, BMessenger* messenger)
    : CLVEasyItem(0, false, false, 0.0)
{
    if (text->CountChars() >= kShortestText) {
        if (const char* stamp = LocalStamp(static_cast<time_t>(time)); stamp != nullptr)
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

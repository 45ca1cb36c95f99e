#include "SNMPHit.h"

#include <cstdio>
#include <ctime>

#include <Message.h>
#include <Messenger.h>

namespace {

constexpr int32 kShortestText = 12;

struct PortLabel
{
    const char* port;
    const char* label;
};

constexpr PortLabel kPortLabels[] = {
    {"80", " (http)"},   {"21", " (ftp)"},     {"25", " (smtp)"},       {"110", " (pop3)"},
    {"123", " (ntp)"},   {"194", " (irc)"},    {"23", " (telnet)"},     {"70", " (gopher)"},
    {"79", " (finger)"}, {"161", " (snmp)"},   {"162", " (snmp-trap)"}, {"443", " (https)"},
    {"666", " (doom)"},  {"1080", " (socks)"}, {"2009", " (news)"},     {"7000", " (BShare)"},
};

} // namespace

SNMPHit::SNMPHit(BString* text, int64 time, BMessenger* messenger)
    : CLVEasyItem(0, false, false, 0.0)
{
    if (text->CountChars() >= kShortestText) {
        time_t seconds = static_cast<time_t>(time);
        struct tm local;
        if (localtime_r(&seconds, &local) != nullptr) {
            char stamp[64];
            snprintf(stamp, sizeof(stamp), "%d/%d %d:%02d:%02d", local.tm_mon + 1, local.tm_mday,
                     local.tm_hour, local.tm_min, local.tm_sec);
            SetColumnContent(0, stamp, true, false);
        }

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
        SetColumnContent(2, fField.String(), true, false);

        _RemoveSpace(text);
        _MoveField(text, ' ');
        Port(&fField);
        SetColumnContent(3, fField.String(), true, false);

        _RemoveSpace(text);
        _MoveField(text, ' ');
        SetColumnContent(4, fField.String(), true, false);

        _RemoveSpace(text);
        _MoveField(text, '\n');
        Port(&fField);
        SetColumnContent(5, fField.String(), true, false);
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
    for (const PortLabel& row : kPortLabels) {
        if (*port == row.port) {
            *port += row.label;
            return;
        }
    }
}

// Moves the text before the separator (which stays) into fField. A line that lacks the
// separator ends the field at its newline, or with the text when there is none; the fields
// after it then come out empty.
void SNMPHit::_MoveField(BString* text, char separator)
{
    int32 end = text->FindFirst(separator);
    int32 lineEnd = text->FindFirst('\n');
    if (lineEnd >= 0 && (end < 0 || lineEnd < end))
        end = lineEnd;
    if (end < 0)
        end = text->Length();
    text->MoveInto(fField, 0, end);
}

// Removes the space that ended the previous field; at the end of the line there is none.
void SNMPHit::_RemoveSpace(BString* text)
{
    if (text->String()[0] == ' ')
        text->Remove(0, 1);
}

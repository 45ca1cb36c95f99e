#ifndef SNMP_HIT_H
#define SNMP_HIT_H

#include <CLVEasyItem.h>
#include <String.h>

class BMessenger;

// One connection from the router's log: six column texts decoded from the log text, and the
// line written to the log file. Every byte of a character in a field that is not shown as
// itself (C0 with tab, CR and LF, DEL, C1, U+2028, U+2029, and the format characters that
// reorder or hide text: bidirectional controls, zero-width characters, the byte order mark),
// every byte that is not part of valid UTF-8, and a '#' before three octal digits show as '#'
// and three octal digits ("#011" for a tab, "#043" for the '#'): the list and the log file show
// the same text, a log line is always one line of six cells of valid UTF-8, and every escape
// reads back as the byte it stands for.
class SNMPHit : public CLVEasyItem
{
public:
    // Decodes `text` (left holding what followed the destination port) received at `time`
    // (seconds since 1970), and posts 'LINB' or 'LOUB' through `messenger`, which it deletes.
    SNMPHit(BString* text, int64 time, BMessenger* messenger);
    ~SNMPHit() override;

    // The six column texts, each followed by a tab, then a newline.
    BString String();
    // Appends the service label of a listed port number to the port text.
    void Port(BString* port);
    // The text that a cell of a decoded entry shows for a field of these bytes (NUL bytes
    // among them), its control characters made visible.
    static BString CellText(const char* bytes, int32 length);

private:
    void _MoveField(BString* text, char separator);
    void _RemoveSpace(BString* text);
    void _SetFieldColumn(int column);

    BString fField;
};

#endif // SNMP_HIT_H

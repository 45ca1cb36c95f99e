#ifndef ENTRY_MARKS_H
#define ENTRY_MARKS_H

#include <memory>
#include <string>

#include <SupportDefs.h>

#include "KnownAddresses.h"
#include "ScanCounter.h"

class CLVEasyItem;

// What the find terms "new" and "scan:N" ask of an entry, given to its row as marks that no
// column shows: the first entry of a device (this network's address of the entry: the
// destination of an inbound entry, the source of an outbound one) that the known addresses did
// not hold, and for an inbound entry the distinct ports of this network its outside host reached
// within the minute.
class EntryMarks
{
public:
    static constexpr uint8 kScanMask = 0x7f;
    static constexpr uint8 kNewMark = 0x80;

    // `knownPath` as KnownAddresses takes it.
    explicit EntryMarks(std::string knownPath);

    // As the entry arrives, at `seconds`: counts its host's ports; the marks that says.
    uint8 Arrived(const CLVEasyItem* row, int64 seconds);
    // As the entry is listed, after the rows of the log file: kNewMark when its device is new.
    uint8 Listed(const CLVEasyItem* row);
    // A row read back from the log file: its device is known from now on.
    void Seed(const CLVEasyItem* row);

    // This network's address of the row, or "" for a row without one.
    static std::string LocalAddress(const CLVEasyItem* row);

    KnownAddresses& Known() { return fKnown; }

private:
    KnownAddresses fKnown;
    ScanCounter fScans;
};

#endif // ENTRY_MARKS_H

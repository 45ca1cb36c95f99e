/*
 * Reads a row's cell texts and gives back the marks the find terms ask for. Arrived passes an
 * inbound row's outside host, port and time to the scan counter, while Listed and Seed both enter
 * the row's local address in the known addresses, and only Listed tells whether it was new. Rows
 * from the log file are therefore to be seeded before later ones are listed.
 */
#include "EntryMarks.h"

#include <cstdlib>
#include <cstring>

#include <CLVEasyItem.h>

#include "LogColumns.h"

namespace {

bool IsInbound(const CLVEasyItem* row)
{
    const char* direction = row->GetColumnContentText(kDirectionColumn);
    return direction != nullptr && strcmp(direction, "Inbound") == 0;
}

bool IsOutbound(const CLVEasyItem* row)
{
    const char* direction = row->GetColumnContentText(kDirectionColumn);
    return direction != nullptr && strcmp(direction, "Outbound") == 0;
}

} // namespace

EntryMarks::EntryMarks(std::string knownPath) : fKnown(std::move(knownPath)) {}

uint8 EntryMarks::Arrived(const CLVEasyItem* row, int64 seconds)
{
    if (row == nullptr || !IsInbound(row))
        return 0;
    const char* host = row->GetColumnContentText(kSourceColumn);
    const char* port = row->GetColumnContentText(kDestinationPortColumn);
    // strtoul would also take blanks, a sign or an empty text, so the first character has to be a
    // digit.
    if (host == nullptr || port == nullptr || port[0] < '0' || port[0] > '9')
        return 0;
    const unsigned long number = strtoul(port, nullptr, 10);
    if (number > 65535)
        return 0;
    const uint32 count = fScans.Count(host, static_cast<uint16>(number), seconds);
    // One port alone gives no mark, and the mask keeps the count out of kNewMark's bit.
    return count >= 2 ? static_cast<uint8>(count & kScanMask) : 0;
}

uint8 EntryMarks::Listed(const CLVEasyItem* row)
{
    if (row == nullptr)
        return 0;
    const std::string local = LocalAddress(row);
    return !local.empty() && fKnown.See(local) ? kNewMark : 0;
}

void EntryMarks::Seed(const CLVEasyItem* row)
{
    if (row == nullptr)
        return;
    const std::string local = LocalAddress(row);
    if (!local.empty())
        fKnown.See(local);
}

std::string EntryMarks::LocalAddress(const CLVEasyItem* row)
{
    const int column = IsInbound(row) ? kDestinationColumn : (IsOutbound(row) ? kSourceColumn : -1);
    const char* address = column >= 0 ? row->GetColumnContentText(column) : nullptr;
    return address != nullptr ? address : "";
}

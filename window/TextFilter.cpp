#include "TextFilter.h"

#include <cstring>

#include <MimeType.h>

// Plain text here is any type that is text/plain or a kind of it: the desktop's database gives
// a log file "text/x-log" and a CSV file "text/csv", both kinds of plain text.
bool TextFilter::Filter(const entry_ref*, BNode*, struct stat*, const char* filetype)
{
    if (filetype == nullptr)
        return false;
    return strcmp(filetype, "application/x-vnd.Be-directory") == 0 ||
           BMimeType(filetype).IsKindOf("text/plain");
}

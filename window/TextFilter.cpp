#include "TextFilter.h"

#include <cstring>

bool TextFilter::Filter(const entry_ref*, BNode*, struct stat*, const char* filetype)
{
    if (filetype == nullptr)
        return false;
    return strcmp(filetype, "text/plain") == 0 ||
           strcmp(filetype, "application/x-vnd.Be-directory") == 0;
}

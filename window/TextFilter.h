#ifndef TEXT_FILTER_H
#define TEXT_FILTER_H

#include <RefFilter.h>

// Lets the log-file panel list folders and plain-text files only.
class TextFilter : public BRefFilter
{
public:
    bool Filter(const entry_ref* ref, BNode* node, struct stat* st, const char* filetype) override;
};

#endif // TEXT_FILTER_H

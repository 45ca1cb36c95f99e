#ifndef REF_FILTER_H
#define REF_FILTER_H

struct entry_ref;
struct stat;
class BNode;

// Decides which entries a file panel lists. The panel calls Filter from its own thread for
// every entry it would show; filetype is the entry's type (a MIME type, the platform's folder
// type for a folder) or nullptr when it has none. True lists the entry.
class BRefFilter
{
public:
    virtual ~BRefFilter() = default;

    virtual bool Filter(const entry_ref* ref, BNode* node, struct stat* st,
                        const char* filetype) = 0;
};

#endif // REF_FILTER_H

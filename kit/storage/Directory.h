#ifndef DIRECTORY_H
#define DIRECTORY_H

#include <Node.h>

struct entry_ref;

// An existing folder. The path is kept as given, not normalised.
class BDirectory : public BNode
{
public:
    BDirectory();
    explicit BDirectory(const entry_ref* ref);
    explicit BDirectory(const char* path);
    ~BDirectory() override;

    // B_OK when the path names an existing folder (B_NOT_A_DIRECTORY when it names something
    // else, B_ENTRY_NOT_FOUND when it names nothing).
    status_t SetTo(const entry_ref* ref);
    status_t SetTo(const char* path);
};

#endif // DIRECTORY_H

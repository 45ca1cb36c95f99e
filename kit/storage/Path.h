#ifndef PATH_H
#define PATH_H

#include <string>

#include <SupportDefs.h>

class BDirectory;

// A path text; set or not set. Paths in the platform's settings folder are held mapped to the
// user's configuration folder (see PlatformPaths.h); every other path is held as given.
class BPath
{
public:
    BPath();
    explicit BPath(const char* path);
    BPath(const BDirectory* directory, const char* leaf, bool normalize = false);
    BPath(const BPath& other);
    BPath& operator=(const BPath& other);
    ~BPath();

    // Holds the path text unchanged (only mapped); B_BAD_VALUE and not set for a null or empty
    // text. The entry need not exist.
    status_t SetTo(const char* path);
    // The directory's path, "/", then the leaf; with normalize false nothing in either is
    // resolved or removed ("a/./b" stays so), with normalize true the folder is resolved to its
    // canonical path. Not set, with an error, when the folder does not exist (now) or is not a
    // folder, or when the leaf is null, empty or contains "/".
    status_t SetTo(const BDirectory* directory, const char* leaf, bool normalize = false);
    void Unset();
    status_t InitCheck() const;

    // The full path, or nullptr when not set. Owned by the path.
    const char* Path() const;
    // The last component of the path, or nullptr when not set. Owned by the path.
    const char* Leaf() const;

    bool operator==(const BPath& other) const;
    bool operator!=(const BPath& other) const { return !(*this == other); }

private:
    std::string fPath;
    status_t fStatus;
};

#endif // PATH_H

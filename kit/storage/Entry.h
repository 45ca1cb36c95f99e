#ifndef ENTRY_H
#define ENTRY_H

#include <string>

#include <SupportDefs.h>

// A reference to an entry of the file system. On Linux it holds the entry's full path; a ref
// with no path is unset. The path is kept as given (not normalised, not mapped).
struct entry_ref
{
    entry_ref();
    explicit entry_ref(const char* path);

    // A null or empty path unsets the ref.
    status_t SetTo(const char* path);
    void Unset();

    bool IsSet() const { return !fPath.empty(); }
    // The full path, or nullptr when unset. Owned by the ref.
    const char* Path() const;
    // The last component of the path, or nullptr when unset. Owned by the ref.
    const char* Name() const;

    bool operator==(const entry_ref& other) const { return fPath == other.fPath; }
    bool operator!=(const entry_ref& other) const { return fPath != other.fPath; }
    bool operator<(const entry_ref& other) const { return fPath < other.fPath; }

private:
    std::string fPath;
};

// Sets the ref to the path (mapped as kit paths are) when the entry exists; otherwise the ref
// is unset and the error tells why (B_ENTRY_NOT_FOUND for a missing entry).
status_t get_ref_for_path(const char* path, entry_ref* ref);

#endif // ENTRY_H

/*
 * Holds a path as text and treats an empty text as unset. Setting a ref stores the text without
 * checking it; get_ref_for_path maps the path and checks that the entry exists first.
 */
#include "Entry.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <StorageDefs.h>

#include "PlatformPaths.h"

entry_ref::entry_ref() = default;

entry_ref::entry_ref(const char* path)
{
    SetTo(path);
}

status_t entry_ref::SetTo(const char* path)
{
    if (path == nullptr || path[0] == '\0') {
        fPath.clear();
        return B_BAD_VALUE;
    }
    fPath = path;
    return B_OK;
}

void entry_ref::Unset()
{
    fPath.clear();
}

const char* entry_ref::Path() const
{
    return fPath.empty() ? nullptr : fPath.c_str();
}

const char* entry_ref::Name() const
{
    if (fPath.empty())
        return nullptr;
    const size_t slash = fPath.rfind('/');
    // For "/a/b.txt" the last slash is at 2 and the name starts at 3; a path that ends in a slash
    // gives an empty name, not nullptr.
    return fPath.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

status_t get_ref_for_path(const char* path, entry_ref* ref)
{
    if (ref == nullptr)
        return B_BAD_VALUE;
    ref->Unset();
    if (path == nullptr || path[0] == '\0')
        return B_BAD_VALUE;
    const std::string mapped = BPrivate::MapPlatformPath(path);
    struct stat st;
    // lstat does not follow a symbolic link, so a link whose target is gone still counts as an
    // entry.
    if (lstat(mapped.c_str(), &st) != 0)
        return BPrivate::StatusForErrno(errno);
    return ref->SetTo(mapped.c_str());
}

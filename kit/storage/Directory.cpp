/*
 * Points a node at an existing folder: the path is mapped, checked with stat, and handed with the
 * outcome to the base class, which keeps the path only on B_OK.
 */
#include "Directory.h"

#include <sys/stat.h>

#include <cerrno>

#include <Entry.h>
#include <StorageDefs.h>

#include "PlatformPaths.h"

BDirectory::BDirectory() = default;

BDirectory::BDirectory(const entry_ref* ref)
{
    SetTo(ref);
}

BDirectory::BDirectory(const char* path)
{
    SetTo(path);
}

BDirectory::~BDirectory() = default;

status_t BDirectory::SetTo(const entry_ref* ref)
{
    return SetTo(ref != nullptr ? ref->Path() : nullptr);
}

status_t BDirectory::SetTo(const char* path)
{
    if (path == nullptr || path[0] == '\0') {
        _SetState(std::string(), B_BAD_VALUE);
        return B_BAD_VALUE;
    }
    const std::string mapped = BPrivate::MapPlatformPath(path);
    struct stat st;
    status_t status = B_OK;
    // stat follows symbolic links, so a link to a folder is accepted as a folder.
    if (stat(mapped.c_str(), &st) != 0)
        status = BPrivate::StatusForErrno(errno);
    else if (!S_ISDIR(st.st_mode))
        status = B_NOT_A_DIRECTORY;
    _SetState(mapped, status);
    return status;
}

/*
 * Holds a path as text with a status, and hands the text out only while the status is B_OK. From a
 * single string the text is just mapped; from a directory and a leaf, the folder is checked on
 * disk and the leaf is appended without checking that it exists.
 */
#include "Path.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <Directory.h>
#include <StorageDefs.h>

#include "PlatformPaths.h"

BPath::BPath() : fStatus(B_NO_INIT) {}

BPath::BPath(const char* path) : fStatus(B_NO_INIT)
{
    SetTo(path);
}

BPath::BPath(const BDirectory* directory, const char* leaf, bool normalize) : fStatus(B_NO_INIT)
{
    SetTo(directory, leaf, normalize);
}

BPath::BPath(const BPath& other) = default;

BPath& BPath::operator=(const BPath& other) = default;

BPath::~BPath() = default;

status_t BPath::SetTo(const char* path)
{
    Unset();
    if (path == nullptr || path[0] == '\0') {
        fStatus = B_BAD_VALUE;
        return fStatus;
    }
    fPath = BPrivate::MapPlatformPath(path);
    fStatus = B_OK;
    return fStatus;
}

status_t BPath::SetTo(const BDirectory* directory, const char* leaf, bool normalize)
{
    // Clearing first means that each early return below leaves an empty path beside its error.
    Unset();
    if (directory == nullptr || leaf == nullptr || leaf[0] == '\0' ||
        strchr(leaf, '/') != nullptr) {
        fStatus = B_BAD_VALUE;
        return fStatus;
    }
    // This has to come before _Path, which gives nullptr for a directory that is not set, and a
    // std::string must not be built from that.
    if (directory->InitCheck() != B_OK) {
        fStatus = directory->InitCheck();
        return fStatus;
    }

    // The folder is looked at again: it may have gone since the directory was made.
    std::string folder = directory->_Path();
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) {
        fStatus = BPrivate::StatusForErrno(errno);
        return fStatus;
    }
    if (!S_ISDIR(st.st_mode)) {
        fStatus = B_NOT_A_DIRECTORY;
        return fStatus;
    }
    // Only the folder is resolved; a leaf that is itself a symbolic link stays as named.
    if (normalize) {
        char* resolved = realpath(folder.c_str(), nullptr);
        if (resolved == nullptr) {
            fStatus = BPrivate::StatusForErrno(errno);
            return fStatus;
        }
        folder = resolved;
        // realpath allocates the result when given no buffer, so it is copied and then freed here.
        free(resolved);
    }

    fPath = folder;
    // Keeps the root from getting two slashes: "/" and "etc" give "/etc", while "/home" and "etc"
    // give "/home/etc". The folder is not empty here, as stat fails on an empty path.
    if (fPath.back() != '/')
        fPath += '/';
    fPath += leaf;
    fStatus = B_OK;
    return fStatus;
}

void BPath::Unset()
{
    fPath.clear();
    fStatus = B_NO_INIT;
}

status_t BPath::InitCheck() const
{
    return fStatus;
}

const char* BPath::Path() const
{
    return fStatus == B_OK ? fPath.c_str() : nullptr;
}

const char* BPath::Leaf() const
{
    if (fStatus != B_OK)
        return nullptr;
    const size_t slash = fPath.rfind('/');
    return fPath.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

bool BPath::operator==(const BPath& other) const
{
    const bool set = fStatus == B_OK;
    // Two paths that are not set are equal even if their errors differ; a set path never equals
    // one that is not.
    return set == (other.fStatus == B_OK) && (!set || fPath == other.fPath);
}

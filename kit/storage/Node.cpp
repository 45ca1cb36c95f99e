/*
 * Keeps a path and a status in agreement: the path has text only while the status is B_OK. SetTo
 * maps and checks a path, and derived classes record their own outcome through _SetState.
 */
#include "Node.h"

#include <sys/stat.h>

#include <cerrno>

#include <Entry.h>
#include <StorageDefs.h>

#include "PlatformPaths.h"

BNode::BNode() : fStatus(B_NO_INIT) {}

BNode::BNode(const entry_ref* ref) : fStatus(B_NO_INIT)
{
    SetTo(ref);
}

BNode::BNode(const char* path) : fStatus(B_NO_INIT)
{
    SetTo(path);
}

BNode::~BNode() = default;

status_t BNode::SetTo(const entry_ref* ref)
{
    return SetTo(ref != nullptr ? ref->Path() : nullptr);
}

status_t BNode::SetTo(const char* path)
{
    if (path == nullptr || path[0] == '\0') {
        _SetState(std::string(), B_BAD_VALUE);
        return B_BAD_VALUE;
    }
    const std::string mapped = BPrivate::MapPlatformPath(path);
    struct stat st;
    // stat follows symbolic links, so a link whose target is gone fails here.
    const status_t status = stat(mapped.c_str(), &st) == 0 ? B_OK : BPrivate::StatusForErrno(errno);
    _SetState(mapped, status);
    return status;
}

void BNode::Unset()
{
    _SetState(std::string(), B_NO_INIT);
}

status_t BNode::InitCheck() const
{
    return fStatus;
}

const char* BNode::_Path() const
{
    // The pointer must not be kept across a SetTo or Unset, since both rewrite the string.
    return fStatus == B_OK ? fPath.c_str() : nullptr;
}

void BNode::_SetState(const std::string& path, status_t status)
{
    fStatus = status;
    if (status == B_OK)
        fPath = path;
    else
        fPath.clear();
}

/*
 * Answers a signature lookup from the running program's own executable, whose path comes from
 * /proc and whose resource holds the signature to compare.
 */
#include "Roster.h"

#include <strings.h>
#include <unistd.h>

#include <climits>

#include <Entry.h>
#include <Resources.h>

namespace {
constexpr BRoster kRoster;
} // namespace

const BRoster* be_roster = &kRoster;

status_t BRoster::FindApp(const char* signature, entry_ref* ref) const
{
    if (signature == nullptr || ref == nullptr)
        return B_BAD_VALUE;
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0)
        return B_NAME_NOT_FOUND;
    // readlink writes no NUL, hence the byte kept free above.
    path[length] = '\0';

    const BResources resources(path);
    size_t size = 0;
    const char* found =
        static_cast<const char*>(resources.LoadResource(B_MIME_STRING_TYPE, "BEOS:APP_SIG", &size));
    // The last byte must be NUL before strcasecmp may read the resource as a string.
    if (found == nullptr || size == 0 || found[size - 1] != '\0' ||
        strcasecmp(found, signature) != 0)
        return B_NAME_NOT_FOUND;
    return ref->SetTo(path);
}

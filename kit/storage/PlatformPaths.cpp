/*
 * Finds the user's own folders and redirects paths in the platform's settings folder to them. An
 * absolute XDG variable wins; otherwise the folder is built from the home folder, and an empty
 * string means that none is known. The environment is read anew on each call, so a changed
 * variable takes effect at the next one. StatusForErrno is the storage classes' translation from
 * errno to kit errors.
 */
#include "PlatformPaths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <StorageDefs.h>

namespace {

// HOME counts only when absolute; a relative or empty one falls back to the password database.
std::string HomeFolder()
{
    const char* home = getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return home;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return std::string();
}

// Creates the folder and its missing parents, each new one with mode 0700.
void MakeFolders(const std::string& folder)
{
    struct stat st;
    if (stat(folder.c_str(), &st) == 0)
        return;
    // The search starts at 1 to pass over the root slash. For "/home/u/.config" the parts are
    // "/home", "/home/u" and then, with no slash left, the whole path. EEXIST is normal for
    // parents; any other error ends the work silently, and the caller's later use of the path
    // reports it.
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return;
        if (slash == std::string::npos)
            return;
    }
}

} // namespace

namespace BPrivate {

status_t StatusForErrno(int error)
{
    switch (error) {
    case 0:
        return B_OK;
    case ENOENT:
        return B_ENTRY_NOT_FOUND;
    case ENOTDIR:
        return B_NOT_A_DIRECTORY;
    case EISDIR:
        return B_IS_A_DIRECTORY;
    case EACCES:
    case EPERM:
    case EROFS:
        return B_PERMISSION_DENIED;
    case EEXIST:
        return B_FILE_EXISTS;
    case ENOMEM:
        return B_NO_MEMORY;
    case EINVAL:
    case ENAMETOOLONG:
        return B_BAD_VALUE;
    // Everything else, such as EAGAIN from a full pipe or ENOSPC, becomes the general error.
    default:
        return B_ERROR;
    }
}

std::string UserSettingsFolder()
{
    const char* config = getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/')
        return config;
    const std::string home = HomeFolder();
    if (home.empty())
        return std::string();
    // The test avoids a double slash: a home of "/" gives "/.config".
    return home + (home.back() == '/' ? ".config" : "/.config");
}

std::string UserStateFolder()
{
    const char* state = getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/')
        return state;
    const std::string home = HomeFolder();
    if (home.empty())
        return std::string();
    return home + (home.back() == '/' ? ".local/state" : "/.local/state");
}

void MakeUserFolders(const std::string& folder)
{
    MakeFolders(folder);
}

std::string MapPlatformPath(const char* path)
{
    if (path == nullptr)
        return std::string();
    const size_t length = strlen(kPlatformSettingsFolder);
    // The prefix must end at a component boundary, so a sibling folder whose name merely begins
    // with the same letters is not mapped.
    if (strncmp(path, kPlatformSettingsFolder, length) != 0 ||
        (path[length] != '\0' && path[length] != '/')) {
        return path;
    }
    const std::string folder = UserSettingsFolder();
    if (folder.empty())
        return path;
    // Created even when the path is only to be read, so a file can be made directly in the folder
    // afterwards. Deeper folders named in the rest of the path are not created.
    MakeFolders(folder);
    return folder + (path + length);
}

} // namespace BPrivate

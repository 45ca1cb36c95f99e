#ifndef PLATFORM_PATHS_H
#define PLATFORM_PATHS_H

#include <string>

namespace BPrivate {

// The platform's settings folder as the program names it.
inline constexpr const char kPlatformSettingsFolder[] = "/boot/home/config/settings";

// The Linux path for a path of the platform. A path that is the platform's settings folder or
// lies inside it becomes the user's configuration folder ($XDG_CONFIG_HOME when it is an absolute
// path, else $HOME/.config) plus the rest of the path; that folder is created on the way (with
// its parents, mode 0700 for each new one) when it is missing. Any other path comes back as
// given; a null path comes back empty. Every kit class that opens or names a file passes its path
// through here, so the mapping is the same everywhere.
std::string MapPlatformPath(const char* path);

// The folder that the settings folder maps to, without creating it.
std::string UserSettingsFolder();
// Where a program keeps what it learns as it runs ($XDG_STATE_HOME when it is an absolute path,
// else $HOME/.local/state), without creating it; empty without a home.
std::string UserStateFolder();
// Creates `folder` with its missing parents, mode 0700 for each new one.
void MakeUserFolders(const std::string& folder);

} // namespace BPrivate

#endif // PLATFORM_PATHS_H

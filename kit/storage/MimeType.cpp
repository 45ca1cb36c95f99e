/*
 * Checks MIME type names and answers whether one type is a kind of another. The alias and parent
 * tables are filled once, when IsKindOf first needs them, and are only read afterwards, so all
 * objects share them without further locking. IsKindOf turns names into their canonical form and
 * climbs from its own type through the parents until it meets the wanted type or has none left.
 */
#include "MimeType.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

namespace {

// The part of the shared MIME database that tells what a type is a kind of.
struct MimeDatabase
{
    std::map<std::string, std::string> aliases;
    // A multimap, because a type may have several direct parents.
    std::multimap<std::string, std::string> parents;
};

std::vector<std::string> DatabaseFolders()
{
    std::vector<std::string> folders;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // The user's folder goes in first, which lets its aliases win over the system's. A relative
    // XDG_DATA_HOME is passed over in favour of HOME.
    if (dataHome != nullptr && dataHome[0] == '/')
        folders.push_back(dataHome);
    else if (home != nullptr && home[0] != '\0')
        folders.push_back(std::string(home) + "/.local/share");
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::istringstream list(
        dataDirs != nullptr && dataDirs[0] != '\0' ? dataDirs : "/usr/local/share:/usr/share");
    std::string folder;
    while (std::getline(list, folder, ':')) {
        // Empty and relative items are skipped: "/opt/share::data" yields just "/opt/share".
        if (!folder.empty() && folder[0] == '/')
            folders.push_back(folder);
    }
    for (std::string& each : folders)
        each += "/mime/";
    return folders;
}

// Each line of these files is two type names separated by a blank.
template <typename Add> void ReadPairs(const std::string& path, Add add)
{
    // A file that cannot be opened leaves the stream failed, so the loop ends at once and adds
    // nothing.
    std::ifstream file(path);
    std::string first;
    std::string second;
    while (file >> first >> second)
        add(first, second);
}

const MimeDatabase& Database()
{
    static MimeDatabase database;
    static std::once_flag loaded;
    // Threads that arrive during the first load wait here until it is complete. Later changes to
    // the files or the environment are not seen.
    std::call_once(loaded, [] {
        // The first folder that names an alias wins; parents add up over all folders.
        for (const std::string& folder : DatabaseFolders()) {
            ReadPairs(folder + "aliases", [](const std::string& alias, const std::string& type) {
                // emplace leaves an existing key untouched, which is what makes the first folder
                // win.
                database.aliases.emplace(alias, type);
            });
            ReadPairs(folder + "subclasses",
                      [](const std::string& type, const std::string& parent) {
                          database.parents.emplace(type, parent);
                      });
        }
    });
    return database;
}

std::string Canonical(const std::string& type)
{
    const MimeDatabase& database = Database();
    const auto alias = database.aliases.find(type);
    // One step only: an alias that leads to another alias is not followed further.
    return alias != database.aliases.end() ? alias->second : type;
}

bool IsTokenCharacter(char character)
{
    // The range test comes first because strchr would also find the terminating zero. Bytes above
    // 0x7f fail it whether char is signed or not.
    return character > ' ' && character < 0x7f &&
           std::strchr("()<>@,;:\\\"/[]?=", character) == nullptr;
}

bool IsValidType(const char* type)
{
    if (type == nullptr)
        return false;
    const char* slash = std::strchr(type, '/');
    if (slash == nullptr || slash == type || slash[1] == '\0')
        return false;
    for (const char* at = type; *at != '\0'; at++) {
        // Only the first slash is exempt; a second one is among the refused characters, so "a/b/c"
        // is not valid.
        if (at != slash && !IsTokenCharacter(*at))
            return false;
    }
    return true;
}

} // namespace

BMimeType::BMimeType() : fValid(false) {}

BMimeType::BMimeType(const char* type) : fValid(false)
{
    SetTo(type);
}

status_t BMimeType::SetTo(const char* type)
{
    fValid = IsValidType(type);
    // The choice also keeps a null pointer from being assigned to the string.
    fType = fValid ? type : "";
    return InitCheck();
}

status_t BMimeType::InitCheck() const
{
    return fValid ? B_OK : B_BAD_VALUE;
}

const char* BMimeType::Type() const
{
    return fValid ? fType.c_str() : nullptr;
}

bool BMimeType::IsKindOf(const char* type) const
{
    if (!fValid || !IsValidType(type))
        return false;
    const std::string wanted = Canonical(type);
    const MimeDatabase& database = Database();
    std::set<std::string> seen;
    std::vector<std::string> waiting{Canonical(fType)};
    while (!waiting.empty()) {
        const std::string current = waiting.back();
        waiting.pop_back();
        if (current == wanted)
            return true;
        // A type reached twice is expanded once; without this, a cycle among the parents would
        // keep the loop going forever.
        if (!seen.insert(current).second)
            continue;
        const auto [first, last] = database.parents.equal_range(current);
        for (auto parent = first; parent != last; ++parent)
            waiting.push_back(Canonical(parent->second));
        // With no database entries, "text/x-demo" asked about "text/plain" adds it in the first
        // round and matches in the second. "text/plain" adds itself too, and the check above drops
        // it.
        if (current.rfind("text/", 0) == 0)
            waiting.push_back("text/plain");
    }
    return false;
}

/*
 * Keeps a settings document in memory as ordered sections and keys, and moves it between there and
 * disk. Load reads a bounded start of the file and passes it to _LoadFromMemory, which cuts it
 * into lines for _ReadLine to merge into fSections. Lookups and writes of single values use the
 * same vectors, through hash maps from a name to its position. Store turns the sections back into
 * text and replaces the file by a flushed temporary file and a rename, or writes in place when no
 * temporary file can be made. The file helpers report failure through errno, so its value is saved
 * before any cleanup call that could overwrite it.
 */
#include "IniFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

#include <PlatformPaths.h>

namespace {

// Line ends need no test here, because _LoadFromMemory has already split the text at them.
bool IsWhitespace(char c)
{
    return c == ' ' || c == '\t';
}

// The result is a view into the caller's text, valid only as long as that text. When all of it is
// whitespace, start reaches size() and substr gives an empty view.
std::string_view TrimLeft(std::string_view text)
{
    size_t start = 0;
    while (start < text.size() && IsWhitespace(text[start]))
        start++;
    return text.substr(start);
}

std::string_view TrimRight(std::string_view text)
{
    size_t end = text.size();
    while (end > 0 && IsWhitespace(text[end - 1]))
        end--;
    return text.substr(0, end);
}

std::string_view Trim(std::string_view text)
{
    return TrimRight(TrimLeft(text));
}

// Copies by length, so a NUL inside the text is copied too, and adds the terminator that C callers
// rely on. The caller owns the new[] array.
char* CopyText(const char* text, size_t length)
{
    char* copy = new char[length + 1];
    memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// The error number is a parameter rather than read from errno here, so that a caller can pass one
// saved before its cleanup.
[[noreturn]] void Raise(const char* what, const std::string& path, int error)
{
    throw BIniFileError(std::string(what) + " " + path + ": " + strerror(error));
}

// Reads the start of the regular file at path, at most limit bytes, into text; errno tells why
// when it cannot.
bool ReadFileStart(const std::string& path, size_t limit, std::string* text)
{
    // Opened without blocking, so that a pipe at the path cannot hang the reader.
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        return false;
    struct stat st;
    int error = 0;
    if (fstat(descriptor, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    // close may set errno itself, so the reason is put back after it.
    if (error != 0) {
        close(descriptor);
        errno = error;
        return false;
    }
    // The buffer is sized for the whole limit up front and cut to the bytes really read at the
    // end. A limit of 0 skips the loop and succeeds with empty text.
    text->resize(limit);
    size_t done = 0;
    // A single read may return fewer bytes than asked for, so reading goes on until the limit or
    // the end of the file (a result of 0).
    while (done < limit) {
        const ssize_t result = read(descriptor, text->data() + done, limit - done);
        if (result < 0 && errno == EINTR)
            continue;
        if (result < 0) {
            error = errno;
            close(descriptor);
            text->clear();
            errno = error;
            return false;
        }
        if (result == 0)
            break;
        done += static_cast<size_t>(result);
    }
    text->resize(done);
    close(descriptor);
    return true;
}

// Writes from the descriptor's current offset and continues after short writes. On false, part of
// the text may already be in the file.
bool WriteAll(int descriptor, const std::string& text)
{
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t result = write(descriptor, text.data() + written, text.size() - written);
        if (result < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno and could repeat forever, so it is ended as an I/O
        // error.
        if (result <= 0) {
            if (result == 0)
                errno = EIO;
            return false;
        }
        written += static_cast<size_t>(result);
    }
    return true;
}

constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr char kTemporaryInfix[] = ".tmp-";
constexpr size_t kTemporaryLetters = 6;

// Creates a new file beside target, named target + ".tmp-" + six random letters or digits,
// with mode 0644 less the umask. Its path goes to temporaryPath.
int CreateTemporaryFile(const std::string& target, std::string* temporaryPath)
{
    std::random_device device;
    // sizeof counts the terminating NUL: 62 characters give 63, and 63 - 2 = 61 is the last valid
    // index. Both ends of the distribution are inclusive.
    std::uniform_int_distribution<size_t> pick(0, sizeof(kLetters) - 2);
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string candidate = target + kTemporaryInfix;
        for (size_t i = 0; i < kTemporaryLetters; i++)
            candidate += kLetters[pick(device)];
        // O_EXCL makes the check and the creation one step, so an existing file or link of that
        // name is never opened.
        const int descriptor =
            open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (descriptor >= 0) {
            *temporaryPath = candidate;
            return descriptor;
        }
        // Only a name already taken is worth another try; any other error would come back with the
        // next name too.
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

// Writes the file where it is, created or truncated. When the write fails, what the file held
// before is written back as far as it can be; errno tells why it failed.
bool StoreInPlace(const std::string& target, const std::string& text)
{
    std::string old;
    struct stat st;
    // The old content has to be read before the truncation below. If it cannot be read, readOld is
    // false and nothing is written back after a failure.
    const bool readOld = stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                         ReadFileStart(target, static_cast<size_t>(st.st_size), &old);
    // Opened without O_TRUNC, so the old content stays until the explicit ftruncate.
    const int descriptor = open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (descriptor < 0)
        return false;
    bool done =
        ftruncate(descriptor, 0) == 0 && WriteAll(descriptor, text) && fsync(descriptor) == 0;
    int error = done ? 0 : errno;
    // ftruncate does not move the file offset, which the failed write may have advanced. Without
    // the lseek the old text would land behind a gap of NUL bytes.
    if (!done && readOld && ftruncate(descriptor, 0) == 0 && lseek(descriptor, 0, SEEK_SET) == 0)
        WriteAll(descriptor, old);
    // close can be the first to report a failed write. Its error counts only if nothing failed
    // earlier, so that the first cause is the one reported.
    if (close(descriptor) != 0 && done) {
        done = false;
        error = errno;
    }
    errno = error;
    return done;
}

// Removes what saves that were cut short (killed, power lost) left of their temporary files:
// the regular files of this user beside target whose names are exactly those that
// CreateTemporaryFile gives. Nothing else in the folder is touched.
void RemoveLeftoverTemporaryFiles(const std::string& target)
{
    const size_t slash = target.rfind('/');
    // The slash stays in the folder name, so that a target in the root folder gives "/" and not an
    // empty path. For "/etc/app.ini" the folder is "/etc/" and the prefix "app.ini.tmp-".
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string prefix =
        (slash == std::string::npos ? target : target.substr(slash + 1)) + kTemporaryInfix;
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr)
        return;
    const int descriptor = dirfd(directory);
    while (const dirent* entry = readdir(directory)) {
        const std::string_view name(entry->d_name);
        // The length is compared first, which also keeps the substr and the search start within
        // the name. With the prefix "app.ini.tmp-" (12 characters) only names of 18 characters
        // pass, the last six all from kLetters.
        if (name.size() != prefix.size() + kTemporaryLetters ||
            name.substr(0, prefix.size()) != prefix ||
            name.find_first_not_of(kLetters, prefix.size()) != std::string_view::npos)
            continue;
        struct stat st;
        // Links are not followed, so a link with a matching name fails the regular file test and
        // stays. Names are resolved against the open folder's descriptor.
        if (fstatat(descriptor, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && st.st_uid == geteuid())
            unlinkat(descriptor, entry->d_name, 0);
    }
    closedir(directory);
}

} // namespace

BIniFile::BIniFile() = default;

BIniFile::~BIniFile() = default;

// Merges into what the object already holds; call Clear first to get the file's content alone.
void BIniFile::Load(const char* path, bool raiseErrors)
{
    if (path == nullptr || path[0] == '\0') {
        if (raiseErrors)
            throw BIniFileError("cannot load settings: no path given");
        return;
    }
    const std::string mapped = BPrivate::MapPlatformPath(path);
    // One byte past the limit tells whether the file goes on, and whether the last line read
    // ends at the limit.
    std::string text;
    if (!ReadFileStart(mapped, kLoadLimit + 1, &text)) {
        if (raiseErrors)
            Raise("cannot load settings from", mapped, errno);
        return;
    }
    if (text.size() > kLoadLimit) {
        // Index kLoadLimit is the extra byte. If it is a line end, the last line within the limit
        // is complete and is kept.
        const bool lineEnds = text[kLoadLimit] == '\n' || text[kLoadLimit] == '\r';
        text.resize(kLoadLimit);
        if (!lineEnds) {
            // Cuts back to just after the last line end. If the limit itself falls right after
            // one, nothing is lost; if there is none at all, the text becomes empty.
            const size_t end = text.find_last_of("\r\n");
            text.resize(end == std::string::npos ? 0 : end + 1);
        }
    }
    _LoadFromMemory(text.data(), text.size());
}

void BIniFile::Store(const char* path, bool raiseErrors)
{
    if (path == nullptr || path[0] == '\0') {
        if (raiseErrors)
            throw BIniFileError("cannot store settings: no path given");
        return;
    }
    std::string target = BPrivate::MapPlatformPath(path);
    const std::string text = _StoreToMemory();

    // A settings file that is a link stays one: the file it points to is replaced.
    struct stat st;
    // st is meaningful only while exists is true, and must describe target as it then stands,
    // hence the second lstat once a link has been resolved. If realpath fails, as for a link to
    // nothing, target stays the link itself.
    bool exists = lstat(target.c_str(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        if (char* resolved = realpath(target.c_str(), nullptr); resolved != nullptr) {
            target = resolved;
            free(resolved);
            exists = lstat(target.c_str(), &st) == 0;
        }
    }
    if (exists && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        if (raiseErrors)
            Raise("cannot store settings to", target, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        return;
    }
    // A file the user may not write (made read-only by hand) is kept, although the rename
    // below could replace it.
    if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) {
        if (raiseErrors)
            Raise("cannot store settings to", target, EACCES);
        return;
    }

    // Runs after the link is resolved, since temporary files lie beside the real file, and after
    // the checks above, so that a refused store deletes nothing.
    RemoveLeftoverTemporaryFiles(target);

    std::string temporary;
    const int descriptor = CreateTemporaryFile(target, &temporary);
    if (descriptor < 0) {
        // The folder takes no new file (it is not the user's to write, or the name leaves no
        // room for the temporary one's), yet the file itself may be writable.
        if (!StoreInPlace(target, text) && raiseErrors)
            Raise("cannot store settings to", target, errno);
        return;
    }
    // The old permissions are set before any content is written. A link's own mode says nothing
    // about a file's permissions, so it is not copied. The fsync must precede the rename, or a
    // crash could leave the new name on incomplete content.
    bool done = (!exists || S_ISLNK(st.st_mode) || fchmod(descriptor, st.st_mode & 07777) == 0) &&
                WriteAll(descriptor, text) && fsync(descriptor) == 0;
    int error = done ? 0 : errno;
    if (close(descriptor) != 0 && done) {
        done = false;
        error = errno;
    }
    if (done && rename(temporary.c_str(), target.c_str()) != 0) {
        done = false;
        error = errno;
    }
    // Also reached when the rename failed; the old file has not been touched in any of these
    // cases.
    if (!done) {
        unlink(temporary.c_str());
        if (raiseErrors)
            Raise("cannot store settings to", target, error);
        return;
    }

    // The rename itself lasts through a crash only once the folder is flushed too.
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const int folderDescriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is already in place, so a failure to open or flush the folder is not reported.
    if (folderDescriptor >= 0) {
        fsync(folderDescriptor);
        close(folderDescriptor);
    }
}

// Both go together, because the index holds positions in fSections.
void BIniFile::Clear()
{
    fSections.clear();
    fSectionIndex.clear();
}

char* BIniFile::ReadString(const char* section, const char* key, const char* defaultValue) const
{
    if (const std::string* value = _FindValue(section, key); value != nullptr)
        return CopyText(value->data(), value->size());
    if (defaultValue == nullptr)
        return nullptr;
    return CopyText(defaultValue, strlen(defaultValue));
}

// Digits are only tested against '0', never summed, so a number of any length cannot overflow.
// "-3x" gives true, "+0" and "0x1" give false, and "yes" or "-" gives defaultValue.
bool BIniFile::ReadBool(const char* section, const char* key, bool defaultValue) const
{
    const std::string* value = _FindValue(section, key);
    if (value == nullptr)
        return defaultValue;
    size_t index = 0;
    if (index < value->size() && ((*value)[index] == '+' || (*value)[index] == '-'))
        index++;
    const size_t firstDigit = index;
    bool nonZero = false;
    for (; index < value->size() && (*value)[index] >= '0' && (*value)[index] <= '9'; index++)
        nonZero = nonZero || (*value)[index] != '0';
    if (index == firstDigit)
        return defaultValue;
    return nonZero;
}

void BIniFile::WriteString(const char* section, const char* key, const char* value)
{
    if (section == nullptr || key == nullptr)
        return;
    // The reference holds only until another section is added, which may move the vector's
    // elements.
    Section& target = fSections[_FindOrAddSection(section)];
    if (auto found = target.keyIndex.find(key); found != target.keyIndex.end()) {
        if (value != nullptr)
            target.keys[found->second].second = value;
        return;
    }
    // The size before the append is the position the new key is about to take, so this line has to
    // come before the emplace_back.
    target.keyIndex.emplace(key, target.keys.size());
    target.keys.emplace_back(key, value != nullptr ? value : "");
}

void BIniFile::WriteBool(const char* section, const char* key, bool value)
{
    WriteString(section, key, value ? "1" : "0");
}

void BIniFile::_LoadFromMemory(const char* data, size_t size)
{
    if (data == nullptr)
        return;
    // A position rather than a pointer, since fSections may reallocate as sections are added. It
    // starts afresh with each call, so keys at the top of a text never join a section from an
    // earlier load.
    size_t currentSection = kNoSection;
    size_t start = 0;
    while (start < size) {
        size_t end = start;
        while (end < size && data[end] != '\n' && data[end] != '\r')
            end++;
        _ReadLine(std::string_view(data + start, end - start), &currentSection);
        // Steps over one line end character. A CR LF pair therefore yields an additional empty
        // line, which _ReadLine ignores.
        start = end + 1;
    }
}

// Writes only what the object holds, in the order of first appearance; comments and ignored lines
// of a loaded file are not kept. A section "a" with x set to 1 gives "[a]\nx=1\n\n".
std::string BIniFile::_StoreToMemory() const
{
    std::string text;
    for (const Section& section : fSections) {
        text += '[';
        text += section.name;
        text += "]\n";
        for (const auto& [key, value] : section.keys) {
            text += key;
            text += '=';
            text += value;
            text += '\n';
        }
        text += '\n';
    }
    return text;
}

void BIniFile::_ReadLine(std::string_view line, size_t* currentSection)
{
    // Cut before anything else is examined, so a ";" inside a value or a section name ends it as
    // well: "a = b;c" sets a to "b".
    if (const size_t comment = line.find(';'); comment != std::string_view::npos)
        line = line.substr(0, comment);
    line = Trim(line);
    if (line.empty())
        return;

    if (line[0] == '[') {
        const size_t close = line.find(']', 1);
        if (close == std::string_view::npos)
            return;
        // A name of whitespace alone counts as empty and leaves the earlier section current, as
        // does a "[" that is never closed.
        const std::string_view name = Trim(line.substr(1, close - 1));
        if (!name.empty())
            *currentSection = _FindOrAddSection(name);
        return;
    }

    // The first "=" divides the line, so "a=b=c" sets a to "b=c". The outer ends are trimmed
    // already, which leaves only the sides next to the "=" to trim.
    const size_t equal = line.find('=');
    if (equal == std::string_view::npos || equal == 0 || *currentSection == kNoSection)
        return;
    const std::string_view key = TrimRight(line.substr(0, equal));
    const std::string_view value = TrimLeft(line.substr(equal + 1));
    if (value.empty())
        return;

    Section& section = fSections[*currentSection];
    if (auto found = section.keyIndex.find(std::string(key)); found != section.keyIndex.end()) {
        section.keys[found->second].second.assign(value);
        return;
    }
    section.keyIndex.emplace(std::string(key), section.keys.size());
    section.keys.emplace_back(std::string(key), std::string(value));
}

// Positions handed out here stay valid until Clear, because sections are only ever appended and
// never removed singly.
size_t BIniFile::_FindOrAddSection(std::string_view name)
{
    std::string key(name);
    if (auto found = fSectionIndex.find(key); found != fSectionIndex.end())
        return found->second;
    fSections.push_back(Section{key, {}, {}});
    fSectionIndex.emplace(std::move(key), fSections.size() - 1);
    return fSections.size() - 1;
}

// The pointer leads into the object's own storage and can dangle after a later write, load or
// Clear, so ReadString copies from it at once. An existing key with an empty value gives a pointer
// to an empty string, not nullptr.
const std::string* BIniFile::_FindValue(const char* section, const char* key) const
{
    if (section == nullptr || key == nullptr)
        return nullptr;
    const auto foundSection = fSectionIndex.find(section);
    if (foundSection == fSectionIndex.end())
        return nullptr;
    const Section& target = fSections[foundSection->second];
    const auto foundKey = target.keyIndex.find(key);
    if (foundKey == target.keyIndex.end())
        return nullptr;
    return &target.keys[foundKey->second].second;
}

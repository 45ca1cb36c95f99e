#ifndef INI_FILE_H
#define INI_FILE_H

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// What Load and Store throw when they are asked to raise errors.
class BIniFileError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A settings document of the INI kind: an ordered list of sections, each an ordered list of keys
// with text values; new sections and keys go at the end. Names are compared byte by byte.
//
// The text read: lines end at a line feed or a carriage return; the first ";" and all after it
// are dropped first; whitespace is space and tab. "[name]" (anything after the "]" ignored)
// makes a section current, "key = value" sets a key of the current section, a later line for
// the same key replacing the earlier value in its place. Ignored: blank lines, key lines before
// the first section line or with an empty value, "[]", "[" without "]", lines without "=" or
// beginning with "=". A NUL byte is an ordinary byte (a value holding one reads back cut at it).
//
// The text written: per section "[name]\n", then "key=value\n" per key, then "\n".
class BIniFile
{
public:
    static constexpr size_t kLoadLimit = 64 * 1024;

    BIniFile();
    ~BIniFile();

    // Reads the file at path (platform paths mapped) and adds its sections and keys to the
    // object. Only the first kLoadLimit bytes are read, as if the file ended there, less the
    // line that the limit cuts short: it is not read at all, so that no key takes the start
    // of its value for the whole. A file that cannot be opened or read adds nothing; with
    // raiseErrors it throws BIniFileError, otherwise it reports nothing.
    void Load(const char* path, bool raiseErrors = false);
    // Writes the object to the file at path: to a new file in the same folder (path + ".tmp-"
    // and six letters or digits), flushed to disk, then renamed over the old file, which keeps
    // its permissions (a new file gets 0644 less the umask). Temporary files of that name that
    // an interrupted store left behind are removed first. A file the user may not write is left
    // as it is. When anything fails the old file is left as it was and no new file remains.
    // Where the folder takes no new file but the file itself may be written, the file is
    // written in place (created or truncated); should that write fail, what it held is written
    // back. With raiseErrors a failure throws BIniFileError, otherwise it reports nothing.
    void Store(const char* path, bool raiseErrors = false);
    // Removes every section and key (the file is not touched).
    void Clear();

    // A new[] copy of the key's value, else of defaultValue; nullptr when the key is absent and
    // defaultValue is null. The caller deletes it with delete[].
    char* ReadString(const char* section, const char* key, const char* defaultValue) const;
    // The key's value read as a decimal integer at its start (optional sign, then at least one
    // digit; whatever follows does not matter): true when non-zero. defaultValue when the key is
    // absent or its value does not begin that way.
    bool ReadBool(const char* section, const char* key, bool defaultValue) const;
    // Sets the key, adding the section and the key at the end when missing. A null value gives a
    // new key an empty value and leaves an existing key as it is.
    void WriteString(const char* section, const char* key, const char* value);
    // Sets the key to "1" or "0".
    void WriteBool(const char* section, const char* key, bool value);

    // Kit-internal (and the fuzzer's entry): reads size bytes of text as Load does a file.
    void _LoadFromMemory(const char* data, size_t size);
    // Kit-internal: the text that Store writes.
    std::string _StoreToMemory() const;

private:
    struct Section
    {
        std::string name;
        std::vector<std::pair<std::string, std::string>> keys;
        std::unordered_map<std::string, size_t> keyIndex;
    };

    static constexpr size_t kNoSection = static_cast<size_t>(-1);

    void _ReadLine(std::string_view line, size_t* currentSection);
    size_t _FindOrAddSection(std::string_view name);
    const std::string* _FindValue(const char* section, const char* key) const;

    std::vector<Section> fSections;
    std::unordered_map<std::string, size_t> fSectionIndex;
};

#endif // INI_FILE_H

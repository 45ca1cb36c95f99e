/*
 * Gives a test a uniquely named folder to work in, builds paths inside it, and reads and writes
 * whole files as unconverted bytes.
 */
#ifndef TEMP_FOLDER_H
#define TEMP_FOLDER_H

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

// A fresh folder under the system's temporary folder, removed with all it holds at the end.
class TempFolder
{
public:
    TempFolder()
    {
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer.
        std::string pattern = (std::filesystem::temp_directory_path() / "corvane-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        fPath = pattern;
    }
    ~TempFolder()
    {
        // The error_code overloads keep the destructor from throwing when the cleanup fails.
        std::error_code ignored;
        // Owner rights are added back first, since a test may have taken them from the folder and
        // its entries could then not be removed.
        std::filesystem::permissions(fPath, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(fPath, ignored);
    }
    // A copy would delete the folder while the other object still uses it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return fPath; }
    std::string operator/(const std::string& leaf) const { return fPath + "/" + leaf; }

private:
    std::string fPath;
};

inline std::string ReadFileText(const std::string& path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

inline void WriteFileText(const std::string& path, const std::string& text)
{
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream << text;
}

#endif // TEMP_FOLDER_H

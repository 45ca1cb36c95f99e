#ifndef RESOURCES_H
#define RESOURCES_H

#include <string>
#include <vector>

#include <SupportDefs.h>

// Types of the application resources.
enum : type_code
{
    B_MIME_STRING_TYPE = 'MIMS',
    B_VERSION_INFO_TYPE = 'APPV',
    B_APP_FLAGS_TYPE = 'APPF',
    B_LARGE_ICON_TYPE = 'ICON',
    B_MINI_ICON_TYPE = 'MICN',
};

// Varieties of an application's version.
enum
{
    B_DEVELOPMENT_VERSION = 0,
    B_ALPHA_VERSION,
    B_BETA_VERSION,
    B_GAMMA_VERSION,
    B_GOLDEN_MASTER_VERSION,
    B_FINAL_VERSION,
};

// Launch modes in "BEOS:APP_FLAGS".
enum : uint32
{
    B_SINGLE_LAUNCH = 0x0,
    B_MULTIPLE_LAUNCH = 0x1,
    B_EXCLUSIVE_LAUNCH = 0x2,
};

// The content of "BEOS:APP_VERSION".
struct version_info
{
    uint32 major;
    uint32 middle;
    uint32 minor;
    uint32 variety;
    uint32 internal;
    char short_info[64];
    char long_info[256];
};

// The resources built into a program's file (see ResourceRecord.h), read from the file itself.
// A readable ELF file without resources is valid and holds none.
class BResources
{
public:
    BResources();
    explicit BResources(const char* path);
    BResources(const BResources&) = delete;
    BResources& operator=(const BResources&) = delete;
    ~BResources();

    // Reads the file's resources. B_OK for an ELF file (with resources or none); B_BAD_VALUE for
    // no path; B_BAD_TYPE for a file that is no ELF file or whose section table is damaged; the
    // error of opening or reading the file otherwise. On failure the object holds nothing.
    status_t SetTo(const char* path);
    status_t InitCheck() const;

    int32 CountResources() const;
    bool HasResource(type_code type, const char* name) const;
    // The data, owned by this object, and its size; nullptr when there is no such resource.
    const void* LoadResource(type_code type, const char* name, size_t* size) const;

private:
    struct Resource
    {
        type_code type;
        std::string name;
        std::vector<uint8> data;
    };

    const Resource* _Find(type_code type, const char* name) const;

    std::vector<Resource> fResources;
    status_t fStatus;
};

#endif // RESOURCES_H

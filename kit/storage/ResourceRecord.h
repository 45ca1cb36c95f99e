#ifndef RESOURCE_RECORD_H
#define RESOURCE_RECORD_H

#include <array>
#include <cstddef>

#include <SupportDefs.h>

// Kit-internal: how a program's resources are built into its executable. Each resource is one
// record in the ELF section CORVANE_RESOURCE_SECTION; BResources finds the section in the file
// and reads the records back. A source file that defines resources is compiled into the
// executable itself (see corvane_add_resources in kit/CMakeLists.txt):
//
//     CORVANE_RESOURCE constexpr auto kSignature
//         = BPrivate::MakeStringResource(B_MIME_STRING_TYPE, "BEOS:APP_SIG", "application/x-...");

#define CORVANE_RESOURCE_SECTION ".corvane_rsrc"
#define CORVANE_RESOURCE [[gnu::section(CORVANE_RESOURCE_SECTION), gnu::used]]

namespace BPrivate {

inline constexpr char kResourceMagic[8] = {'C', 'R', 'V', 'R', 'S', 'R', 'C', '1'};
inline constexpr size_t kResourceNameLength = 48;
// Records start on multiples of this, counted from the start of the section.
inline constexpr size_t kResourceAlignment = 8;

struct ResourceHeader
{
    char magic[8];
    type_code type;
    // Bytes of data right after the header.
    uint32 size;
    // NUL-terminated.
    char name[kResourceNameLength];
};
static_assert(sizeof(ResourceHeader) == 64);

template <typename T> struct alignas(kResourceAlignment) ResourceRecord
{
    ResourceHeader header;
    T data;
};

template <typename T, size_t NameSize>
constexpr ResourceRecord<T> MakeResource(type_code type, const char (&name)[NameSize],
                                         const T& data)
{
    static_assert(NameSize <= kResourceNameLength, "resource name too long");
    ResourceRecord<T> record{};
    for (size_t i = 0; i < sizeof(kResourceMagic); i++)
        record.header.magic[i] = kResourceMagic[i];
    record.header.type = type;
    record.header.size = static_cast<uint32>(sizeof(T));
    for (size_t i = 0; i < NameSize; i++)
        record.header.name[i] = name[i];
    record.data = data;
    return record;
}

// The text with its terminating NUL.
template <size_t NameSize, size_t TextSize>
constexpr ResourceRecord<std::array<char, TextSize>>
MakeStringResource(type_code type, const char (&name)[NameSize], const char (&text)[TextSize])
{
    std::array<char, TextSize> data{};
    for (size_t i = 0; i < TextSize; i++)
        data[i] = text[i];
    return MakeResource(type, name, data);
}

} // namespace BPrivate

#endif // RESOURCE_RECORD_H

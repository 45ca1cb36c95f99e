/*
 * Loads the resource records of an ELF file into memory and answers look-ups from those copies.
 * SetTo opens the file, chooses the 32-bit or 64-bit layout, lets ReadSection copy the resource
 * section through a FileReader, closes the file and then splits the section into records. The
 * outcome stays in fStatus until the next SetTo.
 */
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <StorageDefs.h>

#include "ResourceRecord.h"
#include "Resources.h"

namespace {

// A resource section larger than this is taken for damage.
constexpr uint64 kMaxSectionSize = 16 * 1024 * 1024;

// Borrows the descriptor: SetTo opens and closes it, so a reader must not be used after that
// close.
class FileReader
{
public:
    explicit FileReader(int descriptor, uint64 size) : fDescriptor(descriptor), fSize(size) {}

    // The whole range or nothing.
    bool Read(uint64 offset, void* buffer, uint64 length) const
    {
        // Comparing with what is left after offset avoids a sum that could wrap: in a file of 100
        // bytes, offset 90 with length 20 fails because 20 > 10.
        if (offset > fSize || length > fSize - offset)
            return false;
        uint8* out = static_cast<uint8*>(buffer);
        while (length > 0) {
            // pread may deliver less than asked, so the loop goes on from where it stopped. Zero
            // means the file ended earlier than fSize said, and the read fails.
            const ssize_t got = pread(fDescriptor, out, length, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            out += got;
            offset += got;
            length -= got;
        }
        return true;
    }

private:
    int fDescriptor;
    uint64 fSize;
};

// Finds the resource section. B_OK with an empty section when the file has none.
template <typename Header, typename SectionHeader>
status_t ReadSection(const FileReader& file, std::vector<uint8>* section)
{
    Header header;
    if (!file.Read(0, &header, sizeof(header)))
        return B_BAD_TYPE;
    if (header.e_shoff == 0 || header.e_shnum == 0)
        return B_OK;
    // The table is read below as an array of SectionHeader, so the entry size must match exactly,
    // and the index of the name section must lie inside the table.
    if (header.e_shentsize != sizeof(SectionHeader) || header.e_shstrndx == SHN_UNDEF ||
        header.e_shstrndx >= header.e_shnum)
        return B_BAD_TYPE;

    std::vector<SectionHeader> sections(header.e_shnum);
    if (!file.Read(header.e_shoff, sections.data(), sizeof(SectionHeader) * sections.size()))
        return B_BAD_TYPE;
    const SectionHeader& names = sections[header.e_shstrndx];
    if (names.sh_size > kMaxSectionSize)
        return B_BAD_TYPE;
    // The extra zero byte ends the last name even when the file's table does not, so strcmp stays
    // inside the buffer.
    std::vector<char> nameTable(names.sh_size + 1, '\0');
    if (!file.Read(names.sh_offset, nameTable.data(), names.sh_size))
        return B_BAD_TYPE;

    // The first section with the right name decides the result; later ones are not looked at.
    for (const SectionHeader& candidate : sections) {
        if (candidate.sh_name >= names.sh_size ||
            std::strcmp(&nameTable[candidate.sh_name], CORVANE_RESOURCE_SECTION) != 0)
            continue;
        if (candidate.sh_type != SHT_PROGBITS || candidate.sh_size > kMaxSectionSize)
            return B_BAD_TYPE;
        section->resize(candidate.sh_size);
        if (!file.Read(candidate.sh_offset, section->data(), candidate.sh_size))
            return B_BAD_TYPE;
        return B_OK;
    }
    return B_OK;
}

} // namespace

BResources::BResources() : fStatus(B_NO_INIT) {}

BResources::BResources(const char* path) : fStatus(B_NO_INIT)
{
    SetTo(path);
}

BResources::~BResources() = default;

status_t BResources::SetTo(const char* path)
{
    // Clearing first means that every failing return below leaves no resources of an earlier file.
    fResources.clear();
    if (path == nullptr || path[0] == '\0')
        return fStatus = B_BAD_VALUE;

    const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return fStatus = BPrivate::StatusForErrno(errno);
    struct stat info;
    if (fstat(descriptor, &info) != 0) {
        // The errno value is translated before close, which may overwrite it.
        const status_t error = BPrivate::StatusForErrno(errno);
        close(descriptor);
        return fStatus = error;
    }
    if (!S_ISREG(info.st_mode)) {
        close(descriptor);
        return fStatus = S_ISDIR(info.st_mode) ? B_IS_A_DIRECTORY : B_BAD_TYPE;
    }
    const FileReader file(descriptor, static_cast<uint64>(info.st_size));

    unsigned char ident[EI_NIDENT];
    std::vector<uint8> section;
    status_t status = B_BAD_TYPE;
    // The identification bytes are laid out alike in both ELF classes, so they can be read before
    // the header type is known. An unknown class keeps B_BAD_TYPE.
    if (file.Read(0, ident, sizeof(ident)) && std::memcmp(ident, ELFMAG, SELFMAG) == 0) {
        if (ident[EI_CLASS] == ELFCLASS64)
            status = ReadSection<Elf64_Ehdr, Elf64_Shdr>(file, &section);
        else if (ident[EI_CLASS] == ELFCLASS32)
            status = ReadSection<Elf32_Ehdr, Elf32_Shdr>(file, &section);
    }
    close(descriptor);
    if (status != B_OK)
        return fStatus = status;

    // Records may be separated by padding; a record that runs past the end is damage.
    using BPrivate::ResourceHeader;
    size_t offset = 0;
    while (offset + sizeof(ResourceHeader) <= section.size()) {
        ResourceHeader header;
        std::memcpy(&header, section.data() + offset, sizeof(header));
        // Without the magic this place is padding, and the search moves on by one alignment step
        // of 8 bytes.
        if (std::memcmp(header.magic, BPrivate::kResourceMagic, sizeof(header.magic)) != 0) {
            offset += BPrivate::kResourceAlignment;
            continue;
        }
        const size_t dataOffset = offset + sizeof(ResourceHeader);
        // The loop condition keeps dataOffset within the section, so the subtraction cannot wrap.
        // The name needs a NUL within its field because it becomes a std::string below.
        if (header.size > section.size() - dataOffset ||
            std::memchr(header.name, '\0', sizeof(header.name)) == nullptr) {
            fResources.clear();
            return fStatus = B_BAD_TYPE;
        }
        const uint8* data = section.data() + dataOffset;
        fResources.push_back(
            Resource{header.type, header.name, std::vector<uint8>(data, data + header.size)});
        const size_t end = dataOffset + header.size;
        // Rounds up to the next record start: a record at 0 with 5 bytes of data ends at 69, and
        // the search continues at 72.
        offset = (end + BPrivate::kResourceAlignment - 1) / BPrivate::kResourceAlignment *
                 BPrivate::kResourceAlignment;
    }
    return fStatus = B_OK;
}

status_t BResources::InitCheck() const
{
    return fStatus;
}

int32 BResources::CountResources() const
{
    return static_cast<int32>(fResources.size());
}

bool BResources::HasResource(type_code type, const char* name) const
{
    return _Find(type, name) != nullptr;
}

// The pointer is valid until the next SetTo or the end of this object. The size is written for a
// missing resource too, as 0.
const void* BResources::LoadResource(type_code type, const char* name, size_t* size) const
{
    const Resource* resource = _Find(type, name);
    if (size != nullptr)
        *size = resource != nullptr ? resource->data.size() : 0;
    if (resource == nullptr)
        return nullptr;
    // An empty resource still has an address.
    static const uint8 kEmpty = 0;
    return resource->data.empty() ? &kEmpty : resource->data.data();
}

const BResources::Resource* BResources::_Find(type_code type, const char* name) const
{
    if (name == nullptr)
        return nullptr;
    // Of several resources with the same type and name, the first in file order is returned.
    for (const Resource& resource : fResources) {
        if (resource.type == type && resource.name == name)
            return &resource;
    }
    return nullptr;
}

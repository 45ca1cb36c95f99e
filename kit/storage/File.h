#ifndef FILE_H
#define FILE_H

#include <sys/stat.h>
#include <sys/types.h>

#include <Node.h>
#include <StorageDefs.h>

struct entry_ref;

// An open file. The open mode is one access mode (B_READ_ONLY, B_WRITE_ONLY, B_READ_WRITE)
// with any of the flags of StorageDefs.h; a file created here gets mode 0644 less the umask.
// The file is closed by Unset, by the next SetTo and by the destructor. Nothing here ever
// waits: a read or write that would wait (on a pipe or a device) fails at once instead.
class BFile : public BNode
{
public:
    BFile();
    BFile(const char* path, uint32 openMode);
    BFile(const entry_ref* ref, uint32 openMode);
    ~BFile() override;

    // B_OK when the file is open; otherwise the error (B_IS_A_DIRECTORY for a folder,
    // B_ENTRY_NOT_FOUND for a missing file or folder on the way) and the file is not set.
    status_t SetTo(const char* path, uint32 openMode);
    status_t SetTo(const entry_ref* ref, uint32 openMode);
    void Unset() override;

    // The number of bytes read, 0 at the end of the file, or a negative error.
    ssize_t Read(void* buffer, size_t size);
    // As Read, from `position` on, the file's own position left where it was.
    ssize_t ReadAt(off_t position, void* buffer, size_t size);
    // Writes all of the buffer unless an error stops it (also a pipe that is full); the number
    // of bytes written, or a negative error when nothing was written.
    ssize_t Write(const void* buffer, size_t size);

    status_t GetSize(off_t* size) const;
    // What the file system tells of the open file: its device, node, kind and size.
    status_t GetStat(struct stat* status) const;
    // Cuts the file to the size, or extends it with zero bytes.
    status_t SetSize(off_t size);

private:
    int fDescriptor;
};

#endif // FILE_H

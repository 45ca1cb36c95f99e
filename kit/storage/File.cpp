/*
 * Wraps one POSIX descriptor as a BNode whose path and status follow the open file. SetTo closes
 * what was open, translates the mode to open flags, maps the path and opens it; the other methods
 * work on the descriptor that results. A descriptor of -1 means not open, and they then return
 * B_NO_INIT. Calls that a signal interrupts are repeated, and other failures go through
 * StatusForErrno.
 */
#include "File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <Entry.h>

#include "PlatformPaths.h"

BFile::BFile() : fDescriptor(-1) {}

// The descriptor must be -1 before SetTo runs, because SetTo starts with Unset, which closes any
// descriptor from 0 up.
BFile::BFile(const char* path, uint32 openMode) : fDescriptor(-1)
{
    SetTo(path, openMode);
}

BFile::BFile(const entry_ref* ref, uint32 openMode) : fDescriptor(-1)
{
    SetTo(ref, openMode);
}

BFile::~BFile()
{
    Unset();
}

status_t BFile::SetTo(const entry_ref* ref, uint32 openMode)
{
    return SetTo(ref != nullptr ? ref->Path() : nullptr, openMode);
}

status_t BFile::SetTo(const char* path, uint32 openMode)
{
    // The old file is closed before the arguments are looked at, so a failed SetTo leaves the
    // object unset, not on its former file.
    Unset();
    if (path == nullptr || path[0] == '\0') {
        _SetState(std::string(), B_BAD_VALUE);
        return B_BAD_VALUE;
    }

    // Close-on-exec keeps the descriptor from leaking into programs that the process starts.
    int flags = O_CLOEXEC;
    switch (openMode & B_ACCESS_MODE_MASK) {
    case B_READ_ONLY:
        flags |= O_RDONLY;
        break;
    case B_WRITE_ONLY:
        flags |= O_WRONLY;
        break;
    case B_READ_WRITE:
        flags |= O_RDWR;
        break;
    default:
        _SetState(std::string(), B_BAD_VALUE);
        return B_BAD_VALUE;
    }
    if ((openMode & B_CREATE_FILE) != 0)
        flags |= O_CREAT;
    // O_EXCL has a defined meaning only together with O_CREAT, so B_FAIL_IF_EXISTS counts only
    // when B_CREATE_FILE is given.
    if ((openMode & B_CREATE_FILE) != 0 && (openMode & B_FAIL_IF_EXISTS) != 0)
        flags |= O_EXCL;
    if ((openMode & B_ERASE_FILE) != 0)
        flags |= O_TRUNC;
    // With O_APPEND the kernel moves to the end before each write, not just once at opening.
    if ((openMode & B_OPEN_AT_END) != 0)
        flags |= O_APPEND;

    // Opened and kept without blocking: a path naming a pipe with nobody at the other end, or
    // one whose reader stopped reading, fails at once instead of hanging the caller. For a
    // plain file the flag changes nothing.
    const std::string mapped = BPrivate::MapPlatformPath(path);
    int descriptor;
    do
        descriptor = open(mapped.c_str(), flags | O_NONBLOCK, 0644);
    while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        // errno is read first, before another call can change it.
        const status_t status = BPrivate::StatusForErrno(errno);
        _SetState(std::string(), status);
        return status;
    }

    fDescriptor = descriptor;
    _SetState(mapped, B_OK);
    return B_OK;
}

void BFile::Unset()
{
    if (fDescriptor >= 0)
        close(fDescriptor);
    fDescriptor = -1;
    BNode::Unset();
}

ssize_t BFile::Read(void* buffer, size_t size)
{
    if (fDescriptor < 0)
        return B_NO_INIT;
    if (buffer == nullptr)
        return B_BAD_VALUE;
    ssize_t result;
    do
        result = read(fDescriptor, buffer, size);
    while (result < 0 && errno == EINTR);
    // On an empty pipe that still has a writer, read fails with EAGAIN, which StatusForErrno turns
    // into B_ERROR; 0 is kept for the end of the file.
    return result < 0 ? BPrivate::StatusForErrno(errno) : result;
}

ssize_t BFile::ReadAt(off_t position, void* buffer, size_t size)
{
    if (fDescriptor < 0)
        return B_NO_INIT;
    if (buffer == nullptr || position < 0)
        return B_BAD_VALUE;
    ssize_t result;
    do
        result = pread(fDescriptor, buffer, size, position);
    while (result < 0 && errno == EINTR);
    return result < 0 ? BPrivate::StatusForErrno(errno) : result;
}

// Loops because write may take only part of the buffer. If a pipe takes 65536 of 100000 bytes and
// is then full, the result is 65536, and the caller must compare it with the size to notice. A
// size of 0 returns 0 without a system call, even for a null buffer.
ssize_t BFile::Write(const void* buffer, size_t size)
{
    if (fDescriptor < 0)
        return B_NO_INIT;
    if (buffer == nullptr && size > 0)
        return B_BAD_VALUE;
    const char* bytes = static_cast<const char*>(buffer);
    size_t written = 0;
    while (written < size) {
        const ssize_t result = write(fDescriptor, bytes + written, size - written);
        if (result < 0 && errno == EINTR)
            continue;
        // A result of 0 also ends the loop, which would otherwise spin without progress.
        if (result <= 0) {
            if (written > 0)
                break;
            return result < 0 ? BPrivate::StatusForErrno(errno) : B_ERROR;
        }
        written += static_cast<size_t>(result);
    }
    return static_cast<ssize_t>(written);
}

status_t BFile::GetSize(off_t* size) const
{
    if (size == nullptr)
        return B_BAD_VALUE;
    if (fDescriptor < 0)
        return B_NO_INIT;
    struct stat status;
    if (fstat(fDescriptor, &status) != 0)
        return BPrivate::StatusForErrno(errno);
    *size = status.st_size;
    return B_OK;
}

status_t BFile::GetStat(struct stat* status) const
{
    if (status == nullptr)
        return B_BAD_VALUE;
    if (fDescriptor < 0)
        return B_NO_INIT;
    if (fstat(fDescriptor, status) != 0)
        return BPrivate::StatusForErrno(errno);
    return B_OK;
}

status_t BFile::SetSize(off_t size)
{
    if (fDescriptor < 0)
        return B_NO_INIT;
    if (size < 0)
        return B_BAD_VALUE;
    // ftruncate leaves the file position alone: after a cut, a write from a position past the new
    // end leaves a gap that reads as zeros.
    while (ftruncate(fDescriptor, size) != 0) {
        if (errno != EINTR)
            return BPrivate::StatusForErrno(errno);
    }
    return B_OK;
}

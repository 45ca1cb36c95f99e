#ifndef STORAGE_DEFS_H
#define STORAGE_DEFS_H

#include <SupportDefs.h>

// Open modes of BFile. The low two bits choose the access; the flags add to it.
enum : uint32
{
    B_READ_ONLY = 0x0000,
    B_WRITE_ONLY = 0x0001,
    B_READ_WRITE = 0x0002,
    B_ACCESS_MODE_MASK = 0x0003,

    B_FAIL_IF_EXISTS = 0x0100, // with B_CREATE_FILE: fail when the file is already there
    B_CREATE_FILE = 0x0200,    // create the file when it is missing
    B_ERASE_FILE = 0x0400,     // truncate the file on open
    B_OPEN_AT_END = 0x0800,    // every write lands at the end of the file
};

enum
{
    B_FILE_NAME_LENGTH = 256,
    B_PATH_NAME_LENGTH = 1024,
};

enum : status_t
{
    B_FILE_EXISTS = B_NO_MEMORY + 0x6000 + 2,
};

namespace BPrivate {

// The kit's status code for an errno value.
status_t StatusForErrno(int error);

} // namespace BPrivate

#endif // STORAGE_DEFS_H

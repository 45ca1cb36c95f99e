/*
 * Provides the integer names, status codes and type codes that the kit's other headers build on.
 */
#ifndef SUPPORT_DEFS_H
#define SUPPORT_DEFS_H

#include <cstddef>
#include <cstdint>

typedef int8_t int8;
typedef uint8_t uint8;
typedef int16_t int16;
typedef uint16_t uint16;
typedef int32_t int32;
typedef uint32_t uint32;
typedef int64_t int64;
typedef uint64_t uint64;

typedef int32 status_t;
typedef int64 bigtime_t;
typedef int32 thread_id;
typedef uint32 type_code;

// Error codes: B_OK is success, everything below zero a failure.
enum : status_t
{
    B_OK = 0,
    B_ERROR = -1,
    // Written as a subtraction because 2147483648 does not fit a 32-bit int. The other codes add
    // small offsets to this lowest value and so stay negative: B_BAD_VALUE is -2147483643.
    B_NO_MEMORY = -2147483647 - 1,
    B_BAD_VALUE = B_NO_MEMORY + 5,
    B_TIMED_OUT = B_NO_MEMORY + 9,
    B_BAD_PORT_ID = B_NO_MEMORY + 0x2000 + 1,
    B_NAME_NOT_FOUND = B_NO_MEMORY + 11,
    B_BAD_INDEX = B_NO_MEMORY + 3,
    B_BAD_TYPE = B_NO_MEMORY + 4,
    B_NO_INIT = B_NO_MEMORY + 12,
    B_ENTRY_NOT_FOUND = B_NO_MEMORY + 0x6000 + 3,
    B_NOT_A_DIRECTORY = B_NO_MEMORY + 0x6000 + 5,
    B_IS_A_DIRECTORY = B_NO_MEMORY + 0x6000 + 9,
    B_PERMISSION_DENIED = B_NO_MEMORY + 2,
};

// A wait that never times out.
constexpr bigtime_t B_INFINITE_TIMEOUT = INT64_MAX;

// Field type codes, four characters each.
enum : type_code
{
    // The value of a literal with several characters is left to the compiler; GCC and Clang put
    // the first character into the highest byte, so 'LONG' is 0x4C4F4E47.
    B_ANY_TYPE = 'ANYT',
    B_BOOL_TYPE = 'BOOL',
    B_INT32_TYPE = 'LONG',
    B_INT64_TYPE = 'LLNG',
    B_STRING_TYPE = 'CSTR',
    B_REF_TYPE = 'RREF',
    B_FLOAT_TYPE = 'FLOT',
    B_MESSAGE_TYPE = 'MSGG',
    B_POINTER_TYPE = 'PNTR',
    B_RECT_TYPE = 'RECT',
};

#endif // SUPPORT_DEFS_H

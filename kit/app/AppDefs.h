#ifndef APP_DEFS_H
#define APP_DEFS_H

#include <SupportDefs.h>

// Message codes of the platform itself.
enum : uint32
{
    B_QUIT_REQUESTED = '_QRQ',
    B_SAVE_REQUESTED = 'SAVE',
    B_CANCEL = '_CNC',
    B_NO_REPLY = '_NRP',
    B_PULSE = '_PUL',
};

#endif // APP_DEFS_H

// The interfaces of the Wayland protocols that TrayLayer speaks, as wayland-scanner writes
// them in C: their declarations first, which give them their C names and linkage here.
#include <cstdint>
#include <cstdlib>

#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

#include <wayland-util.h>

// The code would hide the interfaces from other libraries, which their declarations do not.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
extern "C" {
#include "wlr-layer-shell-unstable-v1-protocol.c"
#include "xdg-shell-protocol.c"
}
#pragma GCC diagnostic pop

#ifndef X11_ATOM_H
#define X11_ATOM_H

#include <xcb/xcb.h>

namespace BPrivate {

// Kit-internal: the X server's atom of the name, XCB_NONE when the server gives none.
xcb_atom_t X11Atom(xcb_connection_t* connection, const char* name);

} // namespace BPrivate

#endif // X11_ATOM_H

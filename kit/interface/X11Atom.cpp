/*
 * Asks the X server for an atom by name and waits for the answer, creating the atom if none
 * exists.
 */
#include "X11Atom.h"

#include <cstdlib>
#include <cstring>

namespace BPrivate {

xcb_atom_t X11Atom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, strlen(name), name), nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : XCB_NONE;
    free(reply);
    return atom;
}

} // namespace BPrivate

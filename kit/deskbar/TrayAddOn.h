#ifndef TRAY_ADD_ON_H
#define TRAY_ADD_ON_H

#include <string>

#include <SupportDefs.h>

class BView;
struct entry_ref;

namespace BPrivate {

typedef BView* (*deskbar_item_func)();

// Kit-internal: the add-on that a tray item comes from. Only the running program's own file can
// be one: it is loaded already, so its signature comes from its resources and the plain view
// from the instantiate_deskbar_item it exports.
struct TrayAddOn
{
    std::string signature;
    deskbar_item_func instantiate = nullptr;
};

// B_BAD_VALUE for no ref, another program's file or a file without a signature;
// B_ENTRY_NOT_FOUND when the file does not exist; B_NAME_NOT_FOUND when the program exports no
// instantiate_deskbar_item.
status_t FindTrayAddOn(const entry_ref* ref, TrayAddOn* addOn);

} // namespace BPrivate

#endif // TRAY_ADD_ON_H

#ifndef DESKBAR_H
#define DESKBAR_H

#include <SupportDefs.h>

struct entry_ref;

// The tray. There is no tray host outside the program on Linux: the first AddItem in a process
// makes that process the host (see DeskbarPrivate.h).
class BDeskbar
{
public:
    BDeskbar();
    ~BDeskbar();

    // Adds the item of an add-on, which must be the running program's own file, linked so that
    // it exports instantiate_deskbar_item. The host obtains the plain view from it, archives
    // it, checks the archive's "add_on" against the file's signature and builds the live view
    // from the archive through the class registered for its "class" (ArchiveRegistry.h).
    //
    // When this call made the process the host, it returns only once the host has ended: the
    // last item has been removed and no window or alert is open. On the display thread it runs
    // the Qt event loop meanwhile (and makes the Qt application when there is none); on any
    // other thread it waits. When a host already runs, it returns once the item is in the tray.
    //
    // B_OK once the item was in the tray; B_BAD_VALUE for no ref, another program's file, or an
    // archive without the file's signature or without a class; B_NAME_NOT_FOUND when the
    // program exports no instantiate_deskbar_item or the class is not registered; B_ERROR when
    // no view was made, or the view asked to be removed while it was being built.
    status_t AddItem(entry_ref* addOn, int32* id = nullptr);
    // Any thread, also from the item's own hooks and while it is being built: the item leaves
    // the tray and its view is deleted once the hook that runs has returned. B_NAME_NOT_FOUND
    // when there is no such item.
    status_t RemoveItem(const char* name);
    status_t RemoveItem(int32 id);
    bool HasItem(const char* name) const;
    int32 CountItems() const;
};

#endif // DESKBAR_H

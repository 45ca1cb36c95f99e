/*
 * Passes the calls straight on to the tray host's functions in BPrivate; the objects hold no
 * state, so separate BDeskbar objects act on the same tray.
 */
#include "Deskbar.h"

#include "DeskbarPrivate.h"

BDeskbar::BDeskbar() = default;

BDeskbar::~BDeskbar() = default;

status_t BDeskbar::AddItem(entry_ref* addOn, int32* id)
{
    return BPrivate::AddTrayItem(addOn, id);
}

status_t BDeskbar::RemoveItem(const char* name)
{
    return BPrivate::RemoveTrayItem(name);
}

status_t BDeskbar::RemoveItem(int32 id)
{
    return BPrivate::RemoveTrayItem(id);
}

bool BDeskbar::HasItem(const char* name) const
{
    return BPrivate::HasTrayItem(name);
}

int32 BDeskbar::CountItems() const
{
    return BPrivate::CountTrayItems();
}

#ifndef DESKBAR_PRIVATE_H
#define DESKBAR_PRIVATE_H

#include <functional>
#include <string>

#include <Point.h>
#include <SupportDefs.h>

class BView;
class QWidget;
struct entry_ref;

// Kit-internal: the tray host that BDeskbar stands for. The process that adds the first item
// becomes the host: its own looper thread builds the items' views, pulses, draws them and hands
// them their clicks, while the display thread shows them.
namespace BPrivate {

// BDeskbar's operations; any thread. AddTrayItem waits as BDeskbar::AddItem says.
status_t AddTrayItem(const entry_ref* addOn, int32* id);
status_t RemoveTrayItem(const char* name);
status_t RemoveTrayItem(int32 id);
bool HasTrayItem(const char* name);
int32 CountTrayItems();

// Runs the work with the named item's view on the host's thread, between the view's hooks, as
// its own hooks run; any thread. B_NAME_NOT_FOUND when no such item is in the tray.
status_t RunOnTrayItem(const char* name, std::function<void(BView* view)> work);

// The pulse rate in microseconds, 500000 unless set. 0 stops the regular pulse: views are
// then pulsed only while a datagram waits on a bound endpoint, and every 500000 while an
// endpoint waits that the views take nothing from (one to be bound again after a receive
// error). Takes effect from the next pulse.
void SetTrayPulseRate(bigtime_t rate);
bigtime_t TrayPulseRate();

// Chooses the entry with the label in the named item's pop-up menu, as a choice in the
// desktop's own tray menu does: the item's view handles a secondary click whose menu answers
// with that entry. Any thread; B_NAME_NOT_FOUND when no such item is in the tray.
status_t ChooseInTrayMenu(const char* name, const char* label);

// For tests: a press with the buttons on the named item, as if on screen; B_NAME_NOT_FOUND when
// no such item is in the tray.
status_t SimulateTrayClick(const char* name, uint32 buttons, BPoint where = BPoint(8, 8));
// The tooltip the tray host holds for the named item, whether or not a screen shows it (headless
// none does); waits for the host's thread, empty when there is no such item.
std::string TrayItemToolTip(const char* name);
// Display thread only: the window that shows the named item on a desktop without a tray;
// nullptr when there is none.
QWidget* TrayItemWindow(const char* name);

} // namespace BPrivate

#endif // DESKBAR_PRIVATE_H

#include "TrayHost.h"

#include <poll.h>
#include <strings.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QImage>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <AppDefs.h>
#include <ArchiveRegistry.h>
#include <Bitmap.h>
#include <BitmapImage.h>
#include <DisplayAnswer.h>
#include <DisplayApplication.h>
#include <DisplayThread.h>
#include <InterfacePrivate.h>
#include <Looper.h>
#include <Message.h>
#include <Messenger.h>
#include <NetEndpoint.h>
#include <PopUpMenu.h>
#include <ThreadRules.h>
#include <View.h>

#include "DeskbarPrivate.h"
#include "TrayAddOn.h"
#include "TrayIcon.h"
#include "TrayItem.h"
#include "TrayWindow.h"

namespace BPrivate {

namespace {

// Whether the bitmap holds the small icon of the program's own file, as BNodeInfo::GetIcon
// read it: the tray can then draw that icon from the file's vector source at its own size.
bool IsOwnMiniIcon(const BBitmap* bitmap)
{
    // Looked up once per process. An inode of 0 records that the lookup failed and makes each call
    // answer false.
    static const struct stat own = [] {
        struct stat file = {};
        if (stat("/proc/self/exe", &file) != 0)
            file.st_ino = 0;
        return file;
    }();
    // BRect edges are inclusive, so 0 to 15 means 16 pixels a side. A bitmap without a recorded
    // icon file cannot be matched to the program.
    if (own.st_ino == 0 || bitmap == nullptr || !bitmap->IsValid() ||
        bitmap->ColorSpace() != B_CMAP8 || bitmap->Bounds() != BRect(0, 0, 15, 15) ||
        *bitmap->_IconFile() == '\0')
        return false;
    // Host thread only: a view draws the same bitmap again and again.
    static std::string lastFile;
    static bool lastOwn = false;
    // The file system is asked only when the path differs from the last one, so repeated draws of
    // one icon cost a string comparison.
    if (lastFile != bitmap->_IconFile()) {
        lastFile = bitmap->_IconFile();
        struct stat file = {};
        lastOwn = stat(lastFile.c_str(), &file) == 0 && file.st_dev == own.st_dev &&
                  file.st_ino == own.st_ino;
    }
    return lastOwn;
}

// Codes of the messages the host handles besides clicks. Those about a single item carry its id
// and not a pointer, since the item may be gone when the message is handled.
enum : uint32
{
    kMsgAddItem = 'Tadd',
    kMsgDrawItem = 'Tdrw',
    kMsgRemoveItem = 'Trem',
    kMsgRunOnItem = 'Trun',
    kMsgPulseRate = 'Trat',
};

// In microseconds: 500000 is half a second, so two pulses a second.
constexpr bigtime_t kDefaultPulseRate = 500000;
// How often a host without items looks whether the last window or alert has gone.
constexpr bigtime_t kWindowCheckRate = 100000;

// Counts on across hosts, so an id kept from a host that has ended does not name an item of the
// next one. Ids start at 1, which leaves -1 to mean no item.
std::atomic<int32> gNextId{1};
// Atomic because any thread may set it while the host thread reads it without a lock; 0 means no
// pulse at a rate.
std::atomic<bigtime_t> gPulseRate{kDefaultPulseRate};

// gHostLock guards gHost and gBound.
std::mutex gHostLock;
// Null while no host runs. The host deletes itself, so the pointer is used only with gHostLock
// held.
TrayHost* gHost = nullptr;
// Every bound endpoint, and every one that waits to be bound again, with its readiness
// descriptor, as the network kit reports them. An endpoint stays alive while it is listed
// here, since it leaves the list before it closes or is destroyed.
std::map<BNetEndpoint*, int> gBound;

void ListEndpoint(BNetEndpoint* endpoint, int readiness)
{
    std::lock_guard<std::mutex> guard(gHostLock);
    gBound[endpoint] = readiness;
    if (gHost != nullptr)
        gHost->_WatchDescriptor(readiness);
}

// An endpoint that waits to be bound again is listed as a bound one: its readiness stays
// readable, so that the views are pulsed at the rate until one binds it.
void ObserveEndpoints()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        SetEndpointObserver(
            ListEndpoint,
            [](BNetEndpoint* endpoint) {
                std::lock_guard<std::mutex> guard(gHostLock);
                auto found = gBound.find(endpoint);
                if (found == gBound.end())
                    return;
                if (gHost != nullptr)
                    gHost->_UnwatchDescriptor(found->second);
                gBound.erase(found);
            },
            ListEndpoint);
    });
}

bool Readable(int descriptor)
{
    // The zero timeout makes poll look without waiting, so this can be called with gHostLock held.
    // Error or hangup flags alone do not count as readable.
    pollfd watch = {descriptor, POLLIN, 0};
    return poll(&watch, 1, 0) == 1 && (watch.revents & POLLIN) != 0;
}

} // namespace

// fFirstStatus starts as B_ERROR, so a host destroyed before its first add finishes reports a
// failure to the thread that waits on fDone.
TrayHost::TrayHost()
    : BLooper("tray host"), fNextWork(1), fTimedPulse(false),
      fDone(std::make_shared<AddAnswer>(AddResult())), fFirstStatus(B_ERROR), fFirstId(-1),
      fFirstAdded(false), fDrawing(nullptr)
{
    // A pulse exchanges with the window once per datagram, thousands of times a second at the
    // highest rates.
    _SetColocatedSends(true);
}

TrayHost::~TrayHost()
{
    for (std::unique_ptr<TrayItem>& item : fItems) {
        if (item->view != nullptr) {
            item->view->_SetHost(nullptr);
            delete item->view;
        }
    }
    // Answered after the views are deleted, so the caller of the first add resumes only when no
    // item of this host is left.
    fDone->Finish(AddResult{fFirstStatus, fFirstId});
}

void TrayHost::MessageReceived(BMessage* message)
{
    int32 id = -1;
    switch (message->what) {
    case kMsgAddItem:
        _AddItem();
        break;
    case B_PULSE:
        _TimedPulse();
        break;
    case kMsgPulseRate:
        // The new rate is already in gPulseRate. Stopping comes first because _UpdateTimedPulse
        // does nothing while fTimedPulse is set, and the old rate would stay.
        _StopTimedPulse();
        _UpdateTimedPulse();
        break;
    case kMsgDrawItem:
        if (message->FindInt32("id", &id) == B_OK)
            _Draw(id);
        break;
    case kMsgTrayClick:
        _Click(message);
        break;
    case kMsgRemoveItem:
        if (message->FindInt32("id", &id) == B_OK)
            _Remove(id);
        break;
    case kMsgRunOnItem:
        _RunOnItem(message);
        break;
    default:
        break;
    }
}

void TrayHost::Invalidate(BView* view)
{
    std::lock_guard<std::mutex> guard(fLock);
    for (const std::unique_ptr<TrayItem>& item : fItems) {
        if (item->view != view)
            continue;
        // Requests are merged: three calls before the host gets to draw post one message. An item
        // on its way out is not drawn again.
        if (!item->drawPending && !item->removing) {
            item->drawPending = true;
            BMessage draw(kMsgDrawItem);
            draw.AddInt32("id", item->id);
            PostMessage(&draw);
        }
        return;
    }
}

void TrayHost::DrawBitmap(BView* view, const BBitmap* bitmap, BPoint where)
{
    // The image is changed without a lock, which works only because all drawing stays on the host
    // thread.
    if (!_OnHostThread()) {
        ThreadRuleBroken("BView::DrawBitmap of a tray item", "the tray host's thread");
        return;
    }
    TrayItem* item = _FindByView(view);
    if (item == nullptr)
        return;
    DrawBitmapIntoImage(&item->image, bitmap, where, view->DrawingMode());
    // The flag is set only for an icon drawn from within Draw, at the origin and with B_OP_OVER. A
    // draw at (1, 0) or in another mode leaves it unset, because the file's own icon would not
    // show the same picture.
    if (fDrawing == item && where == BPoint(0, 0) && view->DrawingMode() == B_OP_OVER &&
        IsOwnMiniIcon(bitmap))
        item->drewOwnIcon = true;
    // Within Draw, _Draw sends the finished picture once at the end. Drawing from another hook,
    // such as Pulse or MouseDown, has to be sent from here.
    if (fDrawing != item)
        _Show(item);
}

void TrayHost::SetToolTip(BView* view, const char* text)
{
    if (!_OnHostThread()) {
        ThreadRuleBroken("BView::SetToolTip of a tray item", "the tray host's thread");
        return;
    }
    TrayItem* item = _FindByView(view);
    if (item == nullptr || item->toolTip == text)
        return;
    item->toolTip = text;
    // Headless there is no tray and no screen to show it on: nothing to lay out.
    if (IsHeadless())
        return;
    const int32 id = item->id;
    const QString shown = QString::fromUtf8(text);
    PostToDisplay([id, shown] { TrayIcon::SetToolTip(id, shown); });
}

std::string TrayHost::ToolTip(const BView* view) const
{
    const TrayItem* item = _OnHostThread() ? _FindByView(view) : nullptr;
    return item != nullptr ? item->toolTip : std::string();
}

// Reports the position stored by the latest click, not a live reading, and buttons only while
// _Click is inside MouseDown; at other times they are 0. Either pointer may be null.
void TrayHost::GetMouse(BView* view, BPoint* location, uint32* buttons)
{
    if (!_OnHostThread())
        ThreadRuleBroken("BView::GetMouse of a tray item", "the tray host's thread");
    TrayItem* item = _OnHostThread() ? _FindByView(view) : nullptr;
    if (location != nullptr)
        *location = item != nullptr ? item->mouse : BPoint();
    if (buttons != nullptr)
        *buttons = item != nullptr && item->clicked ? item->buttons : 0;
}

BPoint TrayHost::ConvertToScreen(const BView* view, BPoint point)
{
    int32 id = -1;
    {
        std::lock_guard<std::mutex> guard(fLock);
        for (const std::unique_ptr<TrayItem>& item : fItems) {
            if (item->view == view)
                id = item->id;
        }
    }
    QPoint origin;
    double scale = 1.0;
    bool shown = false;
    // The closure writes to locals by reference, so this has to wait for the display. fLock is
    // released beforehand, or a display thread that needs it would block for good.
    RunOnDisplay([&] { shown = TrayIcon::Placement(id, &origin, &scale); });
    if (!shown)
        return point;
    // With the item's origin at (100, 50) and a scale of 2, the point (3, 4) becomes (106, 58). An
    // item that is not shown gives the point back unchanged.
    return BPoint(static_cast<float>(origin.x() + point.x * scale),
                  static_cast<float>(origin.y() + point.y * scale));
}

void TrayHost::QueueAdd(PendingAdd add)
{
    {
        std::lock_guard<std::mutex> guard(fLock);
        // Queued before the message is posted, so that the host finds the add when the message
        // arrives. Each message takes one add from the front.
        fPendingAdds.push_back(std::move(add));
    }
    PostMessage(kMsgAddItem);
}

// A function cannot travel in a BMessage, so it waits in fWork under a number that the message
// carries. If posting fails, the entry is taken out again, as no message would ever collect it.
status_t TrayHost::QueueWork(int32 id, std::function<void(BView*)> work)
{
    int64 number = 0;
    {
        std::lock_guard<std::mutex> guard(fLock);
        number = fNextWork++;
        fWork[number] = std::move(work);
    }
    BMessage message(kMsgRunOnItem);
    message.AddInt32("id", id);
    message.AddInt64("work", number);
    const status_t result = PostMessage(&message);
    if (result != B_OK) {
        std::lock_guard<std::mutex> guard(fLock);
        fWork.erase(number);
    }
    return result;
}

// Selects by name when one is given, otherwise by id, and marks the first match that is not
// leaving already. With two items of one name, two calls remove both and a third gets
// B_NAME_NOT_FOUND. B_OK means that the removal was accepted, not that the view is gone.
status_t TrayHost::RequestRemoval(const char* name, int32 id)
{
    std::lock_guard<std::mutex> guard(fLock);
    for (const std::unique_ptr<TrayItem>& item : fItems) {
        if (item->removing || (name != nullptr ? item->name != name : item->id != id))
            continue;
        item->removing = true;
        // An item being built is dropped by the add once its constructor has returned.
        if (!item->constructing) {
            BMessage remove(kMsgRemoveItem);
            remove.AddInt32("id", item->id);
            PostMessage(&remove);
        }
        return B_OK;
    }
    return B_NAME_NOT_FOUND;
}

bool TrayHost::HasItem(const char* name) const
{
    std::lock_guard<std::mutex> guard(fLock);
    for (const std::unique_ptr<TrayItem>& item : fItems) {
        if (!item->removing && item->name == name)
            return true;
    }
    return false;
}

int32 TrayHost::CountItems() const
{
    std::lock_guard<std::mutex> guard(fLock);
    int32 count = 0;
    for (const std::unique_ptr<TrayItem>& item : fItems) {
        if (!item->removing)
            count++;
    }
    return count;
}

// Unlike HasItem, this passes over an item still being built, since it has no view yet that could
// take a click or work.
int32 TrayHost::FindLiveItem(const char* name) const
{
    std::lock_guard<std::mutex> guard(fLock);
    for (const std::unique_ptr<TrayItem>& item : fItems) {
        if (!item->removing && !item->constructing && item->name == name)
            return item->id;
    }
    return -1;
}

void TrayHost::_ThreadStarted()
{
    // _OnHostThread compares with this. Until it is set, the id stands for no thread and the check
    // fails everywhere.
    fHostThread = std::this_thread::get_id();
}

void TrayHost::_DescriptorsReady(const std::vector<int>&)
{
    // A ready descriptor does not tell which view reads from it, so all items are pulsed.
    _Pulse();
}

// The order of the add-on convention: the plain view, its archive, the add-on's signature in
// it, the live view from the archive by its class. The plain view is never shown.
void TrayHost::_AddItem()
{
    PendingAdd add;
    {
        std::lock_guard<std::mutex> guard(fLock);
        if (fPendingAdds.empty())
            return;
        add = std::move(fPendingAdds.front());
        fPendingAdds.pop_front();
    }

    BView* plain = add.addOn.instantiate();
    if (plain == nullptr) {
        _FinishAdd(add, B_ERROR, -1);
        return;
    }
    BMessage archive;
    plain->Archive(&archive, true);
    const char* addOn = nullptr;
    const char* className = nullptr;
    view_instantiation_func instantiate = nullptr;
    status_t status = B_OK;
    // The archive has to name the add-on that made it, ignoring case, and a class. Failing that
    // gives B_BAD_VALUE, while a class with no instantiation function gives B_NAME_NOT_FOUND.
    if (archive.FindString("add_on", &addOn) != B_OK ||
        strcasecmp(addOn, add.addOn.signature.c_str()) != 0 ||
        archive.FindString("class", &className) != B_OK)
        status = B_BAD_VALUE;
    else if ((instantiate = FindInstantiationFunc(className)) == nullptr)
        status = B_NAME_NOT_FOUND;
    if (status != B_OK) {
        delete plain;
        _FinishAdd(add, status, -1);
        return;
    }

    const char* name = plain->Name();
    archive.FindString("_name", &name);
    auto owned = std::make_unique<TrayItem>(gNextId++, name != nullptr ? name : className);
    TrayItem* item = owned.get();
    // The colour of the plain view counts as the resting tint; _Resting compares the live view's
    // colour with it to decide whether pulses are needed.
    item->restingColor = plain->ViewColor();
    {
        std::lock_guard<std::mutex> guard(fLock);
        // Listed before the live view exists, so that HasItem sees the item and RequestRemoval can
        // mark it while the constructor runs.
        fItems.push_back(std::move(owned));
    }

    BView* live = instantiate(&archive);
    delete plain;

    bool removed = false;
    {
        // One lock covers both steps, so no removal is lost: a request made earlier is seen here,
        // and a later one finds constructing false and posts its own message.
        std::lock_guard<std::mutex> guard(fLock);
        item->constructing = false;
        removed = item->removing || live == nullptr;
        if (!removed)
            item->view = live;
    }
    if (removed) {
        // Asked to leave while it was being built: it never reaches the tray.
        delete live;
        {
            std::lock_guard<std::mutex> guard(fLock);
            std::erase_if(fItems, [item](const std::unique_ptr<TrayItem>& other) {
                return other.get() == item;
            });
        }
        _FinishAdd(add, B_ERROR, -1);
        return;
    }

    live->_SetWindow(nullptr, this);
    live->_SetHost(this);
    item->MakeImage();
    const int32 id = item->id;
    const QString title = QString::fromStdString(item->name);
    const BMessenger host(this);
    // Posted ahead of _Draw, so that the icon is there when its first picture reaches the display.
    PostToDisplay([id, title, host] { TrayIcon::Show(id, title, host); });
    _Draw(id);
    // Its first pulse is one interval away; no rate of the wait for the last window stays.
    if (!fTimedPulse)
        _SetPulseRate(0);
    _UpdateTimedPulse();
    _FinishAdd(add, B_OK, id);
}

void TrayHost::_FinishAdd(const PendingAdd& add, status_t status, int32 id)
{
    // An add to a running host is answered at once. The add that created the host is only recorded
    // here, and the destructor passes the result on.
    if (add.built != nullptr) {
        add.built->Finish(AddResult{status, id});
    } else if (!fFirstAdded) {
        fFirstAdded = true;
        fFirstStatus = status;
        fFirstId = id;
    }
    // A failed add may leave the host with no items, and then it has to end.
    if (status != B_OK)
        _CheckDone();
}

// An endpoint that still has something for Receive after a pulse that took nothing from it
// waits for the next pulse at the rate, so that a view which does not take cannot keep the host
// pulsing; one that the views took from is watched on, and brings the next pulse at once, after
// what came meanwhile, while datagrams remain. An endpoint that waits to be bound again after a
// receive error stays readable: the views are pulsed at the rate, whatever their tint, until
// one binds it.
void TrayHost::_Pulse()
{
    std::vector<TrayItem*> items;
    {
        std::lock_guard<std::mutex> guard(fLock);
        for (const std::unique_ptr<TrayItem>& item : fItems)
            items.push_back(item.get());
    }
    std::map<BNetEndpoint*, uint64> taken;
    {
        std::lock_guard<std::mutex> guard(gHostLock);
        for (const auto& [endpoint, readiness] : gBound)
            taken[endpoint] = endpoint->_TakenCount();
    }
    for (TrayItem* item : items) {
        {
            std::lock_guard<std::mutex> guard(fLock);
            if (item->view == nullptr || item->removing)
                continue;
        }
        item->pulsed = true;
        if ((item->view->Flags() & B_PULSE_NEEDED) != 0)
            item->view->Pulse();
    }
    std::set<int> parked;
    {
        std::lock_guard<std::mutex> guard(gHostLock);
        for (const auto& [endpoint, readiness] : gBound) {
            const auto before = taken.find(endpoint);
            const bool took = before == taken.end() || before->second != endpoint->_TakenCount();
            if (!took && Readable(readiness))
                parked.insert(readiness);
        }
        // The descriptor of an endpoint that went meanwhile is not watched again: its number
        // may be another descriptor's by now.
        std::set<int> listed;
        for (const auto& [endpoint, readiness] : gBound)
            listed.insert(readiness);
        for (int readiness : fParked) {
            if (parked.count(readiness) == 0 && listed.count(readiness) != 0)
                _WatchDescriptor(readiness);
        }
        for (int readiness : parked) {
            if (fParked.count(readiness) == 0)
                _UnwatchDescriptor(readiness);
        }
    }
    fParked = std::move(parked);
    _UpdateTimedPulse();
}

void TrayHost::_TimedPulse()
{
    bool empty = false;
    {
        std::lock_guard<std::mutex> guard(fLock);
        empty = fItems.empty() && fPendingAdds.empty();
    }
    if (empty) {
        _CheckDone();
        return;
    }
    if (_Resting() || _TimedPulseRate() <= 0) {
        _StopTimedPulse();
        return;
    }
    _Pulse();
}

bigtime_t TrayHost::_TimedPulseRate() const
{
    if (gPulseRate > 0)
        return gPulseRate;
    return fParked.empty() ? 0 : kDefaultPulseRate;
}

void TrayHost::_UpdateTimedPulse()
{
    const bigtime_t rate = _TimedPulseRate();
    if (fTimedPulse || rate <= 0 || _Resting())
        return;
    fTimedPulse = true;
    _SetPulseRate(rate);
}

void TrayHost::_StopTimedPulse()
{
    // With fTimedPulse false the looper may still tick at kWindowCheckRate, and that rate must be
    // left alone.
    if (!fTimedPulse)
        return;
    fTimedPulse = false;
    _SetPulseRate(0);
}

bool TrayHost::_Resting() const
{
    {
        std::lock_guard<std::mutex> guard(fLock);
        for (const std::unique_ptr<TrayItem>& item : fItems) {
            if (item->view == nullptr || item->removing)
                continue;
            if (!item->pulsed || !(item->view->ViewColor() == item->restingColor))
                return false;
        }
    }
    if (!fParked.empty())
        return false;
    // fLock has been released by now. Taking gHostLock inside it would reverse the order used in
    // _CheckDone and could deadlock; for the same reason callers must hold neither lock.
    std::lock_guard<std::mutex> guard(gHostLock);
    for (const auto& [endpoint, readiness] : gBound) {
        if (Readable(readiness))
            return false;
    }
    return true;
}

void TrayHost::_Draw(int32 id)
{
    TrayItem* item = _Find(id);
    if (item == nullptr || item->view == nullptr)
        return;
    {
        std::lock_guard<std::mutex> guard(fLock);
        // Cleared before the view draws, so that an Invalidate from inside Draw posts a new
        // message instead of being swallowed.
        item->drawPending = false;
        if (item->removing)
            return;
    }
    item->StartDrawing();
    fDrawing = item;
    item->view->Draw(item->view->Bounds());
    fDrawing = nullptr;
    _Show(item);
}

// The display redraws the icon only when its picture changed, as with a new tint; a pulse that
// draws the same grey again costs the display nothing.
void TrayHost::_Show(TrayItem* item)
{
    if (!item->TakeChangedImage())
        return;
    if (!IsHeadless()) {
        const int32 id = item->id;
        const QImage image = item->shown;
        const rgb_color tint = item->view->ViewColor();
        const bool ownIcon = item->drewOwnIcon;
        PostToDisplay([id, image, tint, ownIcon] { TrayIcon::SetImage(id, image, tint, ownIcon); });
    }
    _UpdateTimedPulse();
}

void TrayHost::_Click(BMessage* message)
{
    int32 id = -1;
    int32 buttons = 0;
    int32 x = 0;
    int32 y = 0;
    message->FindInt32("id", &id);
    message->FindInt32("buttons", &buttons);
    message->FindInt32("x", &x);
    message->FindInt32("y", &y);
    TrayItem* item = _Find(id);
    if (item == nullptr || item->view == nullptr)
        return;
    {
        std::lock_guard<std::mutex> guard(fLock);
        if (item->removing)
            return;
    }
    item->buttons = static_cast<uint32>(buttons);
    item->mouse = BPoint(static_cast<float>(x), static_cast<float>(y));
    // A tray that shows the menu itself: the menu tells it what it offers, and chooses what
    // was chosen there.
    int32 menuChoice = -1;
    const char* label = nullptr;
    // The presence of "menu" marks a click from a tray that shows the menu itself; its value is
    // the chosen index, or -1 for none.
    const bool trayMenu = message->FindInt32("menu", &menuChoice) == B_OK;
    if (trayMenu) {
        const std::string chosen = message->FindString("label", &label) == B_OK ? label : "";
        // The closure gets the menu's entries and returns the chosen index, or -1 for no choice.
        // With the entries "Open", a separator and "Quit", a choice of -1 with the label "Quit"
        // finds index 2. A choice of 2 with the label "Open" returns -1, because the menu has
        // changed since the tray showed it.
        SetMenuAnswer([id, menuChoice, chosen](const std::vector<MenuEntry>& entries) {
            PostToDisplay([id, entries] { TrayIcon::SetMenu(id, entries); });
            if (menuChoice < 0 && !chosen.empty()) {
                for (size_t index = 0; index < entries.size(); index++) {
                    if (!entries[index].separator && entries[index].label == chosen)
                        return static_cast<int32>(index);
                }
            }
            const bool stillThere = menuChoice >= 0 &&
                                    menuChoice < static_cast<int32>(entries.size()) &&
                                    entries[menuChoice].label == chosen;
            return stillThere ? menuChoice : -1;
        });
    }
    item->clicked = true;
    item->view->MouseDown(item->mouse);
    item->clicked = false;
    // Withdrawn after the click, so that a menu opened later does not get this click's choice.
    if (trayMenu)
        SetMenuAnswer(MenuAnswer());
}

void TrayHost::_RunOnItem(BMessage* message)
{
    int32 id = -1;
    int64 number = 0;
    message->FindInt32("id", &id);
    message->FindInt64("work", &number);
    std::function<void(BView*)> work;
    {
        std::lock_guard<std::mutex> guard(fLock);
        auto found = fWork.find(number);
        if (found == fWork.end())
            return;
        // Taken out of the map even if the item turns out to be gone, in which case the work is
        // dropped without a report. It runs below without fLock, so it may call view functions
        // that take the lock.
        work = std::move(found->second);
        fWork.erase(found);
    }
    TrayItem* item = _Find(id);
    if (item == nullptr || item->view == nullptr)
        return;
    {
        std::lock_guard<std::mutex> guard(fLock);
        if (item->removing)
            return;
    }
    work(item->view);
}

// Runs as a message of its own, so never while a hook of the view runs.
void TrayHost::_Remove(int32 id)
{
    // Holds the item past the locked block, so that the view is deleted with fLock free.
    std::unique_ptr<TrayItem> removed;
    {
        std::lock_guard<std::mutex> guard(fLock);
        for (auto it = fItems.begin(); it != fItems.end(); ++it) {
            if ((*it)->id == id) {
                removed = std::move(*it);
                fItems.erase(it);
                break;
            }
        }
    }
    if (removed == nullptr)
        return;
    PostToDisplay([id] { TrayIcon::Hide(id); });
    if (removed->view != nullptr) {
        removed->view->_SetHost(nullptr);
        delete removed->view;
    }
    _CheckDone();
}

// The host ends when its last item has gone and no window or alert is open any more; it looks
// again at a rate of its own while windows remain.
void TrayHost::_CheckDone()
{
    {
        std::lock_guard<std::mutex> guard(fLock);
        if (!fItems.empty() || !fPendingAdds.empty())
            return;
    }
    if (CountOpenWindowsAndAlerts() > 0) {
        // The rate is set only when it differs, so repeated checks do not set the timer anew.
        // Clearing fTimedPulse lets the next add start its own pulse.
        if (_PulseRate() != kWindowCheckRate) {
            fTimedPulse = false;
            _SetPulseRate(kWindowCheckRate);
        }
        return;
    }
    {
        // Looks a second time, because an add may have come since the first look. AddTrayItem
        // queues under gHostLock, so its add is either seen here or finds gHost null and creates a
        // new host.
        std::lock_guard<std::mutex> hostGuard(gHostLock);
        std::lock_guard<std::mutex> guard(fLock);
        if (!fItems.empty() || !fPendingAdds.empty())
            return;
        if (gHost == this)
            gHost = nullptr;
    }
    // The destructor, on this thread once this message is done, tells the first AddItem.
    Quit();
}

bool TrayHost::_OnHostThread() const
{
    return std::this_thread::get_id() == fHostThread;
}

// The pointer outlives the lock only because items are removed on the host thread, where this has
// to be called.
TrayItem* TrayHost::_Find(int32 id) const
{
    std::lock_guard<std::mutex> guard(fLock);
    for (const std::unique_ptr<TrayItem>& item : fItems) {
        if (item->id == id)
            return item.get();
    }
    return nullptr;
}

TrayItem* TrayHost::_FindByView(const BView* view) const
{
    std::lock_guard<std::mutex> guard(fLock);
    for (const std::unique_ptr<TrayItem>& item : fItems) {
        if (item->view == view)
            return item.get();
    }
    return nullptr;
}

// How long this blocks depends on the host: the add that creates it returns when that host has
// ended, a later one as soon as its item is built or refused.
status_t AddTrayItem(const entry_ref* addOn, int32* id)
{
    TrayAddOn found;
    const status_t lookup = FindTrayAddOn(addOn, &found);
    if (lookup != B_OK)
        return lookup;

    ObserveEndpoints();
    // Without an application object one has to be created, and that is allowed on the main thread
    // only.
    if (QCoreApplication::instance() == nullptr && !IsMainThread())
        return B_ERROR;
    const bool madeApplication = EnsureDisplayApplication();

    std::shared_ptr<AddAnswer> answer;
    {
        // Held from the look at gHost until the add is queued, so that a host about to end cannot
        // go away in between.
        std::lock_guard<std::mutex> guard(gHostLock);
        PendingAdd add{std::move(found), nullptr};
        if (gHost != nullptr) {
            answer = std::make_shared<AddAnswer>(AddResult());
            add.built = answer;
        } else {
            gHost = new TrayHost();
            for (const auto& [endpoint, readiness] : gBound)
                gHost->_WatchDescriptor(readiness);
            gHost->Run();
            answer = gHost->Done();
        }
        gHost->QueueAdd(std::move(add));
    }
    // Waits without gHostLock, which the host needs for its pulses and to end. On failure the
    // caller's id is left unwritten.
    const AddResult result = answer->Wait();
    if (id != nullptr && result.id >= 0)
        *id = result.id;
    if (madeApplication) {
        // Another thread may have started a new host meanwhile, and the display application has to
        // stay for it.
        std::lock_guard<std::mutex> guard(gHostLock);
        if (gHost == nullptr)
            ReleaseDisplayApplication();
    }
    return result.status;
}

// Null is refused here because RequestRemoval takes a null name to mean a search by id.
status_t RemoveTrayItem(const char* name)
{
    if (name == nullptr)
        return B_BAD_VALUE;
    std::lock_guard<std::mutex> guard(gHostLock);
    return gHost != nullptr ? gHost->RequestRemoval(name, -1) : B_NAME_NOT_FOUND;
}

status_t RemoveTrayItem(int32 id)
{
    std::lock_guard<std::mutex> guard(gHostLock);
    return gHost != nullptr ? gHost->RequestRemoval(nullptr, id) : B_NAME_NOT_FOUND;
}

bool HasTrayItem(const char* name)
{
    if (name == nullptr)
        return false;
    std::lock_guard<std::mutex> guard(gHostLock);
    return gHost != nullptr && gHost->HasItem(name);
}

int32 CountTrayItems()
{
    std::lock_guard<std::mutex> guard(gHostLock);
    return gHost != nullptr ? gHost->CountItems() : 0;
}

void SetTrayPulseRate(bigtime_t rate)
{
    // A negative rate is stored as 0. It is stored before the message is posted, so that the host
    // reads the new value.
    gPulseRate = rate > 0 ? rate : 0;
    std::lock_guard<std::mutex> guard(gHostLock);
    if (gHost != nullptr)
        gHost->PostMessage(kMsgPulseRate);
}

bigtime_t TrayPulseRate()
{
    return gPulseRate;
}

namespace {

// Posts a press on the named item to the host; `click` holds what the press carries besides the
// item's id.
status_t PostTrayClick(const char* name, BMessage* click)
{
    // Held across lookup and posting, so that the host cannot quit and be deleted between the two.
    std::lock_guard<std::mutex> guard(gHostLock);
    const int32 id = gHost != nullptr ? gHost->FindLiveItem(name) : -1;
    if (id < 0)
        return B_NAME_NOT_FOUND;
    click->AddInt32("id", id);
    return gHost->PostMessage(click);
}

BMessage TrayClick(uint32 buttons, BPoint where)
{
    BMessage click(kMsgTrayClick);
    click.AddInt32("buttons", static_cast<int32>(buttons));
    // The casts drop the fraction: (7.9, 3.2) arrives as (7, 3).
    click.AddInt32("x", static_cast<int32>(where.x));
    click.AddInt32("y", static_cast<int32>(where.y));
    return click;
}

} // namespace

status_t SimulateTrayClick(const char* name, uint32 buttons, BPoint where)
{
    if (name == nullptr)
        return B_BAD_VALUE;
    BMessage click = TrayClick(buttons, where);
    return PostTrayClick(name, &click);
}

// Sends a secondary click with no index, so _Click searches by label. B_OK means that the click
// was posted, not that the menu had such an entry.
status_t ChooseInTrayMenu(const char* name, const char* label)
{
    if (name == nullptr || label == nullptr)
        return B_BAD_VALUE;
    BMessage click = TrayClick(B_SECONDARY_MOUSE_BUTTON, BPoint(0, 0));
    click.AddInt32("menu", -1);
    click.AddString("label", label);
    return PostTrayClick(name, &click);
}

// The work runs later on the host thread; B_OK means only that it was queued.
status_t RunOnTrayItem(const char* name, std::function<void(BView* view)> work)
{
    if (name == nullptr || !work)
        return B_BAD_VALUE;
    std::lock_guard<std::mutex> guard(gHostLock);
    const int32 id = gHost != nullptr ? gHost->FindLiveItem(name) : -1;
    if (id < 0)
        return B_NAME_NOT_FOUND;
    return gHost->QueueWork(id, std::move(work));
}

std::string TrayItemToolTip(const char* name)
{
    auto answer = std::make_shared<std::promise<std::string>>();
    std::future<std::string> told = answer->get_future();
    TrayHost* host = nullptr;
    {
        std::lock_guard<std::mutex> guard(gHostLock);
        host = gHost;
    }
    if (host == nullptr ||
        RunOnTrayItem(name, [host, answer](
                                BView* view) { answer->set_value(host->ToolTip(view)); }) != B_OK ||
        told.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        return std::string();
    return told.get();
}

QWidget* TrayItemWindow(const char* name)
{
    if (!CheckDisplayThread("TrayItemWindow") || name == nullptr)
        return nullptr;
    int32 id = -1;
    {
        // Covers the id lookup only and is released before the display side is asked for the
        // window.
        std::lock_guard<std::mutex> guard(gHostLock);
        id = gHost != nullptr ? gHost->FindLiveItem(name) : -1;
    }
    return id >= 0 ? TrayIcon::WindowOf(id) : nullptr;
}

} // namespace BPrivate

#include "TrayHost.h"

#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <AppDefs.h>
#include <DisplayThread.h>
#include <Entry.h>
#include <InterfacePrivate.h>
#include <Looper.h>
#include <Message.h>
#include <Messenger.h>
#include <NetEndpoint.h>
#include <Node.h>
#include <View.h>

#include "ArchiveRegistry.h"
#include "Bitmap.h"
#include "BitmapImage.h"
#include "NodeInfo.h"
#include "Resources.h"
#include "TrayIcon.h"
#include "TrayWindow.h"

namespace BPrivate {

namespace {

enum : uint32
{
    kMsgAddItem = 'Tadd',
    kMsgDrawItem = 'Tdrw',
    kMsgRemoveItem = 'Trem',
    kMsgCheckDone = 'Tchk',
    kMsgRunOnItem = 'Trun',
};

constexpr bigtime_t kDefaultPulseRate = 500000;
// How often a host without items looks whether the last window or alert has gone.
constexpr int kIdleCheckMilliseconds = 100;

typedef BView* (*deskbar_item_func)();
typedef std::chrono::steady_clock Clock;

std::atomic<bigtime_t> gPulseRate{kDefaultPulseRate};
std::atomic<int32> gNextId{1};

int gArgc = 0;
char** gArgv = nullptr;

// Waits for a result, also on the display thread, whose event loop goes on meanwhile.
class Completion : public std::enable_shared_from_this<Completion>
{
public:
    void Finish(status_t status, int32 id)
    {
        {
            std::lock_guard<std::mutex> guard(fLock);
            if (fDone)
                return;
            fDone = true;
            fStatus = status;
            fId = id;
        }
        fChanged.notify_all();
        std::shared_ptr<Completion> self = shared_from_this();
        PostToDisplay([self] {
            if (self->fLoop != nullptr)
                self->fLoop->quit();
        });
    }

    status_t Wait(int32* id)
    {
        if (IsDisplayThread() && QCoreApplication::instance() != nullptr) {
            QEventLoop loop;
            fLoop = &loop;
            while (!_IsDone())
                loop.exec();
            fLoop = nullptr;
        }
        std::unique_lock<std::mutex> guard(fLock);
        fChanged.wait(guard, [this] { return fDone; });
        if (id != nullptr && fId >= 0)
            *id = fId;
        return fStatus;
    }

private:
    bool _IsDone()
    {
        std::lock_guard<std::mutex> guard(fLock);
        return fDone;
    }

    std::mutex fLock;
    std::condition_variable fChanged;
    bool fDone = false;
    status_t fStatus = B_ERROR;
    int32 fId = -1;
    // Display thread only.
    QEventLoop* fLoop = nullptr;
};

// The sockets of every bound endpoint, as the network kit reports them, and the descriptor that
// wakes the host's watcher when they change.
struct EndpointSockets
{
    std::mutex lock;
    std::map<BNetEndpoint*, int> sockets;
    int wake = -1;
};

void Wake(int descriptor)
{
    const uint64_t one = 1;
    while (write(descriptor, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
}

EndpointSockets& GetEndpointSockets()
{
    static EndpointSockets endpoints;
    static std::once_flag installed;
    std::call_once(installed, [] {
        endpoints.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        SetEndpointObserver(
            [](BNetEndpoint* endpoint, int socket) {
                {
                    std::lock_guard<std::mutex> guard(endpoints.lock);
                    endpoints.sockets[endpoint] = socket;
                }
                Wake(endpoints.wake);
            },
            [](BNetEndpoint* endpoint) {
                {
                    std::lock_guard<std::mutex> guard(endpoints.lock);
                    endpoints.sockets.erase(endpoint);
                }
                Wake(endpoints.wake);
            });
    });
    return endpoints;
}

std::vector<int> BoundSockets()
{
    EndpointSockets& endpoints = GetEndpointSockets();
    std::lock_guard<std::mutex> guard(endpoints.lock);
    std::vector<int> sockets;
    for (const auto& [endpoint, socket] : endpoints.sockets)
        sockets.push_back(socket);
    return sockets;
}

// The first datagram waiting on each bound socket on which one waits now, as its sender, length
// and leading bytes: enough to tell whether a pulse took anything from the socket. Where nothing
// can be peeked (an error waits, or a connection), the same mark stands for whatever waits.
std::map<int, std::string> WaitingDatagrams()
{
    std::vector<pollfd> descriptors;
    for (int socket : BoundSockets())
        descriptors.push_back(pollfd{socket, POLLIN, 0});
    std::map<int, std::string> waiting;
    if (descriptors.empty() || poll(descriptors.data(), descriptors.size(), 0) <= 0)
        return waiting;
    for (const pollfd& descriptor : descriptors) {
        if (descriptor.revents == 0)
            continue;
        char head[512];
        sockaddr_storage sender = {};
        socklen_t senderLength = sizeof(sender);
        const ssize_t length =
            recvfrom(descriptor.fd, head, sizeof(head), MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC,
                     reinterpret_cast<sockaddr*>(&sender), &senderLength);
        std::string mark;
        if (length >= 0) {
            mark.assign(reinterpret_cast<const char*>(&sender),
                        std::min<size_t>(senderLength, sizeof(sender)));
            mark.append(reinterpret_cast<const char*>(&length), sizeof(length));
            mark.append(head, std::min<size_t>(length, sizeof(head)));
        }
        waiting[descriptor.fd] = std::move(mark);
    }
    return waiting;
}

struct PendingAdd
{
    std::string signature;
    deskbar_item_func instantiate;
    // Set for an add to a host that already runs: it ends once the item is built.
    std::shared_ptr<Completion> built;
};

class TrayHost : public BLooper, public ViewHost
{
public:
    TrayHost();
    ~TrayHost() override;

    // BLooper
    void MessageReceived(BMessage* message) override;

    // ViewHost
    void Invalidate(BView* view) override;
    void DrawBitmap(BView* view, const BBitmap* bitmap, BPoint where) override;
    void GetMouse(BView* view, BPoint* location, uint32* buttons) override;
    BPoint ConvertToScreen(const BView* view, BPoint point) override;

    // Any thread.
    void StartWatcher();
    std::shared_ptr<Completion> Done() const { return fDone; }
    void QueueAdd(PendingAdd add);
    status_t RequestRemoval(const char* name, int32 id);
    bool HasItem(const char* name) const;
    int32 CountItems() const;
    int32 FindLiveItem(const char* name) const;

protected:
    void _ThreadStarted() override;

private:
    struct Item
    {
        int32 id;
        std::string name;
        // Host thread only, but for the flags, which the lock guards.
        BView* view = nullptr;
        bool constructing = true;
        bool removing = false;
        bool drawPending = false;
        QImage image;
        bool clicked = false;
        uint32 buttons = 0;
        BPoint mouse;
    };

    void _AddItem();
    void _FinishAdd(const PendingAdd& add, status_t status, int32 id);
    void _Pulse();
    void _Draw(int32 id);
    void _Click(BMessage* message);
    void _Remove(int32 id);
    void _CheckDone();
    void _RunOnItem(BMessage* message);
    void _Watch();
    bool _OnHostThread() const;
    // Host thread only.
    Item* _Find(int32 id) const;
    Item* _FindByView(const BView* view) const;

    mutable std::mutex fLock;
    std::vector<std::unique_ptr<Item>> fItems;
    std::deque<PendingAdd> fPendingAdds;
    // Watcher state, under fLock.
    bool fPulsePending;
    Clock::time_point fNextPulse;
    std::set<int> fBacklog;
    bool fStopWatcher;

    std::thread fWatcher;
    std::thread::id fHostThread;
    std::shared_ptr<Completion> fDone;
    status_t fFirstStatus;
    int32 fFirstId;
    bool fFirstAdded;
    Item* fDrawing;
};

std::mutex gHostLock;
TrayHost* gHost = nullptr;
// The Qt application the host made, when there was none.
QApplication* gApplication = nullptr;

TrayHost::TrayHost()
    : BLooper("tray host"), fPulsePending(false), fNextPulse(Clock::now()), fStopWatcher(false),
      fDone(std::make_shared<Completion>()), fFirstStatus(B_ERROR), fFirstId(-1),
      fFirstAdded(false), fDrawing(nullptr)
{
}

TrayHost::~TrayHost()
{
    for (std::unique_ptr<Item>& item : fItems) {
        if (item->view != nullptr) {
            item->view->_SetHost(nullptr);
            delete item->view;
        }
    }
    fDone->Finish(fFirstStatus, fFirstId);
}

void TrayHost::MessageReceived(BMessage* message)
{
    int32 id = -1;
    switch (message->what) {
    case kMsgAddItem:
        _AddItem();
        break;
    case B_PULSE:
        _Pulse();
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
    case kMsgCheckDone:
        _CheckDone();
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
    for (const std::unique_ptr<Item>& item : fItems) {
        if (item->view != view)
            continue;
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
    if (!_OnHostThread())
        return;
    Item* item = _FindByView(view);
    if (item == nullptr)
        return;
    DrawBitmapIntoImage(&item->image, bitmap, where, view->DrawingMode());
    if (fDrawing != item) {
        const int32 id = item->id;
        const QImage image = item->image;
        PostToDisplay([id, image] { TrayIcon::SetImage(id, image); });
    }
}

void TrayHost::GetMouse(BView* view, BPoint* location, uint32* buttons)
{
    Item* item = _OnHostThread() ? _FindByView(view) : nullptr;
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
        for (const std::unique_ptr<Item>& item : fItems) {
            if (item->view == view)
                id = item->id;
        }
    }
    QPoint origin;
    double scale = 1.0;
    bool shown = false;
    RunOnDisplay([&] { shown = TrayIcon::Placement(id, &origin, &scale); });
    if (!shown)
        return point;
    return BPoint(static_cast<float>(origin.x() + point.x * scale),
                  static_cast<float>(origin.y() + point.y * scale));
}

void TrayHost::StartWatcher()
{
    fWatcher = std::thread([this] { _Watch(); });
}

void TrayHost::QueueAdd(PendingAdd add)
{
    {
        std::lock_guard<std::mutex> guard(fLock);
        fPendingAdds.push_back(std::move(add));
    }
    PostMessage(kMsgAddItem);
}

status_t TrayHost::RequestRemoval(const char* name, int32 id)
{
    std::lock_guard<std::mutex> guard(fLock);
    for (const std::unique_ptr<Item>& item : fItems) {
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
    for (const std::unique_ptr<Item>& item : fItems) {
        if (!item->removing && item->name == name)
            return true;
    }
    return false;
}

int32 TrayHost::CountItems() const
{
    std::lock_guard<std::mutex> guard(fLock);
    int32 count = 0;
    for (const std::unique_ptr<Item>& item : fItems) {
        if (!item->removing)
            count++;
    }
    return count;
}

int32 TrayHost::FindLiveItem(const char* name) const
{
    std::lock_guard<std::mutex> guard(fLock);
    for (const std::unique_ptr<Item>& item : fItems) {
        if (!item->removing && !item->constructing && item->name == name)
            return item->id;
    }
    return -1;
}

void TrayHost::_ThreadStarted()
{
    fHostThread = std::this_thread::get_id();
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

    BView* plain = add.instantiate();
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
    if (archive.FindString("add_on", &addOn) != B_OK ||
        strcasecmp(addOn, add.signature.c_str()) != 0 ||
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
    auto owned = std::make_unique<Item>();
    Item* item = owned.get();
    item->id = gNextId++;
    item->name = name != nullptr ? name : className;
    {
        std::lock_guard<std::mutex> guard(fLock);
        fItems.push_back(std::move(owned));
    }

    BView* live = instantiate(&archive);
    delete plain;

    bool removed = false;
    {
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
            std::erase_if(
                fItems, [item](const std::unique_ptr<Item>& other) { return other.get() == item; });
        }
        _FinishAdd(add, B_ERROR, -1);
        return;
    }

    live->_SetWindow(nullptr, this);
    live->_SetHost(this);
    item->image = QImage(static_cast<int>(live->Bounds().Width()) + 1,
                         static_cast<int>(live->Bounds().Height()) + 1, QImage::Format_ARGB32);
    const int32 id = item->id;
    const QString title = QString::fromStdString(item->name);
    const BMessenger host(this);
    PostToDisplay([id, title, host] { TrayIcon::Show(id, title, host); });
    _Draw(id);
    {
        std::lock_guard<std::mutex> guard(fLock);
        fNextPulse = Clock::now() + std::chrono::microseconds(gPulseRate.load());
    }
    Wake(GetEndpointSockets().wake);
    _FinishAdd(add, B_OK, id);
}

void TrayHost::_FinishAdd(const PendingAdd& add, status_t status, int32 id)
{
    if (add.built != nullptr) {
        add.built->Finish(status, id);
    } else if (!fFirstAdded) {
        fFirstAdded = true;
        fFirstStatus = status;
        fFirstId = id;
    }
    if (status != B_OK)
        _CheckDone();
}

void TrayHost::_Pulse()
{
    std::vector<Item*> items;
    {
        std::lock_guard<std::mutex> guard(fLock);
        for (const std::unique_ptr<Item>& item : fItems)
            items.push_back(item.get());
    }
    const std::map<int, std::string> waitingBefore = WaitingDatagrams();
    for (Item* item : items) {
        {
            std::lock_guard<std::mutex> guard(fLock);
            if (item->view == nullptr || item->removing)
                continue;
        }
        if ((item->view->Flags() & B_PULSE_NEEDED) != 0)
            item->view->Pulse();
    }

    // A datagram that the pulse left waiting where it waited before waits for the next pulse at
    // the pulse rate. A socket that the views took datagrams from is watched again at once, even
    // when more came in meanwhile: under a steady stream, waiting for the rate would let the
    // socket's queue overflow.
    const bigtime_t rate = gPulseRate.load();
    std::set<int> backlog;
    if (rate > 0) {
        for (const auto& [socket, mark] : WaitingDatagrams()) {
            const auto before = waitingBefore.find(socket);
            if (before != waitingBefore.end() && before->second == mark)
                backlog.insert(socket);
        }
    }
    {
        std::lock_guard<std::mutex> guard(fLock);
        fBacklog = std::move(backlog);
        fNextPulse = Clock::now() + std::chrono::microseconds(rate);
        fPulsePending = false;
    }
    Wake(GetEndpointSockets().wake);
}

void TrayHost::_Draw(int32 id)
{
    Item* item = _Find(id);
    if (item == nullptr || item->view == nullptr)
        return;
    {
        std::lock_guard<std::mutex> guard(fLock);
        item->drawPending = false;
        if (item->removing)
            return;
    }
    const rgb_color color = item->view->ViewColor();
    item->image.fill(qRgba(color.red, color.green, color.blue, color.alpha));
    fDrawing = item;
    item->view->Draw(item->view->Bounds());
    fDrawing = nullptr;
    const QImage image = item->image;
    PostToDisplay([id, image] { TrayIcon::SetImage(id, image); });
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
    Item* item = _Find(id);
    if (item == nullptr || item->view == nullptr)
        return;
    {
        std::lock_guard<std::mutex> guard(fLock);
        if (item->removing)
            return;
    }
    item->buttons = static_cast<uint32>(buttons);
    item->mouse = BPoint(static_cast<float>(x), static_cast<float>(y));
    item->clicked = true;
    item->view->MouseDown(item->mouse);
    item->clicked = false;
}

void TrayHost::_RunOnItem(BMessage* message)
{
    int32 id = -1;
    int64 address = 0;
    message->FindInt32("id", &id);
    message->FindInt64("work", &address);
    std::unique_ptr<std::function<void(BView*)>> work(
        reinterpret_cast<std::function<void(BView*)>*>(address));
    Item* item = _Find(id);
    if (item == nullptr || item->view == nullptr || !work)
        return;
    {
        std::lock_guard<std::mutex> guard(fLock);
        if (item->removing)
            return;
    }
    (*work)(item->view);
}

// Runs as a message of its own, so never while a hook of the view runs.
void TrayHost::_Remove(int32 id)
{
    std::unique_ptr<Item> removed;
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

// The host ends when its last item has gone and no window or alert is open any more; the
// watcher asks again while windows remain.
void TrayHost::_CheckDone()
{
    {
        std::lock_guard<std::mutex> guard(fLock);
        if (!fItems.empty() || !fPendingAdds.empty())
            return;
    }
    if (CountOpenWindowsAndAlerts() > 0)
        return;
    {
        std::lock_guard<std::mutex> hostGuard(gHostLock);
        std::lock_guard<std::mutex> guard(fLock);
        if (!fItems.empty() || !fPendingAdds.empty())
            return;
        if (gHost == this)
            gHost = nullptr;
        fStopWatcher = true;
    }
    Wake(GetEndpointSockets().wake);
    if (fWatcher.joinable())
        fWatcher.join();
    // The destructor, on this thread once this message is done, tells the first AddItem.
    Quit();
}

// Decides when to pulse: at the rate, and at once when a datagram reaches an endpoint whose
// queue was empty. Posts the pulse and waits until the host has run it.
void TrayHost::_Watch()
{
    const int wake = GetEndpointSockets().wake;
    const BMessenger host(this);
    for (;;) {
        std::vector<pollfd> descriptors{pollfd{wake, POLLIN, 0}};
        int timeout = -1;
        bool idle = false;
        bool live = false;
        const bigtime_t rate = gPulseRate.load();
        {
            std::lock_guard<std::mutex> guard(fLock);
            if (fStopWatcher)
                return;
            idle = fItems.empty() && fPendingAdds.empty();
            for (const std::unique_ptr<Item>& item : fItems)
                live = live || (item->view != nullptr && !item->removing);
            if (idle) {
                timeout = kIdleCheckMilliseconds;
            } else if (live && !fPulsePending) {
                if (rate > 0) {
                    const auto left =
                        std::chrono::ceil<std::chrono::milliseconds>(fNextPulse - Clock::now());
                    timeout = static_cast<int>(std::max<int64>(0, left.count()));
                }
                for (int socket : BoundSockets()) {
                    if (rate <= 0 || fBacklog.count(socket) == 0)
                        descriptors.push_back(pollfd{socket, POLLIN, 0});
                }
            }
        }

        const int ready = poll(descriptors.data(), descriptors.size(), timeout);
        if (ready < 0 && errno == EINTR)
            continue;
        if (descriptors[0].revents != 0) {
            uint64_t count;
            while (read(wake, &count, sizeof(count)) < 0 && errno == EINTR) {
            }
            continue;
        }

        if (idle) {
            if (ready == 0)
                host.SendMessage(kMsgCheckDone);
            continue;
        }
        std::lock_guard<std::mutex> guard(fLock);
        if (!live || fPulsePending)
            continue;
        bool due = false;
        for (size_t i = 1; i < descriptors.size(); i++) {
            // A socket closed under the watcher is left alone until it is reported again.
            if ((descriptors[i].revents & POLLNVAL) != 0)
                fBacklog.insert(descriptors[i].fd);
            else if (descriptors[i].revents != 0)
                due = true;
        }
        if (rate > 0 && Clock::now() >= fNextPulse)
            due = true;
        if (due) {
            fPulsePending = true;
            host.SendMessage(B_PULSE);
        }
    }
}

bool TrayHost::_OnHostThread() const
{
    return std::this_thread::get_id() == fHostThread;
}

TrayHost::Item* TrayHost::_Find(int32 id) const
{
    std::lock_guard<std::mutex> guard(fLock);
    for (const std::unique_ptr<Item>& item : fItems) {
        if (item->id == id)
            return item.get();
    }
    return nullptr;
}

TrayHost::Item* TrayHost::_FindByView(const BView* view) const
{
    std::lock_guard<std::mutex> guard(fLock);
    for (const std::unique_ptr<Item>& item : fItems) {
        if (item->view == view)
            return item.get();
    }
    return nullptr;
}

bool IsMainThread()
{
    return gettid() == getpid();
}

// The host needs a Qt application for the display thread; a program that made none gets one.
void EnsureApplication()
{
    if (QCoreApplication::instance() != nullptr)
        return;
    const bool noDisplay =
        std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr;
    if ((IsHeadless() || noDisplay) && std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static char programName[] = "corvane";
    static char* defaultArgv[] = {programName, nullptr};
    static int defaultArgc = 1;
    if (gArgv == nullptr) {
        gArgc = defaultArgc;
        gArgv = defaultArgv;
    }
    gApplication = new QApplication(gArgc, gArgv);
    gApplication->setQuitOnLastWindowClosed(false);

    // The program's windows show the large icon of its own file.
    BNode node("/proc/self/exe");
    BNodeInfo info(&node);
    BBitmap icon(BRect(0, 0, 31, 31), B_CMAP8);
    if (info.GetIcon(&icon, B_LARGE_ICON) == B_OK) {
        const QImage image = ImageFromBitmap(&icon);
        QIcon windowIcon;
        for (int size : {16, 24, 32, 48, 64})
            windowIcon.addPixmap(QPixmap::fromImage(ScaledIcon(image, size)));
        QApplication::setWindowIcon(windowIcon);
    }
}

} // namespace

status_t AddTrayItem(const entry_ref* addOn, int32* id)
{
    if (addOn == nullptr || !addOn->IsSet())
        return B_BAD_VALUE;
    // Only the running program's own file can be the add-on: it is already loaded.
    struct stat file;
    struct stat self;
    if (stat(addOn->Path(), &file) != 0)
        return B_ENTRY_NOT_FOUND;
    if (stat("/proc/self/exe", &self) != 0 || file.st_dev != self.st_dev ||
        file.st_ino != self.st_ino)
        return B_BAD_VALUE;
    const BResources resources(addOn->Path());
    size_t size = 0;
    const char* signature =
        static_cast<const char*>(resources.LoadResource(B_MIME_STRING_TYPE, "BEOS:APP_SIG", &size));
    if (signature == nullptr || size == 0 || signature[size - 1] != '\0')
        return B_BAD_VALUE;
    void* program = dlopen(nullptr, RTLD_NOW);
    deskbar_item_func instantiate =
        program != nullptr
            ? reinterpret_cast<deskbar_item_func>(dlsym(program, "instantiate_deskbar_item"))
            : nullptr;
    if (instantiate == nullptr)
        return B_NAME_NOT_FOUND;

    GetEndpointSockets();
    const bool madeApplication = QCoreApplication::instance() == nullptr;
    if (madeApplication && !IsMainThread())
        return B_ERROR;
    EnsureApplication();

    std::shared_ptr<Completion> completion;
    {
        std::lock_guard<std::mutex> guard(gHostLock);
        PendingAdd add{signature, instantiate, nullptr};
        if (gHost != nullptr) {
            completion = std::make_shared<Completion>();
            add.built = completion;
        } else {
            gHost = new TrayHost();
            gHost->Run();
            gHost->StartWatcher();
            completion = gHost->Done();
        }
        gHost->QueueAdd(std::move(add));
    }
    const status_t status = completion->Wait(id);
    if (madeApplication) {
        std::lock_guard<std::mutex> guard(gHostLock);
        if (gHost == nullptr) {
            delete gApplication;
            gApplication = nullptr;
        }
    }
    return status;
}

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

void SetCommandLine(int argc, char** argv)
{
    gArgc = argc;
    gArgv = argv;
}

void SetTrayPulseRate(bigtime_t rate)
{
    gPulseRate = rate > 0 ? rate : 0;
    Wake(GetEndpointSockets().wake);
}

bigtime_t TrayPulseRate()
{
    return gPulseRate;
}

status_t SimulateTrayClick(const char* name, uint32 buttons, BPoint where)
{
    if (name == nullptr)
        return B_BAD_VALUE;
    std::lock_guard<std::mutex> guard(gHostLock);
    const int32 id = gHost != nullptr ? gHost->FindLiveItem(name) : -1;
    if (id < 0)
        return B_NAME_NOT_FOUND;
    BMessage click(kMsgTrayClick);
    click.AddInt32("id", id);
    click.AddInt32("buttons", static_cast<int32>(buttons));
    click.AddInt32("x", static_cast<int32>(where.x));
    click.AddInt32("y", static_cast<int32>(where.y));
    return gHost->PostMessage(&click);
}

status_t RunOnTrayItem(const char* name, std::function<void(BView* view)> work)
{
    if (name == nullptr || !work)
        return B_BAD_VALUE;
    std::lock_guard<std::mutex> guard(gHostLock);
    const int32 id = gHost != nullptr ? gHost->FindLiveItem(name) : -1;
    if (id < 0)
        return B_NAME_NOT_FOUND;
    auto* held = new std::function<void(BView*)>(std::move(work));
    BMessage message(kMsgRunOnItem);
    message.AddInt32("id", id);
    message.AddInt64("work", reinterpret_cast<int64>(held));
    const status_t result = gHost->PostMessage(&message);
    if (result != B_OK)
        delete held;
    return result;
}

QWidget* TrayItemWindow(const char* name)
{
    if (name == nullptr)
        return nullptr;
    int32 id = -1;
    {
        std::lock_guard<std::mutex> guard(gHostLock);
        id = gHost != nullptr ? gHost->FindLiveItem(name) : -1;
    }
    return id >= 0 ? TrayIcon::WindowOf(id) : nullptr;
}

} // namespace BPrivate

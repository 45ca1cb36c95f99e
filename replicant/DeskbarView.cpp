#include "DeskbarView.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <Alert.h>
#include <ArchiveRegistry.h>
#include <Bitmap.h>
#include <Deskbar.h>
#include <DeskbarPrivate.h>
#include <DisplayLoss.h>
#include <Entry.h>
#include <MenuItem.h>
#include <Message.h>
#include <Messenger.h>
#include <NetEndpoint.h>
#include <Node.h>
#include <NodeInfo.h>
#include <OS.h>
#include <PopUpMenu.h>
#include <Roster.h>
#include <String.h>
#include <Window.h>

#include "CorvaneWindow.h"

const char* GLOBAL_APP_SIG = "application/x-vnd.Mossgrave-CorvaneLogViewer2PR2.5";
const char* VIEW_NAME = "Corvane Log Viewer";

namespace {

constexpr rgb_color kIdleGrey = {186, 186, 186, 255};
constexpr rgb_color kInboundRed = {255, 0, 0, 255};
constexpr rgb_color kOutboundGreen = {0, 252, 0, 255};

constexpr int32 kReceiveSize = 255;
constexpr int32 kPrefixLength = 74;
constexpr int kListenBacklog = 5;
// A pulse drains the endpoint for at most this long, so that the tray host answers clicks and
// draws between drains; while datagrams wait, the host pulses again at once.
constexpr auto kDrainTime = std::chrono::milliseconds(2);

// Where a process that starts again in the program's place (headless, after the display went
// away) learns that the one before has printed the port's "Listening" line already.
const char* kListeningTold = "CORVANE_LISTENING_TOLD";

int sListenPort = 162;
// Set in a process that started again so: its first bind prints no "Listening" line.
bool sListeningTold = false;
std::vector<std::string> sAllowedSenders;
// Read by the thread that takes the quit signals too.
std::atomic<bool> sBindFailed = false;

// The tray host builds the live view by the archive's "class".
const bool sRegistered =
    (BPrivate::RegisterArchivable(
         VIEW_NAME, [](BMessage* archive) -> BView* { return DeskbarView::Instantiate(archive); }),
     true);

// Where the program's own lines go ("Bound Port 162... Listening"): standard output, unless
// the entries go there as JSON, whose reader expects nothing but the entries' objects.
std::ostream& StatusOutput()
{
    return CorvaneWindow::PrintEntries() == CorvaneWindow::kPrintJson ? std::cerr : std::cout;
}

// One line on standard error with why the port could not be bound and what helps.
void ReportBindFailure(int port, int error)
{
    fprintf(stderr, "corvane-log-viewer: cannot bind UDP port %d: %s", port, strerror(error));
    if (error == EACCES || error == EPERM) {
        char program[PATH_MAX];
        const ssize_t length = readlink("/proc/self/exe", program, sizeof(program) - 1);
        program[length > 0 ? length : 0] = '\0';
        fprintf(stderr,
                "; ports below 1024 are privileged: give the program the capability (sudo setcap "
                "cap_net_bind_service=+ep %s), allow unprivileged ports from %d up (sudo sysctl "
                "net.ipv4.ip_unprivileged_port_start=%d), or listen on a port from 1024 up "
                "(--port 10162)\n",
                length > 0 ? program : "corvane-log-viewer", port, port);
    } else if (error == EADDRINUSE) {
        fprintf(stderr, "; another program (another copy, or another SNMP trap receiver) holds it: "
                        "end that one, or listen on another port with --port\n");
    } else {
        fputc('\n', stderr);
    }
    fflush(stderr);
}

} // namespace

DeskbarView::DeskbarView()
    : BView(BRect(0, 0, 15, 15), VIEW_NAME, B_FOLLOW_ALL_SIDES, B_WILL_DRAW | B_PULSE_NEEDED),
      fBitmap(nullptr), fWindow(nullptr), fEndpoint(nullptr), fMenu(nullptr)
{
    SetViewColor(kIdleGrey);
    SetDrawingMode(B_OP_OVER);
    fBitmap = get_resource_bitmap();
}

DeskbarView::DeskbarView(BMessage* archive)
    : BView(archive), fBitmap(nullptr), fWindow(nullptr), fEndpoint(nullptr), fMenu(nullptr)
{
    SetViewColor(kIdleGrey);
    SetDrawingMode(B_OP_OVER);
    fBitmap = get_resource_bitmap();

    fWindow = new CorvaneWindow();
    // The tray's tooltip says what the window's status line says, as soon as that changes,
    // whether the tray pulses or rests.
    fWindow->SetStatusWatcher([](const std::string& status) {
        const std::string tip = std::string(VIEW_NAME) + ": " + status;
        BPrivate::RunOnTrayItem(VIEW_NAME, [tip](BView* view) { view->SetToolTip(tip.c_str()); });
    });

    fEndpoint = new BNetEndpoint(SOCK_DGRAM);
    for (const std::string& address : sAllowedSenders)
        fEndpoint->_AddAllowedSender(address.c_str());

    fMenu = new BPopUpMenu("Quit Menu", true, true, B_ITEMS_IN_COLUMN);
    fMenu->AddItem(new BMenuItem(VIEW_NAME, new BMessage('LABT')));
    fMenu->AddSeparatorItem();
    fMenu->AddItem(new BMenuItem("Quit", new BMessage(B_QUIT_REQUESTED)));

    _Bind();
}

// What RemoveFromDeskbar has released is gone already; a view that never went through it (the
// plain view that is only archived) still holds its icon.
DeskbarView::~DeskbarView()
{
    if (fWindow != nullptr) {
        fWindow->Lock();
        fWindow->Quit();
    }
    delete fBitmap;
    delete fEndpoint;
    delete fMenu;
}

status_t DeskbarView::Archive(BMessage* archive, bool deep) const
{
    BView::Archive(archive, deep);
    archive->AddString("add_on", GLOBAL_APP_SIG);
    archive->AddString("class", VIEW_NAME);
    return B_OK;
}

void DeskbarView::Draw(BRect)
{
    if (fBitmap != nullptr)
        DrawBitmap(fBitmap);
}

void DeskbarView::MouseDown(BPoint where)
{
    if (fWindow == nullptr)
        return;
    BPoint location;
    uint32 buttons = 0;
    GetMouse(&location, &buttons, true);

    if (buttons != B_SECONDARY_MOUSE_BUTTON) {
        fWindow->SetWorkspaces(B_CURRENT_WORKSPACE);
        fWindow->Activate(true);
        return;
    }

    ConvertToScreen(&where);
    BMenuItem* item = fMenu->Go(where, false, false, false);
    if (item == nullptr)
        return;
    if (strcmp(item->Label(), "Quit") == 0)
        RemoveFromDeskbar();
    else if (strcmp(item->Label(), VIEW_NAME) == 0)
        fWindow->PostMessage('LABT');
}

void DeskbarView::Pulse()
{
    if (fWindow == nullptr || fEndpoint == nullptr)
        return;
    // The tray's tooltip says what the window's status line says; the window tells of each
    // change after this one.
    SetToolTip((std::string(VIEW_NAME) + ": " + fWindow->StatusText()).c_str());

    // Every datagram waiting is taken, each in its own exchange with the window, until none
    // is left or the pulse has drained for its time.
    const auto deadline = std::chrono::steady_clock::now() + kDrainTime;
    bool tookAny = false;
    for (;;) {
        BString text;
        BMessenger messenger(nullptr, fWindow);

        char* buffer = text.LockBuffer(kReceiveSize);
        const int32 received = fEndpoint->Receive(buffer, kReceiveSize, 0);
        if (received == -1) {
            text.UnlockBuffer(0);
            fEndpoint->Close();
            _TellListening(fEndpoint->Bind(sListenPort) != -1);
            return;
        }
        text.UnlockBuffer(received);

        if (text.Length() <= kPrefixLength) {
            // An empty receive ends the pulse; it turns the tint grey only when it found
            // nothing waiting at all.
            if (received > 0 || !tookAny) {
                SetViewColor(kIdleGrey);
                Invalidate();
            }
            if (received == 0)
                return;
        } else {
            text.Remove(0, kPrefixLength);
            BMessage* message = new BMessage('SNMP');
            // When the datagram reached the host, not when the pulse took it.
            message->AddInt64("time", fEndpoint->_ReceiptTime() / 1000000);
            message->AddInt32("microseconds",
                              static_cast<int32>(fEndpoint->_ReceiptTime() % 1000000));
            message->AddString("string", text);
            messenger.SendMessage(message, message, B_INFINITE_TIMEOUT, B_INFINITE_TIMEOUT);

            bool inbound = false;
            if (message->FindBool("inbound", &inbound) == B_OK && inbound)
                SetViewColor(kInboundRed);
            else
                SetViewColor(kOutboundGreen);
            delete message;
            Invalidate();
        }
        tookAny = true;
        if (std::chrono::steady_clock::now() >= deadline)
            return;
    }
}

DeskbarView* DeskbarView::Instantiate(BMessage* archive)
{
    return new DeskbarView(archive);
}

void DeskbarView::AddToDeskbar()
{
    BDeskbar* deskbar = new BDeskbar();
    entry_ref ref;
    be_roster->FindApp(GLOBAL_APP_SIG, &ref);
    deskbar->AddItem(&ref, nullptr);
    delete deskbar;
}

void DeskbarView::RemoveFromDeskbar()
{
    if (fWindow != nullptr) {
        fWindow->Lock();
        fWindow->Hide();
        fWindow->Quit();
        fWindow = nullptr;
    }
    delete fBitmap;
    fBitmap = nullptr;
    delete fEndpoint;
    fEndpoint = nullptr;
    delete fMenu;
    fMenu = nullptr;

    BDeskbar* deskbar = new BDeskbar();
    deskbar->RemoveItem(VIEW_NAME);
    delete deskbar;
}

void DeskbarView::SetListenPort(int port)
{
    sListenPort = port;
}

void DeskbarView::SetAllowedSenders(const std::vector<std::string>& addresses)
{
    sAllowedSenders = addresses;
}

bool DeskbarView::BindFailed()
{
    return sBindFailed;
}

void DeskbarView::TakeEarlierListening()
{
    if (const char* port = getenv(kListeningTold); port != nullptr) {
        sListeningTold = std::to_string(sListenPort) == port;
        unsetenv(kListeningTold);
    }
}

void DeskbarView::_Bind()
{
    if (fEndpoint->Bind(sListenPort) == -1) {
        // Bind leaves the error of the system's bind in errno.
        const int error = errno;
        sBindFailed = true;
        StatusOutput() << "ERROR Binding Port" << std::endl;
        StatusOutput() << "Make sure no other SNMP programs are running" << std::endl;
        ReportBindFailure(sListenPort, error);
        BAlert* alert = new BAlert(
            "Error Binding SNMP port",
            "Unable to open SNMP port for listening. Another copy of Corvane Log Viewer may "
            "already be running.\n\nYou may also want to try restartng Networking.",
            "DO'H!", nullptr, nullptr, B_WIDTH_AS_USUAL, B_STOP_ALERT);
        alert->Go(nullptr);
        RemoveFromDeskbar();
        return;
    }
    if (fEndpoint->Listen(kListenBacklog) == 0) {
        // Once for the program's run, not again from the process that takes its place.
        if (!sListeningTold)
            StatusOutput() << "Bound Port " << sListenPort << "... Listening" << std::endl;
        sListeningTold = false;
        BPrivate::KeepForHeadlessRestart(kListeningTold, std::to_string(sListenPort).c_str());
    }
    _TellListening(true);
}

// The window's status line says whether the port is bound; a pulse that binds again in vain
// tells nothing new.
void DeskbarView::_TellListening(bool listening)
{
    if (fToldListening == listening)
        return;
    fToldListening = listening;
    BMessage status(kMsgListening);
    if (listening) {
        status.AddInt32("port", sListenPort);
    } else {
        const std::string reason =
            "port " + std::to_string(sListenPort) + " could not be bound again";
        status.AddString("reason", reason.c_str());
    }
    fWindow->PostMessage(&status);
}

BBitmap* get_resource_bitmap()
{
    BBitmap* bitmap = new BBitmap(BRect(0, 0, 15, 15), B_CMAP8, false, false);
    entry_ref ref;
    if (be_roster->FindApp(GLOBAL_APP_SIG, &ref) != B_OK) {
        delete bitmap;
        return nullptr;
    }
    BNode* node = new BNode(&ref);
    BNodeInfo* info = new BNodeInfo(node);
    info->GetIcon(bitmap, B_MINI_ICON);
    delete info;
    delete node;
    return bitmap;
}

extern "C" BView* instantiate_deskbar_item()
{
    return new DeskbarView();
}

#ifndef DESKBAR_VIEW_H
#define DESKBAR_VIEW_H

#include <optional>
#include <string>
#include <vector>

#include <View.h>

class BBitmap;
class BNetEndpoint;
class BPopUpMenu;
class CorvaneWindow;

extern const char* GLOBAL_APP_SIG;
extern const char* VIEW_NAME;

// The tray icon: owns the trap endpoint, the viewer window and the tray menu.
class DeskbarView : public BView
{
public:
    DeskbarView();
    explicit DeskbarView(BMessage* archive);
    ~DeskbarView() override;

    status_t Archive(BMessage* archive, bool deep = true) const override;
    void Draw(BRect updateRect) override;
    void MouseDown(BPoint where) override;
    void Pulse() override;

    static DeskbarView* Instantiate(BMessage* archive);
    static void AddToDeskbar();
    void RemoveFromDeskbar();

    // Where the live view listens: the port (162 unless changed) and the senders it takes
    // datagrams from (all when the list is empty). Set before the view is built.
    static void SetListenPort(int port);
    static void SetAllowedSenders(const std::vector<std::string>& addresses);
    // True once a live view could not bind its port.
    static bool BindFailed();
    // In a process that the program started in its own place (headless, after the display
    // went away), takes out of the environment whether the process before it printed the
    // port's "Listening" line; then the first bind does not print it again. Call it after
    // SetListenPort, before any thread starts.
    static void TakeEarlierListening();

private:
    void _Bind();
    void _TellListening(bool listening);

    BBitmap* fBitmap;
    CorvaneWindow* fWindow;
    BNetEndpoint* fEndpoint;
    BPopUpMenu* fMenu;
    // What the window was told last of the listening.
    std::optional<bool> fToldListening;
};

BBitmap* get_resource_bitmap();

extern "C" BView* instantiate_deskbar_item();

#endif // DESKBAR_VIEW_H

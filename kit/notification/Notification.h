#ifndef NOTIFICATION_H
#define NOTIFICATION_H

#include <memory>
#include <string>

#include <Message.h>
#include <Messenger.h>
#include <SupportDefs.h>

// A notice for the desktop's notification server (org.freedesktop.Notifications on the session
// bus): a title and a text, the program's icon, no sound of its own, and one action, "Show",
// that the server gives to a click on the notice.
class BNotification
{
public:
    BNotification();
    ~BNotification();

    void SetTitle(const char* title);
    void SetContent(const char* content);
    // Notices of one id take each other's place: a notice sent while the last one of its id is
    // still on screen replaces it there.
    void SetMessageID(const char* id);
    // A copy of `message` is posted to `target` when the user chooses "Show".
    void SetOnClickMessage(const BMessage& message, const BMessenger& target);

    const char* Title() const { return fTitle.c_str(); }
    const char* Content() const { return fContent.c_str(); }

    // Returns at once, from any thread; the display thread hands the notice to the server.
    // Headless, the notice is one line on standard error instead. Without a notification
    // server nothing is shown, and one line on standard error says so, once a process.
    status_t Send() const;

    // The process's icon name for the server ("corvane-log-viewer" unless set) and the name the
    // server is told the notices come from. Set them before the first Send.
    static void SetApplication(const char* name, const char* icon, const char* desktopEntry);

private:
    std::string fTitle;
    std::string fContent;
    std::string fMessageID;
    std::unique_ptr<BMessage> fClick;
    BMessenger fClickTarget;
};

#endif // NOTIFICATION_H

#ifndef NOTIFICATION_CLIENT_H
#define NOTIFICATION_CLIENT_H

#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <string>

#include <Message.h>
#include <Messenger.h>

namespace BPrivate {

// Kit-internal: the display thread's one client of the notification server. It keeps, by the
// notices' ids, the server's number of each notice still on screen, and what a click on it
// posts; the server's signals say when a notice went and when the user chose it.
class NotificationClient : public QObject
{
    Q_OBJECT

public:
    struct Notice
    {
        std::string fTitle;
        std::string fContent;
        std::string fID;
        std::shared_ptr<const BMessage> fClick;
        BMessenger fTarget;
    };

    // Display thread only.
    static NotificationClient& Get();
    void Send(const Notice& notice);

    static std::string sName;
    static std::string sIcon;
    static std::string sDesktopEntry;

private slots:
    void _ActionInvoked(uint id, const QString& action);
    void _ActivationToken(uint id, const QString& token);
    void _Closed(uint id, uint reason);

private:
    NotificationClient();
    void _Unavailable(const QString& why);

    struct Shown
    {
        uint fServerID = 0;
        // What the server handed over before the user's choice (xdg-activation, on Wayland).
        std::string fToken;
        std::shared_ptr<const BMessage> fClick;
        BMessenger fTarget;
    };

    bool fConnected;
    bool fToldUnavailable;
    // By the notices' own ids.
    std::map<std::string, Shown> fShown;
};

} // namespace BPrivate

#endif // NOTIFICATION_CLIENT_H

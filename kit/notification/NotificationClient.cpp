/*
 * Talks to the desktop's notification server over the session bus without waiting for it. Send
 * makes an asynchronous Notify call, and the reply's number is stored in fShown under the notice's
 * own id. The server's later signals carry only that number, so the slots search fShown for it: a
 * token is kept for the click, a click posts the stored message, and a closing removes the entry.
 * All of this state belongs to the display thread and has no lock.
 */
#include "NotificationClient.h"

#include <errno.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>

#include <InterfacePrivate.h>

namespace BPrivate {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const qsizetype kLongestActivationToken = 1024;

// A server may read the text as markup: what it holds (a host name from a name server, say) is
// shown as it is, never as markup.
QString Escaped(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toHtmlEscaped();
}

} // namespace

std::string NotificationClient::sName = "Corvane Log Viewer";
std::string NotificationClient::sIcon = "corvane-log-viewer";
std::string NotificationClient::sDesktopEntry = "net.mossgrave.CorvaneLogViewer";

NotificationClient& NotificationClient::Get()
{
    // Made on first use and never deleted, so no destructor runs at exit, when Qt's own bus
    // objects may already be gone.
    static NotificationClient* client = new NotificationClient;
    return *client;
}

// The bus is tried once: when it is not connected here, fConnected stays false for the life of the
// process and each Send ends in _Unavailable. The SLOT texts are matched at run time, so a slot
// renamed or given other parameters still compiles but is no longer called.
NotificationClient::NotificationClient() : fConnected(false), fToldUnavailable(false)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    fConnected = true;
    bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(_ActionInvoked(uint, QString)));
    bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                SLOT(_Closed(uint, uint)));
    bus.connect(kService, kPath, kInterface, QStringLiteral("ActivationToken"), this,
                SLOT(_ActivationToken(uint, QString)));
}

void NotificationClient::Send(const Notice& notice)
{
    if (!fConnected) {
        _Unavailable(QStringLiteral("there is no session bus"));
        return;
    }
    auto shown = fShown.find(notice.fID);
    // Notify takes 0 as "a new notice". For example, the first notice of id "a" goes out with 0
    // and the server answers 7; the next one of id "a" goes out with 7 and takes its place. Once
    // _Closed has removed the entry, 0 is sent again.
    const uint replaces =
        !notice.fID.empty() && shown != fShown.end() ? shown->second.fServerID : 0;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("suppress-sound"), true);
    hints.insert(QStringLiteral("category"), QStringLiteral("network"));
    if (!sDesktopEntry.empty())
        hints.insert(QStringLiteral("desktop-entry"), QString::fromStdString(sDesktopEntry));
    // Actions go as pairs of key and label. "default" is the key for a click on the notice itself,
    // and the one key that _ActionInvoked accepts.
    const QStringList actions = notice.fClick != nullptr
                                    ? QStringList{QStringLiteral("default"), QStringLiteral("Show")}
                                    : QStringList();
    // The order and the C++ types make up the call's D-Bus signature, so the number must stay a
    // uint and the timeout an int. A timeout of -1 leaves the duration to the server.
    call << QString::fromStdString(sName) << replaces << QString::fromStdString(sIcon)
         << Escaped(notice.fTitle) << Escaped(notice.fContent) << actions << hints
         << static_cast<int>(-1);
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    // The reply comes after Send has returned, so the notice is captured by value. The watcher is
    // still emitting its signal here, hence deleteLater instead of delete.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, notice](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusPendingReply<uint> reply = *finished;
                if (reply.isError()) {
                    _Unavailable(reply.error().message());
                    return;
                }
                if (notice.fID.empty())
                    return;
                // Replaces the whole entry, so a token left from the notice that had this id
                // before goes too.
                fShown[notice.fID] = Shown{reply.value(), "", notice.fClick, notice.fTarget};
            });
}

void NotificationClient::_ActionInvoked(uint id, const QString& action)
{
    if (action != QStringLiteral("default"))
        return;
    for (auto& [key, shown] : fShown) {
        if (shown.fServerID != id || shown.fClick == nullptr)
            continue;
        // The window brought forward by the click shows with the server's token, so that a
        // compositor that asks for one lets it take the focus; a token serves once.
        if (!shown.fToken.empty())
            SetActivationToken(shown.fToken);
        shown.fToken.clear();
        // The stored message is const and shared, so a copy is sent. The entry stays until the
        // server reports the notice closed.
        BMessage posted(*shown.fClick);
        shown.fTarget.SendMessage(&posted);
        return;
    }
}

void NotificationClient::_ActivationToken(uint id, const QString& token)
{
    // Compositors hand out tokens of a few dozen characters; one far longer could not even be
    // passed on to the compositor in one message, and is not kept.
    const bool kept = token.size() <= kLongestActivationToken;
    for (auto& [key, shown] : fShown) {
        if (shown.fServerID == id)
            shown.fToken = kept ? token.toStdString() : std::string();
    }
}

void NotificationClient::_Closed(uint id, uint)
{
    // Numbers not found here are ignored. Erasing invalidates the iterator, so the loop must end
    // at once.
    for (auto shown = fShown.begin(); shown != fShown.end(); ++shown) {
        if (shown->second.fServerID == id) {
            fShown.erase(shown);
            return;
        }
    }
}

// One flag serves both a missing bus and failed calls: after the first line, later failures of
// either kind are silent.
void NotificationClient::_Unavailable(const QString& why)
{
    if (fToldUnavailable)
        return;
    fToldUnavailable = true;
    fprintf(stderr, "%s: notices are not shown: %s\n", program_invocation_short_name,
            qPrintable(why));
}

} // namespace BPrivate

/*
 * Keeps one flag, whether a tray host is registered, in step with the session bus. The constructor
 * subscribes to owner and host signals, then asks once and blocks for the answer. Later signals
 * carry no answer themselves; they lead to _Ask, whose asynchronous reply goes through _Set, which
 * runs the callback only on a change.
 */
#include "StatusNotifierWatch.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace BPrivate {

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
// How long the first look at the bus may take; a watcher that does not answer in that time
// is taken for none until it tells otherwise.
constexpr int kFirstAnswerMilliseconds = 1000;

QDBusMessage HostQuestion()
{
    QDBusMessage question = QDBusMessage::createMethodCall(
        kWatcherService, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    // Get takes an interface name and a property name; the watcher's interface is spelled like its
    // service, so the same constant serves here.
    question.setArguments({kWatcherService, QStringLiteral("IsStatusNotifierHostRegistered")});
    return question;
}

} // namespace

StatusNotifierWatch::StatusNotifierWatch(std::function<void()> changed)
    : fChanged(std::move(changed)), fConnection(QDBusConnection::sessionBus()),
      fServiceWatcher(nullptr), fAvailable(false), fQuestion(0)
{
    if (!fConnection.isConnected())
        return;
    fServiceWatcher = new QDBusServiceWatcher(kWatcherService, fConnection,
                                              QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(fServiceWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
                if (newOwner.isEmpty())
                    _Set(false);
                // Asked even when the owner is gone: the new number voids a reply still under way,
                // which could otherwise set the flag back to true.
                _Ask();
            });
    for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"}) {
        fConnection.connect(kWatcherService, kWatcherPath, kWatcherService,
                            QString::fromLatin1(signal), this, SLOT(_HostsChanged()));
    }
    // The signals are connected first, so a change during this wait is still noticed. An error, a
    // timeout or an empty reply gives false, and fChanged does not run for this first answer.
    const QDBusMessage answer =
        fConnection.call(HostQuestion(), QDBus::Block, kFirstAnswerMilliseconds);
    fAvailable = answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty() &&
                 answer.arguments()[0].value<QDBusVariant>().variant().toBool();
}

StatusNotifierWatch::~StatusNotifierWatch()
{
    if (!fConnection.isConnected())
        return;
    for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"}) {
        fConnection.disconnect(kWatcherService, kWatcherPath, kWatcherService,
                               QString::fromLatin1(signal), this, SLOT(_HostsChanged()));
    }
}

bool StatusNotifierWatch::IsTrayAvailable() const
{
    return fAvailable;
}

void StatusNotifierWatch::_HostsChanged()
{
    _Ask();
}

void StatusNotifierWatch::_Ask()
{
    // Two signals in quick succession send questions 1 and 2; when reply 1 arrives, fQuestion is 2
    // and the reply is dropped.
    const unsigned question = ++fQuestion;
    auto* pending = new QDBusPendingCallWatcher(fConnection.asyncCall(HostQuestion()), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this, question](QDBusPendingCallWatcher* call) {
                // Deferred because the call object is still emitting finished here.
                call->deleteLater();
                if (question != fQuestion)
                    return;
                const QDBusPendingReply<QDBusVariant> reply = *call;
                _Set(!reply.isError() && reply.value().variant().toBool());
            });
}

void StatusNotifierWatch::_Set(bool available)
{
    if (available == fAvailable)
        return;
    fAvailable = available;
    if (fChanged)
        fChanged();
}

} // namespace BPrivate

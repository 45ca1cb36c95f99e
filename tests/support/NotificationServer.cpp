// A minimal notification server (org.freedesktop.Notifications) for the tests. It tells on
// standard output each notice it is given, one line each:
//   notify <id> replaces=<id> icon=<name> actions=<key,label,...> sound=<suppressed or not>
//          summary=<text> body=<text>
// and on each line of standard input does what a user or the server itself does: "invoke <id>"
// (the notice's default action: ActivationToken with "token-<id>", then ActionInvoked),
// "invoke-long <id>" (the same with a token of 5,000 characters) or "close <id>"
// (NotificationClosed, expired).
// It serves until it is ended, also once its standard input has ended (/dev/null).
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QObject>
#include <QSocketNotifier>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>
#include <set>
#include <string>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

void Say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

class Server : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit Server(QDBusConnection connection) : fConnection(connection) {}

    void Emit(const QString& name, const QVariantList& arguments)
    {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kService, name);
        signal.setArguments(arguments);
        fConnection.send(signal);
    }

    // A call answered by the bus, sent after everything sent before on this connection.
    void Sync()
    {
        fConnection.call(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
    }

    bool IsShown(uint id) const { return fShown.count(id) != 0; }
    void Closed(uint id) { fShown.erase(id); }

public slots:
    uint Notify(const QString&, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int)
    {
        const uint id = replaces != 0 && IsShown(replaces) ? replaces : ++fLast;
        fShown.insert(id);
        Say(QStringLiteral("notify %1 replaces=%2 icon=%3 actions=%4 sound=%5 summary=%6 body=%7")
                .arg(id)
                .arg(replaces)
                .arg(icon, actions.join(QLatin1Char(',')),
                     hints.value(QStringLiteral("suppress-sound")).toBool()
                         ? QStringLiteral("suppressed")
                         : QStringLiteral("allowed"),
                     summary, body));
        return id;
    }

    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }

    QString GetServerInformation(QString& vendor, QString& version, QString& protocolVersion)
    {
        vendor = QStringLiteral("Corvane tests");
        version = QStringLiteral("1");
        protocolVersion = QStringLiteral("1.2");
        return QStringLiteral("corvane-test-notifications");
    }

    void CloseNotification(uint id)
    {
        fShown.erase(id);
        Emit(QStringLiteral("NotificationClosed"), {id, 3u});
    }

private:
    QDBusConnection fConnection;
    uint fLast = 0;
    std::set<uint> fShown;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    Server server(bus);
    if (!bus.registerObject(kPath, &server, QDBusConnection::ExportAllSlots) ||
        !bus.registerService(kService)) {
        Say(QStringLiteral("failed ") + bus.lastError().message());
        return 1;
    }
    Say(QStringLiteral("serving"));

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t count = read(STDIN_FILENO, buffer, sizeof(buffer));
        if (count <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(buffer, static_cast<size_t>(count));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const QStringList words = QString::fromStdString(pending.substr(0, end)).split(' ');
            pending.erase(0, end + 1);
            if (words.size() != 2)
                continue;
            const uint id = words[1].toUInt();
            if (words[0] == QStringLiteral("invoke") || words[0] == QStringLiteral("invoke-long")) {
                const QString token = words[0] == QStringLiteral("invoke")
                                          ? QStringLiteral("token-") + words[1]
                                          : QString(5000, QLatin1Char('t'));
                server.Emit(QStringLiteral("ActivationToken"), {id, token});
                server.Emit(QStringLiteral("ActionInvoked"), {id, QStringLiteral("default")});
            } else if (words[0] == QStringLiteral("close")) {
                server.Closed(id);
                server.Emit(QStringLiteral("NotificationClosed"), {id, 1u});
            }
            // "done" once the bus has the signals: it answers this call after them.
            server.Sync();
            Say(QStringLiteral("done ") + words[0]);
        }
    });
    return application.exec();
}

#include "NotificationServer.moc"

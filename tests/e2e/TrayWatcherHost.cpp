// A minimal desktop tray that speaks D-Bus, for the tests: it is the StatusNotifierWatcher of
// the session bus and its one StatusNotifierHost. It tells on standard output what the items do
// and what their menus hold, and does on each line of standard input what a user does in a tray:
//   registered <service>      an item registered with the watcher
//   menu <object path>        the item's Menu property
//   label <text>              an entry of the menu's layout, in order ("-" for a separator)
//   layout <revision>         the end of the layout; it is told again on each LayoutUpdated
//   icon <size>:<rrggbb>...   the item's IconPixmap, read as it says NewIcon: each image's size
//                             and the colour most of its pixels have
//   unregistered <service>    an item's name has gone from the bus
// Input: "click <label>" (the entry's dbusmenu Event "clicked"), "context" (ContextMenu),
// "activate" (Activate), "layout" (the layout again).
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QMap>
#include <QObject>
#include <QSocketNotifier>
#include <QStringList>
#include <QtEndian>

#include <cstdio>
#include <string>

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");

// The flush hands each line to the reader at once; standard output into a pipe would otherwise be
// held back until its buffer filled.
void Say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// The entries of a layout (ia{sv}av) one level down, with their ids.
QList<QPair<int, QString>> Entries(const QDBusArgument& layout)
{
    QList<QPair<int, QString>> entries;
    int id = 0;
    QVariantMap properties;
    // A QDBusArgument is read like a stream, so the calls must follow the signature: the id, the
    // property map, then the array of children.
    layout.beginStructure();
    layout >> id >> properties;
    layout.beginArray();
    while (!layout.atEnd()) {
        QDBusVariant child;
        layout >> child;
        // Each child is a variant around another (ia{sv}av) structure, which Qt hands over as a
        // QDBusArgument still to be read.
        const QDBusArgument entry = child.variant().value<QDBusArgument>();
        int childId = 0;
        QVariantMap childProperties;
        entry.beginStructure();
        entry >> childId >> childProperties;
        entry.beginArray();
        // Submenu entries are read and dropped, to bring the cursor to the end of the array before
        // it is closed.
        while (!entry.atEnd()) {
            QDBusVariant grandChild;
            entry >> grandChild;
        }
        entry.endArray();
        entry.endStructure();
        // An entry of type "separator" becomes "-" whatever its label; an entry with no label
        // gives an empty text.
        const QString label =
            childProperties.value(QStringLiteral("type")).toString() == QLatin1String("separator")
                ? QStringLiteral("-")
                : childProperties.value(QStringLiteral("label")).toString();
        entries.append({childId, label});
    }
    layout.endArray();
    layout.endStructure();
    return entries;
}

class Watcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ Items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ HostRegistered)
    Q_PROPERTY(int ProtocolVersion READ Version)

public:
    // The service watcher starts with no name to look for; RegisterStatusNotifierItem adds each
    // item's name.
    explicit Watcher(QDBusConnection connection)
        : fConnection(connection),
          fNames(new QDBusServiceWatcher(QString(), connection,
                                         QDBusServiceWatcher::WatchForUnregistration, this))
    {
        connect(fNames, &QDBusServiceWatcher::serviceUnregistered, this,
                [this](const QString& name) {
                    for (const QString& item : fItems) {
                        if (item == name || item.startsWith(name + QLatin1Char('/'))) {
                            fItems.removeAll(item);
                            Say(QStringLiteral("unregistered ") + name);
                            emit StatusNotifierItemUnregistered(item);
                        }
                    }
                    fNames->removeWatchedService(name);
                });
    }

    QStringList Items() const { return fItems; }
    // This process is itself the host, so the answer does not depend on
    // RegisterStatusNotifierHost.
    bool HostRegistered() const { return true; }
    int Version() const { return 0; }

    // Carries out one input line, given without its newline. With no item registered the answer is
    // "no item" whatever the line says. A line that matches no command is dropped without an
    // answer.
    void Command(const QString& line)
    {
        if (fItems.isEmpty()) {
            Say(QStringLiteral("no item"));
            return;
        }
        const QString& service = fItems.last();
        if (line.startsWith(QLatin1String("click "))) {
            // Six is the length of "click ", so "click Quit" looks for "Quit".
            const QString label = line.mid(6);
            // The search covers the entries of the last layout read, one level deep. With two
            // entries of the same label the first is clicked.
            for (const auto& [id, text] : fEntries) {
                if (text != label)
                    continue;
                QDBusMessage event =
                    QDBusMessage::createMethodCall(service, fMenuPath, kMenuInterface, "Event");
                // The types here form the call's signature: int, string, variant, unsigned. The
                // QDBusVariant makes the third argument travel as a variant instead of a plain
                // int, and 0u keeps the last one unsigned.
                event.setArguments(
                    {id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
                // The call blocks until the item answers or the call fails. The reply is not
                // looked at, so the "clicked" line says that the call is over, not that it
                // succeeded.
                fConnection.call(event);
                Say(QStringLiteral("clicked ") + label);
                return;
            }
            Say(QStringLiteral("no entry ") + label);
        } else if (line == QLatin1String("context") || line == QLatin1String("activate")) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                service, QStringLiteral("/StatusNotifierItem"), kItemInterface,
                line == QLatin1String("context") ? "ContextMenu" : "Activate");
            // Both methods take a screen position x, y, so one argument list serves them.
            call.setArguments({20, 20});
            fConnection.call(call);
            Say(QStringLiteral("called ") + line);
        } else if (line == QLatin1String("layout")) {
            _Layout(service);
        } else if (line == QLatin1String("tooltip")) {
            _ToolTip(service);
        }
    }

public slots:
    Q_SCRIPTABLE void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& call)
    {
        // An item may give its name or only its path; the sender is the item then.
        const QString name = service.startsWith(QLatin1Char('/')) ? call.service() : service;
        fItems.append(name);
        fNames->addWatchedService(name);
        Say(QStringLiteral("registered ") + name);
        emit StatusNotifierItemRegistered(name);
        QDBusMessage menu = QDBusMessage::createMethodCall(
            name, QStringLiteral("/StatusNotifierItem"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        menu.setArguments({kItemInterface, QStringLiteral("Menu")});
        const QDBusMessage answer = fConnection.call(menu);
        if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) {
            Say(QStringLiteral("menu none"));
            return;
        }
        fMenuPath =
            answer.arguments()[0].value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
        Say(QStringLiteral("menu ") + fMenuPath);
        // As a tray does: the layout again whenever the item says it changed.
        fConnection.connect(name, fMenuPath, kMenuInterface, QStringLiteral("LayoutUpdated"), this,
                            SLOT(_LayoutUpdated(QDBusMessage)));
        _Layout(name);
        fConnection.connect(name, QStringLiteral("/StatusNotifierItem"), kItemInterface,
                            QStringLiteral("NewIcon"), this, SLOT(_NewIcon(QDBusMessage)));
        _Icon(name);
    }

    // Must stay a slot, as it is connected by name through SLOT. It is not marked scriptable, so
    // it is not offered on the bus. The signal's arguments are ignored and the whole layout of the
    // last item is read again, even when an earlier item sent the signal.
    void _LayoutUpdated(const QDBusMessage&)
    {
        if (!fItems.isEmpty())
            _Layout(fItems.last());
    }

    void _NewIcon(const QDBusMessage&)
    {
        if (!fItems.isEmpty())
            _Icon(fItems.last());
    }

    Q_SCRIPTABLE void RegisterStatusNotifierHost(const QString&) {}

signals:
    Q_SCRIPTABLE void StatusNotifierItemRegistered(const QString& service);
    Q_SCRIPTABLE void StatusNotifierItemUnregistered(const QString& service);
    Q_SCRIPTABLE void StatusNotifierHostRegistered();

private:
    void _Layout(const QString& service)
    {
        QDBusMessage layout =
            QDBusMessage::createMethodCall(service, fMenuPath, kMenuInterface, "GetLayout");
        // Asks from the root entry 0, to any depth (-1), with an empty name list for all
        // properties. Entries then keeps the first level alone.
        layout.setArguments({0, -1, QStringList()});
        const QDBusMessage answer = fConnection.call(layout);
        // A good reply has two arguments, the revision and the layout. On failure fEntries keeps
        // what the previous reading gave.
        if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().size() != 2) {
            Say(QStringLiteral("layout none ") + answer.errorMessage());
            return;
        }
        fEntries = Entries(answer.arguments()[1].value<QDBusArgument>());
        for (const auto& [id, label] : fEntries)
            Say(QStringLiteral("label ") + label);
        // Told after the labels, so that a reader of the output knows the list is complete.
        Say(QStringLiteral("layout ") + QString::number(answer.arguments()[0].toUInt()));
    }

    // A property of the item as a tray reads it; where the item does not answer, "WHAT none
    // ERROR" is told and false returned.
    bool _ItemProperty(const QString& service, const QString& name, const QString& what,
                       QDBusArgument& value)
    {
        QDBusMessage get = QDBusMessage::createMethodCall(
            service, QStringLiteral("/StatusNotifierItem"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get.setArguments({kItemInterface, name});
        const QDBusMessage answer = fConnection.call(get);
        if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) {
            Say(what + QStringLiteral(" none ") + answer.errorMessage());
            return false;
        }
        value = answer.arguments()[0].value<QDBusVariant>().variant().value<QDBusArgument>();
        return true;
    }

    void _Icon(const QString& service)
    {
        QDBusArgument value;
        if (!_ItemProperty(service, QStringLiteral("IconPixmap"), QStringLiteral("icon"), value))
            return;
        // Read through a const reference: the non-const members write.
        const QDBusArgument& images = value;
        QString line = QStringLiteral("icon");
        images.beginArray();
        while (!images.atEnd()) {
            int width = 0, height = 0;
            QByteArray bytes;
            images.beginStructure();
            images >> width >> height >> bytes;
            images.endStructure();
            // ARGB32 in network byte order, as the item's protocol has it.
            QMap<quint32, int> counts;
            for (qsizetype at = 0; at + 4 <= bytes.size(); at += 4)
                counts[qFromBigEndian<quint32>(bytes.constData() + at) & 0xffffff]++;
            quint32 most = 0;
            for (auto count = counts.cbegin(); count != counts.cend(); ++count) {
                if (count.value() > counts.value(most))
                    most = count.key();
            }
            line += QStringLiteral(" %1x%2:%3")
                        .arg(width)
                        .arg(height)
                        .arg(most, 6, 16, QLatin1Char('0'));
        }
        images.endArray();
        Say(line);
    }

    // The tip as a tray reads it: "tooltip TITLE|TEXT".
    void _ToolTip(const QString& service)
    {
        QDBusArgument value;
        if (!_ItemProperty(service, QStringLiteral("ToolTip"), QStringLiteral("tooltip"), value))
            return;
        const QDBusArgument& tip = value;
        QString iconName, title, text;
        tip.beginStructure();
        tip >> iconName;
        tip.beginArray();
        while (!tip.atEnd()) {
            int width = 0, height = 0;
            QByteArray bytes;
            tip.beginStructure();
            tip >> width >> height >> bytes;
            tip.endStructure();
        }
        tip.endArray();
        tip >> title >> text;
        tip.endStructure();
        Say(QStringLiteral("tooltip ") + title + QLatin1Char('|') + text);
    }

    QDBusConnection fConnection;
    // Owned by this object as its QObject parent.
    QDBusServiceWatcher* fNames;
    QStringList fItems;
    QString fMenuPath;
    // The id and label of each entry from the last layout read; a click turns its label into an id
    // here.
    QList<QPair<int, QString>> fEntries;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "no session bus\n");
        return 1;
    }
    Watcher watcher(bus);
    // The object is registered before the name is claimed, so a client that sees the name appear
    // finds the object in place. The slots and signals marked scriptable are exported; the
    // properties carry no such mark and need ExportAllProperties. Claiming the name fails when
    // another watcher holds it.
    if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                            QDBusConnection::ExportScriptableContents |
                                QDBusConnection::ExportAllProperties) ||
        !bus.registerService(kWatcher)) {
        std::fprintf(stderr, "cannot be the watcher\n");
        return 1;
    }
    emit watcher.StatusNotifierHostRegistered();
    // Tells the test that the name is held and items can register.
    Say(QStringLiteral("watching"));

    // Input read but not yet ended by a newline, kept from one read to the next.
    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t length = read(STDIN_FILENO, buffer, sizeof(buffer));
        // The end of the input ends the program, so closing its standard input is enough to stop
        // it.
        if (length <= 0) {
            application.quit();
            return;
        }
        pending.append(buffer, static_cast<size_t>(length));
        // One read may hold several lines or part of one: "layout\nacti" runs "layout" and keeps
        // "acti" until the rest arrives.
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            watcher.Command(QString::fromStdString(pending.substr(0, end)));
            pending.erase(0, end + 1);
        }
    });
    return application.exec();
}

#include "TrayWatcherHost.moc"

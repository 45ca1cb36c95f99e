/*
 * Puts one tray item on the session bus as a StatusNotifierItem with a dbusmenu menu, so that a
 * desktop's tray can draw it and send back presses and menu choices. The constructor opens a
 * connection, claims a service name, registers the object and then announces it to the watcher.
 * The setters store the icon, tooltip or menu and send a signal; the tray answers such a signal by
 * reading the stored state back. Calls come in through handleMessage, which looks them up in
 * kMethods, checks their signature and passes them to the item, menu or properties handler. Those
 * reply first and then call the owner's Handlers.
 */
#include "StatusNotifierItem.h"

#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QtEndian>

#include <InterfaceDefs.h>
#include <InterfacePrivate.h>

namespace {

// kMethods further down keeps references to some of these strings, so they must be defined ahead
// of it in this file: statics are initialised from top to bottom.
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

// An image as the item's properties carry it: ARGB32 in network byte order.
struct DBusImage
{
    // The members go over the bus in this order as (iiay); `bytes` holds four bytes for each
    // pixel, row after row without gaps.
    int32 width = 0;
    int32 height = 0;
    QByteArray bytes;
};
typedef QList<DBusImage> DBusImageList;

// Travels as (sa(iiay)ss). _ItemProperty fills it with a braced list, so a change in the order of
// the members would silently put the title where the text belongs.
struct DBusToolTip
{
    QString iconName;
    DBusImageList images;
    QString title;
    QString text;
};

// An entry of the menu's layout with the entries below it.
struct DBusMenuLayout
{
    // The position in the menu counted from 1, or 0 for the root that holds all entries.
    int32 id = 0;
    QVariantMap properties;
    // In the layouts built here only the root has children, as the menu is a flat list.
    QList<DBusMenuLayout> children;
};

// The properties of one entry without its children, (ia{sv}) on the bus, as GetGroupProperties
// returns them. It too is filled with a braced list, which relies on the order of the members.
struct DBusMenuProperties
{
    int32 id = 0;
    QVariantMap properties;
};
typedef QList<DBusMenuProperties> DBusMenuPropertiesList;

} // namespace

// QVariant::fromValue and qDBusRegisterMetaType need these declarations ahead of their use. The
// macro specialises a template of Qt's, so it has to stand outside every namespace; that is why
// the unnamed namespace is closed here and opened again below.
Q_DECLARE_METATYPE(DBusImage)
Q_DECLARE_METATYPE(DBusImageList)
Q_DECLARE_METATYPE(DBusToolTip)
Q_DECLARE_METATYPE(DBusMenuLayout)
Q_DECLARE_METATYPE(DBusMenuProperties)
Q_DECLARE_METATYPE(DBusMenuPropertiesList)

namespace {

// The stream operators come in pairs because qDBusRegisterMetaType asks for both directions. Each
// pair must handle the same members in the same order, and that order has to match the type given
// in the introspection text.
QDBusArgument& operator<<(QDBusArgument& argument, const DBusImage& image)
{
    argument.beginStructure();
    argument << image.width << image.height << image.bytes;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusImage& image)
{
    argument.beginStructure();
    argument >> image.width >> image.height >> image.bytes;
    argument.endStructure();
    return argument;
}

// The nested image list is written by Qt's own operator for lists, which calls the one for
// DBusImage on each element.
QDBusArgument& operator<<(QDBusArgument& argument, const DBusToolTip& toolTip)
{
    argument.beginStructure();
    argument << toolTip.iconName << toolTip.images << toolTip.title << toolTip.text;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusToolTip& toolTip)
{
    argument.beginStructure();
    argument >> toolTip.iconName >> toolTip.images >> toolTip.title >> toolTip.text;
    argument.endStructure();
    return argument;
}

// Writes (ia{sv}av). A D-Bus signature cannot refer to itself, so each child is packed in a
// variant that carries its own signature, and fromValue brings the call back here for the child's
// children.
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayout& layout)
{
    argument.beginStructure();
    argument << layout.id << layout.properties;
    // The element type is given explicitly, so that a layout without children still goes out as an
    // empty "av".
    argument.beginArray(QMetaType::fromType<QDBusVariant>());
    for (const DBusMenuLayout& child : layout.children)
        argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayout& layout)
{
    argument.beginStructure();
    argument >> layout.id >> layout.properties;
    argument.beginArray();
    // The target may hold children from an earlier use; without this the new ones would be added
    // to them.
    layout.children.clear();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        DBusMenuLayout childLayout;
        // Qt leaves a structure inside a variant undecoded, as a QDBusArgument, which this same
        // operator then reads one level down.
        child.variant().value<QDBusArgument>() >> childLayout;
        layout.children.append(childLayout);
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuProperties& entry)
{
    argument.beginStructure();
    argument << entry.id << entry.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuProperties& entry)
{
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.endStructure();
    return argument;
}

// Must run before one of these types is first sent, which is why the constructor begins with it.
// The static makes the registration happen once for the process, even when several items are built
// at the same time.
void RegisterTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<DBusImage>();
        qDBusRegisterMetaType<DBusImageList>();
        qDBusRegisterMetaType<DBusToolTip>();
        qDBusRegisterMetaType<DBusMenuLayout>();
        qDBusRegisterMetaType<DBusMenuProperties>();
        qDBusRegisterMetaType<DBusMenuPropertiesList>();
        return true;
    }();
    (void)registered;
}

// Makes the pixels independent of the machine's byte order: an opaque red pixel, 0xffff0000,
// always leaves as the bytes ff ff 00 00. An empty list of images gives an empty list.
DBusImageList ToDBus(const QList<QImage>& images)
{
    DBusImageList list;
    for (const QImage& source : images) {
        // Other formats may have a palette, fewer bits or premultiplied colour; after this each
        // pixel is one plain 32-bit value that the loop below can read as QRgb.
        const QImage image = source.convertToFormat(QImage::Format_ARGB32);
        DBusImage converted;
        converted.width = image.width();
        converted.height = image.height();
        // A 16 by 16 image takes 1024 bytes. The cast comes first so that the product is worked
        // out in qsizetype rather than in int.
        converted.bytes.resize(static_cast<qsizetype>(image.width()) * image.height() * 4);
        auto* out = reinterpret_cast<quint32*>(converted.bytes.data());
        for (int y = 0; y < image.height(); y++) {
            // Taken row by row through constScanLine, which neither copies the image's data nor
            // assumes how its rows lie in memory.
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); x++)
                *out++ = qToBigEndian<quint32>(line[x]);
        }
        list.append(converted);
    }
    return list;
}

// For replies whose declared type is a variant, "v". A plain QVariant would be sent as the type it
// holds, a string as "s" for example, and the caller would find the wrong signature.
QVariant Wrapped(const QVariant& value)
{
    return QVariant::fromValue(QDBusVariant(value));
}

// dbusmenu takes an underscore for the mark of the access key; a label's own is doubled.
QString MenuLabel(const std::string& label)
{
    // "save_as" goes out as "save__as" and is shown with one underscore again.
    return QString::fromStdString(label).replace(QLatin1Char('_'), QLatin1String("__"));
}

// What introspection tells callers about the item. It is only text: a method or property added
// here also needs its row in kMethods or its name in kItemProperties, and code that answers it,
// and the types must agree.
const char kItemIntrospection[] = R"xml(<interface name="org.kde.StatusNotifierItem">
<property name="Category" type="s" access="read"/>
<property name="Id" type="s" access="read"/>
<property name="Title" type="s" access="read"/>
<property name="Status" type="s" access="read"/>
<property name="WindowId" type="i" access="read"/>
<property name="IconName" type="s" access="read"/>
<property name="IconPixmap" type="a(iiay)" access="read"/>
<property name="OverlayIconName" type="s" access="read"/>
<property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
<property name="AttentionIconName" type="s" access="read"/>
<property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
<property name="AttentionMovieName" type="s" access="read"/>
<property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
<property name="ItemIsMenu" type="b" access="read"/>
<property name="Menu" type="o" access="read"/>
<property name="IconThemePath" type="s" access="read"/>
<method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
<method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
<method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
<method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
<method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
<signal name="NewTitle"/>
<signal name="NewIcon"/>
<signal name="NewAttentionIcon"/>
<signal name="NewOverlayIcon"/>
<signal name="NewToolTip"/>
<signal name="NewStatus"><arg name="status" type="s"/></signal>
</interface>
)xml";

// The same for the menu object, with kMethods, kMenuProperties and _MenuProperty as its
// counterparts. The out arguments here give the types that the replies in _HandleMenu have to
// produce.
const char kMenuIntrospection[] = R"xml(<interface name="com.canonical.dbusmenu">
<property name="Version" type="u" access="read"/>
<property name="TextDirection" type="s" access="read"/>
<property name="Status" type="s" access="read"/>
<property name="IconThemePath" type="as" access="read"/>
<method name="GetLayout"><arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/><arg name="propertyNames" type="as" direction="in"/><arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/></method>
<method name="GetGroupProperties"><arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/><arg name="properties" type="a(ia{sv})" direction="out"/></method>
<method name="GetProperty"><arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/><arg name="value" type="v" direction="out"/></method>
<method name="Event"><arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/><arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/></method>
<method name="EventGroup"><arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/></method>
<method name="AboutToShow"><arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/></method>
<method name="AboutToShowGroup"><arg name="ids" type="ai" direction="in"/><arg name="updatesNeeded" type="ai" direction="out"/><arg name="idErrors" type="ai" direction="out"/></method>
<signal name="ItemsPropertiesUpdated"><arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/></signal>
<signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
<signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
</interface>
)xml";

// Serves both as the check on names for Get and Set and as the list that GetAll walks. A name
// added here without a branch in _ItemProperty is answered with an empty string.
const QStringList kItemProperties = {
    QStringLiteral("Category"),
    QStringLiteral("Id"),
    QStringLiteral("Title"),
    QStringLiteral("Status"),
    QStringLiteral("WindowId"),
    QStringLiteral("IconName"),
    QStringLiteral("IconPixmap"),
    QStringLiteral("OverlayIconName"),
    QStringLiteral("OverlayIconPixmap"),
    QStringLiteral("AttentionIconName"),
    QStringLiteral("AttentionIconPixmap"),
    QStringLiteral("AttentionMovieName"),
    QStringLiteral("ToolTip"),
    QStringLiteral("ItemIsMenu"),
    QStringLiteral("Menu"),
    QStringLiteral("IconThemePath"),
};

// A name added here without a branch in _MenuProperty is answered with an empty list of strings,
// the type that IconThemePath needs.
const QStringList kMenuProperties = {
    QStringLiteral("Version"),
    QStringLiteral("TextDirection"),
    QStringLiteral("Status"),
    QStringLiteral("IconThemePath"),
};

const QString kIntrospectableInterface = QStringLiteral("org.freedesktop.DBus.Introspectable");
const QString kInvalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
const QString kUnknownMethod = QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");

// Every method the item answers, with the arguments it takes; a call whose arguments differ is
// answered with an error before any of them is read.
struct Method
{
    // Which of the two objects answers the method; the rows for the Properties interface set both
    // flags, as both objects have properties.
    bool onItem;
    bool onMenu;
    // A reference to one of the constants above, not a copy, so a row must never be given a
    // temporary string.
    const QString& interface;
    const char* member;
    // The types of the in arguments joined as D-Bus writes them, without the parentheses of a
    // structure: two integers are "ii".
    const char* signature;
};

// The handlers index their arguments on the strength of these signatures and end in a branch for
// whichever method is left over. A new row therefore needs its own branch in the handler, or it
// would be treated as ContextMenu or AboutToShowGroup.
const Method kMethods[] = {
    {true, false, kItemInterface, "ContextMenu", "ii"},
    {true, false, kItemInterface, "Activate", "ii"},
    {true, false, kItemInterface, "SecondaryActivate", "ii"},
    {true, false, kItemInterface, "Scroll", "is"},
    {true, false, kItemInterface, "ProvideXdgActivationToken", "s"},
    {false, true, kMenuInterface, "GetLayout", "iias"},
    {false, true, kMenuInterface, "GetGroupProperties", "aias"},
    {false, true, kMenuInterface, "GetProperty", "is"},
    {false, true, kMenuInterface, "Event", "isvu"},
    {false, true, kMenuInterface, "EventGroup", "a(isvu)"},
    {false, true, kMenuInterface, "AboutToShow", "i"},
    {false, true, kMenuInterface, "AboutToShowGroup", "ai"},
    {true, true, kPropertiesInterface, "Get", "ss"},
    {true, true, kPropertiesInterface, "GetAll", "s"},
    {true, true, kPropertiesInterface, "Set", "ssv"},
};

// A call without an interface names a method of the object's own interface first.
const Method* FindMethod(bool item, const QString& interface, const QString& member)
{
    // Holds the best match for a call without an interface. One on the Properties interface is
    // kept only until a method of the object's own turns up, so "Get" without an interface still
    // finds Properties.Get.
    const Method* found = nullptr;
    for (const Method& method : kMethods) {
        if (!(item ? method.onItem : method.onMenu) || member != QLatin1String(method.member))
            continue;
        if (interface == method.interface)
            return &method;
        if (interface.isEmpty() && (found == nullptr || found->interface == kPropertiesInterface))
            found = &method;
    }
    // Null when no row fits, also when the method exists but belongs to the other object.
    return found;
}

// Compositors hand out tokens of a few dozen characters; one far longer could not even be
// passed on to the compositor in one message.
const qsizetype kLongestActivationToken = 1024;

} // namespace

namespace BPrivate {

// Trays look for the item at this path when they are told only a service name. The menu's path
// lies below it, so that one registration of the subtree covers both.
const char* const StatusNotifierItem::kItemPath = "/StatusNotifierItem";
const char* const StatusNotifierItem::kMenuPath = "/StatusNotifierItem/Menu";

// Each item has a bus connection of its own, since all items use the same object paths and one
// connection could serve only one of them. The id must be unique within the process, as the
// connection's name is made from it. Process 4242 with id 3 claims
// "org.kde.StatusNotifierItem-4242-3". Members are initialised in the order the class declares
// them, so fConnectionName has to be declared ahead of fConnection.
StatusNotifierItem::StatusNotifierItem(int32 id, const QString& title, Handlers handlers)
    : fConnectionName(QStringLiteral("corvane-tray-item-%1").arg(id)),
      fConnection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, fConnectionName)),
      fServiceName(QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(getpid()).arg(id)),
      fTitle(title), fHandlers(std::move(handlers)), fConnected(false), fRevision(1)
{
    RegisterTypes();
    // On this failure and the two below, the object stays usable but silent: fConnected remains
    // false, the setters keep their values and _Signal sends nothing.
    if (!fConnection.isConnected())
        return;
    if (!fConnection.registerService(fServiceName))
        return;
    // SubPath sends calls for paths below the item's here as well, which is how the menu gets its
    // calls; handleMessage tells the two apart by path.
    if (!fConnection.registerVirtualObject(QString::fromLatin1(kItemPath), this,
                                           QDBusConnection::SubPath))
        return;
    fConnected = true;
    // Comes last: the watcher makes the tray call back, and by then the name and the object must
    // be in place.
    _Register();
}

StatusNotifierItem::~StatusNotifierItem()
{
    // Asks the connection rather than fConnected, because the constructor may have stopped after
    // claiming the name but before the object was registered.
    if (fConnection.isConnected()) {
        fConnection.unregisterObject(QString::fromLatin1(kItemPath),
                                     QDBusConnection::UnregisterTree);
        fConnection.unregisterService(fServiceName);
    }
    // Done even when the connection never came up, as Qt keeps it under its name until told
    // otherwise. fConnection still refers to it, so it closes once that member is gone too.
    QDBusConnection::disconnectFromBus(fConnectionName);
}

bool StatusNotifierItem::IsConnected() const
{
    return fConnected;
}

const QString& StatusNotifierItem::ServiceName() const
{
    return fServiceName;
}

void StatusNotifierItem::SetIcon(const QList<QImage>& images)
{
    // There is no comparison with the old images, so every call makes the tray read the icon
    // again. The signal carries no image; the tray fetches IconPixmap afterwards, so the field
    // must be set first.
    fImages = images;
    _Signal(kItemPath, "org.kde.StatusNotifierItem", "NewIcon");
}

void StatusNotifierItem::SetToolTip(const QString& text)
{
    // An unchanged text sends nothing, so this can be called as often as the owner likes without
    // traffic on the bus.
    if (text == fToolTip)
        return;
    fToolTip = text;
    _Signal(kItemPath, "org.kde.StatusNotifierItem", "NewToolTip");
}

void StatusNotifierItem::SetMenu(const std::vector<MenuEntry>& entries)
{
    // The sizes are compared first, which keeps the index below within both lists. A member added
    // to MenuEntry that the tray can show must be compared here as well, or a change in it alone
    // would never reach the tray.
    bool same = entries.size() == fEntries.size();
    for (size_t index = 0; same && index < entries.size(); index++) {
        same = entries[index].label == fEntries[index].label &&
               entries[index].separator == fEntries[index].separator &&
               entries[index].marked == fEntries[index].marked;
    }
    if (same)
        return;
    fEntries = entries;
    // The revision starts at 1, so the first menu that differs from the empty one is announced as
    // 2. GetLayout returns the same number, which lets the tray tell whether its layout is
    // current.
    fRevision++;
    // Parent 0 is the root: the whole menu is to be read again. The C++ types of the two values
    // decide their D-Bus types, which have to be "u" and "i".
    _Signal(kMenuPath, "com.canonical.dbusmenu", "LayoutUpdated",
            {QVariant::fromValue(fRevision), QVariant::fromValue(int32(0))});
}

// Qt adds the standard interfaces (Properties, Introspectable, Peer) to what this returns.
QString StatusNotifierItem::introspect(const QString& path) const
{
    // The child node is named relative to this path and leads a caller that explores the bus on to
    // the menu object.
    if (path == QLatin1String(kItemPath))
        return QString::fromLatin1(kItemIntrospection) + QStringLiteral("<node name=\"Menu\"/>\n");
    if (path == QLatin1String(kMenuPath))
        return QString::fromLatin1(kMenuIntrospection);
    // Other paths below the item's also end up here because of SubPath; they have nothing to
    // describe.
    return QString();
}

// False leaves the message to Qt. Each path that returns true has sent exactly one reply or error,
// so a caller is never left waiting for its timeout.
bool StatusNotifierItem::handleMessage(const QDBusMessage& message, const QDBusConnection&)
{
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    const bool item = message.path() == QLatin1String(kItemPath);
    if (!item && message.path() != QLatin1String(kMenuPath))
        return false;
    const QString& interface = message.interface();
    const QString& member = message.member();
    // Introspection is Qt's to answer, from introspect() above.
    if (interface == kIntrospectableInterface ||
        (interface.isEmpty() && member == QLatin1String("Introspect"))) {
        // A proper Introspect call has an empty signature and goes to Qt, as does any other member
        // of that interface; only one with arguments is refused here.
        if (member != QLatin1String("Introspect") || message.signature().isEmpty())
            return false;
        _Error(message, kInvalidArgs, QStringLiteral("Introspect takes no arguments"));
        return true;
    }
    const Method* method = FindMethod(item, interface, member);
    if (method == nullptr) {
        _Error(message, kUnknownMethod,
               QStringLiteral("No method %1 in %2 at %3")
                   .arg(member, interface.isEmpty() ? QStringLiteral("any interface") : interface,
                        message.path()));
        return true;
    }
    // The guard for everything after it: Activate with a single "i" is refused here, so the
    // handler can read arguments[1] without checking the count.
    if (message.signature() != QLatin1String(method->signature)) {
        _Error(message, kInvalidArgs,
               QStringLiteral("%1 takes (%2), not (%3)")
                   .arg(member, QLatin1String(method->signature), message.signature()));
        return true;
    }
    if (method->interface == kPropertiesInterface)
        _HandleProperties(message, item);
    else if (item)
        _HandleItem(message);
    else
        _HandleMenu(message);
    return true;
}

// The arguments' types have been checked against the method's signature.
void StatusNotifierItem::_HandleItem(const QDBusMessage& message)
{
    // Five methods can arrive here, those that kMethods lists for the item's own interface.
    const QString& member = message.member();
    const QVariantList arguments = message.arguments();
    if (member == QLatin1String("ProvideXdgActivationToken")) {
        const QString token = arguments[0].toString();
        // Counted in UTF-16 units; a token of exactly 1024 is still accepted.
        if (token.size() > kLongestActivationToken) {
            _Error(message, kInvalidArgs, QStringLiteral("The token is too long"));
            return;
        }
        // Kept for the next window brought forward, as the click that follows asks.
        SetActivationToken(token.toStdString());
        fConnection.send(message.createReply());
        return;
    }
    // Scrolling is acknowledged so that the tray gets no error, but none of the Handlers is told
    // of it.
    if (member == QLatin1String("Scroll")) {
        fConnection.send(message.createReply());
        return;
    }
    // The value for ContextMenu, the one method left when neither test below applies.
    uint32 buttons = B_SECONDARY_MOUSE_BUTTON;
    if (member == QLatin1String("Activate"))
        buttons = B_PRIMARY_MOUSE_BUTTON;
    else if (member == QLatin1String("SecondaryActivate"))
        buttons = B_TERTIARY_MOUSE_BUTTON;
    // The reply goes out before the handler runs, so the tray does not wait for whatever a press
    // sets off.
    fConnection.send(message.createReply());
    if (fHandlers.press)
        fHandlers.press(buttons, QPoint(arguments[0].toInt(), arguments[1].toInt()));
}

// The arguments' types have been checked against the method's signature. Ids that name no
// entry are answered as dbusmenu asks: an error where the call names one entry or none of the
// entries it names is there, and otherwise the list of those that are not.
void StatusNotifierItem::_HandleMenu(const QDBusMessage& message)
{
    const QString& member = message.member();
    const QVariantList arguments = message.arguments();
    // Valid ids run from 0, the root, to count inclusive.
    const int32 count = static_cast<int32>(fEntries.size());
    if (member == QLatin1String("GetLayout")) {
        const int32 parent = arguments[0].toInt();
        const int32 depth = arguments[1].toInt();
        if (!_IsEntry(parent)) {
            _NoEntry(message, parent);
            return;
        }
        DBusMenuLayout layout;
        layout.id = parent;
        layout.properties = _EntryProperties(parent);
        // Only the root has entries below it, and they have none of their own: depth 0 gives the
        // root alone, while 1, 2 or a negative depth give the same full list. Any other parent
        // comes back without children.
        if (parent == 0 && depth != 0) {
            for (int32 entryId = 1; entryId <= count; entryId++) {
                DBusMenuLayout child;
                child.id = entryId;
                child.properties = _EntryProperties(entryId);
                layout.children.append(child);
            }
        }
        fConnection.send(
            message.createReply({QVariant::fromValue(fRevision), QVariant::fromValue(layout)}));
        return;
    }
    if (member == QLatin1String("GetGroupProperties")) {
        // Each entry once, however often the list names it; an empty list asks for all.
        const QList<int32> ids = qdbus_cast<QList<int32>>(arguments[0]);
        // One slot more than there are entries, for the root. With three entries and the ids 2, 2
        // and 9, slots 0 to 3 exist, only slot 2 is set and 9 is left out, so the reply holds a
        // single entry. Its size is bounded by the menu, not by the request.
        std::vector<bool> wanted(static_cast<size_t>(count) + 1, ids.isEmpty());
        for (int32 entryId : ids) {
            if (_IsEntry(entryId))
                wanted[static_cast<size_t>(entryId)] = true;
        }
        DBusMenuPropertiesList list;
        for (int32 entryId = 0; entryId <= count; entryId++) {
            if (wanted[static_cast<size_t>(entryId)])
                list.append({entryId, _EntryProperties(entryId)});
        }
        fConnection.send(message.createReply(QVariant::fromValue(list)));
        return;
    }
    if (member == QLatin1String("GetProperty")) {
        const int32 entryId = arguments[0].toInt();
        const QString name = arguments[1].toString();
        if (!_IsEntry(entryId)) {
            _NoEntry(message, entryId);
            return;
        }
        const QVariantMap properties = _EntryProperties(entryId);
        // Which properties exist depends on the entry: a separator has no "label", so asking for
        // it is an error, not an empty text.
        if (!properties.contains(name)) {
            _Error(message, kInvalidArgs,
                   QStringLiteral("Entry %1 has no property %2").arg(entryId).arg(name));
            return;
        }
        fConnection.send(message.createReply(Wrapped(properties.value(name))));
        return;
    }
    if (member == QLatin1String("Event")) {
        const int32 entryId = arguments[0].toInt();
        if (!_IsEntry(entryId)) {
            _NoEntry(message, entryId);
            return;
        }
        // Any event on a known entry is acknowledged, also those that _MenuEvent then ignores,
        // such as "hovered".
        fConnection.send(message.createReply());
        _MenuEvent(entryId, arguments[1].toString());
        return;
    }
    if (member == QLatin1String("EventGroup")) {
        // Qt hands over an array of structures undecoded; it is read here in sequence, each begin
        // call matched by its end call.
        const QDBusArgument events = arguments[0].value<QDBusArgument>();
        std::vector<int32> chosen;
        QList<int32> errors;
        bool known = false;
        events.beginArray();
        while (!events.atEnd()) {
            int32 entryId = 0;
            QString event;
            QDBusVariant data;
            uint32 timestamp = 0;
            events.beginStructure();
            // All four members are read although only two are used, because the reader has to pass
            // them to reach the next structure. The skip for unknown ids comes after endStructure
            // for the same reason.
            events >> entryId >> event >> data >> timestamp;
            events.endStructure();
            if (!_IsEntry(entryId)) {
                errors.append(entryId);
                continue;
            }
            known = true;
            if (event == QLatin1String("clicked"))
                chosen.push_back(entryId);
        }
        events.endArray();
        // With three entries, events for 9 alone get an error; events for 2 and 9 get a reply that
        // lists 9, and 2 is still handled. An empty list of events gets an empty reply.
        if (!known && !errors.isEmpty()) {
            _Error(message, kInvalidArgs, QStringLiteral("None of the entries is in the menu"));
            return;
        }
        fConnection.send(message.createReply(QVariant::fromValue(errors)));
        // The clicks were collected first so that the reply goes out ahead of the first handler.
        // They run in the order the tray sent them.
        for (int32 entryId : chosen)
            _MenuEvent(entryId, QStringLiteral("clicked"));
        return;
    }
    if (member == QLatin1String("AboutToShow")) {
        const int32 entryId = arguments[0].toInt();
        if (!_IsEntry(entryId)) {
            _NoEntry(message, entryId);
            return;
        }
        // False says that the tray need not read the layout again before showing the menu. If
        // menuWanted leads to a changed menu, SetMenu announces it with LayoutUpdated.
        fConnection.send(message.createReply(QVariant(false)));
        if (fHandlers.menuWanted)
            fHandlers.menuWanted();
        return;
    }
    // AboutToShowGroup
    const QList<int32> ids = qdbus_cast<QList<int32>>(arguments[0]);
    // Collects the unknown ids, repeated ones as often as they were named, so that the sizes can
    // be compared below to see whether any id was known.
    QList<int32> errors;
    for (int32 entryId : ids) {
        if (!_IsEntry(entryId))
            errors.append(entryId);
    }
    if (!ids.isEmpty() && errors.size() == ids.size()) {
        _Error(message, kInvalidArgs, QStringLiteral("None of the entries is in the menu"));
        return;
    }
    // The first list, entries that need an update, is always empty, in line with the false that
    // AboutToShow gives. However many entries are named, menuWanted is called once, since it
    // concerns the whole menu.
    fConnection.send(
        message.createReply({QVariant::fromValue(QList<int32>()), QVariant::fromValue(errors)}));
    if (!ids.isEmpty() && fHandlers.menuWanted)
        fHandlers.menuWanted();
}

// The arguments' types have been checked against the method's signature. An empty interface
// stands for the object's own, as the D-Bus standard allows.
void StatusNotifierItem::_HandleProperties(const QDBusMessage& message, bool item)
{
    const QVariantList arguments = message.arguments();
    const QString interface = arguments[0].toString();
    // The menu's interface is refused on the item's path and the other way round.
    if (!interface.isEmpty() && interface != (item ? kItemInterface : kMenuInterface)) {
        _Error(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"), interface);
        return;
    }
    const QStringList& names = item ? kItemProperties : kMenuProperties;
    if (message.member() == QLatin1String("GetAll")) {
        // A map of this type is sent as a{sv}, which puts each value in a variant by itself, so
        // Wrapped is not needed here as it is for Get.
        QVariantMap all;
        for (const QString& name : names)
            all.insert(name, item ? _ItemProperty(name) : _MenuProperty(name));
        fConnection.send(message.createReply(QVariant(all)));
        return;
    }
    // Read only now, as GetAll has a single argument and has returned above.
    const QString name = arguments[1].toString();
    if (!names.contains(name)) {
        _Error(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"), name);
        return;
    }
    // All properties are read-only. The name is checked first, so setting one that does not exist
    // is reported as unknown.
    if (message.member() == QLatin1String("Set")) {
        _Error(message, QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly"), name);
        return;
    }
    fConnection.send(
        message.createReply(Wrapped(item ? _ItemProperty(name) : _MenuProperty(name))));
}

// The C++ type of each value returned decides its D-Bus type and has to match the introspection
// text: int32 for "i", bool for "b". The callers let through only the names in kItemProperties.
QVariant StatusNotifierItem::_ItemProperty(const QString& name) const
{
    if (name == QLatin1String("Category"))
        return QStringLiteral("ApplicationStatus");
    if (name == QLatin1String("Id") || name == QLatin1String("Title"))
        return fTitle;
    if (name == QLatin1String("Status"))
        return QStringLiteral("Active");
    if (name == QLatin1String("WindowId"))
        return int32(0);
    // Converted anew at each read, so the reply holds the images last given to SetIcon.
    if (name == QLatin1String("IconPixmap"))
        return QVariant::fromValue(ToDBus(fImages));
    // An empty list of the right type keeps the signature a(iiay); an empty QVariant could not be
    // sent.
    if (name == QLatin1String("OverlayIconPixmap") || name == QLatin1String("AttentionIconPixmap"))
        return QVariant::fromValue(DBusImageList());
    if (name == QLatin1String("ToolTip")) {
        // Trays show the title in bold above the text; a tip that begins with the title says
        // it once, as the title, and the rest below it.
        const QString lead = fTitle + QLatin1String(": ");
        // With the title "Mail", the tip "Mail: 3 new" gives the text "3 new", "Mail" alone gives
        // no text, and "3 new" stays as it is.
        const QString text = fToolTip.startsWith(lead) ? fToolTip.mid(lead.size())
                             : fToolTip == fTitle      ? QString()
                                                       : fToolTip;
        return QVariant::fromValue(DBusToolTip{QString(), DBusImageList(), fTitle, text});
    }
    if (name == QLatin1String("ItemIsMenu"))
        return false;
    if (name == QLatin1String("Menu"))
        return QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(kMenuPath)));
    // The answer for the names of icons, of the attention movie and of the theme path: the item
    // sends its icon as pixels and names none.
    return QString();
}

QVariant StatusNotifierItem::_MenuProperty(const QString& name) const
{
    // The cast matters: a plain int would be sent as "i" where "u" is declared.
    if (name == QLatin1String("Version"))
        return uint32(3);
    if (name == QLatin1String("TextDirection"))
        return QStringLiteral("ltr");
    if (name == QLatin1String("Status"))
        return QStringLiteral("normal");
    return QStringList();
}

// The root is 0; the entries follow from 1 in the menu's order.
QVariantMap StatusNotifierItem::_EntryProperties(int32 entryId) const
{
    QVariantMap properties;
    if (entryId == 0) {
        // Tells the tray that the root has entries to show below it.
        properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
        return properties;
    }
    // The callers have checked the id already; this keeps the index below within the list whoever
    // calls.
    if (entryId < 0 || entryId > static_cast<int32>(fEntries.size()))
        return properties;
    const MenuEntry& entry = fEntries[entryId - 1];
    // A separator returns with its type alone, whatever its label or mark may be.
    if (entry.separator) {
        properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
        return properties;
    }
    properties.insert(QStringLiteral("label"), MenuLabel(entry.label));
    properties.insert(QStringLiteral("enabled"), true);
    properties.insert(QStringLiteral("visible"), true);
    // An entry without a mark leaves both properties out, so the tray draws it as a plain entry
    // rather than as an unticked box.
    if (entry.marked) {
        properties.insert(QStringLiteral("toggle-type"), QStringLiteral("checkmark"));
        properties.insert(QStringLiteral("toggle-state"), int32(1));
    }
    return properties;
}

bool StatusNotifierItem::_IsEntry(int32 entryId) const
{
    // With three entries, 0 to 3 are accepted. The root counts as an entry, so 0 is valid even
    // while the menu is empty.
    return entryId >= 0 && entryId <= static_cast<int32>(fEntries.size());
}

void StatusNotifierItem::_NoEntry(const QDBusMessage& message, int32 entryId)
{
    _Error(message, kInvalidArgs, QStringLiteral("No entry %1 in the menu").arg(entryId));
}

void StatusNotifierItem::_Error(const QDBusMessage& message, const QString& name,
                                const QString& text)
{
    fConnection.send(message.createErrorReply(name, text));
}

void StatusNotifierItem::_MenuEvent(int32 entryId, const QString& event)
{
    // The range is narrower than that of _IsEntry: a click on the root passes that check but
    // chooses nothing. It also covers a later click of a group, when the handler of an earlier one
    // may have shortened the menu.
    if (event != QLatin1String("clicked") || entryId < 1 ||
        entryId > static_cast<int32>(fEntries.size()))
        return;
    const MenuEntry& entry = fEntries[entryId - 1];
    // The handler gets the index counted from 0, so id 2 is reported as 1, along with the label as
    // the owner gave it, without doubled underscores.
    if (!entry.separator && fHandlers.choose)
        fHandlers.choose(entryId - 1, entry.label);
}

void StatusNotifierItem::_Signal(const char* path, const char* interface, const char* name,
                                 const QVariantList& arguments)
{
    // Without a registered object nobody could read the new state, so the signal is dropped; the
    // setters have stored the value by then.
    if (!fConnected)
        return;
    QDBusMessage signal = QDBusMessage::createSignal(
        QString::fromLatin1(path), QString::fromLatin1(interface), QString::fromLatin1(name));
    signal.setArguments(arguments);
    fConnection.send(signal);
}

// Not waited for: the tray shows the item once the watcher has told it.
void StatusNotifierItem::_Register()
{
    QDBusMessage registration =
        QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, kWatcherService,
                                       QStringLiteral("RegisterStatusNotifierItem"));
    // Only the service name is passed, so the watcher expects the item at the usual path,
    // kItemPath.
    registration.setArguments({fServiceName});
    // The result is not looked at: with no watcher on the bus the item stays registered but no
    // tray is told of it.
    fConnection.asyncCall(registration);
}

} // namespace BPrivate

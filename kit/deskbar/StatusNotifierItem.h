#ifndef STATUS_NOTIFIER_ITEM_H
#define STATUS_NOTIFIER_ITEM_H

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QString>

#include <functional>
#include <vector>

#include <PopUpMenu.h>
#include <SupportDefs.h>

namespace BPrivate {

// Kit-internal, display thread only: one tray item shown by a desktop's tray that speaks D-Bus
// (a StatusNotifierItem host, which the StatusNotifierWatcher on the session bus knows). The
// item is the object /StatusNotifierItem on a connection of its own, registered with the
// watcher; its menu is exported beside it (com.canonical.dbusmenu at /StatusNotifierItem/Menu)
// with the entries that the program's pop-up menu last offered. What the tray asks for comes
// back through the handlers, never as a wait.
class StatusNotifierItem : public QDBusVirtualObject
{
public:
    static const char* const kItemPath;
    static const char* const kMenuPath;

    // press: a click that the tray reports (Activate, SecondaryActivate, ContextMenu), with the
    // buttons it stands for and where on screen, or (0, 0) where the tray does not say.
    // choose: an entry of the exported menu chosen, by its index among the entries and its
    // label. menuWanted: the tray is about to show the menu; the entries may be sent again.
    struct Handlers
    {
        std::function<void(uint32 buttons, QPoint screen)> press;
        std::function<void(int32 index, const std::string& label)> choose;
        std::function<void()> menuWanted;
    };

    StatusNotifierItem(int32 id, const QString& title, Handlers handlers);
    ~StatusNotifierItem() override;

    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // False when the session bus could not be reached or the item's name not be taken.
    bool IsConnected() const;
    // The item's name on the bus, as given to the watcher.
    const QString& ServiceName() const;

    // One image per size the tray may pick from.
    void SetIcon(const QList<QImage>& images);
    void SetToolTip(const QString& text);
    void SetMenu(const std::vector<MenuEntry>& entries);

    // QDBusVirtualObject
    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    void _HandleItem(const QDBusMessage& message);
    void _HandleMenu(const QDBusMessage& message);
    void _HandleProperties(const QDBusMessage& message, bool item);
    QVariant _ItemProperty(const QString& name) const;
    QVariant _MenuProperty(const QString& name) const;
    QVariantMap _EntryProperties(int32 entryId) const;
    bool _IsEntry(int32 entryId) const;
    void _NoEntry(const QDBusMessage& message, int32 entryId);
    void _Error(const QDBusMessage& message, const QString& name, const QString& text);
    void _MenuEvent(int32 entryId, const QString& event);
    void _Signal(const char* path, const char* interface, const char* name,
                 const QVariantList& arguments = {});
    void _Register();

    QString fConnectionName;
    QDBusConnection fConnection;
    QString fServiceName;
    QString fTitle;
    Handlers fHandlers;
    bool fConnected;
    QList<QImage> fImages;
    QString fToolTip;
    std::vector<MenuEntry> fEntries;
    uint32 fRevision;
};

} // namespace BPrivate

#endif // STATUS_NOTIFIER_ITEM_H

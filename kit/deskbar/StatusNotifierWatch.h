#ifndef STATUS_NOTIFIER_WATCH_H
#define STATUS_NOTIFIER_WATCH_H

#include <QDBusConnection>
#include <QObject>

#include <functional>

class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

namespace BPrivate {

// Kit-internal, display thread only: follows the desktop's tray that speaks D-Bus, without
// looking for it at intervals. Such a tray is there while the StatusNotifierWatcher's name on
// the session bus has an owner that says a StatusNotifierHost is registered; the bus tells when
// the name changes hands, the watcher when a host comes or goes. Nothing is there without a
// session bus.
class StatusNotifierWatch : public QObject
{
    Q_OBJECT

public:
    // changed runs on the display thread when the answer of IsTrayAvailable has changed.
    explicit StatusNotifierWatch(std::function<void()> changed);
    ~StatusNotifierWatch() override;

    StatusNotifierWatch(const StatusNotifierWatch&) = delete;
    StatusNotifierWatch& operator=(const StatusNotifierWatch&) = delete;

    // The first answer is asked for before the constructor returns, waiting a short while at
    // most; the later ones follow the bus.
    bool IsTrayAvailable() const;

private slots:
    void _HostsChanged();

private:
    void _Ask();
    void _Set(bool available);

    std::function<void()> fChanged;
    QDBusConnection fConnection;
    QDBusServiceWatcher* fServiceWatcher;
    bool fAvailable;
    // Only the answer to the last question counts.
    unsigned fQuestion;
};

} // namespace BPrivate

#endif // STATUS_NOTIFIER_WATCH_H

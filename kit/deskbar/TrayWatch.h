#ifndef TRAY_WATCH_H
#define TRAY_WATCH_H

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>
#include <functional>
#include <set>

namespace BPrivate {

// Kit-internal, display thread only: tells when the desktop's tray may have gone or come back,
// without looking for it at intervals. On X11 the tray is whoever owns the selection
// _NET_SYSTEM_TRAY_S<screen>; the X server reports each change of its owner (a new owner, the
// owner's window destroyed, the owner's connection closed) through the XFixes extension, on the
// application's own X connection, and the destruction of a tray's window, which Qt waits for
// before it lets go of that tray. Nothing is watched where the display is no X11 one or the
// server has no XFixes.
class TrayWatch : public QObject, public QAbstractNativeEventFilter
{
public:
    // changed runs on the display thread once the events that came with a change have been
    // handled, so that Qt's own view of the tray is up to date by then. Changes that come
    // together are reported once.
    explicit TrayWatch(std::function<void()> changed);
    ~TrayWatch() override;

    TrayWatch(const TrayWatch&) = delete;
    TrayWatch& operator=(const TrayWatch&) = delete;

    bool IsWatching() const;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void _Report();
    void _Select(uint32_t mask);

    std::function<void()> fChanged;
    // The XFixes selection events, once the watch is set up; 0 otherwise.
    uint8_t fSelectionNotify;
    uint32_t fSelection;
    uint32_t fRoot;
    // The windows that have owned the selection and are not known to be destroyed yet.
    std::set<uint32_t> fOwners;
    bool fReportPending;
};

} // namespace BPrivate

#endif // TRAY_WATCH_H

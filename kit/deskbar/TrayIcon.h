#ifndef TRAY_ICON_H
#define TRAY_ICON_H

#include <QImage>
#include <QPoint>
#include <QString>

#include <GraphicsDefs.h>
#include <Messenger.h>
#include <SupportDefs.h>

class QSystemTrayIcon;
class TrayWindow;

namespace BPrivate {

enum : uint32
{
    // A press on a tray item, posted to the tray host: "id", "buttons", "x", "y" (int32).
    kMsgTrayClick = 'Tclk',
};

// Kit-internal, display thread only: what shows one tray item on screen. A QSystemTrayIcon
// where the desktop has a tray, otherwise a TrayWindow. Items are known by the host's ids.
class TrayIcon
{
public:
    // Presses are posted to the host as kMsgTrayClick.
    static void Show(int32 id, const QString& name, const BMessenger& host);
    // ownIcon: the image is the program's own small icon over the tint; the tray then draws
    // the icon from its vector source at each size it shows, over the tint.
    static void SetImage(int32 id, const QImage& image, rgb_color tint = {}, bool ownIcon = false);
    // An empty text shows the item's name.
    static void SetToolTip(int32 id, const QString& text);
    static void Hide(int32 id);
    // Where the item's top left pixel is on screen and how many screen pixels one image pixel
    // covers; false for an item not shown.
    static bool Placement(int32 id, QPoint* origin, double* scale);
    // The window of an item shown without a tray; nullptr otherwise.
    static TrayWindow* WindowOf(int32 id);

    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;
    ~TrayIcon();

private:
    TrayIcon(int32 id, const QString& name, const BMessenger& host, int slot);

    void _Press(uint32 buttons, QPoint where) const;

    int32 fId;
    BMessenger fHost;
    QSystemTrayIcon* fTrayIcon;
    TrayWindow* fWindow;
    QImage fImage;
    QString fName;
};

} // namespace BPrivate

#endif // TRAY_ICON_H

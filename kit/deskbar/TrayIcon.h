#ifndef TRAY_ICON_H
#define TRAY_ICON_H

#include <QImage>
#include <QPoint>
#include <QString>
#include <QSystemTrayIcon>

#include <GraphicsDefs.h>
#include <Messenger.h>
#include <SupportDefs.h>

class TrayWindow;

namespace BPrivate {

enum : uint32
{
    // A press on a tray item, posted to the tray host: "id", "buttons", "x", "y" (int32).
    kMsgTrayClick = 'Tclk',
};

// Kit-internal, display thread only: what shows one tray item on screen. A QSystemTrayIcon
// where the desktop has a tray, otherwise a TrayWindow; when the tray goes away or comes back
// while items are shown, they move to windows or back into it. Items are known by the host's
// ids.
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
    // Moves every item into the tray or out of it, as the tray is there or not. The items
    // follow the tray on their own as the display reports it; this is for a change that is
    // known otherwise.
    static void TrayAvailabilityChanged(bool available);
    // The buttons of a click on a tray icon: the one that the activation stands for with the
    // others held at that moment. 0 for an activation that is no click.
    static uint32 ButtonsOf(QSystemTrayIcon::ActivationReason reason, Qt::MouseButtons held);

    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;
    ~TrayIcon();

private:
    TrayIcon(int32 id, const QString& name, const BMessenger& host);

    void _Place(bool inTray);
    void _ShowImage();
    void _Press(uint32 buttons, QPoint where) const;

    int32 fId;
    QString fName;
    BMessenger fHost;
    QSystemTrayIcon* fTrayIcon;
    TrayWindow* fWindow;
    QImage fImage;
    rgb_color fTint;
    bool fOwnIcon;
    // Empty: the name is shown.
    QString fToolTip;
};

} // namespace BPrivate

#endif // TRAY_ICON_H

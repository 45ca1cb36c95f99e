#ifndef TRAY_ICON_H
#define TRAY_ICON_H

#include <QImage>
#include <QPoint>
#include <QString>
#include <QSystemTrayIcon>

#include <memory>
#include <vector>

#include <GraphicsDefs.h>
#include <Messenger.h>
#include <PopUpMenu.h>
#include <SupportDefs.h>

class QTimer;
class TrayWindow;

namespace BPrivate {

class TrayLayer;

enum : uint32
{
    // A press on a tray item, posted to the tray host: "id", "buttons", "x", "y" (int32). With
    // "menu" (int32) it comes from a tray that shows the item's menu itself: the pop-up menu
    // that the press opens is not shown but tells its entries to SetMenu, and the entry of that
    // index is chosen when its label is still "label" (string); -1 chooses none.
    kMsgTrayClick = 'Tclk',
};

class StatusNotifierItem;

// Kit-internal, display thread only: what shows one tray item on screen. A StatusNotifierItem
// where the desktop's tray speaks D-Bus, a QSystemTrayIcon where it is an X11 one, otherwise a
// TrayLayer on a Wayland compositor with a layer shell, a TrayWindow elsewhere; when a tray goes
// away or comes back while items are shown, they move to windows or back into it. Items are known
// by the host's ids.
class TrayIcon
{
public:
    enum Place
    {
        kInWindow,
        kInTray,
        kInDBusTray,
    };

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
    static void MoveAll(Place place);
    // What the item's pop-up menu offers, for a tray that shows the menu itself.
    static void SetMenu(int32 id, const std::vector<MenuEntry>& entries);
    // Whether the item is shown by a tray that speaks D-Bus, and under which name on the bus.
    static bool InDBusTray(int32 id, QString* serviceName = nullptr);
    // The buttons of a click on a tray icon: the one that the activation stands for with the
    // others held at that moment. 0 for an activation that is no click.
    static uint32 ButtonsOf(QSystemTrayIcon::ActivationReason reason, Qt::MouseButtons held);

    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;
    ~TrayIcon();

private:
    TrayIcon(int32 id, const QString& name, const BMessenger& host);

    void _Place(Place place);
    bool _PlaceInDBusTray();
    void _ShowImage();
    QList<QImage> _Images() const;
    QImage _OnTint(const QImage& figure) const;
    QImage _WindowPicture() const;
    // A press on screen. The secondary button alone waits a moment for another button that
    // comes with it, so that two pressed together count as one press of both, whichever
    // comes first.
    void _Press(uint32 buttons, QPoint where);
    void _Post(uint32 buttons, QPoint where);
    // A press that a D-Bus tray reports at a point of the screen, (0, 0) for none.
    void _PressAt(uint32 buttons, QPoint screen);
    // Asks the view for its menu's entries without showing it; with a label, chooses the
    // entry of that index.
    void _AskMenu(int32 index = -1, const std::string& label = std::string()) const;

    int32 fId;
    QString fName;
    BMessenger fHost;
    QSystemTrayIcon* fTrayIcon;
    TrayWindow* fWindow;
    std::unique_ptr<TrayLayer> fLayer;
    std::unique_ptr<StatusNotifierItem> fStatusItem;
    // A press of the secondary button alone that waits for another button.
    QTimer* fChord;
    uint32 fChordButtons;
    QPoint fChordWhere;
    // Where a D-Bus tray last said it was clicked.
    QPoint fPressPoint;
    QImage fImage;
    rgb_color fTint;
    bool fOwnIcon;
    // Empty: the name is shown.
    QString fToolTip;
    // What the view's menu offered when it was last asked.
    std::vector<MenuEntry> fMenuEntries;
    // The item draws its menu itself (TrayLayer) once the view has told what it offers.
    bool fMenuWanted;
};

} // namespace BPrivate

#endif // TRAY_ICON_H

#ifndef TRAY_WINDOW_H
#define TRAY_WINDOW_H

#include <QImage>
#include <QWidget>

#include <functional>

#include <SupportDefs.h>

// Kit-internal, display thread only: a tray item shown in a small always-on-top window of its
// own, on every workspace, for desktops without a tray. The image is scaled by whole pixels,
// sharp at any density, unless a picture drawn for the device's pixels stands in for it. Dragging
// it with the primary button moves it; a primary click is reported when the button comes up without
// a drag, any other press at once.
class TrayWindow : public QWidget
{
    Q_OBJECT

public:
    // Presses report the buttons held (B_PRIMARY_MOUSE_BUTTON, ...) and the point in the
    // image's own pixels.
    typedef std::function<void(uint32 buttons, QPoint where)> PressHandler;

    TrayWindow(const QString& name, int slot, PressHandler handler);

    // The picture, when given, is what the window shows in the image's place, drawn for the
    // window's device pixels; the image alone is scaled by whole pixels. Presses are reported in
    // the image's pixels either way.
    void SetImage(const QImage& image, const QImage& picture = QImage());
    const QImage& Image() const;
    // Screen pixels per image pixel.
    double Scale() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void _PlaceOnScreen(int slot);
    void _ShowOnEveryWorkspace();

    QImage fImage;
    QImage fPicture;
    PressHandler fHandler;
    // A press of the primary button alone, reported on release unless it becomes a drag.
    bool fPressPending;
    QPoint fPressWhere;
    QPointF fPressScreen;
    // Moving the window by hand where the window manager cannot move it.
    bool fDragging;
    QPoint fDragOffset;
};

#endif // TRAY_WINDOW_H

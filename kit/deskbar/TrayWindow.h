#ifndef TRAY_WINDOW_H
#define TRAY_WINDOW_H

#include <SupportDefs.h>

#include <QImage>
#include <QWidget>

#include <functional>

// Kit-internal, display thread only: a tray item shown in a small always-on-top window of its
// own, for desktops without a tray. The image is scaled by whole pixels, sharp at any density.
class TrayWindow : public QWidget
{
    Q_OBJECT

public:
    // Presses report the buttons held (B_PRIMARY_MOUSE_BUTTON, ...) and the point in the
    // image's own pixels.
    typedef std::function<void(uint32 buttons, QPoint where)> PressHandler;

    TrayWindow(const QString& name, int slot, PressHandler handler);

    void SetImage(const QImage& image);
    const QImage& Image() const;
    // Screen pixels per image pixel.
    double Scale() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void _PlaceOnScreen(int slot);

    QImage fImage;
    PressHandler fHandler;
};

#endif // TRAY_WINDOW_H

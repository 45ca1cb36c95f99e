#include "TrayWindow.h"

#include <InterfaceDefs.h>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

namespace {
// In device-independent pixels: twice the tray view's 16 x 16.
constexpr int kWindowSide = 32;
constexpr int kScreenMargin = 8;
} // namespace

TrayWindow::TrayWindow(const QString& name, int slot, PressHandler handler)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus),
      fHandler(std::move(handler))
{
    setObjectName(QStringLiteral("corvane-tray-item"));
    setWindowTitle(name);
    setToolTip(name);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(kWindowSide, kWindowSide);
    _PlaceOnScreen(slot);
}

void TrayWindow::SetImage(const QImage& image)
{
    fImage = image;
    update();
}

const QImage& TrayWindow::Image() const
{
    return fImage;
}

double TrayWindow::Scale() const
{
    if (fImage.isNull())
        return 1.0;
    return static_cast<double>(width()) / fImage.width();
}

void TrayWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (fImage.isNull())
        painter.fillRect(rect(), palette().window());
    else
        painter.drawImage(rect(), fImage);
}

void TrayWindow::mousePressEvent(QMouseEvent* event)
{
    uint32 buttons = 0;
    if (event->buttons() & Qt::LeftButton)
        buttons |= B_PRIMARY_MOUSE_BUTTON;
    if (event->buttons() & Qt::RightButton)
        buttons |= B_SECONDARY_MOUSE_BUTTON;
    if (event->buttons() & Qt::MiddleButton)
        buttons |= B_TERTIARY_MOUSE_BUTTON;
    const double scale = Scale();
    const QPoint where(static_cast<int>(event->position().x() / scale),
                       static_cast<int>(event->position().y() / scale));
    if (fHandler)
        fHandler(buttons, where);
    event->accept();
}

void TrayWindow::_PlaceOnScreen(int slot)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect area = screen->availableGeometry();
    move(area.right() - kScreenMargin - (slot + 1) * kWindowSide - slot * kScreenMargin + 1,
         area.bottom() - kScreenMargin - kWindowSide + 1);
}

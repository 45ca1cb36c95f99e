// The text of a tooltip as Qt draws it on this display, for the tests to hold against what is on
// screen: "corvane-tip-picture WIDTH HEIGHT TEXT" writes "base RRGGBB" (the tooltip's
// background) on a line and then, as a binary PPM, the text centred in a picture of that size
// on that background, in the tooltip's font and colour.
#include <QApplication>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPalette>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: corvane-tip-picture WIDTH HEIGHT TEXT\n");
        return 2;
    }
    QApplication application(argc, argv);
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    const QPalette palette = QApplication::palette("QTipLabel");
    const QColor base = palette.color(QPalette::ToolTipBase);

    QImage picture(width, height, QImage::Format_ARGB32_Premultiplied);
    picture.fill(base);
    QPainter painter(&picture);
    painter.setFont(QApplication::font("QTipLabel"));
    painter.setPen(palette.color(QPalette::ToolTipText));
    painter.drawText(picture.rect(), Qt::AlignCenter, QString::fromUtf8(argv[3]));
    painter.end();

    std::printf("base %02x%02x%02x\nP6 %d %d 255\n", base.red(), base.green(), base.blue(), width,
                height);
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    for (int y = 0; y < height; y++)
        std::fwrite(rgb.constScanLine(y), 3, static_cast<size_t>(width), stdout);
    // Before anything that runs at the exit (a leak checker's report) can end the process.
    std::fflush(stdout);
    return 0;
}

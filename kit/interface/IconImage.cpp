/*
 * Draws SVG bytes into a square image, hiding the tile group first when only the figure is wanted.
 */
#include "IconImage.h"

#include <QPainter>
#include <QSvgRenderer>

namespace BPrivate {

QImage RenderIcon(const QByteArray& svg, int size, IconPart part)
{
    if (size <= 0)
        return QImage();
    QByteArray source = svg;
    // The match is textual: the tile stays visible unless id is the group's first attribute.
    if (part == kFigureOnly)
        source.replace("<g id=\"tile\"", "<g id=\"tile\" display=\"none\"");
    QSvgRenderer renderer(source);
    if (!renderer.isValid())
        return QImage();
    // Painted premultiplied, then converted to plain ARGB32 for the caller.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

} // namespace BPrivate

#ifndef ICON_IMAGE_H
#define ICON_IMAGE_H

#include <QByteArray>
#include <QImage>

// Kit-internal: the program's icon drawn from its SVG source at any size. The source's group
// "tile" is the ground of the application icon; the group "figure" is what the tray draws over
// its tint.
namespace BPrivate {

enum IconPart
{
    kIconWithTile,
    kFigureOnly,
};

// A size x size ARGB32 image, transparent where the icon draws nothing; a null image when the
// source is not SVG that Qt can draw or the size is not positive.
QImage RenderIcon(const QByteArray& svg, int size, IconPart part);

} // namespace BPrivate

#endif // ICON_IMAGE_H

// corvane-icon-export <program> <folder> [<name>]: writes the program's 32 x 32 icon, read from
// the resources built into its file, as <folder>/<N>x<N>/apps/<name>.png in the sizes of the
// freedesktop icon theme, scaled by nearest neighbour.
#include <QDir>
#include <QImage>
#include <QString>

#include <cstdio>

#include <Bitmap.h>
#include <BitmapImage.h>
#include <Node.h>
#include <NodeInfo.h>

namespace {
constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
}

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s <program> <folder> [<name>]\n", argv[0]);
        return 2;
    }
    const QString name = QString::fromLocal8Bit(argc == 4 ? argv[3] : "corvane-log-viewer");

    BNode node(argv[1]);
    BNodeInfo info(&node);
    BBitmap icon(BRect(0, 0, 31, 31), B_CMAP8);
    const status_t status = info.GetIcon(&icon, B_LARGE_ICON);
    if (status != B_OK) {
        std::fprintf(stderr, "%s: %s carries no 32 x 32 icon (error %d)\n", argv[0], argv[1],
                     static_cast<int>(status));
        return 1;
    }
    const QImage image = BPrivate::ImageFromBitmap(&icon);

    const QDir folder(QString::fromLocal8Bit(argv[2]));
    for (int size : kSizes) {
        const QString sizeFolder = QStringLiteral("%1x%1/apps").arg(size);
        const QString path = folder.filePath(sizeFolder + QLatin1Char('/') + name + ".png");
        if (!folder.mkpath(sizeFolder) || !BPrivate::ScaledIcon(image, size).save(path, "PNG")) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], qPrintable(path));
            return 1;
        }
    }
    return 0;
}

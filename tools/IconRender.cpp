// corvane-icon-render: draws the program's icon from its SVG source.
//
//   corvane-icon-render theme <svg> <folder> [<name>]
//       <folder>/<N>x<N>/apps/<name>.png for every size of the freedesktop icon theme that the
//       desktop shows, and <folder>/scalable/apps/<name>.svg.
//   corvane-icon-render resources <svg> <header>
//       a header with the 16 x 16 and 32 x 32 icons of the program's resources, quantised to
//       the B_CMAP8 colour map, and the SVG text itself for drawing at other sizes.
//
// The mini icon is the figure alone, so that the tray's tint shows around it; the large icon
// and the theme's icons are the figure on its tile.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QSvgRenderer>

#include <cstdio>
#include <cstdlib>

#include <ColorMap.h>
#include <IconImage.h>

namespace {

constexpr int kThemeSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// A pixel at least half covered takes the nearest colour of the map; the rest is transparent.
uint8 QuantisedPixel(QRgb pixel)
{
    if (qAlpha(pixel) < 128)
        return B_TRANSPARENT_MAGIC_CMAP8;
    return BPrivate::IndexForColor(static_cast<uint8>(qRed(pixel)),
                                   static_cast<uint8>(qGreen(pixel)),
                                   static_cast<uint8>(qBlue(pixel)));
}

int Fail(const char* format, const QString& argument)
{
    std::fprintf(stderr, "corvane-icon-render: ");
    std::fprintf(stderr, format, qPrintable(argument));
    std::fprintf(stderr, "\n");
    return 1;
}

QString ArrayText(const QImage& image)
{
    QString text;
    for (int y = 0; y < image.height(); y++) {
        text += QStringLiteral("   ");
        for (int x = 0; x < image.width(); x++)
            text += QStringLiteral(" %1,").arg(QuantisedPixel(image.pixel(x, y)), 3);
        text += QLatin1Char('\n');
    }
    return text;
}

// The SVG as a C++ string literal, one source line per line of the file.
QString LiteralText(const QByteArray& source)
{
    QString text;
    for (const QByteArray& line : source.split('\n')) {
        QString escaped;
        for (char character : line) {
            if (character == '\\' || character == '"')
                escaped += QLatin1Char('\\');
            escaped += QLatin1Char(character);
        }
        text += QStringLiteral("    \"%1\\n\"\n").arg(escaped);
    }
    return text;
}

int WriteTheme(const QByteArray& source, const QString& svgPath, const QString& folderPath,
               const QString& name)
{
    const QDir folder(folderPath);
    for (int size : kThemeSizes) {
        const QString sizeFolder = QStringLiteral("%1x%1/apps").arg(size);
        const QString path = folder.filePath(sizeFolder + QLatin1Char('/') + name + ".png");
        const QImage image = BPrivate::RenderIcon(source, size, BPrivate::kIconWithTile);
        if (image.isNull())
            return Fail("cannot draw %s", svgPath);
        if (!folder.mkpath(sizeFolder) || !image.save(path, "PNG"))
            return Fail("cannot write %s", path);
    }
    const QString scalable = folder.filePath(QStringLiteral("scalable/apps/") + name + ".svg");
    QFile::remove(scalable);
    if (!folder.mkpath(QStringLiteral("scalable/apps")) || !QFile::copy(svgPath, scalable))
        return Fail("cannot write %s", scalable);
    return 0;
}

int WriteResources(const QByteArray& source, const QString& svgPath, const QString& headerPath)
{
    const QImage mini = BPrivate::RenderIcon(source, 16, BPrivate::kFigureOnly);
    const QImage large = BPrivate::RenderIcon(source, 32, BPrivate::kIconWithTile);
    if (mini.isNull() || large.isNull())
        return Fail("cannot draw %s", svgPath);

    QString text = QStringLiteral(
        "// Drawn by corvane-icon-render from data/icons/corvane-log-viewer.svg; do not edit.\n"
        "#include <SupportDefs.h>\n\n#include <array>\n\n"
        "namespace {\n\n");
    text += QStringLiteral("constexpr std::array<uint8, 256> kMiniIconData = {\n") +
            ArrayText(mini) + QStringLiteral("};\n\n");
    text += QStringLiteral("constexpr std::array<uint8, 1024> kLargeIconData = {\n") +
            ArrayText(large) + QStringLiteral("};\n\n");
    text += QStringLiteral("constexpr char kVectorIconData[] =\n") + LiteralText(source) +
            QStringLiteral("    ;\n\n} // namespace\n");

    QSaveFile header(headerPath);
    if (!header.open(QIODevice::WriteOnly) || header.write(text.toUtf8()) < 0 || !header.commit())
        return Fail("cannot write %s", headerPath);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr,
                     "usage: %s theme <svg> <folder> [<name>]\n"
                     "       %s resources <svg> <header>\n",
                     argv[0], argv[0]);
        return 2;
    }
    // Drawing needs no screen.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication application(argc, argv);

    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString svgPath = QString::fromLocal8Bit(argv[2]);
    const QString target = QString::fromLocal8Bit(argv[3]);
    QFile svg(svgPath);
    if (!svg.open(QIODevice::ReadOnly))
        return Fail("cannot read %s", svgPath);
    const QByteArray source = svg.readAll();

    if (mode == QLatin1String("theme")) {
        const QString name =
            argc == 5 ? QString::fromLocal8Bit(argv[4]) : QStringLiteral("corvane-log-viewer");
        return WriteTheme(source, svgPath, target, name);
    }
    if (mode == QLatin1String("resources") && argc == 4)
        return WriteResources(source, svgPath, target);
    return Fail("unknown mode %s", mode);
}

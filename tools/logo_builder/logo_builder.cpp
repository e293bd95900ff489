// Renders a logo picture from its SVG source as a PNG of the size given, for "ui.dll".

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char **argv)
{
    // Qt picks its platform plugin while the application object is constructed, so the variable
    // has to be set before that. The offscreen plugin lets the tool run on a machine without a
    // display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: logo_builder <source.svg> <width> <height> <output.png>\n");
        return 2;
    }
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    bool widthOk = false;
    bool heightOk = false;
    const int width = QByteArray(argv[2]).toInt(&widthOk);
    const int height = QByteArray(argv[3]).toInt(&heightOk);
    if (!renderer.isValid() || !widthOk || !heightOk || width <= 0 || height <= 0) {
        std::fprintf(stderr, "logo_builder: %s is not a valid SVG picture or the size is wrong\n",
                     argv[1]);
        return 1;
    }
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner block destroys the painter, which ends painting on the image, before the image
        // is saved.
        QPainter painter(&image);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        // The drawing is stretched to the whole rectangle; its proportions survive only when width
        // and height match them.
        renderer.render(&painter, QRectF(0, 0, width, height));
    }
    if (!image.save(QString::fromLocal8Bit(argv[4]), "PNG")) {
        std::fprintf(stderr, "logo_builder: can't write %s\n", argv[4]);
        return 1;
    }
    return 0;
}

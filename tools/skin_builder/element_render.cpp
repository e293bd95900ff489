/*
 * Turns an element's SVG source into the picture for one DPI step, and checks that a picture meant
 * to be stretched as a frame has a uniform middle. An element with frames becomes a horizontal
 * strip of the same drawing, turned a little further in each cell. Failures come back as a null
 * image or false, with the reason in error.
 */
#include "element_render.h"

#include <QPainter>
#include <QSvgRenderer>

#include <cstdlib>

QImage RenderElement(const ElementSource &element, int step, QString &error)
{
    QSvgRenderer renderer(element.File);
    if (!renderer.isValid()) {
        error = QStringLiteral("%1 is not a valid SVG picture").arg(element.File);
        return {};
    }
    const QSize size = ElementPictureSize(element, step);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        error =
            QStringLiteral("no memory for a %1×%2 picture").arg(size.width()).arg(size.height());
        return {};
    }
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // Frames is 0 for a plain picture, which is drawn once, unrotated, over the full width.
    const int frames = std::max(element.Frames, 1);
    const qreal side = size.height();
    const qreal frameWidth = static_cast<qreal>(size.width()) / frames;
    for (int k = 0; k < frames; ++k) {
        painter.save();
        if (element.Frames > 0) {
            // The origin moves to the centre of the cell, turns, and moves back by half a cell, so
            // the drawing spins about its own centre. In a 128×16 strip of 8 frames, frame 2 is
            // centred at x = 40 and turned by 90 degrees.
            painter.translate(k * frameWidth + frameWidth / 2, side / 2);
            painter.rotate(360.0 * k / frames);
            painter.translate(-frameWidth / 2, -side / 2);
        }
        painter.setClipRect(QRectF(0, 0, frameWidth, side));
        renderer.render(&painter, QRectF(0, 0, frameWidth, side));
        painter.restore();
    }
    return image;
}

namespace
{

// Premultiplied pixels that differ by a shade nobody sees count as the same: the rasteriser's
// coverage of a straight edge may wobble by one step.
bool same(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) <= 2 && std::abs(qGreen(a) - qGreen(b)) <= 2 &&
           std::abs(qBlue(a) - qBlue(b)) <= 2 && std::abs(qAlpha(a) - qAlpha(b)) <= 2;
}

} // namespace

bool CheckFramePicture(const QImage &picture, QSize insets, QString &error)
{
    const int w = picture.width();
    const int h = picture.height();
    const int hi = insets.width();
    const int vi = insets.height();
    // Insets of 6 need at least 13×13. This also guarantees that the reference pixels at hi and vi
    // below lie in the middle part.
    if (w < 2 * hi + 1 || h < 2 * vi + 1) {
        error = QStringLiteral("a %1×%2 picture has no room for corners of %3×%4 and a centre")
                    .arg(w)
                    .arg(h)
                    .arg(hi)
                    .arg(vi);
        return false;
    }
    const auto pixel = [&](int x, int y) { return picture.pixel(x, y); };
    // Each pixel is compared with the first middle column, not with its neighbour, so a slow
    // gradient can't pass in small steps. With w = 20 and hi = 6, columns 7 to 13 must match
    // column 6.
    for (int y = 0; y < h; ++y)
        for (int x = hi + 1; x < w - hi; ++x)
            if (!same(pixel(x, y), pixel(hi, y))) {
                error = QStringLiteral("row %1 changes at column %2, inside the stretched part "
                                       "(corner inset %3)")
                            .arg(y)
                            .arg(x)
                            .arg(hi);
                return false;
            }
    for (int x = 0; x < w; ++x)
        for (int y = vi + 1; y < h - vi; ++y)
            if (!same(pixel(x, y), pixel(x, vi))) {
                error = QStringLiteral("column %1 changes at row %2, inside the stretched part "
                                       "(corner inset %3)")
                            .arg(x)
                            .arg(y)
                            .arg(vi);
                return false;
            }
    return true;
}

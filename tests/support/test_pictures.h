#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <cstdlib>

namespace torva::test
{

// The file of a picture of one colour, in a format Qt writes ("PNG", "JPG").
inline QByteArray PictureOf(const char *format, int width, int height, QRgb color)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 95);
    return bytes;
}

// Colours close enough to be taken for each other after scaling, blending and JPEG.
inline bool Near(QRgb pixel, QRgb color)
{
    return std::abs(qRed(pixel) - qRed(color)) + std::abs(qGreen(pixel) - qGreen(color)) +
               std::abs(qBlue(pixel) - qBlue(color)) <
           60;
}

// The box around what is drawn on a plain background in a rectangle of a picture: the pixels
// whose grey differs much from the rectangle's top left one. Empty when there are none.
inline QRect InkBox(const QImage &picture, const QRect &area)
{
    const QRect within = area.intersected(picture.rect());
    if (within.isEmpty())
        return QRect();
    const int background = qGray(picture.pixel(within.topLeft()));
    QRect box;
    for (int y = within.top(); y <= within.bottom(); ++y) {
        for (int x = within.left(); x <= within.right(); ++x) {
            if (std::abs(qGray(picture.pixel(x, y)) - background) > 40)
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

} // namespace torva::test

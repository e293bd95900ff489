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

} // namespace torva::test

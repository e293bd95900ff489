/*
 * Owns the pixel memory behind a Bitmap and converts it between formats. New sizes go through
 * setFormatAndSize, which derives the stride and builds the buffer before it touches a member, so
 * a refusal leaves the bitmap as it was. Conversion runs pixel by pixel into a second Bitmap, or
 * through QImage when the target has 8 bits, and image() lends the same memory to Qt without a
 * copy. No method here takes lock_, so locking is up to the caller.
 */
#include "platform/bitmap.h"

#include <cstring>
#include <new>
#include <utility>

int32_t PixelFormatBits(TPixelFormat format)
{
    switch (format) {
    case pf8bit:
        return 8;
    case pf24bit:
        return 24;
    case pf32bit:
        return 32;
    case pfDevice:
        break;
    }
    return -1;
}

int32_t BytesPerScanline(int32_t width, int32_t bits)
{
    if (width < 0 || bits <= 0)
        return 0;
    // Rounds up to whole 32-bit words, in 64 bits so that a large width can't overflow: 5 pixels
    // of 24 bits are 120 bits, rounded to 128, which makes 16 bytes.
    const int64_t bytes = ((static_cast<int64_t>(width) * bits + 31) & ~int64_t{31}) / 8;
    return bytes > INT32_MAX ? 0 : static_cast<int32_t>(bytes);
}

bool PictureSizeAllowed(int64_t width, int64_t height)
{
    return width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide &&
           width * height <= kMaxPicturePixels;
}

bool DataCanHold(int64_t amount, int64_t dataSize, int64_t maxPerByte)
{
    if (amount <= 0)
        return true;
    if (dataSize <= 0 || maxPerByte <= 0)
        return false;
    // Divides because dataSize * maxPerByte could overflow. For 10 units at 4 per byte, 3 bytes
    // pass (10 / 4 = 2 < 3), but 2 bytes fail because 2 units remain.
    return amount / maxPerByte < dataSize ||
           (amount / maxPerByte == dataSize && amount % maxPerByte == 0);
}

Bitmap::Bitmap(int32_t width, int32_t height, TPixelFormat format)
{
    setFormatAndSize(format, width, height);
}

Bitmap::Bitmap(Bitmap &&other) noexcept
{
    *this = std::move(other);
}

Bitmap &Bitmap::operator=(Bitmap &&other) noexcept
{
    if (&other == this)
        return *this;
    pixels_ = std::move(other.pixels_);
    colors_ = std::move(other.colors_);
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
    stride_ = std::exchange(other.stride_, 0);
    format_ = other.format_;
    // The source is left at size 0 but keeps its format, so a later setSize() can give it pixels
    // again.
    other.pixels_.clear();
    return *this;
}

bool Bitmap::setFormatAndSize(TPixelFormat format, int32_t width, int32_t height)
{
    if (width < 0 || height < 0)
        return false;
    // A zero side counts as 1, so 0 x 20000 is still refused for its height, while 0 x 0 skips the
    // check because clear() relies on it.
    if ((width != 0 || height != 0) && !PictureSizeAllowed(std::max(width, 1), std::max(height, 1)))
        return false;
    const int32_t bits = PixelFormatBits(format);
    // pfDevice has -1 bits and so a stride of 0: its buffer stays empty while the size is still
    // recorded.
    const int32_t stride = bits > 0 ? BytesPerScanline(width, bits) : 0;
    std::vector<uint8_t> pixels;
    try {
        pixels.assign(static_cast<size_t>(stride) * static_cast<size_t>(height), 0);
    } catch (const std::bad_alloc &) {
        return false;
    }
    // Everything that can fail lies above; from here on the members change together.
    pixels_.swap(pixels);
    width_ = width;
    height_ = height;
    stride_ = stride;
    format_ = format;
    if (format != pf8bit)
        colors_.clear();
    return true;
}

bool Bitmap::setSize(int32_t width, int32_t height)
{
    if (width == width_ && height == height_)
        return true;
    return setFormatAndSize(format_, width, height);
}

void Bitmap::clear()
{
    setFormatAndSize(format_, 0, 0);
}

bool Bitmap::setPixelFormat(TPixelFormat format)
{
    if (format == format_)
        return true;
    // Without pixels on one of the two sides there is nothing to convert. The size is kept and the
    // buffer starts as zeros, so a change to pfDevice drops the picture.
    if (format_ == pfDevice || format == pfDevice || empty())
        return setFormatAndSize(format, width_, height_);

    if (format == pf8bit) {
        const QImage indexed = image().convertToFormat(QImage::Format_Indexed8);
        if (indexed.isNull())
            return false;
        return assign(indexed);
    }

    // Sized in a second step because the constructor ignores the result of setFormatAndSize, and a
    // failed allocation must be noticed here.
    Bitmap converted(0, 0, format);
    if (!converted.setSize(width_, height_))
        return false;
    for (int32_t y = 0; y < height_; ++y) {
        const uint8_t *src = scanLine(y);
        uint8_t *dst = converted.scanLine(y);
        for (int32_t x = 0; x < width_; ++x) {
            switch (format_) {
            case pf8bit: {
                // An index past the end of the colour table reads as opaque black.
                const QRgb c = src[x] < colors_.size() ? colors_[src[x]] : qRgb(0, 0, 0);
                const QRgb p = qPremultiply(c);
                dst[0] = static_cast<uint8_t>(qBlue(p));
                dst[1] = static_cast<uint8_t>(qGreen(p));
                dst[2] = static_cast<uint8_t>(qRed(p));
                if (format == pf32bit)
                    dst[3] = static_cast<uint8_t>(qAlpha(p));
                break;
            }
            // The formats differ and the target has 24 or 32 bits, so a 24-bit source means a
            // 32-bit target and dst[3] exists.
            case pf24bit:
                std::memcpy(dst, src + 3 * x, 3);
                dst[3] = 255;
                break;
            case pf32bit:
                std::memcpy(dst, src + 4 * x, 3);
                break;
            case pfDevice:
                break;
            }
            dst += format == pf32bit ? 4 : 3;
        }
    }
    // Width and height are equal on both sides and need no change; the old pixels are freed with
    // converted.
    pixels_.swap(converted.pixels_);
    stride_ = converted.stride_;
    format_ = format;
    colors_.clear();
    return true;
}

bool Bitmap::assign(const Bitmap &source)
{
    if (&source == this)
        return true;
    std::vector<uint8_t> pixels;
    try {
        pixels = source.pixels_;
    } catch (const std::bad_alloc &) {
        return false;
    }
    pixels_.swap(pixels);
    width_ = source.width_;
    height_ = source.height_;
    stride_ = source.stride_;
    format_ = source.format_;
    colors_ = source.colors_;
    return true;
}

bool Bitmap::assign(const QImage &image)
{
    if (image.isNull()) {
        clear();
        return true;
    }
    TPixelFormat format = pf24bit;
    QImage::Format target = QImage::Format_BGR888;
    if (image.hasAlphaChannel()) {
        format = pf32bit;
        target = QImage::Format_ARGB32_Premultiplied;
    } else if (image.format() == QImage::Format_Indexed8) {
        format = pf8bit;
        target = QImage::Format_Indexed8;
    }
    const QImage source = image.convertToFormat(target);
    if (source.isNull() || !setFormatAndSize(format, source.width(), source.height()))
        return false;
    // Leaves out the row padding, as each side finds its rows by its own stride.
    const size_t rowBytes = static_cast<size_t>(source.width()) * (PixelFormatBits(format) / 8);
    for (int32_t y = 0; y < height_; ++y)
        std::memcpy(scanLine(y), source.constScanLine(y), rowBytes);
    if (format == pf8bit)
        colors_ = source.colorTable();
    return true;
}

QImage::Format Bitmap::imageFormat() const
{
    switch (format_) {
    case pf8bit:
        return QImage::Format_Indexed8;
    case pf24bit:
        return QImage::Format_BGR888;
    case pf32bit:
        return QImage::Format_ARGB32_Premultiplied;
    case pfDevice:
        break;
    }
    return QImage::Format_Invalid;
}

// A template so that one body serves both image() overloads: mutable bytes select the QImage
// constructor that writes through to the pixels, const bytes the read-only one.
template <typename Bits> QImage Bitmap::wrap(Bits *bits) const
{
    if (format_ == pfDevice || empty())
        return QImage();
    QImage result(bits, width_, height_, stride_, imageFormat());
    if (format_ == pf8bit)
        result.setColorTable(colors_);
    return result;
}

QImage Bitmap::image()
{
    return wrap(bits());
}

QImage Bitmap::image() const
{
    // Over const bytes QImage copies before any change, so the bitmap stays as it is.
    return wrap(bits());
}

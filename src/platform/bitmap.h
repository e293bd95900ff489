#pragma once

#include <QImage>
#include <QList>
#include <QRgb>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// Pixel formats of a Bitmap. pfDevice is a bitmap whose format was never chosen: it keeps a size
// but holds no pixels until it gets one of the other formats.
enum TPixelFormat : uint8_t { pfDevice, pf8bit, pf24bit, pf32bit };

// 8, 24 or 32; -1 for pfDevice.
int32_t PixelFormatBits(TPixelFormat format);

// Length of one row of Width pixels of Bits each, padded to a multiple of 4 bytes; 0 when the
// values make no sense or the row would not fit in 32 bits.
int32_t BytesPerScanline(int32_t width, int32_t bits);

// No picture from outside is decoded or made larger than this: a hostile header must not make
// us reserve gigabytes.
constexpr int32_t kMaxPictureSide = 16384;
constexpr int64_t kMaxPicturePixels = 100'000'000;
bool PictureSizeAllowed(int64_t width, int64_t height);

// Whether dataSize bytes of a format that spends at least one byte on every maxPerByte units
// (pixels, blocks, bytes of rows) can hold `amount` of them. Decoders ask before they reserve
// anything of the picture's size: a few bytes that state a huge picture must cost nothing.
bool DataCanHold(int64_t amount, int64_t dataSize, int64_t maxPerByte);

// A picture in memory with rows padded to 4 bytes, row 0 at the top. 24-bit pixels are the bytes
// blue, green, red; 32-bit pixels blue, green, red, alpha with the colour premultiplied by the
// alpha (the same bytes as QImage::Format_ARGB32_Premultiplied); 8-bit pixels index the colour
// table. Workers that fill a bitmap another thread may draw hold lock() meanwhile.
class Bitmap
{
public:
    Bitmap() = default;
    Bitmap(int32_t width, int32_t height, TPixelFormat format);
    Bitmap(const Bitmap &) = delete;
    Bitmap &operator=(const Bitmap &) = delete;
    // Moves the pixels; the lock stays with each object. Nobody may hold either lock meanwhile.
    Bitmap(Bitmap &&other) noexcept;
    Bitmap &operator=(Bitmap &&other) noexcept;

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    TPixelFormat pixelFormat() const { return format_; }
    bool empty() const { return width_ == 0 || height_ == 0; }
    // Bytes per row; 0 for pfDevice.
    int32_t stride() const { return stride_; }

    uint8_t *bits() { return pixels_.data(); }
    const uint8_t *bits() const { return pixels_.data(); }
    size_t byteCount() const { return pixels_.size(); }
    uint8_t *scanLine(int32_t y) { return pixels_.data() + static_cast<size_t>(y) * stride_; }
    const uint8_t *scanLine(int32_t y) const
    {
        return pixels_.data() + static_cast<size_t>(y) * stride_;
    }

    // New pixels are zero (transparent black at 32 bits). False, and nothing changed, for a
    // negative size, one above the picture limit, or when memory runs out.
    bool setSize(int32_t width, int32_t height);
    // Converts the pixels: 24 to 32 bits makes them opaque, 32 to 24 keeps the premultiplied
    // colour (as if drawn over black), to 8 bits quantises to a colour table.
    bool setPixelFormat(TPixelFormat format);
    bool setFormatAndSize(TPixelFormat format, int32_t width, int32_t height);
    void clear();

    const QList<QRgb> &colorTable() const { return colors_; }
    void setColorTable(const QList<QRgb> &colors) { colors_ = colors; }

    // Copies format, size, pixels and colour table.
    bool assign(const Bitmap &source);
    // Takes a picture's pixels: 32 bits when it has an alpha channel, 8 bits when it is an
    // indexed picture without one, 24 bits otherwise.
    bool assign(const QImage &image);

    // A QImage over the bitmap's own pixels, for drawing on or from it without a copy. It stays
    // valid until the bitmap's size or format changes. Null for pfDevice or an empty bitmap.
    QImage image();
    QImage image() const;
    QImage toImage() const { return image().copy(); }

    std::recursive_mutex &lock() const { return lock_; }

private:
    QImage::Format imageFormat() const;
    template <typename Bits> QImage wrap(Bits *bits) const;

    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t stride_ = 0;
    TPixelFormat format_ = pfDevice;
    std::vector<uint8_t> pixels_;
    QList<QRgb> colors_;
    mutable std::recursive_mutex lock_;
};

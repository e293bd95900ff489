/*
 * Changes the alpha and colour of 32-bit pixels in place, mixes two colours, and fills bitmaps
 * from raw rows. Colour is scaled by alpha through one shared lookup table, so the operations
 * round alike. Pixels are stored as blue, green, red, alpha, and each bitmap operation first
 * checks the format and returns without a change if it does not fit. Several operations read the
 * stored colour as straight, so the order in which a caller applies them matters.
 */
#include "platform/pixel_ops.h"

#include <cmath>
#include <cstring>

namespace
{

// Adding 127 before the division rounds to nearest: for alpha 128, colour 100 gives 12927 / 255 =
// 50 and colour 101 gives 13055 / 255 = 51.
constexpr TAlphaTable buildAlphaTable()
{
    TAlphaTable table{};
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c < 256; ++c)
            table[a][c] = static_cast<uint8_t>((a * c + 127) / 255);
    return table;
}

// Takes the colour as straight and leaves the alpha byte to the caller. Running it twice on one
// pixel scales the colour twice.
inline void premultiply(uint8_t *pixel, uint8_t alpha)
{
    const auto &row = AlphaTable[alpha];
    pixel[0] = row[pixel[0]];
    pixel[1] = row[pixel[1]];
    pixel[2] = row[pixel[2]];
}

inline void setTransparent(uint8_t *pixel)
{
    pixel[0] = pixel[1] = pixel[2] = pixel[3] = 0;
}

bool usable32(const Bitmap &bitmap)
{
    return bitmap.pixelFormat() == pf32bit && !bitmap.empty();
}

QRect clipped(const Bitmap &bitmap, const QRect &rect)
{
    return rect.intersected(QRect(0, 0, bitmap.width(), bitmap.height()));
}

} // namespace

const TAlphaTable AlphaTable = buildAlphaTable();

TColor BlendColors(TColor color1, TColor color2, uint8_t weight)
{
    if (weight == 0)
        return color2;
    const uint32_t c1 = static_cast<uint32_t>(ColorToRGB(color1));
    const uint32_t c2 = static_cast<uint32_t>(ColorToRGB(color2));
    const uint32_t w = weight;
    const uint32_t v = 255 - weight;
    // Red and blue share one multiplication. A channel's weighted sum is at most 255 × 255 =
    // 65025, which fits in 16 bits, so blue cannot carry into red; the masks then keep the high
    // byte of each sum. As the weights add up to 255 but the shift divides by 256, two channels of
    // 200 give 51000 >> 8 = 199.
    const uint32_t redBlue = ((c1 & 0xFF00FF) * w + (c2 & 0xFF00FF) * v) & 0xFF00FF00;
    const uint32_t green = ((c1 & 0xFF00) * w + (c2 & 0xFF00) * v) & 0xFF0000;
    return static_cast<TColor>((redBlue + green) >> 8);
}

void SetBitmapAlpha(Bitmap &bitmap, uint8_t alpha)
{
    if (!usable32(bitmap))
        return;
    for (int32_t y = 0; y < bitmap.height(); ++y) {
        uint8_t *p = bitmap.scanLine(y);
        for (int32_t x = 0; x < bitmap.width(); ++x, p += 4) {
            // Alpha 0 is left out of this shortcut because a pixel may have alpha 0 and still hold
            // colour bytes, which have to be cleared.
            if (p[3] == alpha && alpha != 0)
                continue;
            if (alpha == 0) {
                setTransparent(p);
                continue;
            }
            p[3] = alpha;
            if (alpha != 255)
                premultiply(p, alpha);
        }
    }
}

void SetRectAlpha(Bitmap &bitmap, const QRect &rect, bool useKey, TColor key, uint8_t alpha)
{
    if (!usable32(bitmap))
        return;
    // The clipping keeps the row pointers inside the bitmap. QRect's right() and bottom() are the
    // last column and row inside it, hence the <= in the loops.
    const QRect r = clipped(bitmap, rect);
    if (r.isEmpty())
        return;
    const uint8_t keyBlue = ColorBlue(key);
    const uint8_t keyGreen = ColorGreen(key);
    const uint8_t keyRed = ColorRed(key);
    for (int32_t y = r.top(); y <= r.bottom(); ++y) {
        uint8_t *p = bitmap.scanLine(y) + 4 * r.left();
        for (int32_t x = r.left(); x <= r.right(); ++x, p += 4) {
            // The key is compared with the stored bytes before this pixel is scaled, so key pixels
            // must still have their plain colour on entry.
            if ((useKey && p[0] == keyBlue && p[1] == keyGreen && p[2] == keyRed) || alpha == 0) {
                setTransparent(p);
                continue;
            }
            p[3] = alpha;
            if (alpha != 255)
                premultiply(p, alpha);
        }
    }
}

void ApplyAlphaMask(Bitmap &bitmap, const Bitmap &mask, const QRect &maskRect)
{
    if (!usable32(bitmap) || mask.pixelFormat() != pf32bit)
        return;
    if (bitmap.width() != maskRect.width() || bitmap.height() != maskRect.height())
        return;
    if (!QRect(0, 0, mask.width(), mask.height()).contains(maskRect))
        return;
    for (int32_t y = 0; y < bitmap.height(); ++y) {
        uint8_t *p = bitmap.scanLine(y);
        const uint8_t *m = mask.scanLine(maskRect.top() + y) + 4 * maskRect.left();
        for (int32_t x = 0; x < bitmap.width(); ++x, p += 4, m += 4) {
            // The mask's alpha says how much to remove: a pixel of alpha 200 under a mask of 100
            // drops to 155, while one of alpha 120 keeps its 120.
            const uint8_t cut = static_cast<uint8_t>(255 - m[3]);
            if (cut < p[3])
                p[3] = cut;
            if (p[3] == 0)
                setTransparent(p);
            else
                premultiply(p, p[3]);
        }
    }
}

void TintBitmapRect(Bitmap &bitmap, const QRect &rect, TColor color)
{
    if (!usable32(bitmap))
        return;
    const QRect r = clipped(bitmap, rect);
    const uint8_t red = ColorRed(color);
    const uint8_t green = ColorGreen(color);
    const uint8_t blue = ColorBlue(color);
    for (int32_t y = r.top(); y <= r.bottom() && !r.isEmpty(); ++y) {
        uint8_t *p = bitmap.scanLine(y) + 4 * r.left();
        for (int32_t x = r.left(); x <= r.right(); ++x, p += 4) {
            if (p[3] == 0)
                continue;
            // The old colour is not read, only the alpha, so tinting again with another colour
            // gives the same result as tinting once with it.
            const auto &row = AlphaTable[p[3]];
            p[0] = row[blue];
            p[1] = row[green];
            p[2] = row[red];
        }
    }
}

void TintGrayscale(Bitmap &surface, TColor color)
{
    if (!usable32(surface))
        return;
    const TColor tint = ColorToRGB(color);
    const uint8_t red = ColorRed(tint);
    const uint8_t green = ColorGreen(tint);
    const uint8_t blue = ColorBlue(tint);
    for (int32_t y = 0; y < surface.height(); ++y) {
        uint8_t *p = surface.scanLine(y);
        for (int32_t x = 0; x < surface.width(); ++x, p += 4) {
            // lrint rounds halves to even (the default rounding mode), as the levels expect.
            long level = std::lrint(0.299 * p[2] + 0.587 * p[1] + 0.114 * p[0]);
            // The weakening makes a step: level 159 becomes 118, while 160 stays 160.
            if (level < 160)
                level = std::lrint(static_cast<double>(level) * 0.74);
            const auto &row = AlphaTable[static_cast<uint8_t>(level)];
            p[0] = row[blue];
            p[1] = row[green];
            p[2] = row[red];
            p[3] = static_cast<uint8_t>(level);
        }
    }
}

bool BytesToBitmap(Bitmap &bitmap, const uint8_t *data, size_t dataSize, int32_t width,
                   int32_t height, int32_t stride)
{
    const TPixelFormat format = bitmap.pixelFormat();
    const bool copies = format == pf24bit || format == pf32bit;
    if (copies) {
        const int64_t rowBytes = static_cast<int64_t>(width) * (PixelFormatBits(format) / 8);
        if (width < 0 || height < 0 || stride < rowBytes)
            return false;
        // The last row needs only its pixels, not its padding: two rows of three 24-bit pixels at
        // stride 12 need 12 + 9 = 21 bytes. The sum is done in 64 bits so that it does not
        // overflow, and before setSize so that a refusal leaves the bitmap alone.
        if (height > 0 &&
            static_cast<uint64_t>(stride) * static_cast<uint64_t>(height - 1) + rowBytes > dataSize)
            return false;
    }
    if (!bitmap.setSize(width, height))
        return false;
    // With null data the bitmap is sized, its pixels are not written here, and the call still
    // succeeds.
    if (!copies || bitmap.empty() || data == nullptr)
        return true;
    const size_t rowBytes = static_cast<size_t>(width) * (PixelFormatBits(format) / 8);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t *dst = bitmap.scanLine(y);
        std::memcpy(dst, data + static_cast<size_t>(y) * stride, rowBytes);
        if (format != pf32bit)
            continue;
        for (int32_t x = 0; x < width; ++x, dst += 4) {
            if (dst[3] == 0)
                setTransparent(dst);
            else if (dst[3] != 255)
                premultiply(dst, dst[3]);
        }
    }
    return true;
}

/*
 * Turns bitmaps into packed 32-bit pixel buffers kept in a map. Add converts and stores; TryGet
 * hands out a descriptor pointing into the stored buffer. Draw works from that descriptor alone,
 * without a lookup, so the entry must still be there.
 */
#include "client/bitmap_cache.h"

#include <cstring>

namespace
{

bool HasTransparency(const Bitmap &bitmap)
{
    for (int32_t y = 0; y < bitmap.height(); ++y) {
        const uint8_t *pixel = bitmap.scanLine(y);
        for (int32_t x = 0; x < bitmap.width(); ++x, pixel += 4) {
            if (pixel[3] != 255)
                return true;
        }
    }
    return false;
}

} // namespace

bool TBitmapCache::Add(const QString &key, const Bitmap &bitmap)
{
    // Erasing first matters twice: emplace would keep an existing entry, and a failed Add must not
    // leave the old picture.
    Items.erase(key);
    const TPixelFormat format = bitmap.pixelFormat();
    if ((format != pf24bit && format != pf32bit) || bitmap.empty())
        return false;
    // Rows of 32-bit pixels need no padding. 24-bit pictures become opaque 32-bit ones here, once,
    // so that no draw has to convert them again.
    const size_t stride = size_t(bitmap.width()) * 4;
    PageBuffer pixels(stride * size_t(bitmap.height()));
    if (!pixels.valid())
        return false;
    for (int32_t y = 0; y < bitmap.height(); ++y) {
        const uint8_t *from = bitmap.scanLine(y);
        uint8_t *to = pixels.data() + stride * size_t(y);
        if (format == pf32bit) {
            std::memcpy(to, from, stride);
            continue;
        }
        // Source rows are fetched through scanLine, so their padding is skipped: three 24-bit
        // pixels read 9 bytes and write 12.
        for (int32_t x = 0; x < bitmap.width(); ++x, from += 3, to += 4) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            to[3] = 255;
        }
    }

    TEntry entry;
    entry.Item.Width = bitmap.width();
    entry.Item.Height = bitmap.height();
    entry.Item.PixelFormat = pf32bit;
    // The format test must come first: HasTransparency steps four bytes per pixel and would
    // overrun 24-bit rows.
    entry.Item.Opaque = format == pf24bit || !HasTransparency(bitmap);
    entry.Item.Bits = pixels.data();
    entry.Pixels = std::move(pixels);
    Items.emplace(key, std::move(entry));
    return true;
}

// On a miss item keeps its previous contents, so check the result.
bool TBitmapCache::TryGet(const QString &key, TBitmapItem &item) const
{
    const auto found = Items.find(key);
    if (found == Items.end())
        return false;
    item = found->second.Item;
    return true;
}

bool TBitmapCache::Contains(const QString &key) const
{
    return Items.find(key) != Items.end();
}

void TBitmapCache::Clear()
{
    Items.clear();
}

void TBitmapCache::Draw(const TBitmapItem &item, Canvas &canvas, const QRect &r)
{
    DrawPixels(canvas, r, item.Bits, item.Width, item.Height, item.PixelFormat, item.Opaque);
}

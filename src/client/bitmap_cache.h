#pragma once

#include "platform/bitmap.h"
#include "platform/page_pixels.h"

#include <QRect>
#include <QString>

#include <cstdint>
#include <unordered_map>

class Canvas;

// One cached picture. Bits belongs to the cache: rows top-down of premultiplied 32-bit pixels in
// the byte order of Bitmap; valid until its entry is replaced or cleared, or the cache goes.
struct TBitmapItem {
    int32_t Width = 0;
    int32_t Height = 0;
    TPixelFormat PixelFormat = pf32bit;
    // No transparent or translucent pixel (every 24-bit picture): it is drawn as a copy.
    bool Opaque = false;
    const uint8_t *Bits = nullptr;
};

// Decoded pictures kept as raw pixels by key (a picture's address), so that previews and
// stickers can be painted again and again without keeping a bitmap object per picture. Keys are
// compared exactly: two addresses that differ only in letter case are two entries. Main thread
// only.
class TBitmapCache
{
public:
    TBitmapCache() = default;
    TBitmapCache(const TBitmapCache &) = delete;
    TBitmapCache &operator=(const TBitmapCache &) = delete;

    // Stores a copy of a 24- or 32-bit bitmap's pixels under Key, as 32-bit pixels. An earlier
    // entry of Key is
    // gone whatever happens; false, with nothing stored, for any other format, an empty bitmap,
    // or when memory runs out.
    bool Add(const QString &key, const Bitmap &bitmap);
    bool TryGet(const QString &key, TBitmapItem &item) const;
    bool Contains(const QString &key) const;
    void Clear();
    size_t Count() const { return Items.size(); }

    // Paints the item stretched into R: opaque pictures copied and smoothed, others blended by
    // their alpha.
    static void Draw(const TBitmapItem &item, Canvas &canvas, const QRect &r);

private:
    struct TEntry {
        TBitmapItem Item;
        PageBuffer Pixels;
    };

    std::unordered_map<QString, TEntry> Items;
};

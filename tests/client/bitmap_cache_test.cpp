/*
 * Checks that TBitmapCache keeps its own 32-bit copy of each picture under a string key and draws
 * it correctly. Solid builds one-colour sources; Add stores them, TryGet fills a TBitmapItem with
 * size, pixels and the Opaque flag, and the static Draw paints that item on a Canvas. Some tests
 * read the stored bytes, others compare the drawn result.
 */
#include "client/bitmap_cache.h"

#include "platform/canvas.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

// fromRgba keeps the alpha of the colour, which fromRgb would ignore. The checks are EXPECT
// because gtest's ASSERT macros can only be used in functions returning void.
Bitmap Solid(TPixelFormat format, int32_t width, int32_t height, QRgb colour)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor::fromRgba(colour));
    Bitmap bitmap;
    EXPECT_TRUE(bitmap.assign(image));
    EXPECT_TRUE(bitmap.setPixelFormat(format));
    return bitmap;
}

TEST(BitmapCacheTest, KeepsACopyOf24BitRowsAsOpaque32BitPixels)
{
    TBitmapCache cache;
    // Three pixels of three bytes need three bytes more to align a row.
    Bitmap narrow = Solid(pf24bit, 3, 2, qRgb(10, 20, 30));
    ASSERT_EQ(narrow.stride(), 12);
    ASSERT_TRUE(cache.Add(QStringLiteral("k"), narrow));
    // Wiping the source after Add proves that the cached pixels are a copy.
    std::memset(narrow.bits(), 0, narrow.byteCount());

    TBitmapItem item;
    ASSERT_TRUE(cache.TryGet(QStringLiteral("k"), item));
    EXPECT_EQ(item.Width, 3);
    EXPECT_EQ(item.Height, 2);
    EXPECT_EQ(item.PixelFormat, pf32bit);
    EXPECT_TRUE(item.Opaque);
    for (int row = 0; row < 2; ++row) {
        // The 12 here is 3 pixels of 4 bytes without padding; it only happens to equal the padded
        // 24-bit row. Bytes are stored blue, green, red, alpha, so 30, 20, 10 read 1e 14 0a,
        // followed by ff.
        const uint8_t *p = item.Bits + row * 12;
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(p + 4 * x), 4),
                      QByteArray("\x1e\x14\x0a\xff"));
    }
}

TEST(BitmapCacheTest, OnlyPicturesWithoutAnyTransparencyAreOpaque)
{
    TBitmapCache cache;
    ASSERT_TRUE(cache.Add(QStringLiteral("solid"), Solid(pf32bit, 4, 4, qRgba(1, 2, 3, 255))));
    Bitmap holey = Solid(pf32bit, 4, 4, qRgba(1, 2, 3, 255));
    // Clears the second pixel of row 2; a single transparent pixel must be enough to lose Opaque.
    std::memset(holey.scanLine(2) + 4, 0, 4);
    ASSERT_TRUE(cache.Add(QStringLiteral("holey"), holey));

    TBitmapItem item;
    ASSERT_TRUE(cache.TryGet(QStringLiteral("solid"), item));
    EXPECT_TRUE(item.Opaque);
    ASSERT_TRUE(cache.TryGet(QStringLiteral("holey"), item));
    EXPECT_FALSE(item.Opaque);
    // Rows are 16 bytes long, so this is byte 39, the alpha of the cleared pixel. Byte 35 below
    // belongs to its left neighbour, which stays opaque.
    EXPECT_EQ(item.Bits[2 * 16 + 4 + 3], 0);
    EXPECT_EQ(item.Bits[2 * 16 + 3], 255);
}

TEST(BitmapCacheTest, RefusedPicturesLeaveNoEntryNotEvenAnOldOne)
{
    TBitmapCache cache;
    const QString key = QStringLiteral("https://pp.userapi.com/a.png");
    ASSERT_TRUE(cache.Add(key, Solid(pf24bit, 2, 2, qRgb(1, 1, 1))));
    Bitmap palette;
    ASSERT_TRUE(palette.setFormatAndSize(pf8bit, 2, 2));
    // A failed Add also removes what the key held, so an old picture is not shown in place of the
    // refused one.
    EXPECT_FALSE(cache.Add(key, palette));
    EXPECT_FALSE(cache.Contains(key));

    ASSERT_TRUE(cache.Add(key, Solid(pf24bit, 2, 2, qRgb(1, 1, 1))));
    EXPECT_FALSE(cache.Add(key, Bitmap()));
    EXPECT_FALSE(cache.Contains(key));
}

TEST(BitmapCacheTest, KeysDifferingInCaseAreTwoEntriesUntilCleared)
{
    TBitmapCache cache;
    ASSERT_TRUE(cache.Add(QStringLiteral("https://x/A.png"), Solid(pf24bit, 1, 1, qRgb(1, 0, 0))));
    ASSERT_TRUE(cache.Add(QStringLiteral("https://x/a.png"), Solid(pf32bit, 2, 1, qRgb(0, 1, 0))));
    // The same key again replaces its entry: the count stays 2 and the width becomes 5.
    ASSERT_TRUE(cache.Add(QStringLiteral("https://x/a.png"), Solid(pf32bit, 5, 1, qRgb(0, 1, 0))));
    EXPECT_EQ(cache.Count(), 2u);
    TBitmapItem item;
    ASSERT_TRUE(cache.TryGet(QStringLiteral("https://x/A.png"), item));
    EXPECT_EQ(item.Width, 1);
    ASSERT_TRUE(cache.TryGet(QStringLiteral("https://x/a.png"), item));
    EXPECT_EQ(item.Width, 5);

    cache.Clear();
    EXPECT_FALSE(cache.TryGet(QStringLiteral("https://x/a.png"), item));
    EXPECT_EQ(cache.Count(), 0u);
}

TEST(BitmapCacheTest, DrawsStretchedAndBlendedByAlpha)
{
    TBitmapCache cache;
    ASSERT_TRUE(cache.Add(QStringLiteral("red"), Solid(pf24bit, 2, 2, qRgb(255, 0, 0))));
    // Half-transparent blue.
    ASSERT_TRUE(cache.Add(QStringLiteral("blue"), Solid(pf32bit, 2, 2, qRgba(0, 0, 255, 128))));

    Bitmap target = Solid(pf32bit, 20, 10, qRgb(255, 255, 255));
    {
        // The inner scope ends the canvas before the target's pixels are read.
        Canvas canvas(target);
        TBitmapItem item;
        ASSERT_TRUE(cache.TryGet(QStringLiteral("red"), item));
        TBitmapCache::Draw(item, canvas, QRect(0, 0, 10, 10));
        ASSERT_TRUE(cache.TryGet(QStringLiteral("blue"), item));
        TBitmapCache::Draw(item, canvas, QRect(10, 0, 10, 10));
    }
    const QImage result = target.toImage();
    EXPECT_EQ(result.pixel(5, 5), qRgb(255, 0, 0));
    EXPECT_EQ(result.pixel(0, 9), qRgb(255, 0, 0));
    const QRgb blended = result.pixel(15, 5);
    // Alpha 128 leaves 127/255 of the white, about 127 in red and green, while blue adds up to 128
    // + 127 = 255. The tolerance allows for rounding.
    EXPECT_NEAR(qRed(blended), 127, 2);
    EXPECT_NEAR(qGreen(blended), 127, 2);
    EXPECT_EQ(qBlue(blended), 255);
}

// Storing 24-bit previews as 32-bit changes no pixel of what is drawn, at its own size or
// stretched.
TEST(BitmapCacheTest, Opaque32BitDrawsAs24BitPicturesDrewBefore)
{
    QImage pattern(7, 5, QImage::Format_ARGB32_Premultiplied);
    // Neighbouring pixels differ, so a shifted row or swapped channel would show. The mask keeps
    // blue in range: the largest product, 6 * 4 * 17 = 408, becomes 152.
    for (int y = 0; y < pattern.height(); ++y)
        for (int x = 0; x < pattern.width(); ++x)
            pattern.setPixel(x, y, qRgb(x * 36, y * 50, (x * y * 17) & 255));
    Bitmap picture;
    ASSERT_TRUE(picture.assign(pattern));
    ASSERT_TRUE(picture.setPixelFormat(pf24bit));
    TBitmapCache cache;
    ASSERT_TRUE(cache.Add(QStringLiteral("p"), picture));
    TBitmapItem item;
    ASSERT_TRUE(cache.TryGet(QStringLiteral("p"), item));

    // The first size is the picture's own; the second is no whole multiple of 7 by 5, so scaling
    // differences would show.
    for (const QRect dest : {QRect(3, 2, 7, 5), QRect(1, 1, 23, 17)}) {
        Bitmap drawn = Solid(pf32bit, 30, 20, qRgb(255, 255, 255));
        Bitmap before = Solid(pf32bit, 30, 20, qRgb(255, 255, 255));
        {
            Canvas canvas(drawn);
            TBitmapCache::Draw(item, canvas, dest);
            Canvas old(before);
            // The reference is drawn straight from the 24-bit rows. This QImage only wraps the
            // bytes of picture, and needs its stride because the rows are padded.
            old.stretchDraw(dest,
                            QImage(picture.bits(), 7, 5, picture.stride(), QImage::Format_BGR888));
        }
        EXPECT_EQ(drawn.toImage(), before.toImage()) << dest.width();
    }
}

} // namespace

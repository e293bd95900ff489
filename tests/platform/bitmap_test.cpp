/*
 * Checks pixel storage by writing known bytes or colours into small bitmaps and comparing the raw
 * rows afterwards. The cases cover row stride, the size limit, a QImage view over the same memory,
 * conversion between formats and the format chosen when a picture is assigned. Expected values are
 * in memory order, blue first, so a swapped channel fails as surely as a wrong value.
 */
#include "platform/bitmap.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace
{

// Strides round up to a multiple of four: three 24-bit pixels take 9 bytes and get 12, five 8-bit
// pixels get 8. pfDevice has no row bytes here, so its stride and byte count are zero.
TEST(Bitmap, RowsArePaddedToFourBytes)
{
    struct Case {
        TPixelFormat format;
        int32_t width;
        int32_t stride;
    };
    const Case cases[] = {
        {pf24bit, 1, 4}, {pf24bit, 3, 12}, {pf24bit, 4, 12}, {pf8bit, 5, 8},
        {pf8bit, 8, 8},  {pf32bit, 3, 12}, {pfDevice, 7, 0},
    };
    for (const Case &c : cases) {
        Bitmap bitmap(c.width, 2, c.format);
        EXPECT_EQ(bitmap.stride(), c.stride) << int(c.format) << " width " << c.width;
        EXPECT_EQ(bitmap.byteCount(), static_cast<size_t>(c.stride) * 2);
        EXPECT_EQ(BytesPerScanline(c.width, PixelFormatBits(c.format)), c.stride);
    }
}

TEST(Bitmap, RefusesSizesBeyondThePictureLimit)
{
    // Both the side and the area are bounded: 16384 by 6103 is 99,991,552 pixels and passes, while
    // 10001 by 10000 is 100,010,000 and fails with both sides in range.
    EXPECT_TRUE(PictureSizeAllowed(16384, 6103));
    EXPECT_FALSE(PictureSizeAllowed(16385, 1));
    EXPECT_FALSE(PictureSizeAllowed(1, 16385));
    EXPECT_FALSE(PictureSizeAllowed(10001, 10000));
    EXPECT_FALSE(PictureSizeAllowed(0, 5));

    Bitmap bitmap(4, 3, pf32bit);
    // A marked byte shows that a refused resize keeps the old pixels as well as the old size.
    bitmap.scanLine(1)[0] = 7;
    EXPECT_FALSE(bitmap.setSize(20000, 2));
    EXPECT_FALSE(bitmap.setSize(-1, 2));
    EXPECT_EQ(bitmap.width(), 4);
    EXPECT_EQ(bitmap.height(), 3);
    EXPECT_EQ(bitmap.scanLine(1)[0], 7);
    // Zero by zero is accepted here and empties the bitmap, although PictureSizeAllowed refuses a
    // zero side.
    EXPECT_TRUE(bitmap.setSize(0, 0));
    EXPECT_TRUE(bitmap.empty());
}

TEST(Bitmap, ImageSharesThePixelsInBlueGreenRedOrder)
{
    for (TPixelFormat format : {pf24bit, pf32bit}) {
        Bitmap bitmap(3, 2, format);
        {
            // The painter is declared after the view, so it finishes first, and both are gone
            // before the bytes are read.
            QImage view = bitmap.image();
            ASSERT_FALSE(view.isNull());
            QPainter painter(&view);
            painter.fillRect(QRect(1, 1, 1, 1), QColor(200, 100, 50));
        }
        const int bpp = format == pf32bit ? 4 : 3;
        const uint8_t *pixel = bitmap.scanLine(1) + bpp;
        EXPECT_EQ(pixel[0], 50);
        EXPECT_EQ(pixel[1], 100);
        EXPECT_EQ(pixel[2], 200);
        if (format == pf32bit) {
            EXPECT_EQ(pixel[3], 255);
        }
        EXPECT_EQ(bitmap.scanLine(0)[0], 0) << "other pixels untouched";
    }
    EXPECT_TRUE(Bitmap().image().isNull());
}

TEST(Bitmap, ConvertsBetweenFormats)
{
    Bitmap bitmap(2, 1, pf24bit);
    uint8_t *row = bitmap.scanLine(0);
    row[0] = 10, row[1] = 20, row[2] = 30;
    ASSERT_TRUE(bitmap.setPixelFormat(pf32bit));
    EXPECT_EQ(bitmap.pixelFormat(), pf32bit);
    row = bitmap.scanLine(0);
    // The added alpha byte is 255 for the untouched black pixel too. The row pointer is fetched
    // again after a conversion instead of reusing the old one.
    EXPECT_EQ(std::vector<uint8_t>(row, row + 8),
              (std::vector<uint8_t>{10, 20, 30, 255, 0, 0, 0, 255}));

    // Going back to 24 bits drops the alpha and keeps 50, 60, 64 as stored; they are not divided
    // by 128/255.
    row[4] = 50, row[5] = 60, row[6] = 64, row[7] = 128;
    ASSERT_TRUE(bitmap.setPixelFormat(pf24bit));
    row = bitmap.scanLine(0);
    EXPECT_EQ(std::vector<uint8_t>(row, row + 6), (std::vector<uint8_t>{10, 20, 30, 50, 60, 64}));

    Bitmap indexed(2, 1, pf8bit);
    indexed.setColorTable({qRgb(255, 0, 0), qRgb(0, 0, 255)});
    // Index 1 is blue and index 0 red, so the converted row reads 255,0,0 and then 0,0,255.
    indexed.scanLine(0)[0] = 1;
    indexed.scanLine(0)[1] = 0;
    ASSERT_TRUE(indexed.setPixelFormat(pf24bit));
    row = indexed.scanLine(0);
    EXPECT_EQ(std::vector<uint8_t>(row, row + 6), (std::vector<uint8_t>{255, 0, 0, 0, 0, 255}));
}

TEST(Bitmap, TakesAPictureInTheFormatItNeeds)
{
    QImage translucent(2, 2, QImage::Format_ARGB32);
    translucent.fill(qRgba(200, 100, 0, 128));
    Bitmap bitmap;
    ASSERT_TRUE(bitmap.assign(translucent));
    EXPECT_EQ(bitmap.pixelFormat(), pf32bit);
    const uint8_t *p = bitmap.scanLine(1) + 4;
    // Red 200 at alpha 128 is stored as 200 * 128 / 255, about 100, and green 100 as 50.
    EXPECT_EQ(p[3], 128);
    EXPECT_EQ(p[2], 100) << "colour premultiplied";
    EXPECT_EQ(p[1], 50);

    QImage opaque(3, 1, QImage::Format_RGB32);
    opaque.fill(qRgb(1, 2, 3));
    ASSERT_TRUE(bitmap.assign(opaque));
    EXPECT_EQ(bitmap.pixelFormat(), pf24bit);
    // Bytes 6 and 8 are the blue and red of the third pixel.
    EXPECT_EQ(bitmap.scanLine(0)[6], 3);
    EXPECT_EQ(bitmap.scanLine(0)[8], 1);

    QImage indexed(2, 1, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(9, 9, 9), qRgb(7, 7, 7)});
    indexed.fill(1);
    ASSERT_TRUE(bitmap.assign(indexed));
    EXPECT_EQ(bitmap.pixelFormat(), pf8bit);
    EXPECT_EQ(bitmap.colorTable().size(), 2);
    EXPECT_EQ(bitmap.image().pixel(1, 0), qRgb(7, 7, 7));

    Bitmap copy;
    ASSERT_TRUE(copy.assign(bitmap));
    EXPECT_EQ(copy.pixelFormat(), pf8bit);
    EXPECT_EQ(copy.toImage(), bitmap.toImage());
}

} // namespace

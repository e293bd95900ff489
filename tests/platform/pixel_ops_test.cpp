/*
 * Checks the pixel routines on small bitmaps whose results can be worked out by hand. filled32
 * paints a bitmap with one pixel value, a test overwrites a few bytes through scanLine, calls the
 * routine, and pixelAt reads back four bytes to compare. Pixels are written in memory order, blue,
 * green, red, alpha, while RGBColor takes red first, so the two run in opposite directions.
 * Products of colour and alpha follow AlphaTable, which rounds to nearest.
 */
#include "platform/pixel_ops.h"

#include "platform/dpi_scale.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using Pixels = std::vector<uint8_t>;

// The pixel must hold exactly four bytes: the whole vector is copied at each position, so a longer
// one would run into the next pixel and past the end of the row.
Bitmap filled32(int32_t width, int32_t height, Pixels pixel)
{
    Bitmap bitmap(width, height, pf32bit);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            std::copy(pixel.begin(), pixel.end(), bitmap.scanLine(y) + 4 * x);
    return bitmap;
}

Pixels pixelAt(const Bitmap &bitmap, int32_t x, int32_t y)
{
    const uint8_t *p = bitmap.scanLine(y) + 4 * x;
    return Pixels(p, p + 4);
}

TEST(AlphaTable, IsTheRoundedProductOverTwoHundredFiftyFive)
{
    EXPECT_EQ(AlphaTable[128][255], 128);
    // The rounding point: 127 / 255 is 0.498 and gives 0, while 128 / 255 is 0.502 and gives 1.
    EXPECT_EQ(AlphaTable[1][127], 0);
    EXPECT_EQ(AlphaTable[1][128], 1);
    for (int a = 0; a < 256; ++a) {
        for (int c = 0; c < 256; ++c) {
            ASSERT_EQ(AlphaTable[a][c], MulDivRound(a, c, 255)) << a << " " << c;
            ASSERT_EQ(AlphaTable[a][c], AlphaTable[c][a]);
        }
        // Opaque alpha must return the colour unchanged and zero alpha must erase it; the tests
        // below rely on both ends being exact.
        ASSERT_EQ(AlphaTable[255][a], a);
        ASSERT_EQ(AlphaTable[0][a], 0);
    }
}

// The weights add up to 255 but the sum is shifted by 8, so results fall slightly low: 0x123456
// mixed with itself comes out as 0x113355, since 86 * 255 >> 8 is 85. In the red and blue case the
// first colour gets 255 * 128 >> 8 = 127 and the second 255 * 127 >> 8 = 126.
TEST(BlendColors, MixesWithADivisorOfTwoHundredFiftySix)
{
    struct Case {
        TColor color1, color2;
        uint8_t weight;
        TColor expected;
    };
    // Weight 0 is a case of its own: the second colour comes back as passed, still the system
    // constant clBtnFace, where the formula would have given 0xEFEFEF.
    const Case cases[] = {
        {clWhite, clBtnFace, 0, clBtnFace},
        {0xFFFFFF, 0x000000, 255, 0xFEFEFE},
        {0x000000, 0xFFFFFF, 255, 0x000000},
        {0x0000FF, 0xFF0000, 128, 0x7E007F},
        {0x00FF00, 0x000000, 128, 0x007F00},
        {clBtnFace, clWhite, 255, 0xEFEFEF}, // system colour resolved to F0F0F0
        {clWhite, clBtnFace, 1, 0xEFEFEF},   // (255 + 240 * 254) >> 8
        {0x123456, 0x123456, 200, 0x113355},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(BlendColors(c.color1, c.color2, c.weight), c.expected)
            << std::hex << c.color1 << " " << c.color2 << " " << std::dec << int(c.weight);
    }
}

// A 24-bit bitmap has no alpha byte, so each routine must return without writing; the fill of 77
// makes a stray write show up in the image comparison. A bitmap of zero width must be accepted
// quietly too.
TEST(PixelOps, LeaveBitmapsTheyCannotWorkOnAlone)
{
    Bitmap rgb(3, 3, pf24bit);
    std::fill(rgb.bits(), rgb.bits() + rgb.byteCount(), 77);
    const QImage before = rgb.toImage();
    const Bitmap mask(3, 3, pf32bit);
    SetBitmapAlpha(rgb, 128);
    SetRectAlpha(rgb, QRect(0, 0, 3, 3), false, 0, 128);
    ApplyAlphaMask(rgb, mask, QRect(0, 0, 3, 3));
    TintBitmapRect(rgb, QRect(0, 0, 3, 3), clRed);
    TintGrayscale(rgb, clRed);
    EXPECT_EQ(rgb.toImage(), before);

    Bitmap empty(0, 4, pf32bit);
    SetBitmapAlpha(empty, 128);
    SetRectAlpha(empty, QRect(0, 0, 3, 3), false, 0, 128);
    EXPECT_TRUE(empty.empty());
}

TEST(SetBitmapAlpha, PremultipliesOnceAndClearsTransparentPixels)
{
    Bitmap bitmap = filled32(2, 2, {200, 100, 50, 255});
    // Byte 7 is the alpha of the second pixel, 4 * 1 + 3.
    bitmap.scanLine(1)[7] = 128; // already at the target alpha: left alone
    SetBitmapAlpha(bitmap, 128);
    // 200 * 128 / 255 is 100.4, which rounds to 100; 50 and 25 follow in the same way.
    EXPECT_EQ(pixelAt(bitmap, 0, 0), (Pixels{100, 50, 25, 128}));
    EXPECT_EQ(pixelAt(bitmap, 1, 1), (Pixels{200, 100, 50, 128}));
    // The alpha now equals the target, so a repeated call changes nothing and the colour is not
    // darkened twice.
    SetBitmapAlpha(bitmap, 128);
    EXPECT_EQ(pixelAt(bitmap, 0, 0), (Pixels{100, 50, 25, 128}));

    // Raising the alpha multiplies by 255, which keeps the colour as it is; the earlier darkening
    // is not undone.
    SetBitmapAlpha(bitmap, 255);
    EXPECT_EQ(pixelAt(bitmap, 0, 0), (Pixels{100, 50, 25, 255}));
    SetBitmapAlpha(bitmap, 0);
    EXPECT_EQ(pixelAt(bitmap, 0, 0), (Pixels{0, 0, 0, 0}));
    EXPECT_EQ(pixelAt(bitmap, 1, 1), (Pixels{0, 0, 0, 0}));
}

TEST(SetRectAlpha, PremultipliesOnEveryCallAndKeysOutAColour)
{
    Bitmap bitmap = filled32(3, 2, {200, 100, 40, 255});
    // Unlike SetBitmapAlpha, this has no check for an alpha already reached, so two calls multiply
    // twice: 200 becomes 100, then 50.
    SetRectAlpha(bitmap, QRect(0, 0, 2, 2), false, 0, 128);
    SetRectAlpha(bitmap, QRect(0, 0, 2, 2), false, 0, 128);
    EXPECT_EQ(pixelAt(bitmap, 0, 0), (Pixels{50, 25, 10, 128}));
    EXPECT_EQ(pixelAt(bitmap, 2, 0), (Pixels{200, 100, 40, 255})) << "outside the rect";

    // The bytes 30, 20, 10 are the colour RGBColor(10, 20, 30), so the first pixel matches the key
    // and is cleared whole, while its neighbour gets the new alpha.
    Bitmap keyed = filled32(2, 1, {30, 20, 10, 0});
    std::copy_n(Pixels{1, 2, 3, 0}.begin(), 4, keyed.scanLine(0) + 4);
    SetRectAlpha(keyed, QRect(0, 0, 2, 1), true, RGBColor(10, 20, 30), 255);
    EXPECT_EQ(pixelAt(keyed, 0, 0), (Pixels{0, 0, 0, 0}));
    EXPECT_EQ(pixelAt(keyed, 1, 0), (Pixels{1, 2, 3, 255}));
}

TEST(SetRectAlpha, ClipsTheRectToTheBitmap)
{
    Bitmap bitmap = filled32(3, 3, {10, 10, 10, 0});
    // Clipping leaves columns 0 to 2 of rows 1 and 2; row 0 lies above the rect and must keep its
    // zero alpha.
    SetRectAlpha(bitmap, QRect(-5, 1, 100, 100), false, 0, 255);
    EXPECT_EQ(pixelAt(bitmap, 0, 0), (Pixels{10, 10, 10, 0}));
    EXPECT_EQ(pixelAt(bitmap, 0, 1), (Pixels{10, 10, 10, 255}));
    EXPECT_EQ(pixelAt(bitmap, 2, 2), (Pixels{10, 10, 10, 255}));
    TintBitmapRect(bitmap, QRect(2, 2, 50, 50), RGBColor(1, 2, 3));
    EXPECT_EQ(pixelAt(bitmap, 2, 2), (Pixels{3, 2, 1, 255}));
    EXPECT_EQ(pixelAt(bitmap, 1, 2), (Pixels{10, 10, 10, 255}));
}

TEST(ApplyAlphaMask, CutsByTheMaskAndPremultiplies)
{
    // Only three mask pixels have any alpha: 255 at (2, 0) and (2, 1), and 100 at (3, 1). The rect
    // passed to ApplyAlphaMask chooses which part of the mask lies over the bitmap.
    Bitmap mask = filled32(4, 2, {0, 0, 0, 0});
    std::copy_n(Pixels{0, 0, 0, 255}.begin(), 4, mask.scanLine(0) + 8);
    std::copy_n(Pixels{0, 0, 0, 255}.begin(), 4, mask.scanLine(1) + 8);
    std::copy_n(Pixels{0, 0, 0, 100}.begin(), 4, mask.scanLine(1) + 12);

    Bitmap clear = filled32(2, 2, {200, 100, 50, 128});
    ApplyAlphaMask(clear, mask, QRect(0, 0, 2, 2));
    EXPECT_EQ(pixelAt(clear, 1, 1), (Pixels{100, 50, 25, 128})) << "transparent mask: premultiply";

    Bitmap cut = filled32(2, 2, {200, 100, 50, 255});
    ApplyAlphaMask(cut, mask, QRect(2, 0, 2, 2));
    EXPECT_EQ(pixelAt(cut, 0, 0), (Pixels{0, 0, 0, 0}));
    EXPECT_EQ(pixelAt(cut, 0, 1), (Pixels{0, 0, 0, 0}));
    // The mask's alpha is taken away: 255 - 100 leaves 155, and 200 * 155 / 255 is 121.6, stored
    // as 122.
    EXPECT_EQ(pixelAt(cut, 1, 1), (Pixels{122, 61, 30, 155}));

    Bitmap untouched = filled32(2, 2, {200, 100, 50, 255});
    const QImage before = untouched.toImage();
    // A rect is refused, not clipped, when its size differs from the bitmap's (3 against 2
    // columns), when it runs past the mask (column 4 of 4), or when it starts above it.
    ApplyAlphaMask(untouched, mask, QRect(0, 0, 3, 2));
    ApplyAlphaMask(untouched, mask, QRect(3, 0, 2, 2));
    ApplyAlphaMask(untouched, mask, QRect(0, -1, 2, 2));
    EXPECT_EQ(untouched.toImage(), before);
}

TEST(TintBitmapRect, ColoursVisiblePixelsAtTheirOwnAlpha)
{
    Bitmap bitmap = filled32(2, 1, {9, 9, 9, 0});
    std::copy_n(Pixels{1, 1, 1, 128}.begin(), 4, bitmap.scanLine(0) + 4);
    TintBitmapRect(bitmap, QRect(0, 0, 2, 1), RGBColor(255, 0, 100));
    EXPECT_EQ(pixelAt(bitmap, 0, 0), (Pixels{9, 9, 9, 0}));
    // The tint is scaled by the pixel's own alpha of 128: 100 becomes 50 and 255 becomes 128. The
    // pixel with zero alpha above keeps even its colour bytes.
    EXPECT_EQ(pixelAt(bitmap, 1, 0), (Pixels{50, 0, 128, 128}));
}

TEST(TintGrayscale, TurnsGreyLevelsIntoCoverage)
{
    struct Case {
        uint8_t grey;
        uint8_t alpha;
    };
    // The pair 159 and 160 marks a step: 160 is used as alpha unchanged, whereas 159 drops to 118.
    const Case cases[] = {{255, 255}, {150, 111}, {0, 0}, {160, 160}, {159, 118}, {1, 1}};
    Bitmap surface(static_cast<int32_t>(std::size(cases)), 1, pf32bit);
    for (size_t i = 0; i < std::size(cases); ++i)
        std::fill_n(surface.scanLine(0) + 4 * i, 3, cases[i].grey);
    const TColor tint = RGBColor(200, 40, 10);
    TintGrayscale(surface, tint);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const uint8_t a = cases[i].alpha;
        EXPECT_EQ(pixelAt(surface, static_cast<int32_t>(i), 0),
                  (Pixels{AlphaTable[a][10], AlphaTable[a][40], AlphaTable[a][200], a}))
            << "grey " << int(cases[i].grey);
    }
    EXPECT_EQ(pixelAt(surface, 0, 0), (Pixels{10, 40, 200, 255}));

    // A system colour has to be resolved to its real value before its channels can be used.
    Bitmap system = filled32(1, 1, {255, 255, 255, 0});
    TintGrayscale(system, clBtnFace);
    EXPECT_EQ(pixelAt(system, 0, 0), (Pixels{0xF0, 0xF0, 0xF0, 255}));
}

TEST(BytesToBitmap, CopiesRowsAndPremultipliesStraightAlpha)
{
    // Two rows of 2 pixels with a stride of 12 bytes (4 bytes of padding a row).
    const Pixels data = {200, 100, 50, 128, 9, 9, 9, 0,   0, 0, 0, 0,
                         1,   2,   3,  255, 4, 5, 6, 255, 0, 0, 0, 0};
    // Only the 32-bit format is premultiplied; the 9, 9, 9 pixel with zero alpha becomes all
    // zeros.
    Bitmap bitmap(0, 0, pf32bit);
    ASSERT_TRUE(BytesToBitmap(bitmap, data.data(), data.size(), 2, 2, 12));
    EXPECT_EQ(bitmap.width(), 2);
    EXPECT_EQ(pixelAt(bitmap, 0, 0), (Pixels{100, 50, 25, 128}));
    EXPECT_EQ(pixelAt(bitmap, 1, 0), (Pixels{0, 0, 0, 0}));
    EXPECT_EQ(pixelAt(bitmap, 1, 1), (Pixels{4, 5, 6, 255}));

    // Three 24-bit pixels take 9 bytes of each row, copied as they are, so the first padding byte
    // becomes the last byte of the third pixel.
    Bitmap rgb(0, 0, pf24bit);
    ASSERT_TRUE(BytesToBitmap(rgb, data.data(), data.size(), 3, 2, 12));
    EXPECT_EQ(Pixels(rgb.scanLine(0), rgb.scanLine(0) + 9),
              (Pixels{200, 100, 50, 128, 9, 9, 9, 0, 0}));

    // Three rows of 5 bytes at this stride would need 29 bytes and only 24 exist, yet the call
    // succeeds: this format is just resized, with no data read.
    Bitmap indexed(0, 0, pf8bit);
    ASSERT_TRUE(BytesToBitmap(indexed, data.data(), data.size(), 5, 3, 12));
    EXPECT_EQ(indexed.width(), 5);
    EXPECT_EQ(indexed.height(), 3);
    EXPECT_EQ(indexed.scanLine(0)[0], 0) << "nothing copied";
}

TEST(BytesToBitmap, RefusesAStrideOrBufferTooShort)
{
    // Four pixels need 16 bytes, more than the stride of 12; three rows need 2 * 12 + 8 = 32
    // bytes, more than the 24 given. A refusal must leave the old 1 by 1 bitmap in place.
    const Pixels data(24, 1);
    Bitmap bitmap(1, 1, pf32bit);
    EXPECT_FALSE(BytesToBitmap(bitmap, data.data(), data.size(), 4, 2, 12)) << "stride < row";
    EXPECT_FALSE(BytesToBitmap(bitmap, data.data(), data.size(), 2, 3, 12)) << "buffer short";
    EXPECT_FALSE(BytesToBitmap(bitmap, data.data(), data.size(), -2, 1, 12));
    EXPECT_EQ(bitmap.width(), 1);
    EXPECT_EQ(bitmap.height(), 1);
    // The last row needs only its pixels, not the padding after them.
    EXPECT_TRUE(BytesToBitmap(bitmap, data.data(), 20, 2, 2, 12));
}

} // namespace

/*
 * Draws counter badges into PNG pictures and converts pictures to 32-bit icon bitmaps and back,
 * checking the result byte by byte. A test starts from a blank or hand-filled picture, makes the
 * call, then reads colour and alpha from separate scan lines: three bytes a pixel for colour, one
 * for alpha. Icon bitmaps keep four bytes a pixel with alpha last. Expected sizes such as 16 are
 * pixels at 96 PPI, so the fixture sets that density before each test and puts the previous one
 * back afterwards.
 */
#include "controls/image_conversions.h"

#include "platform/canvas.h"
#include "platform/dpi_scale.h"

#include <gtest/gtest.h>

namespace
{

using Bytes = std::vector<uint8_t>;

// The bounds of the pixels with alpha 255.
QRect opaqueArea(const PngImage &image)
{
    // Uniting a null QRect with another gives the other, so the first opaque pixel sets the area.
    // A picture without opaque pixels returns an empty rectangle.
    QRect area;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.alphaScanline(y)[x] == 255)
                area |= QRect(x, y, 1, 1);
    return area;
}

int textWidth(const QString &text, int pixelHeight)
{
    // Nothing is drawn here; the one-pixel bitmap just gives the canvas something to measure text
    // on.
    Bitmap scratch(1, 1, pf32bit);
    Canvas canvas(scratch);
    canvas.setFont(QStringLiteral("Tahoma"), pixelHeight);
    return canvas.textExtent(text).width();
}

PngImage blank(int width, int height)
{
    PngImage image;
    image.createBlank(COLOR_RGBALPHA, 8, width, height);
    return image;
}

class BadgeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The old density is read before it is replaced. The cache is cleared after each change,
        // here and in TearDown, so that no size worked out for one density is used at the other.
        savedPpi_ = ScreenPixelsPerInch();
        SetScreenPixelsPerInch(96);
        ClearDpiCache();
    }
    void TearDown() override
    {
        SetScreenPixelsPerInch(savedPpi_);
        ClearDpiCache();
    }

private:
    int savedPpi_ = 96;
};

TEST_F(BadgeTest, CornerBadgePadsOneDigitMoreThanTwo)
{
    struct Case {
        uint32_t count;
        QString text;
        int padding;
    };
    // The padding follows the count, not the length of the text: from 100 on the text is a single
    // infinity sign, yet it gets 3 like two digits. 4000000000 does not fit a signed 32-bit
    // integer, so a signed comparison would take it for a negative count.
    const Case cases[] = {
        {9, QStringLiteral("9"), 6},
        {10, QStringLiteral("10"), 3},
        {99, QStringLiteral("99"), 3},
        {100, QString(QChar(0x221E)), 3},
        {4000000000u, QString(QChar(0x221E)), 3},
    };
    for (const Case &c : cases) {
        PngImage image = blank(64, 48);
        DrawCounterBadge(image, c.count, false, nullptr);
        const QRect badge = opaqueArea(image);
        EXPECT_EQ(badge.width(), textWidth(c.text, 10) + c.padding) << c.count;
        EXPECT_EQ(badge.right(), 63) << "flush right";
        EXPECT_EQ(badge.bottom(), 47) << "flush with the bottom";
        // The default background is red 231; text pixels are lighter.
        const uint8_t *corner = image.scanline(47) + 3 * 63;
        // Colour bytes lie blue, green, red, so red 231 is the third one.
        EXPECT_EQ((Bytes{corner[0], corner[1], corner[2]}), (Bytes{0, 0, 231})) << c.count;
    }
}

TEST_F(BadgeTest, FullBadgeLeavesTheLastRowAndForOneDigitTheLastColumn)
{
    const TBadgeColors colors{RGBColor(10, 20, 30), clWhite};
    PngImage one = blank(16, 16);
    DrawCounterBadge(one, 5, true, &colors);
    EXPECT_EQ(opaqueArea(one), QRect(0, 0, 15, 15));
    // opaqueArea skips pixels that are partly transparent, so these two probes make sure that the
    // spare row and column are fully clear.
    EXPECT_EQ(one.alphaScanline(15)[3], 0);
    EXPECT_EQ(one.alphaScanline(3)[15], 0);
    // RGBColor(10, 20, 30) reads back reversed because blue comes first in the scan line.
    EXPECT_EQ((Bytes{one.scanline(0)[0], one.scanline(0)[1], one.scanline(0)[2]}),
              (Bytes{30, 20, 10}));

    PngImage two = blank(16, 16);
    DrawCounterBadge(two, 12, true, &colors);
    EXPECT_EQ(opaqueArea(two), QRect(0, 0, 16, 15));
}

TEST_F(BadgeTest, IsClippedToASmallPicture)
{
    PngImage tiny = blank(4, 3);
    DrawCounterBadge(tiny, 77, false, nullptr);
    EXPECT_EQ(opaqueArea(tiny), QRect(0, 0, 4, 3));
}

TEST_F(BadgeTest, LeavesPicturesWithoutTransparencyAlone)
{
    PngImage rgb;
    ASSERT_TRUE(rgb.createBlank(COLOR_RGB, 8, 20, 20));
    // 60 bytes are the whole first row, 20 pixels of three bytes.
    std::fill_n(rgb.scanline(0), 60, 9);
    DrawCounterBadge(rgb, 3, false, nullptr);
    EXPECT_EQ(rgb.colorType(), COLOR_RGB);
    EXPECT_EQ(rgb.scanline(19)[57], 0);
    EXPECT_EQ(rgb.scanline(0)[0], 9);

    PngImage empty;
    DrawCounterBadge(empty, 3, false, nullptr);
    EXPECT_TRUE(empty.empty());
}

TEST_F(BadgeTest, KeepsTransparentPalettePixelsAroundTheBadge)
{
    PngImage palette;
    ASSERT_TRUE(palette.createBlank(COLOR_PALETTE, 8, 40, 30));
    palette.setPalette({qRgb(0, 0, 0), qRgb(0, 200, 0)});
    // The alpha list is shorter than the palette. Entry 0 is transparent and entry 1, which has no
    // alpha of its own, counts as opaque.
    palette.setPaletteAlpha({0});
    for (int y = 0; y < 30; ++y)
        for (int x = 20; x < 40; ++x)
            palette.scanline(y)[x] = 1;
    DrawCounterBadge(palette, 7, false, nullptr);
    // A palette picture is turned into RGBA in place, so its earlier scan line layout no longer
    // holds after the call.
    EXPECT_EQ(palette.colorType(), COLOR_RGBALPHA);
    EXPECT_EQ(palette.alphaScanline(0)[0], 0) << "transparent entry stays transparent";
    EXPECT_EQ(palette.alphaScanline(0)[30], 255);
    EXPECT_EQ(palette.scanline(0)[3 * 30 + 1], 200);
    EXPECT_EQ(palette.alphaScanline(29)[39], 255);
}

TEST_F(BadgeTest, BlankIconPictureIsTransparentAtSmallIconSize)
{
    const PngImage image = NewBlankIconPng();
    EXPECT_EQ(image.width(), 16);
    EXPECT_EQ(image.colorType(), COLOR_RGBALPHA);
    EXPECT_TRUE(opaqueArea(image).isEmpty());
    EXPECT_EQ(image.alphaScanline(15)[15], 0);
}

TEST_F(BadgeTest, IconsArePaddedToTheSmallSizeAndCarryOpacity)
{
    PngImage picture;
    ASSERT_TRUE(picture.createBlank(COLOR_RGBALPHA, 8, 10, 10));
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x) {
            uint8_t *p = picture.scanline(y) + 3 * x;
            p[0] = 50, p[1] = 100, p[2] = 200;
            picture.alphaScanline(y)[x] = 255;
        }
    }
    const auto icon = PngToIcon(picture, true, 255);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width(), 16);
    EXPECT_EQ(icon->pixelFormat(), pf32bit);
    // Ten pixels centred in 16 start at (16 - 10) / 2 = 3 and end at 12. On the diagonal, 2 and 13
    // are therefore clear and 12 is still opaque.
    EXPECT_EQ(icon->scanLine(2)[4 * 2 + 3], 0);
    EXPECT_EQ(Bytes(icon->scanLine(3) + 12, icon->scanLine(3) + 16), (Bytes{50, 100, 200, 255}))
        << "centred at (3, 3)";
    EXPECT_EQ(icon->scanLine(12)[4 * 12 + 3], 255);
    EXPECT_EQ(icon->scanLine(13)[4 * 13 + 3], 0);

    const auto exact = PngToIcon(NewBlankIconPng(), true, 255);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->width(), 16);

    // Without padding the icon keeps the picture's 10 pixels. At alpha 127 the colours 50, 100 and
    // 200 become 24.9, 49.8 and 99.6, rounded to 25, 50 and 100.
    const auto half = PngToIcon(picture, false, 128);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->width(), 10);
    // 255 × (128 × 100 div 255) div 100 = 127, colour premultiplied by it.
    EXPECT_EQ(Bytes(half->scanLine(0), half->scanLine(0) + 4), (Bytes{25, 50, 100, 127}));

    // A picture wider than the small icon and lower than it is centred and cut.
    PngImage wide;
    ASSERT_TRUE(wide.createBlank(COLOR_RGB, 8, 20, 4));
    const auto cut = PngToIcon(wide, true, 255);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->width(), 16);
    EXPECT_EQ(cut->height(), 16);
    // Four rows centred in 16 take rows 6 to 9. The source has no alpha channel, so its pixels
    // come out opaque and the padding stays clear.
    EXPECT_EQ(cut->scanLine(6)[3], 255);
    EXPECT_EQ(cut->scanLine(5)[3], 0);

    // An empty picture gives a null pointer, which a caller has to check before using the icon.
    EXPECT_EQ(PngToIcon(PngImage(), true, 255), nullptr);
}

TEST_F(BadgeTest, IconBackToPngKeepsAlpha)
{
    Bitmap icon(2, 1, pf32bit);
    // The icon's colours are premultiplied and the PNG's are not, so the way back divides by
    // alpha: 100 × 255 / 128 = 199.2 gives 199. At alpha 255 the bytes stay as they are.
    const Bytes pixels = {25, 50, 100, 128, 1, 2, 3, 255};
    std::copy(pixels.begin(), pixels.end(), icon.scanLine(0));
    PngImage png;
    ASSERT_TRUE(IconToPng(icon, png));
    EXPECT_EQ(png.colorType(), COLOR_RGBALPHA);
    EXPECT_EQ(Bytes(png.alphaScanline(0), png.alphaScanline(0) + 2), (Bytes{128, 255}));
    EXPECT_EQ(Bytes(png.scanline(0), png.scanline(0) + 6), (Bytes{50, 100, 199, 1, 2, 3}));
}

} // namespace

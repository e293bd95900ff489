/*
 * Checks the paint helpers by drawing on small targets and reading single pixels back. The bitmap
 * tests start from a transparent or white bitmap, run the helper on a canvas in an inner scope so
 * that the canvas is gone before the result is read, and compare with raw bytes or with a colour
 * worked out by BlendColors. The parent background test paints real widgets into a QImage instead,
 * so it needs a running Qt application.
 */
#include "controls/paint_helpers.h"

#include "platform/pixel_ops.h"

#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

namespace
{

using Bytes = std::vector<uint8_t>;

// Gives the four bytes in memory order, with red at index 2 and alpha at index 3. Nothing is
// converted, so a premultiplied pixel stays premultiplied.
Bytes pixelAt(const Bitmap &bitmap, int x, int y)
{
    const uint8_t *p = bitmap.scanLine(y) + 4 * x;
    return Bytes(p, p + 4);
}

Bitmap filled(int width, int height, TColor color)
{
    Bitmap bitmap(width, height, pf32bit);
    Canvas canvas(bitmap);
    canvas.fillRect(QRect(0, 0, width, height), color);
    return bitmap;
}

TColor colorAt(Bitmap &bitmap, int x, int y)
{
    Canvas canvas(bitmap);
    return canvas.pixel(x, y).value();
}

TEST(DrawAlphaGradient, RunsFromClearToOpaqueWhenBlackIsClear)
{
    Bitmap target(8, 1, pf32bit); // transparent black
    {
        Canvas canvas(target);
        // With the last argument true, the end given as 0 comes out clear and the end given as 1
        // opaque.
        DrawAlphaGradient(canvas, QRect(0, 0, 8, 1), 0, 1, 255, 0, true);
    }
    EXPECT_EQ(pixelAt(target, 0, 0), (Bytes{0, 0, 0, 0}));
    EXPECT_GT(pixelAt(target, 7, 0)[3], 200);
    // Alpha has to rise strictly from pixel to pixel; two equal neighbours would already fail.
    for (int x = 1; x < 8; ++x)
        EXPECT_GT(pixelAt(target, x, 0)[3], pixelAt(target, x - 1, 0)[3]) << x;

    // The same call with the flag off: black counts as a colour, so both ends are opaque.
    Bitmap opaque(8, 1, pf32bit);
    {
        Canvas canvas(opaque);
        DrawAlphaGradient(canvas, QRect(0, 0, 8, 1), 0, 1, 255, 0, false);
    }
    EXPECT_EQ(pixelAt(opaque, 0, 0)[3], 255);
    EXPECT_EQ(pixelAt(opaque, 7, 0)[3], 255);

    // A rect of width 0 must draw nothing. The colours are white so that a stray pixel would show
    // against transparent black.
    Bitmap untouched(4, 4, pf32bit);
    {
        Canvas canvas(untouched);
        DrawAlphaGradient(canvas, QRect(0, 0, 0, 4), clWhite, clWhite, 255, 1, false);
    }
    EXPECT_EQ(pixelAt(untouched, 0, 0), (Bytes{0, 0, 0, 0}));
}

TEST(DrawAlphaGradient, ShadowIsFaintUnderItsConstantAlpha)
{
    Bitmap target = filled(1, 6, clWhite);
    {
        Canvas canvas(target);
        // The order 1, 0 puts the dark end at the top, and here the gradient runs down the column.
        // White then drops to 255 - 14 = 241 in the first row.
        DrawAlphaGradient(canvas, QRect(0, 0, 1, 6), 1, 0, 14, 1, true);
    }
    // Near the box the shadow darkens white by about 14/255; away from it nothing.
    EXPECT_NEAR(pixelAt(target, 0, 0)[2], 241, 2);
    EXPECT_GE(pixelAt(target, 0, 5)[2], 250);
}

TEST(RoundCorners, BlendsCornerPixelsTowardTheBackground)
{
    // The rect covers x 1 to 8 and y 1 to 6, which leaves a border that must stay white. A weight
    // is the share of the old pixel that is kept, so 18 is nearly black and 242 nearly white.
    // Offsets are mirrored at each corner: (8, 5) is offset (0, 1) from the bottom right corner
    // (8, 6).
    Bitmap target = filled(10, 8, clWhite);
    {
        Canvas canvas(target);
        RoundCorners(canvas, QRect(1, 1, 8, 6), clBlack, 3);
    }
    struct Case {
        int x, y;
        uint8_t weight;
    };
    // Radius 3: (0,0) 18, (1,0) and (0,1) 178, (2,0), (1,1), (0,2) 242, at each corner.
    const Case cases[] = {{1, 1, 18},  {2, 1, 178}, {1, 2, 178}, {3, 1, 242},
                          {2, 2, 242}, {8, 6, 18},  {7, 6, 178}, {8, 5, 178},
                          {6, 6, 242}, {8, 4, 242}, {8, 1, 18},  {1, 6, 18}};
    for (const Case &c : cases)
        EXPECT_EQ(colorAt(target, c.x, c.y), BlendColors(clWhite, clBlack, c.weight))
            << c.x << "," << c.y;
    // Offsets (3, 0) and (2, 1) are already outside the six pixels that radius 3 changes at a
    // corner.
    EXPECT_EQ(colorAt(target, 4, 1), clWhite);
    EXPECT_EQ(colorAt(target, 3, 2), clWhite);
    EXPECT_EQ(colorAt(target, 0, 0), clWhite) << "outside the rect";

    Bitmap big = filled(20, 20, clWhite);
    {
        Canvas canvas(big);
        RoundCorners(canvas, QRect(0, 0, 20, 20), RGBColor(0, 0, 200), 9);
    }
    EXPECT_EQ(colorAt(big, 0, 0), RGBColor(0, 0, 200)) << "weight 0 is the background";
    EXPECT_EQ(colorAt(big, 1, 2), BlendColors(clWhite, RGBColor(0, 0, 200), 194));
    // Seen from the bottom right corner (19, 19) this is offset (4, 0).
    EXPECT_EQ(colorAt(big, 15, 19), BlendColors(clWhite, RGBColor(0, 0, 200), 194));
    EXPECT_EQ(colorAt(big, 1, 1), BlendColors(clWhite, RGBColor(0, 0, 200), 18));
}

TEST(RoundCorners, BlendsASinglePixelOncePerCorner)
{
    // All four corners of a 1 × 1 rect fall on the same pixel, so it is blended four times. With
    // weight 194 about three quarters of the white survive each pass, roughly a third after the
    // last. Repeating BlendColors takes in the rounding of each pass.
    Bitmap target = filled(1, 1, clWhite);
    {
        Canvas canvas(target);
        RoundCorners(canvas, QRect(0, 0, 1, 1), clBlack, 1);
    }
    TColor expected = clWhite;
    for (int i = 0; i < 4; ++i)
        expected = BlendColors(expected, clBlack, 194);
    EXPECT_EQ(colorAt(target, 0, 0), expected);
}

TEST(PaintCornerPixels, WritesMixesWhateverWasThere)
{
    const TColor a = RGBColor(200, 0, 0);
    const TColor b = RGBColor(0, 0, 200);
    // The white fill must not show in the result: the expected colours are mixes of a and b alone,
    // unlike RoundCorners, which blends with the pixel already there.
    Bitmap target = filled(12, 12, clWhite);
    {
        Canvas canvas(target);
        PaintCornerPixels(canvas, QRect(0, 0, 12, 12), a, b, 6, false);
    }
    struct Case {
        int x, y;
        uint8_t weight;
    };
    const Case cases[] = {{0, 0, 16},   {1, 0, 196},   {0, 1, 196}, {2, 0, 194},
                          {1, 1, 130},  {3, 0, 66},    {4, 0, 7},   {0, 4, 7},
                          {11, 11, 16}, {10, 10, 130}, {11, 7, 7}};
    for (const Case &c : cases)
        EXPECT_EQ(colorAt(target, c.x, c.y), BlendColors(a, b, c.weight)) << c.x << "," << c.y;
    EXPECT_EQ(colorAt(target, 2, 1), clWhite);

    Bitmap solid = filled(6, 6, clWhite);
    {
        Canvas canvas(solid);
        PaintCornerPixels(canvas, QRect(0, 0, 6, 6), a, b, 2, true);
        // Size 1 paints nothing here. If it did, the corners would turn to b instead of keeping
        // the mix from the call before.
        PaintCornerPixels(canvas, QRect(0, 0, 6, 6), b, b, 1, true);
    }
    EXPECT_EQ(colorAt(solid, 0, 0), BlendColors(a, b, 255));
    EXPECT_EQ(colorAt(solid, 5, 5), BlendColors(a, b, 255));
    EXPECT_EQ(colorAt(solid, 1, 0), clWhite);
}

// A parent whose colour at each point encodes the point.
class CodedParent : public QWidget
{
protected:
    // Stores x in red and y in green, so a pixel tells which point of the parent it came from.
    // This works while both sides stay within 256 pixels.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        for (int y = 0; y < height(); ++y)
            for (int x = 0; x < width(); ++x)
                painter.fillRect(QRect(x, y, 1, 1), QColor(x, y, 77));
    }
};

TEST(PaintParentBackground, PaintsThePartOfTheParentUnderTheControl)
{
    CodedParent parent;
    parent.resize(60, 40);
    QWidget child(&parent);
    // The child's origin lies at (10, 5) in the parent, so its last pixel (19, 11) must show the
    // parent's point (29, 16).
    child.setGeometry(10, 5, 20, 12);

    QImage image(20, 12, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        PaintParentBackground(&child, painter);
    }
    EXPECT_EQ(image.pixel(0, 0), qRgb(10, 5, 77));
    EXPECT_EQ(image.pixel(19, 11), qRgb(29, 16, 77));

    // Without a parent, or without a control, there is nothing to paint and the image must stay
    // clear.
    QWidget orphan;
    orphan.resize(5, 5);
    QImage untouched(5, 5, QImage::Format_ARGB32_Premultiplied);
    untouched.fill(Qt::transparent);
    {
        QPainter painter(&untouched);
        PaintParentBackground(&orphan, painter);
        PaintParentBackground(nullptr, painter);
    }
    EXPECT_EQ(untouched.pixel(2, 2), qRgba(0, 0, 0, 0));
}

} // namespace

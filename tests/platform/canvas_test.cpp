/*
 * Checks drawing through a canvas by painting into small bitmaps or images and then reading the
 * pixels back. The first tests cover fills, blending, gradients, clipping and the origin with
 * exact or nearly exact bytes. The text tests share a fixture with a white bitmap and a clear
 * brush, so whatever differs from white is ink from the letters. Since glyph shapes depend on the
 * installed fonts, they compare measurements and drawings with one another or allow a tolerance
 * instead of fixing glyph pixels.
 */
#include "platform/canvas.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QWidget>

#include <cstdlib>

namespace
{

using Pixels = std::vector<uint8_t>;

// Returns blue, green, red and alpha. The step of four bytes fits 32-bit bitmaps alone, and the
// point must lie inside the bitmap.
Pixels pixelAt(const Bitmap &bitmap, int x, int y)
{
    const uint8_t *p = bitmap.scanLine(y) + 4 * x;
    return Pixels(p, p + 4);
}

void fill(Bitmap &bitmap, Pixels pixel)
{
    for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 0; x < bitmap.width(); ++x)
            std::copy(pixel.begin(), pixel.end(), bitmap.scanLine(y) + 4 * x);
}

// Compares byte by byte, so b must be at least as long as a. The tolerance of one absorbs
// different rounding in the blending arithmetic.
bool near(const Pixels &a, const Pixels &b, int tolerance = 1)
{
    for (size_t i = 0; i < a.size(); ++i)
        if (std::abs(int(a[i]) - int(b[i])) > tolerance)
            return false;
    return true;
}

// The bounds of the pixels that differ from the background.
QRect inkBounds(const Bitmap &bitmap, const Pixels &background)
{
    // Starts as a null rectangle, which adds nothing to a union, so a bitmap without ink gives an
    // empty result. The comparison is exact: a faint antialiased edge counts as ink.
    QRect bounds;
    for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 0; x < bitmap.width(); ++x)
            if (pixelAt(bitmap, x, y) != background)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

TEST(Canvas, NeedsABitmapWithColourBytes)
{
    // An 8-bit bitmap holds palette indexes and a default one has no pixels, so neither gives a
    // valid canvas.
    Bitmap indexed(4, 4, pf8bit);
    EXPECT_FALSE(Canvas(indexed).isValid());
    Bitmap device;
    EXPECT_FALSE(Canvas(device).isValid());
    Bitmap rgb(4, 4, pf24bit);
    Canvas canvas(rgb);
    ASSERT_TRUE(canvas.isValid());
    canvas.fillRect(QRect(1, 1, 2, 2), RGBColor(10, 20, 30));
    EXPECT_EQ(canvas.pixel(1, 1), RGBColor(10, 20, 30));
    // A new bitmap starts zeroed, hence black here. Reading at x = 4, one past the last column,
    // gives nullopt instead of a colour.
    EXPECT_EQ(canvas.pixel(0, 0), 0);
    EXPECT_EQ(canvas.pixel(4, 0), std::nullopt);
}

TEST(Canvas, BlendsWithConstantOrPerPixelAlpha)
{
    Bitmap source(1, 1, pf32bit);
    std::copy_n(Pixels{0, 0, 0, 128}.begin(), 4, source.scanLine(0)); // half-transparent black

    struct Case {
        uint8_t constAlpha;
        uint8_t alphaFormat;
        Pixels expected;
    };
    // On white, per-pixel alpha 128 leaves 255 * (255 - 128) / 255 = 127. With kBlendConstAlpha
    // the source's own alpha is ignored: 255 replaces white with opaque black, 128 again gives
    // 127, and 0 leaves the target as it was. The target's alpha ends at 255 in these cases.
    const Case cases[] = {
        {255, kBlendPixelAlpha, {127, 127, 127, 255}},
        {255, kBlendConstAlpha, {0, 0, 0, 255}},
        {128, kBlendConstAlpha, {127, 127, 127, 255}},
        {0, kBlendConstAlpha, {255, 255, 255, 255}},
    };
    for (const Case &c : cases) {
        Bitmap target(4, 4, pf32bit);
        fill(target, {255, 255, 255, 255});
        {
            Canvas canvas(target);
            // The single source pixel is stretched over columns and rows 1 and 2, so the corners
            // at 0 and 3 must keep their white.
            AlphaBlendRect(canvas, QRect(1, 1, 2, 2), source, QRect(0, 0, 1, 1), c.constAlpha,
                           c.alphaFormat);
        }
        EXPECT_TRUE(near(pixelAt(target, 2, 2), c.expected, 1))
            << int(c.constAlpha) << "/" << int(c.alphaFormat) << ": "
            << int(pixelAt(target, 2, 2)[0]);
        EXPECT_EQ(pixelAt(target, 0, 0), (Pixels{255, 255, 255, 255})) << "outside the dest";
        EXPECT_EQ(pixelAt(target, 3, 3), (Pixels{255, 255, 255, 255}));
    }
}

TEST(Canvas, GradientWritesColourAndAlphaAsTheyAre)
{
    Bitmap target(4, 2, pf32bit);
    fill(target, {9, 9, 9, 9});
    {
        Canvas canvas(target);
        // The colour at column x is start + (end - start) * x / 4, rounded down, so the end colour
        // itself is not reached. Column 1 gets 10, 25, 50 and alpha 63 (from 63.75), and column 3
        // gets alpha 191. The values replace the 9s without blending or premultiplying.
        canvas.gradientFill(QRect(0, 0, 4, 1), qRgba(0, 0, 0, 0), qRgba(200, 100, 40, 255), false);
        canvas.gradientFill(QRect(0, 1, 4, 1), qRgba(0, 0, 0, 255), qRgba(0, 0, 0, 255), true);
    }
    EXPECT_EQ(pixelAt(target, 0, 0), (Pixels{0, 0, 0, 0}));
    EXPECT_EQ(pixelAt(target, 1, 0), (Pixels{10, 25, 50, 63}));
    EXPECT_EQ(pixelAt(target, 3, 0), (Pixels{30, 75, 150, 191}));
    EXPECT_EQ(pixelAt(target, 2, 1), (Pixels{0, 0, 0, 255}));

    Bitmap vertical(1, 3, pf32bit);
    {
        Canvas canvas(vertical);
        canvas.translate(0, 1);
        // After the shift by one, the rectangle covers rows 0 and 1. Alpha runs from 0 to 200 over
        // two rows, giving 0 and then 100, and row 2 stays zero.
        canvas.gradientFill(QRect(0, -1, 1, 2), qRgba(0, 0, 0, 0), qRgba(0, 0, 0, 200), true);
    }
    EXPECT_EQ(pixelAt(vertical, 0, 0)[3], 0);
    EXPECT_EQ(pixelAt(vertical, 0, 1)[3], 100);
    EXPECT_EQ(pixelAt(vertical, 0, 2)[3], 0) << "outside the rect";
}

TEST(Canvas, ExcludedAreasStayUntilRestored)
{
    Bitmap target(6, 6, pf32bit);
    Canvas canvas(target);
    // Exclusions add up until restore brings back the clip saved here. They hold for setPixel as
    // well as for fills, so the excluded pixels keep the new bitmap's black until the red fill.
    canvas.save();
    canvas.excludeClipRect(QRect(1, 1, 2, 2));
    canvas.excludeClipRect(QRect(4, 4, 1, 1));
    canvas.fillRect(QRect(0, 0, 6, 6), clWhite);
    canvas.setPixel(1, 1, clWhite);
    EXPECT_EQ(canvas.pixel(1, 1), clBlack);
    EXPECT_EQ(canvas.pixel(2, 2), clBlack);
    EXPECT_EQ(canvas.pixel(4, 4), clBlack);
    EXPECT_EQ(canvas.pixel(3, 3), clWhite);
    canvas.restore();
    canvas.fillRect(QRect(0, 0, 6, 6), clRed);
    EXPECT_EQ(canvas.pixel(1, 1), clRed);
}

// A child widget paints through a painter redirected into its window's picture; the part of the
// child outside the excluded rect still takes the fill.
TEST(Canvas, ClipExclusionInAChildWidget)
{
    struct Child : QWidget {
        using QWidget::QWidget;
        void paintEvent(QPaintEvent *) override
        {
            QPainter painter(this);
            Canvas canvas(painter);
            canvas.excludeClipRect(QRect(4, 4, 12, 12));
            canvas.fillRect(rect(), clRed);
        }
    };
    QWidget parent;
    parent.resize(60, 60);
    // The parent owns the child and deletes it, so the test does not.
    auto *child = new Child(&parent);
    child->setGeometry(30, 30, 20, 20);
    const QImage image = parent.grab().toImage();
    // The child starts at 30,30 and excludes its own pixels 4 to 15, which are 34 to 45 in the
    // window. The points 49,49 and 32,47 lie outside that area and turn red; 40,40 lies inside it.
    // A clip taken in window coordinates would move the hole and fail here. The mask drops the
    // alpha byte.
    EXPECT_EQ(image.pixel(30 + 19, 30 + 19) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(image.pixel(30 + 2, 30 + 17) & 0xFFFFFF, 0xFF0000u);
    EXPECT_NE(image.pixel(30 + 10, 30 + 10) & 0xFFFFFF, 0xFF0000u);
}

TEST(Canvas, PixelAccessFollowsTheOrigin)
{
    Bitmap target(4, 4, pf32bit);
    Canvas canvas(target);
    // With the origin at 2,1, the canvas point 0,0 is the bitmap pixel 2,1, and -3,0 becomes
    // column -1, which has no colour to return.
    canvas.translate(2, 1);
    canvas.setPixel(0, 0, RGBColor(1, 2, 3));
    canvas.setPixel(5, 5, clWhite); // outside: ignored
    EXPECT_EQ(pixelAt(target, 2, 1), (Pixels{3, 2, 1, 255}));
    EXPECT_EQ(canvas.pixel(0, 0), RGBColor(1, 2, 3));
    EXPECT_EQ(canvas.pixel(-3, 0), std::nullopt);
}

// Gives each text test a fresh white bitmap and a canvas with a known font. The clear brush keeps
// the text's background unpainted; otherwise inkBounds would find the whole text box instead of
// the letters.
class CanvasText : public ::testing::Test
{
protected:
    CanvasText() : target_(200, 120, pf32bit), canvas_(target_)
    {
        fill(target_, {255, 255, 255, 255});
        canvas_.setFont(QStringLiteral("Tahoma"), 14);
        canvas_.setBrushClear();
    }
    // Declared before the canvas that draws on it, so that it is built first and destroyed last.
    Bitmap target_;
    Canvas canvas_;
};

TEST_F(CanvasText, MeasuresWithoutDrawing)
{
    const QSize extent = canvas_.textExtent(QStringLiteral("Open file"));
    ASSERT_GT(extent.width(), 0);
    QRect r(10, 20, 1000, 1000);
    // With DT_CALCRECT the call returns the text height and shrinks the rectangle to the text,
    // keeping its top left corner. Nothing is painted, which the empty ink bounds confirm.
    EXPECT_EQ(canvas_.drawText(QStringLiteral("Open file"), r, DT_CALCRECT | DT_SINGLELINE),
              extent.height());
    EXPECT_EQ(r, QRect(10, 20, extent.width(), extent.height()));
    EXPECT_TRUE(inkBounds(target_, {255, 255, 255, 255}).isEmpty());

    // An ampersand marks a mnemonic unless the prefix is switched off.
    QRect prefixed(0, 0, 1000, 100);
    // The marked letter's ampersand takes no width, so the result equals the plain text's; with
    // DT_NOPREFIX it is measured as a character.
    canvas_.drawText(QStringLiteral("&Open file"), prefixed, DT_CALCRECT | DT_SINGLELINE);
    EXPECT_EQ(prefixed.width(), extent.width());
    QRect literal(0, 0, 1000, 100);
    canvas_.drawText(QStringLiteral("&Open file"), literal,
                     DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    EXPECT_GT(literal.width(), extent.width());

    // Words wrap inside the width; the rect narrows to the widest line.
    const QString words = QStringLiteral("one two three four five six seven");
    // The given height of 10 is less than the result and does not limit it. The measured height
    // must be a whole number of lines, at least three at this width.
    QRect wrapped(0, 0, 3 * extent.width() / 2, 10);
    const int height = canvas_.drawText(words, wrapped, DT_CALCRECT | DT_WORDBREAK);
    EXPECT_GE(height, 3 * extent.height());
    EXPECT_EQ(height % extent.height(), 0);
    EXPECT_EQ(wrapped.height(), height);
    EXPECT_LE(wrapped.width(), 3 * extent.width() / 2);
}

// A rectangle measured for wrapped text holds that text as it was measured: drawn within the
// measured width, it shows the very lines it shows within the width first offered, whatever the
// font's size and that width. Notices are sized this way and then drawn into what was measured;
// a line that lost its last word there would open one more line, which is cut off.
TEST_F(CanvasText, AMeasuredRectangleHoldsItsWrappedTextAsMeasured)
{
    const QString texts[] = {
        QStringLiteral("The request 209 failed (error 7)."),
        QStringLiteral("The request 413 failed (error 5)."),
        QStringLiteral("Could not connect to the server. Check your Internet connection."),
        QStringLiteral("The conversation could not be deleted (error 1000)."),
    };
    // DT_NOCLIP lets a line that falls below the rectangle be painted, so an extra line shows up
    // in the comparison instead of vanishing.
    const uint32_t format = DT_WORDBREAK | DT_NOPREFIX | DT_NOCLIP;
    auto drawn = [&](const QString &text, int pixels, int width, int height) {
        // The picture is larger than the text needs: 42 font sizes wide where the widest offer is
        // 40, and one font size taller than the measured height. This leaves room for ink that
        // strays out of the rectangle.
        QImage image(42 * pixels, height + pixels, QImage::Format_RGB32);
        image.fill(Qt::white);
        Canvas canvas(image);
        canvas.setFont(QStringLiteral("Tahoma"), pixels);
        canvas.setBrushClear();
        canvas.setFontColor(clBlack);
        QRect rect(0, 0, width, height);
        canvas.drawText(text, rect, format);
        return image;
    };
    int cases = 0;
    int misses = 0;
    QString firstMiss;
    for (int pixels : {13, 14, 16, 21, 24, 32}) {
        // The measuring canvas must use the same font and size as the lambda's canvas, or the two
        // layouts could not be compared.
        canvas_.setFont(QStringLiteral("Tahoma"), pixels);
        for (const QString &text : texts) {
            // Small steps move the offered width past many possible line breaks. At 13 pixels it
            // runs from 78 to 519 in steps of 3, which makes 148 widths for each text.
            for (int offered = 6 * pixels; offered <= 40 * pixels; offered += 3) {
                QRect measured(0, 0, offered, 0);
                const int height = canvas_.drawText(text, measured, DT_CALCRECT | format);
                // A word wider than the offer widens the rectangle beyond it; the lines then
                // need not be the offer's.
                if (measured.width() > offered)
                    continue;
                ++cases;
                // Both pictures are made with the same height and so have the same size; they
                // differ only if the narrower measured width moved a word or a line.
                if (drawn(text, pixels, measured.width(), height) ==
                    drawn(text, pixels, offered, height))
                    continue;
                // Misses are counted and the first one is kept, so a failure prints one case to
                // repeat rather than a message for each width.
                if (misses++ == 0)
                    firstMiss = QStringLiteral("\"%1\" at %2 px within %3, measured %4")
                                    .arg(text)
                                    .arg(pixels)
                                    .arg(offered)
                                    .arg(measured.width());
            }
        }
    }
    EXPECT_EQ(misses, 0) << "of " << cases << ", first " << firstMiss.toStdString();
}
// A text is as wide as its line measures it, and a box of that width holds it on that line: the
// last letter's overhang past its advance ("r", "f") does not push the last word down, where a
// box of one line's height would cut it off.
TEST_F(CanvasText, ABoxAsWideAsTheTextHoldsItOnOneLine)
{
    const struct {
        const char *text;
        int pixels;
        bool bold;
    } cases[] = {
        {"A handmade wooden chair", 10, false},   {"A handmade wooden chair", 13, false},
        {"A handmade wooden chair", 15, true},    {"An article about the old town", 13, true},
        {"Product collection", 15, true},         {"Search is not available offline", 16, false},
        {"Поиск недоступен без сети", 16, false}, {"Сообщения пока нет", 11, true},
    };
    for (const auto &c : cases) {
        const QString text = QString::fromUtf8(c.text);
        SCOPED_TRACE(c.text + std::string(" at ") + std::to_string(c.pixels));
        canvas_.setFont(QStringLiteral("Segoe UI"), c.pixels, c.bold);
        const QSize line = canvas_.textExtent(text);
        // Ten times the line's width leaves no reason to wrap, so this checks that measuring with
        // DT_WORDBREAK agrees with textExtent in both width and height.
        QRect wide(0, 0, 10 * line.width(), 0);
        ASSERT_EQ(canvas_.drawText(text, wide, DT_CALCRECT | DT_WORDBREAK), line.height());
        EXPECT_EQ(wide.width(), line.width());
        // The exact width is the hard case, with no spare pixel for an overhang; one pixel more
        // must not change the result. A height equal to one line proves that no word moved down.
        for (const int width : {line.width(), line.width() + 1}) {
            QRect box(0, 0, width, 0);
            EXPECT_EQ(canvas_.drawText(text, box, DT_CALCRECT | DT_WORDBREAK), line.height())
                << "in " << width << " pixels";
        }
        // Drawn in that box, it reads as the same text on one line: no word cut off, no ellipsis.
        const auto drawn = [&](uint32_t format) {
            // The picture is exactly the size of the measured line, so a word pushed to a second
            // line would be lost from it and the two drawings would differ.
            QImage picture(line, QImage::Format_RGB32);
            picture.fill(Qt::white);
            Canvas on(picture);
            // Takes over the font just used for measuring, with its size and weight, so the
            // drawing matches the measured width.
            on.setFont(canvas_.font());
            on.setFontColor(clBlack);
            on.setBrushClear();
            QRect box(QPoint(0, 0), line);
            on.drawText(text, box, format | DT_NOPREFIX);
            return picture;
        };
        EXPECT_EQ(drawn(DT_WORDBREAK | DT_END_ELLIPSIS), drawn(DT_SINGLELINE));
    }
}

TEST_F(CanvasText, CentresASingleLine)
{
    QRect r(0, 0, 200, 120);
    canvas_.setFontColor(clBlack);
    canvas_.drawText(QStringLiteral("Hi"), r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    const QRect ink = inkBounds(target_, {255, 255, 255, 255});
    ASSERT_FALSE(ink.isEmpty());
    // The middle of the 200 by 120 rectangle is about 100,60. The vertical tolerance is wider
    // because the line box is centred, not the ink, and "Hi" has nothing below the baseline.
    EXPECT_NEAR(ink.center().x(), 100, 3);
    EXPECT_NEAR(ink.center().y(), 60, 6);
}

TEST_F(CanvasText, ElidesAndClipsToTheRect)
{
    canvas_.setFontColor(clBlack);
    const QString text = QStringLiteral("A rather long caption that cannot fit");
    // The rectangle covers columns 10 to 69. The shortened caption must stay inside it, while the
    // unclipped drawing below has to reach beyond column 70.
    QRect r(10, 10, 60, 30);
    canvas_.drawText(text, r, DT_SINGLELINE | DT_END_ELLIPSIS);
    const QRect ink = inkBounds(target_, {255, 255, 255, 255});
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_TRUE(QRect(10, 10, 60, 30).contains(ink));

    // Back to white first, or the ink of the shortened caption would be counted in the second
    // measurement.
    fill(target_, {255, 255, 255, 255});
    QRect unclipped(10, 10, 60, 30);
    canvas_.drawText(text, unclipped, DT_SINGLELINE | DT_NOCLIP);
    EXPECT_GT(inkBounds(target_, {255, 255, 255, 255}).right(), 70);
}

TEST_F(CanvasText, PaintsTheBrushBehindTextUnlessItIsClear)
{
    canvas_.setBrushColor(RGBColor(0, 0, 255));
    canvas_.setFontColor(clWhite);
    canvas_.textOut(5, 5, QStringLiteral("x"));
    // The text's top left corner lies outside the strokes of the small letter, so it shows the
    // brush: blue, stored as 255, 0, 0 with full alpha.
    EXPECT_EQ(pixelAt(target_, 5, 5), (Pixels{255, 0, 0, 255}));
}

} // namespace

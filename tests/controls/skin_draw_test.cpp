/*
 * Checks how a loaded skin is drawn and turned into icons. The fixture writes a small resource
 * pack in memory, loads a skin from it at 96 DPI, and the tests draw elements, frames, strip
 * cells, badges and text on transparent bitmaps, then compare premultiplied pixels through
 * PixelAt. Screen DPI is shared by the whole process and selects the picture step, so the fixture
 * saves it before a test and puts it back afterwards. The icon tests at the end build what they
 * need themselves and touch the application's window icon.
 */
#include "controls/skin.h"
#include "platform/dpi_scale.h"
#include "skin_fixture.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>

using torva::test::LoadSkinFrom;
using torva::test::PixelAt;
using torva::test::PngBytes;
using torva::test::SolidPng;

namespace
{

// A 6 × 6 picture of nine 2 × 2 cells, each its own opaque colour.
const QRgb kCells[3][3] = {{0xFF100000, 0xFF200000, 0xFF300000},
                           {0xFF001000, 0xFF002000, 0xFF003000},
                           {0xFF000010, 0xFF000020, 0xFF000030}};

// Integer division by 2 maps pixels 0-1, 2-3 and 4-5 to cells 0, 1 and 2. The cells are opaque, so
// premultiplying leaves their values alone and tests can compare with kCells directly.
QImage NineCells()
{
    QImage image(6, 6, QImage::Format_ARGB32);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            image.setPixel(x, y, kCells[y / 2][x / 2]);
    return image;
}

class SkinDrawing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Must be read before the next line overwrites it, or TearDown would restore 96 instead of
        // the earlier value.
        savedPpi_ = ScreenPixelsPerInch();
        SetScreenPixelsPerInch(96);

        // Three 4 × 4 frames side by side: red, green and blue.
        QImage strip(12, 4, QImage::Format_ARGB32);
        for (int x = 0; x < 12; ++x)
            for (int y = 0; y < 4; ++y)
                strip.setPixel(x, y, x < 4 ? 0xFFFF0000 : x < 8 ? 0xFF00FF00 : 0xFF0000FF);

        ResourcePackWriter writer;
        // Strings 145 and 154 are the first two tints of the outline picture 1098. The badge test
        // asks for the second, so a mix-up would show as blue instead of green.
        writer.addString(145, "0000FF");
        writer.addString(154, "00FF00");
        writer.addDataBlock(1026, PngBytes(NineCells()));
        writer.addDataBlock(1011, PngBytes(strip));
        writer.addDataBlock(1003, SolidPng(4, 4, Qt::white)); // step 0 only
        // 2003 is the id of picture 1003 at step 1. An empty block there counts as no picture, and
        // step 0 is not used in its place.
        writer.addDataBlock(2003, QByteArray());
        writer.addDataBlock(1050, SolidPng(2, 2, Qt::red));
        writer.addDataBlock(1098, SolidPng(4, 4, Qt::white));
        writer.addDataBlock(1079, SolidPng(16, 16, QColor(0, 0, 255)));
        writer.addDataBlock(2079, SolidPng(20, 20, QColor(0, 255, 0)));
        // The skin keeps using the pack, so both stay in loaded_ for the whole test. A failed
        // assertion here makes the test framework skip the test body.
        loaded_ = LoadSkinFrom(writer);
        ASSERT_TRUE(loaded_.Skin);
    }

    // Runs after a failed test too, so a DPI of 120 or 192 set in a test body does not leak into
    // the next one.
    void TearDown() override { SetScreenPixelsPerInch(savedPpi_); }

    TMirnSkin &skin() { return *loaded_.Skin; }

    int32_t savedPpi_ = 96;
    torva::test::LoadedSkin loaded_;
};

// Compares all 32 bits, so colour left behind under alpha 0 counts as drawn.
bool AllClear(const Bitmap &target)
{
    for (int y = 0; y < target.height(); ++y)
        for (int x = 0; x < target.width(); ++x)
            if (PixelAt(target, x, y) != 0)
                return false;
    return true;
}

TEST_F(SkinDrawing, StepResourceIdFollowsTheScreen)
{
    // Each step adds 1000 to the id: step 0 at 96 DPI, then 1, 2 and 3 at 120, 144 and 192. The
    // second check shows that bits above the low 16 are carried through unchanged.
    const std::pair<int, int32_t> cases[] = {{96, 1079}, {120, 2079}, {144, 3079}, {192, 4079}};
    for (const auto &[ppi, id] : cases) {
        SetScreenPixelsPerInch(ppi);
        EXPECT_EQ(TMirnSkin::StepResourceId(1079), id) << ppi;
        EXPECT_EQ(TMirnSkin::StepResourceId(0x10000 + 1079), 0x10000 + id) << ppi;
    }
    // Added in the low 16 bits only.
    SetScreenPixelsPerInch(192);
    // 65535 + 3000 = 68535, and 68535 - 65536 = 2999, which is 0x0BB7. The carry is dropped
    // instead of reaching the high word.
    EXPECT_EQ(TMirnSkin::StepResourceId(0xFFFF), 0x0BB7);
}

TEST_F(SkinDrawing, ElementAtItsOwnSizeAndNothingWhenEmpty)
{
    Bitmap target(8, 8, pf32bit);
    Canvas canvas(target);
    // The destination covers 2 to 5 on both axes, so (5, 5) is its last pixel and (6, 6) the first
    // one outside.
    skin().DrawSkinElement(canvas, QRect(2, 2, 4, 4), &skin().BtnMinImage, 255);
    EXPECT_EQ(PixelAt(target, 2, 2), 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(target, 5, 5), 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(target, 6, 6), 0u);

    // One bitmap collects four calls that must each draw nothing: an empty destination, an empty
    // element, alpha 0, and a step without a picture. A single stray pixel from one of them fails
    // the final check.
    Bitmap untouched(8, 8, pf32bit);
    Canvas other(untouched);
    skin().DrawSkinElement(other, QRect(0, 0, 0, 4), &skin().BtnMinImage, 255);
    skin().DrawSkinElement(other, QRect(0, 0, 4, 4), &skin().EmptyRect, 255);
    skin().DrawSkinElement(other, QRect(0, 0, 4, 4), &skin().BtnMinImage, 0);
    // The picture exists for 96 DPI only: at 120 DPI nothing is drawn.
    SetScreenPixelsPerInch(120);
    skin().DrawSkinElement(other, QRect(0, 0, 4, 4), &skin().BtnMinImage, 255);
    EXPECT_TRUE(AllClear(untouched));
}

TEST_F(SkinDrawing, ConstantAlphaScalesThePicture)
{
    Bitmap target(4, 4, pf32bit);
    Canvas canvas(target);
    skin().DrawSkinElement(canvas, QRect(0, 0, 4, 4), &skin().BtnMinImage, 127);
    const uint32_t p = PixelAt(target, 1, 1);
    EXPECT_NEAR(static_cast<int>(p >> 24), 127, 2);
    // The colour must be scaled along with the alpha. A straight white pixel would still have 0xFF
    // in the low byte here.
    EXPECT_EQ(p & 0xFF, p >> 24); // premultiplied white
}

// Corners keep their size, edges stretch along one axis, the centre along both.
TEST_F(SkinDrawing, NineSliceFrame)
{
    Bitmap target(14, 12, pf32bit);
    Canvas canvas(target);
    // Covers x 1 to 12 and y 1 to 10. With insets of 2 the middle is 12 - 4 = 8 wide and 10 - 4 =
    // 6 high, so the 2 × 2 centre cell grows four times across and three times down.
    const QRect dest(1, 1, 12, 10);
    skin().DrawSkinFrame(canvas, dest, &skin().BubbleIn, 2, 2, 255);
    // Columns of the destination: 1-2 left cells, 3-10 middle, 11-12 right; rows 1-2, 3-8, 9-10.
    const int xs[3][2] = {{1, 2}, {3, 10}, {11, 12}};
    // Both ends of each band are tested with exact colours, so a seam off by one pixel or blurred
    // by smooth scaling fails.
    const int ys[3][2] = {{1, 2}, {3, 8}, {9, 10}};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            for (int x : xs[col])
                for (int y : ys[row])
                    EXPECT_EQ(PixelAt(target, x, y), kCells[row][col])
                        << "cell " << row << "," << col << " at " << x << "," << y;
    EXPECT_EQ(PixelAt(target, 0, 0), 0u);
    EXPECT_EQ(PixelAt(target, 13, 11), 0u);
}

// With insets 0 the whole element is the centre piece, stretched over the destination; negative
// insets do the same.
TEST_F(SkinDrawing, NineSliceWithoutInsetsStretchesTheWhole)
{
    // The 6 × 6 element doubles to 12 × 12, so target pixel n shows source pixel n / 2. Pixel 3
    // comes from source 1 in the first cell, and pixel 5 from source 2 in the second.
    Bitmap plain(12, 12, pf32bit);
    Bitmap negative(12, 12, pf32bit);
    {
        Canvas a(plain);
        Canvas b(negative);
        skin().DrawSkinFrame(a, QRect(0, 0, 12, 12), &skin().BubbleIn, 0, 0, 255);
        skin().DrawSkinFrame(b, QRect(0, 0, 12, 12), &skin().BubbleIn, -3, -1, 255);
    }
    EXPECT_EQ(PixelAt(plain, 0, 0), kCells[0][0]);
    EXPECT_EQ(PixelAt(plain, 5, 5), kCells[1][1]);
    EXPECT_EQ(PixelAt(plain, 11, 11), kCells[2][2]);
    EXPECT_EQ(PixelAt(plain, 3, 3), kCells[0][0]); // stretched twice
    EXPECT_EQ(std::memcmp(plain.bits(), negative.bits(), plain.byteCount()), 0);
}

// Insets above half the element leave an inverted inner rect: the pieces that come out empty are
// skipped, the corners still land at the destination's corners.
TEST_F(SkinDrawing, NineSliceWithOversizedInsets)
{
    Bitmap target(10, 10, pf32bit);
    Canvas canvas(target);
    // Insets of 4 in an element 6 wide leave a middle of 6 - 8 = -2. The 4 × 4 corner pieces
    // overlap in the source but not in the target, where they take 0 to 3 and 6 to 9.
    skin().DrawSkinFrame(canvas, QRect(0, 0, 10, 10), &skin().BubbleIn, 4, 4, 255);
    EXPECT_EQ(PixelAt(target, 0, 0), kCells[0][0]);
    EXPECT_EQ(PixelAt(target, 9, 9), kCells[2][2]);
    EXPECT_EQ(PixelAt(target, 9, 0), kCells[0][2]);
    EXPECT_EQ(PixelAt(target, 0, 9), kCells[2][0]);
}

TEST_F(SkinDrawing, StripCellsAtHalfOpacity)
{
    // The cell is centred in the 10 × 10 rect at (10 - 4) / 2 = 3. Extra width counts for the
    // horizontal centring alone: 4 more gives (14 - 4) / 2 = 5 while y stays 3. The strip holds
    // frames 0 to 2, and other indexes draw nothing.
    const struct {
        int frame;
        int extraWidth;
        QPoint at;       // where the 4 × 4 cell lands, or (-1, -1) for nothing
        uint32_t colour; // of an opaque pixel of the frame
    } cases[] = {
        {0, 0, {3, 3}, 0xFFFF0000u}, {1, 0, {3, 3}, 0xFF00FF00u}, {2, 0, {3, 3}, 0xFF0000FFu},
        {1, 4, {5, 3}, 0xFF00FF00u}, {3, 0, {-1, -1}, 0},         {-1, 0, {-1, -1}, 0},
        {100, 0, {-1, -1}, 0},
    };
    for (const auto &c : cases) {
        Bitmap target(14, 10, pf32bit);
        {
            Canvas canvas(target);
            skin().DrawSkinStripCell(canvas, QRect(0, 0, 10, 10), &skin().Spinner, c.frame,
                                     c.extraWidth);
        }
        if (c.at.x() < 0) {
            EXPECT_TRUE(AllClear(target)) << c.frame;
            continue;
        }
        const uint32_t p = PixelAt(target, c.at.x(), c.at.y());
        EXPECT_NEAR(static_cast<int>(p >> 24), 127, 2) << c.frame;
        // The cell's colour at that alpha, premultiplied.
        for (int shift = 0; shift < 24; shift += 8)
            EXPECT_NEAR(static_cast<int>((p >> shift) & 0xFF),
                        ((c.colour >> shift) & 0xFF) ? static_cast<int>(p >> 24) : 0, 1)
                << c.frame;
        // The last pixel of the cell is drawn, while the pixels diagonally past its end and before
        // its start are clear. Together they pin the place and size of the cell.
        EXPECT_NE(PixelAt(target, c.at.x() + 3, c.at.y() + 3), 0u) << c.frame;
        EXPECT_EQ(PixelAt(target, c.at.x() + 4, c.at.y() + 4), 0u) << c.frame;
        EXPECT_EQ(PixelAt(target, c.at.x() - 1, c.at.y() - 1), 0u) << c.frame;
    }
}

TEST_F(SkinDrawing, OnlineBadgeSitsInTheBottomRightCorner)
{
    Bitmap target(10, 10, pf32bit);
    {
        Canvas canvas(target);
        // The 4 × 4 outline fills 6 to 9 and the 2 × 2 mark 8 to 9, both against the bottom right
        // corner. Variant 2 picks the second tint, string 154.
        skin().DrawOnlineBadge(canvas, QRect(0, 0, 10, 10), 0, false, 2, 255);
    }
    EXPECT_EQ(PixelAt(target, 6, 6), 0xFF00FF00u); // outline tinted with colour 154
    EXPECT_EQ(PixelAt(target, 7, 7), 0xFF00FF00u);
    EXPECT_EQ(PixelAt(target, 8, 8), 0xFFFF0000u); // the mark on top
    EXPECT_EQ(PixelAt(target, 9, 9), 0xFFFF0000u);
    EXPECT_EQ(PixelAt(target, 5, 5), 0u);

    // Variants run from 1 to 5, so 0 and 6 are out of range; styles 3 and 255 have nothing to draw
    // even with a good variant. In these cases the mark must be left out as well.
    const struct {
        uint8_t style;
        int variant;
    } nothing[] = {{0, 0}, {0, 6}, {3, 1}, {255, 2}};
    for (const auto &c : nothing) {
        Bitmap clear(10, 10, pf32bit);
        {
            Canvas canvas(clear);
            skin().DrawOnlineBadge(canvas, QRect(0, 0, 10, 10), c.style, false, c.variant, 255);
        }
        EXPECT_TRUE(AllClear(clear)) << int(c.style) << " " << c.variant;
    }
}

// The text's coverage is its alpha: white text is premultiplied white with soft edges, black text
// has the same coverage and no colour.
TEST_F(SkinDrawing, AlphaTextCoverageBecomesAlpha)
{
    const QRect rect(2, 2, 60, 20);
    Bitmap white(64, 24, pf32bit);
    Bitmap black(64, 24, pf32bit);
    // Both bitmaps get the same text, font and rect, so their coverage can be compared pixel by
    // pixel and differs in colour only.
    for (Bitmap *target : {&white, &black}) {
        Canvas canvas(*target);
        canvas.setFont(QStringLiteral("DejaVu Sans"), 14);
        canvas.setFontColor(target == &white ? clWhite : clBlack);
        skin().DrawAlphaText(canvas, rect, QStringLiteral("Wolf"),
                             DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    }
    // The two counts make sure that there was text at all: on blank bitmaps the comparisons in the
    // loop would hold as well.
    int opaque = 0;
    int soft = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 64; ++x) {
            const uint32_t w = PixelAt(white, x, y);
            const uint32_t b = PixelAt(black, x, y);
            const uint32_t alpha = w >> 24;
            EXPECT_EQ(w & 0xFF, alpha);
            EXPECT_EQ((w >> 16) & 0xFF, alpha);
            EXPECT_EQ(b >> 24, alpha);
            EXPECT_EQ(b & 0xFFFFFF, 0u);
            // The target is larger than the rect, which shows that text does not spill over its
            // edge.
            if (!rect.contains(x, y)) {
                EXPECT_EQ(alpha, 0u);
            }
            opaque += alpha > 200;
            soft += alpha > 0 && alpha < 200;
        }
    EXPECT_GT(opaque, 10);
    EXPECT_GT(soft, 10);
}

TEST_F(SkinDrawing, AlphaTextReusesItsSurfaceWhileTheSizeStays)
{
    Bitmap target(80, 30, pf32bit);
    Canvas canvas(target);
    skin().DrawAlphaText(canvas, QRect(0, 0, 40, 20), "a", DT_SINGLELINE);
    // The buffer's address identifies the surface. The second call uses another position but the
    // same 40 × 20 size, so it must find the same buffer.
    const uint8_t *first = skin().TextSurface().bits();
    skin().DrawAlphaText(canvas, QRect(30, 5, 40, 20), "b", DT_SINGLELINE);
    EXPECT_EQ(skin().TextSurface().bits(), first);
    skin().DrawAlphaText(canvas, QRect(0, 0, 50, 20), "c", DT_SINGLELINE);
    // Checked by width and not by address, because a new buffer may land where the old one was.
    EXPECT_EQ(skin().TextSurface().width(), 50);
    // An empty rect draws nothing and leaves the surface alone.
    skin().DrawAlphaText(canvas, QRect(0, 0, 0, 20), "d", DT_SINGLELINE);
    EXPECT_EQ(skin().TextSurface().width(), 50);
}

int CountPixels(const Bitmap &icon, uint32_t value)
{
    int n = 0;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x)
            n += PixelAt(icon, x, y) == value;
    return n;
}

TEST_F(SkinDrawing, TrayIconFromTheSkinWithItsBadge)
{
    // TColor keeps red in its low byte, so this red is found as 0xFFFF0000 in the icon's pixels. A
    // count of 0 adds no badge, and the icon is then the plain picture.
    const TBadgeColors colours{0x0000FF, 0xFFFFFF}; // red on white
    const auto plain = skin().CreateSkinIcon(1079, true, 0, &colours);
    ASSERT_TRUE(plain);
    ASSERT_EQ(QSize(plain->width(), plain->height()), QSize(16, 16));
    EXPECT_EQ(CountPixels(*plain, 0xFF0000FFu), 16 * 16);

    const auto badged = skin().CreateSkinIcon(1079, true, 5, &colours);
    ASSERT_TRUE(badged);
    EXPECT_GT(CountPixels(*badged, 0xFFFF0000u), 0);
    EXPECT_EQ(PixelAt(*badged, 0, 0), 0xFF0000FFu); // the badge keeps to its corner

    // The picture of the screen's DPI step.
    SetScreenPixelsPerInch(120);
    // At 120 DPI the id becomes 2079, the green picture. The blue one of step 0 must not be used
    // here.
    const auto larger = skin().CreateSkinIcon(1079, true, 0, &colours);
    ASSERT_TRUE(larger);
    EXPECT_EQ(PixelAt(*larger, 10, 10), 0xFF00FF00u);
}

TEST(SkinIcons, MissingTrayPictureGivesAnEmptyIcon)
{
    // The pack holds nothing at all. The caller still gets an icon of real size, but with clear
    // pixels, and the count of 7 does not put a badge on it.
    const auto loaded = LoadSkinFrom(ResourcePackWriter());
    const auto icon = loaded.Skin->CreateSkinIcon(1079, true, 7, nullptr);
    ASSERT_TRUE(icon);
    EXPECT_FALSE(icon->empty());
    EXPECT_EQ(CountPixels(*icon, 0u), icon->width() * icon->height());
}

TEST(SkinIcons, OverlayIsAllBadge)
{
    const TBadgeColors colours{0x00FF00, 0xFFFFFF};
    // A count of 0 gives a clear icon, not a null one.
    const auto empty = TMirnSkin::CreateOverlayIcon(0, &colours);
    ASSERT_TRUE(empty);
    EXPECT_EQ(CountPixels(*empty, 0u), empty->width() * empty->height());
    const auto badged = TMirnSkin::CreateOverlayIcon(3, &colours);
    ASSERT_TRUE(badged);
    EXPECT_GT(CountPixels(*badged, 0xFF00FF00u), badged->width());
}

TEST(SkinIcons, WindowIconsNeedTheApplicationIcon)
{
    // The window icon belongs to the application and outlives this test, so it is kept here and
    // put back below.
    const QIcon saved = QGuiApplication::windowIcon();
    QGuiApplication::setWindowIcon(QIcon());
    EXPECT_FALSE(TMirnSkin::CreateAppIcon(true, 0, nullptr));

    QPixmap picture(64, 64);
    picture.fill(QColor(0, 0, 255));
    QGuiApplication::setWindowIcon(QIcon(picture));
    const auto large = TMirnSkin::CreateAppIcon(true, 0, nullptr);
    const auto small = TMirnSkin::CreateAppIcon(false, 12, nullptr);
    // Restored before the assertions, since a failing ASSERT leaves the function at once and would
    // skip this line.
    QGuiApplication::setWindowIcon(saved);
    ASSERT_TRUE(large);
    ASSERT_TRUE(small);
    EXPECT_EQ(large->width(), ScaleByDpi(32));
    EXPECT_EQ(small->width(), ScaleByDpi(16));
    EXPECT_EQ(PixelAt(*large, 5, 5), 0xFF0000FFu);
    // The count of 12 puts a badge over the blue near the bottom right corner, even though no
    // badge colours are given.
    EXPECT_NE(PixelAt(*small, small->width() - 2, small->height() - 2), 0xFF0000FFu);
}

} // namespace

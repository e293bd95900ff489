#include "controls/skin_atlas.h"

#include <gtest/gtest.h>

namespace
{

struct Picture {
    int width;
    int height;
    QPoint expected;
};

TEST(SkinAtlas, RowsBreakAfterThousandPixelsBelowTheTallestPicture)
{
    const struct {
        std::vector<Picture> pictures;
        QSize atlas;
    } cases[] = {
        // The second picture still joins the first row: 600 is not above 1000.
        {{{600, 40, {0, 0}}, {500, 20, {600, 0}}, {300, 30, {0, 40}}}, {1100, 70}},
        // Every new row starts the tallest height so far below the last one.
        {{{1001, 60, {0, 0}}, {1001, 20, {0, 60}}, {1001, 10, {0, 120}}}, {1001, 130}},
        {{{1000, 5, {0, 0}}, {1, 7, {1000, 0}}, {3, 3, {0, 7}}}, {1001, 10}},
    };
    for (const auto &c : cases) {
        TSkinBitmap atlas;
        for (const Picture &p : c.pictures)
            EXPECT_EQ(atlas.place(p.width, p.height), QRect(p.expected, QSize(p.width, p.height)));
        EXPECT_EQ(QSize(atlas.atlasWidth(), atlas.atlasHeight()), c.atlas);
        ASSERT_TRUE(atlas.finish());
        EXPECT_EQ(QSize(atlas.width(), atlas.height()), c.atlas);
    }
}

TEST(SkinAtlas, RefusesPicturesOnceFiveThousandPixelsHigh)
{
    TSkinBitmap atlas;
    // 1001-pixel rows of 1200: rows at 0, 1200, 2400, 3600, 4800; the fifth crosses the limit
    // and is still placed.
    for (int row = 0; row < 5; ++row)
        EXPECT_EQ(atlas.place(1001, 1200).top(), row * 1200);
    EXPECT_EQ(atlas.atlasHeight(), 6000);
    EXPECT_TRUE(atlas.place(1, 1).isEmpty());
    EXPECT_TRUE(atlas.place(1, 1).isEmpty());
    EXPECT_EQ(atlas.atlasHeight(), 6000);
}

TEST(SkinAtlas, RefusesPicturesThatDoNotMatchTheirPlace)
{
    TSkinBitmap atlas;
    const QRect place = atlas.place(4, 4);
    EXPECT_FALSE(atlas.put(place, Bitmap(4, 3, pf32bit)));
    EXPECT_FALSE(atlas.put(place, Bitmap(4, 4, pf24bit)));
    EXPECT_FALSE(atlas.put(QRect(2, 2, 4, 4), Bitmap(4, 4, pf32bit)));
    EXPECT_TRUE(atlas.put(place, Bitmap(4, 4, pf32bit)));
}

TEST(SkinAtlas, EmptyPicturesTakeNoPlace)
{
    TSkinBitmap atlas;
    EXPECT_TRUE(atlas.place(0, 10).isEmpty());
    EXPECT_TRUE(atlas.place(10, -1).isEmpty());
    EXPECT_EQ(atlas.CursorX, 0);
    EXPECT_EQ(atlas.atlasWidth(), 0);
}

// Pictures put early survive the atlas growing under them, and the edges the atlas gains are
// transparent black.
TEST(SkinAtlas, PicturesSurviveGrowth)
{
    TSkinBitmap atlas;
    std::vector<std::pair<QRect, uint8_t>> placed;
    for (int i = 0; i < 40; ++i) {
        const int w = 37 + (i * 53) % 200;
        const int h = 5 + (i * 29) % 90;
        Bitmap picture(w, h, pf32bit);
        const auto shade = static_cast<uint8_t>(i + 1);
        for (int y = 0; y < h; ++y)
            std::fill_n(picture.scanLine(y), w * 4, shade);
        const QRect place = atlas.place(w, h);
        ASSERT_FALSE(place.isEmpty());
        ASSERT_TRUE(atlas.put(place, picture));
        placed.emplace_back(place, shade);
    }
    ASSERT_TRUE(atlas.finish());
    ASSERT_EQ(atlas.width(), atlas.atlasWidth());
    ASSERT_EQ(atlas.height(), atlas.atlasHeight());
    for (const auto &[rect, shade] : placed) {
        EXPECT_EQ(atlas.scanLine(rect.top())[rect.left() * 4], shade);
        EXPECT_EQ(atlas.scanLine(rect.bottom())[rect.right() * 4 + 3], shade);
    }
    // The bottom-right corner belongs to no picture.
    const uint8_t *corner = atlas.scanLine(atlas.height() - 1) + (atlas.width() - 1) * 4;
    EXPECT_EQ(corner[0] | corner[1] | corner[2] | corner[3], 0);
}

} // namespace

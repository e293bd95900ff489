/*
 * Checks the size lookups that depend on the screen's pixels per inch, and the functions that fill
 * a render pass. The DPI tests set a ppi through the fixture, clear the cache and then read sizes
 * or avatar rectangles, which must belong to the class of that ppi. The render pass test needs no
 * fixture: it sends one record through three initialisers in turn, so a value left over from an
 * earlier call would show in a later check.
 */
#include "foundation/dpi_metrics.h"
#include "foundation/render_records.h"

#include "platform/dpi_scale.h"

#include <gtest/gtest.h>

namespace
{

class DpiMetrics : public ::testing::Test
{
protected:
    void SetUp() override { saved = ScreenPixelsPerInch(); }
    void TearDown() override
    {
        SetScreenPixelsPerInch(saved);
        ClearDpiCache();
    }
    void UseDpi(int32_t ppi)
    {
        SetScreenPixelsPerInch(ppi);
        ClearDpiCache();
    }
    int32_t saved = 96;
};

TEST_F(DpiMetrics, SizesFollowTheDpiClass)
{
    struct Case {
        int32_t ppi;
        int cls, big, mid, small, preview, logo, compact;
    };
    // Rows sit on both sides of a class limit: 96 is still class 0 and 97 is class 1, 144 is class
    // 2 and 145 is class 3. The second term of compact equals ppi * 16 / 72 rounded down, so 120
    // gives 26, and class 1 adds one more: 62 + 26 + 1 = 89.
    const Case cases[] = {
        {72, 0, 50, 32, 25, 64, 2101, 50 + 16},     {96, 0, 50, 32, 25, 64, 2101, 50 + 21},
        {97, 1, 62, 40, 32, 80, 2201, 62 + 21 + 1}, {120, 1, 62, 40, 32, 80, 2201, 62 + 26 + 1},
        {144, 2, 75, 48, 38, 96, 2301, 75 + 32},    {145, 3, 100, 64, 50, 128, 2401, 100 + 32},
        {192, 3, 100, 64, 50, 128, 2401, 100 + 42},
    };
    for (const Case &c : cases) {
        UseDpi(c.ppi);
        EXPECT_EQ(DpiClass(), c.cls) << c.ppi;
        EXPECT_EQ(AvatarSizeBig(), c.big) << c.ppi;
        EXPECT_EQ(AvatarSizeMid(), c.mid) << c.ppi;
        EXPECT_EQ(AvatarSizeSmall(), c.small) << c.ppi;
        EXPECT_EQ(PreviewBoxSize(), c.preview) << c.ppi;
        EXPECT_EQ(LogoResId(false), c.logo) << c.ppi;
        EXPECT_EQ(LogoResId(true), c.logo + 1) << c.ppi;
        EXPECT_EQ(CompactListWidth(), c.compact) << c.ppi;
    }
}

TEST_F(DpiMetrics, AvatarSlotPicksTheCurrentClass)
{
    TAvatarSlot slot;
    for (int i = 0; i < 4; ++i) {
        // x holds the class and y the size, so a wrong pick names itself in the failure: at 144
        // ppi, class 2, the mid rectangle must start at (2, 1).
        slot.Big[i] = QRect(i, 0, 10, 10);
        slot.Mid[i] = QRect(i, 1, 10, 10);
        slot.Small[i] = QRect(i, 2, 10, 10);
    }
    UseDpi(144);
    EXPECT_EQ(slot.GetBigRect(), QRect(2, 0, 10, 10));
    EXPECT_EQ(slot.GetMidRect(), QRect(2, 1, 10, 10));
    EXPECT_EQ(slot.GetSmallRect(), QRect(2, 2, 10, 10));
    // The pointer forms let the avatar manager place a picture for the current class.
    *slot.SmallRectPtr() = QRect(7, 7, 3, 3);
    EXPECT_EQ(slot.Small[2], QRect(7, 7, 3, 3));
    UseDpi(96);
    EXPECT_EQ(slot.BigRectPtr(), &slot.Big[0]);
    EXPECT_EQ(slot.MidRectPtr(), &slot.Mid[0]);
}

TEST(RenderPass, InitialisersResetEveryField)
{
    TRenderPass pass;
    // Other values go in first, since a fresh record could pass without being reset.
    pass.TextRect = QRect(1, 2, 3, 4);
    pass.AttachWidth = 9;
    pass.HitTest = true;
    InitRenderPass(pass, 1, true, 0x20);
    EXPECT_EQ(pass.Mode, 1);
    EXPECT_TRUE(pass.TextRect.isNull() && pass.AttachRect.isNull() && pass.FwdRect.isNull());
    EXPECT_EQ(pass.Point, QPoint(-1, -1));
    EXPECT_FALSE(pass.HitTest);
    EXPECT_EQ(pass.Info, nullptr);
    EXPECT_EQ(pass.AttachWidth, 0);
    EXPECT_TRUE(pass.Nested);
    EXPECT_EQ(pass.Flags, 0x20u);
    EXPECT_EQ(pass.Selection, nullptr);

    TTextSelection selection;
    InitRenderPassAt(pass, 0, QPoint(5, 6), false, 3, &selection);
    EXPECT_EQ(pass.Point, QPoint(5, 6));
    EXPECT_EQ(pass.Selection, &selection);
    EXPECT_FALSE(pass.HitTest);

    auto *info = reinterpret_cast<TMsgItemInfo *>(&selection);
    InitRenderPassHit(pass, 1, QPoint(1, 1), true, info, false, 0, nullptr);
    EXPECT_TRUE(pass.HitTest);
    EXPECT_EQ(pass.Info, info);
    EXPECT_EQ(pass.Selection, nullptr);
    EXPECT_FALSE(pass.Nested);
}

} // namespace

/*
 * Checks the rounding multiply-divide and the scaling of sizes from a 96 DPI base to the current
 * DPI. ScaleByDpi reads a shared DPI setting and remembers some results, which a change of the DPI
 * does not drop, so ClearDpiCache must be called before a remembered size can follow the new DPI.
 */
#include "platform/dpi_scale.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{

class DpiScaleTest : public ::testing::Test
{
protected:
    // Leaves the DPI as found, so a test sets its own; TearDown restores it and clears the cache
    // again, or later code could get sizes of this test's DPI.
    void SetUp() override
    {
        savedPpi_ = ScreenPixelsPerInch();
        ClearDpiCache();
    }
    void TearDown() override
    {
        SetScreenPixelsPerInch(savedPpi_);
        ClearDpiCache();
    }

private:
    int32_t savedPpi_ = 96;
};

TEST(MulDivRound, RoundsHalfAwayFromZeroAndRefusesWhatDoesNotFit)
{
    struct Case {
        int32_t a, b, c, expected;
    };
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    // -1 answers a zero divisor and a result outside int32_t. The product alone may be wider: kMax
    // * kMax / kMax gives kMax, while 200000 * 200000 / 1 is refused.
    const Case cases[] = {
        {7, 3, 0, -1},
        {3, 144, 96, 5},   // 4.5
        {-3, 144, 96, -5}, // -4.5
        {3, -144, 96, -5},
        {3, 144, -96, -5},
        {-3, -144, -96, -5},
        {-3, -144, 96, 5},
        {10, 1, 4, 3}, // 2.5
        {10, 1, -4, -3},
        {1, 1, 3, 0},
        {2, 1, 3, 1},
        {0, 5, 7, 0},
        {200000, 200000, 1, -1},
        {kMax, 1, 1, kMax},
        {kMax, 2, 2, kMax},
        {kMax, kMax, kMax, kMax},
        {kMin, 1, 1, kMin},
        {kMin, -1, 1, -1}, // 2^31 does not fit
        {kMin, kMin, kMin, kMin},
        {kMax, 3, 2, -1},
        // The quotient itself fits but rounding carries it over the limit.
        {kMax, 2, 1, -1},
        {2 * 1073741823 + 1, 1, 1, kMax},
        // A quotient just above 2^31 whose upper product half is small next to the divisor.
        {65536, 65536 * 3, 6, -1},
        {65536, 65535, 2, 2147450880},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(MulDivRound(c.a, c.b, c.c), c.expected) << c.a << " * " << c.b << " / " << c.c;
    }
}

TEST_F(DpiScaleTest, ScalesTheTableOfSizesAtEachDpi)
{
    const int32_t dpis[] = {96, 120, 144, 168, 192};
    struct Row {
        int32_t n;
        int32_t expected[5];
    };
    const Row rows[] = {
        {1, {1, 1, 2, 2, 2}},       {2, {2, 3, 3, 4, 4}},       {3, {3, 4, 5, 5, 6}},
        {4, {4, 5, 6, 7, 8}},       {6, {6, 8, 9, 11, 12}},     {10, {10, 13, 15, 18, 20}},
        {16, {16, 20, 24, 28, 32}}, {-3, {-3, -4, -5, -5, -6}}, {0, {0, 0, 0, 0, 0}},
    };
    for (int i = 0; i < 5; ++i) {
        ClearDpiCache();
        SetScreenPixelsPerInch(dpis[i]);
        for (const Row &row : rows)
            EXPECT_EQ(ScaleByDpi(row.n), row.expected[i]) << row.n << " at " << dpis[i] << " DPI";
    }
}

TEST_F(DpiScaleTest, RemembersOnlyArgumentsUpToAThousand)
{
    SetScreenPixelsPerInch(120);
    EXPECT_EQ(ScaleByDpi(2), 3);
    EXPECT_EQ(ScaleByDpi(1000), 1250);
    EXPECT_EQ(ScaleByDpi(1001), 1251);
    SetScreenPixelsPerInch(192);
    // Still 3, remembered from 120 DPI (2 * 120 / 96 = 2.5, rounded up); 1001 is past the limit
    // and is worked out anew as 2002.
    EXPECT_EQ(ScaleByDpi(2), 3);
    EXPECT_EQ(ScaleByDpi(1000), 1250);
    EXPECT_EQ(ScaleByDpi(1001), 2002);
    EXPECT_EQ(ScaleByDpi(-3), -6);
    ClearDpiCache();
    EXPECT_EQ(ScaleByDpi(2), 4);
}

TEST_F(DpiScaleTest, DoesNotRememberAZeroBelowHalfTheBaseDpi)
{
    SetScreenPixelsPerInch(40);
    // 1 * 40 / 96 is about 0.42 and rounds to 0; were that remembered, the call at 96 DPI would
    // give 0 instead of 1.
    EXPECT_EQ(ScaleByDpi(1), 0);
    SetScreenPixelsPerInch(96);
    EXPECT_EQ(ScaleByDpi(1), 1);
}

} // namespace

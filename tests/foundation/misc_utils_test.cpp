/*
 * Table rows and direct calls pin small pure helpers at their boundaries: retry steps, value
 * ranges, byte order and flag fields. The short-cut checks reuse the same output variables from
 * call to call, so each expectation reads what the call just before it wrote.
 */
#include "foundation/misc_utils.h"

#include <gtest/gtest.h>

namespace
{

// The last argument decides how soon the longest delay starts: strict callers leave 5 after
// attempt 5, the others after attempt 60. Attempt 6 therefore gives 10 when strict and 5 when not.
TEST(RetryDelay, StepsByAttemptAndStrictness)
{
    struct Case {
        uint32_t attempt;
        bool strict;
        int32_t expected;
    };
    const Case cases[] = {
        {0, false, 1},
        {0, true, 1},
        {1, true, 5},
        {3, true, 5},
        {5, true, 5},
        {6, true, 10},
        {6, false, 5},
        {60, false, 5},
        {61, false, 10},
        {61, true, 10},
        {4294967295u, false, 10},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RetryDelay(c.attempt, 1, 5, 10, c.strict), c.expected)
            << c.attempt << " " << c.strict;
}

TEST(SmallValues, StatusAlignSwapAndFilter)
{
    EXPECT_FALSE(IsHttpStatus(900));
    EXPECT_TRUE(IsHttpStatus(100));
    EXPECT_TRUE(IsHttpStatus(899));
    EXPECT_FALSE(IsHttpStatus(99));
    EXPECT_FALSE(IsHttpStatus(-1));
    EXPECT_EQ(ValidToastAlign(3), 3);
    EXPECT_EQ(ValidToastAlign(4), 0);
    EXPECT_EQ(ValidToastAlign(-1), 0);
    EXPECT_EQ(SwapBytes32(0x11223344u), 0x44332211u);
    EXPECT_EQ(SwapBytes32(0xFF000001u), 0x010000FFu);
    const TFlagsFilter f = MakeFlagsFilter(1, 0x1100, 0x260);
    EXPECT_EQ(f.AllSet, 1);
    EXPECT_EQ(f.AnySet, 0x1100);
    EXPECT_EQ(f.AllClear, 0x260);
}

TEST(ShortCuts, SplitIntoKeysAndModifiers)
{
    uint16_t key = 0, shift = 0;
    ShortCutToHotKey(scCtrl | scShift | 'M', key, shift);
    EXPECT_EQ(key, 'M');
    EXPECT_EQ(shift, 1 | 4);
    ShortCutToHotKey(scAlt | 0x70, key, shift);
    EXPECT_EQ(key, 0x70);
    EXPECT_EQ(shift, 2);

    uint32_t mods = 0;
    // The defaults of the two global hot keys: Ctrl+Shift+M and Ctrl+Shift+N.
    ASSERT_TRUE(ShortCutToModifiers(24653, key, mods));
    // 24653 is 0x604D: the low byte 0x4D is 'M' and the two bits above it are Ctrl and Shift.
    EXPECT_EQ(key, 'M');
    EXPECT_EQ(mods, MOD_CONTROL | MOD_SHIFT | MOD_NOREPEAT);
    ASSERT_TRUE(ShortCutToModifiers(scAlt | 'N', key, mods));
    EXPECT_EQ(mods, MOD_ALT | MOD_NOREPEAT);
    // A key without a modifier and a modifier without a key are both refused.
    EXPECT_FALSE(ShortCutToModifiers('M', key, mods));
    EXPECT_FALSE(ShortCutToModifiers(scCtrl, key, mods));
}

} // namespace

/*
 * Checks conversions between Unix seconds, QDateTime and a floating-point day count in which 0.0
 * is 1899-12-30 and 25569.0 is 1970-01-01. The plain conversions need no setup. Those that depend
 * on the current moment or the time zone read replaceable sources, which the fixture clears after
 * each of its tests.
 */
#include "foundation/time_utils.h"

#include <gtest/gtest.h>

namespace
{

class TimeSources : public ::testing::Test
{
protected:
    // The sources outlive a test, so a fixed clock left in place would change what later tests
    // see. This also runs when a test fails.
    void TearDown() override
    {
        SetClockSource({});
        SetTimeZoneSource({});
    }
};

TEST(UnixConversions, MatchTheDayOffset)
{
    EXPECT_EQ(DateTimeToUnixSec(25569.0), 0);
    EXPECT_DOUBLE_EQ(UnixSecToDateTime(86400, false), 25570.0);
    // Rounded to the nearest second, not cut.
    EXPECT_EQ(DateTimeToUnixSec(25569.0 + 1.4 / 86400.0), 1);
    EXPECT_EQ(DateTimeToUnixSec(25569.0 + 1.6 / 86400.0), 2);
    // Rounding works by distance below zero too; cutting would give -1.
    EXPECT_EQ(DateTimeToUnixSec(25569.0 - 1.6 / 86400.0), -2);
    // A day count of this size resolves to under a microsecond, so rounding recovers the exact
    // second. The last value does not fit in 32 signed bits.
    for (int64_t secs : {int64_t(0), int64_t(1), int64_t(1700000000), int64_t(4102444799)})
        EXPECT_EQ(DateTimeToUnixSec(UnixSecToDateTime(secs, false)), secs) << secs;
}

TEST_F(TimeSources, LocalTimeUsesTheOffsetInForceOnThatDate)
{
    // Central European time: +1 h until the change on 2024-03-31 01:00 UTC, +2 h after it.
    constexpr int64_t change = 1711846800;
    SetTimeZoneSource([](int64_t secs) { return secs < change ? 3600 : 7200; });
    constexpr int64_t winter = change - 86400 * 10;
    constexpr int64_t summer = change + 86400 * 10;
    // The way back does not take the zone offset off again, so the difference shows which offset
    // was applied.
    EXPECT_EQ(DateTimeToUnixSec(UnixSecToDateTime(winter, true)), winter + 3600);
    EXPECT_EQ(DateTimeToUnixSec(UnixSecToDateTime(summer, true)), summer + 7200);

    // The clock source counts in milliseconds, so the extra 250 must show up as a quarter of a
    // second.
    SetClockSource([] { return summer * 1000 + 250; });
    EXPECT_DOUBLE_EQ(NowUTC(), (summer + 0.25) / 86400.0 + 25569.0);
    EXPECT_DOUBLE_EQ(NowLocal(), (summer + 7200 + 0.25) / 86400.0 + 25569.0);
    // The bias is in minutes with the sign turned round: 7200 seconds ahead of UTC gives -120. It
    // follows the clock's moment, so moving the clock to winter changes it.
    EXPECT_EQ(GetTimeZoneBias(), -120);
    SetClockSource([] { return winter * 1000; });
    EXPECT_EQ(GetTimeZoneBias(), -60);
}

TEST(QtDates, RoundTripCalendarValues)
{
    struct Case {
        TDateTime value;
        QDateTime moment;
    };
    // For negative values the fraction still counts forward from midnight: -1.25 is day -1,
    // 1899-12-29, plus a quarter of a day, 06:00. Taking it as a plain sum would give 18:00 on the
    // 28th.
    const Case cases[] = {
        {0.0, QDateTime(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC)},
        {25569.5, QDateTime(QDate(1970, 1, 1), QTime(12, 0), Qt::UTC)},
        {45366.75, QDateTime(QDate(2024, 3, 15), QTime(18, 0), Qt::UTC)},
        {-1.25, QDateTime(QDate(1899, 12, 29), QTime(6, 0), Qt::UTC)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(DateTimeToQt(c.value), c.moment) << c.value;
        EXPECT_DOUBLE_EQ(QtToDateTime(c.moment), c.value) << c.value;
    }
    // Just below midnight rounds into the next day rather than to a time of 24:00.
    EXPECT_EQ(DateTimeToQt(1.0 - 1e-10), QDateTime(QDate(1899, 12, 31), QTime(0, 0), Qt::UTC));
    // Not-a-number and values far outside the calendar give an invalid QDateTime.
    EXPECT_FALSE(DateTimeToQt(std::nan("")).isValid());
    EXPECT_FALSE(DateTimeToQt(1e300).isValid());
}

} // namespace

/*
 * Converts between Unix time, QDateTime and date-times counted in days from 30 December 1899, and
 * reads the current time and zone offset. The time comes from NowUnixMs and the offset from
 * UtcOffsetAt, each preferring an installed source to the system's. One mutex guards both sources
 * and is held while a source runs, so a source must not call back into functions that take it.
 */
#include "foundation/time_utils.h"

#include <QDate>
#include <QTime>

#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>

namespace
{

std::mutex sourceLock;
std::function<int64_t()> clockSource;
std::function<int32_t(int64_t)> zoneSource;

int32_t SystemOffsetAt(int64_t unixSecs)
{
    const time_t t = time_t(unixSecs);
    struct tm parts {
    };
    if (!localtime_r(&t, &parts))
        return 0;
    return int32_t(parts.tm_gmtoff);
}

int64_t NowUnixMs()
{
    {
        std::lock_guard lock(sourceLock);
        if (clockSource)
            return clockSource();
    }
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The day of a date-time before day 0 counts backwards, but its fraction still runs forward
// (-1.25 is 29 December 1899, 06:00), as the runtime's date-times do.
constexpr qint64 kMsPerDay = 86400000;
const QDate kDayZero(1899, 12, 30);

} // namespace

int64_t DateTimeToUnixSec(TDateTime value)
{
    return int64_t(std::nearbyint((value - kUnixDateDelta) * kSecsPerDay));
}

TDateTime UnixSecToDateTime(int64_t secs, bool local)
{
    const int64_t shifted = local ? secs + UtcOffsetAt(secs) : secs;
    return double(shifted) / kSecsPerDay + kUnixDateDelta;
}

TDateTime NowUTC()
{
    return double(NowUnixMs()) / (kSecsPerDay * 1000.0) + kUnixDateDelta;
}

int64_t UnixNow()
{
    return DateTimeToUnixSec(NowUTC());
}

TDateTime NowLocal()
{
    const int64_t ms = NowUnixMs();
    // Rounds down before the epoch too: -1 ms belongs to second -1, where plain division would
    // give 0.
    const int64_t secs = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    return double(ms + int64_t(UtcOffsetAt(secs)) * 1000) / (kSecsPerDay * 1000.0) + kUnixDateDelta;
}

int32_t UtcOffsetAt(int64_t unixSecs)
{
    {
        std::lock_guard lock(sourceLock);
        if (zoneSource)
            return zoneSource(unixSecs);
    }
    return SystemOffsetAt(unixSecs);
}

// The bias is what must be added to local time to get UTC, in minutes: an offset of 10800 seconds
// gives -180.
int32_t GetTimeZoneBias()
{
    return -UtcOffsetAt(NowUnixMs() / 1000) / 60;
}

double UpdateTimeZoneBias()
{
    // localtime_r need not notice a changed zone setting by itself, so tzset rereads it first. The
    // result is in days: -180 minutes gives -0.125.
    tzset();
    return GetTimeZoneBias() / 1440.0;
}

void SetClockSource(std::function<int64_t()> unixMs)
{
    std::lock_guard lock(sourceLock);
    clockSource = std::move(unixMs);
}

void SetTimeZoneSource(std::function<int32_t(int64_t unixSecs)> utcOffsetSecs)
{
    std::lock_guard lock(sourceLock);
    zoneSource = std::move(utcOffsetSecs);
}

QDateTime DateTimeToQt(TDateTime value)
{
    // NaN, infinities and day counts beyond three million either way give an invalid QDateTime
    // before any conversion to integers.
    if (!std::isfinite(value) || std::fabs(value) > 3e6)
        return QDateTime();
    const double whole = std::trunc(value);
    qint64 ms = qint64(std::llround(std::fabs(value - whole) * kMsPerDay));
    qint64 day = qint64(whole);
    // Rounding can fill up the day: 1.9999999999 becomes day 1 with 86400000 ms, which is carried
    // to day 2 at midnight. Negative values carry away from zero.
    if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        day += value < 0 ? -1 : 1;
    }
    return QDateTime(kDayZero.addDays(day), QTime::fromMSecsSinceStartOfDay(int(ms)), Qt::UTC);
}

// Before day 0 the fraction is subtracted, the inverse of DateTimeToQt: 29 December 1899, 06:00 is
// day -1 and gives -1.25. Date and time are taken as value shows them, without zone conversion.
TDateTime QtToDateTime(const QDateTime &value)
{
    const qint64 day = kDayZero.daysTo(value.date());
    const double fraction = value.time().msecsSinceStartOfDay() / double(kMsPerDay);
    return day >= 0 ? double(day) + fraction : double(day) - fraction;
}

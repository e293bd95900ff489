#pragma once

#include <QDateTime>

#include <cstdint>
#include <functional>

// Unix seconds (UTC) are the time of the database, the options and the protocol. Display code
// works with date-times: days since 30 December 1899 as a double, the fraction being the time of
// day.
using TDateTime = double;

inline constexpr double kUnixDateDelta = 25569.0;
inline constexpr double kSecsPerDay = 86400.0;

// Round((value - 25569) * 86400), ties to even.
int64_t DateTimeToUnixSec(TDateTime value);
// secs / 86400 + 25569; with local, shifted by the zone offset in force at that moment, so that
// a date on the other side of a daylight-saving change still shows its own local time.
TDateTime UnixSecToDateTime(int64_t secs, bool local);
// The current UTC date-time, to the millisecond.
TDateTime NowUTC();
// The current time as Unix seconds.
int64_t UnixNow();
// The current local date-time.
TDateTime NowLocal();

// Seconds east of UTC in force at that moment in the system's zone.
int32_t UtcOffsetAt(int64_t unixSecs);
// Minutes to add to local time to get UTC now (positive west of Greenwich); 0 when the zone
// can't be read.
int32_t GetTimeZoneBias();
// Re-reads the system's zone (after a change of the system time or zone) and returns the bias
// now in force, in days.
double UpdateTimeZoneBias();

// Test seams: the clock as Unix milliseconds, and the zone as the offset in force at a moment.
// An empty function restores the system's.
void SetClockSource(std::function<int64_t()> unixMs);
void SetTimeZoneSource(std::function<int32_t(int64_t unixSecs)> utcOffsetSecs);

// The calendar date and time of a date-time, and back; no zone is involved.
QDateTime DateTimeToQt(TDateTime value);
TDateTime QtToDateTime(const QDateTime &value);

#pragma once

#include "foundation/time_utils.h"

#include <QString>

#include <cstdint>
#include <functional>

class QLocale;
struct THttpsError;
struct TUserCacheItem;

// Texts the views show for dates, presence, sizes, durations, places and certificate problems,
// built from language texts and the work record's format settings.

// dayHeading: the date headings of the message view; otherwise the date column of lists.
QString FormatMsgDate(TDateTime value, bool dayHeading);
QString FormatMsgDateUnix(int64_t time, bool dayHeading);
QString FormatLastSeen(uint8_t gender, int64_t time, bool active);
// The subtitle of a user or community. The title of the application a user is online from comes
// from the source set with SetAppTitleSource (the store's application table).
QString FormatPeerStatus(const TUserCacheItem &item);
QString FormatPlatform(uint8_t platform);
QString FormatFileSize(int64_t size, bool twoDecimals);
// Three significant digits, cut rather than rounded: "532 bytes", "1.28 KB", "12.8 KB", "128 KB".
QString FormatByteSize(int64_t size);
QString FormatDuration(int64_t seconds);
QString FormatCoordinate(double degrees, bool isLatitude);
QString FormatSslReport(const THttpsError &error);
QString CertErrorText(int32_t code);

void SetAppTitleSource(std::function<QString(int64_t appId)> source);

// The locale's short time format without seconds, which some locales (C above all) carry in it.
QString LocaleShortTimeFormat(const QLocale &locale);

// A date or time pattern of the work record's settings applied to a date-time; empty when the
// date-time can't be shown.
QString FormatDateTimePattern(const QString &pattern, TDateTime value);

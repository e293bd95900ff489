/*
 * Turns raw times, sizes, states and error codes into display text. Patterns and the decimal
 * separator come from the work record, with a fallback where a setting is empty, and wording comes
 * from numbered language texts. Message dates and last-seen times share the same day arithmetic,
 * and the peer status is composed from the last-seen, platform and application-title helpers. The
 * title source is the file's own changeable state and sits behind a lock. Input that can't be
 * shown mostly yields an empty string, which callers must expect.
 */
#include "foundation/display_format.h"

#include "foundation/lang_strings.h"
#include "foundation/service_records.h"
#include "foundation/text_format.h"
#include "foundation/text_utils.h"
#include "foundation/vk_constants.h"
#include "foundation/work_record.h"

#include <QLocale>

#include <openssl/x509.h>

#include <cmath>
#include <iterator>
#include <mutex>

namespace
{

// Held while the source runs, not just while it is replaced. The mutex is not recursive, so a
// source must not call SetAppTitleSource or format a peer status that asks for a title again.
std::mutex appTitleLock;
std::function<QString(int64_t)> appTitleSource;

const QLatin1StringView kCrLf("\r\n");

QString ShortDatePattern()
{
    const QString &pattern = VeltoWork.FmtSettings.ShortDateFormat;
    return pattern.isEmpty() ? QLocale().dateFormat(QLocale::ShortFormat) : pattern;
}

QString ShortTimePattern()
{
    const QString &pattern = VeltoWork.FmtSettings.ShortTimeFormat;
    return pattern.isEmpty() ? LocaleShortTimeFormat(QLocale()) : pattern;
}

// The whole part of a date-time counts days. Rounding down keeps this right below zero, where
// -0.25 belongs to day -1 and a plain cast would give 0.
int64_t DayOf(TDateTime value)
{
    return int64_t(std::floor(value));
}

QString LowerText(uint16_t id)
{
    return LowerCaseLocale(LangText(id));
}

QString AppTitle(int64_t appId)
{
    std::lock_guard lock(appTitleLock);
    return appTitleSource ? appTitleSource(appId) : QString();
}

QChar DecimalSeparator()
{
    const QChar separator = VeltoWork.FmtSettings.DecimalSeparator;
    return separator.isNull() ? QLatin1Char('.') : separator;
}

} // namespace

void SetAppTitleSource(std::function<QString(int64_t)> source)
{
    std::lock_guard lock(appTitleLock);
    appTitleSource = std::move(source);
}

QString LocaleShortTimeFormat(const QLocale &locale)
{
    // The times of lists and bubbles are read at a glance, and seconds widen every one of them.
    const QString pattern = locale.timeFormat(QLocale::ShortFormat);
    QString result;
    result.reserve(pattern.size());
    // Copies the pattern and leaves out the seconds and milliseconds fields: "h:mm:ss AP" loses
    // "ss" and the colon before it and becomes "h:mm AP".
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == QLatin1Char('\'')) {
            // Quoted text is kept whole, doubled quotes included.
            const qsizetype end = pattern.indexOf(QLatin1Char('\''), i + 1);
            // A quote that is never closed runs to the end of the pattern. Setting the index to
            // the last copied character lets the loop go on behind it.
            const qsizetype last = end < 0 ? pattern.size() - 1 : end;
            result += QStringView(pattern).sliced(i, last - i + 1);
            i = last;
        } else if (c == QLatin1Char('s') || c == QLatin1Char('z')) {
            // The field goes with the separator that joins it to the minutes.
            while (i + 1 < pattern.size() && pattern[i + 1] == c)
                ++i;
            // Stops at a letter or a quote, so the minutes field and quoted text stay whole while
            // colons, dots and blanks before the seconds go.
            while (!result.isEmpty() && !result.back().isLetter() &&
                   result.back() != QLatin1Char('\''))
                result.chop(1);
        } else {
            result += c;
        }
    }
    return result;
}

QString FormatDateTimePattern(const QString &pattern, TDateTime value)
{
    // Checked first so that an invalid moment gives an empty text.
    const QDateTime moment = DateTimeToQt(value);
    if (!moment.isValid())
        return QString();
    return QLocale().toString(moment, pattern);
}

QString FormatMsgDate(TDateTime value, bool dayHeading)
{
    // Both sides are whole local days, so a message from 23:59 counts as the previous day one
    // minute later.
    const int64_t today = DayOf(NowLocal());
    const int64_t day = DayOf(value);
    QString pattern;
    // Today and the day before are settled before the years are compared. On 1 January a message
    // of 31 December therefore still gets text 132 and not a short date.
    if (day == today) {
        if (dayHeading)
            return LangText(174);
        pattern = ShortTimePattern();
    } else if (day == today - 1) {
        return dayHeading ? LangText(132) : LowerText(132);
    } else if (DateTimeToQt(value).date().year() != DateTimeToQt(double(today)).date().year()) {
        // Any other year, later ones too (a clock set wrong, a date from a peer's clock).
        pattern = ShortDatePattern();
    } else if (VeltoWork.ApiLang.compare(QLatin1StringView("en"), Qt::CaseInsensitive) == 0) {
        pattern = dayHeading ? QStringLiteral("dddd, MMMM d") : QStringLiteral("MMM dd");
    } else {
        pattern = dayHeading ? QStringLiteral("d MMM, ddd") : QStringLiteral("dd MMM");
    }
    return FormatDateTimePattern(pattern, value);
}

QString FormatMsgDateUnix(int64_t time, bool dayHeading)
{
    return FormatMsgDate(UnixSecToDateTime(time, true), dayHeading);
}

QString FormatLastSeen(uint8_t gender, int64_t time, bool active)
{
    // Gender 1 has its own pair of texts and any other value takes the second pair. The active
    // flag chooses within the pair.
    QString result = gender == 1 ? LangText(active ? 366 : 202) : LangText(active ? 365 : 201);
    result += QLatin1Char(' ');
    const TDateTime value = UnixSecToDateTime(time, true);
    const int64_t today = DayOf(NowLocal());
    const int64_t day = DayOf(value);
    const QString at = QLatin1Char(' ') + LangText(204) + QLatin1Char(' ');
    const QString timeText = FormatDateTimePattern(ShortTimePattern(), value);
    if (day == today) {
        // The distance is taken without its sign, so a time slightly ahead of this clock reads
        // like one slightly behind. 30 seconds give 0 minutes, 3599 seconds give 59, and from 3600
        // on the clock time is shown.
        const int64_t nowSecs = UnixNow();
        const int64_t minutes = std::llabs(nowSecs - time) / 60;
        if (minutes == 0)
            result += LowerText(364);
        else if (minutes < 60)
            result += PluralText(uint32_t(minutes), LangText(203));
        else
            result += LowerText(174) + at + timeText;
    } else if (day == today - 1) {
        // Tested by day and not by distance: at 00:05, a time ten minutes ago lands here and shows
        // its clock time instead of a number of minutes.
        result += LowerText(132) + at + timeText;
    } else {
        result += FormatDateTimePattern(ShortDatePattern(), value) + at + timeText;
    }
    return result;
}

QString FormatPlatform(uint8_t platform)
{
    QString name;
    switch (platform) {
    case 1:
        name = LowerText(205);
        break;
    case 2:
        name = QStringLiteral("iPhone");
        break;
    case 3:
        name = QStringLiteral("iPad");
        break;
    case 4:
        name = QStringLiteral("Android");
        break;
    case 5:
        name = QStringLiteral("Windows Phone");
        break;
    case 6:
        name = QStringLiteral("Windows UWP");
        break;
    default:
        break;
    }
    // An unknown platform stays an empty string instead of a pair of empty brackets;
    // FormatPeerStatus relies on that to add nothing.
    return name.isEmpty() ? name : Bracketed(name, true);
}

QString FormatPeerStatus(const TUserCacheItem &item)
{
    const TUserVK &user = item.User;
    // Id 0 stands for no user, and nothing else of the record is read.
    if (user.Id == 0)
        return QString();
    QString result;
    // Both flags may be set; their texts then stand one after the other in front of the rest.
    if (user.Flags & kUserDeactivated)
        result += LangText(206) + QLatin1Char(' ');
    if (user.Flags & kUserDeleted)
        result += LangText(207) + QLatin1Char(' ');
    // E-mail and group peers get one fixed text and return here, so presence and platform are not
    // shown for them.
    if (IsEmailPeer(user.Id) || IsGroupPeer(user.Id)) {
        result += LangText(IsEmailPeer(user.Id) ? 198 : 251);
        return TrimBlanks(result);
    }
    QString appTitle;
    if (item.Online.AppId > 0)
        appTitle = AppTitle(item.Online.AppId);

    QString extra;
    // Cleared when the time shown comes from LastActivity, so that the platform is not put next to
    // it.
    bool platformShown = true;
    if (item.Online.Online) {
        result += LangText(199);
        if (!appTitle.isEmpty())
            extra = Bracketed(appTitle, true);
    } else {
        QString seen;
        // LastActivity is used just when it is later than LastSeen; on a tie LastSeen is shown and
        // the platform may follow.
        if (user.LastActivity > 0 && user.LastSeen < user.LastActivity) {
            seen = FormatLastSeen(user.Gender, user.LastActivity, true);
            platformShown = false;
        } else if (user.LastSeen > 0) {
            seen = FormatLastSeen(user.Gender, user.LastSeen, false);
        }
        // With a flag text already in front, the time goes into brackets; alone it stands bare.
        if (!seen.isEmpty())
            result += result.isEmpty() ? seen : Bracketed(seen, true);
    }
    // An application title takes the place of the platform, so at most one of them follows the
    // presence text.
    if (platformShown && extra.isEmpty() && user.Platform != 0)
        extra = FormatPlatform(user.Platform);
    if (!extra.isEmpty())
        result += QLatin1Char(' ') + extra;
    // Removes the blank a flag text leaves behind when nothing follows it.
    return TrimBlanks(result);
}

QString FormatFileSize(int64_t size, bool twoDecimals)
{
    struct Step {
        int64_t threshold;
        double divisor;
        uint16_t unit;
    };
    // Ordered from the largest down, since the first threshold reached wins. Thresholds are
    // decimal but divisors binary, so the unit changes before the number reaches four digits: 1000
    // bytes become 0.98 of unit 339, not "1000" of unit 340.
    static const Step steps[] = {
        {1000000000000ll, 1099511627776.0, 336},
        {1000000000ll, 1073741824.0, 337},
        {1000000ll, 1048576.0, 338},
        {1000ll, 1024.0, 339},
    };
    for (const Step &step : steps) {
        if (size < step.threshold)
            continue;
        // Hundredths, rounded half away from zero.
        const long long hundredths = std::llround(double(size) * 100.0 / step.divisor);
        QString text = QString::number(hundredths / 100);
        const int fraction = int(hundredths % 100);
        if (fraction != 0) {
            // The tens digit is written even when it is 0, so 105 hundredths read "1.05" and not
            // "1.5".
            text += DecimalSeparator();
            text += QString::number(fraction / 10);
            if (fraction % 10 != 0 || twoDecimals)
                text += QString::number(fraction % 10);
        } else if (twoDecimals) {
            text += DecimalSeparator() + QStringLiteral("00");
        }
        return text + QLatin1Char(' ') + LangText(step.unit);
    }
    // Sizes below 1000 land here, negative ones included, and keep their exact count.
    return QString::number(size) + QLatin1Char(' ') + LangText(340);
}

QString FormatByteSize(int64_t size)
{
    // A negative size is returned as the bare number, without a unit.
    if (size < 0)
        return QString::number(size);
    if (size < 1024)
        return QString::number(size) + QLatin1Char(' ') + LangText(340);
    static const uint16_t units[] = {339, 338, 337, 336};
    // Work in 1/1024 steps of the unit so the digits are cut, not rounded.
    uint64_t whole = uint64_t(size);
    uint64_t rest = 0;
    int unit = -1;
    // Each pass moves up one unit and keeps just the remainder of that last division, which is
    // enough for two decimals. The loop stops at the last unit, so a huge size shows a larger
    // whole number there instead of running past the table.
    while ((whole >= 1024 || unit < 0) && unit + 1 < int(std::size(units))) {
        rest = whole % 1024;
        whole /= 1024;
        ++unit;
    }
    QString text = QString::number(whole);
    // Fewer decimals as the whole part grows keep the text at three digits.
    const int decimals = whole < 10 ? 2 : whole < 100 ? 1 : 0;
    if (decimals > 0) {
        const uint64_t scale = decimals == 2 ? 100 : 10;
        // For 1316 bytes whole is 1 and rest 292, and 292 * 100 / 1024 cuts to 28, giving "1.28".
        // Padding with zeros turns a fraction of 5 into "05".
        const uint64_t fraction = rest * scale / 1024;
        text +=
            DecimalSeparator() + QStringLiteral("%1").arg(fraction, decimals, 10, QLatin1Char('0'));
    }
    return text + QLatin1Char(' ') + LangText(units[unit]);
}

QString FormatDuration(int64_t seconds)
{
    // A negative duration from a service answer is shown as none rather than as "-1:-5".
    const int64_t s = std::max<int64_t>(seconds, 0);
    // Hours appear from 3600 seconds on and are not wrapped into days. 3661 splits into 1, 1 and
    // 1; if the formatting fails, the result is empty.
    if (s < 3600)
        return FormatChecked(QStringLiteral("%2.2d:%2.2d"), {s / 60, s % 60}).value_or(QString());
    return FormatChecked(QStringLiteral("%.2d:%2.2d:%2.2d"), {s / 3600, s / 60 % 60, s % 60})
        .value_or(QString());
}

QString FormatCoordinate(double degrees, bool isLatitude)
{
    // The finite test must come before the conversions to int, which are undefined for NaN and
    // infinity.
    if (!std::isfinite(degrees) || std::fabs(degrees) > 360.0)
        return QString();
    // The sign is dropped here and returns as the hemisphere letter: latitude -33.5 reads 33
    // degrees, 30 minutes, 0 seconds S.
    const double a = std::fabs(degrees);
    int d = int(std::trunc(a));
    const double minutes = (a - d) * 60.0;
    int m = int(std::trunc(minutes));
    int s = int(std::nearbyint((minutes - m) * 60.0));
    // Rounding may reach a whole minute or degree; carry instead of printing 60.
    if (s >= 60) {
        s -= 60;
        ++m;
    }
    if (m >= 60) {
        m -= 60;
        ++d;
    }
    const bool negative = degrees < 0;
    const QChar hemisphere = isLatitude ? (negative ? QLatin1Char('S') : QLatin1Char('N'))
                                        : (negative ? QLatin1Char('W') : QLatin1Char('E'));
    return QString::number(d) + QChar(0x00B0) + QString::number(m) + QLatin1Char('\'') +
           QString::number(s) + QLatin1Char('"') + hemisphere;
}

QString CertErrorText(int32_t code)
{
    // These are OpenSSL's certificate verification codes. Codes 20 and 27 share one text, and a
    // code without its own text shows OpenSSL's description in brackets.
    switch (code) {
    case 9:
        return LangText(111);
    case 10:
        return LangText(112);
    case 18:
        return LangText(113);
    case 19:
        return LangText(114);
    case 20:
    case 27:
        return LangText(116);
    case 23:
        return LangText(115);
    default:
        return LangText(117) + QStringLiteral(" (") +
               QString::fromUtf8(X509_verify_cert_error_string(code)) + QLatin1Char(')');
    }
}

QString FormatSslReport(const THttpsError &error)
{
    const TSslInfo &info = error.SslInfo;
    if (!info.SslError)
        return QString();
    const QString bullet = QStringLiteral(" \u25CF ");
    QString body;
    // Each useful line starts with a code before '#', so "10#name" adds the text for code 10.
    // Blank lines, lines without '#', and codes that are zero, negative or no number add nothing.
    const QStringList lines = info.Chain.split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        const QString line = TrimBlanks(raw);
        const qsizetype hash = line.indexOf(QLatin1Char('#'));
        if (line.isEmpty() || hash < 0)
            continue;
        bool ok = false;
        const int code = line.left(hash).toInt(&ok);
        if (ok && code > 0)
            body += bullet + CertErrorText(code) + kCrLf;
    }
    // A wrong host is no chain code, so it gets its own bullet, followed by the closing text 125.
    if (info.SslBadHost)
        body += bullet + LangText(109) + kCrLf + kCrLf + LangText(125);
    // Without a single bullet the heading is left out too, so an error with no known detail gives
    // an empty report.
    if (body.isEmpty())
        return body;
    return LangText(108) + kCrLf + kCrLf + body;
}

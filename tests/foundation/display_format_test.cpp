/*
 * Checks the texts shown for dates, presence, sizes, durations, coordinates and certificate
 * errors, mostly through tables of input and expected string. The formatters read process-wide
 * state: the language manager, the format settings and API language in the work record, the
 * default locale, and the sources of clock, time zone and app title. The fixture sets these to
 * fixed values before a test, so results do not depend on the machine, and tests then vary one of
 * them at a time.
 */
#include "foundation/display_format.h"

#include "foundation/lang_strings.h"
#include "foundation/service_records.h"
#include "foundation/work_record.h"
#include "platform/resource_pack.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QTemporaryDir>

namespace
{

// 2024-03-15 12:00:00 UTC, a Friday.
constexpr int64_t kNow = 1710504000;
constexpr int64_t kDay = 86400;

// Language texts are "T" and their number, so a test sees which text was used; the plural forms
// and the few texts that are lower-cased get words.
class DisplayFormat : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ResourcePackWriter writer;
        writer.addString(1, "en");
        for (uint16_t id : {108, 109, 111, 112, 113, 114, 115, 116, 117, 125, 198, 199, 201,
                            202, 204, 206, 207, 251, 336, 337, 338, 339, 340, 365, 366})
            writer.addString(id, "T" + QString::number(id));
        writer.addString(132, "Yesterday");
        writer.addString(174, "Today");
        writer.addString(364, "Just now");
        writer.addString(205, "Mobile");
        // Only key 1 has the singular, so "1 minute ago" against "2 minutes ago" and "59 minutes
        // ago" shows that the form was chosen by the number.
        writer.addString(203, "1=minute ago|2=minutes ago|5=minutes ago|9=minutes ago|"
                              "0=minutes ago|11=minutes ago|12=minutes ago|19=minutes ago");
        ASSERT_TRUE(writer.save(dir.filePath("T.uil")));
        man = std::make_unique<TLangMan>(dir.path());
        ASSERT_TRUE(man->LoadLanguage("T.uil"));
        // The global is a plain pointer to an object the fixture owns; TearDown clears it before
        // that object is destroyed.
        LangMan = man.get();

        saved = VeltoWork.FmtSettings;
        VeltoWork.FmtSettings.ShortDateFormat = "dd.MM.yyyy";
        VeltoWork.FmtSettings.ShortTimeFormat = "HH:mm";
        VeltoWork.FmtSettings.DecimalSeparator = '.';
        VeltoWork.ApiLang = "en";
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // The clock source answers in milliseconds, while the zone source takes and returns
        // seconds.
        SetClockSource([] { return kNow * 1000; });
        // Moscow time, +3 h all year.
        SetTimeZoneSource([](int64_t) { return 3 * 3600; });
    }
    void TearDown() override
    {
        LangMan = nullptr;
        VeltoWork.FmtSettings = saved;
        QLocale::setDefault(QLocale::system());
        SetClockSource({});
        SetTimeZoneSource({});
        SetAppTitleSource({});
    }

    // Unix seconds of a local (+3 h) wall time.
    static int64_t Local(int y, int mo, int d, int h, int mi)
    {
        // The wall time is read as if it were UTC and then moved back by the offset: 00:00 on 15
        // March becomes 21:00 UTC on 14 March.
        return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC).toSecsSinceEpoch() - 3 * 3600;
    }

    QTemporaryDir dir;
    std::unique_ptr<TLangMan> man;
    TFormatSettings saved;
};

TEST_F(DisplayFormat, MessageDates)
{
    struct Case {
        const char *what;
        int64_t time;
        const char *lang;
        bool heading;
        QString expected;
    };
    // Now is 15:00 local time on 15 March 2024. Days are counted by the local calendar, not by
    // 24-hour spans: 00:00 on 14 March is 39 hours back and still yesterday. Within the year, "en"
    // in either case puts the month first and other languages put the day first. Another year
    // gives the plain short date, even for 31 December, only 75 days back.
    const Case cases[] = {
        {"today heading", Local(2024, 3, 15, 9, 30), "en", true, "Today"},
        {"today list", Local(2024, 3, 15, 9, 30), "en", false, "09:30"},
        {"local midnight is today", Local(2024, 3, 15, 0, 0), "ru", false, "00:00"},
        {"yesterday heading", Local(2024, 3, 14, 23, 59), "en", true, "Yesterday"},
        {"yesterday list", Local(2024, 3, 14, 0, 0), "en", false, "yesterday"},
        {"this year en heading", Local(2024, 3, 1, 10, 0), "EN", true, "Friday, March 1"},
        {"this year en list", Local(2024, 3, 1, 10, 0), "en", false, "Mar 01"},
        {"this year other heading", Local(2024, 1, 2, 10, 0), "ru", true, "2 Jan, Tue"},
        {"this year other list", Local(2024, 1, 2, 10, 0), "ua", false, "02 Jan"},
        {"last year", Local(2023, 12, 31, 23, 0), "en", true, "31.12.2023"},
        {"next year", Local(2025, 1, 1, 0, 0), "en", false, "01.01.2025"},
        {"later this year", Local(2024, 12, 31, 0, 0), "en", false, "Dec 31"},
    };
    for (const Case &c : cases) {
        VeltoWork.ApiLang = c.lang;
        EXPECT_EQ(FormatMsgDateUnix(c.time, c.heading), c.expected) << c.what;
    }
}

TEST_F(DisplayFormat, DatesUseTheOffsetOfTheirOwnDay)
{
    // +2 h from the start of 2024-03-31 UTC, +1 h before: a winter message keeps its winter hour.
    const int64_t change = QDateTime(QDate(2024, 3, 31), QTime(1, 0), Qt::UTC).toSecsSinceEpoch();
    SetTimeZoneSource([change](int64_t secs) { return secs < change ? 3600 : 7200; });
    // The clock stands ten days after the change, so the offset of now is +2 h while the message's
    // day has +1 h.
    SetClockSource([change] { return (change + 10 * kDay) * 1000; });
    const int64_t winter = QDateTime(QDate(2024, 2, 1), QTime(10, 0), Qt::UTC).toSecsSinceEpoch();
    VeltoWork.FmtSettings.ShortTimeFormat = "HH:mm";
    // 10:00 UTC with the winter offset is 11:00; taking the offset of now would give 12:00.
    EXPECT_EQ(FormatLastSeen(0, winter, false), "T201 01.02.2024 T204 11:00");
}

// The short time of the list, the bubbles and the presence line has no seconds, whatever the
// locale's short format carries (C and C.UTF-8 carry them); both when the work record holds the
// locale's short time, as the controller copies it, and when it has none and the default locale
// is asked.
TEST_F(DisplayFormat, ShortTimesHaveNoSecondsInAnyLocale)
{
    // The 9 seconds would show up as 13:05:09 if a format kept them. The time is almost two hours
    // before now, so the last-seen line gives the hour and not a count of minutes.
    const int64_t time = Local(2024, 3, 15, 13, 5) + 9;
    struct Case {
        const char *locale;
        QString expected;
    };
    const Case cases[] = {
        {"C", "13:05"},     {"C.UTF-8", "13:05"}, {"en_US", "1:05 PM"},
        {"ru_RU", "13:05"}, {"de_DE", "13:05"},   {"fi_FI", "13.05"},
        {"bg_BG", QString::fromUtf8("13:05 ч.")},
    };
    for (const Case &c : cases) {
        const QLocale locale(QString::fromLatin1(c.locale));
        for (const bool fromRecord : {true, false}) {
            SCOPED_TRACE(std::string(c.locale) + (fromRecord ? " record" : " default locale"));
            if (fromRecord) {
                VeltoWork.FmtSettings.ShortTimeFormat = LocaleShortTimeFormat(locale);
            } else {
                // An empty format in the record is what makes the formatter ask the default
                // locale. In the other pass the default stays en_US, so a 24-hour result can only
                // come from the record.
                VeltoWork.FmtSettings.ShortTimeFormat.clear();
                QLocale::setDefault(locale);
            }
            EXPECT_EQ(FormatMsgDateUnix(time, false), c.expected);
            EXPECT_EQ(FormatLastSeen(0, time, false), "T201 today T204 " + c.expected);
            // Put back after each pass, so that the next one from the record does not run under
            // this locale.
            QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        }
    }
}

TEST_F(DisplayFormat, LastSeen)
{
    struct Case {
        const char *what;
        uint8_t gender;
        int64_t time;
        bool active;
        QString expected;
    };
    // Up to 59 seconds, and for times ahead of the clock, the text is "just now". From 60 seconds
    // on whole minutes are counted, rounded down, so 3599 seconds are 59 minutes. At 3600 it
    // changes to the day and the hour. The gender and the active flag together choose the leading
    // text: T202 for gender 1, T366 when it is also active.
    const Case cases[] = {
        {"seconds ago", 2, kNow - 59, false, "T201 just now"},
        {"in the future, clock skew", 2, kNow + 30, false, "T201 just now"},
        {"one minute", 1, kNow - 60, false, "T202 1 minute ago"},
        {"59 minutes", 0, kNow - 59 * 60 - 59, true, "T365 59 minutes ago"},
        {"60 minutes", 1, kNow - 3600, true, "T366 today T204 14:00"},
        {"yesterday", 2, Local(2024, 3, 14, 8, 5), false, "T201 yesterday T204 08:05"},
        {"earlier", 2, Local(2024, 3, 13, 23, 59), false, "T201 13.03.2024 T204 23:59"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FormatLastSeen(c.gender, c.time, c.active), c.expected) << c.what;
}

TEST_F(DisplayFormat, PeerStatus)
{
    // Only app 77 has a title. App 12 gets an empty one, so the status of that user falls back to
    // the platform.
    SetAppTitleSource([](int64_t id) { return id == 77 ? QString("Kate") : QString(); });
    auto user = [](int64_t id) {
        TUserCacheItem item;
        item.User.Id = id;
        return item;
    };
    TUserCacheItem none;
    TUserCacheItem group = user(-5);
    // Both ids are negative; the far larger magnitude is what makes this one an e-mail peer and
    // not a community.
    TUserCacheItem email = user(-2000000005);
    TUserCacheItem deletedGroup = user(-5);
    deletedGroup.User.Flags = kUserDeleted;
    TUserCacheItem onlineApp = user(5);
    onlineApp.Online.Online = true;
    onlineApp.Online.AppId = 77;
    // The platform is set as well, to show that a known app title takes its place in the brackets.
    onlineApp.User.Platform = 4;
    TUserCacheItem onlineMobile = user(5);
    onlineMobile.Online.Online = true;
    onlineMobile.Online.AppId = 12;
    onlineMobile.User.Platform = 1;
    TUserCacheItem seen = user(5);
    seen.User.LastSeen = kNow - 120;
    seen.User.Platform = 2;
    TUserCacheItem banned = seen;
    banned.User.Flags = kUserDeactivated;
    TUserCacheItem active = seen;
    // The activity is newer than the last visit, 60 seconds against 120, so it is the time shown,
    // with the text for an active user. The platform copied from the user above is then left out.
    active.User.LastActivity = kNow - 60;
    active.User.Gender = 1;
    TUserCacheItem unknown = user(5);

    struct Case {
        const char *what;
        TUserCacheItem item;
        QString expected;
    };
    const Case cases[] = {
        {"no user", none, ""},
        {"community", group, "T251"},
        {"e-mail", email, "T198"},
        {"deleted community", deletedGroup, "T207 T251"},
        {"online from an app", onlineApp, "T199 [Kate]"},
        {"online on a phone", onlineMobile, "T199 [mobile]"},
        {"last seen", seen, "T201 2 minutes ago [iPhone]"},
        {"deactivated, seen", banned, "T206 [T201 2 minutes ago] [iPhone]"},
        {"active since, no platform", active, "T366 1 minute ago"},
        {"nothing known", unknown, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FormatPeerStatus(c.item), c.expected) << c.what;
}

TEST_F(DisplayFormat, SizesAndDurations)
{
    struct Case {
        const char *what;
        QString actual, expected;
    };
    // FormatFileSize moves to the next unit at powers of 1000 but divides by powers of 1024, so
    // 1000 bytes are 0.98 KB. It rounds to two decimals, and the flag keeps trailing zeros: 1029 /
    // 1024 = 1.0049 gives "1", or would give "1.00". FormatByteSize shows three digits and cuts
    // the rest: 1310 / 1024 = 1.279 gives 1.27, and 13500 / 1024 = 13.18 gives 13.1. Durations
    // show hours only from 3600 seconds on, and 360061 seconds need three digits for them.
    const Case cases[] = {
        {"1 MB decimal", FormatFileSize(1000000, true), "0.95 T338"},
        {"bytes", FormatFileSize(512, true), "512 T340"},
        {"just below KB", FormatFileSize(999, false), "999 T340"},
        {"first KB", FormatFileSize(1000, false), "0.98 T339"},
        {"one decimal", FormatFileSize(1536, false), "1.5 T339"},
        {"one decimal padded", FormatFileSize(1536, true), "1.50 T339"},
        {"whole", FormatFileSize(2048, false), "2 T339"},
        {"whole padded", FormatFileSize(2048, true), "2.00 T339"},
        {"half away from zero", FormatFileSize(1029, false), "1 T339"},
        {"round up", FormatFileSize(1034, false), "1.01 T339"},
        {"GB", FormatFileSize(209715200ll * 10, false), "1.95 T337"},
        {"TB", FormatFileSize(1000000000000ll, true), "0.91 T336"},
        {"short bytes", FormatByteSize(532), "532 T340"},
        {"short KB cut", FormatByteSize(1310), "1.27 T339"},
        {"short 2 digits", FormatByteSize(13500), "13.1 T339"},
        {"short 3 digits", FormatByteSize(131072), "128 T339"},
        {"short MB", FormatByteSize(1048576), "1.00 T338"},
        {"short negative", FormatByteSize(-5), "-5"},
        {"hour", FormatDuration(3600), "01:00:00"},
        {"minute", FormatDuration(59), "00:59"},
        {"last short", FormatDuration(3599), "59:59"},
        {"long", FormatDuration(360000 + 61), "100:01:01"},
        {"negative", FormatDuration(-5), "00:00"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.what;
}

TEST_F(DisplayFormat, Coordinates)
{
    struct Case {
        double degrees;
        bool latitude;
        QString expected;
    };
    // The sign only chooses the letter, and zero counts as north. For 37.6173 the fraction is
    // 37.038 minutes, and 0.038 minutes are 2.28 seconds, rounded to 2. A value that is not a
    // number or is far out of range gives an empty text.
    const Case cases[] = {
        {-0.5, true, "0°30'0\"S"},
        {55.75, false, "55°45'0\"E"},
        {-37.6173, false, "37°37'2\"W"},
        {0.0, true, "0°0'0\"N"},
        // Seconds that round up to 60 carry into the minutes, and minutes into the degrees.
        {10.99999, true, "11°0'0\"N"},
        {10.5 - 0.1 / 3600, true, "10°30'0\"N"},
        {std::nan(""), true, ""},
        {1e300, false, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FormatCoordinate(c.degrees, c.latitude), c.expected) << c.degrees;
    // No 60 anywhere over a sweep of values.
    for (int i = 0; i < 20000; ++i) {
        // A step is about half a second of arc, so the sweep up to 2.78 degrees passes the
        // rounding edge of many minutes and of two whole degrees.
        const QString text = FormatCoordinate(i * 0.000139, true);
        EXPECT_FALSE(text.contains("60'") || text.contains("60\"")) << text.toStdString();
    }
}

TEST_F(DisplayFormat, CertificateReport)
{
    THttpsError error;
    // A wrong host name alone reports nothing while the general error flag is unset.
    error.SslInfo.SslBadHost = true;
    EXPECT_EQ(FormatSslReport(error), "");

    error.SslInfo.SslError = true;
    error.SslInfo.SslBadHost = false;
    // The chain holds one "code#text" per line. Blank lines, a line without a hash, code 0 and a
    // code that is no number are skipped, and spaces around a line do no harm. That leaves 10 and
    // 27, which become T112 and T116.
    error.SslInfo.Chain = "10#expired\r\n  \r\nno hash here\r\n0#fine\r\n 27#untrusted \r\nx#bad";
    EXPECT_EQ(FormatSslReport(error), "T108\r\n\r\n \u25CF T112\r\n \u25CF T116\r\n");

    error.SslInfo.SslBadHost = true;
    // With no chain entries the wrong host still gives a bullet of its own, T109, and the report
    // closes with T125, which the chain-only report above lacks.
    error.SslInfo.Chain = "";
    EXPECT_EQ(FormatSslReport(error), "T108\r\n\r\n \u25CF T109\r\n\r\nT125");

    error.SslInfo.SslBadHost = false;
    // When nothing is left to list the report is empty, not a heading without bullets.
    error.SslInfo.Chain = "0#ok";
    EXPECT_EQ(FormatSslReport(error), "");

    const std::pair<int, QString> codes[] = {{9, "T111"},  {10, "T112"}, {18, "T113"}, {19, "T114"},
                                             {20, "T116"}, {27, "T116"}, {23, "T115"}};
    for (const auto &[code, text] : codes)
        EXPECT_EQ(CertErrorText(code), text) << code;
    // Other codes give the general text with a description in brackets. The frame "T117 ()" takes
    // 7 characters, so a size above 8 means that the brackets are not empty, without fixing their
    // wording.
    const QString other = CertErrorText(50);
    EXPECT_TRUE(other.startsWith("T117 (") && other.endsWith(")") && other.size() > 8)
        << other.toStdString();
}

} // namespace

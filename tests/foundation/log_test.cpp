#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/picture_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

const QString kCircle = QString(QChar(0x25CF));

struct MaskCase {
    const char *name;
    QString input;
    bool isJson;
    QString expected;
};

TEST(MaskSecrets, MasksEveryOccurrenceOfEveryKey)
{
    const MaskCase cases[] = {
        {"form key keeps six", "key=abcdefgh&v=5.62", false, "key=abcdefxx&v=5.62"},
        {"json password all circles", R"({"password":"1234567","x":1})", true,
         R"({"password":")" + kCircle.repeated(7) + R"(","x":1})"},
        {"both tokens masked", "access_token=0123456789ab&access_token=ABCDEFGHIJ", false,
         "access_token=01234567xxxx&access_token=ABCDEFGHxx"},
        {"access key is its own secret", "access_key=abcdefghij&key=1234567890", false,
         "access_key=" + kCircle.repeated(10) + "&key=123456xxxx"},
        {"json access key", R"({"access_key":"zzzzzzzzz","key":"1234567890"})", true,
         R"({"access_key":")" + kCircle.repeated(9) + R"(","key":"123456xxxx"})"},
        {"captcha answer", "captcha_sid=77&captcha_key=w7kq2&v=5.62", false,
         "captcha_sid=77&captcha_key=" + kCircle.repeated(5) + "&v=5.62"},
        {"json number", R"({"password": 123456789, "x":1})", true,
         R"({"password": )" + kCircle.repeated(9) + R"(, "x":1})"},
        {"json number keeps its share", R"({"key":12345678901})", true, R"({"key":123456xxxxx})"},
        {"json word at the end", R"({"captcha_key":true})", true,
         R"({"captcha_key":)" + kCircle.repeated(4) + "}"},
        {"json object with a closing brace inside a string",
         R"({"access_token":{"v":"a}b"},"x":1})", true, R"({"access_token":{"v":"a}xxx,"x":1})"},
        {"json white space around colon", "{\"access_token\" :\t \"0123456789ab\"}", true,
         "{\"access_token\" :\t \"01234567xxxx\"}"},
        {"json escaped quote stays inside the value", R"({"password":"ab\"cd"})", true,
         R"({"password":")" + kCircle.repeated(6) + R"("})"},
        {"form inside json string",
         R"({"redirect_uri":"https://x/#access_token=0123456789&user_id=1"})", true,
         R"({"redirect_uri":"https://x/#access_token=01234567xx&user_id=1"})"},
        {"client secret and trusted hash", "client_secret=s3cr3t&trusted_hash=abcdef12", false,
         "client_secret=" + kCircle.repeated(6) + "&trusted_hash=abcdxxxx"},
        {"short value inside keep", "key=abc", false, "key=abc"},
        {"unterminated json value", R"({"password":"abc)", true,
         R"({"password":")" + kCircle.repeated(3)},
        {"no secrets", "v=5.62&lang=en&error_code=17", false, "v=5.62&lang=en&error_code=17"},
        {"name in another case", "ACCESS_Token=0123456789ab", false, "ACCESS_Token=01234567xxxx"},
        {"json name in another case", R"({"PassWord":"abc"})", true,
         R"({"PassWord":")" + kCircle.repeated(3) + R"("})"},
        {"percent-encoded name", "v=1&access%5Ftoken=0123456789ab", false,
         "v=1&access%5Ftoken=01234567xxxx"},
        {"address carried as an encoded value",
         "next=https%3A%2F%2Fx%2F%23access_token%3D0123456789%26user_id%3D1", false,
         "next=https%3A%2F%2Fx%2F%23access_token%3D01234567xx%26user_id%3D1"},
        {"one-time code", "2fa_supported=1&code=123456&v=5.62", false,
         "2fa_supported=1&code=" + kCircle.repeated(6) + "&v=5.62"},
        {"check page address in an answer",
         R"({"redirect_uri":"https://m.vk.com/login?act=authcheck&api_hash=1f2e3d"})", true,
         R"({"redirect_uri":"https://m.vk.com/login?act=authcheck&api_hash=)" +
             kCircle.repeated(6) + R"("})"},
        {"check page form and log-out link",
         R"(<form action="/login.php?act=security_check&amp;api_hash=4f2b"><a href="/login?act=do_logout&amp;hash=a1">)",
         true,
         R"(<form action="/login.php?act=security_check&amp;api_hash=)" + kCircle.repeated(4) +
             R"("><a href="/login?act=do_logout&amp;hash=)" + kCircle.repeated(2) + R"(">)"},
        {"long-lived tokens", "refresh_token=abcdef&exchange_token=ghijkl&v=5.62", false,
         "refresh_token=" + kCircle.repeated(6) + "&exchange_token=" + kCircle.repeated(6) +
             "&v=5.62"},
        {"upload hashes and a session id", R"({"rhash":"0ddba11","sid":"s1d2","server":7})",
         true,
         R"({"rhash":")" + kCircle.repeated(7) + R"(","sid":")" + kCircle.repeated(4) +
             R"(","server":7})"},
        {"upload address", "https://pu.vk.com/c1/upload?act=add&hash=abc1&rhash=def22&api=1",
         false,
         "https://pu.vk.com/c1/upload?act=add&hash=" + kCircle.repeated(4) +
             "&rhash=" + kCircle.repeated(5) + "&api=1"},
        {"authorization header", "Authorization: Bearer abc123\r\nHost: x", false,
         "Authorization: " + kCircle.repeated(13) + "\r\nHost: x"},
        {"json authorization", R"({"Authorization":"Basic dXNlcg=="})", true,
         R"({"Authorization":")" + kCircle.repeated(14) + R"("})"},
        {"user and password before the host", "GET https://anna:hunter2@example.com/p?x=1",
         false, "GET https://" + kCircle.repeated(12) + "@example.com/p?x=1"},
        {"an @ after the host is no user", "https://example.com/p?mail=a@b.c", false,
         "https://example.com/p?mail=a@b.c"},
    };
    for (const MaskCase &c : cases) {
        const QString masked = MaskSecrets(c.input, c.isJson);
        EXPECT_EQ(masked, c.expected) << c.name;
        EXPECT_EQ(masked.size(), c.input.size()) << c.name;
    }
}

class LogFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
        SetLoggingEnabled(std::nullopt);
    }
    void TearDown() override
    {
        SetLogClock(nullptr);
        SetLoggingEnabled(std::nullopt);
    }

    static QString readAll(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir home;
};

TEST_F(LogFixture, LinesAroundMidnightGoToTheirOwnDays)
{
    QDateTime now(QDate(2019, 3, 7), QTime(23, 59, 59, 999));
    SetLogClock([&] { return now; });
    WriteLog(QStringLiteral("before"));
    now = QDateTime(QDate(2019, 3, 8), QTime(0, 0, 0, 1));
    WriteErrorLog(QStringLiteral("after"));

    const QString dir = home.path() + QStringLiteral("/Torva/Profile/");
    EXPECT_EQ(readAll(dir + "log2019.03.07.txt"), QStringLiteral("23:59:59:999 [T] before\r\n"));
    EXPECT_EQ(readAll(dir + "log2019.03.08.txt"), QStringLiteral("00:00:00:001 [T] after\r\n"));
    EXPECT_EQ(GetLogFileName(), dir + "log2019.03.08.txt");
}

TEST_F(LogFixture, TheOptionSwitchesLoggingOffButNotBeforeOptionsExist)
{
    const QDateTime fixed(QDate(2020, 1, 2), QTime(10, 0));
    SetLogClock([&] { return fixed; });
    const QString path = home.path() + QStringLiteral("/Torva/Profile/log2020.01.02.txt");

    SetLoggingEnabled(false);
    WriteLog(QStringLiteral("hidden"));
    WriteErrorLog(QStringLiteral("hidden too"));
    EXPECT_FALSE(QFile::exists(path));

    SetLoggingEnabled(std::nullopt);
    WriteLog(QStringLiteral("early"));
    SetLoggingEnabled(true);
    WriteLog(QString::fromUtf8("Привет"));
    EXPECT_EQ(readAll(path), QString::fromUtf8("10:00:00:000 [T] early\r\n10:00:00:000 [T] Привет\r\n"));
}

TEST(Paths, PortableProfileBesideTheProgramWins)
{
    QTemporaryDir exeDir, dataHome;
    qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit());

    EXPECT_EQ(ProfileDirBeside(exeDir.path()), dataHome.path() + "/Torva/Profile");
    EXPECT_TRUE(QDir(dataHome.path() + "/Torva/Profile").exists());

    QDir(dataHome.path()).removeRecursively();
    QDir(dataHome.path()).mkpath(".");
    ASSERT_TRUE(QDir(exeDir.path()).mkdir("Profile"));
    EXPECT_EQ(ProfileDirBeside(exeDir.path()), exeDir.path() + "/Profile");
    EXPECT_FALSE(QDir(dataHome.path() + "/Torva").exists());
}

int modeOf(const QString &path);

// A profile folder that others may read, made by hand or unpacked with a portable copy, is
// closed to them before anything of the user's is written there.
TEST(Paths, AnExistingProfileIsClosedToOthers)
{
    QTemporaryDir exeDir, dataHome;
    qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit());
    const QString portable = exeDir.path() + "/Profile";
    const QString standard = dataHome.path() + "/Torva/Profile";
    for (const QString &dir : {portable, standard}) {
        SCOPED_TRACE(dir.toStdString());
        ASSERT_TRUE(QDir().mkpath(dir));
        ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0755), 0);
        EXPECT_EQ(ProfileDirBeside(exeDir.path()), dir);
        EXPECT_EQ(modeOf(dir), 0700);
        EXPECT_EQ(modeOf(EnsurePrivateDir(dir + "/BG")), 0700);
        QDir(dir).removeRecursively();
    }
    qunsetenv("XDG_DATA_HOME");
}

int modeOf(const QString &path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

TEST(Paths, TheProfileAndWhatIsWrittenThereAreTheUsersAlone)
{
    QTemporaryDir dataHome;
    qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit());
    SetLoggingEnabled(std::nullopt);
    const QString profile = GetProfileDir();
    for (const QString &dir : {profile, GetPhotosDir(), GetTempDir(), GetUpdateDir()})
        EXPECT_EQ(modeOf(dir), 0700) << dir.toStdString();

    WriteLog(QStringLiteral("line"));
    EXPECT_EQ(modeOf(GetLogFileName()), 0600);

    const QString cached = GetPhotoCachePath(QStringLiteral("https://example.com/a.jpg"));
    ASSERT_TRUE(SaveStreamToFile(cached, "picture"));
    EXPECT_EQ(modeOf(cached), 0600);
    // Over an older file that others could read, too.
    ASSERT_TRUE(QFile::setPermissions(cached, QFile::permissions(cached) | QFile::ReadOther));
    ASSERT_TRUE(SaveStreamToFile(cached, "newer"));
    EXPECT_EQ(modeOf(cached), 0600);

    // A file saved outside the profile keeps the ordinary permissions.
    const QString outside = dataHome.filePath("saved.jpg");
    ASSERT_TRUE(SaveStreamToFile(outside, "picture"));
    QFile plain(dataHome.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    EXPECT_EQ(modeOf(outside), modeOf(plain.fileName()));
    qunsetenv("XDG_DATA_HOME");
}

TEST(Paths, PhotoCacheNamesAreMd5OfTheAddress)
{
    QTemporaryDir dataHome;
    qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit());
    const QString path = GetPhotoCachePath(QStringLiteral("https://example.com/a.jpg"));
    EXPECT_TRUE(path.startsWith(GetProfileDir() + "/Photos/"));
    EXPECT_EQ(path.section('/', -1), QStringLiteral("7cff6e664a8bf6783610a2814043d343"));
}

} // namespace

/*
 * Checks the desktop entry and icons that CreateToastShortcut writes and UnregisterToasts takes
 * away, using real files in a temporary folder. The fixture points XDG_DATA_HOME at that folder
 * and sets an application id and instance number in the global VeltoWork, so these must be in
 * place before a test asks for a path or writes an entry. Tests then call the function, read the
 * file back from ToastShortcutPath and compare its lines, its bytes or its modification time. One
 * test also runs the external desktop-file-validate, and the last goes through ParseCommandLine
 * instead of calling the functions directly.
 */
#include "foundation/autostart.h"
#include "foundation/command_line.h"
#include "foundation/paths.h"
#include "foundation/work_record.h"
#include "shell/toast_registration.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{

// The program's identity as the start-up sets it, on a data folder of the test's own.
class DesktopEntryFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(data.isValid());
        savedData = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
        savedIdent = VeltoWork.AppIdent;
        savedInstance = VeltoWork.InstanceNo;
        VeltoWork.AppIdent = QStringLiteral("com.torva.messenger1A2B3C4D");
        VeltoWork.InstanceNo = 0;
    }

    // The environment and VeltoWork belong to the whole process, so what SetUp replaced is put
    // back for the tests that run after this one.
    void TearDown() override
    {
        qputenv("XDG_DATA_HOME", savedData);
        VeltoWork.AppIdent = savedIdent;
        VeltoWork.InstanceNo = savedInstance;
    }

    // A file that is missing or can't be opened reads as empty, so a caller that must tell the two
    // apart checks for existence or size as well.
    static QByteArray Read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Makes the parent folder first and replaces the old content, because WriteOnly truncates.
    static void Write(const QString &path, const QByteArray &content)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // desktop-file-validate's complaints; empty when the entry is valid.
    static QString Validate(const QString &path)
    {
        QProcess validate;
        validate.start(QStringLiteral("desktop-file-validate"), {path});
        // False both when the tool can't be started and when it runs past ten seconds; the
        // returned text then fails the caller's comparison with an empty string.
        if (!validate.waitForFinished(10000))
            return QStringLiteral("desktop-file-validate did not run");
        const QString output =
            QString::fromUtf8(validate.readAllStandardOutput() + validate.readAllStandardError());
        // Warnings and hints alone don't fail an entry: it takes a nonzero exit code or an
        // "error:" in the output.
        return validate.exitCode() == 0 && !output.contains(QLatin1String("error:")) ? QString()
                                                                                     : output;
    }

    QTemporaryDir data;
    QByteArray savedData;
    QString savedIdent;
    int32_t savedInstance = 0;
};

TEST_F(DesktopEntryFixture, TheEntryIsNamedAfterTheApplicationId)
{
    EXPECT_EQ(ToastShortcutPath(),
              data.path() + QStringLiteral("/applications/com.torva.messenger1A2B3C4D.desktop"));
    // Without an application id there is no file name to build, so the path is empty and creation
    // has to report failure.
    VeltoWork.AppIdent.clear();
    EXPECT_TRUE(ToastShortcutPath().isEmpty());
    EXPECT_FALSE(CreateToastShortcut(QStringLiteral("/opt/torva/torva")));
}

// Whatever the program's path holds, the entry starts this program and passes validation.
TEST_F(DesktopEntryFixture, TheWrittenEntryIsValidAndStartsThisProgram)
{
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty());
    struct Case {
        const char *ExePath;
        int32_t Instance;
        const char *NameLine;
        // Quoted twice: a backslash goes before each quote, dollar, backtick and backslash inside
        // the quoted argument, then every backslash is doubled as in any string value. In the
        // third case the single backslash of d\e thus becomes four and the quote gets two before
        // it, while % is doubled because a single one starts a field code.
        const char *ExecLine;
        // A plain string value, so just the second step applies: d\e gets two backslashes, and the
        // quote and % stay as they are.
        const char *PathLine;
    };
    for (const Case &c : {
             Case{"/opt/torva/torva", 0, "Name=Torva Messenger",
                  "Exec=\"/opt/torva/torva\" -toasts", "Path=/opt/torva"},
             Case{"/home/me/My Apps/torva", 1, "Name=Torva Messenger 1",
                  "Exec=\"/home/me/My Apps/torva\" -toasts", "Path=/home/me/My Apps"},
             Case{"/tmp/a\"b$c`d\\e%f/torva", 3, "Name=Torva Messenger 3",
                  "Exec=\"/tmp/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e%%f/torva\" -toasts",
                  "Path=/tmp/a\"b$c`d\\\\e%f"},
         }) {
        SCOPED_TRACE(c.ExePath);
        VeltoWork.InstanceNo = c.Instance;
        ASSERT_TRUE(CreateToastShortcut(QString::fromUtf8(c.ExePath)));
        const QString path = ToastShortcutPath();
        const QByteArray text = Read(path);
        // Splitting into lines makes each check below match a whole line, not a part of a longer
        // one.
        const QList<QByteArray> lines = text.split('\n');
        EXPECT_TRUE(lines.contains(QByteArray(c.NameLine))) << text.toStdString();
        EXPECT_TRUE(lines.contains(QByteArray(c.ExecLine))) << text.toStdString();
        EXPECT_TRUE(lines.contains(QByteArray(c.PathLine))) << text.toStdString();
        EXPECT_TRUE(lines.contains("StartupWMClass=com.torva.messenger1A2B3C4D"));
        EXPECT_TRUE(lines.contains("Icon=com.torva.messenger1A2B3C4D"));
        EXPECT_EQ(Validate(path), QString());
    }
}

// A correct entry is left alone; a stale, foreign or oversized one is written anew.
TEST_F(DesktopEntryFixture, TheEntryIsMendedOnlyWhenItDiffers)
{
    const QString exe = QStringLiteral("/opt/torva/torva");
    const QString path = ToastShortcutPath();
    ASSERT_TRUE(CreateToastShortcut(exe));
    const QByteArray good = Read(path);

    // Two days back, so that a rewrite, which would stamp the present time, can't be mistaken for
    // an untouched file.
    const QDateTime old = QDateTime::currentDateTime().addDays(-2);
    {
        // ReadWrite keeps the content, where WriteOnly would empty the file and make it differ.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
    }
    ASSERT_TRUE(CreateToastShortcut(exe));
    EXPECT_EQ(QFileInfo(path).lastModified().toSecsSinceEpoch(), old.toSecsSinceEpoch());

    QByteArray moved = good;
    moved.replace("/opt/torva", "/old/place");
    // The oversized case begins with the correct entry and adds 70 KiB, so comparing just the
    // beginning would wrongly accept it.
    for (const QByteArray &content : {moved, QByteArray("garbage\n\x01\x02"),
                                      good + QByteArray(70 * 1024, '#'), QByteArray()}) {
        Write(path, content);
        ASSERT_TRUE(CreateToastShortcut(exe));
        EXPECT_EQ(Read(path), good);
    }
}

TEST_F(DesktopEntryFixture, AnEntryThatCannotBeWrittenIsReported)
{
    // A program path with a line break would break the entry's lines.
    EXPECT_FALSE(CreateToastShortcut(QStringLiteral("/opt/to\nrva/torva")));
    EXPECT_FALSE(QFile::exists(ToastShortcutPath()));
    // A file where the folder of entries belongs.
    Write(data.path() + QStringLiteral("/applications"), QByteArray("in the way"));
    EXPECT_FALSE(CreateToastShortcut(QStringLiteral("/opt/torva/torva")));
}

// The entry's icon name finds the program's icon in the user's icon theme in every size the
// program ships; a damaged icon is mended at the next start.
TEST_F(DesktopEntryFixture, TheProgramsIconIsInstalledUnderTheEntrysIconName)
{
    ASSERT_TRUE(CreateToastShortcut(QStringLiteral("/opt/torva/torva")));
    const QString theme = data.path() + QStringLiteral("/icons/hicolor/");
    const QString file = QStringLiteral("/apps/com.torva.messenger1A2B3C4D.png");
    for (const int side : {16, 22, 24, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(side);
        // Both %1 take the same number: 48 gives the folder 48x48.
        const QString installed = theme + QStringLiteral("%1x%1").arg(side) + file;
        const QImage icon(installed);
        // A missing or unreadable icon loads as a null image of size 0x0 and fails here; the byte
        // comparison below would pass if both files were missing.
        EXPECT_EQ(icon.size(), QSize(side, side));
        EXPECT_EQ(Read(installed), Read(GetUIDir() + QStringLiteral("/icons/%1.png").arg(side)));
        // A picture, not an empty square: the middle differs from the transparent corner.
        if (!icon.isNull()) {
            EXPECT_NE(icon.pixel(side / 2, side / 2), icon.pixel(0, 0));
        }
    }
    const QString damaged = theme + QStringLiteral("48x48") + file;
    Write(damaged, QByteArray("not a picture"));
    ASSERT_TRUE(CreateToastShortcut(QStringLiteral("/opt/torva/torva")));
    EXPECT_EQ(QImage(damaged).size(), QSize(48, 48));
}

// The installer's switches as the program's start carries them out: each ends the start.
TEST_F(DesktopEntryFixture, TheInstallerSwitchesWriteAndRemoveTheEntry)
{
    TInstallerActions actions;
    actions.CreateToastShortcut = CreateToastShortcut;
    actions.UnregisterToasts = UnregisterToasts;
    const QString path = ToastShortcutPath();

    // Cleaning when nothing was installed must still end the start and must not leave an entry
    // behind.
    EXPECT_FALSE(ParseCommandLine(actions, {QStringLiteral("-tenclean")}));
    EXPECT_FALSE(QFile::exists(path));

    EXPECT_FALSE(ParseCommandLine(actions, {QStringLiteral("-tenprepare")}));
    EXPECT_TRUE(QFile::exists(path));
    // The switch carries no path, so the entry has to name the running executable, here the test
    // program itself.
    EXPECT_TRUE(Read(path).contains("Exec=" + DesktopExecQuote(GetExePath()).toUtf8()));

    const QString icon =
        data.path() + QStringLiteral("/icons/hicolor/32x32/apps/com.torva.messenger1A2B3C4D.png");
    EXPECT_TRUE(QFile::exists(icon));

    EXPECT_FALSE(ParseCommandLine(actions, {QStringLiteral("-tenclean")}));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(QFile::exists(icon));
}

} // namespace

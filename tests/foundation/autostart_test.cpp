/*
 * Checks how the program enters itself into the desktop's autostart directory and removes itself
 * again. The fixture points XDG_CONFIG_HOME at a fresh temporary directory, so the user's real
 * entries are not touched, and tests plant entries of other copies there to see that they survive.
 */
#include "foundation/autostart.h"
#include "foundation/paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class AutostartFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config.isValid());
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    }

    QString entry(int index) const
    {
        return config.path() + "/autostart/" + AutostartName(index) + ".desktop";
    }

    // The directory is made first, since opening a file for writing does not create its parents.
    void writeForeign(int index, const QString &exec)
    {
        QDir().mkpath(config.path() + "/autostart");
        QFile file(entry(index));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(("[Desktop Entry]\nType=Application\nExec=" + exec + "\n").toUtf8());
    }

    static QString exec(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // The first Exec line wins, and 5 is the length of its key; a missing file or key gives an
        // empty string.
        for (const QByteArray &line : file.readAll().split('\n'))
            if (line.startsWith("Exec="))
                return QString::fromUtf8(line.mid(5));
        return {};
    }

    QTemporaryDir config;
};

TEST(Autostart, TenNamesInOrder)
{
    EXPECT_EQ(AutostartName(0), "TorvaMessenger");
    for (int i = 1; i <= 9; ++i)
        EXPECT_EQ(AutostartName(i), QStringLiteral("TorvaMessenger%1").arg(i));
}

TEST(Autostart, ExecQuoting)
{
    EXPECT_EQ(DesktopExecQuote("/opt/torva/torva"), "\"/opt/torva/torva\"");
    // A percent sign is doubled because a single one starts a field code in Exec. The dollar, the
    // quote and the backtick get two backslashes, as the value is unescaped once as a string and
    // once more as a quoted argument.
    EXPECT_EQ(DesktopExecQuote("/home/a b/100%/$x\"`"),
              "\"/home/a b/100%%/\\\\$x\\\\\"\\\\`\"");
}

TEST_F(AutostartFixture, EnableTakesTheFirstFreeNameAndDisableRemovesOnlyOurs)
{
    EXPECT_FALSE(IsAutostartOn());
    writeForeign(0, "\"/other/copy/torva\" -startup");

    SetAutostart(true);
    EXPECT_TRUE(IsAutostartOn());
    EXPECT_EQ(exec(entry(0)), "\"/other/copy/torva\" -startup");
    // Name 0 is taken by the other copy, so our entry lands on name 1.
    EXPECT_EQ(exec(entry(1)), DesktopExecQuote(GetExePath()) + " -startup");

    // Enabling twice keeps the one entry.
    SetAutostart(true);
    EXPECT_FALSE(QFile::exists(entry(2)));

    SetAutostart(false);
    EXPECT_FALSE(IsAutostartOn());
    EXPECT_FALSE(QFile::exists(entry(1)));
    EXPECT_TRUE(QFile::exists(entry(0)));
}

TEST_F(AutostartFixture, AllNamesTakenByOthersLeavesItOff)
{
    for (int i = 0; i < 10; ++i)
        writeForeign(i, QStringLiteral("\"/copy%1/torva\" -startup").arg(i));
    // With all ten names taken there is no free one left, and the switch stays off.
    SetAutostart(true);
    EXPECT_FALSE(IsAutostartOn());
}

} // namespace

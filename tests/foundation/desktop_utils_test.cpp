/*
 * Checks that the interface language is a two-letter lower-case code, that the host name has at
 * most 255 characters, and that the primary screen is not busy, locked or not.
 */
#include "foundation/desktop_utils.h"

#include "foundation/work_record.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

namespace
{

TEST(DesktopUtils, LanguageHostAndBusyMonitor)
{
    const QString language = GetUILanguage();
    EXPECT_EQ(language.size(), 2);
    EXPECT_EQ(language, language.toLower());
    EXPECT_LE(GetDnsHostName().size(), 255);

    QScreen *screen = QGuiApplication::primaryScreen();
    VeltoWork.SessionLocked = true;
    EXPECT_FALSE(IsMonitorBusy(screen));
    VeltoWork.SessionLocked = false;
    EXPECT_FALSE(IsMonitorBusy(screen));
}

} // namespace

/*
 * Answers small questions about the user's desktop: language, computer name and whether a
 * full-screen program covers a monitor.
 */
#include "foundation/desktop_utils.h"

#include "foundation/work_record.h"
#include "platform/desktop_input.h"
#include "platform/window_placement.h"

#include <QLocale>
#include <QSysInfo>

QString GetUILanguage()
{
    QString code = QLocale::languageToCode(QLocale::system().language(), QLocale::ISO639Part1);
    code = code.toLower();
    // Languages without a two-letter code come back empty or longer and fall back to English.
    if (code.size() != 2)
        code = QStringLiteral("en");
    if (code == QLatin1String("ru"))
        return code;
    QStringList keyboards;
    ListKeyboardLanguages(keyboards);
    // The related layouts are checked even after the English fallback, so they override that too.
    for (const char *related : {"ru", "uk", "be"}) {
        if (keyboards.contains(QLatin1String(related)))
            return QStringLiteral("ru");
    }
    return code;
}

QString GetDnsHostName()
{
    // The name is read locally: a name-service query could stall the caller for seconds.
    return QSysInfo::machineHostName().left(255);
}

bool IsMonitorBusy(QScreen *monitor)
{
    if (VeltoWork.SessionLocked)
        return false;
    return IsMonitorCoveredByFullScreen(monitor);
}

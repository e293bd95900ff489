#include "foundation/command_line.h"
#include "foundation/identity.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/work_record.h"

#include <QApplication>

#include <cstdio>

namespace
{

// Without the folder lock a start can't tell whether another copy runs: it must neither go on
// nor end quietly as if it had handed over.
int StartFailed(const QString &error)
{
    WriteLog(QStringLiteral("Start failed: ") + error);
    std::fprintf(stderr, "Torva: %s\n", qPrintable(error));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    // The program scales its 96-DPI sizes itself.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication app(argc, argv);

    VeltoWork.ExeHash = ExePathHash();
    VeltoWork.AppIdent = AppIdFromHash(VeltoWork.ExeHash);
    QString error;
    if (CheckSingleInstance(VeltoWork.FolderMutex, error))
        return 0;
    if (!VeltoWork.FolderMutex || !TakeInstanceNumber(error))
        return StartFailed(error);
    if (!ParseCommandLine(TInstallerActions{}))
        return 0;
    VeltoWork.CrashReportFile = GetCrashReportPath();

    WriteLog(VersionText(false, true));
    std::fprintf(stderr, "%s: the main window is not built yet.\n",
                 qPrintable(VersionText(false, true)));
    return 1;
}

#include "foundation/command_line.h"
#include "foundation/identity.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/work_record.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    // The program scales its 96-DPI sizes itself.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication app(argc, argv);

    VeltoWork.ExeHash = ExePathHash();
    VeltoWork.AppIdent = AppIdFromHash(VeltoWork.ExeHash);
    if (CheckSingleInstance(VeltoWork.FolderMutex))
        return 0;
    TakeInstanceNumber();
    if (!ParseCommandLine(TInstallerActions{}))
        return 0;
    VeltoWork.CrashReportFile = GetCrashReportPath();

    WriteLog(VersionText(false, true));
    std::fprintf(stderr, "%s: the main window is not built yet.\n",
                 qPrintable(VersionText(false, true)));
    return 1;
}

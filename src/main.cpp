#include "controls/program_style.h"
#include "foundation/command_line.h"
#include "foundation/identity.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/work_record.h"
#include "platform/crash_report.h"
#include "platform/message_target.h"
#include "shell/controller.h"
#include "shell/main_window.h"
#include "shell/quit_signals.h"
#include "shell/toast_registration.h"

#include <QApplication>
#include <QDBusConnection>
#include <QMessageBox>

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
    // A second start hands over and ends before it connects to the display: what decides it needs
    // only the arguments and the program's path.
    SetProgramArguments(argc, argv);
    VeltoWork.ExeHash = ExePathHash();
    VeltoWork.AppIdent = AppIdFromHash(VeltoWork.ExeHash);
    QString error;
    if (CheckSingleInstance(VeltoWork.FolderMutex, error))
        return 0;
    if (!VeltoWork.FolderMutex || !TakeInstanceNumber(error))
        return StartFailed(error);
    TInstallerActions installerActions;
    installerActions.CreateToastShortcut = CreateToastShortcut;
    installerActions.UnregisterToasts = UnregisterToasts;
    if (!ParseCommandLine(installerActions))
        return 0;
    VeltoWork.CrashReportFile = GetCrashReportPath();
    if (!InstallCrashReport(VeltoWork.CrashReportFile))
        WriteLog(QStringLiteral("No crash report: ") + VeltoWork.CrashReportFile);

    // The program scales its 96-DPI sizes itself.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication app(argc, argv);
    InstallProgramStyle();
    app.setApplicationName(VeltoWork.AppIdent);
    app.setDesktopFileName(VeltoWork.AppIdent);
    app.setApplicationDisplayName(QStringLiteral("Torva Messenger"));
    // The program ends by its own quit, never because its last visible window closed.
    app.setQuitOnLastWindowClosed(false);

    TControllerSetup setup;
    setup.Startup = HasParam(QStringLiteral("-startup"));
    setup.CreateMainWindow = [] { return std::make_unique<TfrmVelto>(); };
    setup.SystemBus = QDBusConnection::systemBus();
    setup.SessionBus = QDBusConnection::sessionBus();
    TfrmMain controller(std::move(setup));
    bool startFailed = false;
    QMessageBox *fatalBox = nullptr;
    TQuitSignals quitSignals([&] {
        // After a failed start no controller takes the message: the box that says why goes, and
        // with it the program.
        if (!startFailed)
            PostAppMessage(controller.Handle(), AppMessage{WM_CLOSE, 0, 0, {}});
        else if (fatalBox)
            fatalBox->reject();
    });
    if (!controller.FormCreate()) {
        startFailed = true;
        std::fprintf(stderr, "%s\n", qPrintable(controller.FatalText()));
        // A headless run has nobody to close a box.
        if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
            QMessageBox box(QMessageBox::Critical, QStringLiteral("Torva"), controller.FatalText(),
                            QMessageBox::Ok);
            fatalBox = &box;
            box.exec();
            fatalBox = nullptr;
        }
        return 1;
    }
    const int status = app.exec();
    controller.FormDestroy();
    return status;
}

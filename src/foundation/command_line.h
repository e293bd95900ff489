#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// The parameters of this process, without the program itself: those main handed over, else the
// application object's.
QStringList CommandLineParams();
// Records the process's arguments, so that the start can read them before any application
// object exists.
void SetProgramArguments(int argc, char **argv);

// A space before each parameter, as the process received it.
QString CommandLineTail(const QStringList &params = CommandLineParams());

bool HasParam(const QString &text, const QStringList &params = CommandLineParams());

bool GetCmdSwitch(const QString &cmdLine, const QString &switchText, QString &value,
                  bool ignoreCase);

// What the installer switches do; the shell supplies the toast registration.
struct TInstallerActions {
    std::function<bool(const QString &exePath)> CreateToastShortcut;
    std::function<bool(const QString &serverPath)> RegisterToastServer;
    std::function<QString()> GetToastServerPath;
    std::function<void()> UnregisterToasts;
};

// Reads "-peer:" into the work record and carries out the installer switches; false when the
// process must end after it. An installer switch without its action is ignored.
bool ParseCommandLine(const TInstallerActions &actions,
                      const QStringList &params = CommandLineParams());

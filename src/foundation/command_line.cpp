/*
 * Keeps the process's arguments and reads switches out of them, either from a parameter list or
 * from one joined line. SetProgramArguments fills a file-wide list that CommandLineParams prefers
 * to the application object's. ParseCommandLine then acts on the parameters, leaving its result in
 * the work record and in calls to the actions it is given.
 */
#include "foundation/command_line.h"

#include "foundation/paths.h"
#include "foundation/work_record.h"

#include <QCoreApplication>

namespace
{
QStringList programArguments;
}

void SetProgramArguments(int argc, char **argv)
{
    programArguments.clear();
    for (int i = 0; i < argc; ++i)
        programArguments.append(QString::fromLocal8Bit(argv[i]));
}

QStringList CommandLineParams()
{
    // An empty list counts as never recorded, so the fallback needs a living application object to
    // yield anything.
    QStringList args =
        programArguments.isEmpty() ? QCoreApplication::arguments() : programArguments;
    if (!args.isEmpty())
        args.removeFirst();
    return args;
}

QString CommandLineTail(const QStringList &params)
{
    QString tail;
    for (const QString &param : params)
        tail += QLatin1Char(' ') + param;
    return tail;
}

bool HasParam(const QString &text, const QStringList &params)
{
    for (const QString &param : params)
        if (param.compare(text, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool GetCmdSwitch(const QString &cmdLine, const QString &switchText, QString &value,
                  bool ignoreCase)
{
    value.clear();
    if (switchText.isEmpty())
        return false;
    // Just the first occurrence is judged; a later one is not looked for.
    const qsizetype at =
        cmdLine.indexOf(switchText, 0, ignoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive);
    if (at < 0)
        return false;
    // The value keeps its own case even when the switch is matched without it.
    const QString rest = cmdLine.mid(at + switchText.size());
    // A switch that ends the line is found, with an empty value.
    if (rest.isEmpty())
        return true;
    // A switch ending in a colon takes the text up to the next space: "-peer:42 -x" gives "42".
    // Other switches must be followed by a space, so "-toasts" is not found in "-toastsX".
    if (switchText.endsWith(QLatin1Char(':'))) {
        const qsizetype space = rest.indexOf(QLatin1Char(' '));
        value = space < 0 ? rest : rest.left(space);
        return true;
    }
    return rest.startsWith(QLatin1Char(' '));
}

bool ParseCommandLine(const TInstallerActions &actions, const QStringList &params)
{
    bool result = true;
    for (const QString &param : params) {
        const qsizetype peerAt = param.indexOf(QStringLiteral("-peer:"));
        if (peerAt >= 0) {
            bool ok = false;
            // The 6 is the length of "-peer:". Text that is no number, or one too large, gives 0,
            // and a later "-peer:" replaces an earlier one.
            const qint64 peer = param.mid(peerAt + 6).toLongLong(&ok);
            VeltoWork.StartPeer = ok ? peer : 0;
        } else if (param.contains(QStringLiteral("-tenprepare"))) {
            // Without a desktop integration to act on it the switch is ignored and the start
            // goes on, as on a system without toasts.
            if (!actions.CreateToastShortcut)
                continue;
            // Set before the action runs, so the process ends even when the shortcut can't be
            // created. The loop still goes through the remaining parameters.
            result = false;
            if (actions.CreateToastShortcut(GetExePath()) && actions.RegisterToastServer &&
                actions.GetToastServerPath)
                actions.RegisterToastServer(actions.GetToastServerPath());
        } else if (param.contains(QStringLiteral("-tenclean"))) {
            if (!actions.UnregisterToasts)
                continue;
            result = false;
            actions.UnregisterToasts();
        }
    }
    return result;
}

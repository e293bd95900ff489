/*
 * Switches the program's start at login on and off through a desktop entry in the user's autostart
 * directory. An entry counts as ours when its Exec command begins with this executable's quoted
 * path, and names held by other commands are passed over. Nothing is cached: each call reads the
 * files again.
 */
#include "foundation/autostart.h"

#include "foundation/paths.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace {

// Index 0 is the plain name, 1 to 9 append the number.
constexpr int kNameCount = 10;

QString entryPath(int index) { return AutostartDir() + QLatin1Char('/') + AutostartName(index) + QStringLiteral(".desktop"); }

QString ownCommand() { return DesktopExecQuote(GetExePath()) + QStringLiteral(" -startup"); }

// The Exec value of an entry file; empty when there is none.
QString readExec(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // An autostart entry is a few lines; a huge file is not ours.
    const QByteArray content = file.read(64 * 1024);
    for (const QByteArray &line : content.split('\n')) {
        if (line.startsWith("Exec="))
            return QString::fromUtf8(line.mid(5)).trimmed();
    }
    return QString();
}

bool belongsToUs(const QString &exec)
{
    // Arguments after the path are ignored. The closing quote is part of the prefix, so a longer
    // path that merely begins like ours does not match, and neither does an empty Exec.
    return exec.toLower().startsWith(DesktopExecQuote(GetExePath()).toLower());
}

bool writeEntry(const QString &path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=Torva Messenger\n"
                                        "Exec=%1\nTerminal=false\nX-GNOME-Autostart-enabled=true\n")
                             .arg(ownCommand());
    file.write(text.toUtf8());
    // QSaveFile replaces the target only on commit, which also reports earlier write errors.
    return file.commit();
}

} // namespace

QString AutostartDir()
{
    // A relative XDG_CONFIG_HOME is ignored, as if it were unset.
    const QByteArray xdg = qgetenv("XDG_CONFIG_HOME");
    const QString base = !xdg.isEmpty() && QDir::isAbsolutePath(QString::fromLocal8Bit(xdg))
                             ? QString::fromLocal8Bit(xdg)
                             : QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/autostart");
}

QString AutostartName(int index)
{
    return index == 0 ? QStringLiteral("TorvaMessenger")
                      : QStringLiteral("TorvaMessenger%1").arg(index);
}

QString DesktopExecQuote(const QString &path)
{
    QString quoted;
    for (QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    // Runs after the quoting above, because the file format unescapes backslashes once before the
    // command line is parsed. A dollar sign ends up behind two backslashes, a backslash in the
    // path becomes four.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    // A single percent sign would begin a field code.
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return quoted;
}

void SetAutostart(bool enable)
{
    if (enable && !QDir().mkpath(AutostartDir()))
        return;
    for (int i = 0; i < kNameCount; ++i) {
        const QString path = entryPath(i);
        const bool exists = QFile::exists(path);
        if (enable) {
            if (!exists) {
                // The first free name is taken. An entry that exists but cannot be read counts as
                // foreign, and if all ten names are foreign nothing is written.
                writeEntry(path);
                return;
            }
            if (belongsToUs(readExec(path)))
                return;
        } else if (exists && belongsToUs(readExec(path))) {
            QFile::remove(path);
            return;
        }
    }
}

bool IsAutostartOn()
{
    // A missing file reads as an empty command, which never matches.
    for (int i = 0; i < kNameCount; ++i)
        if (belongsToUs(readExec(entryPath(i))))
            return true;
    return false;
}

#include "shell/toast_registration.h"

#include "foundation/autostart.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/work_record.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace
{

// A string value of a desktop entry: only the backslash needs escaping in an absolute path.
QString EntryString(const QString &value)
{
    QString escaped = value;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return escaped;
}

// A line break or other control character would split the entry's lines.
bool HasControlCharacter(const QString &text)
{
    for (QChar c : text)
        if (c.category() == QChar::Other_Control)
            return true;
    return false;
}

bool Holds(const QString &path, const QByteArray &wanted)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return file.read(wanted.size() + 1) == wanted;
}

// Writes the file anew (atomically) unless it already holds exactly this.
bool KeepFile(const QString &path, const QByteArray &wanted)
{
    if (Holds(path, wanted))
        return true;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(wanted) != wanted.size())
        return false;
    return file.commit();
}

// The user's icon theme folder that the desktop searches before the system's.
QString UserIconsDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/icons/hicolor");
}

// The program's icons beside it ("<side>.png") go into the user's icon theme under the
// application id, one per size, so that the entry's icon name finds them.
void InstallProgramIcons()
{
    const QDir source(GetUIDir() + QStringLiteral("/icons"));
    for (const QFileInfo &entry : FilesEndingWith(source, QStringLiteral(".png"), QDir::Files)) {
        bool isSide = false;
        const int side = entry.completeBaseName().toInt(&isSide);
        if (!isSide || side <= 0)
            continue;
        QFile icon(entry.filePath());
        if (!icon.open(QIODevice::ReadOnly))
            continue;
        const QString target = QStringLiteral("%1/%2x%2/apps/%3.png")
                                   .arg(UserIconsDir())
                                   .arg(side)
                                   .arg(VeltoWork.AppIdent);
        if (!KeepFile(target, icon.readAll()))
            WriteLog(QStringLiteral("Program icon not written: ") + target);
    }
}

void RemoveProgramIcons()
{
    const QDir theme(UserIconsDir());
    for (const QString &size : theme.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        QFile::remove(theme.filePath(size + QStringLiteral("/apps/") + VeltoWork.AppIdent +
                                     QStringLiteral(".png")));
}

} // namespace

QString ToastShortcutPath()
{
    if (VeltoWork.AppIdent.isEmpty())
        return QString();
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/applications/") + VeltoWork.AppIdent + QStringLiteral(".desktop");
}

QString ToastShortcutText(const QString &exePath)
{
    QString name = QStringLiteral("Torva Messenger");
    if (VeltoWork.InstanceNo != 0)
        name += QLatin1Char(' ') + QString::number(VeltoWork.InstanceNo);
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=%1\n"
                          "Exec=%2 -toasts\n"
                          "Path=%3\n"
                          "Icon=%4\n"
                          "Terminal=false\n"
                          "Categories=Network;InstantMessaging;\n"
                          "StartupWMClass=%5\n")
        .arg(name, DesktopExecQuote(exePath),
             EntryString(QDir::toNativeSeparators(QFileInfo(exePath).absolutePath())),
             VeltoWork.AppIdent, VeltoWork.AppIdent);
}

bool CreateToastShortcut(const QString &exePath)
{
    const QString path = ToastShortcutPath();
    if (path.isEmpty())
        return false;
    if (HasControlCharacter(exePath)) {
        WriteLog(QStringLiteral("No desktop entry for: ") + exePath);
        return false;
    }
    // Without its icon the entry still works; the desktop shows a generic one.
    InstallProgramIcons();
    if (!KeepFile(path, ToastShortcutText(exePath).toUtf8())) {
        WriteLog(QStringLiteral("Desktop entry not written: ") + path);
        return false;
    }
    return true;
}

void UnregisterToasts()
{
    const QString path = ToastShortcutPath();
    if (path.isEmpty())
        return;
    QFile::remove(path);
    RemoveProgramIcons();
}

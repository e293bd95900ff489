#include "shell/toast_registration.h"

#include "foundation/autostart.h"
#include "foundation/log.h"
#include "foundation/work_record.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace
{

// An entry is a few hundred bytes; anything much larger is not ours and is replaced.
constexpr qint64 kMaxEntrySize = 64 * 1024;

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

bool HoldsText(const QString &path, const QByteArray &wanted)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return file.read(kMaxEntrySize + 1) == wanted;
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
                          "Terminal=false\n"
                          "Categories=Network;InstantMessaging;\n"
                          "StartupWMClass=%4\n")
        .arg(name, DesktopExecQuote(exePath),
             EntryString(QDir::toNativeSeparators(QFileInfo(exePath).absolutePath())),
             VeltoWork.AppIdent);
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
    const QByteArray wanted = ToastShortcutText(exePath).toUtf8();
    if (HoldsText(path, wanted))
        return true;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(wanted) != wanted.size())
        return false;
    if (!file.commit()) {
        WriteLog(QStringLiteral("Desktop entry not written: ") + path);
        return false;
    }
    return true;
}

void UnregisterToasts()
{
    const QString path = ToastShortcutPath();
    if (!path.isEmpty())
        QFile::remove(path);
}

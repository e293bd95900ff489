#include "foundation/paths.h"

#include "foundation/log.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QString ensureDir(const QString &path, bool withParents)
{
    QDir dir;
    if (!QFileInfo(path).isDir()) {
        const bool made = withParents ? dir.mkpath(path) : dir.mkdir(path);
        if (!made)
            WriteLog(QStringLiteral("Can't create dir: ") + path);
    }
    return path;
}

QString join(const QString &a, const QString &b) { return a + QLatin1Char('/') + b; }

QString userDataHome()
{
    const QByteArray xdg = qgetenv("XDG_DATA_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(QString::fromLocal8Bit(xdg)))
        return QString::fromLocal8Bit(xdg);
    const QString home = QDir::homePath();
    return join(home, QStringLiteral(".local/share"));
}

} // namespace

QString GetExePath()
{
    const QString path = QCoreApplication::applicationFilePath();
    return path.isEmpty() ? QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath() : path;
}

QString GetExeDir() { return QFileInfo(GetExePath()).absolutePath(); }

QString GetProfileDir() { return ProfileDirBeside(GetExeDir()); }

QString ProfileDirBeside(const QString &exeDir)
{
    const QString portable = join(exeDir, QStringLiteral("Profile"));
    if (QFileInfo(portable).isDir())
        return portable;
    return ensureDir(join(join(userDataHome(), QStringLiteral("Torva")), QStringLiteral("Profile")),
                     true);
}

QString GetPhotosDir() { return ensureDir(join(GetProfileDir(), QStringLiteral("Photos")), false); }

QString GetPhotoCachePath(const QString &url)
{
    const QByteArray digest = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Md5);
    return join(GetPhotosDir(), QString::fromLatin1(digest.toHex()));
}

QString GetTempDir() { return ensureDir(join(GetProfileDir(), QStringLiteral("Temp")), false); }

QString GetUpdateDir() { return ensureDir(join(GetProfileDir(), QStringLiteral("Update")), false); }

QString GetInstallerPath() { return join(GetUpdateDir(), QStringLiteral("torvasetup.exe")); }

QString GetLogFileName() { return GetLogFileNameFor(LogNow().date()); }

QString GetLogFileNameFor(const QDate &day)
{
    return join(GetProfileDir(), QStringLiteral("log") +
                                     day.toString(QStringLiteral("yyyy.MM.dd")) +
                                     QStringLiteral(".txt"));
}

QString GetCrashReportPath() { return join(GetProfileDir(), QStringLiteral("bugrep.txt")); }

QString GetUIDir() { return join(GetExeDir(), QStringLiteral("UI")); }

QString GetBackgroundsDir() { return ensureDir(join(GetUIDir(), QStringLiteral("BG")), false); }

QString GetSoundsDir() { return ensureDir(join(GetUIDir(), QStringLiteral("SN")), false); }

bool DeleteDirTree(const QString &path)
{
    QDir dir(path);
    if (path.isEmpty() || !dir.exists())
        return false;
    return dir.removeRecursively();
}

void ListFiles(const QString &dir, const QString &ext, QStringList &list, bool fullPath)
{
    const QDir folder(dir);
    const QStringList names =
        folder.entryList({QStringLiteral("*") + ext}, QDir::Files | QDir::Hidden, QDir::NoSort);
    for (const QString &name : names)
        list.append(fullPath ? join(dir, name) : name);
}

int64_t GetFileSize64(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.size();
}

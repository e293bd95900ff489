/*
 * Works out where the program keeps its files and makes the folders it needs. Paths start from the
 * executable: its folder leads to the UI folders and to the profile, which lies beside the program
 * or in the user's data folder, and the photo, temporary, update, log and crash report paths hang
 * below the profile. No path is cached, so even a plain look-up reads the disk and may create a
 * folder or change its permissions. The last functions list, measure and delete files.
 */
#include "foundation/paths.h"

#include "foundation/log.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace
{

enum class Access { Shared, Private };

// Parents are made as any folder; the folder itself, when private, never exists with wider
// permissions, not even for a moment.
QString ensureDir(const QString &path, bool withParents, Access access)
{
    if (!QFileInfo(path).isDir()) {
        QDir dir;
        // mkpath stops at the parent, so that the last folder is made by mkdir, which can be given
        // the private permissions.
        const bool parentsMade = !withParents || dir.mkpath(QFileInfo(path).absolutePath());
        const bool made = parentsMade && (access == Access::Private ? dir.mkdir(path, kPrivateDir)
                                                                    : dir.mkdir(path));
        // mkdir also fails when another process made the folder after the first test; that counts
        // as success.
        if (!made && !QFileInfo(path).isDir())
            WriteLog(QStringLiteral("Can't create dir: ") + path);
    }
    return path;
}

// A profile folder made by hand or by an older version (a portable copy unpacked with the
// umask's permissions) is closed to other users too. A file system without permissions keeps
// what it has, unlogged: every look-up of the profile, the log's own included, would log it.
QString tightened(const QString &path)
{
    constexpr QFileDevice::Permissions kOthers =
        QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QFileInfo info(path);
    if (info.isDir() && (info.permissions() & kOthers))
        QFile::setPermissions(path, kPrivateDir);
    return path;
}

QString join(const QString &a, const QString &b)
{
    return a + QLatin1Char('/') + b;
}

QString userDataHome()
{
    const QByteArray xdg = qgetenv("XDG_DATA_HOME");
    // A relative value is ignored, or the profile would move with the working directory.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(QString::fromLocal8Bit(xdg)))
        return QString::fromLocal8Bit(xdg);
    const QString home = QDir::homePath();
    return join(home, QStringLiteral(".local/share"));
}

} // namespace

QString GetExePath()
{
    // Before the application object exists (a start that may hand over), the kernel's link.
    const QString path =
        QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
    // Resolving the link gives the program's real path; otherwise GetExeDir would answer
    // /proc/self.
    return path.isEmpty() ? QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath() : path;
}

QString GetExeDir()
{
    return QFileInfo(GetExePath()).absolutePath();
}

QString GetProfileDir()
{
    return ProfileDirBeside(GetExeDir());
}

QString ProfileDirBeside(const QString &exeDir)
{
    const QString portable = join(exeDir, QStringLiteral("Profile"));
    if (QFileInfo(portable).isDir())
        return tightened(portable);
    return tightened(ensureDir(
        join(join(userDataHome(), QStringLiteral("Torva")), QStringLiteral("Profile")), true,
        Access::Private));
}

bool IsInProfile(const QString &path)
{
    // The added slash keeps a sibling such as Profile2 from matching. The profile folder itself is
    // therefore not inside.
    const QString profile = QDir::cleanPath(GetProfileDir()) + QLatin1Char('/');
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath()).startsWith(profile);
}

QString EnsurePrivateDir(const QString &path)
{
    return ensureDir(path, false, Access::Private);
}

QString GetPhotosDir()
{
    return EnsurePrivateDir(join(GetProfileDir(), QStringLiteral("Photos")));
}

QString GetPhotoCachePath(const QString &url)
{
    // The digest makes a name of 32 hex digits from a URL of any length, free of slashes. Another
    // hash would no longer find the pictures already cached.
    const QByteArray digest = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Md5);
    return join(GetPhotosDir(), QString::fromLatin1(digest.toHex()));
}

QString GetTempDir()
{
    return EnsurePrivateDir(join(GetProfileDir(), QStringLiteral("Temp")));
}

QString GetUpdateDir()
{
    return EnsurePrivateDir(join(GetProfileDir(), QStringLiteral("Update")));
}

QString GetInstallerPath()
{
    return join(GetUpdateDir(), QStringLiteral("torvasetup.exe"));
}

QString GetLogFileName()
{
    return GetLogFileNameFor(LogNow().date());
}

QString GetLogFileNameFor(const QDate &day)
{
    return join(GetProfileDir(), QStringLiteral("log") +
                                     day.toString(QStringLiteral("yyyy.MM.dd")) +
                                     QStringLiteral(".txt"));
}

QString GetCrashReportPath()
{
    return join(GetProfileDir(), QStringLiteral("bugrep.txt"));
}

QString GetUIDir()
{
    return join(GetExeDir(), QStringLiteral("UI"));
}

QString GetBackgroundsDir()
{
    // The UI folder must exist already: without parents, mkdir can't make BG below a missing one.
    return ensureDir(join(GetUIDir(), QStringLiteral("BG")), false, Access::Shared);
}

QString GetSoundsDir()
{
    return ensureDir(join(GetUIDir(), QStringLiteral("SN")), false, Access::Shared);
}

bool DeleteDirTree(const QString &path)
{
    QDir dir(path);
    // An empty path means the current directory to QDir, so without this test its contents would
    // be deleted.
    if (path.isEmpty() || !dir.exists())
        return false;
    return dir.removeRecursively();
}

QFileInfoList FilesEndingWith(const QDir &folder, const QString &ending, QDir::Filters filters,
                              QDir::SortFlags sort)
{
    QFileInfoList entries = folder.entryInfoList(filters, sort);
    entries.removeIf([&](const QFileInfo &entry) {
        return !entry.fileName().endsWith(ending, Qt::CaseInsensitive);
    });
    return entries;
}

void ListFiles(const QString &dir, const QString &ext, QStringList &list, bool fullPath)
{
    // Names are added to what list already holds; it is not cleared first.
    for (const QFileInfo &entry : FilesEndingWith(QDir(dir), ext, QDir::Files | QDir::Hidden))
        list.append(fullPath ? join(dir, entry.fileName()) : entry.fileName());
}

int64_t GetFileSize64(const QString &fileName)
{
    // The file is opened, not just looked up, so an unreadable one gives 0 like a missing or empty
    // one.
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.size();
}

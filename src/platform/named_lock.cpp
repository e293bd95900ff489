#include "platform/named_lock.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

NamedLock::~NamedLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

namespace {

// TMPDIR as it stands: a folder it names that does not exist must fail, not turn into the root
// folder as a canonical path of nothing would.
QString fallbackRuntimeDir()
{
    QString temp = qEnvironmentVariable("TMPDIR");
    if (temp.isEmpty())
        temp = QStringLiteral("/tmp");
    return QDir::cleanPath(temp) + QStringLiteral("/torva-%1").arg(::getuid());
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString NamedLock::runtimeDir()
{
    const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && QDir(QString::fromLocal8Bit(xdg)).exists())
        return QString::fromLocal8Bit(xdg);

    // Without a runtime folder, use a private one in the temporary folder; refuse one that
    // another user owns or that others can enter, since lock and socket names there are
    // predictable.
    const QString fallback = fallbackRuntimeDir();
    const QByteArray path = QFile::encodeName(fallback);
    ::mkdir(path.constData(), 0700);
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
        (st.st_mode & 0777) == 0700)
        return fallback;
    return QString();
}

QString NamedLock::pathFor(const QString &name)
{
    const QString dir = runtimeDir();
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + name + QStringLiteral(".lock");
}

LockAttempt NamedLock::acquire(const QString &name)
{
    LockAttempt attempt;
    const QString path = pathFor(name);
    if (path.isEmpty()) {
        attempt.Error = QStringLiteral("No private runtime folder: XDG_RUNTIME_DIR is not set "
                                       "and %1 is not a folder of this user closed to others")
                            .arg(fallbackRuntimeDir());
        return attempt;
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        attempt.Error = QStringLiteral("Can't open %1: %2").arg(path, systemError(errno));
        return attempt;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            attempt.HeldByOther = true;
        else
            attempt.Error = QStringLiteral("Can't lock %1: %2").arg(path, systemError(error));
        return attempt;
    }
    attempt.Lock.reset(new NamedLock(fd));
    return attempt;
}

bool NamedLock::isHeld(const QString &name)
{
    const QString path = pathFor(name);
    if (path.isEmpty())
        return false;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

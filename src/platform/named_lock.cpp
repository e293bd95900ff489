#include "platform/named_lock.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

NamedLock::~NamedLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

QString NamedLock::runtimeDir()
{
    const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && QDir(QString::fromLocal8Bit(xdg)).exists())
        return QString::fromLocal8Bit(xdg);

    // Without a runtime folder, use a private one under /tmp; refuse one that another user owns
    // or that others can write, since lock and socket names there are predictable.
    const QString fallback = QStringLiteral("/tmp/torva-%1").arg(::getuid());
    const QByteArray path = QFile::encodeName(fallback);
    ::mkdir(path.constData(), 0700);
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
        (st.st_mode & 0077) == 0)
        return fallback;
    return QString();
}

QString NamedLock::pathFor(const QString &name)
{
    const QString dir = runtimeDir();
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + name + QStringLiteral(".lock");
}

std::unique_ptr<NamedLock> NamedLock::tryAcquire(const QString &name)
{
    const QString path = pathFor(name);
    if (path.isEmpty())
        return nullptr;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<NamedLock>(new NamedLock(fd));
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

/*
 * Carries a program from a checked file to a private copy that can be started. Reading and writing
 * both work on one open descriptor and hand back either a whole result or none. The writer makes a
 * fresh folder for each call and deletes it again when a later step fails. Folders of successful
 * calls stay until the cleanup at the end finds them by their name prefix, so no list of them is
 * kept.
 */
#include "platform/private_executable.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

QString ErrnoText(const char *what)
{
    return QString::fromLatin1(what) + QStringLiteral(": ") +
           QString::fromLocal8Bit(strerror(errno));
}

bool WriteAll(int fd, QByteArrayView bytes)
{
    // A write may take fewer bytes than asked: if 4 of 10 go out, the next call starts at offset 4
    // with 6 left.
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

std::optional<QByteArray> ReadRegularFile(const QString &path, int64_t maxSize)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<QByteArray> result;
    struct stat st {
    };
    // The size is checked before the buffer is allocated, so maxSize also bounds the memory used.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= maxSize) {
        QByteArray bytes(qsizetype(st.st_size), Qt::Uninitialized);
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        // A file that grew or shrank while it was read is not the file that was measured.
        char extra = 0;
        // If 10 bytes were measured and the file now has 12, this extra read returns 1 and the
        // result stays empty.
        if (done == bytes.size() && ::read(fd, &extra, 1) == 0)
            result = std::move(bytes);
    }
    ::close(fd);
    return result;
}

QString WritePrivateExecutable(const QString &parent, const QString &fileName, QByteArrayView bytes,
                               QString *error)
{
    // mkdtemp replaces the six X characters in this buffer, so the final path must be built from
    // it afterwards.
    QByteArray folder = QFile::encodeName(parent + u'/' + QLatin1StringView(kPrivateRunPrefix) +
                                          QStringLiteral("XXXXXX"));
    // mkdtemp makes the folder 0700 under a name nobody could have prepared.
    if (!::mkdtemp(folder.data())) {
        if (error)
            *error = ErrnoText("mkdtemp");
        return {};
    }
    const QString path = QFile::decodeName(folder) + u'/' + fileName;
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRWXU);
    if (fd < 0) {
        // The error text is taken before the folder is removed, since the removal may change
        // errno.
        if (error)
            *error = ErrnoText("open");
        QDir(QFile::decodeName(folder)).removeRecursively();
        return {};
    }
    // The umask may have taken bits the program needs; nobody else gets any.
    bool written = ::fchmod(fd, S_IRWXU) == 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
    if (!written && error)
        *error = ErrnoText("write");
    // The descriptor is closed even after a failed write, but the first error's text is kept.
    if (::close(fd) != 0 && written) {
        written = false;
        if (error)
            *error = ErrnoText("close");
    }
    if (!written) {
        QDir(QFile::decodeName(folder)).removeRecursively();
        return {};
    }
    return path;
}

void RemovePrivateExecutables(const QString &parent)
{
    const QDir dir(parent);
    // Matching is by name alone, so any real folder in parent starting with the prefix goes,
    // contents included.
    for (const QString &name : dir.entryList({QString::fromLatin1(kPrivateRunPrefix) + u'*'},
                                             QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks))
        QDir(dir.filePath(name)).removeRecursively();
}

/*
 * Runs an Xvfb process for the tests: Start forks it, reads the display number it writes into a
 * pipe and keeps ":N" for Display. The destructor ends the process by the pid that Start stored.
 */
#include "xvfb.h"

#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace torva::test
{

Xvfb::Xvfb() = default;

Xvfb::~Xvfb()
{
    // Zero until a fork succeeded; kill with pid 0 would signal the test's whole process group.
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    int status = 0;
    // Waits until the server is gone, so that no zombie stays behind.
    waitpid(pid_, &status, 0);
}

bool Xvfb::IsInstalled()
{
    return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty();
}

bool Xvfb::MustFailWhenMissing()
{
    return !qEnvironmentVariableIsEmpty("CI");
}

bool Xvfb::Start(QSize screen)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (program.isEmpty())
        return false;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    const QByteArray path = program.toLocal8Bit();
    const QByteArray size =
        QByteArray::number(screen.width()) + 'x' + QByteArray::number(screen.height()) + "x24";
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        // The write end must survive exec: it is the server's only way to name its display.
        const int out = dup(fds[1]);
        const QByteArray fd = QByteArray::number(out);
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        execl(path.constData(), "Xvfb", "-displayfd", fd.constData(), "-nolisten", "tcp",
              "-noreset", "-screen", "0", size.constData(), static_cast<char *>(nullptr));
        // Reached only when exec failed; _exit skips the exit handlers inherited from the test
        // process.
        _exit(127);
    }
    // With this end open here, a server that dies early would never give end of file on the read.
    close(fds[1]);
    // Stored before the wait, so the destructor also stops a server that reports no number.
    pid_ = pid;
    QByteArray number;
    pollfd waiting{fds[0], POLLIN, 0};
    while (!number.endsWith('\n')) {
        // The 30 seconds apply to each byte, not to the whole number.
        if (poll(&waiting, 1, 30000) <= 0)
            break;
        char c = 0;
        if (read(fds[0], &c, 1) != 1)
            break;
        number.append(c);
    }
    close(fds[0]);
    bool ok = false;
    const int display = number.trimmed().toInt(&ok);
    if (!ok)
        return false;
    display_ = QStringLiteral(":") + QString::number(display);
    return true;
}

} // namespace torva::test

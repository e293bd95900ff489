#include "platform/wal_checkpointer.h"

#include "platform/sqlite_access.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

const QByteArray kKey = "checkpoint test key";

// What another process learns of the locks on a file: the first lock that a write lock on all
// of it would meet (F_UNLCK when none would), and its owner.
struct LockSeen {
    short type = -1;
    pid_t owner = 0;
};

// A lock query from this process would not see the process's own locks: a child asks.
LockSeen LockSeenFromAnotherProcess(const QString &path)
{
    const QByteArray file = path.toLocal8Bit();
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        // Only calls that are safe in the child of a threaded process.
        struct flock query = {};
        query.l_type = F_WRLCK;
        query.l_whence = SEEK_SET;
        const int fd = open(file.constData(), O_RDWR);
        const bool asked = fd >= 0 && fcntl(fd, F_GETLK, &query) == 0;
        const LockSeen seen{asked ? query.l_type : short(-1), asked ? query.l_pid : 0};
        _exit(write(fds[1], &seen, sizeof(seen)) == sizeof(seen) ? 0 : 1);
    }
    close(fds[1]);
    LockSeen seen;
    if (child < 0 || read(fds[0], &seen, sizeof(seen)) != sizeof(seen))
        seen = {};
    close(fds[0]);
    if (child > 0)
        waitpid(child, nullptr, 0);
    return seen;
}

// An open connection in the write-ahead log's mode keeps a read lock on the database file for
// as long as it stays open: that is how a connection closing elsewhere learns that it is not the
// last one, which would copy the log, delete it and remove its index. The checkpoint thread ends
// before that connection closes, at exit and at a start-over, and must leave its lock in place.
TEST(WalCheckpointer, TheOpenConnectionsLockOutlivesTheCheckpointThread)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.db");
    SqlConnection db;
    ASSERT_TRUE(db.open(path, kKey));
    ASSERT_TRUE(db.exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                        "CREATE TABLE t (body TEXT);"));
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(db.exec("INSERT INTO t (body) VALUES (printf('%.*c', 3000, 'x'));"));

    constexpr int kThreshold = 10;
    auto checkpointer = std::make_unique<WalCheckpointer>(path, kKey, kThreshold);
    checkpointer->committed(kThreshold);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (checkpointer->checkpoints() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(checkpointer->checkpoints(), 0);

    const LockSeen whileRunning = LockSeenFromAnotherProcess(path);
    EXPECT_EQ(whileRunning.type, F_RDLCK);
    EXPECT_EQ(whileRunning.owner, getpid());

    checkpointer.reset();
    const LockSeen afterwards = LockSeenFromAnotherProcess(path);
    EXPECT_EQ(afterwards.type, F_RDLCK);
    EXPECT_EQ(afterwards.owner, getpid());
}

} // namespace

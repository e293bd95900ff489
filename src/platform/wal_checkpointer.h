#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

struct sqlite3;

// Copies the pages of a database's write-ahead log back into the database file on a thread and
// connection of its own, so that no commit the user waits on also pays for the copy. Commits
// report the log's length; once it reaches the threshold the thread runs one passive checkpoint,
// which neither waits for nor blocks readers and writers, and the engine starts the log over at
// the next commit after one that found it copied. That never happens while commits keep coming
// faster than the copies: the limit below is for that.
class WalCheckpointer
{
public:
    WalCheckpointer(const QString &path, const QByteArray &key, int thresholdPages);
    // Waits for a running checkpoint to end.
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer &) = delete;
    WalCheckpointer &operator=(const WalCheckpointer &) = delete;

    // A log this many times the threshold is emptied by the committing connection itself.
    static constexpr int kLogLimitFactor = 4;

    // On the committing connection's thread, after each commit: the log of database name now
    // holds this many pages.
    void committed(sqlite3 *db, const char *name, int pages);
    // Checkpoints run so far; for tests.
    int checkpoints() const;

private:
    void run(QString path, QByteArray key);

    // Copies the rest of the log and empties it, with the thread's checkpoints held off: the
    // engine refuses a second checkpoint while one runs.
    void emptyLog(sqlite3 *db, const char *name);

    const int threshold_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool pending_ = false;
    bool stop_ = false;
    bool held_ = false;    // the committing side empties the log
    bool copying_ = false; // the thread runs a checkpoint
    int done_ = 0;
    std::thread thread_;
};

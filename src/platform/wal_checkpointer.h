#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

struct sqlite3;

// Copies the pages of a database's write-ahead log back into the database file on a thread and
// connection of its own, so that no commit the user waits on also pays for the copy. Commits
// report the log's length; once it reaches the threshold the thread runs passive checkpoints,
// which neither wait for nor block readers and writers.
//
// The engine starts the log over at a write that finds all of it copied. While commits keep
// coming faster than the copies that never happens, so a log past the limit below is brought
// to an end by the thread: it copies on until only what the last few commits added is left,
// and then the next commit waits for one more copy of that little, after which the committing
// connection's next write starts the log over.
class WalCheckpointer
{
public:
    WalCheckpointer(const QString &path, const QByteArray &key, int thresholdPages);
    // Waits for a running checkpoint to end.
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer &) = delete;
    WalCheckpointer &operator=(const WalCheckpointer &) = delete;

    // A log this many times the threshold is started over.
    static constexpr int kLogLimitFactor = 4;
    // How long a commit waits for the copy of the log's last pages. A log that passes the
    // limit by a quarter again (on a disk too slow for that) waits for its copy however long
    // it takes.
    static constexpr int kCommitWaitMs = 40;

    // The log's length in pages from which it is to be started over.
    static int logLimit(int thresholdPages);
    // The log's length in pages past which a commit waits for its copy however long it takes.
    static int longestLog(int thresholdPages);

    // On the committing connection's thread, after each commit: the log now holds this many
    // pages.
    void committed(int pages);
    // Checkpoints run so far; for tests.
    int checkpoints() const;

private:
    void run(QString path, QByteArray key);

    const int threshold_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool pending_ = false;
    bool stop_ = false;
    // The log passed the limit and has not been started over since.
    bool restart_ = false;
    // Copies left only the last commits' pages: the next commit waits for one more.
    bool closing_ = false;
    int started_ = 0;
    // The copy the last waiting commit waits for.
    int asked_ = 0;
    int done_ = 0;
    // The log's length at the last commit, read by the thread after each copy.
    std::atomic<int> reported_ = 0;
    std::thread thread_;
};

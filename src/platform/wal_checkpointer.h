#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

// Copies the pages of a database's write-ahead log back into the database file on a thread and
// connection of its own, so that no commit the user waits on also pays for the copy. Commits
// report the log's length; once it reaches the threshold the thread runs one passive checkpoint,
// which neither waits for nor blocks readers and writers, and the engine starts the log over at
// the next commit after one that found it copied.
class WalCheckpointer
{
public:
    WalCheckpointer(const QString &path, const QByteArray &key, int thresholdPages);
    // Waits for a running checkpoint to end.
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer &) = delete;
    WalCheckpointer &operator=(const WalCheckpointer &) = delete;

    // From any thread: the log now holds this many pages.
    void logLength(int pages);
    // Checkpoints run so far; for tests.
    int checkpoints() const;

private:
    void run(QString path, QByteArray key);

    const int threshold_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool pending_ = false;
    bool stop_ = false;
    int done_ = 0;
    std::thread thread_;
};

#include "platform/wal_checkpointer.h"

#include "platform/sqlite_access.h"

#include <sqlite3.h>

WalCheckpointer::WalCheckpointer(const QString &path, const QByteArray &key, int thresholdPages)
    : threshold_(thresholdPages), thread_([this, path, key] { run(path, key); })
{
}

WalCheckpointer::~WalCheckpointer()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

namespace
{

// How long emptying the log waits for a reader to leave it.
constexpr int kReaderWaitMs = 100;

} // namespace

void WalCheckpointer::committed(sqlite3 *db, const char *name, int pages)
{
    if (pages < threshold_)
        return;
    // Passive checkpoints never catch up with a steady stream of commits, and the engine only
    // starts the log over once all of it is copied.
    if (pages >= threshold_ * kLogLimitFactor) {
        emptyLog(db, name);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        pending_ = true;
    }
    wake_.notify_all();
}

void WalCheckpointer::emptyLog(sqlite3 *db, const char *name)
{
    {
        std::unique_lock lock(mutex_);
        held_ = true;
        wake_.wait(lock, [this] { return !copying_; });
    }
    // A reader still in the log makes it fail after the wait; the next commit tries again.
    sqlite3_busy_timeout(db, kReaderWaitMs);
    sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_busy_timeout(db, SqlConnection::kBusyWaitMs);
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    wake_.notify_all();
}

int WalCheckpointer::checkpoints() const
{
    std::lock_guard lock(mutex_);
    return done_;
}

void WalCheckpointer::run(QString path, QByteArray key)
{
    SqlConnection db;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return (pending_ && !held_) || stop_; });
        if (stop_)
            return;
        pending_ = false;
        copying_ = true;
        lock.unlock();
        // Opened at the first need, so that a store that writes little holds one connection.
        // Without it the log is still copied when the last connection closes.
        if (!db.isOpen() && !(db.open(path, key) && db.exec("PRAGMA cache_size = 16;")))
            db.close();
        // A passive checkpoint that could not copy everything is tried again at the next
        // report; a failure leaves the log as it was.
        if (db.isOpen())
            sqlite3_wal_checkpoint_v2(db.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                      nullptr);
        lock.lock();
        copying_ = false;
        ++done_;
        wake_.notify_all();
    }
}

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
    wake_.notify_one();
    thread_.join();
}

void WalCheckpointer::logLength(int pages)
{
    if (pages < threshold_)
        return;
    {
        std::lock_guard lock(mutex_);
        pending_ = true;
    }
    wake_.notify_one();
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
        wake_.wait(lock, [this] { return pending_ || stop_; });
        if (stop_)
            return;
        pending_ = false;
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
        ++done_;
    }
}

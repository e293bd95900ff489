#include "platform/wal_checkpointer.h"

#include "platform/page_cipher_vfs.h"
#include "platform/sqlite_access.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>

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

// The connection's own file of the database (SQLITE_FCNTL_FILE_POINTER) or of its log
// (SQLITE_FCNTL_JOURNAL_POINTER); null while it has none open.
sqlite3_file *EngineFile(sqlite3 *db, int which)
{
    sqlite3_file *file = nullptr;
    if (sqlite3_file_control(db, "main", which, &file) != SQLITE_OK || !file || !file->pMethods)
        return nullptr;
    return file;
}

// Writes the file through to the disk.
void SyncFile(sqlite3 *db, int which)
{
    if (sqlite3_file *file = EngineFile(db, which))
        file->pMethods->xSync(file, SQLITE_SYNC_NORMAL);
}

// Starts writing the file's changed pages to the disk without waiting for them, so that a later
// sync finds them written or on their way. Through the engine's descriptor: closing any other
// one of the database would drop the locks this process holds on it.
void StartWriteOut(sqlite3 *db, int which)
{
    if (sqlite3_file *file = EngineFile(db, which))
        file->pMethods->xFileControl(file, kStartWriteOutFileControl, nullptr);
}

} // namespace

void WalCheckpointer::committed(int pages)
{
    const int limit = logLimit(threshold_);
    reported_ = pages;
    std::unique_lock lock(mutex_);
    // The log only grows until it is started over.
    if (pages < limit)
        restart_ = closing_ = false;
    else
        restart_ = true;
    if (pages < threshold_)
        return;
    pending_ = true;
    wake_.notify_all();
    const bool overdue = pages >= longestLog(threshold_);
    if (!restart_ || (!closing_ && !overdue))
        return;
    // A copy that starts now finds this commit in the log, and no other comes while it runs.
    const int copy = started_ + 1;
    asked_ = copy;
    const auto copied = [&] { return done_ >= copy || stop_; };
    if (overdue)
        wake_.wait(lock, copied);
    else
        wake_.wait_for(lock, std::chrono::milliseconds(kCommitWaitMs), copied);
}

int WalCheckpointer::logLimit(int thresholdPages)
{
    return thresholdPages * kLogLimitFactor;
}

int WalCheckpointer::longestLog(int thresholdPages)
{
    const int limit = logLimit(thresholdPages);
    return limit + limit / 4;
}

int WalCheckpointer::checkpoints() const
{
    std::lock_guard lock(mutex_);
    return done_;
}

void WalCheckpointer::run(QString path, QByteArray key)
{
    // What one commit adds, about; a copy this small is over in a moment.
    const int smallTail = std::max(threshold_ / 8, 16);
    SqlConnection db;
    int lastLog = -1;
    int lastCopied = -1;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return pending_ || stop_; });
        if (stop_)
            return;
        pending_ = false;
        ++started_;
        lock.unlock();
        // Opened at the first need, so that a store that writes little holds one connection.
        // Without it the log is still copied when the last connection closes.
        if (!db.isOpen() && !(db.open(path, key) && db.exec("PRAGMA cache_size = 16;")))
            db.close();
        // A passive checkpoint that could not copy everything is tried again at the next
        // report; a failure leaves the log as it was.
        int logPages = -1;
        int copiedPages = -1;
        const bool ran = db.isOpen() &&
                         sqlite3_wal_checkpoint_v2(db.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE,
                                                   &logPages, &copiedPages) == SQLITE_OK;
        const bool moved = ran && (logPages != lastLog || copiedPages != lastCopied);
        lastLog = logPages;
        lastCopied = copiedPages;
        const bool nearlyAll = ran && logPages - copiedPages <= smallTail;
        // The engine syncs the log before each copy, and the file after a copy only when no
        // commit came in while it ran. What those syncs would write starts on its way to the
        // disk here, and once the log is to be started over it is written through, so that the
        // copy a commit then waits for syncs only its own few pages.
        const int logNow = reported_;
        const bool pastLimit = logNow >= logLimit(threshold_);
        if (ran && logNow > copiedPages) {
            if (pastLimit)
                SyncFile(db.handle(), SQLITE_FCNTL_FILE_POINTER);
            else
                StartWriteOut(db.handle(), SQLITE_FCNTL_FILE_POINTER);
        }
        if (ran && logNow > logPages) {
            if (pastLimit && nearlyAll)
                SyncFile(db.handle(), SQLITE_FCNTL_JOURNAL_POINTER);
            else
                StartWriteOut(db.handle(), SQLITE_FCNTL_JOURNAL_POINTER);
        }
        lock.lock();
        ++done_;
        if (restart_ && nearlyAll) {
            closing_ = true;
            // The next commit asks for the copy that brings the log to its end; one started
            // before it would not hold that commit, which would then wait for two. A commit
            // already waiting keeps its copy.
            if (asked_ <= started_)
                pending_ = false;
        } else if (restart_ && moved)
            pending_ = true; // on with what came in meanwhile
        wake_.notify_all();
    }
}

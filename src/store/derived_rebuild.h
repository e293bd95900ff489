#pragma once

#include "platform/sqlite_access.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <mutex>
#include <thread>

// Makes tables that are derived from the stored rows anew on a thread and a connection of its
// own, so that the first start after an update does not wait for a scan of every message. The
// window's thread goes on reading and writing the file meanwhile: the rows are gathered outside
// any write lock into temporary tables of this connection, and then copied in under the lock only
// when no other connection has changed the file since; otherwise they are gathered again.
//
// The scripts name the temporary tables themselves: gather fills them from the file, place makes
// the derived tables from them, in one transaction with whatever else it does. Nothing here
// touches anything of the window's thread; Placed tells when the tables are in the file.
class TDerivedRebuild
{
public:
    TDerivedRebuild(const QString &path, const QByteArray &key, const QString &gather,
                    const QString &place);
    // Stops the work where it is (nothing of it is then in the file) and waits for the thread.
    ~TDerivedRebuild();
    TDerivedRebuild(const TDerivedRebuild &) = delete;
    TDerivedRebuild &operator=(const TDerivedRebuild &) = delete;

    // The derived tables are in the file. Never, when the work failed (the reason is in the
    // log): the next open tries again.
    bool Placed() const { return placed_.load(); }
    // Waits for the thread to end.
    void Wait();

private:
    void Run();
    // Whether the rows were placed; false when the file changed since they were gathered.
    bool Attempt(SqlConnection &connection);
    int64_t DataVersion(SqlConnection &connection);

    const QString path_;
    const QByteArray key_;
    const QString gather_;
    const QString place_;
    std::atomic<bool> placed_ = false;
    std::atomic<bool> cancel_ = false;
    // Guards the worker's connection against an interrupt from the destructor while it opens
    // or closes.
    std::mutex handleMutex_;
    sqlite3 *handle_ = nullptr;
    std::thread thread_;
};

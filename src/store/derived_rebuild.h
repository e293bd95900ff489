#pragma once

#include "platform/sqlite_access.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

// Makes the tables derived from the stored messages (messages_late, dialogs_order) anew on a
// thread and a connection of its own, so that the first start after an update does not wait for
// a scan of every message. The window's thread goes on reading and writing the file meanwhile and
// never waits long for this one:
//  - the rows are gathered in one read of the file, outside any write lock, into temporary tables
//    of this connection;
//  - they are written into the (emptied) derived tables in short steps, each holding the write
//    lock for a bounded number of rows;
//  - what the window's connection changed since the gathering is noted by triggers in a log in
//    the file (ChangeLogSchema) and brought into the tables, again a bounded part per step, the
//    conversations of each part whole; the step that empties the log puts the tables' own
//    upkeep in its place.
// However fast the window writes, the work ends: a step takes far less than the writes whose
// changes it brings in. Until then nothing reads the tables (Placed).
class TDerivedRebuild
{
public:
    // Where the work is when the hook is called: before a statement of the gathering, in a
    // step that has just taken the file's write lock, or done with its connection closed,
    // whether the tables were placed or not.
    enum class TPoint { Gathering, Writing, Ended };
    // Called on the work's thread, so that tests can hold the work at a point.
    using THook = std::function<void(TPoint, const TDerivedRebuild &)>;

    // The store has already emptied the tables to make and begun the log of changes, in one
    // transaction with ChangeLogSchema.
    TDerivedRebuild(const QString &path, const QByteArray &key, bool lateRows, bool dialogOrder,
                    THook hook = {});
    // Stops the work where it is, within the statement it runs, and waits for the thread.
    ~TDerivedRebuild();
    TDerivedRebuild(const TDerivedRebuild &) = delete;
    TDerivedRebuild &operator=(const TDerivedRebuild &) = delete;

    // Drops an earlier log and begins a new one: triggers on the messages (and, for the
    // conversations' order, on latest) note each change from now on.
    static QString ChangeLogSchema(bool dialogOrder);
    // Drops the log and its triggers, when there are any.
    static QString ChangeLogDropped();

    // The derived tables are in the file and kept. Never, when the work failed (the reason is in
    // the log) or was stopped: the next open tries again.
    bool Placed() const { return placed_.load(); }
    bool Stopping() const { return stop_.load(); }
    // Told by the window's connection each time it finds the write lock taken, from its thread:
    // the work then leaves the lock to it before its next step.
    void WindowWaits();
    // Told so lately that the window's connection is still waiting.
    bool WindowWaiting() const;

    // The most gathered rows one step writes, and the most changes one step brings in, unless a
    // single conversation has more.
    static constexpr int kRowsPerStep = 1000;
    static constexpr int kChangesPerStep = 50;

private:
    void Run();
    void MakeTables();
    bool Gather(SqlConnection &connection);
    bool Place(SqlConnection &connection);
    bool CatchUp(SqlConnection &connection);
    // Brings in the changes of one part of the log; done when the log is empty then, in which
    // case the tables are kept from now on.
    bool CatchUpStep(SqlConnection &connection, bool &done);
    // Runs work in one transaction that holds the write lock from its start.
    bool InWriteStep(SqlConnection &connection, const std::function<bool()> &work);
    void Reach(TPoint point) const;
    static int StopRequested(void *rebuild);
    static int WaitForLock(void *rebuild, int attempts);

    const QString path_;
    const QByteArray key_;
    const bool lateRows_;
    const bool dialogOrder_;
    const THook hook_;
    // The log's last entry when the rows were gathered: the changes up to it are in them.
    int64_t gatheredUpTo_ = 0;
    // Steady clock's nanoseconds when the window's connection last found the lock taken.
    std::atomic<int64_t> windowWaitedAt_ = 0;
    std::atomic<bool> placed_ = false;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

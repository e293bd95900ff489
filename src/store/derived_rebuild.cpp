#include "store/derived_rebuild.h"

#include "foundation/log.h"
#include "store/base_sql.h"

#include <sqlite3.h>

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

namespace
{

// How many of the engine's instructions a statement runs between two looks at a stop.
constexpr int kInstructionsBetweenLooks = 1000;

// The window's connection tries for the lock far more often than this while it waits.
constexpr std::chrono::milliseconds kWaitNoticed(2);

int64_t SteadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const QStringList kLogTriggers = {"derived_changes_message",     "derived_changes_unmessage",
                                  "derived_changes_remessage",   "derived_changes_latest_add",
                                  "derived_changes_latest_move", "derived_changes_latest_drop"};

// Each rebuilt table with the rows gathered for it: the statement that gathers them into a
// temporary table, and the one that writes a range of them into the file.
struct TGatheredTable {
    QString Name;
    QString Gather;
    QString Place;
};

std::vector<TGatheredTable> GatheredTables(bool lateRows, bool dialogOrder)
{
    std::vector<TGatheredTable> tables;
    if (lateRows)
        tables.push_back({"late_rows",
                          "CREATE TEMP TABLE late_rows AS " + TBaseSQL::LateRowsSelect() + ";",
                          "INSERT OR IGNORE INTO messages_late (peer_id, msg_id) SELECT peer_id, "
                          "msg_id FROM temp.late_rows WHERE rowid BETWEEN :first AND :last;"});
    if (dialogOrder)
        tables.push_back({"order_rows",
                          "CREATE TEMP TABLE order_rows AS " + TBaseSQL::DialogOrderSelect() + ";",
                          "INSERT OR REPLACE INTO dialogs_order (peer_id, msg_id, msg_dt, aside) "
                          "SELECT * FROM temp.order_rows WHERE rowid BETWEEN :first AND :last;"});
    return tables;
}

// Commits when the work went well; otherwise, or when the commit fails, takes the transaction
// back: one left open would hold a read of the file that the window's commits make stale, and
// every later step of the work would fail on it.
bool EndTransaction(SqlConnection &connection, bool ok)
{
    if (ok && connection.commit())
        return true;
    if (connection.inTransaction())
        connection.rollback();
    return false;
}

} // namespace

TDerivedRebuild::TDerivedRebuild(const QString &path, const QByteArray &key, bool lateRows,
                                 bool dialogOrder, THook hook)
    : path_(path), key_(key), lateRows_(lateRows), dialogOrder_(dialogOrder), hook_(std::move(hook))
{
    thread_ = std::thread([this] { Run(); });
}

TDerivedRebuild::~TDerivedRebuild()
{
    stop_ = true;
    thread_.join();
}

QString TDerivedRebuild::ChangeLogSchema(bool dialogOrder)
{
    QString sql = ChangeLogDropped() +
                  "CREATE TABLE derived_changes (peer_id INTEGER NOT NULL, msg_id INTEGER);"
                  "CREATE TRIGGER derived_changes_message AFTER INSERT ON messages BEGIN INSERT "
                  "INTO derived_changes VALUES (NEW.peer_id, NEW.msg_id); END;"
                  "CREATE TRIGGER derived_changes_unmessage AFTER DELETE ON messages BEGIN "
                  "INSERT INTO derived_changes VALUES (OLD.peer_id, OLD.msg_id); END;"
                  "CREATE TRIGGER derived_changes_remessage AFTER UPDATE OF msg_id, peer_id, "
                  "user_id, msg_dt ON messages BEGIN INSERT INTO derived_changes VALUES "
                  "(OLD.peer_id, OLD.msg_id), (NEW.peer_id, NEW.msg_id); END;";
    if (dialogOrder)
        sql += "CREATE TRIGGER derived_changes_latest_add AFTER INSERT ON latest BEGIN INSERT "
               "INTO derived_changes VALUES (NEW.peer_id, NULL); END;"
               "CREATE TRIGGER derived_changes_latest_move AFTER UPDATE ON latest BEGIN INSERT "
               "INTO derived_changes VALUES (OLD.peer_id, NULL), (NEW.peer_id, NULL); END;"
               "CREATE TRIGGER derived_changes_latest_drop AFTER DELETE ON latest BEGIN INSERT "
               "INTO derived_changes VALUES (OLD.peer_id, NULL); END;";
    return sql;
}

QString TDerivedRebuild::ChangeLogDropped()
{
    QString sql;
    for (const QString &trigger : kLogTriggers)
        sql += "DROP TRIGGER IF EXISTS " + trigger + ";";
    return sql + "DROP TABLE IF EXISTS derived_changes;";
}

int TDerivedRebuild::StopRequested(void *rebuild)
{
    return static_cast<TDerivedRebuild *>(rebuild)->stop_ ? 1 : 0;
}

int TDerivedRebuild::WaitForLock(void *rebuild, int)
{
    // The window's transactions are short: the lock is taken soon after it lets go.
    if (static_cast<TDerivedRebuild *>(rebuild)->stop_)
        return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 1;
}

void TDerivedRebuild::WindowWaits()
{
    windowWaitedAt_ = SteadyNs();
}

bool TDerivedRebuild::WindowWaiting() const
{
    const int64_t at = windowWaitedAt_;
    return at != 0 && SteadyNs() - at < std::chrono::nanoseconds(kWaitNoticed).count();
}

void TDerivedRebuild::Reach(TPoint point) const
{
    if (hook_)
        hook_(point, *this);
}

void TDerivedRebuild::Run()
{
    MakeTables();
    Reach(TPoint::Ended);
}

void TDerivedRebuild::MakeTables()
{
    SqlConnection connection;
    connection.setErrorHook([this](const SqlError &e) {
        // A stop ends the running statement with an error of its own.
        if (!stop_)
            WriteLog("SQL_Error: " + QString::number(e.Code) + ", " + e.Message);
    });
    // What it writes can be made again at any start: no commit of it waits for the disk.
    if (!connection.open(path_, key_) || !connection.exec("PRAGMA synchronous = NORMAL;"))
        return;
    // An interrupt would be lost between two statements; the engine asks for this between any
    // two of its instructions.
    sqlite3_progress_handler(connection.handle(), kInstructionsBetweenLooks, StopRequested, this);
    sqlite3_busy_handler(connection.handle(), WaitForLock, this);
    placed_ = Gather(connection) && Place(connection) && CatchUp(connection);
    // Nothing would bring in the changes any more, and the log would grow with every message
    // stored until the next start.
    if (!placed_ && !stop_)
        InWriteStep(connection, [&] { return connection.exec(ChangeLogDropped()); });
}

bool TDerivedRebuild::InWriteStep(SqlConnection &connection, const std::function<bool()> &work)
{
    // Steps follow each other at once: a window's transaction that waits for the lock would
    // find it taken again and again.
    while (WindowWaiting() && !stop_)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    // Waits for the window's transaction (WaitForLock) as long as it runs; a lock it can't
    // wait for (a failed allocation, a read of the file that went stale) fails the work.
    const bool begun = connection.beginWrite();
    if (begun)
        Reach(TPoint::Writing);
    return EndTransaction(connection, begun && !stop_ && work());
}

bool TDerivedRebuild::Gather(SqlConnection &connection)
{
    // One read of the file: the log's last entry, read in it too, tells which changes the rows
    // hold.
    if (!connection.begin())
        return false;
    bool gathered = true;
    for (const TGatheredTable &table : GatheredTables(lateRows_, dialogOrder_)) {
        if (stop_) {
            gathered = false;
            break;
        }
        Reach(TPoint::Gathering);
        if (!connection.exec(table.Gather)) {
            gathered = false;
            break;
        }
    }
    if (gathered) {
        SqlQuery q(connection);
        gathered = q.open("SELECT IFNULL(MAX(rowid), 0) FROM derived_changes;") && !q.eof();
        gatheredUpTo_ = gathered ? q.int64At(0) : 0;
    }
    return EndTransaction(connection, gathered);
}

bool TDerivedRebuild::Place(SqlConnection &connection)
{
    if (!InWriteStep(connection, [&] {
            SqlQuery q(connection);
            if (!q.prepare("DELETE FROM derived_changes WHERE rowid <= :last;"))
                return false;
            q.bindInt64("last", gatheredUpTo_);
            return q.execute();
        }))
        return false;
    for (const TGatheredTable &table : GatheredTables(lateRows_, dialogOrder_)) {
        int64_t rows = 0;
        {
            SqlQuery q(connection);
            if (!q.open("SELECT IFNULL(MAX(rowid), 0) FROM temp." + table.Name + ";") || q.eof())
                return false;
            rows = q.int64At(0);
        }
        for (int64_t first = 1; first <= rows; first += kRowsPerStep) {
            const bool placed = InWriteStep(connection, [&] {
                SqlQuery q(connection);
                if (!q.prepare(table.Place))
                    return false;
                q.bindInt64("first", first);
                q.bindInt64("last", std::min(rows, first + kRowsPerStep - 1));
                return q.execute();
            });
            if (!placed)
                return false;
        }
    }
    return true;
}

bool TDerivedRebuild::CatchUp(SqlConnection &connection)
{
    for (bool done = false; !done;) {
        if (!InWriteStep(connection, [&] { return CatchUpStep(connection, done); }))
            return false;
    }
    return true;
}

bool TDerivedRebuild::CatchUpStep(SqlConnection &connection, bool &done)
{
    // The conversations changed first, each with every change noted of it so far (a message
    // judged while a later one of its conversation waited would be judged against that one as
    // if it were in line), as many as fit in kChangesPerStep, and at least one.
    if (!connection.exec("CREATE TEMP TABLE IF NOT EXISTS step_changes (peer_id INTEGER NOT "
                         "NULL, msg_id INTEGER);"
                         "DELETE FROM temp.step_changes;"
                         "INSERT INTO temp.step_changes SELECT peer_id, msg_id FROM "
                         "derived_changes WHERE peer_id IN (SELECT peer_id FROM (SELECT peer_id, "
                         "SUM(changes) OVER (ORDER BY first ROWS UNBOUNDED PRECEDING) AS "
                         "running, ROW_NUMBER() OVER (ORDER BY first) AS place FROM (SELECT "
                         "peer_id, MIN(rowid) AS first, COUNT(*) AS changes FROM derived_changes "
                         "GROUP BY peer_id)) WHERE place = 1 OR running <= " +
                         QString::number(kChangesPerStep) +
                         ");"
                         "DELETE FROM derived_changes WHERE peer_id IN (SELECT peer_id FROM "
                         "temp.step_changes);"))
        return false;
    if (lateRows_ && !TBaseSQL::CatchUpLateRows(connection, "temp.step_changes"))
        return false;
    if (dialogOrder_ && !TBaseSQL::CatchUpDialogOrder(connection, "temp.step_changes"))
        return false;
    {
        SqlQuery q(connection);
        if (!q.open("SELECT 1 FROM derived_changes LIMIT 1;"))
            return false;
        done = q.eof();
    }
    if (!done)
        return true;
    // From the commit of this step on, the window's writes keep the tables themselves.
    return connection.exec(
        ChangeLogDropped() + (dialogOrder_ ? TBaseSQL::DialogOrderTriggers() : QString()) +
        (lateRows_ ? "PRAGMA user_version = " + QString::number(TBaseSQL::kLateRowsUpkeep) + ";"
                   : QString()));
}

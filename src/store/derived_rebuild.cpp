#include "store/derived_rebuild.h"

#include "foundation/log.h"

#include <sqlite3.h>

TDerivedRebuild::TDerivedRebuild(const QString &path, const QByteArray &key, const QString &gather,
                                 const QString &place)
    : path_(path), key_(key), gather_(gather), place_(place)
{
    thread_ = std::thread([this] { Run(); });
}

TDerivedRebuild::~TDerivedRebuild()
{
    cancel_ = true;
    {
        std::lock_guard lock(handleMutex_);
        if (handle_)
            sqlite3_interrupt(handle_);
    }
    Wait();
}

void TDerivedRebuild::Wait()
{
    if (thread_.joinable())
        thread_.join();
}

int64_t TDerivedRebuild::DataVersion(SqlConnection &connection)
{
    SqlQuery q(connection);
    return q.open("PRAGMA data_version;") && !q.eof() ? q.int64At(0) : -1;
}

bool TDerivedRebuild::Attempt(SqlConnection &connection)
{
    // Gathered in one read of the file; the version is that read's.
    if (!connection.begin())
        return false;
    const bool gathered = connection.exec(gather_);
    const int64_t gatheredAt = DataVersion(connection);
    if (!connection.commit() || !gathered || gatheredAt < 0)
        return false;
    if (cancel_ || !connection.exec("BEGIN IMMEDIATE;"))
        return false;
    if (DataVersion(connection) != gatheredAt) {
        connection.rollback();
        return false;
    }
    if (!connection.exec(place_)) {
        connection.rollback();
        return false;
    }
    return connection.commit();
}

void TDerivedRebuild::Run()
{
    SqlConnection connection;
    connection.setErrorHook([this](const SqlError &e) {
        if (!cancel_)
            WriteLog("SQL_Error: " + QString::number(e.Code) + ", " + e.Message);
    });
    if (connection.open(path_, key_)) {
        {
            std::lock_guard lock(handleMutex_);
            handle_ = connection.handle();
        }
        // Another connection's commit between the gathering and the lock makes the rows
        // stale: they are gathered again from the file as it is then. A failure that is no
        // such change (a statement the file refuses) ends the work.
        while (!cancel_) {
            const int64_t before = DataVersion(connection);
            if (Attempt(connection)) {
                placed_ = true;
                break;
            }
            if (connection.inTransaction())
                connection.rollback();
            if (DataVersion(connection) == before && connection.lastError().Code != SQLITE_BUSY)
                break;
        }
        std::lock_guard lock(handleMutex_);
        handle_ = nullptr;
    }
    connection.close();
}

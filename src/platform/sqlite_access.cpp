/*
 * Runs SQL on SQLite files, plain or through a page-encrypting VFS, and keeps prepared statements
 * for reuse. A query takes its statement from the connection by SQL text, collects binding errors
 * until it is opened, steps through the rows and gives the statement back in close. Engine
 * failures are passed to SqlConnection::fail, which records the error, calls the hook and marks a
 * begun transaction as failed, so that commit rolls it back. If the engine has already rolled it
 * back itself, further statements are refused until the caller ends it with commit or rollback.
 */
#include "platform/sqlite_access.h"

#include "platform/page_cipher_vfs.h"
#include "platform/wal_checkpointer.h"

#include <sqlite3.h>

#include <memory>

namespace
{

// For a value or a name the engine could not hand out: it says why only for its own calls.
QString OutOfMemory()
{
    return QString::fromUtf8(sqlite3_errstr(SQLITE_NOMEM));
}

} // namespace

// ---- functions --------------------------------------------------------------------------------

bool SqlFunctionCall::argIsNull(int i) const
{
    // An argument that was not passed counts as NULL.
    return i < 0 || i >= argc_ || sqlite3_value_type(argv_[i]) == SQLITE_NULL;
}

QString SqlFunctionCall::argText(int i) const
{
    if (i < 0 || i >= argc_)
        return QString();
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(argv_[i]));
    // The length is asked for after the text, because sqlite3_value_text may convert the value and
    // only then is the count that of the UTF-8 form.
    return QString::fromUtf8(text, sqlite3_value_bytes(argv_[i]));
}

void SqlFunctionCall::resultNull()
{
    sqlite3_result_null(ctx_);
}

void SqlFunctionCall::resultText(const QString &text)
{
    // The bytes end with this method, hence SQLITE_TRANSIENT below, which makes SQLite take a
    // copy.
    const QByteArray utf8 = text.toUtf8();
    sqlite3_result_text64(ctx_, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT,
                          SQLITE_UTF8);
}

namespace
{

void CallScalar(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    auto *fn = static_cast<SqlScalarFunction *>(sqlite3_user_data(ctx));
    SqlFunctionCall call(ctx, argc, argv);
    // An exception must not unwind through SQLite's C frames, so it becomes an error of the SQL
    // statement that called the function.
    try {
        (*fn)(call);
    } catch (...) {
        sqlite3_result_error(ctx, "function failed", -1);
    }
}

void DeleteScalar(void *p)
{
    delete static_cast<SqlScalarFunction *>(p);
}

} // namespace

bool SqlStatement::readColumns()
{
    Columns.clear();
    // SQLite recompiles a statement by itself after a schema change, and this counter then grows.
    // SqlQuery::step compares it to know when the column map is out of date.
    Recompiled = sqlite3_stmt_status(Handle, SQLITE_STMTSTATUS_REPREPARE, 0);
    const int count = sqlite3_column_count(Handle);
    for (int i = 0; i < count; ++i) {
        const char *name = sqlite3_column_name(Handle, i);
        if (!name)
            return false;
        const QString text = QString::fromUtf8(name);
        // Of columns with the same name the first one wins: for "SELECT 1 AS id, 2 AS id" the name
        // id gives column 0.
        if (!Columns.contains(text))
            Columns.insert(text, i);
    }
    return true;
}

// ---- connection -------------------------------------------------------------------------------

SqlConnection::SqlConnection() = default;

SqlConnection::~SqlConnection()
{
    close();
}

bool SqlConnection::open(const QString &path, const QByteArray &key)
{
    return openFile(path, key, false);
}

bool SqlConnection::openDamaged(const QString &path, const QByteArray &key)
{
    return openFile(path, key, true);
}

bool SqlConnection::openFile(const QString &path, const QByteArray &key, bool passOverSchema)
{
    close();
    // Path and key are kept because useWriteAheadLog hands them to the checkpointer.
    path_ = path;
    key_ = key;
    int rc;
    if (key.isEmpty()) {
        rc = sqlite3_open_v2(path.toUtf8().constData(), &db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    } else {
        rc = sqlite3_open_v2(PageCipherUri(path, key).constData(), &db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI,
                             PageCipherVfsName());
    }
    if (rc != SQLITE_OK) {
        // SQLite usually leaves a handle even when opening fails. The message is read from it
        // first, then close releases it.
        fail(rc);
        close();
        return false;
    }
    // Opening alone does not read the file. The select below does, so that a file that is no
    // database is refused here and not at the first query. The timeout comes first so that this
    // read waits for a lock too. With passOverSchema, writable_schema has to be on before the
    // schema is first read.
    sqlite3_busy_timeout(db_, kBusyWaitMs);
    // Temporary files would hold clear rows outside the cipher's reach.
    if ((!key.isEmpty() && !exec("PRAGMA temp_store = MEMORY;")) ||
        (passOverSchema && !exec("PRAGMA writable_schema = ON;")) ||
        !exec("SELECT * FROM sqlite_master;")) {
        // The error stays readable, since close does not touch it.
        close();
        return false;
    }
    return true;
}

void SqlConnection::close()
{
    // Its connection goes first, so that closing the last one copies the log into the file.
    checkpointer_.reset();
    clearStatements();
    if (db_) {
        // A query may still hold a statement of this connection. The v2 call puts off the real
        // closing until that statement is finalized, which SqlQuery::close does.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    transactionBegun_ = transactionFailed_ = transactionLost_ = false;
}

void SqlConnection::fail(int code, const QString &message)
{
    ++failures_;
    // Extended codes are cut to their primary one: 517 (SQLITE_BUSY_SNAPSHOT) is 2 * 256 + 5 and
    // becomes 5, SQLITE_BUSY.
    error_.Code = code & 0xFF;
    if (!message.isEmpty())
        error_.Message = message;
    else if (db_)
        error_.Message = QString::fromUtf8(sqlite3_errmsg(db_));
    else
        error_.Message = QString::fromUtf8(sqlite3_errstr(code));
    if (transactionBegun_) {
        transactionFailed_ = true;
        // Autocommit being on inside a begun transaction means that the engine has rolled it back
        // on its own, as it may on a full disk.
        if (db_ && sqlite3_get_autocommit(db_) != 0)
            transactionLost_ = true;
    }
    if (hook_)
        hook_(error_);
}

bool SqlConnection::refusedOutsideTransaction()
{
    // The connection is back in autocommit mode by now, so a later statement of the same work
    // would be committed by itself, without the ones before it.
    if (transactionLost_) {
        fail(SQLITE_ABORT, "the transaction was rolled back after an earlier failure");
        return true;
    }
    if (refusals_ > 0) {
        fail(SQLITE_ABORT, "the transaction of this work could not begin");
        return true;
    }
    return false;
}

bool SqlConnection::exec(const QString &sql)
{
    if (!db_) {
        fail(SQLITE_MISUSE, "database is not open");
        return false;
    }
    if (refusedOutsideTransaction())
        return false;
    char *message = nullptr;
    // The text may hold several statements; they run in turn up to the first that fails, and rows
    // are thrown away.
    const int rc = sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        const QString text = message ? QString::fromUtf8(message) : QString();
        sqlite3_free(message);
        fail(rc, text);
        return false;
    }
    return true;
}

std::unique_ptr<SqlStatement> SqlConnection::takeStatement(const QByteArray &sql)
{
    // A statement in use is in neither container, so two queries open at once with the same text
    // get one each and do not move each other's cursor.
    if (const auto found = idleByText_.constFind(sql); found != idleByText_.constEnd()) {
        std::unique_ptr<SqlStatement> statement = std::move((*found)->second);
        idle_.erase(*found);
        idleByText_.erase(found);
        return statement;
    }
    auto statement = std::make_unique<SqlStatement>();
    // The length counts the terminating zero, which spares SQLite a copy of the text. Only the
    // first statement in the text is compiled.
    const int rc = sqlite3_prepare_v3(db_, sql.constData(), int(sql.size() + 1),
                                      SQLITE_PREPARE_PERSISTENT, &statement->Handle, nullptr);
    if (rc != SQLITE_OK) {
        fail(rc);
        sqlite3_finalize(statement->Handle);
        return nullptr;
    }
    // A text of blanks or comments alone compiles without an error but gives no statement.
    if (!statement->Handle) {
        fail(SQLITE_MISUSE, "empty statement");
        return nullptr;
    }
    if (!statement->readColumns()) {
        fail(SQLITE_NOMEM, OutOfMemory());
        sqlite3_finalize(statement->Handle);
        return nullptr;
    }
    return statement;
}

void SqlConnection::returnStatement(const QByteArray &sql, std::unique_ptr<SqlStatement> statement)
{
    sqlite3_stmt *handle = statement->Handle;
    // A statement of an earlier connection, or a second one of a text already kept.
    if (sqlite3_db_handle(handle) != db_ || idleByText_.contains(sql)) {
        sqlite3_finalize(handle);
        return;
    }
    // A statement left in a transaction or in a read would hold its lock or snapshot.
    sqlite3_reset(handle);
    // A parameter left unbound by the next user is then NULL and not the last user's value.
    sqlite3_clear_bindings(handle);
    // The front is the statement returned last, so the one dropped from the back has been idle
    // longest. The hash can hold list iterators because they stay valid while other elements come
    // and go.
    idle_.emplace_front(sql, std::move(statement));
    idleByText_.insert(sql, idle_.begin());
    if (int(idle_.size()) > kStatementCacheSize) {
        // Removed from the hash first, as the key lives in the list element.
        idleByText_.remove(idle_.back().first);
        sqlite3_finalize(idle_.back().second->Handle);
        idle_.pop_back();
    }
}

void SqlConnection::clearStatements()
{
    for (IdleStatement &idle : idle_)
        sqlite3_finalize(idle.second->Handle);
    idle_.clear();
    idleByText_.clear();
}

namespace
{

int ReportLogLength(void *checkpointer, sqlite3 *, const char *, int pages)
{
    // Called after a commit in WAL mode with the number of pages now in the log. A result other
    // than SQLITE_OK would be reported as an error of the statement that committed.
    static_cast<WalCheckpointer *>(checkpointer)->committed(pages);
    return SQLITE_OK;
}

} // namespace

bool SqlConnection::useWriteAheadLog(int checkpointPages)
{
    if (!db_) {
        fail(SQLITE_MISUSE, "database is not open");
        return false;
    }
    QString mode;
    {
        SqlQuery q(*this);
        if (!q.open("PRAGMA journal_mode = WAL;") || q.eof())
            return false;
        mode = q.textAt(0);
    }
    if (mode.compare("wal", Qt::CaseInsensitive) != 0) {
        fail(SQLITE_ERROR, "the file keeps journal mode " + mode);
        return false;
    }
    int64_t pageSize = 0;
    {
        SqlQuery q(*this);
        if (!q.open("PRAGMA page_size;") || q.eof())
            return false;
        pageSize = q.int64At(0);
    }
    // The log file keeps the room of the longest log between its starts: starting it over then
    // neither cuts the file nor has the file system find its blocks again. A log that a large
    // transaction grew past that is cut back at its next start. A frame on disk is a page, the
    // log's frame header and the cipher's own bytes.
    constexpr int64_t kFrameExtraBytes = 64;
    // With a longest log of 1000 pages of 4096 bytes this is 1000 * (4096 + 64) = 4160000 bytes.
    const int64_t logBytes =
        int64_t(WalCheckpointer::longestLog(checkpointPages)) * (pageSize + kFrameExtraBytes);
    if (!exec("PRAGMA synchronous = NORMAL; PRAGMA journal_size_limit = " +
              QString::number(logBytes) + ";"))
        return false;
    // The hook gets a bare pointer to this object, which therefore has to live as long as the
    // connection can commit.
    checkpointer_ = std::make_unique<WalCheckpointer>(path_, key_, checkpointPages);
    // Replaces the engine's own checkpoints at commit.
    sqlite3_wal_hook(db_, ReportLogLength, checkpointer_.get());
    return true;
}

bool SqlConnection::inTransaction() const
{
    // A transaction the engine rolled back still counts, because the caller has yet to end it.
    return db_ && (transactionLost_ || sqlite3_get_autocommit(db_) == 0);
}

bool SqlConnection::begin()
{
    transactionBegun_ = exec("BEGIN;");
    return transactionBegun_;
}

bool SqlConnection::beginWrite()
{
    // Takes the write lock at once, so any waiting for another writer happens here and not at the
    // first write, after reads that may be outdated by then.
    transactionBegun_ = exec("BEGIN IMMEDIATE;");
    return transactionBegun_;
}

bool SqlConnection::commit()
{
    if (transactionFailed_) {
        // Done before fail, so that the flags are already cleared and the new error is not charged
        // to a transaction that is over.
        rollback();
        fail(SQLITE_ABORT, "the transaction was rolled back after a failed statement");
        return false;
    }
    if (exec("COMMIT;")) {
        transactionBegun_ = false;
        return true;
    }
    // A commit the engine could not finish (a full disk, memory) leaves the transaction open.
    if (inTransaction())
        rollback();
    // The error the caller finds is the commit's, since a rollback that succeeds records none.
    return false;
}

bool SqlConnection::rollback()
{
    // What the engine rolled back itself has nothing left to take back.
    if (transactionLost_) {
        transactionLost_ = transactionFailed_ = transactionBegun_ = false;
        return true;
    }
    const bool rolledBack = exec("ROLLBACK;");
    if (rolledBack || sqlite3_get_autocommit(db_) != 0)
        transactionBegun_ = transactionFailed_ = false;
    return rolledBack;
}

bool SqlConnection::registerFunction(const QString &name, int argCount, SqlScalarFunction fn)
{
    if (!db_) {
        fail(SQLITE_MISUSE, "database is not open");
        return false;
    }
    // The function lives on the heap because SQLite keeps the pointer until the function is
    // replaced or the connection closes, and then calls DeleteScalar.
    auto holder = std::make_unique<SqlScalarFunction>(std::move(fn));
    // On failure SQLite itself destroys the holder.
    const int rc =
        sqlite3_create_function_v2(db_, name.toUtf8().constData(), argCount, SQLITE_UTF8,
                                   holder.release(), CallScalar, nullptr, nullptr, DeleteScalar);
    if (rc != SQLITE_OK) {
        fail(rc);
        return false;
    }
    return true;
}

// ---- query ------------------------------------------------------------------------------------

SqlQuery::~SqlQuery()
{
    close();
}

void SqlQuery::close()
{
    if (statement_) {
        // With the connection closed there is no cache to return to. If it was opened anew in the
        // meantime, returnStatement sees the other handle and finalizes the statement.
        if (conn_.isOpen())
            conn_.returnStatement(sql_, std::move(statement_));
        else
            sqlite3_finalize(statement_->Handle);
        statement_.reset();
        stmt_ = nullptr;
    }
    bindError_ = SqlError();
    row_ = false;
}

bool SqlQuery::prepare(const QString &sql)
{
    close();
    // Reset here and not in close, so the count survives the close at the end of execute.
    changes_ = 0;
    if (!conn_.isOpen()) {
        conn_.fail(SQLITE_MISUSE, "database is not open");
        return false;
    }
    sql_ = sql.toUtf8();
    statement_ = conn_.takeStatement(sql_);
    if (!statement_)
        return false;
    stmt_ = statement_->Handle;
    return true;
}

int SqlQuery::parameter(const QString &name)
{
    int index = 0;
    if (stmt_) {
        const auto known = statement_->Parameters.constFind(name);
        if (known != statement_->Parameters.constEnd()) {
            index = *known;
        } else {
            index = sqlite3_bind_parameter_index(stmt_, (":" + name).toUtf8().constData());
            // Kept with the statement, so a cached one needs no second search; a name that is not
            // found is remembered as 0.
            statement_->Parameters.insert(name, index);
        }
    }
    // Binding returns nothing to the caller. The first error is kept, later ones are dropped, and
    // open reports it instead of running the statement.
    if (index == 0 && bindError_.Code == 0)
        bindError_ = SqlError{SQLITE_RANGE, "unknown parameter :" + name};
    return index;
}

void SqlQuery::bindText(const QString &name, const QString &value)
{
    // SQLite counts parameters from 1 and positions here count from 0, so the first parameter is
    // index 1, position 0.
    if (const int i = parameter(name))
        bindTextAt(i - 1, value);
}

void SqlQuery::bindInt64(const QString &name, int64_t value)
{
    if (const int i = parameter(name))
        bindInt64At(i - 1, value);
}

void SqlQuery::bindBlob(const QString &name, const QByteArray &value)
{
    if (const int i = parameter(name))
        bindBlobAt(i - 1, value);
}

int SqlQuery::parameterAt(int position)
{
    if (!stmt_)
        return 0;
    if (position >= 0 && position < sqlite3_bind_parameter_count(stmt_))
        return position + 1;
    if (bindError_.Code == 0)
        bindError_ = SqlError{SQLITE_RANGE, "no parameter at " + QString::number(position)};
    return 0;
}

void SqlQuery::bound(int rc)
{
    if (rc != SQLITE_OK && bindError_.Code == 0)
        bindError_ = SqlError{rc & 0xFF, QString::fromUtf8(sqlite3_errstr(rc))};
}

void SqlQuery::bindTextAt(int position, const QString &value)
{
    if (const int i = parameterAt(position)) {
        const QByteArray utf8 = value.toUtf8();
        bound(sqlite3_bind_text64(stmt_, i, utf8.constData(), sqlite3_uint64(utf8.size()),
                                  SQLITE_TRANSIENT, SQLITE_UTF8));
    }
}

void SqlQuery::bindInt64At(int position, int64_t value)
{
    if (const int i = parameterAt(position))
        bound(sqlite3_bind_int64(stmt_, i, value));
}

void SqlQuery::bindBlobAt(int position, const QByteArray &value)
{
    if (const int i = parameterAt(position)) {
        // An empty array may have a null data pointer, which SQLite would bind as NULL; a
        // zero-length zeroblob stores an empty value.
        if (value.isEmpty())
            bound(sqlite3_bind_zeroblob(stmt_, i, 0));
        else
            bound(sqlite3_bind_blob64(stmt_, i, value.constData(), sqlite3_uint64(value.size()),
                                      SQLITE_TRANSIENT));
    }
}

void SqlQuery::bindNull(const QString &name)
{
    if (const int i = parameter(name))
        bound(sqlite3_bind_null(stmt_, i));
}

bool SqlQuery::step()
{
    const int rc = sqlite3_step(stmt_);
    // Checked before the result is looked at, because the step itself may have recompiled the
    // statement, and "SELECT *" can then have other columns.
    if (sqlite3_stmt_status(stmt_, SQLITE_STMTSTATUS_REPREPARE, 0) != statement_->Recompiled &&
        !statement_->readColumns()) {
        row_ = false;
        conn_.fail(SQLITE_NOMEM, OutOfMemory());
        return false;
    }
    if (rc == SQLITE_ROW) {
        row_ = true;
        return true;
    }
    row_ = false;
    if (rc == SQLITE_DONE) {
        // SQLite counts the rows of the last INSERT, UPDATE or DELETE, so after a SELECT this is
        // still the number of an earlier write.
        changes_ = sqlite3_changes64(conn_.handle());
        return true;
    }
    conn_.fail(rc);
    return false;
}

bool SqlQuery::open(const QString &sql)
{
    return prepare(sql) && open();
}

bool SqlQuery::open()
{
    if (!stmt_) {
        conn_.fail(SQLITE_MISUSE, "no statement prepared");
        return false;
    }
    if (conn_.refusedOutsideTransaction()) {
        close();
        return false;
    }
    if (bindError_.Code != 0) {
        // Reported before close, which clears bindError_.
        conn_.fail(bindError_.Code, bindError_.Message);
        close();
        return false;
    }
    // The first step runs here, so a statement that returns no rows has done its work when open
    // returns. No row is still success.
    if (!step()) {
        close();
        return false;
    }
    return true;
}

bool SqlQuery::next()
{
    // Stepping a finished statement would start it over. False means the end or a failure; only
    // the failure goes through fail.
    if (!stmt_ || !row_)
        return false;
    return step() && row_;
}

bool SqlQuery::execute(const QString &sql)
{
    return prepare(sql) && execute();
}

bool SqlQuery::execute()
{
    if (!open())
        return false;
    // Rows are passed over, since a statement with a RETURNING clause, for example, is finished
    // only after its last row.
    while (row_) {
        if (!step()) {
            close();
            return false;
        }
    }
    close();
    return true;
}

int SqlQuery::columnCount() const
{
    return stmt_ ? sqlite3_column_count(stmt_) : 0;
}

int SqlQuery::fieldIndex(const QString &name) const
{
    return statement_ ? statement_->Columns.value(name, -1) : -1;
}

bool SqlQuery::isNull(int column) const
{
    // A column out of range, or no current row, reads as NULL, so the getters below return their
    // empty values for it.
    return !row_ || column < 0 || column >= columnCount() ||
           sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

int64_t SqlQuery::int64At(int column) const
{
    return isNull(column) ? 0 : sqlite3_column_int64(stmt_, column);
}

QString SqlQuery::textAt(int column) const
{
    if (isNull(column))
        return QString();
    // A stored text is given a terminator in memory of its own, which may be refused.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, column));
    if (!text) {
        conn_.fail(SQLITE_NOMEM, OutOfMemory());
        return QString();
    }
    // Asked for after the text, for the length then counts UTF-8 bytes.
    return QString::fromUtf8(text, sqlite3_column_bytes(stmt_, column));
}

QByteArray SqlQuery::blobAt(int column) const
{
    if (isNull(column))
        return QByteArray();
    const auto *data = static_cast<const char *>(sqlite3_column_blob(stmt_, column));
    // An empty value has no bytes to point at; a number is given as its text, in memory of its
    // own, which may be refused.
    if (!data && sqlite3_errcode(conn_.handle()) == SQLITE_NOMEM) {
        conn_.fail(SQLITE_NOMEM, OutOfMemory());
        return QByteArray();
    }
    return QByteArray(data, sqlite3_column_bytes(stmt_, column));
}

bool SqlQuery::isNull(const QString &name) const
{
    // An unknown name gives column -1 and so reads as NULL without an error: a misspelt one makes
    // int64 return 0 and text an empty string.
    return isNull(fieldIndex(name));
}

int64_t SqlQuery::int64(const QString &name) const
{
    return int64At(fieldIndex(name));
}

QString SqlQuery::text(const QString &name) const
{
    return textAt(fieldIndex(name));
}

QByteArray SqlQuery::blob(const QString &name) const
{
    return blobAt(fieldIndex(name));
}

#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <utility>

class WalCheckpointer;
struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_context;
struct sqlite3_value;

// A thin layer over the SQLite C API. Nothing here throws: every operation returns whether it
// succeeded, keeps the error in lastError() and hands it to the connection's error hook, which
// is the one place where failures are reported.

struct SqlError {
    int Code = 0; // SQLite primary result code
    QString Message;
};

class SqlFunctionCall
{
public:
    SqlFunctionCall(sqlite3_context *ctx, int argc, sqlite3_value **argv)
        : ctx_(ctx), argc_(argc), argv_(argv)
    {
    }

    int argCount() const { return argc_; }
    bool argIsNull(int i) const;
    // The argument converted to text.
    QString argText(int i) const;
    void resultNull();
    void resultText(const QString &text);

private:
    sqlite3_context *ctx_;
    int argc_;
    sqlite3_value **argv_;
};

// A compiled statement with what was learnt about it: its columns by name and its parameters.
struct SqlStatement {
    sqlite3_stmt *Handle = nullptr;
    QHash<QString, int> Columns;
    QHash<QString, int> Parameters;
    // SQLite recompiles a statement whose schema changed; its columns are then read again.
    int Recompiled = 0;

    // False when the engine could not give a column's name (out of memory).
    bool readColumns();
};

using SqlScalarFunction = std::function<void(SqlFunctionCall &)>;
using SqlErrorHook = std::function<void(const SqlError &)>;

class SqlConnection
{
public:
    SqlConnection();
    ~SqlConnection();
    SqlConnection(const SqlConnection &) = delete;
    SqlConnection &operator=(const SqlConnection &) = delete;

    // How long a statement waits for a lock another connection of the file holds for a moment
    // (the log's own checkpoints hold some while they copy or start the log over).
    static constexpr int kBusyWaitMs = 1000;

    // Opens the file, creating it when missing. A non-empty key stores the file in the page
    // cipher's format (the connection then keeps temporary tables and indices in memory); an
    // empty key opens a plain SQLite file. Reads the schema at once, so that a file that is not
    // a database under this key fails here with SQLITE_NOTADB.
    bool open(const QString &path, const QByteArray &key);
    // Opens a file the engine found damaged, only to read what can still be read: entries of
    // its schema that can't be parsed are passed over instead of failing every statement.
    bool openDamaged(const QString &path, const QByteArray &key);
    void close();
    bool isOpen() const { return db_ != nullptr; }
    QString path() const { return path_; }

    // Runs one statement or a script of several, stopping at the first that fails.
    bool exec(const QString &sql);

    // Keeps changes in a write-ahead log synced only at checkpoints: a commit waits for no
    // disk, and a killed process still loses no committed transaction (a power cut may lose
    // the last ones, never the file). Once the log holds checkpointPages pages, a thread of
    // its own copies them into the file; a log longer than WalCheckpointer::kLogLimitFactor
    // times that is started over once the thread has copied it. False when the file stays in
    // its journal mode.
    bool useWriteAheadLog(int checkpointPages);
    const WalCheckpointer *checkpointer() const { return checkpointer_.get(); }

    // Also while a transaction begun here was rolled back by the engine itself (as it may be
    // when memory runs out): every statement then fails until commit() or rollback() ends it,
    // so that the rest of its work is never written piecemeal outside any transaction.
    bool inTransaction() const;
    bool transactionLost() const { return transactionLost_; }
    // A statement failed (prepare, bind, step, a column's value, a constraint, a full disk)
    // since the transaction begun here began: a look that failed was never an answer, so
    // nothing the transaction wrote after it can be trusted, and its commit is refused.
    bool transactionFailed() const { return transactionFailed_; }
    // A transaction that only reads until it first writes. In the write-ahead log a write that
    // then finds another connection holding the write lock fails at once, without waiting for
    // it (waiting could deadlock two such transactions).
    bool begin();
    // A transaction that takes the write lock as it begins, waiting for another connection's
    // writer as a single statement's write does: its reads and writes then never meet a lock.
    bool beginWrite();
    // Ends the transaction either way: false, with the transaction rolled back, when a
    // statement of it failed or the commit itself did.
    bool commit();
    bool rollback();
    // While on (calls nest), every statement fails: for work whose transaction could not
    // begin, which must then write nothing rather than write each row alone.
    void refuseStatements(bool on) { refusals_ += on ? 1 : -1; }

    bool registerFunction(const QString &name, int argCount, SqlScalarFunction fn);

    const SqlError &lastError() const { return error_; }
    // How many failures were reported so far. Reads that answer false, 0 or empty both for
    // "none" and for "failed" are told apart by it.
    int64_t failures() const { return failures_; }
    void setErrorHook(SqlErrorHook hook) { hook_ = std::move(hook); }

    sqlite3 *handle() const { return db_; }
    // Records the error of the last call on the handle (or the given one) and reports it.
    void fail(int code, const QString &message = QString());

    // Statements that are not in use stay compiled, keyed by their text, up to this many: the
    // compiling costs more than running most of the store's short statements. Texts that carry
    // their numbers inline come and go through the oldest places.
    static constexpr int kStatementCacheSize = 128;
    int cachedStatements() const { return int(idle_.size()); }

private:
    friend class SqlQuery;
    bool openFile(const QString &path, const QByteArray &key, bool passOverSchema);
    using IdleStatement = std::pair<QByteArray, std::unique_ptr<SqlStatement>>;

    // A reset statement of that text taken out of the cache, or a new one; null on failure.
    std::unique_ptr<SqlStatement> takeStatement(const QByteArray &sql);
    void returnStatement(const QByteArray &sql, std::unique_ptr<SqlStatement> statement);
    void clearStatements();
    // Fails the statement about to run when the transaction it belongs to is gone, or could
    // not begin.
    bool refusedOutsideTransaction();

    sqlite3 *db_ = nullptr;
    QByteArray key_;
    std::unique_ptr<WalCheckpointer> checkpointer_;
    // Most recently returned first.
    std::list<IdleStatement> idle_;
    QHash<QByteArray, std::list<IdleStatement>::iterator> idleByText_;
    QString path_;
    SqlError error_;
    int64_t failures_ = 0;
    // A transaction was begun by begin() or beginWrite() and not yet ended by commit() or
    // rollback(); failed when a statement failed inside it, lost when the engine rolled it back
    // meanwhile.
    bool transactionBegun_ = false;
    bool transactionFailed_ = false;
    bool transactionLost_ = false;
    int refusals_ = 0;
    SqlErrorHook hook_;
};

// One prepared statement. Reads step through its rows and take columns by name; writes bind
// named parameters (":" plus the name given here) and execute. Re-preparing or closing hands
// the previous statement back to the connection's cache, reset and with its bindings cleared.
class SqlQuery
{
public:
    explicit SqlQuery(SqlConnection &connection) : conn_(connection) {}
    ~SqlQuery();
    SqlQuery(const SqlQuery &) = delete;
    SqlQuery &operator=(const SqlQuery &) = delete;

    bool prepare(const QString &sql);
    // A parameter name the statement lacks, or a value the engine could not take (out of
    // memory, too big), fails the next open() or execute() with the engine's reason.
    void bindText(const QString &name, const QString &value);
    void bindInt64(const QString &name, int64_t value);
    void bindInt32(const QString &name, int32_t value) { bindInt64(name, value); }
    void bindUInt32(const QString &name, uint32_t value) { bindInt64(name, value); }
    void bindUInt8(const QString &name, uint8_t value) { bindInt64(name, value); }
    void bindBool(const QString &name, bool value) { bindInt64(name, value ? 1 : 0); }
    // Empty bytes are bound as an empty blob, not as NULL.
    void bindBlob(const QString &name, const QByteArray &value);
    void bindNull(const QString &name);
    // By position, the first parameter of the text at 0: no name is looked up, for statements
    // run for every row saved. A position the statement lacks fails the next open() or execute().
    void bindTextAt(int position, const QString &value);
    void bindInt64At(int position, int64_t value);
    void bindBlobAt(int position, const QByteArray &value);

    // Prepares, runs and steps to the first row. True when the statement ran; eof() tells
    // whether a row is there.
    bool open(const QString &sql);
    bool open();
    bool next();
    bool eof() const { return !row_; }
    void close();

    // Runs a statement that returns no rows to its end; rowsAffected() then holds its count.
    bool execute(const QString &sql);
    bool execute();
    int64_t rowsAffected() const { return changes_; }

    int columnCount() const;
    // -1 when the result has no column of that name.
    int fieldIndex(const QString &name) const;
    bool hasField(const QString &name) const { return fieldIndex(name) >= 0; }
    bool isNull(int column) const;
    int64_t int64At(int column) const;
    // A value the engine could not give (out of memory) reads as empty and is reported as the
    // connection's failure.
    QString textAt(int column) const;
    QByteArray blobAt(int column) const;
    // By name; NULL or a missing column read as 0, empty text, empty bytes.
    bool isNull(const QString &name) const;
    int64_t int64(const QString &name) const;
    QString text(const QString &name) const;
    QByteArray blob(const QString &name) const;

private:
    int parameter(const QString &name);
    // The engine's 1-based index of a 0-based position, or 0 when the statement lacks it.
    int parameterAt(int position);
    // Keeps the first failure of a bind for the next open() or execute().
    void bound(int rc);
    bool step();

    SqlConnection &conn_;
    std::unique_ptr<SqlStatement> statement_;
    sqlite3_stmt *stmt_ = nullptr;
    QByteArray sql_;
    SqlError bindError_;
    bool row_ = false;
    int64_t changes_ = 0;
};

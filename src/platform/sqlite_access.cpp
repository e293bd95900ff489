#include "platform/sqlite_access.h"

#include "platform/page_cipher_vfs.h"

#include <sqlite3.h>

#include <memory>

// ---- functions --------------------------------------------------------------------------------

bool SqlFunctionCall::argIsNull(int i) const
{
    return i < 0 || i >= argc_ || sqlite3_value_type(argv_[i]) == SQLITE_NULL;
}

QString SqlFunctionCall::argText(int i) const
{
    if (i < 0 || i >= argc_)
        return QString();
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(argv_[i]));
    return QString::fromUtf8(text, sqlite3_value_bytes(argv_[i]));
}

void SqlFunctionCall::resultNull()
{
    sqlite3_result_null(ctx_);
}

void SqlFunctionCall::resultText(const QString &text)
{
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

// ---- connection -------------------------------------------------------------------------------

SqlConnection::~SqlConnection()
{
    close();
}

bool SqlConnection::open(const QString &path, const QByteArray &key)
{
    close();
    path_ = path;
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
        fail(rc);
        close();
        return false;
    }
    // Temporary files would hold clear rows outside the cipher's reach.
    if ((!key.isEmpty() && !exec("PRAGMA temp_store = MEMORY;")) ||
        !exec("SELECT * FROM sqlite_master;")) {
        close();
        return false;
    }
    return true;
}

void SqlConnection::close()
{
    if (db_) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

void SqlConnection::fail(int code, const QString &message)
{
    error_.Code = code & 0xFF;
    if (!message.isEmpty())
        error_.Message = message;
    else if (db_)
        error_.Message = QString::fromUtf8(sqlite3_errmsg(db_));
    else
        error_.Message = QString::fromUtf8(sqlite3_errstr(code));
    if (hook_)
        hook_(error_);
}

bool SqlConnection::exec(const QString &sql)
{
    if (!db_) {
        fail(SQLITE_MISUSE, "database is not open");
        return false;
    }
    char *message = nullptr;
    const int rc = sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        const QString text = message ? QString::fromUtf8(message) : QString();
        sqlite3_free(message);
        fail(rc, text);
        return false;
    }
    return true;
}

bool SqlConnection::inTransaction() const
{
    return db_ && sqlite3_get_autocommit(db_) == 0;
}

bool SqlConnection::begin()
{
    return exec("BEGIN;");
}

bool SqlConnection::commit()
{
    return exec("COMMIT;");
}

bool SqlConnection::rollback()
{
    return exec("ROLLBACK;");
}

bool SqlConnection::registerFunction(const QString &name, int argCount, SqlScalarFunction fn)
{
    if (!db_) {
        fail(SQLITE_MISUSE, "database is not open");
        return false;
    }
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
    if (stmt_) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
    columns_.clear();
    bindError_.clear();
    row_ = false;
}

bool SqlQuery::prepare(const QString &sql)
{
    close();
    changes_ = 0;
    if (!conn_.isOpen()) {
        conn_.fail(SQLITE_MISUSE, "database is not open");
        return false;
    }
    const QByteArray utf8 = sql.toUtf8();
    const int rc =
        sqlite3_prepare_v2(conn_.handle(), utf8.constData(), int(utf8.size() + 1), &stmt_, nullptr);
    if (rc != SQLITE_OK) {
        conn_.fail(rc);
        close();
        return false;
    }
    if (!stmt_) {
        conn_.fail(SQLITE_MISUSE, "empty statement");
        return false;
    }
    const int count = sqlite3_column_count(stmt_);
    for (int i = 0; i < count; ++i) {
        const QString name = QString::fromUtf8(sqlite3_column_name(stmt_, i));
        if (!columns_.contains(name))
            columns_.insert(name, i);
    }
    return true;
}

int SqlQuery::parameter(const QString &name)
{
    const int index =
        stmt_ ? sqlite3_bind_parameter_index(stmt_, (":" + name).toUtf8().constData()) : 0;
    if (index == 0 && bindError_.isEmpty())
        bindError_ = "unknown parameter :" + name;
    return index;
}

void SqlQuery::bindText(const QString &name, const QString &value)
{
    if (const int i = parameter(name)) {
        const QByteArray utf8 = value.toUtf8();
        sqlite3_bind_text64(stmt_, i, utf8.constData(), sqlite3_uint64(utf8.size()),
                            SQLITE_TRANSIENT, SQLITE_UTF8);
    }
}

void SqlQuery::bindInt64(const QString &name, int64_t value)
{
    if (const int i = parameter(name))
        sqlite3_bind_int64(stmt_, i, value);
}

void SqlQuery::bindBlob(const QString &name, const QByteArray &value)
{
    if (const int i = parameter(name)) {
        if (value.isEmpty())
            sqlite3_bind_zeroblob(stmt_, i, 0);
        else
            sqlite3_bind_blob64(stmt_, i, value.constData(), sqlite3_uint64(value.size()),
                                SQLITE_TRANSIENT);
    }
}

void SqlQuery::bindNull(const QString &name)
{
    if (const int i = parameter(name))
        sqlite3_bind_null(stmt_, i);
}

bool SqlQuery::step()
{
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        row_ = true;
        return true;
    }
    row_ = false;
    if (rc == SQLITE_DONE) {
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
    if (!bindError_.isEmpty()) {
        conn_.fail(SQLITE_RANGE, bindError_);
        close();
        return false;
    }
    if (!step()) {
        close();
        return false;
    }
    return true;
}

bool SqlQuery::next()
{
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
    return columns_.value(name, -1);
}

bool SqlQuery::isNull(int column) const
{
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
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, column));
    return QString::fromUtf8(text, sqlite3_column_bytes(stmt_, column));
}

QByteArray SqlQuery::blobAt(int column) const
{
    if (isNull(column))
        return QByteArray();
    const auto *data = static_cast<const char *>(sqlite3_column_blob(stmt_, column));
    return QByteArray(data, sqlite3_column_bytes(stmt_, column));
}

bool SqlQuery::isNull(const QString &name) const
{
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

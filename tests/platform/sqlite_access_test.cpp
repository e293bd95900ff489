#include "platform/sqlite_access.h"
#include "platform/wal_checkpointer.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <stdexcept>
#include <utility>

namespace
{

int64_t SqlScalar(SqlConnection &db, const QString &sql)
{
    SqlQuery q(db);
    return q.open(sql) && !q.eof() ? q.int64At(0) : -1;
}

class SqliteAccess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        db.setErrorHook([this](const SqlError &e) { errors.append(e); });
        ASSERT_TRUE(db.open(dir.filePath("a.db"), "key"));
    }

    QTemporaryDir dir;
    SqlConnection db;
    QList<SqlError> errors;
};

TEST_F(SqliteAccess, BindsParametersByNameOrPositionAndType)
{
    ASSERT_TRUE(db.exec("CREATE TABLE v (k TEXT, t TEXT, i BIGINT, b BLOB);"));
    struct Case {
        const char *key;
        std::function<void(SqlQuery &)> bind;
        const char *sqlType;
        int64_t number;
        QString text;
        QByteArray blob;
    };
    const QByteArray binary("\x00\xff\x01", 3);
    const Case cases[] = {
        {"text", [](SqlQuery &q) { q.bindText("t", "Ünïcode ✓"); }, "text", 0, "Ünïcode ✓", {}},
        {"empty text", [](SqlQuery &q) { q.bindText("t", QString()); }, "text", 0, "", {}},
        {"int64 min",
         [](SqlQuery &q) { q.bindInt64("i", std::numeric_limits<int64_t>::min()); },
         "integer",
         std::numeric_limits<int64_t>::min(),
         {},
         {}},
        {"int32", [](SqlQuery &q) { q.bindInt32("i", -5); }, "integer", -5, {}, {}},
        {"uint32",
         [](SqlQuery &q) { q.bindUInt32("i", 0x80000000u); },
         "integer",
         int64_t(2147483648),
         {},
         {}},
        {"uint8", [](SqlQuery &q) { q.bindUInt8("i", 255); }, "integer", 255, {}, {}},
        {"bool", [](SqlQuery &q) { q.bindBool("i", true); }, "integer", 1, {}, {}},
        {"blob", [&](SqlQuery &q) { q.bindBlob("b", binary); }, "blob", 0, {}, binary},
        {"empty blob", [](SqlQuery &q) { q.bindBlob("b", QByteArray()); }, "blob", 0, {}, {}},
        {"null", [](SqlQuery &q) { q.bindNull("t"); }, "null", 0, {}, {}},
        // Positions from 0 in the order the text names the parameters.
        {"text at", [](SqlQuery &q) { q.bindTextAt(1, "at ✓"); }, "text", 0, "at ✓", {}},
        {"int64 at", [](SqlQuery &q) { q.bindInt64At(2, -7); }, "integer", -7, {}, {}},
        {"blob at", [&](SqlQuery &q) { q.bindBlobAt(3, binary); }, "blob", 0, {}, binary},
        {"empty blob at", [](SqlQuery &q) { q.bindBlobAt(3, QByteArray()); }, "blob", 0, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        SqlQuery w(db);
        ASSERT_TRUE(w.prepare("INSERT INTO v (k, t, i, b) VALUES (:k, :t, :i, :b);"));
        w.bindText("k", c.key);
        w.bindNull("t");
        w.bindNull("i");
        w.bindNull("b");
        c.bind(w);
        ASSERT_TRUE(w.execute());
        EXPECT_EQ(w.rowsAffected(), 1);

        SqlQuery r(db);
        ASSERT_TRUE(r.prepare("SELECT *, typeof(COALESCE(t, i, b)) AS kind FROM v WHERE k=:k;"));
        r.bindText("k", c.key);
        ASSERT_TRUE(r.open());
        ASSERT_FALSE(r.eof());
        EXPECT_EQ(r.text("kind"), c.sqlType);
        EXPECT_EQ(r.int64("i"), c.number);
        EXPECT_EQ(r.text("t"), c.text);
        EXPECT_EQ(r.blob("b"), c.blob);
    }
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(SqliteAccess, ReadsRowsByColumnName)
{
    ASSERT_TRUE(db.exec("CREATE TABLE r (a INTEGER, b TEXT);"
                        "INSERT INTO r VALUES (1, 'one'), (2, NULL), (3, 'three');"));
    SqlQuery q(db);
    ASSERT_TRUE(q.open("SELECT a, b FROM r ORDER BY a;"));
    EXPECT_EQ(q.columnCount(), 2);
    EXPECT_TRUE(q.hasField("b"));
    EXPECT_FALSE(q.hasField("missing"));
    QStringList seen;
    for (; !q.eof(); q.next()) {
        EXPECT_EQ(q.isNull("b"), q.int64("a") == 2);
        EXPECT_EQ(q.int64("missing"), 0);
        seen << QString::number(q.int64("a")) + ":" + q.text("b");
    }
    EXPECT_EQ(seen, QStringList({"1:one", "2:", "3:three"}));
    EXPECT_FALSE(q.next());
    q.close();
    EXPECT_TRUE(q.eof());
    EXPECT_EQ(q.text("b"), QString());

    ASSERT_TRUE(q.open("SELECT a FROM r WHERE a > 10;"));
    EXPECT_TRUE(q.eof());
}

// A parameter the statement lacks, or a value the engine refuses to take, fails the statement with
// its own reason instead of running it with the value left out.
TEST_F(SqliteAccess, ABindThatFailsFailsTheStatementAndReportsIt)
{
    ASSERT_TRUE(db.exec("CREATE TABLE p (x);"));
    sqlite3_limit(db.handle(), SQLITE_LIMIT_LENGTH, 16);
    const QString longText(17, 'x');
    struct Case {
        const char *name;
        std::function<void(SqlQuery &)> bind;
        int code;
        const char *reason;
    };
    const Case cases[] = {
        {"unknown name", [](SqlQuery &q) { q.bindText("y", "value"); }, SQLITE_RANGE, ":y"},
        {"position 1", [](SqlQuery &q) { q.bindTextAt(1, "value"); }, SQLITE_RANGE, "1"},
        {"position -1", [](SqlQuery &q) { q.bindInt64At(-1, 5); }, SQLITE_RANGE, "-1"},
        {"text too long", [&](SqlQuery &q) { q.bindText("x", longText); }, SQLITE_TOOBIG, "big"},
        {"blob too long", [&](SqlQuery &q) { q.bindBlobAt(0, longText.toLatin1()); }, SQLITE_TOOBIG,
         "big"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        SqlQuery q(db);
        ASSERT_TRUE(q.prepare("INSERT INTO p (x) VALUES (:x);"));
        q.bindText("x", "known");
        c.bind(q);
        EXPECT_FALSE(q.execute());
        ASSERT_EQ(errors.size(), 1);
        EXPECT_EQ(errors[0].Code, c.code);
        EXPECT_TRUE(errors[0].Message.contains(c.reason)) << errors[0].Message.toStdString();

        SqlQuery count(db);
        ASSERT_TRUE(count.open("SELECT COUNT(*) FROM p;"));
        EXPECT_EQ(count.int64At(0), 0);
    }
}

TEST_F(SqliteAccess, EveryFailureIsReportedOnceWithCodeAndMessage)
{
    struct Case {
        const char *name;
        std::function<bool()> run;
        int code;
    };
    SqlQuery q(db);
    ASSERT_TRUE(db.exec("CREATE TABLE u (x INTEGER UNIQUE); INSERT INTO u VALUES (1);"));
    const Case cases[] = {
        {"syntax", [&] { return db.exec("SELEC 1;"); }, SQLITE_ERROR},
        {"prepare", [&] { return q.open("SELECT nope FROM u;"); }, SQLITE_ERROR},
        {"constraint", [&] { return q.execute("INSERT INTO u VALUES (1);"); }, SQLITE_CONSTRAINT},
        {"commit without transaction", [&] { return db.commit(); }, SQLITE_ERROR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        EXPECT_FALSE(c.run());
        ASSERT_EQ(errors.size(), 1);
        EXPECT_EQ(errors[0].Code, c.code);
        EXPECT_FALSE(errors[0].Message.isEmpty());
        EXPECT_EQ(db.lastError().Code, c.code);
    }
}

TEST_F(SqliteAccess, ScriptStopsAtTheFirstFailingStatement)
{
    EXPECT_FALSE(db.exec("CREATE TABLE a (x); CREATE TABLE a (x); CREATE TABLE b (x);"));
    EXPECT_EQ(errors.size(), 1);
    SqlQuery q(db);
    ASSERT_TRUE(q.open("SELECT group_concat(name) FROM sqlite_master;"));
    EXPECT_EQ(q.textAt(0), "a");
}

TEST_F(SqliteAccess, TransactionsCommitAndRollBack)
{
    ASSERT_TRUE(db.exec("CREATE TABLE t (x);"));
    EXPECT_FALSE(db.inTransaction());
    ASSERT_TRUE(db.begin());
    EXPECT_TRUE(db.inTransaction());
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (1);"));
    ASSERT_TRUE(db.rollback());
    EXPECT_FALSE(db.inTransaction());
    ASSERT_TRUE(db.begin());
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (2);"));
    ASSERT_TRUE(db.commit());

    db.close();
    ASSERT_TRUE(db.open(dir.filePath("a.db"), "key"));
    SqlQuery q(db);
    ASSERT_TRUE(q.open("SELECT group_concat(x) FROM t;"));
    EXPECT_EQ(q.textAt(0), "2");
}

// Statements are kept compiled between uses; a reused one must behave as a fresh one.
TEST_F(SqliteAccess, ReusedStatementsStartClean)
{
    ASSERT_TRUE(db.exec("CREATE TABLE s (k INTEGER, v TEXT);"));
    const QString insert = "INSERT INTO s (k, v) VALUES (:k, :v);";
    SqlQuery w(db);
    ASSERT_TRUE(w.prepare(insert));
    w.bindInt64("k", 1);
    w.bindText("v", "first");
    ASSERT_TRUE(w.execute());
    // The value bound in the first use must not carry over into the second.
    ASSERT_TRUE(w.prepare(insert));
    w.bindInt64("k", 2);
    ASSERT_TRUE(w.execute());

    // A read left on its first row holds its statement; the same text elsewhere gets its own.
    SqlQuery outer(db);
    SqlQuery inner(db);
    const QString select = "SELECT k, v FROM s ORDER BY k;";
    ASSERT_TRUE(outer.open(select));
    ASSERT_TRUE(inner.open(select));
    ASSERT_TRUE(inner.next());
    EXPECT_EQ(outer.int64("k"), 1);
    EXPECT_EQ(outer.text("v"), "first");
    EXPECT_EQ(inner.int64("k"), 2);
    EXPECT_TRUE(inner.isNull("v"));
    inner.close();
    outer.close();

    // A schema change after a statement was kept: the statement sees the new columns.
    ASSERT_TRUE(db.exec("ALTER TABLE s ADD COLUMN w TEXT DEFAULT 'added';"));
    SqlQuery star(db);
    ASSERT_TRUE(star.open("SELECT * FROM s WHERE k=1;"));
    star.close();
    ASSERT_TRUE(db.exec("ALTER TABLE s ADD COLUMN x TEXT DEFAULT 'later';"));
    ASSERT_TRUE(star.open("SELECT * FROM s WHERE k=1;"));
    EXPECT_EQ(star.text("x"), "later");
    star.close();

    // Texts with their numbers inline do not grow the cache without end.
    for (int i = 0; i < 3 * SqlConnection::kStatementCacheSize; ++i) {
        SqlQuery q(db);
        ASSERT_TRUE(q.open(QString("SELECT %1;").arg(i)));
    }
    EXPECT_EQ(db.cachedStatements(), SqlConnection::kStatementCacheSize);

    // A statement held across a reopen belongs to the old file and is not handed out again.
    SqlQuery held(db);
    ASSERT_TRUE(held.open(select));
    db.close();
    ASSERT_TRUE(db.open(dir.filePath("a.db"), "key"));
    held.close();
    EXPECT_EQ(db.cachedStatements(), 0);
    ASSERT_TRUE(held.open(select));
    EXPECT_EQ(held.int64("k"), 1);
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(SqliteAccess, ScalarFunctions)
{
    ASSERT_TRUE(db.registerFunction("TAG", 1, [](SqlFunctionCall &call) {
        if (call.argIsNull(0))
            call.resultNull();
        else if (call.argText(0) == "boom")
            throw std::runtime_error("boom");
        else
            call.resultText("<" + call.argText(0) + ">");
    }));
    SqlQuery q(db);
    ASSERT_TRUE(q.open("SELECT TAG('ä'), TAG(NULL), TAG(12), TAG('');"));
    EXPECT_EQ(q.textAt(0), "<ä>");
    EXPECT_TRUE(q.isNull(1));
    EXPECT_EQ(q.textAt(2), "<12>");
    EXPECT_EQ(q.textAt(3), "<>");
    q.close();

    EXPECT_FALSE(q.open("SELECT TAG('boom');"));
    EXPECT_FALSE(q.open("SELECT TAG('a', 'b');")); // registered for one argument only
    EXPECT_EQ(errors.size(), 2);
}

// Commits that keep coming faster than the checkpoint thread copies (a first sync, a VACUUM)
// must not grow the log without end: the engine starts it over only once all of it is copied,
// and an open after a crash reads all of it.
TEST_F(SqliteAccess, TheLogStaysBoundedWhileCommitsKeepComing)
{
    constexpr int kThreshold = 20;
    ASSERT_TRUE(db.useWriteAheadLog(kThreshold));
    ASSERT_TRUE(db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT);"));
    const int pageSize = int(SqlScalar(db, "PRAGMA page_size;"));
    // The engine's frame, its nonce and header on disk, and a commit's pages of slack.
    const int64_t limitBytes =
        int64_t(kThreshold) * WalCheckpointer::kLogLimitFactor * (pageSize + 24 + 16) * 2;
    const QString log = dir.filePath("a.db-wal");
    int64_t largest = 0;
    constexpr int kCommits = 3000;
    for (int i = 0; i < kCommits; ++i) {
        SqlQuery q(db);
        ASSERT_TRUE(q.prepare("INSERT INTO t (id, body) VALUES (:id, :body);"));
        q.bindInt64("id", i);
        q.bindText("body", QString("row %1 ").arg(i).repeated(300));
        ASSERT_TRUE(q.execute()) << (errors.isEmpty() ? std::string()
                                                      : std::to_string(errors.last().Code) + " " +
                                                            errors.last().Message.toStdString());
        largest = std::max<int64_t>(largest, QFileInfo(log).size());
    }
    EXPECT_LE(largest, limitBytes);
    EXPECT_GT(largest, 0);
    EXPECT_EQ(SqlScalar(db, "SELECT COUNT(*) FROM t;"), kCommits);
    db.close();
    ASSERT_TRUE(db.open(dir.filePath("a.db"), "key"));
    EXPECT_EQ(SqlScalar(db, "SELECT COUNT(*) FROM t;"), kCommits);
    SqlQuery check(db);
    ASSERT_TRUE(check.open("PRAGMA integrity_check;"));
    EXPECT_EQ(check.textAt(0), "ok");
}

// The committing thread never copies the log itself, so nothing that holds the copy up holds up
// a commit: here a reader that keeps an old snapshot, which no copy can get past, while the
// commits take the log past its limit.
TEST_F(SqliteAccess, CommitsPastTheLogsLimitNeverWaitForItsCopy)
{
    constexpr int kThreshold = 20;
    ASSERT_TRUE(db.useWriteAheadLog(kThreshold));
    ASSERT_TRUE(db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT);"));
    const auto insert = [&](int id) {
        SqlQuery q(db);
        q.prepare("INSERT INTO t (id, body) VALUES (:id, :body);");
        q.bindInt64("id", id);
        q.bindText("body", QString("row %1 ").arg(id).repeated(300));
        return q.execute();
    };
    ASSERT_TRUE(insert(0));
    SqlConnection reader;
    ASSERT_TRUE(reader.open(dir.filePath("a.db"), "key"));
    ASSERT_TRUE(reader.exec("BEGIN;"));
    ASSERT_EQ(SqlScalar(reader, "SELECT COUNT(*) FROM t;"), 1);

    const int64_t limitBytes =
        int64_t(kThreshold) * WalCheckpointer::kLogLimitFactor * SqlScalar(db, "PRAGMA page_size;");
    const QString log = dir.filePath("a.db-wal");
    constexpr int kPastLimit = 10;
    int pastLimit = 0;
    double fastestMs = std::numeric_limits<double>::max();
    for (int id = 1; pastLimit < kPastLimit && id < 2000; ++id) {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(insert(id));
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        if (QFileInfo(log).size() > limitBytes) {
            ++pastLimit;
            fastestMs = std::min(fastestMs, ms);
        }
    }
    ASSERT_EQ(pastLimit, kPastLimit);
    // A commit of one row takes a fraction of a millisecond; waiting for the copy, as long as
    // the reader stays.
    EXPECT_LT(fastestMs, 20.0);
    ASSERT_TRUE(reader.exec("COMMIT;"));
    EXPECT_EQ(SqlScalar(db, "SELECT COUNT(*) FROM t;"),
              SqlScalar(db, "SELECT MAX(id) + 1 FROM t;"));
}

// Another connection of the file (the log's checkpoints run on one) may hold the write lock for
// a moment: a statement waits for it instead of failing.
TEST_F(SqliteAccess, AStatementWaitsForALockAnotherConnectionHoldsForAMoment)
{
    ASSERT_TRUE(db.useWriteAheadLog(1000));
    ASSERT_TRUE(db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY);"));
    std::promise<void> locked;
    std::promise<void> written;
    auto holder = std::async(std::launch::async, [&] {
        SqlConnection other;
        if (!other.open(dir.filePath("a.db"), "key") || !other.exec("BEGIN IMMEDIATE;")) {
            locked.set_value();
            return false;
        }
        locked.set_value();
        // Held until the other side has started to wait, or for a tenth of its patience.
        written.get_future().wait_for(std::chrono::milliseconds(SqlConnection::kBusyWaitMs / 10));
        return other.exec("COMMIT;");
    });
    locked.get_future().wait();
    const bool inserted = db.exec("INSERT INTO t (id) VALUES (1);");
    written.set_value();
    ASSERT_TRUE(holder.get());
    EXPECT_TRUE(inserted) << (errors.isEmpty() ? std::string()
                                               : errors.last().Message.toStdString());
    EXPECT_EQ(SqlScalar(db, "SELECT COUNT(*) FROM t;"), 1);
}

TEST(SqliteAccessOpen, FailsWhereNoFileCanBe)
{
    QTemporaryDir dir;
    SqlConnection db;
    QList<SqlError> errors;
    db.setErrorHook([&](const SqlError &e) { errors.append(e); });
    for (const QByteArray &key : {QByteArray("key"), QByteArray()}) {
        EXPECT_FALSE(db.open(dir.filePath("missing/folder/a.db"), key));
        EXPECT_FALSE(db.isOpen());
        EXPECT_EQ(db.lastError().Code, SQLITE_CANTOPEN);
    }
    EXPECT_EQ(errors.size(), 2);

    SqlQuery q(db);
    EXPECT_FALSE(q.open("SELECT 1;"));
    EXPECT_FALSE(db.exec("SELECT 1;"));
}

} // namespace

// The page cipher's cost on the store's typical work: 100 000 message rows written in one
// transaction, then read back conversation by conversation in pages of 30, newest first. Each
// case runs through the cipher VFS and through plain SQLite; compare the two as a ratio.
//
// The second argument is how many consecutive rows belong to one conversation: 1 interleaves
// all conversations (live messages, the worst case for the page cache: every page of the
// table is read for every page of the view), 50 stores them in runs as history answers do.

#include "platform/sqlite_access.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

namespace
{

constexpr int kRows = 100000;
constexpr int kPeers = 100;
constexpr int kPage = 30;
const QByteArray kKey = "bench key text";

const char kSchema[] =
    "CREATE TABLE messages (msg_id BIGINT NOT NULL UNIQUE,peer_id BIGINT NOT NULL,user_id BIGINT "
    "NOT NULL,msg_dt BIGINT NOT NULL,flags INTEGER NOT NULL,body TEXT,extra BLOB,geo BLOB,attachs "
    "BLOB,fwds BLOB,UNIQUE (peer_id, msg_id));";

QByteArray KeyFor(bool cipher)
{
    return cipher ? kKey : QByteArray();
}

bool Open(SqlConnection &db, const QString &path, bool cipher)
{
    return db.open(path, KeyFor(cipher)) &&
           db.exec("PRAGMA journal_mode = DELETE; PRAGMA temp_store = MEMORY;");
}

bool InsertRows(SqlConnection &db, int run)
{
    if (!db.exec(kSchema) || !db.begin())
        return false;
    const QString body =
        QString("Message text of a usual length, with some words in it; ").repeated(3);
    const QByteArray attachs(120, 'a');
    for (int i = 1; i <= kRows; ++i) {
        SqlQuery q(db);
        q.prepare("INSERT INTO messages (peer_id, user_id, msg_dt, flags, body, attachs, msg_id) "
                  "VALUES (:peer_id, :user_id, :msg_dt, :flags, :body, :attachs, :msg_id);");
        const int peer = (i / run) % kPeers + 1;
        q.bindInt64("peer_id", peer);
        q.bindInt64("user_id", peer);
        q.bindInt64("msg_dt", 1500000000 + i);
        q.bindUInt32("flags", i % 3);
        q.bindText("body", body + QString::number(i));
        if (i % 4 == 0)
            q.bindBlob("attachs", attachs);
        else
            q.bindNull("attachs");
        q.bindInt64("msg_id", i);
        if (!q.execute())
            return false;
    }
    return db.commit();
}

// Pages through every conversation as the message view does; returns the rows read.
int64_t ReadPages(SqlConnection &db)
{
    int64_t rows = 0;
    for (int peer = 1; peer <= kPeers; ++peer) {
        int64_t bound = 0;
        for (;;) {
            SqlQuery q(db);
            QString sql = "SELECT * FROM messages WHERE peer_id=:peer_id";
            if (bound > 0)
                sql += " AND msg_id <= " + QString::number(bound);
            q.prepare(sql + " ORDER BY msg_dt DESC, msg_id DESC LIMIT " + QString::number(kPage) +
                      ";");
            q.bindInt64("peer_id", peer);
            if (!q.open())
                return -1;
            int n = 0;
            int64_t oldest = 0;
            for (; !q.eof(); q.next(), ++n) {
                benchmark::DoNotOptimize(q.text("body"));
                benchmark::DoNotOptimize(q.blob("attachs"));
                oldest = q.int64("msg_id");
            }
            rows += n;
            // The bound row comes back first on the next page.
            if (n < kPage)
                break;
            bound = oldest;
            rows -= 1;
        }
    }
    return rows;
}

void BM_InsertRows(benchmark::State &state)
{
    const bool cipher = state.range(0) != 0;
    QTemporaryDir dir;
    int round = 0;
    for (auto _ : state) {
        const QString path = dir.filePath(QString("bench%1.db").arg(round++));
        SqlConnection db;
        if (!Open(db, path, cipher) || !InsertRows(db, 1)) {
            state.SkipWithError("insert failed");
            break;
        }
        db.close();
        state.PauseTiming();
        QFile::remove(path);
        state.ResumeTiming();
    }
    state.SetLabel(cipher ? "cipher" : "plain");
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_ReadPages(benchmark::State &state)
{
    const bool cipher = state.range(0) != 0;
    QTemporaryDir dir;
    const QString path = dir.filePath("bench.db");
    {
        SqlConnection db;
        if (!Open(db, path, cipher) || !InsertRows(db, int(state.range(1)))) {
            state.SkipWithError("insert failed");
            return;
        }
    }
    for (auto _ : state) {
        SqlConnection db;
        if (!Open(db, path, cipher) || ReadPages(db) != kRows) {
            state.SkipWithError("read failed");
            break;
        }
    }
    state.SetLabel(QString("%1, runs of %2")
                       .arg(cipher ? "cipher" : "plain")
                       .arg(state.range(1))
                       .toStdString());
    state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_InsertRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_ReadPages)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 50})
    ->Args({1, 50})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3);

} // namespace

BENCHMARK_MAIN();

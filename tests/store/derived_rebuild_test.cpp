#include "store/derived_rebuild.h"

#include "foundation/message_records.h"
#include "store/base_sql.h"
#include "store_fixture.h"
#include "support/sqlite_faults.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMap>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{

using TPoint = TDerivedRebuild::TPoint;
using Rows = std::vector<std::vector<int64_t>>;

constexpr int kPeers = 500;

class DerivedRebuild : public StoreFixture
{
protected:
    // A store as an earlier version left it: messages of kPeers conversations, every 97th dated
    // long before its neighbours, and neither the list of messages aside nor the conversations'
    // order. The next open makes both anew.
    void makeEarlierStore(int messages, int peers = kPeers)
    {
        ASSERT_TRUE(reopen());
        ASSERT_TRUE(base->Connection.exec(
            "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            QString::number(messages) +
            ") INSERT INTO messages (msg_id, peer_id, user_id, msg_dt, flags, body) SELECT i, "
            "100 + i % " +
            QString::number(peers) + ", 100 + i % " + QString::number(peers) +
            ", CASE WHEN i % 97 = 0 THEN 1000 ELSE 1000000 + i END, 0, 'm' FROM n;"
            "INSERT INTO latest SELECT peer_id, MAX(msg_id) FROM messages GROUP BY peer_id;"
            "COMMIT;"));
        forgetDerivedTables();
    }

    void forgetDerivedTables()
    {
        ASSERT_TRUE(base->Connection.exec("DROP TABLE messages_late; DROP TABLE dialogs_order; "
                                          "PRAGMA user_version = 0;"));
        base.reset();
    }

    Rows rows(const QString &sql)
    {
        Rows all;
        SqlQuery q(base->Connection);
        for (bool row = q.open(sql) && !q.eof(); row; row = q.next()) {
            auto &values = all.emplace_back();
            for (int i = 0; i < q.columnCount(); ++i)
                values.push_back(q.int64At(i));
        }
        return all;
    }

    // The list's pages and counts, and pages of conversations with messages dated in the past,
    // against full sorts of the rows.
    void expectPagesAsFullSorts()
    {
        for (const int64_t bound : {0, 149900, 149500, 40000, 1000}) {
            SCOPED_TRACE(bound);
            const QString below =
                " AND msg_id <= " + QString::number(bound > 0 ? bound : int64_t(1) << 50);
            TBaseSQL::TDialogList page;
            ASSERT_TRUE(base->LoadDialogs(&page, bound, 30));
            Rows ids;
            for (const TDialogVK &d : page)
                ids.push_back({d.MsgId});
            EXPECT_EQ(ids, rows("SELECT msg_id FROM dialogs WHERE peer_id<>0 AND user_id<>0" +
                                below + " ORDER BY msg_dt DESC, msg_id DESC LIMIT 30;"));
            EXPECT_EQ(base->CountDialogs(bound, 1000),
                      int32_t(rows("SELECT msg_id FROM dialogs WHERE peer_id<>0 AND user_id<>0" +
                                   below + ";")
                                  .size()));
        }
        for (const auto &[peer, bound] : {std::pair<int64_t, int64_t>{197, 97 * 700},
                                          std::pair<int64_t, int64_t>{100, 30000}}) {
            SCOPED_TRACE(peer);
            TBaseSQL::TMsgList history;
            ASSERT_TRUE(base->LoadMessages(&history, peer, bound, 30, true, false, false));
            Rows ids;
            for (const TMessageVK &m : history)
                ids.push_back({m.Id});
            EXPECT_EQ(ids, rows("SELECT msg_id FROM messages WHERE peer_id=" +
                                QString::number(peer) + " AND msg_id <= " + QString::number(bound) +
                                " ORDER BY msg_dt DESC, msg_id DESC LIMIT 30;"));
        }
    }

    bool tablesAsTheRowsGiveThem()
    {
        return rows("SELECT peer_id, msg_id FROM messages_late ORDER BY 1, 2;") ==
                   rows(TBaseSQL::LateRowsSelect() + " ORDER BY 1, 2;") &&
               rows("SELECT * FROM dialogs_order ORDER BY 1;") ==
                   rows(TBaseSQL::DialogOrderSelect() + " ORDER BY 1;");
    }

    // Makes the tables of a small earlier store with the n-th call failing on the rebuild's own
    // thread, for n = first, first + step, ... until a rebuild meets no failure. Between its two
    // gatherings the window saves messages, some dated in the past, which the rebuild then
    // brings in as changes. Returns the n after which the tables, as placed or as the next open
    // made them, were not what the rows give, or a message the window saved was missing.
    std::vector<int64_t> sweepRebuild(torva::test::NthCall &call, int64_t first, int64_t step)
    {
        std::vector<int64_t> wrong;
        base.reset();
        putFiles({});
        makeEarlierStore(300, 20);
        if (testing::Test::HasFatalFailure())
            return wrong;
        const QMap<QString, QByteArray> earlier = folderFiles();
        for (int64_t n = first;; n += step) {
            base.reset();
            if (!putFiles(earlier)) {
                ADD_FAILURE() << "can't put back the earlier store";
                return wrong;
            }
            std::mutex m;
            std::condition_variable cv;
            int gatherings = 0;
            bool saved = false;
            bool ended = false;
            bool hit = false;
            base = std::make_unique<TBaseSQL>(folder());
            base->RebuildHook = [&](TPoint point, const TDerivedRebuild &) {
                std::unique_lock lock(m);
                if (point == TPoint::Gathering && ++gatherings == 1)
                    call.armAt(n);
                if (point == TPoint::Ended) {
                    hit = call.hit();
                    call.armAt(0);
                    ended = true;
                }
                cv.notify_all();
                if (point == TPoint::Gathering && gatherings == 2)
                    cv.wait(lock, [&] { return saved; });
            };
            EXPECT_TRUE(base->OpenBase()) << n;
            {
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return gatherings == 2 || ended; });
            }
            bool savedAll = true;
            for (int64_t id = 1000; id < 1006; ++id)
                savedAll = saveNewMessage(id) && savedAll;
            EXPECT_TRUE(savedAll) << n;
            {
                std::unique_lock lock(m);
                saved = true;
                cv.notify_all();
                cv.wait(lock, [&] { return ended; });
            }
            if (!hit) {
                EXPECT_TRUE(base->DerivedTablesReady()) << n;
                EXPECT_TRUE(tablesAsTheRowsGiveThem()) << n;
                base.reset();
                return wrong;
            }
            if ((!base->DerivedTablesReady() && (!reopen() || !derivedTablesMade())) ||
                !tablesAsTheRowsGiveThem() ||
                scalar("SELECT COUNT(*) FROM messages WHERE msg_id >= 1000;") != 6)
                wrong.push_back(n);
            base.reset();
        }
    }

    void expectLateRowsAsTheRowsGiveThem()
    {
        EXPECT_EQ(rows("SELECT peer_id, msg_id FROM messages_late ORDER BY 1, 2;"),
                  rows(TBaseSQL::LateRowsSelect() + " ORDER BY 1, 2;"));
    }

    // A message of the conversation, stored as the long poll stores one: with its latest row, in
    // a transaction of its own. Every fifth is history filled in, dated before the rest.
    bool saveNewMessage(int64_t id)
    {
        TMessageVK msg;
        msg.Id = id;
        msg.UserId = 100 + id % 7;
        msg.Date = id % 5 == 0 ? 500 : 2000000 + id;
        msg.Body = "new";
        return base->InOneTransaction(
            [&] { return base->SaveMessage(id, msg) && base->SetLatest(msg.UserId, id); });
    }
};

// A store of an earlier version with a large history has both tables made on a thread of their
// own: the open returns before they are in the file, and it waits for no lock the store's own
// connection holds. Until they are in, reads give what the plain tables give; messages saved
// meanwhile are in what is made.
TEST_F(DerivedRebuild, TablesOfAnEarlierStoreAreMadeOffTheOpeningThread)
{
    makeEarlierStore(150000);
    ASSERT_TRUE(reopen());
    // The store's own connection takes the write lock at once: the tables can't be kept while
    // it holds it.
    ASSERT_TRUE(base->Connection.beginWrite());
    EXPECT_FALSE(base->DerivedTablesReady());
    EXPECT_FALSE(base->ObjectExists("dialogs_order_add", "trigger"));
    EXPECT_EQ(scalar("PRAGMA user_version;"), 0);
    expectPagesAsFullSorts();
    // Saved meanwhile: a message dated in the past, and a new conversation's.
    TMessageVK old;
    old.Id = 150001;
    old.UserId = 197;
    old.Date = 2000;
    ASSERT_TRUE(base->SaveMessage(old.Id, old));
    TMessageVK fresh = old;
    fresh.Id = 150002;
    fresh.UserId = 9000;
    fresh.Date = 500;
    ASSERT_TRUE(base->SaveMessage(fresh.Id, fresh));
    ASSERT_TRUE(base->SetLatest(9000, fresh.Id));
    expectPagesAsFullSorts();
    ASSERT_TRUE(base->Commit());

    ASSERT_TRUE(derivedTablesMade());
    expectPagesAsFullSorts();
    expectLateRowsAsTheRowsGiveThem();
    EXPECT_EQ(rows("SELECT * FROM dialogs_order ORDER BY 1;"),
              rows(TBaseSQL::DialogOrderSelect() + " ORDER BY 1;"));
    EXPECT_GT(scalar("SELECT COUNT(*) FROM messages_late;"), 1000);
    // Dated after the message saved meanwhile, the one before it is aside now.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages_late WHERE msg_id=149597;"), 1);
    EXPECT_EQ(scalar("SELECT aside FROM dialogs_order WHERE peer_id=9000;"), 1);

    // Kept from now on: the next open has nothing to make.
    ASSERT_TRUE(reopen());
    EXPECT_TRUE(base->DerivedTablesReady());
    expectPagesAsFullSorts();
}

// The rebuild writes in steps that hold the file's write lock. Each of them is held until a
// transaction of the window's connection, one that reads a message and then writes its flags as a
// flag update of the long poll does, has either failed or waits for the lock: it waits, and
// commits once the step is done.
TEST_F(DerivedRebuild, WindowTransactionsThatReadThenWriteNeverFailDuringTheWriteSteps)
{
    makeEarlierStore(30000);
    std::mutex m;
    std::condition_variable cv;
    int held = 0;     // write steps the rebuild has entered
    int answered = 0; // the last of them a window's transaction has ended in
    base = std::make_unique<TBaseSQL>(folder());
    base->RebuildHook = [&](TPoint point, const TDerivedRebuild &rebuild) {
        if (point != TPoint::Writing)
            return;
        std::unique_lock lock(m);
        const int step = ++held;
        cv.notify_all();
        while (!cv.wait_for(lock, std::chrono::milliseconds(1), [&] { return answered >= step; }))
            if (rebuild.WindowWaiting() || rebuild.Stopping())
                return;
    };
    ASSERT_TRUE(base->OpenBase());

    int met = 0;
    int failed = 0;
    while (!base->DerivedTablesReady()) {
        int step = 0;
        {
            std::unique_lock lock(m);
            if (!cv.wait_for(lock, std::chrono::milliseconds(1), [&] { return held > answered; }))
                continue;
            step = held;
        }
        const int64_t msgId = 100 + met % 1000;
        const bool committed = base->InOneTransaction([&] {
            TMessageVK msg;
            if (!base->GetMessage(msgId, msg, false, false))
                return false;
            const TMessageVK stored = msg;
            msg.Flags ^= kMsgImportant;
            return base->SaveStoredMessage(msgId, msg, stored);
        });
        ++met;
        failed += committed ? 0 : 1;
        {
            std::lock_guard lock(m);
            answered = step;
        }
        cv.notify_all();
    }

    EXPECT_EQ(failed, 0);
    // The log's trim, the rows in several steps, and the step that keeps the tables. A loaded
    // machine may let the rebuild take the lock again before a waiting transaction's next try,
    // so one transaction can meet more than one step.
    EXPECT_GE(held, 4);
    expectLateRowsAsTheRowsGiveThem();
    expectPagesAsFullSorts();
}

// While the window's connection commits a message every 2 ms, the rebuild ends within ten times
// what it takes on a quiet store: what changed since the rows were gathered is brought in, not
// gathered again. The tables are then what the rows give.
TEST_F(DerivedRebuild, EndsInBoundedTimeWhileAnotherConnectionCommitsEveryFewMilliseconds)
{
    makeEarlierStore(150000);
    QElapsedTimer quiet;
    quiet.start();
    ASSERT_TRUE(reopen());
    ASSERT_TRUE(derivedTablesMade());
    const qint64 quietMs = std::max<qint64>(quiet.elapsed(), 1);
    forgetDerivedTables();

    ASSERT_TRUE(reopen());
    QElapsedTimer busy;
    busy.start();
    int64_t id = 1000000;
    int failed = 0;
    while (!base->DerivedTablesReady() && busy.elapsed() < 10 * quietMs) {
        failed += saveNewMessage(++id) ? 0 : 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(base->DerivedTablesReady())
        << "not made in " << busy.elapsed() << " ms with " << id - 1000000
        << " commits; on a quiet store in " << quietMs << " ms";
    EXPECT_EQ(failed, 0);
    ASSERT_TRUE(derivedTablesMade());
    // Kept by the window's own writes from here on.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(saveNewMessage(++id));
    expectLateRowsAsTheRowsGiveThem();
    expectPagesAsFullSorts();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'derived_changes%';"), 0);
}

// A rebuild that meets one passing failure on its own connection, of an allocation of the engine
// or of a read or write of the file, places both tables whole or leaves them to the next open;
// either way they are then what the rows give, with what the window saved meanwhile.
using TRebuildFaults = torva::test::SweepShare;

class DerivedRebuildFaults : public DerivedRebuild,
                             public testing::WithParamInterface<TRebuildFaults>
{
};

TEST_P(DerivedRebuildFaults, APassingFailureNeverLeavesTablesThatDifferFromTheRows)
{
    const TRebuildFaults &p = GetParam();
    EXPECT_EQ(
        torva::test::WithFaultsOf(
            p, [&](torva::test::NthCall &call) { return sweepRebuild(call, p.First, p.Step); }),
        std::vector<int64_t>{});
}

INSTANTIATE_TEST_SUITE_P(
    EachCall, DerivedRebuildFaults,
    testing::Values(TRebuildFaults{"allocation", 1, 12}, TRebuildFaults{"allocation", 2, 12},
                    TRebuildFaults{"allocation", 3, 12}, TRebuildFaults{"allocation", 4, 12},
                    TRebuildFaults{"allocation", 5, 12}, TRebuildFaults{"allocation", 6, 12},
                    TRebuildFaults{"allocation", 7, 12}, TRebuildFaults{"allocation", 8, 12},
                    TRebuildFaults{"allocation", 9, 12}, TRebuildFaults{"allocation", 10, 12},
                    TRebuildFaults{"allocation", 11, 12}, TRebuildFaults{"allocation", 12, 12},
                    TRebuildFaults{"read or write", 1, 1}),
    [](const testing::TestParamInfo<TRebuildFaults> &info) { return info.param.name(); });

// The window's own upkeep of the list aside meets one failed allocation while a conversation
// gets history dated before what it holds: the list is then either whole, or trusted by no read
// for the rest of the run and made anew by the next open.
TEST_F(DerivedRebuild, AFailedLookOfTheUpkeepNeverLeavesAListThatIsTrusted)
{
    ASSERT_TRUE(reopen());
    ASSERT_TRUE(derivedTablesMade());
    for (int64_t id = 1; id <= 40; ++id)
        ASSERT_TRUE(saveNewMessage(id));
    base.reset();
    const QMap<QString, QByteArray> healthy = folderFiles();
    torva::test::SqliteAllocationFaults faults;
    std::vector<int64_t> trustedShort, madeShort;
    for (int64_t n = 1;; ++n) {
        base.reset();
        ASSERT_TRUE(putFiles(healthy));
        ASSERT_TRUE(reopen());
        ASSERT_TRUE(base->DerivedTablesReady());
        faults.Allocation.armAt(n);
        // Newer ids dated before every stored message: the messages before them go aside.
        base->InOneTransaction([&] {
            bool saved = true;
            for (int64_t id = 1001; id <= 1003; ++id) {
                TMessageVK msg;
                msg.Id = 5 * id;
                msg.UserId = 100 + 5 * id % 7;
                msg.Date = 100;
                msg.Body = "history";
                saved = base->SaveMessage(msg.Id, msg) && saved;
            }
            return saved;
        });
        const bool hit = faults.Allocation.hit();
        faults.Allocation.armAt(0);
        if (base->DerivedTablesReady() && !tablesAsTheRowsGiveThem())
            trustedShort.push_back(n);
        if (!hit)
            break;
        if (!reopen() || !derivedTablesMade() || !tablesAsTheRowsGiveThem())
            madeShort.push_back(n);
    }
    base.reset();
    EXPECT_EQ(trustedShort, std::vector<int64_t>{});
    EXPECT_EQ(madeShort, std::vector<int64_t>{});
}

// A stop that comes while the rebuild is between two statements of its gathering ends the next
// one at once: the program's exit and a new sign-in do not wait for a scan of every message.
TEST_F(DerivedRebuild, StopsWithinAFractionOfAGatheringBetweenItsStatements)
{
    makeEarlierStore(300000);
    double fastestMs = 1e9;
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::mutex m;
        std::condition_variable cv;
        bool reached = false;
        base = std::make_unique<TBaseSQL>(folder());
        base->RebuildHook = [&](TPoint point, const TDerivedRebuild &rebuild) {
            if (point != TPoint::Gathering)
                return;
            {
                std::lock_guard lock(m);
                reached = true;
            }
            cv.notify_all();
            while (!rebuild.Stopping())
                std::this_thread::yield();
        };
        ASSERT_TRUE(base->OpenBase());
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return reached; });
        }
        QElapsedTimer stop;
        stop.start();
        base.reset();
        fastestMs = std::min(fastestMs, double(stop.nsecsElapsed()) / 1e6);
    }
    EXPECT_LT(fastestMs, 100.0);
    // Nothing of the stopped work counts: the next open makes the tables whole.
    ASSERT_TRUE(reopen());
    ASSERT_TRUE(derivedTablesMade());
    expectLateRowsAsTheRowsGiveThem();
    expectPagesAsFullSorts();
}

} // namespace

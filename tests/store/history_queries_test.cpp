#include "foundation/message_ops.h"
#include "message_store_fixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

namespace
{

class HistoryQueries : public MessageStoreFixture
{
protected:
    // The engine's plan for an older page of 30 rows, one step a line.
    QString pagePlan(int64_t bound, TBaseSQL::THistoryPlan plan)
    {
        SqlQuery q(base->Connection);
        if (!q.prepare("EXPLAIN QUERY PLAN " + TBaseSQL::HistoryPageSql(bound, 30, true, plan)))
            return "<not prepared>";
        q.bindInt64("peer_id", 5);
        QString steps;
        for (bool row = q.open() && !q.eof(); row; row = q.next())
            steps += q.textAt(q.columnCount() - 1) + "\n";
        return steps;
    }
};

TEST_F(HistoryQueries, PagesGoBackwardsAndRepeatTheMessageAtTheBound)
{
    ASSERT_TRUE(base->Connection.begin());
    for (int64_t id = 1; id <= 31; ++id)
        Put(Msg(id, 5, 1000 + id, 0, QString::number(id)));
    Put(Msg(500, 6, 5000, 0)); // another conversation
    ASSERT_TRUE(base->Connection.commit());

    TBaseSQL::TMsgList first;
    ASSERT_TRUE(base->LoadMessages(&first, 5, 0, 30, true, false, false));
    ASSERT_EQ(first.size(), 30u);
    EXPECT_EQ(first.front().Id, 31);
    EXPECT_EQ(first.back().Id, 2);
    EXPECT_EQ(first.front().Body, "31");

    TBaseSQL::TMsgList second;
    ASSERT_TRUE(base->LoadMessages(&second, 5, first.back().Id, 30, true, false, false));
    EXPECT_EQ(Ids(second), (std::vector<int64_t>{2, 1}));

    // Restoring a position: everything from the saved id upwards.
    TBaseSQL::TMsgList upwards;
    ASSERT_TRUE(base->LoadMessages(&upwards, 5, 29, 0, false, false, false));
    EXPECT_EQ(Ids(upwards), (std::vector<int64_t>{31, 30, 29}));

    EXPECT_FALSE(base->LoadMessages(nullptr, 5, 0, 30, true, false, false));
}

// Sorting the rows below a page would make each page near the newest message cost in
// proportion to the whole history below it.
TEST_F(HistoryQueries, PagesNearTheNewestAreReadThroughTheDateIndexWithoutSorting)
{
    for (const int64_t bound : {int64_t(0), int64_t(100)}) {
        SCOPED_TRACE(bound);
        const QString plan = pagePlan(bound, TBaseSQL::THistoryPlan::FromNewest);
        EXPECT_TRUE(plan.contains("messages_peer_date")) << plan.toStdString();
        EXPECT_FALSE(plan.contains("TEMP B-TREE")) << plan.toStdString();
    }
}

// A page deep in a long conversation must not cost in proportion to the rows above or below
// it: only the newest rows below the bound by id and the rows kept aside are read.
TEST_F(HistoryQueries, OlderPagesReadTheirRowsByIdAndTheRowsAside)
{
    const QString plan = pagePlan(5000, TBaseSQL::THistoryPlan::InLineRows);
    EXPECT_TRUE(plan.contains("(msg_id=?)")) << plan.toStdString();
    EXPECT_TRUE(plan.contains("messages_late USING PRIMARY KEY")) << plan.toStdString();
    EXPECT_FALSE(plan.contains("messages_peer_date")) << plan.toStdString();
    for (const QString &line : plan.split('\n'))
        EXPECT_FALSE(line.startsWith("SCAN") && !line.startsWith("SCAN (")) << plan.toStdString();
}

// Dates out of line with ids (a message dated before the one under it, history filled in
// below or between, a message back from the trash, a second save of a message with another date
// that the store does not take): every page must hold what the plain sort of the rows at or below
// its bound gives, whichever way it is read, while messages come, change and go, inside
// transactions and out, and after the file is closed and opened again.
TEST_F(HistoryQueries, PagesStayExactWhenDatesAreOutOfLineWithIds)
{
    std::map<int64_t, int64_t> peers; // stored id -> conversation
    std::mt19937 random(43);
    const auto pick = [&](int64_t low, int64_t high) {
        return std::uniform_int_distribution<int64_t>(low, high)(random);
    };
    const auto put = [&](int64_t id, int64_t peer, int64_t date) {
        const bool stored = peers.count(id) != 0;
        if (!stored)
            peers[id] = peer;
        TMessageVK m = Msg(id, peer, date, uint32_t(pick(0, 1)));
        // A second save writes only when the flags differ.
        EXPECT_TRUE(base->SaveMessage(id, m) || stored);
    };
    // A message that comes back from the trash.
    const auto restore = [&](int64_t id, int64_t peer, int64_t date) {
        if (peers.count(id) != 0)
            return;
        peers[id] = peer;
        // Not the copy a conversation moved to the trash left there.
        ASSERT_TRUE(base->DeleteMessage(id, 1));
        Put(Msg(id, peer, date, 0), 1);
        ASSERT_TRUE(base->RestoreMessage(peer, id));
    };
    const auto plainPage = [&](int64_t peer, int64_t bound, int32_t limit) {
        std::vector<int64_t> ids;
        SqlQuery q(base->Connection);
        if (!q.open(QString("SELECT msg_id FROM messages WHERE peer_id=%1 AND msg_id <= %2 ORDER "
                            "BY msg_dt DESC, msg_id DESC LIMIT %3;")
                        .arg(peer)
                        .arg(bound)
                        .arg(limit)))
            return std::vector<int64_t>{-1};
        for (bool row = !q.eof(); row; row = q.next())
            ids.push_back(q.int64At(0));
        return ids;
    };
    const auto expectExactPages = [&](const char *stage) {
        SCOPED_TRACE(stage);
        std::set<int64_t> bounds;
        for (const auto &[id, peer] : peers)
            bounds.insert({id - 1, id, id + 1});
        for (const int64_t peer : {int64_t(5), int64_t(6)}) {
            for (const int64_t bound : bounds) {
                for (const int32_t limit : {1, 4, 30}) {
                    TBaseSQL::TMsgList page;
                    ASSERT_TRUE(base->LoadMessages(&page, peer, bound, limit, true, false, false));
                    ASSERT_EQ(Ids(page), plainPage(peer, bound, limit))
                        << "peer " << peer << " bound " << bound << " limit " << limit;
                }
            }
        }
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages_late AS l WHERE NOT EXISTS (SELECT 1 FROM "
                         "messages AS m WHERE m.msg_id=l.msg_id AND m.peer_id=l.peer_id);"),
                  0)
            << "rows aside whose messages are gone";
    };

    // Ids are ten apart, leaving room for messages filled in between.
    int64_t next = 1000;
    for (int i = 0; i < 40; ++i, next += 10)
        put(next, 5 + i % 2, 100000 + next);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages_late;"), 0) << "rows in line are not aside";
    expectExactPages("in line");

    for (int i = 0; i < 240; ++i) {
        // Half the steps run in transactions of twenty, as the answers of the service do.
        if (i % 40 == 20)
            base->StartTransaction();
        const int64_t peer = pick(5, 6);
        const int64_t kind = pick(0, 8);
        const int64_t date = pick(90000, 110000);
        const auto anyStored = [&] {
            return std::next(peers.begin(), pick(0, int64_t(peers.size()) - 1));
        };
        switch (kind) {
        case 0: // newest by id, dated before some older messages
            next += 10;
            put(next, peer, date + next);
            break;
        case 1: // filled in below everything
            put(peers.begin()->first - 1 - date % 30, peer, date);
            break;
        case 2: // filled in between two messages
            put(pick(peers.begin()->first, next) | 1, peer, date);
            break;
        case 3: // back from the trash somewhere in the middle
            restore(pick(peers.begin()->first, next) | 1, peer, date);
            break;
        case 4: { // deleted
            auto it = anyStored();
            ASSERT_TRUE(base->DeleteMessage(it->first));
            peers.erase(it);
            break;
        }
        case 5: { // a page of older history, newest first, now and then out of line
            const int64_t top = peers.begin()->first - 1;
            int64_t pageDate = date;
            const bool ruffled = pick(0, 2) == 0;
            for (int64_t k = 0, count = pick(2, 12); k < count; ++k) {
                pageDate -= ruffled && pick(0, 3) == 0 ? -pick(1, 40) : pick(0, 5);
                put(top - k, peer, pageDate);
            }
            break;
        }
        case 6: { // a message added and saved again with another date and other flags
            const int64_t id = pick(peers.begin()->first, next) | 1;
            put(id, peer, date);
            put(id, peer, pick(90000, 110000));
            break;
        }
        case 7: // a conversation moved to the trash, seldom
            if (pick(0, 5) == 0) {
                base->TrashPeerMessages(peer);
                std::erase_if(peers, [&](const auto &stored) { return stored.second == peer; });
            }
            break;
        default: // newest in line
            next += 10;
            put(next, peer, 100000 + next + 1000);
            break;
        }
        if (peers.empty()) {
            next += 10;
            put(next, peer, 100000 + next);
        }
        if (i % 20 == 19)
            expectExactPages("out of line");
        if (i % 40 == 39) {
            ASSERT_TRUE(base->Commit());
        }
        if (i % 80 == 79) {
            ASSERT_TRUE(reopen());
            expectExactPages("reopened");
        }
    }

    // A file from before the list aside existed gets it made from its rows.
    ASSERT_TRUE(base->Connection.exec("DROP TABLE messages_late;"));
    ASSERT_TRUE(reopen());
    expectExactPages("while made at open");
    ASSERT_TRUE(derivedTablesMade());
    expectExactPages("made at open");
}

// A page of history saved in one transaction is put in line at its commit, not at the next read:
// a file closed in between must still page right. What the page meets below and above it decides
// which rows go aside, its own dates as much as the rows aside or in line around it. The rows
// count as they are stored at the commit: a second save does not change a date, and a message
// gone by then is not aside.
TEST_F(HistoryQueries, MessagesSavedInOneTransactionArePutAsideAtItsCommit)
{
    enum Action { Save, Delete, Trash };
    struct Step {
        int64_t id, date;
        uint32_t flags = 0;
        Action action = Save;
    };
    using Rows = std::vector<Step>;
    Rows inLine; // forty messages with dates in the order of their ids
    for (int64_t id = 10; id <= 400; id += 10)
        inLine.push_back({id, id * 10});
    struct Case {
        const char *name;
        Rows stored, page;
        std::vector<int64_t> aside;
        int64_t bound = 100;
        int32_t limit = 30;
    } cases[] = {
        {"in line", {{40, 400}}, {{30, 300}, {20, 200}, {10, 100}}, {}},
        {"one dated after the one above it",
         {{40, 400}},
         {{30, 300}, {20, 350}, {10, 100}},
         {20}},
        {"the newest of the page dated before the rest",
         {{40, 400}},
         {{30, 50}, {20, 200}, {10, 100}},
         {10, 20}},
        {"below a row aside", {{40, 400}, {50, 100}}, {{30, 300}, {20, 200}}, {20, 30, 40}},
        {"above a row in line dated later", {{10, 500}, {40, 600}}, {{30, 300}, {20, 200}}, {10}},
        {"below a row dated earlier", {{40, 250}}, {{30, 300}, {20, 200}}, {30}},
        {"a lower id dated later, saved again with an earlier date",
         {{60000918, 30000203}},
         {{60000850, 30000206}, {60000850, 29999740, 1}},
         {60000850},
         60000918,
         1},
        {"an older message saved twice among forty in line",
         inLine,
         {{55, 3005}, {55, 100, 1}},
         {55},
         400},
        {"deleted before the commit", {{40, 400}}, {{30, 500}, {30, 0, 0, Delete}}, {}},
        {"trashed before the commit",
         {{40, 400}},
         {{30, 500}, {20, 600}, {0, 0, 0, Trash}, {50, 100}, {45, 200}},
         {45}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(base->Connection.exec("DELETE FROM messages; DELETE FROM messages_late;"));
        for (const Step &step : c.stored)
            Put(Msg(step.id, 5, step.date, step.flags));
        base->StartTransaction();
        for (const Step &step : c.page) {
            if (step.action == Delete) {
                ASSERT_TRUE(base->DeleteMessage(step.id));
            } else if (step.action == Trash) {
                ASSERT_TRUE(base->TrashPeerMessages(5));
            } else {
                TMessageVK m = Msg(step.id, 5, step.date, step.flags);
                base->SaveMessage(m.Id, m);
            }
        }
        ASSERT_TRUE(base->Commit());
        std::vector<int64_t> aside;
        {
            SqlQuery q(base->Connection);
            ASSERT_TRUE(q.open("SELECT msg_id FROM messages_late ORDER BY msg_id;"));
            for (bool row = !q.eof(); row; row = q.next())
                aside.push_back(q.int64("msg_id"));
        }
        EXPECT_EQ(aside, c.aside);
        ASSERT_TRUE(reopen());
        std::vector<int64_t> sorted;
        SqlQuery q(base->Connection);
        ASSERT_TRUE(q.open(QString("SELECT msg_id FROM messages WHERE peer_id=5 AND msg_id <= %1 "
                                   "ORDER BY msg_dt DESC, msg_id DESC LIMIT %2;")
                               .arg(c.bound)
                               .arg(c.limit)));
        for (bool row = !q.eof(); row; row = q.next())
            sorted.push_back(q.int64("msg_id"));
        q.close();
        TBaseSQL::TMsgList page;
        ASSERT_TRUE(base->LoadMessages(&page, 5, c.bound, c.limit, true, false, false));
        EXPECT_EQ(Ids(page), sorted);
    }
}

// A list aside kept by an earlier upkeep may miss a message out of line and hold one that is
// gone; it is made anew from the rows once.
TEST_F(HistoryQueries, AListAsideFromAnEarlierUpkeepIsMadeAnew)
{
    Put(Msg(40, 5, 400, 0));
    Put(Msg(30, 5, 500, 0));
    Put(Msg(20, 5, 200, 0));
    ASSERT_TRUE(base->Connection.exec("DELETE FROM messages_late; INSERT INTO messages_late "
                                      "VALUES (5, 25); PRAGMA user_version = 0;"));
    ASSERT_TRUE(reopen());
    ASSERT_TRUE(derivedTablesMade());
    EXPECT_EQ(text("SELECT group_concat(msg_id) FROM messages_late;"), "30");
    TBaseSQL::TMsgList page;
    ASSERT_TRUE(base->LoadMessages(&page, 5, 40, 1, true, false, false));
    EXPECT_EQ(Ids(page), std::vector<int64_t>{30});
    // Once made, it is kept as it is.
    ASSERT_TRUE(base->Connection.exec("INSERT INTO messages_late VALUES (5, 26);"));
    ASSERT_TRUE(reopen());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages_late;"), 2);
}

// The date index gives the order; the bound is on the id. A message older by id but newer by
// date than the bound still belongs to the page, above the bound.
TEST_F(HistoryQueries, APageHoldsEveryRowAtOrBelowTheBoundWhateverItsDate)
{
    Put(Msg(1, 5, 100, 0));
    Put(Msg(2, 5, 900, 0)); // a late date on an early id
    Put(Msg(3, 5, 300, 0));
    Put(Msg(4, 5, 400, 0));
    Put(Msg(5, 5, 200, 0)); // an early date on a late id
    Put(Msg(6, 5, 600, 0));
    // Bounds near either end, which take different ways to their rows.
    TBaseSQL::TMsgList page;
    ASSERT_TRUE(base->LoadMessages(&page, 5, 5, 3, true, false, false));
    EXPECT_EQ(Ids(page), (std::vector<int64_t>{2, 4, 3}));
    page.clear();
    ASSERT_TRUE(base->LoadMessages(&page, 5, 2, 3, true, false, false));
    EXPECT_EQ(Ids(page), (std::vector<int64_t>{2, 1}));
    page.clear();
    ASSERT_TRUE(base->LoadMessages(&page, 5, 5, 0, true, false, false));
    EXPECT_EQ(Ids(page), (std::vector<int64_t>{2, 4, 3, 5, 1}));
}

TEST_F(HistoryQueries, PreviewsAreQueuedOnlyWhenAskedFor)
{
    TMessageVK placed = Msg(1, 5, 10, kMsgHasGeo);
    placed.Geo = TGeoDataVK{10.5, 20.25, "", "", ""};
    Put(placed);

    TBaseSQL::TMsgList list;
    ASSERT_TRUE(base->LoadMessages(&list, 5, 0, 30, true, false, true));
    EXPECT_TRUE(fake.Previews.empty());
    ASSERT_TRUE(base->LoadMessages(&list, 5, 0, 30, true, true, true));
    EXPECT_EQ(fake.Previews, (std::vector<FakeStoreRequests::Preview>{
                                 {1, kMsgHasGeo, StaticMapUrl(10.5, 20.25), true}}));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].Geo, placed.Geo);
}

TEST_F(HistoryQueries, EqualDatesGoByDescendingId)
{
    Put(Msg(7, 5, 100, 0));
    Put(Msg(9, 5, 100, 0));
    Put(Msg(8, 5, 100, 0));
    Put(Msg(3, 5, 200, 0)); // a later date wins over a greater id
    TBaseSQL::TMsgList list;
    ASSERT_TRUE(base->LoadMessages(&list, 5, 0, 30, true, false, false));
    EXPECT_EQ(Ids(list), (std::vector<int64_t>{3, 9, 8, 7}));
}

TEST_F(HistoryQueries, CountsIgnoreTheLimitButNotTheBound)
{
    ASSERT_TRUE(base->Connection.begin());
    for (int64_t id = 1; id <= 100; ++id)
        Put(Msg(id, 5, id, 0));
    ASSERT_TRUE(base->Connection.commit());
    EXPECT_EQ(base->CountMessages(5, 0, 30), 100);
    EXPECT_EQ(base->CountMessages(5, 40, 30), 40);
    EXPECT_EQ(base->CountMessages(5, 0, 0), 0);
    EXPECT_EQ(base->CountMessages(6, 0, 30), 0);
}

TEST_F(HistoryQueries, VisibilityRulesOfCountsAndIds)
{
    Put(Msg(1, 5, 1, kMsgUnread));
    Put(Msg(2, 5, 2, kMsgUnread | kMsgOutgoing));
    Put(Msg(3, 5, 3, kMsgSpam | kMsgUnread));
    Put(Msg(4, 5, 4, kMsgDeleted));
    Put(Msg(5, 5, 5, 0));
    Put(Msg(6, 6, 6, kMsgDeleted));

    struct Case {
        bool withDeleted, withSpam;
        int32_t count;
        int64_t maxId;
    } cases[] = {
        {true, true, 5, 5},
        {false, true, 4, 5},
        {true, false, 4, 5},
        {false, false, 3, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.withDeleted << c.withSpam);
        EXPECT_EQ(base->CountPeerMessages(5, c.withDeleted, c.withSpam), c.count);
        EXPECT_EQ(base->MaxMsgId(5, c.withDeleted, c.withSpam), c.maxId);
        EXPECT_TRUE(base->PeerHasMessages(5, c.withDeleted, c.withSpam));
        EXPECT_EQ(base->PeerHasMessages(6, c.withDeleted, c.withSpam), c.withDeleted);
    }
    EXPECT_FALSE(base->PeerHasMessages(7, true, true));
    // The only message of peer 6 is deleted.
    EXPECT_EQ(base->MaxMsgId(6, false, false), 0);
    EXPECT_EQ(base->MaxMsgId(6, true, false), 6);
    EXPECT_EQ(base->MaxMsgId(7, true, true), 0);

    // Unread outgoing messages are not the user's to read, nor hidden ones: only message 1
    // counts, not the outgoing 2, the spam 3 or a deleted one.
    EXPECT_EQ(base->CountUnread(5), 1);
    Put(Msg(7, 5, 7, kMsgUnread | kMsgDeleted));
    EXPECT_EQ(base->CountUnread(5), 1);

    EXPECT_EQ(base->FirstVisibleMsgId(5, 3), 5);
    EXPECT_EQ(base->FirstVisibleMsgId(5, 1), 1);
    EXPECT_EQ(base->FirstVisibleMsgId(5, 6), 0);
}

// A count or an id the store could not look up is nothing, never 0: a view takes 0 for the end
// of a history or a list, and an empty conversation for one the service is asked about.
TEST_F(HistoryQueries, ALookThatFailedIsNoCount)
{
    Put(Msg(1, 5, 1, kMsgUnread));
    ASSERT_TRUE(base->SetLatest(5, 1));
    ASSERT_EQ(base->CountMessages(5, 0, 30), 1);
    ASSERT_EQ(base->CountDialogs(0, 30), 1);
    // Every read is refused, as by a disk that fails.
    sqlite3_set_authorizer(
        base->Connection.handle(),
        [](void *, int action, const char *, const char *, const char *, const char *) {
            return action == SQLITE_SELECT ? SQLITE_DENY : SQLITE_OK;
        },
        nullptr);
    EXPECT_FALSE(base->CountMessages(5, 0, 30).has_value());
    EXPECT_FALSE(base->CountUnread(5).has_value());
    EXPECT_FALSE(base->FirstVisibleMsgId(5, 0).has_value());
    EXPECT_FALSE(base->CountDialogs(0, 30).has_value());
    sqlite3_set_authorizer(base->Connection.handle(), nullptr, nullptr);
}

TEST_F(HistoryQueries, NeighboursPassTheFilterInTheirTable)
{
    const TFlagsFilter pictures = MakeFlagsFilter(0, 0x1100, 0x260);
    Put(Msg(10, 5, 1, kMsgAttachPhoto));
    Put(Msg(11, 5, 2, 0));
    Put(Msg(12, 5, 3, kMsgHasForwards | kMsgDeleted));
    Put(Msg(13, 5, 4, kMsgHasForwards));
    Put(Msg(14, 5, 5, kMsgAttachPhoto | kMsgHasAction));
    Put(Msg(15, 5, 6, kMsgAttachPhoto | 0x80000000u));

    EXPECT_EQ(base->NeighbourMsgId(5, 13, true, pictures), 10);
    EXPECT_EQ(base->NeighbourMsgId(5, 10, false, pictures), 13);
    EXPECT_EQ(base->NeighbourMsgId(5, 13, false, pictures), 15);
    EXPECT_EQ(base->NeighbourMsgId(5, 10, true, pictures), 0);
    EXPECT_EQ(base->NeighbourMsgId(5, 15, false, pictures), 0);
    EXPECT_EQ(base->NeighbourMsgId(5, 16, true, MakeFlagsFilter(int32_t(0x80000000u), 0, 0)), 15);

    Put(Msg(5000000001, 5, 7, kMsgOutgoing | kMsgLocal), 2);
    EXPECT_EQ(base->NeighbourMsgId(5, 0, false, MakeFlagsFilter(kMsgLocal, 0, 0), 2), 5000000001);
    EXPECT_EQ(base->NeighbourMsgId(5, 0, false, MakeFlagsFilter(kMsgLocal, 0, 0), 0), 0);

    const qsizetype before = logLines("SQL_Error: ");
    EXPECT_EQ(base->NeighbourMsgId(5, 13, true, TFlagsFilter()), 0);
    EXPECT_EQ(logLines("SQL_Error: "), before + 1);
}

} // namespace

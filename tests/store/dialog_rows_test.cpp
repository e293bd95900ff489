#include "foundation/vk_constants.h"
#include "message_store_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <tuple>

namespace
{

class DialogRows : public MessageStoreFixture
{
protected:
    using Row = std::tuple<int64_t, int64_t, int64_t, int64_t>; // msg_id, peer, user, date

    static std::vector<Row> Rows(const TBaseSQL::TDialogList &list)
    {
        std::vector<Row> rows;
        for (const TDialogVK &d : list)
            rows.emplace_back(d.MsgId, d.PeerId, d.UserId, d.Date);
        return rows;
    }

    // The page as a full sort of the joined rows gives it.
    std::vector<Row> sortedPage(int64_t bound, int32_t limit)
    {
        QString sql = "SELECT msg_id, peer_id, user_id, msg_dt FROM dialogs WHERE peer_id<>0 AND "
                      "user_id<>0";
        if (bound > 0)
            sql += " AND msg_id <= " + QString::number(bound);
        sql += " ORDER BY msg_dt DESC, msg_id DESC LIMIT " + QString::number(limit) + ";";
        std::vector<Row> rows;
        SqlQuery q(base->Connection);
        for (bool row = q.open(sql) && !q.eof(); row; row = q.next())
            rows.emplace_back(q.int64At(0), q.int64At(1), q.int64At(2), q.int64At(3));
        return rows;
    }

    // Every page and count, at every bound on, below and above a listed id, against the sort.
    void expectSortedPages()
    {
        std::set<int64_t> bounds = {0, 1};
        SqlQuery q(base->Connection);
        for (bool row = q.open("SELECT msg_id FROM latest;") && !q.eof(); row; row = q.next())
            bounds.insert({q.int64At(0) - 1, q.int64At(0), q.int64At(0) + 1});
        q.close();
        for (const int64_t bound : bounds) {
            for (const int32_t limit : {1, 3, 30}) {
                const std::vector<Row> expected = sortedPage(bound, limit);
                TBaseSQL::TDialogList page;
                ASSERT_TRUE(base->LoadDialogs(&page, bound, limit));
                ASSERT_EQ(Rows(page), expected) << "bound " << bound << " limit " << limit;
            }
            ASSERT_EQ(base->CountDialogs(bound, 30), int32_t(sortedPage(bound, -1).size()))
                << "bound " << bound;
        }
    }
};

// How far the store holds the service's list without a gap: a reset owes it, a page that begins
// within it moves it down, one asked past scattered conversations leaves it, and an empty page
// within it (the list's end) makes the whole store the list. A store older than the mark is whole.
// A page within the reach of fewer conversations than asked tells that the list ends there; a
// full one, one asked past scattered conversations and a reset unsettle that.
TEST_F(DialogRows, TheListsReachMovesOnlyWithPagesThatBeginWithinIt)
{
    constexpr int64_t kOwed = TBaseSQL::kListReachOwed;
    constexpr int64_t kWhole = TBaseSQL::kListReachWhole;
    constexpr bool kEnd = true;
    constexpr bool kFull = false;
    EXPECT_EQ(base->ListReach(), kWhole);
    EXPECT_EQ(base->ListEndReached(), false);
    struct Case {
        int64_t before;
        bool endBefore;
        int64_t start;
        int64_t lowest;
        bool endReached;
        int64_t after;
        bool endAfter;
    };
    const Case cases[] = {
        {kOwed, false, 0, 80, kFull, 80, false},
        {kOwed, false, 0, 80, kEnd, 80, true},
        {kOwed, false, 0, 0, kEnd, kWhole, true},
        {kOwed, false, 50, 20, kEnd, kOwed, false},
        {80, false, 80, 50, kFull, 50, false},
        {80, false, 90, 60, kFull, 60, false},
        {80, false, 0, 90, kFull, 80, false},
        {80, false, 70, 20, kEnd, 80, false},
        {80, false, 80, 0, kEnd, kWhole, true},
        // The page from the reach brought only the conversation there.
        {80, false, 80, 80, kEnd, 80, true},
        {80, true, 80, 50, kFull, 50, false},
        {80, true, 70, 20, kEnd, 80, false},
        {80, true, 0, 90, kEnd, 80, true},
        {kWhole, false, 0, 80, kFull, kWhole, false},
        {kWhole, false, 40, 20, kEnd, kWhole, true},
        {kWhole, true, 40, 20, kFull, kWhole, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "reach " << c.before << (c.endBefore ? " at the end" : "")
                                        << ", page from " << c.start << " down to " << c.lowest
                                        << (c.endReached ? ", fewer than asked" : ", full"));
        ASSERT_TRUE(base->SetListReach(c.before));
        if (c.endBefore) {
            ASSERT_TRUE(base->ExtendListReach(c.before, c.before, true));
        }
        ASSERT_EQ(base->ListEndReached(), c.endBefore);
        EXPECT_TRUE(base->ExtendListReach(c.start, c.lowest, c.endReached));
        EXPECT_EQ(base->ListReach(), c.after);
        EXPECT_EQ(base->ListEndReached(), c.endAfter);
    }
    ASSERT_TRUE(base->ExtendListReach(0, 0, true));
    ASSERT_EQ(base->ListEndReached(), true);
    ASSERT_TRUE(base->DropAll(true));
    EXPECT_EQ(base->ListReach(), kOwed);
    EXPECT_EQ(base->ListEndReached(), false);
}

TEST_F(DialogRows, TheLatestMessageOnlyMovesForward)
{
    TLatestVK latest;
    EXPECT_TRUE(base->SetLatest(5, 100));
    EXPECT_FALSE(base->SetLatest(5, 90));
    EXPECT_FALSE(base->SetLatest(5, 100));
    ASSERT_TRUE(base->GetLatest(5, latest));
    EXPECT_EQ(latest.PeerId, 5);
    EXPECT_EQ(latest.MsgId, 100);
    EXPECT_TRUE(base->SetLatest(5, 101));
    ASSERT_TRUE(base->GetLatest(5, latest));
    EXPECT_EQ(latest.MsgId, 101);

    EXPECT_TRUE(base->DeleteLatest(5));
    EXPECT_FALSE(base->GetLatest(5, latest));
    EXPECT_TRUE(base->DeleteLatest(5));
}

TEST_F(DialogRows, ALatestRowWithoutItsMessageHidesTheConversationUntilRebuilt)
{
    EXPECT_FALSE(base->RebuildLatest());
    Put(Msg(1, 5, 10, 0, "old"));
    Put(Msg(2, 5, 20, 0, "new"));
    Put(Msg(3, 6, 15, 0, "other"));
    ASSERT_TRUE(base->SetLatest(6, 3));
    ASSERT_TRUE(base->SetLatest(5, 2));
    ASSERT_TRUE(base->DeleteMessage(2));

    TDialogVK dialog;
    EXPECT_FALSE(base->GetDialog(5, dialog));
    EXPECT_EQ(base->CountDialogs(0, 30), 1);

    EXPECT_TRUE(base->RebuildLatest());
    ASSERT_TRUE(base->GetDialog(5, dialog));
    EXPECT_EQ(dialog.MsgId, 1);
    EXPECT_EQ(dialog.Body, "old");
    EXPECT_EQ(dialog.Kind, kDialogRowConversation);
    EXPECT_EQ(base->CountDialogs(0, 30), 2);

    ASSERT_TRUE(base->DeletePeerMessages(5));
    ASSERT_TRUE(base->DeletePeerMessages(6));
    EXPECT_FALSE(base->RebuildLatest());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM latest;"), 0);
    EXPECT_FALSE(base->ClearLatest());
}

// A conversation is listed by its newest message the user can see, as the service lists it:
// hiding that message, by a save of its flags or a change of them, moves the row back to the one
// before it or takes the conversation off the list; showing one again brings the row forward.
TEST_F(DialogRows, AConversationIsListedByItsNewestVisibleMessage)
{
    Put(Msg(1, 5, 10, 0, "first"));
    Put(Msg(2, 5, 20, 0, "second"));
    Put(Msg(3, 6, 15, 0, "other"));
    ASSERT_TRUE(base->SetLatest(5, 2));
    ASSERT_TRUE(base->SetLatest(6, 3));
    const auto saveFlags = [&](int64_t id, int64_t user, int64_t date, uint32_t flags) {
        Put(Msg(id, user, date, flags));
    };
    const auto changeFlags = [&](int64_t id, int64_t, int64_t, uint32_t flags) {
        base->ChangeMessageFlags(id, kMsgDeleted, true);
        base->ChangeMessageFlags(id, kMsgSpam, true);
        if (flags != 0)
            base->ChangeMessageFlags(id, flags, false);
    };
    for (const auto &road : {std::function<void(int64_t, int64_t, int64_t, uint32_t)>(saveFlags),
                             std::function<void(int64_t, int64_t, int64_t, uint32_t)>(
                                 changeFlags)}) {
        struct Step {
            int64_t id, date;
            uint32_t flags;
            int64_t listed; // the message conversation 5 is listed by, 0 for none
        };
        const Step steps[] = {
            {2, 20, kMsgDeleted, 1}, {2, 20, 0, 2},          {1, 10, kMsgSpam, 2},
            {2, 20, kMsgDeleted, 0}, {1, 10, 0, 1},          {2, 20, 0, 2},
        };
        for (const Step &step : steps) {
            SCOPED_TRACE(testing::Message() << "message " << step.id << " flags " << step.flags);
            road(step.id, 5, step.date, step.flags);
            TDialogVK dialog;
            EXPECT_EQ(base->GetDialog(5, dialog), step.listed != 0);
            EXPECT_EQ(step.listed != 0 ? dialog.MsgId : 0, step.listed);
            TBaseSQL::TDialogList page;
            ASSERT_TRUE(base->LoadDialogs(&page, 0, 30));
            EXPECT_EQ(int32_t(page.size()), step.listed != 0 ? 2 : 1);
            EXPECT_EQ(base->CountDialogs(0, 30), int32_t(page.size()));
        }
    }

    // A change of the whole conversation's flags moves the row as one of a message does.
    ASSERT_TRUE(base->ChangePeerFlags(5, 0, kMsgDeleted, false, 0, false, false));
    TLatestVK latest;
    EXPECT_FALSE(base->GetLatest(5, latest));
    ASSERT_TRUE(base->ChangePeerFlags(5, 0, kMsgDeleted, true, 0, false, false));
    ASSERT_TRUE(base->GetLatest(5, latest));
    EXPECT_EQ(latest.MsgId, 2);

    // Told of a hidden message, the row stays; a rebuild lists by the visible ones too.
    Put(Msg(4, 5, 40, kMsgDeleted));
    EXPECT_FALSE(base->SetLatest(5, 4));
    ASSERT_TRUE(base->GetLatest(5, latest));
    EXPECT_EQ(latest.MsgId, 2);
    EXPECT_TRUE(base->RebuildLatest());
    ASSERT_TRUE(base->GetLatest(5, latest));
    EXPECT_EQ(latest.MsgId, 2);
}

// The conversations asked about again at a session's start: messages stored, none of them one the
// user can see, and no row. One with a visible message but no row yet (its history came before
// the list reached it) is shown once the list does.
TEST_F(DialogRows, OnlyConversationsOfHiddenMessagesWithoutARowShowNothing)
{
    const int64_t chat = ChatPeerBase + 3;
    struct Stored {
        int64_t id, user, chat;
        uint32_t flags;
    };
    const Stored messages[] = {
        {1, 5, 0, 0},           {2, 5, 0, kMsgDeleted}, // listed
        {3, 6, 0, kMsgDeleted},                         // nothing shown
        {4, 7, 0, kMsgDeleted}, {5, 7, 0, 0},           // history without a row yet
        {6, 8, 0, kMsgSpam},    {7, 8, 0, kMsgDeleted}, // nothing shown
        {8, 9, 3, kMsgDeleted},                         // a chat, nothing shown
        {9, -20, 0, kMsgDeleted},                       // a community, nothing shown
        {10, 0, 0, kMsgDeleted},                        // no conversation at all
    };
    for (const Stored &m : messages)
        Put(Msg(m.id, m.user, 10 * m.id, m.flags, QString(), m.chat));
    ASSERT_TRUE(base->SetLatest(5, 1));

    TSomeIdList peers;
    ASSERT_TRUE(base->LoadPeersShowingNothing(peers));
    std::vector<int64_t> ids;
    for (const TSomeIdRec &rec : peers)
        ids.push_back(rec.Id);
    EXPECT_EQ(ids, (std::vector<int64_t>{-20, 6, 8, chat}));
}

// A file kept before latest rows followed what the user can see has its rows corrected once, at
// its next open.
TEST_F(DialogRows, AFileKeptBeforeItsRowsFollowedHiddenMessagesIsCorrectedAtOpen)
{
    Put(Msg(1, 5, 10, 0));
    Put(Msg(2, 5, 20, 0));
    Put(Msg(3, 6, 15, 0));
    ASSERT_TRUE(base->SetLatest(5, 2));
    ASSERT_TRUE(base->SetLatest(6, 3));
    ASSERT_TRUE(base->Connection.exec("UPDATE messages SET flags=" + QString::number(kMsgSpam) +
                                      " WHERE msg_id IN (2, 3); DELETE FROM settings WHERE "
                                      "p='LatestShown';"));
    ASSERT_TRUE(reopen());
    TLatestVK latest;
    ASSERT_TRUE(base->GetLatest(5, latest));
    EXPECT_EQ(latest.MsgId, 1);
    EXPECT_FALSE(base->GetLatest(6, latest));
}

TEST_F(DialogRows, PagesComeNewestFirstWithAnInclusiveBound)
{
    // 31 conversations; two share a date and then go by message id.
    for (int64_t peer = 1; peer <= 31; ++peer) {
        const int64_t id = 1000 + peer;
        Put(Msg(id, 100 + peer, peer == 31 ? 30 : peer, 0, QString::number(peer)));
        ASSERT_TRUE(base->SetLatest(100 + peer, id));
    }
    EXPECT_EQ(base->CountDialogs(0, 30), 31);
    EXPECT_EQ(base->CountDialogs(1010, 30), 10);
    EXPECT_EQ(base->CountDialogs(0, 0), 0);

    TBaseSQL::TDialogList page;
    ASSERT_TRUE(base->LoadDialogs(&page, 0, 30));
    ASSERT_EQ(page.size(), 30u);
    EXPECT_EQ(page[0].PeerId, 131);
    EXPECT_EQ(page[1].PeerId, 130);
    EXPECT_EQ(page[29].PeerId, 102);
    EXPECT_EQ(page[0].UserId, 131);
    EXPECT_EQ(page[0].Date, 30);
    EXPECT_EQ(page[0].MsgId, 1031);

    TBaseSQL::TDialogList next;
    ASSERT_TRUE(base->LoadDialogs(&next, page.back().MsgId, 30));
    EXPECT_EQ(Peers(next), (std::vector<int64_t>{102, 101}));

    EXPECT_FALSE(base->LoadDialogs(nullptr, 0, 30));
}

TEST_F(DialogRows, RowsWithoutAUserAreNeitherCountedNorListedSoPagesStayFull)
{
    // The conversation without an author is the newest: cutting it after the query would leave
    // a short page that reads as the end of the store.
    for (int64_t peer = 1; peer <= 30; ++peer) {
        Put(Msg(peer, 100 + peer, peer, 0, "", 0));
        ASSERT_TRUE(base->SetLatest(100 + peer, peer));
    }
    Put(Msg(50, 0, 99, 0, "", 4));
    ASSERT_TRUE(base->SetLatest(ChatPeerBase + 4, 50));
    EXPECT_EQ(base->CountDialogs(0, 30), 30);
    TBaseSQL::TDialogList list;
    ASSERT_TRUE(base->LoadDialogs(&list, 0, 30));
    ASSERT_EQ(list.size(), 30u);
    EXPECT_EQ(list.front().PeerId, 130);
    EXPECT_EQ(base->CountDialogs(50, 30), 30);
}

TEST_F(DialogRows, ChatTitlesAndPartnersReachTheCaches)
{
    Put(User(5, "Ann", "Lee", 0));
    Put(Chat(3, "Team"));
    TMessageVK inChat = Msg(1, 5, 10, kMsgHasAction, "", 3);
    inChat.Action = TChatActionVK{kActionInviteUser, 42, "", ""};
    Put(inChat);
    Put(Msg(2, 5, 11, 0, "", 4)); // a chat without a stored row
    ASSERT_TRUE(base->SetLatest(ChatPeerBase + 3, 1));
    ASSERT_TRUE(base->SetLatest(ChatPeerBase + 4, 2));

    fake.Chats.clear();
    fake.Users.clear();
    TBaseSQL::TDialogList list;
    ASSERT_TRUE(base->LoadDialogs(&list, 0, 30));
    ASSERT_EQ(list.size(), 2u);
    ASSERT_EQ(fake.Chats.size(), 2u);
    EXPECT_EQ(fake.Chats[0].Rec.ChatId, 4);
    EXPECT_EQ(fake.Chats[0].Rec.Title, "");
    EXPECT_EQ(fake.Chats[1].Rec.ChatId, 3);
    EXPECT_EQ(fake.Chats[1].Rec.Title, "Team");
    EXPECT_FALSE(fake.Chats[0].Overwrite);
    EXPECT_FALSE(fake.Chats[1].Overwrite);

    // The partner was read into the user cache; the unknown member is asked for by name.
    ASSERT_FALSE(fake.Users.empty());
    EXPECT_EQ(fake.Users.back().Id, 5);
    EXPECT_EQ(list[1].ActionText, QStringView(kUnknownSenderName).toString());
    EXPECT_EQ(list[1].Action->MemberId, 42);
    EXPECT_EQ(fake.NameRequests, (std::vector<FakeStoreRequests::Name>{{42, 3}}));
    EXPECT_TRUE(fake.UserRequests.empty());
}

// The list's pages are read through the rows kept in order beside latest; whatever happens to the
// conversations and their messages, each page must be what a full sort of the joined rows gives,
// dates tied or out of line with ids, rows hidden and shown again, latest rows naming one message
// twice.
TEST_F(DialogRows, PagesAreWhatAFullSortGivesWhateverTheStoreWentThrough)
{
    std::mt19937 random(7);
    const auto pick = [&](int64_t low, int64_t high) {
        return std::uniform_int_distribution<int64_t>(low, high)(random);
    };
    std::vector<int64_t> ids; // every message saved, deleted or not
    int64_t next = 1000;
    // A new message; the conversation's latest row follows it unless told otherwise.
    const auto message = [&](int64_t user, int64_t chat, int64_t date, bool latest) {
        next += pick(1, 3);
        Put(Msg(next, user, date, 0, "", chat));
        ids.push_back(next);
        if (latest)
            base->SetLatest(chat > 0 ? ChatPeerBase + chat : user, next);
    };
    const auto pickId = [&] { return ids[size_t(pick(0, int64_t(ids.size()) - 1))]; };

    // In line: dates grow with ids, a few tied.
    for (int i = 0; i < 40; ++i)
        message(100 + i % 15, 0, 5000 + i / 2, true);
    expectSortedPages();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM dialogs_order WHERE aside<>0;"), 0);

    for (int step = 0; step < 240; ++step) {
        if (step % 60 == 30)
            base->StartTransaction();
        const int64_t user = pick(100, 114);
        switch (pick(0, 11)) {
        case 0: // dated before other conversations' latest messages
            message(user, 0, 5000 + pick(-30, 30), true);
            break;
        case 1: // in a group chat, now and then without an author
            message(pick(0, 3) == 0 ? 0 : user, pick(1, 3), 5000 + pick(0, 60), true);
            break;
        case 2: // history below the latest row
            message(user, 0, 4000 + pick(0, 20), false);
            break;
        case 3: { // a conversation's latest message deleted, hiding it, and sometimes back
            const int64_t id = pickId();
            TMessageVK stored;
            const bool had = base->GetMessage(id, stored, false, false);
            ASSERT_TRUE(base->DeleteMessage(id));
            if (had && pick(0, 1) == 0) {
                stored.Flags &= ~uint32_t(kMsgHasTitle);
                Put(stored);
            }
            break;
        }
        case 4: // a latest row naming another conversation's message
            base->SetLatest(user, pickId());
            break;
        case 5:
            ASSERT_TRUE(base->DeleteLatest(user));
            break;
        case 6:
            ASSERT_TRUE(base->DeletePeerMessages(user));
            break;
        case 7: { // to the trash and one message back
            TBaseSQL::TMsgList history;
            ASSERT_TRUE(base->LoadMessages(&history, user, 0, 0, true, false, false));
            if (base->TrashPeerMessages(user) && pick(0, 1) == 0) {
                const size_t back = size_t(pick(0, int64_t(history.size()) - 1));
                ASSERT_TRUE(base->RestoreMessage(user, history[back].Id));
            }
            break;
        }
        case 8:
            if (!base->Connection.inTransaction() || pick(0, 3) == 0)
                base->RebuildLatest();
            break;
        default: // the usual new message, newest by id and date
            message(user, 0, 6000 + next, true);
            break;
        }
        if (step % 60 == 59) {
            ASSERT_TRUE(base->Commit());
        }
        if (step % 20 == 19)
            expectSortedPages();
    }

    // A file without the rows in order, without one of what keeps them, or with one of them in
    // another form, has them made anew.
    for (const char *loss :
         {"DROP TABLE dialogs_order;", "DROP TRIGGER dialogs_order_move;",
          "DROP TRIGGER dialogs_order_message; CREATE TRIGGER dialogs_order_message AFTER INSERT "
          "ON messages WHEN NEW.peer_id<>0 AND NEW.user_id<>0 BEGIN SELECT 1; END;"}) {
        SCOPED_TRACE(loss);
        ASSERT_TRUE(base->Connection.exec(loss));
        ASSERT_TRUE(reopen());
        expectSortedPages();
        message(100, 0, 7000 + next, true);
        expectSortedPages();
        // The latest row before its message.
        next += 5;
        ASSERT_TRUE(base->SetLatest(101, next));
        Put(Msg(next, 101, 7000 + next, 0, "", 0));
        ids.push_back(next);
        expectSortedPages();
        ASSERT_TRUE(derivedTablesMade());
        expectSortedPages();
        message(102, 0, 100, true);
        expectSortedPages();
    }
}

// A table made anew at open holds what the triggers kept while the same conversations came in the
// order of their ids: a latest message dated in the past puts only itself aside, not every
// conversation below it, whose pages would then each read the whole table.
TEST_F(DialogRows, ARebuiltOrderIsWhatTheTriggersKept)
{
    const auto snapshot = [&] {
        std::vector<Row> rows;
        SqlQuery q(base->Connection);
        for (bool row = q.open("SELECT peer_id, msg_id, msg_dt, aside FROM dialogs_order ORDER BY "
                               "peer_id;") &&
                        !q.eof();
             row; row = q.next())
            rows.emplace_back(q.int64At(0), q.int64At(1), q.int64At(2), q.int64At(3));
        return rows;
    };
    struct Case {
        const char *name;
        std::function<int64_t(int64_t)> date; // of the i-th conversation's latest message
    } cases[] = {
        {"the newest dated in the past", [](int64_t i) { return i == 299 ? 100 : 5000 + i; }},
        {"one in the middle dated in the past", [](int64_t i) { return i == 150 ? 100 : 5000 + i; }},
        {"one in the middle dated ahead", [](int64_t i) { return i == 150 ? 9000 : 5000 + i; }},
        {"dates in a saw", [](int64_t i) { return 5000 + (i % 7) * 10 + i / 7; }},
        {"ties", [](int64_t i) { return 5000 + i / 5; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(reopen());
        ASSERT_TRUE(base->Connection.exec("DELETE FROM latest; DELETE FROM messages;"));
        for (int64_t i = 0; i < 300; ++i) {
            Put(Msg(1000 + i, 100 + i, c.date(i), 0));
            ASSERT_TRUE(base->SetLatest(100 + i, 1000 + i));
        }
        const std::vector<Row> kept = snapshot();
        ASSERT_EQ(kept.size(), 300u);
        expectSortedPages();

        ASSERT_TRUE(base->Connection.exec("DROP TABLE dialogs_order;"));
        ASSERT_TRUE(reopen());
        ASSERT_TRUE(derivedTablesMade());
        EXPECT_EQ(snapshot(), kept);
        expectSortedPages();
    }
}

// A page deep in a long list must not sort every conversation: no step of it reads a table or
// the joined rows whole.
TEST_F(DialogRows, PagesReadOnlyTheirRowsAndThoseAside)
{
    for (const int64_t bound : {int64_t(0), int64_t(5000)}) {
        SCOPED_TRACE(bound);
        QString plan;
        SqlQuery q(base->Connection);
        for (bool row =
                 q.open("EXPLAIN QUERY PLAN " + TBaseSQL::DialogsPageSql(bound, 30)) && !q.eof();
             row; row = q.next())
            plan += q.textAt(q.columnCount() - 1) + "\n";
        ASSERT_FALSE(plan.isEmpty());
        for (const QString &line : plan.split('\n'))
            EXPECT_FALSE(line.startsWith("SCAN") && !line.startsWith("SCAN ("))
                << plan.toStdString();
    }
}

} // namespace

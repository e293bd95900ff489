/*
 * Checks the queue of outgoing messages: which one is sent next, how a whole queue is failed, and
 * how queued messages show up in the conversation list and in a single conversation. Tests put
 * rows into the queue table by passing kind 2 to Put, and their flags decide how each query treats
 * them. At most one message per conversation is offered for sending, the oldest that is ready.
 */
#include "message_store_fixture.h"

#include <gtest/gtest.h>

#include <map>

namespace
{

using QueueQueries = MessageStoreFixture;

// A row needs both bits to be picked for sending; one alone is not enough.
constexpr uint32_t kReady = kMsgOutgoing | kMsgLocal;
// Larger than 4294967295, so an id cut to 32 bits anywhere on the way would fail the comparisons.
constexpr int64_t kLocal = 5000000000;

TEST_F(QueueQueries, TheOldestReadyMessageOfEachConversationGoesNext)
{
    // a < b < c: a and c in conversation 5, b in 6.
    Put(Msg(kLocal + 1, 5, 10, kReady, "a"), 2);
    Put(Msg(kLocal + 2, 6, 11, kReady, "b"), 2);
    Put(Msg(kLocal + 3, 5, 12, kReady, "c"), 2);
    // Being sent, and failed: neither goes.
    Put(Msg(kLocal + 4, 7, 13, kReady | kMsgQueueBusy), 2);
    Put(Msg(kLocal + 5, 8, 14, kReady | kMsgFailed), 2);
    // Not outgoing, not local.
    Put(Msg(kLocal + 6, 9, 15, kMsgLocal), 2);
    Put(Msg(kLocal + 7, 9, 15, kMsgOutgoing), 2);

    TBaseSQL::TMsgList next;
    ASSERT_TRUE(base->NextToSend(&next));
    // Conversation 5 offers only its first message, and the third has to wait. Conversations 7, 8
    // and 9 have no ready row.
    EXPECT_EQ(Ids(next), (std::vector<int64_t>{kLocal + 1, kLocal + 2}));
    EXPECT_EQ(next[0].Body, "a");
    EXPECT_EQ(next[1].UserId, 6);

    // Only a row that is being sent makes a conversation busy. Waiting rows, as in 5, and failed
    // ones, as in 8, do not.
    EXPECT_TRUE(base->PeerQueueBusy(7));
    EXPECT_FALSE(base->PeerQueueBusy(5));
    EXPECT_FALSE(base->PeerQueueBusy(8));

    // Once its failed bit is cleared, the failed message is ready again.
    ASSERT_TRUE(base->ChangeMessageFlags(kLocal + 5, kMsgFailed, true, 2));
    next.clear();
    ASSERT_TRUE(base->NextToSend(&next));
    EXPECT_EQ(Ids(next), (std::vector<int64_t>{kLocal + 1, kLocal + 2, kLocal + 5}));
    EXPECT_FALSE(base->NextToSend(nullptr));

    // Rows held back are passed over: their conversation's next ready one goes.
    next.clear();
    ASSERT_TRUE(base->NextToSend(&next, {kLocal + 1, kLocal + 2}));
    // With the first two held back, conversation 5 offers its third message and 6 has nothing
    // left.
    EXPECT_EQ(Ids(next), (std::vector<int64_t>{kLocal + 3, kLocal + 5}));
}

TEST_F(QueueQueries, FailingAllLeavesNothingBeingSent)
{
    // With an empty queue there is nothing to change, and that is reported as false.
    EXPECT_FALSE(base->FailAllQueued());
    Put(Msg(kLocal + 1, 5, 10, kReady | kMsgQueueBusy), 2);
    Put(Msg(kLocal + 2, 5, 11, kReady), 2);
    // The top bit shows that flags are kept as unsigned 32-bit values; read as signed they would
    // come back negative.
    Put(Msg(kLocal + 3, 6, 11, kReady | kMsgFailed | 0x80000000u), 2);
    EXPECT_TRUE(base->FailAllQueued());
    // The busy bit is gone and the failed bit has taken its place, while the other bits stay as
    // they were.
    EXPECT_EQ(flagsOf(kLocal + 1, "mqueue"), kReady | kMsgFailed);
    EXPECT_EQ(flagsOf(kLocal + 2, "mqueue"), kReady | kMsgFailed);
    EXPECT_EQ(flagsOf(kLocal + 3, "mqueue"), kReady | kMsgFailed | 0x80000000u);
    EXPECT_FALSE(base->PeerQueueBusy(5));
    TBaseSQL::TMsgList next;
    ASSERT_TRUE(base->NextToSend(&next));
    EXPECT_TRUE(next.empty());
}

TEST_F(QueueQueries, QueuedConversationsReplaceTheirListEntries)
{
    Put(Msg(100, 5, 50, 0, "stored"));
    Put(Msg(200, 6, 60, 0, "other"));
    ASSERT_TRUE(base->SetLatest(5, 100));
    ASSERT_TRUE(base->SetLatest(6, 200));
    Put(Msg(kLocal + 1, 5, 70, kReady, "first queued"), 2);
    Put(Msg(kLocal + 2, 5, 71, kReady, "second queued"), 2);

    TBaseSQL::TDialogList list;
    ASSERT_TRUE(base->LoadDialogs(&list, 0, 30));
    // Works on the list loaded just before, so the order of the two calls matters. The entry for
    // message 100 gives way to one for the newest queued message at the end, which leaves two
    // entries and not three.
    ASSERT_TRUE(base->LoadQueuedDialogs(&list));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].PeerId, 6);
    EXPECT_EQ(list[1].PeerId, 5);
    EXPECT_EQ(list[1].MsgId, kLocal + 2);
    EXPECT_EQ(list[1].Body, "second queued");
    // Dated when it was written, not when the list was read.
    EXPECT_EQ(list[1].Date, 71);

    TDialogVK queued;
    ASSERT_TRUE(base->GetQueuedDialog(5, queued));
    EXPECT_EQ(queued.MsgId, kLocal + 2);
    EXPECT_EQ(queued.Date, 71);
    EXPECT_FALSE(base->GetQueuedDialog(6, queued));
    EXPECT_FALSE(base->LoadQueuedDialogs(nullptr));
}

TEST_F(QueueQueries, AConversationsQueueInEitherOrder)
{
    Put(Msg(kLocal + 1, 5, 10, kReady, "one"), 2);
    Put(Msg(kLocal + 3, 5, 12, kReady | kMsgFailed, "three"), 2);
    // Stored after the third message, so the order checked below cannot come from the order of
    // insertion.
    Put(Msg(kLocal + 2, 5, 11, kReady | kMsgFailed, "two"), 2);
    Put(Msg(kLocal + 4, 6, 13, kReady), 2);

    // The view's call: the queue goes before the loaded history, newest first, each message
    // dated when it was written, not when it was read.
    TBaseSQL::TMsgList view{Msg(90, 5, 9, 0)};
    ASSERT_TRUE(base->LoadQueue(&view, 5, true, true, true, false));
    EXPECT_EQ(Ids(view), (std::vector<int64_t>{kLocal + 3, kLocal + 2, kLocal + 1, 90}));
    EXPECT_EQ(view[0].Date, 12);
    EXPECT_EQ(view[2].Date, 10);

    TBaseSQL::TMsgList appended;
    ASSERT_TRUE(base->LoadQueue(&appended, 5, false, false, false, false));
    EXPECT_EQ(Ids(appended), (std::vector<int64_t>{kLocal + 3, kLocal + 2, kLocal + 1}));
    EXPECT_EQ(appended[2].Date, 10);
    EXPECT_FALSE(base->LoadQueue(nullptr, 5, false, false, false, false));

    TSomeIdList ids;
    ASSERT_TRUE(base->LoadQueueIds(&ids, 5, 0));
    // Loading into the same list again must not double the ids: the count stays 3.
    ASSERT_TRUE(base->LoadQueueIds(&ids, 5, 0));
    ASSERT_EQ(ids.Count(), 3);
    EXPECT_EQ(ids[0].Id, kLocal + 1);
    EXPECT_EQ(ids[2].Id, kLocal + 3);
    TSomeIdList failed;
    // A row has to carry all the bits asked for. The first message is outgoing but has not failed,
    // so it is left out.
    ASSERT_TRUE(base->LoadQueueIds(&failed, 5, kMsgFailed | kMsgOutgoing));
    ASSERT_EQ(failed.Count(), 2);
    EXPECT_EQ(failed[0].Id, kLocal + 2);
    EXPECT_FALSE(base->LoadQueueIds(nullptr, 5, 0));

    // Every conversation's, by peer; one without such a row is absent.
    std::map<int64_t, TSomeIdList> byPeer;
    ASSERT_TRUE(base->LoadQueueIdsByPeer(&byPeer, kMsgFailed));
    // The size is checked first, because looking up a missing peer with [] would add it to the
    // map.
    ASSERT_EQ(byPeer.size(), 1u);
    ASSERT_EQ(byPeer[5].Count(), 2);
    EXPECT_EQ(byPeer[5][0].Id, kLocal + 2);
    EXPECT_EQ(byPeer[5][1].Id, kLocal + 3);
    byPeer.clear();
    ASSERT_TRUE(base->LoadQueueIdsByPeer(&byPeer, 0));
    ASSERT_EQ(byPeer.size(), 2u);
    EXPECT_EQ(byPeer[5].Count(), 3);
    ASSERT_EQ(byPeer[6].Count(), 1);
    EXPECT_EQ(byPeer[6][0].Id, kLocal + 4);
    EXPECT_FALSE(base->LoadQueueIdsByPeer(nullptr, 0));
}

} // namespace

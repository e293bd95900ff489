#include "client/long_poll.h"

#include "cache_fixture.h"
#include "client/exchanger.h"
#include "foundation/log.h"
#include "foundation/timers.h"
#include "foundation/vk_constants.h"
#include "sent_requests.h"
#include "store/velto_opts.h"
#include "support/qt_printers.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using torva::test::SentRequests;

// Mute answers reach the exchanger's mute cache, as the program wires the answer parser.
struct SilenceRoute : TClientCaches {
    TSilenceCache *Cache = nullptr;
    void SetOnline(int64_t, const TOnlineInfo &) override {}
    void ClearSilence() override { Cache->Clear(); }
    void SetSilence(int64_t peerId, int64_t disabledUntil, bool sound) override
    {
        Cache->SetSilence(peerId, disabledUntil, sound);
    }
};

class LongPollTest : public CacheFixture
{
protected:
    static constexpr int64_t kUser = 5;
    static constexpr int64_t kOther = 6;
    static constexpr int64_t kChatId = 3;
    static constexpr int64_t kChat = ChatPeerBase + kChatId;

    void SetUp() override
    {
        CacheFixture::SetUp();
        saved_ = {VeltoOpts, Exchanger, ClientVK, AccData.LongPollSrv, VeltoWork.LongPollFailTime};
        VeltoOpts = &opts;
        Exchanger = &exchanger;
        base->FetchQueue = &exchanger;
        client = std::make_unique<TClientVK>();
        silence.Cache = exchanger.SilenceCache.get();
        client->Caches = &silence;
        ClientVK = client.get();
        AccData.LongPollSrv = {"lp.example/im", "KEY", 100, 0};
        VeltoWork.LongPollFailTime = 0;

        poll.OnFlags = [this](TLongPoll *, int64_t id, uint32_t flags) {
            log("flags " + std::to_string(id) + " " + std::to_string(flags));
        };
        poll.OnRestored = [this](TLongPoll *, int64_t id) {
            log("restored " + std::to_string(id));
        };
        poll.OnRead = [this](TLongPoll *, int64_t peer, int64_t local, bool out) {
            log("read " + std::to_string(peer) + " " + std::to_string(local) +
                (out ? " out" : " in"));
        };
        poll.OnNewMessage = [this](TLongPoll *, int64_t id) { log("new " + std::to_string(id)); };
        poll.OnUserOnline = [this](TLongPoll *, int64_t id) {
            log("online " + std::to_string(id));
        };
        poll.OnUserOffline = [this](TLongPoll *, int64_t id) {
            log("offline " + std::to_string(id));
        };
        poll.OnTyping = [this](TLongPoll *, int64_t user, int64_t chat) {
            log("typing " + std::to_string(user) + " " + std::to_string(chat));
        };
    }

    void TearDown() override
    {
        // A receiver must not hear of rows whose commit may still fail.
        EXPECT_FALSE(raisedInTransaction);
        ClientVK = saved_.Client;
        client.reset();
        Exchanger = saved_.Exchanger;
        VeltoOpts = saved_.Opts;
        AccData.LongPollSrv = saved_.Srv;
        VeltoWork.LongPollFailTime = saved_.FailTime;
        CacheFixture::TearDown();
    }

    void log(const std::string &line)
    {
        if (base->Connection.inTransaction())
            raisedInTransaction = true;
        events.push_back(line);
    }

    std::vector<std::string> takeEvents() { return std::exchange(events, {}); }

    // The requests that went out, as "tag data1" plus the named parameter's value.
    std::vector<std::string> sent(const QString &param = QString())
    {
        std::vector<std::string> list;
        for (const auto &s : requests.drain()) {
            std::string line =
                std::to_string(s.Request.Tag) + " " + std::to_string(s.Request.Data1);
            if (!param.isEmpty())
                line += " " + QUrlQuery(s.Request.Params)
                                  .queryItemValue(param, QUrl::FullyDecoded)
                                  .toStdString();
            list.push_back(line);
        }
        return list;
    }

    bool parse(const char *body) { return poll.ParseUpdates(QByteArray(body)); }

    static TMessageVK Msg(int64_t id, int64_t userId, uint32_t flags, int64_t chatId = 0)
    {
        TMessageVK m;
        m.Id = id;
        m.UserId = userId;
        m.ChatId = chatId;
        m.Date = 1600000000 + id;
        m.Flags = flags;
        m.Body = "text " + QString::number(id);
        return m;
    }

    using PeerStoreFixture::Put;
    void Put(TMessageVK m, uint8_t kind = 0) { ASSERT_TRUE(base->SaveMessage(m.Id, m, kind)); }

    // -1 when the table has no such row.
    int64_t flagsOf(int64_t msgId, const char *table = "messages")
    {
        return scalar(QString("SELECT flags FROM %1 WHERE msg_id=%2;").arg(table).arg(msgId));
    }

    bool stored(int64_t msgId, TMessageVK &msg)
    {
        msg = TMessageVK();
        return base->GetMessage(msgId, msg, false, false, 0);
    }

    void cacheUser(int64_t id) { exchanger.UserCache->PutUser(User(id, "Ann", "Lee", 0)); }

    SentRequests requests;
    TMultiTimers timers;
    TVeltoOpts opts;
    TExchanger exchanger{timers};
    std::unique_ptr<TClientVK> client;
    SilenceRoute silence;
    TLongPoll poll{timers};
    std::vector<std::string> events;
    bool raisedInTransaction = false;

private:
    struct Saved {
        TVeltoOpts *Opts = nullptr;
        TExchanger *Exchanger = nullptr;
        TClientVK *Client = nullptr;
        TLongPollSrv Srv;
        int64_t FailTime = 0;
    } saved_;
};

using Events = std::vector<std::string>;
using Lines = std::vector<std::string>;

TEST(LongPollFlags, ServiceBitsMapToLocalBits)
{
    struct Case {
        int64_t LpFlags;
        uint32_t Flags;
    };
    const Case cases[] = {
        {0, 0},
        {1, kMsgUnread},
        {2, kMsgOutgoing},
        {8, kMsgImportant},
        {64, kMsgSpam},
        {128, kMsgDeleted},
        {1 | 2 | 8 | 64 | 128, kMsgUnread | kMsgOutgoing | kMsgImportant | kMsgSpam | kMsgDeleted},
        // media, fixed, chat and hidden bits have no local meaning
        {4 | 16 | 32 | 256 | 512 | 65536, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.LpFlags);
        EXPECT_EQ(TLongPoll::MapFlags(c.LpFlags), c.Flags);
    }
}

TEST(LongPollFlags, ChangesTouchOnlyUnreadImportantDeletedAndSpam)
{
    constexpr uint32_t kOwn = kMsgOutgoing | kMsgHasTitle | kMsgAttachPhoto;
    struct Case {
        int32_t Code;
        int64_t LpFlags;
        uint32_t Before;
        uint32_t After;
    };
    const Case cases[] = {
        // replace: present bits set, absent ones cleared, others kept
        {1, 1 | 2, kOwn | kMsgImportant, kOwn | kMsgUnread},
        {1, 0, kOwn | kMsgUnread | kMsgImportant | kMsgDeleted | kMsgSpam, kOwn},
        {1, 8 | 64 | 128, kOwn, kOwn | kMsgImportant | kMsgSpam | kMsgDeleted},
        // set
        {2, 128, kOwn | kMsgUnread, kOwn | kMsgUnread | kMsgDeleted},
        {2, 2 | 4, kMsgUnread, kMsgUnread},
        // reset
        {3, 1 | 128, kOwn | kMsgUnread | kMsgDeleted | kMsgImportant, kOwn | kMsgImportant},
        {3, 2, kOwn, kOwn},
        // any other code changes nothing
        {0, 1, kOwn, kOwn},
        {4, 128, kOwn, kOwn},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.Code << " " << c.LpFlags);
        EXPECT_EQ(TLongPoll::ChangeFlags(c.Code, c.LpFlags, c.Before), c.After);
    }
}

TEST(LongPollFlags, BodiesTurnLineBreaksAndEntitiesIntoText)
{
    EXPECT_EQ(TLongPoll::DecodeBody("a<br>b<BR>c<bR>d"), "a\r\nb\r\nc\r\nd");
    EXPECT_EQ(TLongPoll::DecodeBody("&lt;br&gt; &amp; &quot;x&quot;"), "<br> & \"x\"");
    EXPECT_EQ(TLongPoll::DecodeBody("<br/> stays"), "<br/> stays");
}

TEST_F(LongPollTest, FlagUpdatesChangeStoredRowsAndAnnounceThem)
{
    Put(Msg(10, kUser, kMsgUnread));
    Put(Msg(11, kUser, kMsgOutgoing));
    Put(Msg(12, kUser, 0));
    Put(Msg(13, kUser, kMsgDeleted));
    Put(Msg(14, kUser, 0));  // its conversation keeps visible messages
    Put(Msg(20, kOther, 0)); // the last visible message of its conversation

    ASSERT_TRUE(parse(R"({"ts":101,"updates":[
        [0,12],
        [0,13],
        [1,11,3],
        [2,10,8],
        [3,10,1],
        [2,20,128],
        [2,14,128],
        [2,999,128]]})"));

    EXPECT_EQ(flagsOf(12), kMsgDeleted);
    EXPECT_EQ(flagsOf(13), kMsgDeleted);
    EXPECT_EQ(flagsOf(11), kMsgOutgoing | kMsgUnread);
    EXPECT_EQ(flagsOf(10), kMsgImportant);
    EXPECT_EQ(flagsOf(20), kMsgDeleted);
    EXPECT_EQ(flagsOf(999), -1);
    EXPECT_EQ(takeEvents(), (Events{"flags 12 32", "flags 11 3", "flags 10 6", "flags 10 4",
                                    "flags 20 32", "flags 14 32"}));
    // Only the conversation left without a visible message asks for its newest one.
    EXPECT_EQ(sent("user_id"), (Lines{"406 6 6"}));
}

// Marked unread on another device, a read message is unread here too, and a later copy of it
// from an answer made before the mark does not read it again.
TEST_F(LongPollTest, AReadMessageMarkedUnreadAgainStaysUnread)
{
    Put(Msg(10, kUser, 0));
    ASSERT_TRUE(parse(R"({"updates":[[2,10,1]]})"));
    EXPECT_EQ(flagsOf(10), kMsgUnread);
    EXPECT_EQ(takeEvents(), (Events{"flags 10 2"}));
    TMessageVK olderCopy = Msg(10, kUser, 0);
    base->SaveMessage(olderCopy.Id, olderCopy);
    EXPECT_EQ(flagsOf(10), kMsgUnread);
}

TEST_F(LongPollTest, MessagesTakenOutOfTheTrashComeBackWithTheirConversation)
{
    Put(Msg(30, kUser, kMsgDeleted), 1);
    Put(Msg(31, kUser, kMsgDeleted), 1);
    Put(Msg(40, kUser, kMsgDeleted, kChatId), 1);
    Put(Msg(41, kUser, 0), 1); // nothing to reset
    Put(Msg(43, kOther, 0), 1);
    TChatVK chat = Chat(kChatId, "Team");
    Put(chat);
    ASSERT_TRUE(base->TrashChat(kChatId));
    TChatVK back;
    ASSERT_FALSE(base->GetChat(kChatId, back));

    ASSERT_TRUE(parse(
        R"({"updates":[[3,31,128],[3,30,128],[3,40,129],[3,41,128],[2,43,128],[2,42,128]]})"));

    for (int64_t id : {30, 31, 40}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(flagsOf(id), 0);
        EXPECT_EQ(flagsOf(id, "xdmsgs"), -1);
    }
    EXPECT_EQ(flagsOf(41, "messages"), -1);
    // A deletion inside the trash brings nothing back.
    EXPECT_EQ(flagsOf(43, "xdmsgs"), kMsgDeleted);
    EXPECT_EQ(flagsOf(43, "messages"), -1);
    TLatestVK latest;
    ASSERT_TRUE(base->GetLatest(kUser, latest));
    EXPECT_EQ(latest.MsgId, 31);
    EXPECT_TRUE(base->GetChat(kChatId, back));
    // One notice per conversation, with its newest message; none for trash rows themselves.
    EXPECT_EQ(takeEvents(), (Events{"restored 31", "restored 40"}));
    EXPECT_EQ(exchanger.Restored.Count(), 0);
    EXPECT_EQ(exchanger.RestoredMax.Count(), 0);
}

TEST_F(LongPollTest, NewMessagesAreStoredFromTheEventWhenEverythingIsKnown)
{
    cacheUser(kUser);
    cacheUser(kOther);
    exchanger.ChatCache->PutChat(Chat(kChatId, "Team"), true);

    struct Case {
        const char *Name;
        const char *Event;
        int64_t Id;
        int64_t UserId;
        int64_t ChatId;
        uint32_t Flags;
        QString Body;
    };
    const Case cases[] = {
        {"dialog, punctuation title", R"([4,50,1,5,1600000050," ... ","hi<br>there &amp; you",{}])",
         50, kUser, 0, kMsgUnread, "hi\r\nthere & you"},
        {"dialog, titled", R"([4,51,"3","5","1600000051"," Trip ","plan",{"emoji":"1"}])", 51,
         kUser, 0, kMsgUnread | kMsgOutgoing | kMsgHasTitle | kMsgHasEmoji, "Trip\r\nplan"},
        {"negative numbers read as their size", R"([4,-52,-2,6,-1600000052,"","out"])", 52, kOther,
         0, kMsgOutgoing, "out"},
        {"chat, title unused", R"([4,53,1,2000000003,1600000053,"Team","yo",{"from":"6"}])", 53,
         kOther, kChatId, kMsgUnread, "yo"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const QByteArray body = QByteArray(R"({"pts":7,"updates":[)") + c.Event + "]}";
        ASSERT_TRUE(poll.ParseUpdates(body));
        TMessageVK msg;
        ASSERT_TRUE(stored(c.Id, msg));
        EXPECT_EQ(msg.UserId, c.UserId);
        EXPECT_EQ(msg.ChatId, c.ChatId);
        EXPECT_EQ(msg.Flags, c.Flags);
        EXPECT_EQ(msg.Body, c.Body);
        EXPECT_EQ(msg.Date, 1600000000 + c.Id);
        TLatestVK latest;
        ASSERT_TRUE(base->GetLatest(MakePeerId(c.ChatId, c.UserId), latest));
        EXPECT_EQ(latest.MsgId, c.Id);
        EXPECT_EQ(takeEvents(), Events{"new " + std::to_string(c.Id)});
    }
    EXPECT_FALSE(exchanger.IsFetching());
    EXPECT_TRUE(sent().empty());
}

TEST_F(LongPollTest, NewMessagesThatNeedMoreAreFetchedOneAtATime)
{
    cacheUser(kUser);
    exchanger.ChatCache->PutChat(Chat(kChatId, "Team"), true);
    opts.Opts.CurPts.Value = 5;
    AccData.LongPollSrv.Pts = 5;

    ASSERT_TRUE(parse(R"({"pts":9,"updates":[
        [4,60,1,5,1600000060,"","photo",{"attach1_type":"photo"}],
        [4,61,1,7,1600000061,"","who?"],
        [4,62,1,2000000003,1600000062,"","no sender"],
        [4,63,1,2000000003,1600000063,"","unknown sender",{"from":"8"}],
        [4,64,1,2000000004,1600000064,"","unknown chat",{"from":"5"}],
        [4,65,1,0,1600000065,"","no peer"]]})"));

    for (int64_t id = 60; id <= 65; ++id)
        EXPECT_EQ(flagsOf(id), -1) << id;
    EXPECT_TRUE(takeEvents().empty());
    EXPECT_EQ(exchanger.FetchList.Count(), 6);
    // Each holds the position where the poll stood before the answer that announced it.
    EXPECT_EQ(exchanger.FetchList[0].Pts, 5);
    // The position waits for the fetches of this answer.
    EXPECT_EQ(opts.Opts.CurPts.Value, 5);
    EXPECT_EQ(sent("message_ids"), (Lines{"405 60 60"}));

    for (int64_t id = 60; id < 65; ++id)
        exchanger.FetchDone(id);
    EXPECT_EQ(opts.Opts.CurPts.Value, 5);
    exchanger.FetchDone(65);
    EXPECT_EQ(opts.Opts.CurPts.Value, 9);

    // With nothing pending the answer's own pts is kept at once.
    ASSERT_TRUE(parse(R"({"ts":200,"pts":12})"));
    EXPECT_EQ(opts.Opts.CurPts.Value, 12);
    EXPECT_EQ(AccData.LongPollSrv.Ts, 200);
    // And never moves back.
    ASSERT_TRUE(parse(R"({"pts":11})"));
    EXPECT_EQ(opts.Opts.CurPts.Value, 12);
    EXPECT_EQ(AccData.LongPollSrv.Pts, 11);
}

// An answer whose changes the store does not keep, because its transaction can't begin or its
// commit fails, moves no position: the next poll asks from the same ts, the saved pts stays, and
// no message is fetched under the answer's pts, whose fetch would save it. Nobody hears of the
// changes, and the next poll waits as after a failed request. Once the store keeps it, the same
// answer moves everything on.
TEST_F(LongPollTest, AnAnswerTheStoreDoesNotKeepIsAskedForAgainFromTheSamePlace)
{
    cacheUser(kUser);
    const QByteArray answer = R"({"ts":300,"pts":9,"updates":[[3,90,1],[0,91],
        [4,92,1,5,1600000092,"","photo",{"attach1_type":"photo"}]]})";
    for (const auto way : {RefusedTransactions::TWay::Commit, RefusedTransactions::TWay::Begin}) {
        SCOPED_TRACE(int(way));
        Put(Msg(90, kUser, kMsgUnread));
        Put(Msg(91, kUser, 0));
        ASSERT_TRUE(base->Connection.exec("UPDATE messages SET flags=2 WHERE msg_id=90;"
                                          "UPDATE messages SET flags=0 WHERE msg_id=91;"));
        AccData.LongPollSrv.Ts = 100;
        AccData.LongPollSrv.Pts = 3;
        opts.Opts.CurPts.Value = 3;
        poll.Restart();
        {
            const RefusedTransactions refused(*base, way);
            ASSERT_TRUE(poll.ParseUpdates(answer));
        }
        EXPECT_EQ(AccData.LongPollSrv.Ts, 100);
        EXPECT_EQ(AccData.LongPollSrv.Pts, 3);
        EXPECT_EQ(opts.Opts.CurPts.Value, 3);
        EXPECT_EQ(flagsOf(90), kMsgUnread);
        EXPECT_EQ(flagsOf(91), 0);
        EXPECT_TRUE(takeEvents().empty());
        EXPECT_FALSE(exchanger.IsFetching());
        EXPECT_TRUE(timers.IsEnabled(poll.PollTimer));
        EXPECT_EQ(timers.GetInterval(poll.PollTimer), TLongPoll::kRetryInterval);
        poll.DoPoll();
        const auto polls = requests.drain();
        ASSERT_EQ(polls.size(), 1u);
        EXPECT_TRUE(polls[0].Request.Url.contains("&ts=100&"))
            << polls[0].Request.Url.toStdString();

        ASSERT_TRUE(poll.PollAnswered("KEY"));
        ASSERT_TRUE(poll.ParseUpdates(answer));
        EXPECT_EQ(AccData.LongPollSrv.Ts, 300);
        EXPECT_EQ(AccData.LongPollSrv.Pts, 9);
        EXPECT_EQ(flagsOf(90), 0);
        EXPECT_EQ(flagsOf(91), kMsgDeleted);
        EXPECT_EQ(takeEvents(), (Events{"flags 90 0", "flags 91 32"}));
        EXPECT_EQ(sent("message_ids"), Lines{"405 92 92"});
        // The fetch moves the saved position when it is done.
        EXPECT_EQ(opts.Opts.CurPts.Value, 3);
        exchanger.FetchDone(92);
        EXPECT_EQ(opts.Opts.CurPts.Value, 9);
        ASSERT_TRUE(base->Connection.exec("DELETE FROM messages;"));
    }
}

TEST_F(LongPollTest, TheEchoOfAMessageBeingSentIsLeftToTheSendAnswer)
{
    cacheUser(kUser);
    TMessageVK queued = Msg(LocalMsgIdBase + 123, kUser, kMsgLocal | kMsgOutgoing | kMsgUnread);
    Put(queued, 2);
    Put(Msg(70, kUser, 0));

    ASSERT_TRUE(parse(R"({"updates":[
        [4,71,3,5,1600000071,"","echo",{},123],
        [4,70,1,5,1600000070,"","again",{},0],
        [4,72,3,5,1600000072,"","sent elsewhere",{},124],
        [4,73,3,5,1600000073,"","huge random id",{},9223372036854775807]]})"));

    EXPECT_EQ(flagsOf(71), -1);
    TMessageVK msg;
    ASSERT_TRUE(stored(70, msg));
    EXPECT_EQ(msg.Body, "text 70");
    EXPECT_EQ(flagsOf(72), kMsgOutgoing | kMsgUnread);
    EXPECT_EQ(flagsOf(73), kMsgOutgoing | kMsgUnread);
    EXPECT_EQ(takeEvents(), (Events{"new 72", "new 73"}));
    EXPECT_FALSE(exchanger.IsFetching());
}

TEST_F(LongPollTest, ReadMarksClearUnreadUpToTheMarkByDirectionInBothTables)
{
    Put(Msg(80, kUser, kMsgUnread));
    Put(Msg(81, kUser, kMsgUnread | kMsgOutgoing));
    Put(Msg(82, kUser, kMsgUnread));
    Put(Msg(83, kOther, kMsgUnread));
    Put(Msg(84, kUser, kMsgUnread), 1);

    ASSERT_TRUE(parse(R"({"updates":[[6,5,84],[7,6,90],[6,0,90],[6,5,0]]})"));

    EXPECT_EQ(flagsOf(80), 0);
    EXPECT_EQ(flagsOf(81), kMsgUnread | kMsgOutgoing);
    EXPECT_EQ(flagsOf(82), 0);
    EXPECT_EQ(flagsOf(83), kMsgUnread); // only outgoing ones were read there
    EXPECT_EQ(flagsOf(84, "xdmsgs"), 0);
    EXPECT_EQ(takeEvents(), (Events{"read 5 84 in", "read 6 90 out"}));

    ASSERT_TRUE(parse(R"({"updates":[[7,5,80]]})"));
    EXPECT_EQ(flagsOf(81), kMsgUnread | kMsgOutgoing);
    ASSERT_TRUE(parse(R"({"updates":[[7,5,81]]})"));
    EXPECT_EQ(flagsOf(81), kMsgOutgoing);
}

TEST_F(LongPollTest, PresenceUpdatesTheUserRowAndTheCache)
{
    Put(User(kUser, "Ann", "Lee", 0));
    exchanger.UserCache->PutUserOnline(User(kOther, "Bob", "Ray", 0), {true, true, 42});

    ASSERT_TRUE(parse(R"({"updates":[[8,-5,263],[8,7,7],[9,6,1],[9,9],[8,0,1],[9,0]]})"));

    TUserVK row;
    ASSERT_TRUE(base->GetUser(kUser, row));
    EXPECT_EQ(row.LastSeen, now);
    EXPECT_EQ(row.Platform, 7); // the low byte of 263
    TUserCacheItem item;
    ASSERT_TRUE(exchanger.UserCache->TryGet(kUser, item, false));
    EXPECT_TRUE(item.Online.Online);
    EXPECT_FALSE(item.Online.Mobile);
    EXPECT_EQ(item.User.LastSeen, now);
    // A user who was not cached gets an entry with the id alone.
    ASSERT_TRUE(exchanger.UserCache->TryGet(7, item, false));
    EXPECT_TRUE(item.Online.Online);
    EXPECT_EQ(item.User.Platform, 7);
    ASSERT_TRUE(exchanger.UserCache->TryGet(kOther, item, false));
    EXPECT_FALSE(item.Online.Online);
    EXPECT_FALSE(item.Online.Mobile);
    EXPECT_EQ(item.Online.AppId, 42);
    EXPECT_EQ(item.User.FirstName, "Bob");
    EXPECT_FALSE(exchanger.UserCache->Contains(9));
    EXPECT_EQ(takeEvents(), (Events{"online 5", "online 7", "offline 6", "offline 9"}));

    struct Case {
        int64_t Platform;
        bool Mobile;
    };
    for (const Case c : {Case{1, true}, Case{5, true}, Case{6, false}, Case{0, false}}) {
        SCOPED_TRACE(c.Platform);
        ASSERT_TRUE(poll.ParseUpdates(QByteArray("{\"updates\":[[8,5,") +
                                      QByteArray::number(c.Platform) + "]]}"));
        ASSERT_TRUE(exchanger.UserCache->TryGet(kUser, item, false));
        EXPECT_EQ(item.Online.Mobile, c.Mobile);
    }
}

TEST_F(LongPollTest, TypingChatChangesAndMutesReachTheirReceivers)
{
    ASSERT_TRUE(parse(R"({"updates":[
        [61,5,1],[61,5,0],[61,0,1],
        [62,-7,3],[62,7,0],
        [51,3],[51,4],[51,3],[51,0],
        [114,{"peer_id":2000000003,"disabled_until":-1,"sound":0}]]})"));

    EXPECT_EQ(takeEvents(), (Events{"typing 5 0", "typing -7 3"}));
    // All chats of one answer in one request.
    EXPECT_EQ(sent("chat_ids"), (Lines{"300 0 3,4"}));
    TSilenceCacheItem mute;
    ASSERT_TRUE(exchanger.SilenceCache->TryGet(kChat, mute));
    EXPECT_EQ(mute.DisabledUntil, TSilenceCache::kForever);
    int mutes = 0;
    for (const auto &[msg, arg] : takeMain())
        mutes += msg == AM_MUTECHANGED ? 1 : 0;
    EXPECT_EQ(mutes, 1);

    // A mute entry without a peer changes nothing and announces nothing.
    ASSERT_TRUE(parse(R"({"updates":[[114,{"disabled_until":5}],[114,[1]],[114]]})"));
    EXPECT_EQ(exchanger.SilenceCache->Count(), 1u);
    EXPECT_TRUE(takeMain().empty());
}

TEST_F(LongPollTest, TheLoopPollsOncePerArmingAndOnlyWhileRunning)
{
    EXPECT_FALSE(poll.Running());
    EXPECT_FALSE(timers.IsEnabled(poll.PollTimer));
    poll.Schedule(false);
    EXPECT_FALSE(timers.IsEnabled(poll.PollTimer));

    poll.Restart();
    EXPECT_TRUE(timers.IsEnabled(poll.PollTimer));
    EXPECT_EQ(timers.GetInterval(poll.PollTimer), TLongPoll::kPollInterval);
    poll.Schedule(true); // already armed: the pending interval stays
    EXPECT_EQ(timers.GetInterval(poll.PollTimer), TLongPoll::kPollInterval);

    poll.DoPoll();
    EXPECT_FALSE(timers.IsEnabled(poll.PollTimer));
    const auto first = requests.drain();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].Request.Kind, rkLongPoll);
    EXPECT_EQ(first[0].Request.Url, "https://lp.example/im?act=a_check&key=KEY&ts=100&wait=25&"
                                    "mode=234&version=1");

    // While the poll of a key is out, no second one goes: its updates would come twice.
    EXPECT_TRUE(poll.Running());
    poll.Restart();
    EXPECT_FALSE(timers.IsEnabled(poll.PollTimer));
    poll.Schedule(true);
    EXPECT_EQ(timers.GetInterval(poll.PollTimer), TLongPoll::kRetryInterval);
    poll.DoPoll();
    EXPECT_TRUE(requests.drain().empty());
    EXPECT_TRUE(poll.Running());

    EXPECT_TRUE(poll.PollAnswered("KEY"));
    EXPECT_FALSE(poll.Running());
    poll.Schedule(false);
    EXPECT_EQ(timers.GetInterval(poll.PollTimer), TLongPoll::kPollInterval);
    poll.DoPoll();
    EXPECT_EQ(requests.drain().size(), 1u);

    // A new server: the poll of the old key no longer keeps the loop running, and its answer is
    // not the present server's. A restart polls the new key at once, once.
    AccData.LongPollSrv.Key = "KEY2";
    EXPECT_FALSE(poll.Running());
    poll.Restart();
    poll.DoPoll();
    EXPECT_TRUE(poll.Running());
    EXPECT_FALSE(poll.PollAnswered("KEY"));
    EXPECT_TRUE(poll.Running());
    poll.Restart();
    poll.DoPoll();
    const auto renewed = requests.drain();
    ASSERT_EQ(renewed.size(), 1u);
    EXPECT_TRUE(renewed[0].Request.Url.contains("key=KEY2&"));
    EXPECT_TRUE(poll.PollAnswered("KEY2"));

    // Without a server nothing is polled, and the loop counts as stopped.
    AccData.LongPollSrv.Key.clear();
    poll.Restart();
    EXPECT_FALSE(poll.Running());
    poll.DoPoll();
    EXPECT_TRUE(requests.drain().empty());
    EXPECT_FALSE(poll.PollAnswered(""));

    poll.Stop();
    EXPECT_FALSE(timers.IsEnabled(poll.PollTimer));
    AccData.LongPollSrv.Key = "KEY";
    poll.DoPoll();
    EXPECT_TRUE(requests.drain().empty());

    // A poll out when the loop stops (the session ended) is forgotten with it: a loop started
    // again polls, rather than wait for an answer that may never come.
    poll.Restart();
    poll.DoPoll();
    EXPECT_EQ(requests.drain().size(), 1u);
    poll.Stop();
    poll.Restart();
    EXPECT_TRUE(poll.Running());
    poll.DoPoll();
    EXPECT_EQ(requests.drain().size(), 1u);
}

TEST_F(LongPollTest, AFailedAnswerStopsTheLoopUntilANewServerIsTaken)
{
    SetLoggingEnabled(true);
    for (const char *failed : {"1", "2", "3", "\"x\""}) {
        SCOPED_TRACE(failed);
        poll.Restart();
        now += 10;
        const QByteArray body =
            QByteArray(R"({"ts":300,"pts":4,"updates":[[61,5,1]],"failed":)") + failed + "}";
        ASSERT_TRUE(poll.ParseUpdates(body));
        EXPECT_TRUE(poll.Failed);
        EXPECT_FALSE(poll.Running());
        EXPECT_FALSE(timers.IsEnabled(poll.PollTimer));
        EXPECT_EQ(VeltoWork.LongPollFailTime, now);
        // What came with the failure was applied all the same.
        EXPECT_EQ(AccData.LongPollSrv.Ts, 300);
        EXPECT_EQ(opts.Opts.CurPts.Value, 4);
        EXPECT_EQ(takeEvents(), Events{"typing 5 0"});
        EXPECT_EQ(logLines(QString("LongPoll fail rcvd: ") + QString(failed).remove('"')), 1);
        poll.Schedule(false);
        poll.DoPoll();
        EXPECT_TRUE(requests.drain().empty());
    }

    // The stale key is never polled again: the new server's key is.
    AccData.LongPollSrv = {"lp2.example/im", "NEWKEY", 500, 4};
    poll.Restart();
    EXPECT_FALSE(poll.Failed);
    poll.DoPoll();
    const auto polls = requests.drain();
    ASSERT_EQ(polls.size(), 1u);
    EXPECT_TRUE(polls[0].Request.Url.contains("lp2.example/im?act=a_check&key=NEWKEY&ts=500"));
}

TEST_F(LongPollTest, HostileAnswersChangeNothing)
{
    cacheUser(kUser);
    Put(Msg(90, kUser, kMsgUnread));
    opts.Opts.CurPts.Value = 3;
    AccData.LongPollSrv.Pts = 3;

    struct Case {
        const char *Body;
        bool Parsed;
    };
    const Case cases[] = {
        {"", false},
        {"not json", false},
        {"{\"ts\":", false},
        {"[]", false},
        {"{}", false},
        {"null", false},
        {"\"ts\"", false},
        {R"({"ts":99999999999999999999,"pts":1e3})", true},
        // A ts or pts that does not convert keeps its value.
        {R"({"ts":"later","pts":{"a":1}})", true},
        {R"({"ts":false,"pts":null,"updates":[]})", true},
        // Updates of another kind: the answer is refused whole, and nothing moves past it.
        {R"({"ts":101,"pts":4,"updates":{"0":[4,93,1,5,1,"","x"]}})", false},
        {R"({"ts":101,"pts":4,"updates":"[[0,90]]"})", false},
        {R"({"ts":101,"pts":4,"updates":false})", false},
        // Elements of another kind are skipped alone.
        {R"({"updates":[{"0":4,"1":93},7,"[0,90]",false]})", true},
        {R"({"updates":[[],[null],[[0]],[-1,90],[1000,90]]})", true},
        // short events
        {R"({"updates":[[0],[1],[2,90],[3],[4],[4,91],[6],[6,5],[7,5],[8],[9],[51],[61],[62,5],[114]]})",
         true},
        // numbers out of range or not whole
        {R"({"updates":[[0,99999999999999999999],[2,90,1e2],[1,"90x",1],[2,"90x",8],[4,1.5,1,5,1,"","x"],
                        [6,5,9223372036854775808],[8,-9223372036854775808,1]]})",
         true},
        // wrong types
        {R"({"updates":[[0,{"id":90}],[2,[90],8],[4,92,1,{"peer":5},1,"","x",[]],
                        [6,true,90],[61,"5",{}],[114,"peer_id"]]})",
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Body);
        poll.Restart();
        EXPECT_EQ(parse(c.Body), c.Parsed);
        EXPECT_EQ(flagsOf(90), kMsgUnread);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages;"), 1);
        EXPECT_EQ(AccData.LongPollSrv.Ts, 100);
        EXPECT_EQ(AccData.LongPollSrv.Pts, 3);
        EXPECT_EQ(opts.Opts.CurPts.Value, 3);
        EXPECT_FALSE(poll.Failed);
        EXPECT_FALSE(base->Connection.inTransaction());
        EXPECT_TRUE(takeEvents().empty());
    }
    // New messages whose event is short or mistyped are fetched whole, one at a time.
    EXPECT_EQ(sent("message_ids"), (Lines{"405 91 91"}));
    ASSERT_EQ(exchanger.FetchList.Count(), 2);
    EXPECT_EQ(exchanger.FetchList[1].MsgId, 92);
    EXPECT_EQ(exchanger.ChatCache->Count(), 0u);
    EXPECT_EQ(exchanger.SilenceCache->Count(), 0u);

    // A refused answer is polled for again from the same place, as seldom as a failed request;
    // one that says "failed" still gets a new server.
    poll.Restart();
    EXPECT_FALSE(parse(R"({"ts":101,"pts":4,"updates":{}})"));
    EXPECT_TRUE(timers.IsEnabled(poll.PollTimer));
    EXPECT_EQ(timers.GetInterval(poll.PollTimer), TLongPoll::kRetryInterval);
    EXPECT_FALSE(parse(R"({"failed":2,"updates":"x"})"));
    EXPECT_TRUE(poll.Failed);
    EXPECT_EQ(AccData.LongPollSrv.Ts, 100);

    // The same place is not polled for good: after about a minute of unreadable answers in a row
    // the server gives way to a new one, and an answer read between them starts the count again.
    for (const bool readBetween : {false, true}) {
        SCOPED_TRACE(readBetween ? "an answer read between" : "in a row");
        poll.Restart();
        for (int32_t i = 0; i < TLongPoll::kUnreadableAnswers; ++i) {
            EXPECT_FALSE(parse(i % 2 ? "<html>proxy</html>" : R"({"ts":101,"updates":{}})"));
            EXPECT_FALSE(poll.Failed);
            EXPECT_TRUE(poll.Running());
        }
        if (readBetween) {
            EXPECT_TRUE(parse(R"({"updates":[]})"));
        }
        EXPECT_FALSE(parse("<html>proxy</html>"));
        EXPECT_EQ(poll.Failed, !readBetween);
        EXPECT_EQ(poll.Running(), readBetween);
        EXPECT_EQ(AccData.LongPollSrv.Ts, 100);
    }
}

TEST_F(LongPollTest, HistoryAppliesChangesWithoutEventsButRestores)
{
    Put(Msg(100, kUser, kMsgUnread));
    Put(Msg(101, kUser, kMsgUnread));
    Put(Msg(102, kUser, 0));
    Put(Msg(110, kOther, 0)); // the only message of its conversation
    Put(Msg(120, kUser, kMsgDeleted), 1);
    Put(Msg(121, kUser, kMsgUnread | kMsgOutgoing), 1);

    const std::optional<JsonValue> history = ParseJson(R"([
        [2,102,8],
        [2,102,1],
        [1,102,0],
        [2,110,128],
        [0,101],
        [3,120,128],
        [7,5,105],
        [7,5,121],
        [6,5,100],
        [4,130,1,5,1,"","ignored"],
        [61,5,1],
        [],
        "x"])");
    ASSERT_TRUE(history);
    EXPECT_TRUE(poll.ParseHistory(*history, 1));
    // The restore is heard of only once the catch-up's transaction is kept.
    EXPECT_TRUE(takeEvents().empty());
    poll.HistoryStored(true);

    // The latest change of a message is the one that counts; the deleted last message of a
    // conversation stays, to be restored, and the service is asked for the conversation's newest.
    EXPECT_EQ(flagsOf(102), 0);
    EXPECT_EQ(flagsOf(110), kMsgDeleted);
    EXPECT_EQ(flagsOf(101), kMsgUnread | kMsgDeleted);
    EXPECT_EQ(flagsOf(120), 0);
    EXPECT_EQ(flagsOf(120, "xdmsgs"), -1);
    EXPECT_EQ(flagsOf(121, "xdmsgs"), kMsgOutgoing);
    EXPECT_EQ(flagsOf(100), 0);
    EXPECT_EQ(flagsOf(130), -1);
    EXPECT_EQ(takeEvents(), Events{"restored 120"});
    EXPECT_FALSE(exchanger.IsFetching());
    EXPECT_EQ(sent("user_id"), (Lines{"406 6 6"}));
}

} // namespace

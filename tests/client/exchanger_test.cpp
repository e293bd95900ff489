#include "client/exchanger.h"

#include "cache_fixture.h"
#include "foundation/lang_strings.h"
#include "foundation/time_utils.h"
#include "foundation/timers.h"
#include "foundation/vk_constants.h"
#include "sent_requests.h"
#include "store/velto_opts.h"
#include "support/qt_printers.h"

#include <QCoreApplication>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace
{

using torva::test::SentRequests;

QString param(const TRequestInfo &req, const QString &name)
{
    return QUrlQuery(req.Params).queryItemValue(name, QUrl::FullyDecoded);
}

// "first..last" joined by ",".
QString idRange(int64_t first, int64_t last)
{
    QStringList ids;
    for (int64_t id = first; id <= last; ++id)
        ids << QString::number(id);
    return ids.join(',');
}

class ExchangerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        savedOpts_ = VeltoOpts;
        VeltoOpts = &opts;
        savedLang_ = LangMan;
        LangMan = nullptr;
    }

    void TearDown() override
    {
        VeltoOpts = savedOpts_;
        LangMan = savedLang_;
    }

    std::vector<TRequestInfo> sent()
    {
        std::vector<TRequestInfo> list;
        for (const auto &s : requests.drain())
            list.push_back(s.Request);
        return list;
    }

    SentRequests requests;
    TMultiTimers timers;
    TVeltoOpts opts;
    TExchanger exchanger{timers};

private:
    TVeltoOpts *savedOpts_ = nullptr;
    TLangMan *savedLang_ = nullptr;
};

TEST_F(ExchangerTest, IdListsGoOutInBatchesInTheOrderQueued)
{
    struct Case {
        const char *Name;
        std::function<void(TExchanger &, int64_t)> Add;
        std::function<void(TExchanger &)> Flush;
        int32_t Count;
        int32_t Method;
        const char *IdsParam;
        std::vector<int32_t> Batches;
        QString Extra; // name=value of another parameter every request carries
    };
    const Case cases[] = {
        {"apps",
         [](TExchanger &e, int64_t id) { e.AddAppRequest(id); },
         [](TExchanger &e) { e.FlushAppRequests(); },
         250,
         600,
         "app_ids",
         {100, 100, 50},
         ""},
        {"online",
         [](TExchanger &e, int64_t id) { e.AddOnlineRequest(id); },
         [](TExchanger &e) { e.FlushOnlineRequests(true); },
         1200,
         202,
         "user_ids",
         {500, 500, 200},
         "offlines=1"},
        {"online, no offlines",
         [](TExchanger &e, int64_t id) { e.AddOnlineRequest(id); },
         [](TExchanger &e) { e.FlushOnlineRequests(false); },
         3,
         202,
         "user_ids",
         {3},
         "offlines=0"},
        {"reads",
         [](TExchanger &e, int64_t id) { e.AddReadRequest(id); },
         [](TExchanger &e) { e.FlushReadRequests(77); },
         101,
         408,
         "message_ids",
         {100, 1},
         "peer_id=77"},
        {"deletes",
         [](TExchanger &e, int64_t id) { e.AddDeleteRequest(id); },
         [](TExchanger &e) { e.FlushDeleteRequests(); },
         200,
         409,
         "message_ids",
         {100, 100},
         ""},
        {"users",
         [](TExchanger &e, int64_t id) { e.AddUserRequest(id); },
         [](TExchanger &e) { e.FlushUserRequests(); },
         320,
         403,
         "user_ids",
         {320},
         "fields=sex, photo_100, last_seen, friend_status"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        for (int64_t id = 1; id <= c.Count; ++id)
            c.Add(exchanger, id);
        c.Add(exchanger, 1); // already listed
        c.Flush(exchanger);
        const auto list = sent();
        ASSERT_EQ(list.size(), c.Batches.size());
        int64_t first = 1;
        for (size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].Tag, c.Method);
            EXPECT_EQ(param(list[i], c.IdsParam), idRange(first, first + c.Batches[i] - 1));
            if (!c.Extra.isEmpty()) {
                const QStringList pair = c.Extra.split('=');
                EXPECT_EQ(param(list[i], pair[0]), pair[1]);
            }
            first += c.Batches[i];
        }
        // The list is empty afterwards.
        c.Flush(exchanger);
        EXPECT_TRUE(sent().empty());
    }
}

// The exchanger over an opened store.
class ReadMarksTest : public CacheFixture
{
protected:
    // What went out, as conversation and the ids of each request.
    std::vector<std::pair<int64_t, QString>> sent()
    {
        std::vector<std::pair<int64_t, QString>> list;
        for (const auto &s : requests.drain()) {
            EXPECT_EQ(s.Request.Tag, 408);
            EXPECT_EQ(param(s.Request, QStringLiteral("peer_id")),
                      QString::number(s.Request.Data1));
            list.emplace_back(s.Request.Data1, param(s.Request, QStringLiteral("message_ids")));
            answers_.push_back(s.Request);
        }
        return list;
    }

    // The service answers the request that went out index-th.
    void answer(size_t index) { exchanger.ReadMarksAnswered(answers_.at(index)); }

    SentRequests requests;
    TMultiTimers timers;
    TExchanger exchanger{timers};

private:
    std::vector<TRequestInfo> answers_;
};

// Read marks stay in the store until the service has answered them, each conversation's apart:
// a later session sends what is left, in batches, and what the store's text does not make out
// is skipped without losing the rest. A store given to another user forgets them.
TEST_F(ReadMarksTest, MarksStayInTheStoreUntilTheServiceAnswersThem)
{
    using Sent = std::vector<std::pair<int64_t, QString>>;
    ASSERT_TRUE(BaseSQL->WriteString(QStringLiteral("ReadMarks"),
                                     QStringLiteral("201:5,x,6,5;junk;-7:9;:4;0:3;201:8")));
    for (int64_t id = 100; id < 250; ++id)
        exchanger.AddReadRequest(id);
    exchanger.KeepReadMarks(201);
    exchanger.FlushReadRequests(201);
    EXPECT_EQ(sent(), (Sent{{201, idRange(100, 199)}, {201, idRange(200, 249)}}));

    // The next session: nothing was answered.
    exchanger.SendReadMarksAgain();
    const QString all = QStringLiteral("5,6,8,") + idRange(100, 196);
    EXPECT_EQ(sent(), (Sent{{-7, "9"}, {201, all}, {201, idRange(197, 249)}}));

    // The service answers a batch of the first run and the other conversation's.
    answer(0);
    answer(2);
    exchanger.SendReadMarksAgain();
    EXPECT_EQ(sent(), (Sent{{201, QStringLiteral("5,6,8,") + idRange(200, 249)}}));
    answer(5);
    exchanger.SendReadMarksAgain();
    EXPECT_TRUE(sent().empty());

    exchanger.AddReadRequest(300);
    exchanger.KeepReadMarks(202);
    exchanger.ForgetReadMarks();
    exchanger.SendReadMarksAgain();
    EXPECT_TRUE(sent().empty());
}

class HiddenCopiesTest : public CacheFixture
{
protected:
    // The conversations asked for their newest message.
    std::vector<int64_t> checked()
    {
        std::vector<int64_t> peers;
        for (const auto &s : requests.drain()) {
            EXPECT_EQ(s.Request.Tag, 406);
            peers.push_back(s.Request.Data1);
        }
        return peers;
    }

    SentRequests requests;
    TMultiTimers timers;
    TExchanger exchanger{timers};
};

// A conversation that copies hidden as they were stored leave showing nothing is asked for what
// it shows, once a copy: a service that gives the same hidden message back is not asked again
// and again. One that shows another message is asked nothing.
TEST_F(HiddenCopiesTest, AConversationLeftShowingNothingIsCheckedOnceACopy)
{
    using Peers = std::vector<int64_t>;
    constexpr int64_t kEmptied = 201;
    constexpr int64_t kShowing = 202;
    struct Row {
        int64_t id, peer;
        uint32_t flags;
    };
    for (const auto &[id, peer, flags] :
         {Row{50, kEmptied, kMsgDeleted}, Row{51, kEmptied, kMsgSpam}, Row{60, kShowing, 0},
          Row{61, kShowing, kMsgDeleted}}) {
        TMessageVK msg;
        msg.Id = id;
        msg.UserId = peer;
        msg.Date = 1000 + id;
        msg.Flags = flags;
        ASSERT_TRUE(BaseSQL->SaveMessage(msg.Id, msg));
    }

    exchanger.CheckWhereCopiesWereHidden({{50, kEmptied}, {61, kShowing}});
    EXPECT_EQ(checked(), Peers{kEmptied});
    exchanger.CheckWhereCopiesWereHidden({{50, kEmptied}});
    EXPECT_EQ(checked(), Peers{});
    exchanger.CheckWhereCopiesWereHidden({{51, kEmptied}});
    EXPECT_EQ(checked(), Peers{kEmptied});
}

TEST_F(ExchangerTest, OnlyUsersAreAskedForTheirOnlineState)
{
    exchanger.AddOnlineRequest(-5);
    exchanger.AddOnlineRequest(0);
    exchanger.AddOnlineRequest(ChatPeerBase + 3);
    EXPECT_EQ(exchanger.OnlineIds.Count(), 1);
}

TEST_F(ExchangerTest, NameRequestsGoOutOnePerCase)
{
    exchanger.AddNameRequest(5, 0);
    exchanger.AddNameRequest(5, 1);
    exchanger.AddNameRequest(6, 1);
    exchanger.AddNameRequest(7, 5);
    exchanger.AddNameRequest(8, 6); // no such case
    exchanger.FlushNameRequests();
    const auto list = sent();
    ASSERT_EQ(list.size(), 3u);
    const std::vector<std::tuple<int32_t, QString, QString>> expected = {
        {500, "5", "nom"}, {501, "5,6", "gen"}, {505, "7", "abl"}};
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].Tag, std::get<0>(expected[i]));
        EXPECT_EQ(param(list[i], "user_ids"), std::get<1>(expected[i]));
        EXPECT_EQ(param(list[i], "name_case"), std::get<2>(expected[i]));
    }
}

TEST_F(ExchangerTest, PreviewsVideosChatsAndHistoryChecks)
{
    exchanger.AddPreview(1, 2, "https://p.example/a.jpg", false);
    exchanger.AddPreview(3, 0, "https://p.example/b.jpg", false);
    exchanger.AddPreview(1, 2, "https://p.example/a.jpg", true);
    exchanger.AddPreview(4, 0, "", true);
    exchanger.FlushPreviews();
    auto list = sent();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Url, "https://p.example/b.jpg");
    EXPECT_EQ(list[0].Flags, 15u);
    EXPECT_EQ(list[1].Url, "https://p.example/a.jpg");
    EXPECT_EQ(list[1].Flags, 47u);
    EXPECT_EQ(list[1].Tag, kImagePreview);
    EXPECT_EQ(list[1].Data1, 1);
    EXPECT_EQ(list[1].Data2, 2);

    exchanger.AddVideoRequest(90, -4, 17, "key");
    exchanger.AddVideoRequest(91, 4, 18, "");
    exchanger.FlushVideoRequests();
    list = sent();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Tag, 404);
    EXPECT_EQ(param(list[0], "videos"), "-4_17_key");
    EXPECT_EQ(list[0].Data1, 90);
    EXPECT_EQ(param(list[1], "videos"), "4_18");

    exchanger.AddChatRequest(3);
    exchanger.AddChatRequest(9);
    exchanger.FlushChatRequests();
    exchanger.AddHistoryCheck(5);
    exchanger.AddHistoryCheck(ChatPeerBase + 9);
    exchanger.FlushHistoryChecks();
    list = sent();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].Tag, 300);
    EXPECT_EQ(param(list[0], "chat_ids"), "3,9");
    EXPECT_EQ(list[1].Data1, 5);
    EXPECT_EQ(list[2].Data1, ChatPeerBase + 9);
    exchanger.FlushPreviews();
    exchanger.FlushVideoRequests();
    exchanger.FlushChatRequests();
    exchanger.FlushHistoryChecks();
    EXPECT_TRUE(sent().empty());
}

// Each fetch holds the stored position where the poll stood before the answer that announced
// it; the position follows the poll as far as the pending fetches let it.
TEST_F(ExchangerTest, MessagesAreFetchedOneAtATimeAndThePositionWaitsForThem)
{
    opts.Opts.CurPts.Value = 9;
    exchanger.AddFetchRequest(0, 9); // never fetchable: must not stall the chain
    exchanger.AddFetchRequest(100, 9);
    auto list = sent();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Tag, 405);
    EXPECT_EQ(param(list[0], "message_ids"), "100");
    exchanger.AddFetchRequest(100, 9); // already on the way
    exchanger.LongPollReached(10);
    EXPECT_EQ(opts.Opts.CurPts.Value, 9);
    exchanger.AddFetchRequest(101, 10);
    exchanger.AddFetchRequest(102, 10);
    exchanger.LongPollReached(11);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(exchanger.IsFetching());

    exchanger.FetchDone(100);
    EXPECT_EQ(opts.Opts.CurPts.Value, 10);
    list = sent();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(param(list[0], "message_ids"), "101");

    exchanger.LongPollReached(12); // an answer that announced nothing to fetch
    exchanger.FetchDone(101);      // 102 still holds 10
    EXPECT_EQ(opts.Opts.CurPts.Value, 10);
    ASSERT_EQ(sent().size(), 1u);
    exchanger.FetchDone(102);
    EXPECT_EQ(opts.Opts.CurPts.Value, 12);
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(exchanger.IsFetching());

    // An answer for a message no longer listed moves nothing and asks for nothing; the poll's
    // position never moves the stored one back.
    exchanger.FetchDone(999);
    exchanger.LongPollReached(8);
    EXPECT_EQ(opts.Opts.CurPts.Value, 12);
    EXPECT_TRUE(sent().empty());
}

// A fetch whose answer failed is asked again by the shell on its retry clock: the messages behind
// it are fetched meanwhile, and the position waits for it alone.
TEST_F(ExchangerTest, AFailedFetchHoldsThePositionButNoLaterFetch)
{
    opts.Opts.CurPts.Value = 9;
    exchanger.AddFetchRequest(100, 9);
    exchanger.AddFetchRequest(101, 10);
    exchanger.LongPollReached(11);
    sent();
    EXPECT_TRUE(exchanger.FetchFailed(100));
    auto list = sent();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(param(list[0], "message_ids"), "101");
    // Failed again on the retry clock: the chain's own request is on its way already.
    EXPECT_TRUE(exchanger.FetchFailed(100));
    exchanger.AddFetchRequest(102, 11);
    EXPECT_TRUE(sent().empty());

    exchanger.FetchDone(101);
    EXPECT_EQ(opts.Opts.CurPts.Value, 9);
    list = sent();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(param(list[0], "message_ids"), "102");
    exchanger.FetchDone(102);
    EXPECT_EQ(opts.Opts.CurPts.Value, 9);
    EXPECT_TRUE(sent().empty());

    exchanger.FetchDone(100);
    EXPECT_EQ(opts.Opts.CurPts.Value, 11);
    EXPECT_TRUE(sent().empty());
    // Not listed any more: nothing to ask again.
    EXPECT_FALSE(exchanger.FetchFailed(100));
}

// A catch-up out holds the position it was asked from: the live poll running beside it stores
// later changes, but the position passes the changes the catch-up still owes only once they are
// stored. A part that moves the position on and has more asks the next one, which holds in turn.
TEST_F(ExchangerTest, ACatchUpOutHoldsThePositionItWasAskedFrom)
{
    opts.Opts.CurPts.Value = 9;
    exchanger.AskCatchUp(9);
    auto list = sent();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Tag, 401);
    EXPECT_EQ(param(list[0], "pts"), "9");
    EXPECT_TRUE(exchanger.CatchingUp());
    exchanger.LongPollReached(30);
    EXPECT_EQ(opts.Opts.CurPts.Value, 9);

    EXPECT_TRUE(exchanger.CatchUpStored(20, true));
    EXPECT_EQ(opts.Opts.CurPts.Value, 20);
    list = sent();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(param(list[0], "pts"), "20");
    exchanger.LongPollReached(31);
    EXPECT_EQ(opts.Opts.CurPts.Value, 20);

    EXPECT_FALSE(exchanger.CatchUpStored(25, false));
    EXPECT_FALSE(exchanger.CatchingUp());
    EXPECT_EQ(opts.Opts.CurPts.Value, 31);
    EXPECT_TRUE(sent().empty());
}

// The catch-up asks for the next part while the service has more, from where the stored part
// ended; the reader takes no part that says more without moving the position on. Either way the
// position follows what was stored, and never moves back.
TEST_F(ExchangerTest, ACatchUpGoesOnWhileTheServiceHasMore)
{
    const struct {
        int64_t NewPts;
        bool More;
        int64_t Stored;
    } cases[] = {{200, true, 200}, {50, false, 100}, {120, false, 120}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.NewPts << (c.More ? " with more" : ""));
        exchanger.ClearFetchRequests();
        opts.Opts.CurPts.Value = 100;
        exchanger.AskCatchUp(100);
        sent();
        EXPECT_EQ(exchanger.CatchUpStored(c.NewPts, c.More), c.More);
        EXPECT_EQ(exchanger.CatchingUp(), c.More);
        const auto list = sent();
        ASSERT_EQ(list.size(), c.More ? 1u : 0u);
        if (c.More) {
            EXPECT_EQ(param(list[0], "pts"), QString::number(c.NewPts));
        }
        EXPECT_EQ(opts.Opts.CurPts.Value, c.Stored);
    }
}

TEST_F(ExchangerTest, RestoredMessagesKeepTheLargestIdPerPeer)
{
    exchanger.AddRestored(5, 10);
    exchanger.AddRestored(5, 30);
    exchanger.AddRestored(5, 20);
    exchanger.AddRestored(6, 1);
    exchanger.AddRestored(5, 30);
    std::vector<std::pair<int64_t, int64_t>> all, max;
    TRstrdRec rec;
    for (int32_t i = 0; exchanger.NextRestored(rec, i);)
        all.emplace_back(rec.PeerId, rec.MsgId);
    for (int32_t i = 0; exchanger.NextRestoredMax(rec, i);)
        max.emplace_back(rec.PeerId, rec.MsgId);
    EXPECT_EQ(all, (std::vector<std::pair<int64_t, int64_t>>{{5, 10}, {5, 30}, {5, 20}, {6, 1}}));
    ASSERT_EQ(max.size(), 2u);
    EXPECT_TRUE(std::find(max.begin(), max.end(), std::pair<int64_t, int64_t>{5, 30}) != max.end());
    exchanger.ClearRestored();
    int32_t index = 0;
    EXPECT_FALSE(exchanger.NextRestored(rec, index));
}

TEST_F(ExchangerTest, PeerNamesComeFromTheCachesWithPlaceholders)
{
    TUserVK user;
    user.Id = 5;
    user.FirstName = "Ann";
    user.LastName = "Lee";
    exchanger.PutUser(user);
    TUserVK club;
    club.Id = -8;
    club.FirstName = "Club";
    exchanger.PutUser(club);
    TChatVK chat;
    chat.ChatId = 3;
    chat.Title = "Team";
    exchanger.PutChat(chat, false);

    EXPECT_EQ(exchanger.GetPeerName(5), "Ann Lee");
    EXPECT_EQ(exchanger.GetPeerName(-8), "Club");
    EXPECT_EQ(exchanger.GetPeerName(ChatPeerBase + 3), "Team");
    EXPECT_EQ(exchanger.GetPeerName(ChatPeerBase + 4), "");
    EXPECT_EQ(exchanger.GetPeerName(6), ""); // no language manager yet

    TLangMan lang(QCoreApplication::applicationDirPath() + "/UI");
    ASSERT_TRUE(lang.LoadLanguage("en.uil"));
    LangMan = &lang;
    EXPECT_EQ(exchanger.GetPeerName(6), "<?>");
    EXPECT_EQ(exchanger.GetPeerName(-9), lang.GetString(251));
    EXPECT_EQ(exchanger.GetPeerName(EmailPeerBase - 4), lang.GetString(198));
    EXPECT_FALSE(lang.GetString(251).isEmpty());
    EXPECT_NE(lang.GetString(251), lang.GetString(198));
    LangMan = nullptr;
}

TEST_F(ExchangerTest, APhotoChangeOtherThanInLetterCaseIsStored)
{
    TUserVK user;
    user.Id = 5;
    user.Photo = "https://p.example/Face.jpg";
    exchanger.UserCache->SetOnline(5, {true, false, 0});
    exchanger.PutUser(user);
    TChatVK chat;
    chat.ChatId = 3;
    chat.Photo = "https://p.example/Team.jpg";
    exchanger.PutChat(chat, false);

    exchanger.UpdatePeerPhoto(5, "https://p.example/face.JPG");
    exchanger.UpdatePeerPhoto(ChatPeerBase + 3, "HTTPS://p.example/team.jpg");
    TUserCacheItem item;
    ASSERT_TRUE(exchanger.UserCache->TryGet(5, item, false));
    EXPECT_EQ(item.User.Photo, "https://p.example/Face.jpg");
    TChatCacheItem cached;
    ASSERT_TRUE(exchanger.ChatCache->TryGet(3, cached));
    EXPECT_EQ(cached.Photo, "https://p.example/Team.jpg");

    exchanger.UpdatePeerPhoto(5, "https://p.example/new.jpg");
    exchanger.UpdatePeerPhoto(ChatPeerBase + 3, "https://p.example/team2.jpg");
    exchanger.UpdatePeerPhoto(6, "https://p.example/x.jpg");
    ASSERT_TRUE(exchanger.UserCache->TryGet(5, item, false));
    EXPECT_EQ(item.User.Photo, "https://p.example/new.jpg");
    EXPECT_TRUE(item.Online.Online);
    ASSERT_TRUE(exchanger.ChatCache->TryGet(3, cached));
    EXPECT_EQ(cached.Photo, "https://p.example/team2.jpg");
    EXPECT_FALSE(exchanger.UserCache->Contains(6));
}

TEST_F(ExchangerTest, DraftsLiveAnHour)
{
    int64_t now = 1700000000;
    SetClockSource([&now] { return now * 1000; });
    exchanger.PutDraft(5, "hello", true);
    TMsgTextRec draft;
    now += 3600;
    ASSERT_TRUE(exchanger.GetDraft(5, draft));
    EXPECT_EQ(draft.Text, "hello");
    EXPECT_TRUE(draft.Flag);
    now += 1;
    EXPECT_FALSE(exchanger.GetDraft(5, draft));
    exchanger.PutDraft(6, "x", false);
    exchanger.RemoveDraft(6);
    EXPECT_FALSE(exchanger.GetDraft(6, draft));
    SetClockSource({});
}

TEST_F(ExchangerTest, ClearEmptiesEveryListAndCache)
{
    TUserVK user;
    user.Id = 5;
    exchanger.PutUser(user);
    TChatVK chat;
    chat.ChatId = 3;
    exchanger.PutChat(chat, false);
    exchanger.SilenceCache->SetSilence(5, -1, false);
    exchanger.AddAppRequest(1);
    exchanger.AddChatRequest(1);
    exchanger.AddDeleteRequest(1);
    exchanger.AddHistoryCheck(1);
    exchanger.AddReadRequest(1);
    exchanger.FetchList.AddUnique(1, 1);
    exchanger.AddNameRequest(1, 1);
    exchanger.AddOnlineRequest(1);
    exchanger.AddRestored(1, 1);
    exchanger.PutDraft(1, "d", false);
    exchanger.AddUserRequest(1);
    exchanger.AddVideoRequest(1, 1, 1, "");
    exchanger.AddPreview(1, 1, "u", false);
    exchanger.AttachMan->AddForward(9, 100);
    exchanger.StickerMan->GetPackOrAdd(1);
    exchanger.Clear();

    for (const int32_t count :
         {exchanger.AppIds.Count(), exchanger.Previews.Count(), exchanger.ChatIds.Count(),
          exchanger.DeleteIds.Count(), exchanger.HistoryChecks.Count(), exchanger.ReadIds.Count(),
          exchanger.FetchList.Count(), exchanger.NameRequests.Count(), exchanger.OnlineIds.Count(),
          exchanger.RestoredMax.Count(), exchanger.Restored.Count(), exchanger.Drafts.Count(),
          exchanger.UserIds.Count(), exchanger.Videos.Count()})
        EXPECT_EQ(count, 0);
    EXPECT_EQ(exchanger.UserCache->Count(), 0u);
    EXPECT_EQ(exchanger.ChatCache->Count(), 0u);
    EXPECT_EQ(exchanger.SilenceCache->Count(), 0u);
    EXPECT_FALSE(exchanger.AttachMan->HasPeer(9));
    EXPECT_TRUE(exchanger.StickerMan->Packs.empty());
    EXPECT_TRUE(sent().empty());
}

} // namespace

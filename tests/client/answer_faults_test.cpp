#include "cache_fixture.h"
#include "client/client_vk.h"
#include "client/exchanger.h"
#include "client/long_poll.h"
#include "foundation/timers.h"
#include "foundation/vk_constants.h"
#include "sent_requests.h"
#include "store/velto_opts.h"
#include "support/sqlite_faults.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

// Each answer that moves a position (the long poll's ts and pts, the stored pts, the page a
// list or a conversation's view has reached) meets one passing failure of the store: the n-th
// allocation of the engine, or the n-th read or write of the file, for every n the answer
// reaches; or the n-th allocation fails in our own code, which then throws std::bad_alloc from
// that step of the reader. After each run the file holds all of the answer and the position
// moved, or none of it and the position stayed, with the answer asked for again. An answer
// whose event moves something on (a page ends the wait of its view, a catch-up lets the long
// poll start again, a fetched message moves the stored pts, a peer's info ends its view's wait,
// a dropped conversation leaves the views) raises it only when it was stored whole, and is
// otherwise reported as not stored, to be asked for again as a lost transfer is. An answer that
// met a throw is stored whole when it comes again.

namespace
{

using torva::test::NthCall;
using torva::test::SentRequests;

enum class TRoad { LongPoll, CatchUp, HistoryPage, DialogsPage, Fetch, ChatInfo, Drop };

struct TAnswerFaults {
    TRoad Road;
    const char *Kind;
    // The n swept: First, First + Step, ...; the cases of a road and kind share out its n so
    // that they can run side by side.
    int64_t First, Step;
};

void PrintTo(const TAnswerFaults &faults, std::ostream *out)
{
    *out << int(faults.Road) << " " << faults.Kind << " from " << faults.First << " every "
         << faults.Step;
}

enum class TOutcome { Whole, None, Neither };

constexpr int64_t kUser = 5;
constexpr int64_t kOther = 6;
constexpr int64_t kAlone = 7;
constexpr int64_t kNow = 1700000000;
// A group chat with two messages, its chat row and a message still to be sent.
constexpr int64_t kClub = 3;
constexpr int64_t kClubPeer = ChatPeerBase + kClub;
constexpr int64_t kClubQueued = LocalMsgIdBase + 1;

class AnswerFaults : public CacheFixture, public testing::WithParamInterface<TAnswerFaults>
{
protected:
    void SetUp() override
    {
        CacheFixture::SetUp();
        now = kNow;
        savedOpts_ = VeltoOpts;
        savedExchanger_ = Exchanger;
        savedClient_ = ClientVK;
        savedSrv_ = AccData.LongPollSrv;
        VeltoOpts = &opts;
        Exchanger = &exchanger;
        ClientVK = &client;
        client.History = &poll;
        client.OnHistory = [this](TClientVK *, int64_t peer) {
            events.push_back("history " + std::to_string(peer));
        };
        client.OnDlgsMore = [this](TClientVK *) { events.push_back("dialogs"); };
        client.OnLongPollHistory = [this](TClientVK *) { events.push_back("caught up"); };
        poll.OnFlags = [this](TLongPoll *, int64_t id, uint32_t) {
            events.push_back("flags " + std::to_string(id));
        };
        poll.OnNewMessage = [this](TLongPoll *, int64_t id) {
            events.push_back("new " + std::to_string(id));
        };
        poll.OnRestored = [this](TLongPoll *, int64_t id) {
            events.push_back("restored " + std::to_string(id));
        };
        client.OnMessageFetched = [this](TClientVK *, int64_t id) {
            events.push_back("fetched " + std::to_string(id));
        };
        client.OnPeerInfo = [this](TClientVK *, int64_t peer) {
            events.push_back("info " + std::to_string(peer));
        };
        client.OnDialogCleared = [this](TClientVK *, int64_t peer) {
            events.push_back("cleared " + std::to_string(peer));
        };
    }

    void TearDown() override
    {
        ClientVK = savedClient_;
        Exchanger = savedExchanger_;
        VeltoOpts = savedOpts_;
        AccData.LongPollSrv = savedSrv_;
        CacheFixture::TearDown();
    }

    static TMessageVK Msg(int64_t id, int64_t userId, uint32_t flags)
    {
        TMessageVK m;
        m.Id = id;
        m.UserId = userId;
        m.Date = 1600000000 + id;
        m.Flags = flags;
        m.Body = "text " + QString::number(id);
        return m;
    }

    void put(TMessageVK m, uint8_t kind = 0) { ASSERT_TRUE(base->SaveMessage(m.Id, m, kind)); }

    // The store every run starts from: a conversation with the user (one message unread),
    // one that holds a single message, the user row, and a club whose stored messages were
    // deleted, with a message still to be sent, that the user deletes.
    void makeStore()
    {
        Put(User(kUser, "Ann", "Lee", 1));
        put(Msg(89, kUser, 0));
        put(Msg(90, kUser, kMsgUnread));
        put(Msg(91, kUser, 0));
        put(Msg(93, kUser, 0));
        put(Msg(97, kAlone, 0));
        ASSERT_TRUE(base->SetLatest(kUser, 93));
        ASSERT_TRUE(base->SetLatest(kAlone, 97));
        Put(Chat(kClub, "Old club"));
        for (const int64_t id : {int64_t(70), int64_t(71), kClubQueued}) {
            const bool queued = id == kClubQueued;
            TMessageVK m = Msg(id, kOther, queued ? 0u : uint32_t(kMsgDeleted));
            m.ChatId = kClub;
            put(m, queued ? TBaseSQL::kTableQueue : TBaseSQL::kTableMessages);
        }
    }

    int64_t flagsOf(int64_t msgId, const char *table = "messages")
    {
        return scalar(QString("SELECT flags FROM %1 WHERE msg_id=%2;").arg(table).arg(msgId));
    }

    bool exists(int64_t msgId, uint8_t kind = 0) { return base->MessageExists(msgId, kind); }

    int64_t latest(int64_t peerId)
    {
        TLatestVK row;
        return base->GetLatest(peerId, row) ? row.MsgId : 0;
    }

    // What each run begins with besides the file: the trash is emptied at every open.
    void resetPositions()
    {
        put(Msg(94, kUser, kMsgDeleted), TBaseSQL::kTableTrash);
        poll.Stop();
        AccData.LongPollSrv = {"lp.example/im", "KEY", 100, 3};
        opts.Opts.CurPts.Value = 3;
        exchanger.ClearRestored();
        poll.Restart();
        events.clear();
    }

    static QByteArray pageParams() { return "count=30&start_message_id=89&user_id=5"; }
    static QByteArray dialogsParams() { return "count=30&start_message_id=93&preview_length=0"; }

    void answer(TRoad road)
    {
        int32_t code = 0;
        QString message, redirect;
        TRequestInfo req;
        switch (road) {
        case TRoad::LongPoll:
            poll.ParseUpdates(R"({"ts":300,"pts":9,"updates":[[6,5,90],[0,91],[2,93,8],
                [3,94,128],[4,92,1,5,1600000092,"","hello",{}],[8,-5,1]]})");
            return;
        case TRoad::CatchUp:
            opts.Opts.CurPts.Value = 100;
            client.Parse_Response(401, R"({"response": {
                "profiles": [{"id": 6, "first_name": "Bo"}],
                "messages": {"count": 2, "items": [
                    {"id": 95, "user_id": 5, "date": 1600000095, "body": "one"},
                    {"id": 96, "user_id": 6, "date": 1600000096, "body": "two"}]},
                "history": [[6, 5, 90], [2, 93, 128], [2, 97, 128], [2, 91, 8]],
                "new_pts": 150}})",
                                  code, message, redirect, req, nullptr);
            return;
        case TRoad::HistoryPage:
            req.Data1 = kUser;
            req.Params = pageParams();
            client.Parse_Response(402, R"({"response": {"count": 9, "items": [
                    {"id": 86, "user_id": 5, "date": 1600000086, "body": "a"},
                    {"id": 87, "user_id": 5, "date": 1600000087, "body": "b", "out": 1},
                    {"id": 88, "user_id": 5, "date": 1600000088, "body": "c"}]}})",
                                  code, message, redirect, req, nullptr);
            return;
        case TRoad::DialogsPage:
            req.Params = dialogsParams();
            client.Parse_Response(201, R"({"response": {
                "users": [{"id": 6, "first_name": "Bo"}],
                "dialogs": {"count": 2, "items": [
                    {"message": {"id": 80, "user_id": 6, "date": 1600000080, "body": "x"}},
                    {"message": {"id": 81, "user_id": 8, "chat_id": 4, "title": "Club",
                        "date": 1600000081}}]},
                "groups": [{"id": 10, "name": "Club"}]}})",
                                  code, message, redirect, req, nullptr);
            return;
        case TRoad::Fetch:
            req.Data1 = 98;
            client.Parse_Response(405, R"({"response": {"count": 1, "items": [
                    {"id": 98, "user_id": 6, "date": 1600000098, "body": "fetched"}]}})",
                                  code, message, redirect, req, nullptr);
            return;
        case TRoad::ChatInfo:
            client.Parse_Response(300, R"({"response": [
                    {"id": 4, "title": "Club", "admin_id": 6, "users": [
                        {"id": 6, "first_name": "Bo", "invited_by": 6},
                        {"id": 8, "first_name": "Cy", "invited_by": 6}]}]})",
                                  code, message, redirect, req, nullptr);
            return;
        // The user deletes the conversation, its message still to be sent with it.
        case TRoad::Drop:
            req.Data1 = kClubPeer;
            client.Parse_Response(204, R"({"response": {"count": 0}})", code, message, redirect,
                                  req, nullptr);
            return;
        }
    }

    // The request the road asked again, or nothing.
    std::vector<std::string> askedAgain(const std::vector<SentRequests::Sent> &sent)
    {
        std::vector<std::string> lines;
        for (const auto &s : sent) {
            const QUrlQuery q(s.Request.Params);
            std::string line = std::to_string(s.Request.Tag);
            for (const char *name : {"pts", "start_message_id", "count"}) {
                if (q.hasQueryItem(name))
                    line += std::string(" ") + name + "=" + q.queryItemValue(name).toStdString();
            }
            if (s.Tick > 0)
                line += " later";
            lines.push_back(line);
        }
        return lines;
    }

    // Read from the file by a store opened anew (which empties the trash), and from the
    // positions.
    TOutcome outcome(TRoad road, const std::vector<std::string> &asked)
    {
        TUserVK user;
        TChatVK chat;
        switch (road) {
        case TRoad::LongPoll: {
            const bool whole = flagsOf(90) == 0 && flagsOf(91) == kMsgDeleted &&
                               flagsOf(93) == kMsgImportant && exists(94) && exists(92) &&
                               latest(kUser) == 94 && base->GetUser(kUser, user) &&
                               user.LastSeen == kNow && AccData.LongPollSrv.Ts == 300 &&
                               AccData.LongPollSrv.Pts == 9 && opts.Opts.CurPts.Value == 9 &&
                               timers.GetInterval(poll.PollTimer) == TLongPoll::kPollInterval &&
                               events.size() == 4;
            const bool none = flagsOf(90) == kMsgUnread && flagsOf(91) == 0 && flagsOf(93) == 0 &&
                              !exists(94) && !exists(92) && latest(kUser) == 93 &&
                              base->GetUser(kUser, user) && user.LastSeen == 0 &&
                              AccData.LongPollSrv.Ts == 100 && AccData.LongPollSrv.Pts == 3 &&
                              opts.Opts.CurPts.Value == 3 && timers.IsEnabled(poll.PollTimer) &&
                              timers.GetInterval(poll.PollTimer) == TLongPoll::kRetryInterval &&
                              events.empty();
            return whole ? TOutcome::Whole : none ? TOutcome::None : TOutcome::Neither;
        }
        case TRoad::CatchUp: {
            // The conversation left with nothing to show is asked about once the answer is kept.
            const bool whole = flagsOf(90) == 0 && flagsOf(93) == kMsgDeleted &&
                               flagsOf(97) == kMsgDeleted && flagsOf(91) == kMsgImportant &&
                               exists(95) && exists(96) && latest(kOther) == 96 &&
                               latest(kAlone) == 0 && base->GetUser(kOther, user) &&
                               opts.Opts.CurPts.Value == 150 && client.AnswerStored &&
                               asked == std::vector<std::string>{"406 count=1"} &&
                               events == std::vector<std::string>{"caught up"};
            const bool none = flagsOf(90) == kMsgUnread && flagsOf(93) == 0 && flagsOf(97) == 0 &&
                              flagsOf(91) == 0 && !exists(95) && !exists(96) &&
                              latest(kOther) == 0 && latest(kAlone) == 97 &&
                              !base->GetUser(kOther, user) && opts.Opts.CurPts.Value == 100 &&
                              !client.AnswerStored && asked.empty() && events.empty();
            return whole ? TOutcome::Whole : none ? TOutcome::None : TOutcome::Neither;
        }
        case TRoad::HistoryPage: {
            const bool whole = exists(86) && exists(87) && exists(88) && client.AnswerStored &&
                               asked.empty() && events == std::vector<std::string>{"history 5"};
            const bool none = !exists(86) && !exists(87) && !exists(88) && !client.AnswerStored &&
                              asked.empty() && events.empty();
            return whole ? TOutcome::Whole : none ? TOutcome::None : TOutcome::Neither;
        }
        case TRoad::DialogsPage: {
            const bool whole = exists(80) && exists(81) && latest(kOther) == 80 &&
                               latest(ChatPeer(4)) == 81 && base->GetUser(kOther, user) &&
                               base->GetUser(-10, user) && base->GetChat(4, chat) &&
                               client.AnswerStored && asked.empty() &&
                               events == std::vector<std::string>{"dialogs"};
            const bool none = !exists(80) && !exists(81) && latest(kOther) == 0 &&
                              latest(ChatPeer(4)) == 0 && !base->GetUser(kOther, user) &&
                              !base->GetUser(-10, user) && !base->GetChat(4, chat) &&
                              !client.AnswerStored && asked.empty() && events.empty();
            return whole ? TOutcome::Whole : none ? TOutcome::None : TOutcome::Neither;
        }
        case TRoad::Fetch: {
            const bool whole = exists(98) && latest(kOther) == 98 && client.AnswerStored &&
                               asked.empty() && events == std::vector<std::string>{"fetched 98"};
            const bool none = !exists(98) && latest(kOther) == 0 && !client.AnswerStored &&
                              asked.empty() && events.empty();
            return whole ? TOutcome::Whole : none ? TOutcome::None : TOutcome::Neither;
        }
        case TRoad::ChatInfo: {
            const bool stored = base->GetChat(4, chat);
            const bool whole = stored && chat.Title == "Club" && chat.Users.size() == 2 &&
                               base->GetUser(kOther, user) && base->GetUser(8, user) &&
                               client.AnswerStored && asked.empty() &&
                               events == std::vector<std::string>{"info 2000000004"};
            const bool none = !stored && !base->GetUser(kOther, user) && !base->GetUser(8, user) &&
                              !client.AnswerStored && asked.empty() && events.empty();
            return whole ? TOutcome::Whole : none ? TOutcome::None : TOutcome::Neither;
        }
        case TRoad::Drop: {
            const bool whole =
                !exists(70) && !exists(71) && !exists(kClubQueued, TBaseSQL::kTableQueue) &&
                !base->GetChat(kClub, chat) && latest(kClubPeer) == 0 && client.AnswerStored &&
                asked.empty() && events == std::vector<std::string>{"cleared 2000000003"};
            const bool none = exists(70) && exists(71) &&
                              exists(kClubQueued, TBaseSQL::kTableQueue) &&
                              base->GetChat(kClub, chat) && latest(kClubPeer) == 0 &&
                              !client.AnswerStored && asked.empty() && events.empty();
            return whole ? TOutcome::Whole : none ? TOutcome::None : TOutcome::Neither;
        }
        }
        return TOutcome::Neither;
    }

    // The failure the engine meets next surfaces in our code as the allocation of what reports
    // it failing: a throw out of the step of the reader that met it.
    void throwAtFailure(TBaseSQL &store)
    {
        store.Connection.setErrorHook([this, &store](const SqlError &e) {
            if (std::exchange(throwNext_, false))
                throw std::bad_alloc();
            store.LogError(e);
        });
    }

    // Runs the answer as the next start finds the file: the outcome.
    TOutcome answerAndReopen(TRoad road, int64_t n)
    {
        answer(road);
        const std::vector<std::string> asked = askedAgain(requests.drain());
        if (!reopen()) {
            ADD_FAILURE() << "the store does not open after run " << n;
            return TOutcome::Neither;
        }
        BaseSQL = base.get();
        return outcome(road, asked);
    }

    // Runs the road's answer with the n-th call failing, for n = first, first + step, ...
    // until a run meets no failure; the n after which the store and the position were neither
    // whole nor untouched. A run without a failure must keep the answer whole. With thrown, the
    // failure throws, and an answer that kept nothing must be kept whole when it comes again.
    std::vector<int64_t> sweep(TRoad road, NthCall &call, int64_t first, int64_t step,
                               const QMap<QString, QByteArray> &files, bool thrown)
    {
        std::vector<int64_t> broken;
        for (int64_t n = first;; n += step) {
            ++runs;
            EXPECT_TRUE(putFiles(files));
            if (!reopen()) {
                ADD_FAILURE() << "the store does not open before run " << n;
                return broken;
            }
            BaseSQL = base.get();
            if (thrown)
                throwAtFailure(*base);
            resetPositions();
            throwNext_ = thrown;
            call.armAt(n);
            answer(road);
            const bool hit = call.hit();
            call.armAt(0);
            throwNext_ = false;
            const std::vector<std::string> asked = askedAgain(requests.drain());
            // What the file holds, as the next start finds it.
            if (!reopen()) {
                ADD_FAILURE() << "the store does not open after run " << n;
                return broken;
            }
            BaseSQL = base.get();
            TOutcome found = outcome(road, asked);
            if (!hit) {
                EXPECT_EQ(int(found), int(TOutcome::Whole)) << "the run without a failure";
                return broken;
            }
            // The long poll's answer is asked for again by its own timer.
            if (thrown && found == TOutcome::None && road != TRoad::LongPoll) {
                events.clear();
                if (answerAndReopen(road, n) != TOutcome::Whole)
                    found = TOutcome::Neither;
            }
            if (found == TOutcome::Neither)
                broken.push_back(n);
        }
    }

    template <class TFaults>
    std::vector<int64_t> sweepWith(NthCall TFaults::*call, bool thrown = false)
    {
        const TAnswerFaults &p = GetParam();
        base.reset();
        const QMap<QString, QByteArray> files = folderFiles();
        std::vector<int64_t> broken;
        {
            TFaults faults;
            broken = sweep(p.Road, faults.*call, p.First, p.Step, files, thrown);
            base.reset();
        }
        EXPECT_TRUE(reopen());
        BaseSQL = base.get();
        return broken;
    }

    SentRequests requests;
    TMultiTimers timers;
    TVeltoOpts opts;
    TExchanger exchanger{timers};
    TClientVK client;
    TLongPoll poll{timers};
    std::vector<std::string> events;
    int64_t runs = 0;
    bool throwNext_ = false;

private:
    TVeltoOpts *savedOpts_ = nullptr;
    TExchanger *savedExchanger_ = nullptr;
    TClientVK *savedClient_ = nullptr;
    TLongPollSrv savedSrv_;
};

TEST_P(AnswerFaults, AnAnswerIsStoredWholeWithItsPositionOrNotAtAll)
{
    ASSERT_NO_FATAL_FAILURE(makeStore());
    // Built from the event: its author is known.
    exchanger.UserCache->PutUser(User(kUser, "Ann", "Lee", 1));
    std::vector<int64_t> broken;
    const QByteArray kind = GetParam().Kind;
    if (kind == "allocation" || kind == "thrown allocation")
        broken = sweepWith(&torva::test::SqliteAllocationFaults::Allocation,
                           kind == "thrown allocation");
    else
        broken = sweepWith(&torva::test::SqliteFileFaults::Access);
    EXPECT_EQ(broken, std::vector<int64_t>{})
        << broken.size() << " of " << runs << " runs kept part of the answer";
}

std::vector<TAnswerFaults> AllCases()
{
    std::vector<TAnswerFaults> cases;
    for (const TRoad road : {TRoad::LongPoll, TRoad::CatchUp, TRoad::HistoryPage,
                             TRoad::DialogsPage, TRoad::Fetch, TRoad::ChatInfo, TRoad::Drop}) {
        constexpr int64_t kShares = 4;
        for (const char *kind : {"allocation", "thrown allocation"}) {
            for (int64_t first = 1; first <= kShares; ++first)
                cases.push_back({road, kind, first, kShares});
        }
        cases.push_back({road, "read or write", 1, 1});
    }
    return cases;
}

std::string CaseName(const testing::TestParamInfo<TAnswerFaults> &info)
{
    static const char *const roads[] = {"long_poll",           "catch_up",        "history_page",
                                        "dialogs_page",        "fetched_message", "chat_info",
                                        "dropped_conversation"};
    std::string kind = info.param.Kind;
    std::replace(kind.begin(), kind.end(), ' ', '_');
    return std::string(roads[int(info.param.Road)]) + "_" + kind + "_" +
           std::to_string(info.param.First) + "_of_" + std::to_string(info.param.Step);
}

INSTANTIATE_TEST_SUITE_P(EachCall, AnswerFaults, testing::ValuesIn(AllCases()), CaseName);

} // namespace

#include "core_fixture.h"

#include "client/exchanger.h"
#include "client/methods_vk.h"
#include "client/send_queue.h"
#include "foundation/message_bus.h"
#include "foundation/message_records.h"
#include "foundation/service_records.h"
#include "foundation/timers.h"
#include "store/base_sql.h"
#include "support/edited_answer.h"
#include "support/qt_printers.h"
#include "support/window_with_view.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>

namespace torva::test
{
namespace
{

constexpr int64_t kAnna = 201;
constexpr int64_t kBoris = 202;
constexpr int64_t kCyril = 203;
constexpr int64_t kDina = 204;
constexpr int64_t kChatId = 7;
constexpr int64_t kChatPeer = ServiceDouble::kChatBase + kChatId;
constexpr char kProxyPage[] = "<html><body>Sign in to the hotel network</body></html>";

class AnswerRoads : public CoreFixture
{
protected:
    void SetUp() override
    {
        CoreFixture::SetUp();
        service->AddUser({kAnna, "Anna", "Petrova", "", 1});
        service->AddUser({kBoris, "Boris", "Ivanov", "", 2});
        service->AddMessage({0, kAnna, kAnna, 0, false, false, "hello", "", 0, 0});
        service->AddMessage({0, kBoris, kBoris, 0, false, false, "hi there", "", 0, 0});
    }

    bool Stored(int64_t msgId)
    {
        TMessageVK msg;
        return BaseSQL->GetMessage(msgId, msg, false, false);
    }

    // Runs until done, each wait of the retry clock after an answer that could not be read
    // passing at once: minutes of asking again take seconds. False when the answers stop first.
    bool RunOverUnreadable(const std::function<bool()> &done)
    {
        while (!done()) {
            const int before = badAnswers;
            TickRequests(kLongestRetryDelay);
            if (!RunUntil([&] { return done() || badAnswers > before; }))
                return false;
        }
        return true;
    }

    // Runs until done, each wait of the reconnect passing at once. False when the answers stop
    // first, or done does not come within a bound of reconnects far past any the tests expect.
    bool RunReconnectsUntil(const std::function<bool()> &done)
    {
        constexpr int kMostReconnects = 20;
        const auto reconnecting = [&] {
            return MultiTimers->IsEnabled(Controller().ReconnectTimer);
        };
        for (int reconnects = 0; !done(); ++reconnects) {
            if (reconnects > kMostReconnects || !RunUntil([&] { return done() || reconnecting(); }))
                return false;
            if (reconnecting())
                Controller().ReconnectTick();
        }
        return true;
    }

    // Between a stored conversation's oldest and newest stored message, the store holds every
    // message the service has there.
    void ExpectNoHoleInStoredHistories()
    {
        std::vector<TDialogVK> dialogs;
        ASSERT_TRUE(BaseSQL->LoadDialogs(&dialogs, 0, 1000));
        ASSERT_FALSE(dialogs.empty());
        for (const TDialogVK &dialog : dialogs) {
            TBaseSQL::TMsgList history;
            ASSERT_TRUE(BaseSQL->LoadMessages(&history, dialog.PeerId, 0, 0, true, false, false));
            std::vector<int64_t> stored;
            for (const TMessageVK &msg : history)
                stored.push_back(msg.Id);
            std::sort(stored.begin(), stored.end());
            if (stored.empty())
                continue;
            std::vector<int64_t> atService;
            for (const ServiceMessage &msg : service->MessagesOf(dialog.PeerId)) {
                if (msg.Id >= stored.front() && msg.Id <= stored.back())
                    atService.push_back(msg.Id);
            }
            EXPECT_EQ(stored, atService) << "conversation " << dialog.PeerId;
        }
    }

    static constexpr int kLongestRetryDelay = 30;
    // More unreadable answers to a name than a call asked again twice at most would wait out.
    static constexpr int kUnreadableNames = 3;
};

// The service's procedures put false where a part of the account answer failed: the session
// starts with the rest, asked for once, and the server it did not give is asked for on its own.
TEST_F(AnswerRoads, AnAccountAnswerWithoutItsStickersMuteListOrServerStartsTheSession)
{
    service->InjectFault("execute.getAccInfo",
                         Edited({{{"st"}, "false"}, {{"ps"}, "false"}, {{"lp"}, "false"}}),
                         kEveryTime);
    SignInAndSync();
    EXPECT_TRUE(VeltoWork.SessionReady);
    EXPECT_EQ(AccData.User.Id, kSelf);
    EXPECT_EQ(service->CountOf("execute.getAccInfo"), 1u);
}

// "gm" false reads as an account that has not joined the community page: the session starts,
// and the user is asked to join.
TEST_F(AnswerRoads, AnAccountAnswerWithoutItsMembershipStartsTheSessionAndAsksToJoin)
{
    service->InjectFault("execute.getAccInfo", Edited({{{"gm"}, "false"}}), kEveryTime);
    SignIn();
    ASSERT_TRUE(RunUntil([] { return VeltoWork.SessionReady; }));
    EXPECT_EQ(Window().SignBoxPage(), 7);
    EXPECT_EQ(service->CountOf("execute.getAccInfo"), 1u);
}

// An account answer of a session the store holds that stays unreadable (a proxy's page) is
// asked for again for about a minute; then the session starts with the stored account and
// catches up through a server asked for on its own.
TEST_F(AnswerRoads, AnAccountAnswerThatStaysUnreadableStartsAStoredSessionAfterAMinute)
{
    SignInAndSync();
    DestroyCore();
    const int64_t away =
        service->AddMessage({0, kAnna, kAnna, 0, false, true, "while away", "", 0, 0});
    service->InjectFault("execute.getAccInfo", ServiceFault::Answer(kProxyPage), kEveryTime);
    const size_t startsBefore = service->CountOf("execute.getAccInfo");
    ASSERT_TRUE(CreateCore());
    ASSERT_TRUE(RunReconnectsUntil([] { return VeltoWork.SessionReady; }));
    // Five reconnects after 3 s and three after 15 s make the minute: the ninth answer starts it.
    EXPECT_EQ(service->CountOf("execute.getAccInfo") - startsBefore, 9u);
    ASSERT_TRUE(
        RunUntil([&] { return LongPoll->Running() && service->HeldPolls() > 0 && Stored(away); }));
    EXPECT_EQ(AccData.User.Id, kSelf);
    EXPECT_EQ(AccData.User.FirstName, QStringLiteral("Anna"));
    EXPECT_NE(Window().SignBoxPage(), 7);
}

// On a fresh profile there is no account to start with: the session waits for the account
// answer however long a proxy's page stands in for it, asked for again as the reconnect asks.
// Once it comes, the session starts with the user's name, and offers the join to one who has not
// joined.
TEST_F(AnswerRoads, AFreshProfileWaitsForTheAccountAnswer)
{
    // More than a minute of reconnects: five after 3 s, then 15 s each.
    constexpr int kUnreadableStarts = 10;
    service->InjectFault("execute.getAccInfo", ServiceFault::Answer(kProxyPage), kUnreadableStarts);
    service->InjectFault("execute.getAccInfo", Edited({{{"gm"}, "false"}}), kEveryTime);
    SignIn();
    ASSERT_TRUE(RunReconnectsUntil([] { return VeltoWork.SessionReady; }));
    EXPECT_EQ(service->CountOf("execute.getAccInfo"), size_t(kUnreadableStarts + 1));
    EXPECT_EQ(MultiTimers->GetInterval(Controller().ReconnectTimer),
              TfrmMain::kReconnectLongInterval);
    EXPECT_EQ(AccData.User.Id, kSelf);
    EXPECT_EQ(AccData.User.FirstName, QStringLiteral("Anna"));
    EXPECT_FALSE(AccData.GroupMember);
    EXPECT_EQ(Window().SignBoxPage(), 7);
}

// A list page whose users, names and communities failed, with an item without its message: the
// list shows the rest, and the long poll starts.
TEST_F(AnswerRoads, AListPageWithPartsItCouldNotMakeShowsTheRest)
{
    service->InjectFault("execute.getDlgsMore",
                         Edited({{{"users"}, "false"},
                                 {{"names"}, "null"},
                                 {{"groups"}, "false"},
                                 {{"dialogs", "items", "0", "message"}, nullptr}}),
                         kEveryTime);
    SignInAndSync();
    EXPECT_EQ(service->CountOf("execute.getDlgsMore"), 1u);
    std::vector<TDialogVK> list;
    ASSERT_TRUE(BaseSQL->LoadDialogs(&list, 0, 100));
    EXPECT_EQ(list.size(), 1u);
}

// A list page whose users, names and communities came false: the rows' users and communities
// are asked for, in one call each, not again when the list is read anew while the answer is on
// its way, and the rows are named once it comes.
TEST_F(AnswerRoads, AListPageWithoutItsUsersNamesItsRowsOnceTheyCome)
{
    constexpr int64_t kClub = -301;
    service->AddUser({kClub, "Chess club", "", "", 0});
    service->AddMessage({0, kClub, kClub, 0, false, false, "next round", "", 0, 0});
    service->InjectFault(
        "execute.getDlgsMore",
        Edited({{{"users"}, "false"}, {{"names"}, "false"}, {{"groups"}, "false"}}), kEveryTime);
    // The users' answer is held while the list is read anew, longer than a stalled transfer may.
    stallSec = 10;
    ASSERT_TRUE(Reopen());
    service->InjectFault("users.get", ServiceFault::Delayed());
    SignInAndSync();
    const std::vector<std::pair<int64_t, QString>> rows = {
        {kAnna, QStringLiteral("Anna Petrova")},
        {kBoris, QStringLiteral("Boris Ivanov")},
        {kClub, QStringLiteral("Chess club")},
    };
    TDialogsHelper &list = Window().DialogList();
    for (const auto &[peer, name] : rows)
        ASSERT_NE(list.FindRow(peer), nullptr) << peer;
    ASSERT_TRUE(RunUntil([&] { return service->LateAnswers() == 1; }));

    list.Reload();
    service->ReleaseLate();
    const auto named = [&] {
        TUserVK stored;
        return std::all_of(rows.begin(), rows.end(), [&](const auto &row) {
            return BaseSQL->GetUser(row.first, stored) &&
                   Exchanger->GetPeerName(row.first) == row.second;
        });
    };
    ASSERT_TRUE(RunUntil(named));
    ASSERT_TRUE(AllAnswered());
    // The calls that asked for a peer, whatever else they asked for.
    const auto asked = [&](int64_t peer) {
        size_t calls = 0;
        for (const char *method : {"users.get", "groups.getById"})
            for (const ServiceCall &call : service->CallsOf(method)) {
                const std::string ids =
                    call.Has("user_ids") ? call.Param("user_ids") : call.Param("group_ids");
                calls += QString::fromStdString(ids).split(u',').contains(
                             QString::number(std::abs(peer)))
                             ? 1
                             : 0;
            }
        return calls;
    };
    for (const auto &[peer, name] : rows)
        EXPECT_EQ(asked(peer), 1u) << peer;
}

// The store starts over while the user's message to a chat waits in the queue, and no page of
// the service lists that chat: the list shows the chat by the message alone, its record gone
// with the store. The list asks for the chat and names it.
TEST_F(AnswerRoads, AChatListedOnlyByAQueuedMessageIsAskedForAndNamed)
{
    constexpr int64_t kQuietChat = 9;
    const int64_t peer = ChatIdToPeerId(kQuietChat);
    service->AddChat({kQuietChat, "Book club", kAnna, {kSelf, kAnna}, ""});
    SignInAndSync();
    TMethodsVK::GetPeerInfo(peer);
    ASSERT_TRUE(RunUntil([&] { return Exchanger->GetPeerName(peer) == "Book club"; }));
    service->InjectFault("execute.sendMsg", ServiceFault::Answer(kProxyPage), kEveryTime);
    ClientVK->SendQueue->AddMessage(peer, QStringLiteral("who reads next?"), false, nullptr);
    ASSERT_TRUE(RunUntil([&] { return service->CountOf("execute.sendMsg") > 0; }));

    ASSERT_TRUE(Controller().StartAgainFromTheTop());
    ASSERT_TRUE(RunUntil([&] { return Window().DialogList().FindRow(peer) != nullptr; }));
    EXPECT_TRUE(RunUntil([&] { return Exchanger->GetPeerName(peer) == "Book club"; }))
        << "the chat is named \"" << Exchanger->GetPeerName(peer).toStdString() << "\"";
}

// An answer that stays unreadable (a proxy's page) is asked for again for about a minute, and
// one the service refuses only once; then the list shows what the store holds and the long poll
// starts. A page given up is asked for again by the list (and answered whole here); a refused one
// is asked no more.
TEST_F(AnswerRoads, AListPageThatCannotBeHadShowsWhatIsStored)
{
    const struct {
        const char *Name;
        ServiceFault Fault;
        size_t Faulted;
        size_t AskedInAll;
    } cases[] = {
        // 1 s, five times 5 s, then 20 s twice; given up, the list asks once more.
        {"unreadable", ServiceFault::Answer(kProxyPage), 9, 10},
        {"refused by the service", ServiceFault::Error(15), 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        // One more ask than faulted is answered whole, and counted.
        service->InjectFault("execute.getDlgsMore", c.Fault, int(c.Faulted));
        const size_t asked = service->CountOf("execute.getDlgsMore");
        if (VeltoWork.SessionReady)
            Window().ReloadDialogs();
        else
            SignIn();
        ASSERT_TRUE(RunOverUnreadable([&] {
            return VeltoWork.SessionReady && LongPoll->Running() &&
                   service->CountOf("execute.getDlgsMore") >= asked + c.Faulted &&
                   !Window().DialogList().ServerLoading();
        }));
        ASSERT_TRUE(AllAnswered());
        EXPECT_EQ(service->CountOf("execute.getDlgsMore") - asked, c.AskedInAll);
        EXPECT_FALSE(Window().DialogList().ServerLoading());
    }
}

// A catch-up holding a message without its author: the message is dropped, as no answer can
// make it storable, the rest is stored, the position moves past both, the live poll starts again
// and a later message arrives.
TEST_F(AnswerRoads, ACatchUpHoldingAMessageWithoutItsAuthorStoresTheRest)
{
    SignInAndSync();
    DestroyCore();
    const int64_t lost =
        service->AddMessage({0, kAnna, kAnna, 0, false, true, "no author", "", 0, 0});
    const int64_t kept =
        service->AddMessage({0, kBoris, kBoris, 0, false, true, "while away", "", 0, 0});
    service->InjectFault("messages.getLongPollHistory",
                         Edited({{{"messages", "items", "0", "user_id"}, nullptr}}), kEveryTime);
    ASSERT_TRUE(CreateCore());
    ASSERT_TRUE(RunUntil([&] { return LongPoll->Running() && service->HeldPolls() > 0; }));
    EXPECT_EQ(service->CountOf("messages.getLongPollHistory"), 1u);
    EXPECT_FALSE(Stored(lost));
    EXPECT_TRUE(Stored(kept));
    EXPECT_EQ(VeltoOpts->Opts.CurPts.Value, service->Pts());

    const std::vector<int64_t> later =
        service->DeliverMessages({{0, kBoris, kBoris, 0, false, true, "later", "", 0, 0}});
    ASSERT_TRUE(RunUntil([&] { return Stored(later[0]); }));
}

// More messages came while the program was closed than one part of the catch-up holds, and the
// first part's answer cannot tell where it ended: it has no position, one that is no number, or
// one not past where it was asked from. Taken as the end, it would let the live poll move the
// stored position past the next part's messages for good. It is asked for again from the same
// position, the catch-up goes on while the service has more, and every message is stored with
// the position at the service's, also in the next run.
TEST_F(AnswerRoads, ACatchUpPartThatCannotTellWhereItEndedIsAskedAgain)
{
    const struct {
        const char *Name;
        const char *NewPts; // taken out when null
    } cases[] = {
        {"without its position", nullptr},
        {"with a position that is no number", "\"soon\""},
        {"with a position not past where it was asked from", "0"},
    };
    constexpr int kAway = 210;
    SignInAndSync();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        DestroyCore();
        std::vector<int64_t> away;
        for (int i = 0; i < kAway; ++i) {
            const int64_t peer = i % 2 ? kAnna : kBoris;
            away.push_back(
                service->AddMessage({0, peer, peer, 0, false, true, "while away", "", 0, 0}));
        }
        service->InjectFault("messages.getLongPollHistory", Edited({{{"new_pts"}, c.NewPts}}));
        const size_t catchUpsBefore = service->CountOf("messages.getLongPollHistory");
        const auto caughtUp = [&] {
            return LongPoll->Running() && service->HeldPolls() > 0 &&
                   VeltoOpts->Opts.CurPts.Value == service->Pts();
        };
        const auto storedAway = [&] {
            return std::count_if(away.begin(), away.end(), [&](int64_t id) { return Stored(id); });
        };
        ASSERT_TRUE(CreateCore());
        ASSERT_TRUE(RunUntil(caughtUp));
        ASSERT_TRUE(AllAnswered());
        EXPECT_EQ(storedAway(), kAway);
        // The first part twice, then the second.
        EXPECT_EQ(service->CountOf("messages.getLongPollHistory") - catchUpsBefore, 3u);

        ASSERT_TRUE(Reopen());
        ASSERT_TRUE(RunUntil(caughtUp));
        ASSERT_TRUE(AllAnswered());
        EXPECT_EQ(storedAway(), kAway);
    }
}

// A catch-up the service refuses as too old, or one that stays unreadable for minutes, while the
// server's key changes: the cache starts again from the top, with a new server's position and
// the list from its top with what the gap held, and the live poll goes on.
TEST_F(AnswerRoads, ACatchUpThatCannotBeMadeStartsTheCacheAgainFromTheTop)
{
    const struct {
        const char *Name;
        ServiceFault Fault;
        int Times;
        size_t LeastAsked;
    } cases[] = {
        {"refused as too old", ServiceFault::Error(907), 1, 1},
        // At least three minutes of asking again: 1 s, five times 5 s, then 20 s each.
        {"unreadable", ServiceFault::Answer(kProxyPage), kEveryTime, 15},
    };
    SignInAndSync();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        DestroyCore();
        const int64_t away =
            service->AddMessage({0, kAnna, kAnna, 0, false, true, "while away", "", 0, 0});
        service->InjectFault("messages.getLongPollHistory", c.Fault, c.Times);
        const size_t catchUpsBefore = service->CountOf("messages.getLongPollHistory");
        const size_t pagesBefore = service->CallsOf("execute.getDlgsMore").size();
        ASSERT_TRUE(CreateCore());
        ASSERT_TRUE(RunUntil(
            [&] { return service->CountOf("messages.getLongPollHistory") > catchUpsBefore; }));
        service->ExpireLongPollKey();
        const size_t serversBefore = service->CountOf("messages.getLongPollServer");
        ASSERT_TRUE(RunOverUnreadable(
            [&] { return service->CountOf("messages.getLongPollServer") > serversBefore; }));
        const size_t catchUps = service->CountOf("messages.getLongPollHistory");
        EXPECT_GE(catchUps - catchUpsBefore, c.LeastAsked);
        ASSERT_TRUE(RunUntil([&] {
            return LongPoll->Running() && service->HeldPolls() > 0 && Stored(away) &&
                   !Window().DialogList().ServerLoading();
        }));
        EXPECT_EQ(VeltoOpts->Opts.CurPts.Value, service->Pts());
        const std::vector<ServiceCall> pages = service->CallsOf("execute.getDlgsMore");
        EXPECT_TRUE(std::any_of(
            pages.begin() + std::ptrdiff_t(pagesBefore), pages.end(),
            [](const ServiceCall &page) { return page.Param("start_message_id") == "0"; }));

        const std::vector<int64_t> later =
            service->DeliverMessages({{0, kBoris, kBoris, 0, false, true, "later", "", 0, 0}});
        ASSERT_TRUE(RunUntil([&] { return Stored(later[0]); }));
        EXPECT_EQ(service->CountOf("messages.getLongPollHistory"), catchUps);
    }
}

// Messages that came in several conversations while the program was closed, behind a catch-up
// that stays unreadable for minutes: no stored history has a hole, neither once the list is
// back nor once the views paged the conversations again, and a message waiting to be sent again
// is kept.
TEST_F(AnswerRoads, ACatchUpThatCannotBeMadeLeavesNoHoleInAStoredHistory)
{
    for (int i = 0; i < 4; ++i) {
        for (const int64_t peer : {kAnna, kBoris})
            service->AddMessage({0, peer, peer, 0, false, false, "before", "", 0, 0});
    }
    SignInAndSync();
    const auto pageViews = [&] {
        for (const int64_t peer : {kAnna, kBoris}) {
            const int before = Window().histories;
            TMethodsVK::MessagesGetHistory(peer, 0, 30);
            ASSERT_TRUE(RunUntil([&] { return Window().histories > before; }));
        }
    };
    pageViews();
    service->InjectFault("execute.sendMsg", ServiceFault::Error(7));
    const int64_t unsent =
        ClientVK->SendQueue->AddMessage(kBoris, QStringLiteral("not sent yet"), false, nullptr);
    ASSERT_TRUE(RunUntil([&] { return !Window().failedIds.empty(); }));
    DestroyCore();
    for (int i = 0; i < 3; ++i) {
        for (const int64_t peer : {kAnna, kBoris})
            service->AddMessage({0, peer, peer, 0, false, true, "while away", "", 0, 0});
    }
    service->InjectFault("messages.getLongPollHistory", ServiceFault::Answer(kProxyPage),
                         kEveryTime);
    ASSERT_TRUE(CreateCore());
    ASSERT_TRUE(RunOverUnreadable([&] {
        return LongPoll->Running() && service->HeldPolls() > 0 &&
               !Window().DialogList().ServerLoading();
    }));
    ExpectNoHoleInStoredHistories();
    TMessageVK queued;
    EXPECT_TRUE(BaseSQL->GetMessage(unsent, queued, false, false, 2));
    pageViews();
    ExpectNoHoleInStoredHistories();
}

// Read marks whose answers stay unreadable for minutes are asked for again until the service
// takes them: the messages end read at the service, as the store shows them.
TEST_F(AnswerRoads, ReadMarksUnreadableForMinutesReachTheService)
{
    SignInAndSync();
    const std::vector<int64_t> ids = service->DeliverMessages({
        {0, kAnna, kAnna, 0, false, true, "unread one", "", 0, 0},
        {0, kAnna, kAnna, 0, false, true, "unread two", "", 0, 0},
    });
    ASSERT_TRUE(RunUntil([&] { return Stored(ids[0]) && Stored(ids[1]); }));
    // Two minutes of asking again: 1 s, five times 5 s, then 20 s each.
    constexpr int kUnreadableMarks = 12;
    service->InjectFault("messages.markAsRead", ServiceFault::Answer(kProxyPage), kUnreadableMarks);
    ReadInTheView(kAnna, ids);
    ASSERT_TRUE(RunOverUnreadable([&] {
        const std::vector<ServiceMessage> messages = service->MessagesOf(kAnna);
        return std::none_of(messages.begin(), messages.end(), [&](const ServiceMessage &m) {
            return m.Unread && std::find(ids.begin(), ids.end(), m.Id) != ids.end();
        });
    }));
    EXPECT_EQ(service->CountOf("messages.markAsRead"), size_t(kUnreadableMarks + 1));
}

// A fetched message without its author can never be stored: its fetch ends, the messages
// behind it are fetched and the position moves on.
TEST_F(AnswerRoads, AFetchThatCannotBeStoredEndsAndTheNextGoOn)
{
    SignInAndSync();
    std::vector<ServiceMessage> news;
    int64_t stranger = 300;
    for (const char *text : {"first", "second", "third"}) {
        service->AddUser({++stranger, "Stranger", std::to_string(stranger), "", 0});
        news.push_back({0, stranger, stranger, 0, false, true, text, "", 0, 0});
    }
    service->InjectFault("messages.getById", Edited({{{"items", "*", "user_id"}, nullptr}}));
    const size_t before = service->CountOf("messages.getById");
    const std::vector<int64_t> ids = service->DeliverMessages(news);
    ASSERT_TRUE(RunUntil([&] { return Stored(ids[2]) && !Exchanger->IsFetching(); }));
    EXPECT_FALSE(Stored(ids[0]));
    EXPECT_TRUE(Stored(ids[1]));
    EXPECT_EQ(service->CountOf("messages.getById") - before, 3u);
    EXPECT_EQ(VeltoOpts->Opts.CurPts.Value, service->Pts());
}

// A history page holding a message without its author loads the rest, asked for once; one that
// stays unreadable ends the view's wait after about a minute of asking again, as given up, and
// one the service refuses at once.
TEST_F(AnswerRoads, AHistoryPageEndsTheViewsWait)
{
    const int64_t first = service->MessagesOf(kAnna).front().Id;
    service->AddMessage({0, kAnna, 0, 0, true, false, "an answer", "", 0, 0});
    SignInAndSync();
    ASSERT_FALSE(Stored(first));
    const struct {
        const char *Name;
        ServiceFault Fault;
        size_t Asked;
        bool GivenUp;
    } cases[] = {
        {"without an author", Edited({{{"items", "0", "user_id"}, nullptr}}), 1, false},
        // 1 s, five times 5 s, then 15 s three times.
        {"unreadable", ServiceFault::Answer(kProxyPage), 10, true},
        {"refused by the service", ServiceFault::Error(15), 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        // One more ask than expected would be answered whole, and counted.
        service->InjectFault("messages.getHistory", c.Fault, int(c.Asked));
        const size_t asked = service->CountOf("messages.getHistory");
        const int before = Window().histories;
        const int givenUpBefore = Window().historiesGivenUp;
        TMethodsVK::MessagesGetHistory(kAnna, 0, 30);
        ASSERT_TRUE(RunOverUnreadable([&] {
            return Window().histories > before || Window().historiesGivenUp > givenUpBefore;
        }));
        EXPECT_EQ(Window().historiesGivenUp > givenUpBefore, c.GivenUp);
        EXPECT_EQ(service->CountOf("messages.getHistory") - asked, c.Asked);
        ASSERT_TRUE(AllAnswered());
        EXPECT_EQ(service->CountOf("messages.getHistory") - asked, c.Asked);
        // The page's other message is stored.
        EXPECT_TRUE(Stored(first));
    }
}

// A send answered with false in place of the message's copy: the message is sent, fetched
// once, and never fails.
TEST_F(AnswerRoads, ASendAnsweredWithoutItsCopyIsSent)
{
    SignInAndSync();
    service->InjectFault("execute.sendMsg", Edited({{{"message"}, "false"}}), kEveryTime);
    const int64_t local = ClientVK->SendQueue->AddMessage(
        kBoris, QStringLiteral("sent all the same"), false, nullptr);
    ASSERT_TRUE(RunUntil([&] { return Window().sent.size() == 1; }));
    EXPECT_TRUE(Window().failedIds.empty());
    EXPECT_EQ(service->CountOf("execute.sendMsg"), 1u);
    EXPECT_EQ(service->MessagesOf(kBoris).size(), 2u);
    EXPECT_TRUE(Stored(Window().sent[0]));
    TMessageVK queued;
    EXPECT_FALSE(BaseSQL->GetMessage(local, queued, false, false, 2));
}

// A stored session whose catch-up stays unreadable while the list pages on: the live poll runs
// beside the catch-up, but the stored position stays where the catch-up was asked from. The
// message that came while the program was closed is brought by the next start's catch-up.
TEST_F(AnswerRoads, ALivePollBesideAFailingCatchUpKeepsWhatTheCatchUpOwes)
{
    SignInAndSync();
    DestroyCore();
    // The list's page brings the conversation's newest message; the one before it only the
    // catch-up brings.
    const int64_t away =
        service->AddMessage({0, kAnna, kAnna, 0, false, true, "while away", "", 0, 0});
    service->AddMessage({0, kAnna, kAnna, 0, false, true, "and again", "", 0, 0});
    service->InjectFault("messages.getLongPollHistory", ServiceFault::Answer(kProxyPage),
                         kEveryTime);
    ASSERT_TRUE(CreateCore());
    const int64_t position = VeltoOpts->Opts.CurPts.Value;
    ASSERT_TRUE(RunUntil([&] { return service->CountOf("messages.getLongPollHistory") > 0; }));
    // The list's next page, as a scroll asks it: its answer finds no live poll running.
    TMethodsVK::ExecuteGetDlgsMore(20, 20, 0);
    ASSERT_TRUE(RunUntil([&] { return LongPoll->Running() && service->HeldPolls() > 0; }));
    const std::vector<int64_t> live =
        service->DeliverMessages({{0, kBoris, kBoris, 0, false, true, "live", "", 0, 0}});
    ASSERT_TRUE(RunUntil([&] { return Stored(live[0]); }));
    EXPECT_EQ(VeltoOpts->Opts.CurPts.Value, position);
    EXPECT_FALSE(Stored(away));

    DestroyCore();
    service->ClearFaults();
    ASSERT_TRUE(CreateCore());
    ASSERT_TRUE(RunUntil([&] {
        return Stored(away) && LongPoll->Running() &&
               VeltoOpts->Opts.CurPts.Value == service->Pts();
    }));
}

// A catch-up refused as too old while the fetch of a stranger's message waits on the retry
// clock: the copy of the fetch, made for the cache before, lands nowhere once the cache started
// again. The list reloads from the service's top, every conversation is listed, and no history
// has a hole.
TEST_F(AnswerRoads, AnswersMadeBeforeTheCacheStartedAgainLandNowhere)
{
    constexpr int64_t kStranger = 401;
    for (int i = 0; i < 3; ++i) {
        for (const int64_t peer : {kAnna, kBoris})
            service->AddMessage({0, peer, peer, 0, false, false, "before", "", 0, 0});
    }
    SignInAndSync();
    service->AddUser({kStranger, "Stranger", "Unknown", "", 0});
    auto stuck = std::make_shared<std::atomic<bool>>(true);
    service->InjectFault("messages.getById", ServiceFault::Edited([stuck](const std::string &body) {
                             return stuck->load() ? std::string(kProxyPage) : body;
                         }),
                         kEveryTime);
    const int64_t strangers =
        service->DeliverMessage({0, kStranger, kStranger, 0, false, true, "who?", "", 0, 0});
    ASSERT_TRUE(RunUntil([&] { return service->CountOf("messages.getById") > 1; }));
    // Newer than the stranger's: after the reset they stand above it at the list's top. The
    // fetch holds the stored position before them, so the new server's position asks for a
    // catch-up, which the service refuses. The list's page brings the stranger's newest message
    // only: the one before it stands between it and the fetched one.
    for (const int64_t peer : {kStranger, kStranger, kAnna, kBoris})
        service->AddMessage({0, peer, peer, 0, false, true, "newer", "", 0, 0});
    service->InjectFault("messages.getLongPollHistory", ServiceFault::Error(907));
    // The old fetch's copy goes out well before the new server's answer comes.
    service->SetLongPollServerDelay(std::chrono::seconds(4));
    const size_t pages = service->CallsOf("execute.getDlgsMore").size();
    service->ExpireLongPollKey();
    ASSERT_TRUE(RunUntil([&] { return VeltoOpts->Opts.CurPts.Value == 0; }));
    stuck->store(false);
    TickRequests(30);
    ASSERT_TRUE(RunUntil([&] {
        return LongPoll->Running() && service->HeldPolls() > 0 &&
               !Window().DialogList().ServerLoading();
    }));
    ASSERT_TRUE(AllAnswered());
    const std::vector<ServiceCall> asked = service->CallsOf("execute.getDlgsMore");
    ASSERT_GT(asked.size(), pages);
    EXPECT_EQ(asked[pages].Param("start_message_id"), "0");
    for (const int64_t peer : {kAnna, kBoris, kStranger})
        EXPECT_NE(Window().DialogList().FindRow(peer), nullptr) << peer;
    EXPECT_FALSE(Stored(strangers)) << "the fetch made for the cache before stored its message";
    ExpectNoHoleInStoredHistories();
    EXPECT_EQ(VeltoOpts->Opts.CurPts.Value, service->Pts());
}

// The service's errors that pass (an unknown or internal error, too many requests, flood
// control, an error without a code that can be read) leave the call to be asked again: a
// fetch's message is stored and the position moves past it only then; read marks reach the
// service; a message whose send and then whose fetch met one is sent, never failed.
TEST_F(AnswerRoads, AServiceErrorThatPassesLeavesTheCallToBeAskedAgain)
{
    const struct {
        const char *Name;
        ServiceFault Fault;
    } cases[] = {
        {"unknown error", ServiceFault::Error(1)},
        {"too many requests", ServiceFault::Error(6)},
        {"flood control", ServiceFault::Error(9)},
        {"internal error", ServiceFault::Error(10)},
        {"an error whose code is no number",
         ServiceFault::Answer(R"({"error":{"error_code":"ten","error_msg":"?"}})")},
        {"an error that is no object", ServiceFault::Answer(R"({"error":"busy"})")},
    };
    SignInAndSync();
    int64_t stranger = 500;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        service->AddUser({++stranger, "Stranger", std::to_string(stranger), "", 0});
        service->InjectFault("messages.getById", c.Fault);
        const int64_t fetched =
            service->DeliverMessage({0, stranger, stranger, 0, false, true, c.Name, "", 0, 0});
        ASSERT_TRUE(RunOverUnreadable(
            [&] { return Stored(fetched) && VeltoOpts->Opts.CurPts.Value == service->Pts(); }));

        service->InjectFault("messages.markAsRead", c.Fault);
        ReadInTheView(stranger, {fetched});
        ASSERT_TRUE(
            RunOverUnreadable([&] { return !service->MessagesOf(stranger).back().Unread; }));

        service->InjectFault("execute.sendMsg", c.Fault);
        service->AnswerNextSendWithoutMessage();
        service->InjectFault("messages.getById", c.Fault);
        const size_t sent = Window().sent.size();
        ClientVK->SendQueue->AddMessage(stranger, QString::fromLatin1(c.Name), false, nullptr);
        ASSERT_TRUE(RunOverUnreadable([&] { return Window().sent.size() > sent; }));
        EXPECT_TRUE(Window().failedIds.empty());
        EXPECT_EQ(service->MessagesOf(stranger).size(), 2u);
    }
}

// A listed user whose records the service refused once shows a placeholder only until the list
// is read again: the list asks for him anew then, and names him.
TEST_F(AnswerRoads, AListedUserRefusedOnceIsAskedAgainWhenTheListIsReadAgain)
{
    service->InjectFault("execute.getDlgsMore", Edited({{{"users"}, "false"}}), kEveryTime);
    service->InjectFault("users.get", ServiceFault::Error(917));
    SignInAndSync();
    ASSERT_TRUE(AllAnswered());
    ASSERT_EQ(service->CountOf("users.get"), 1u);
    ASSERT_NE(Exchanger->GetPeerName(kAnna), QStringLiteral("Anna Petrova"));

    Window().DialogList().Reload();
    ASSERT_TRUE(AllAnswered());
    EXPECT_EQ(Exchanger->GetPeerName(kAnna), QStringLiteral("Anna Petrova"));
    EXPECT_EQ(Exchanger->GetPeerName(kBoris), QStringLiteral("Boris Ivanov"));
}

// A listed user whose name's answers could not be read is asked for again, more often than a
// call that only waits for a change the user made, and named.
TEST_F(AnswerRoads, AListedNameWhoseAnswerCouldNotBeReadIsAskedAgain)
{
    service->InjectFault("execute.getDlgsMore", Edited({{{"users"}, "false"}}), kEveryTime);
    auto unreadable = std::make_shared<std::atomic<int>>(kUnreadableNames);
    service->InjectFault("users.get", ServiceFault::Edited([unreadable](const std::string &body) {
                             return body.find("Petrova") != std::string::npos &&
                                            unreadable->fetch_sub(1) > 0
                                        ? std::string(kProxyPage)
                                        : body;
                         }),
                         kEveryTime);
    SignInAndSync();
    ASSERT_TRUE(RunOverUnreadable([&] {
        return Exchanger->GetPeerName(kAnna) == QStringLiteral("Anna Petrova") &&
               Exchanger->GetPeerName(kBoris) == QStringLiteral("Boris Ivanov");
    }));
    EXPECT_LT(unreadable->load(), 0);
}

// The author a stored message names but the store lacks, whose name's answers could not be
// read, is asked for again until named.
TEST_F(AnswerRoads, AnAuthorWhoseNameCouldNotBeReadIsAskedAgain)
{
    constexpr int64_t kStranger = 401;
    SignInAndSync();
    service->AddUser({kStranger, "Stranger", "Unknown", "", 0});
    service->InjectFault("users.get", ServiceFault::Answer(kProxyPage), kUnreadableNames);
    Exchanger->AddUserRequest(kStranger);
    PostToHostWnd(AC_FETCHUSERS, 0);
    ASSERT_TRUE(RunOverUnreadable(
        [&] { return Exchanger->GetPeerName(kStranger) == QStringLiteral("Stranger Unknown"); }));
    EXPECT_EQ(service->CountOf("users.get"), size_t(kUnreadableNames + 1));
}

// A chat renamed again while the answer to its first new title is late: that answer names the
// title of when it was asked, so the chat is asked for once more after it, and the newest title
// is the one stored and shown.
TEST_F(AnswerRoads, AChatRenamedAgainWhileItsTitleIsOnItsWayEndsWithTheNewestTitle)
{
    service->AddChat({kChatId, "Weekend plans", kAnna, {kSelf, kAnna}, ""});
    service->AddMessage({0, kChatPeer, kAnna, 0, false, false, "who brings the tent?", "", 0, 0});
    SignInAndSync();
    service->InjectFault("messages.getChat", ServiceFault::Delayed());
    service->RenameChat(kChatId, "Spring plans", kAnna);
    ASSERT_TRUE(RunUntil([&] { return service->LateAnswers() == 1; }));
    service->RenameChat(kChatId, "Summer plans", kAnna);
    // The poll has brought the second rename once it brought what came after it, and the
    // notices' messages are fetched.
    const int64_t after =
        service->DeliverMessage({0, kBoris, kBoris, 0, false, true, "after", "", 0, 0});
    ASSERT_TRUE(RunUntil([&] { return Stored(after) && !Exchanger->IsFetching(); }));
    service->ReleaseLate();
    ASSERT_TRUE(AllAnswered());
    TChatVK chat;
    ASSERT_TRUE(BaseSQL->GetChat(kChatId, chat));
    EXPECT_EQ(chat.Title, QStringLiteral("Summer plans"));
    EXPECT_EQ(Exchanger->GetPeerName(kChatPeer), QStringLiteral("Summer plans"));
}

// The answer roads with the conversation's view in the window. A chat whose older message is by
// one who has left it: neither the list's page nor the chat's members name him.
class AnswerRoadsBesideTheView : public AnswerRoads
{
protected:
    void SetUp() override
    {
        makeWindow = [] { return std::make_unique<WindowWithView>(); };
        AnswerRoads::SetUp();
        service->AddUser({kCyril, "Cyril", "Sokolov", "", 2});
        service->AddUser({kDina, "Dina", "Orlova", "", 1});
        service->AddChat({kChatId, "Weekend plans", kAnna, {kSelf, kAnna}, ""});
        service->AddMessage({0, kChatPeer, kCyril, 0, false, false, "I bring the tent", "", 0, 0});
        service->AddMessage({0, kChatPeer, kAnna, 0, false, false, "and I the food", "", 0, 0});
    }

    WindowWithView &ViewWindow() { return static_cast<WindowWithView &>(Window()); }
};

// What is asked for again after an answer that could not be read is owed until its answer is
// stored: the user opening another conversation while it waits on the retry clock drops the
// calls made for the conversation shown before, never a chat's new title nor the author of a
// message the view could not name.
TEST_F(AnswerRoadsBesideTheView, WhatIsAskedAgainOutlivesAnotherConversationOpened)
{
    const struct {
        const char *Name;
        const char *Method;
        std::function<void()> Ask;
        std::function<bool()> Stored;
    } cases[] = {
        // The title comes with the notice's message too; who is in the chat only with the
        // chat's own answer.
        {"a chat renamed as a member joined", "messages.getChat",
         [&] {
             service->AddChat({kChatId, "Weekend plans", kAnna, {kSelf, kAnna, kDina}, ""});
             service->RenameChat(kChatId, "Spring plans", kAnna);
         },
         [&] {
             TChatVK chat;
             return BaseSQL->GetChat(kChatId, chat) &&
                    chat.Title == QStringLiteral("Spring plans") &&
                    Exchanger->GetPeerName(kChatPeer) == chat.Title &&
                    std::any_of(chat.Users.begin(), chat.Users.end(),
                                [](const TChatUserVK &member) { return member.UserId == kDina; }) &&
                    Exchanger->GetPeerName(kDina) == QStringLiteral("Dina Orlova");
         }},
        {"an author the view could not name", "users.get",
         [&] { ViewWindow().OpenListed(kChatPeer); },
         [&] {
             TUserVK user;
             return BaseSQL->GetUser(kCyril, user) &&
                    Exchanger->GetPeerName(kCyril) == QStringLiteral("Cyril Sokolov");
         }},
    };
    SignInAndSync();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_FALSE(c.Stored());
        // The second answer that cannot be read puts the call on the retry clock for seconds.
        service->InjectFault(c.Method, ServiceFault::Answer(kProxyPage), 2);
        const int before = badAnswers;
        c.Ask();
        ASSERT_TRUE(RunUntil([&] { return badAnswers == before + 2; }));
        ViewWindow().OpenListed(kBoris);
        ASSERT_EQ(Window().OpenPeer(), kBoris);
        ASSERT_TRUE(AllAnswered());
        EXPECT_TRUE(c.Stored());
    }
}

// An author the service would not name to the view is signed once another answer stores his
// name: here the chat's own, as he joins it again.
TEST_F(AnswerRoadsBesideTheView, AnAuthorTheViewCouldNotNameIsSignedOnceAnotherAnswerNamesHim)
{
    SignInAndSync();
    int64_t tent = 0;
    for (const ServiceMessage &msg : service->MessagesOf(kChatPeer))
        tent = msg.FromId == kCyril ? msg.Id : tent;
    const auto signature = [&] {
        const TMessageVK *msg = ViewWindow().ShownMessage(tent);
        return msg != nullptr ? msg->SenderName : QStringLiteral("(not shown)");
    };
    service->InjectFault("users.get", ServiceFault::Error(917));
    ViewWindow().OpenListed(kChatPeer);
    ASSERT_TRUE(AllAnswered());
    ASSERT_EQ(signature(), QStringLiteral("..."));

    service->AddChat({kChatId, "Weekend plans", kAnna, {kSelf, kAnna, kCyril}, ""});
    service->RenameChat(kChatId, "Spring plans", kAnna);
    ASSERT_TRUE(AllAnswered());
    ASSERT_EQ(Exchanger->GetPeerName(kCyril), QStringLiteral("Cyril Sokolov"));
    EXPECT_EQ(signature(), QStringLiteral("Cyril Sokolov"));
}

// A message written to the open conversation comes first with a page of the list, before the
// live poll's word of it, which then finds it stored: the view shows it all the same.
TEST_F(AnswerRoadsBesideTheView, AMessageAListPageBringsFirstIsShownInTheOpenView)
{
    SignInAndSync();
    ViewWindow().OpenListed(kChatPeer);
    ASSERT_TRUE(AllAnswered());
    const int64_t news =
        service->AddMessage({0, kChatPeer, kAnna, 0, false, true, "the tent is packed", "", 0, 0});
    TMethodsVK::ExecuteGetDlgsMore(0, TDialogsHelper::kPageSize, 0);
    ASSERT_TRUE(RunUntil([&] { return BaseSQL->MessageExists(news); }));
    ASSERT_TRUE(AllAnswered());
    EXPECT_NE(ViewWindow().ShownMessage(news), nullptr);
}

// A server answer without its key, its address or the service's position names no server to
// go on from, in the account's answer or its own: it is asked for again, and the session polls
// the one that comes.
TEST_F(AnswerRoads, ALongPollServerWithoutItsKeyAddressOrPositionIsAskedAgain)
{
    const struct {
        const char *Name;
        std::vector<AnswerEdit> AccountEdits; // the account's answer, which may bring a server
        std::vector<AnswerEdit> ServerEdits;  // the first answer of the server's own call
        size_t Servers;                       // the server's calls the session makes
    } cases[] = {
        {"empty key", {{{"lp"}, "false"}}, {{{"key"}, R"("")"}}, 2},
        {"empty address", {{{"lp"}, "false"}}, {{{"server"}, R"("")"}}, 2},
        {"no position", {{{"lp"}, "false"}}, {{{"pts"}, nullptr}}, 2},
        {"a position that is no number", {{{"lp"}, "false"}}, {{{"pts"}, R"("later")"}}, 2},
        {"the account's server without its position", {{{"lp", "pts"}, nullptr}}, {}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        if (VeltoWork.SessionReady)
            SendToHostWnd(AC_LOGOFF, 0);
        service->InjectFault("execute.getAccInfo", Edited(c.AccountEdits));
        if (!c.ServerEdits.empty())
            service->InjectFault("messages.getLongPollServer", Edited(c.ServerEdits));
        const size_t servers = service->CountOf("messages.getLongPollServer");
        if (VeltoOpts->Opts.AccessToken.Value.isEmpty())
            SignIn();
        else
            Controller().StartSession();
        ASSERT_TRUE(RunOverUnreadable([&] {
            return LongPoll->Running() && service->HeldPolls() > 0 &&
                   AccData.LongPollSrv.Key == QString::fromStdString(service->LongPollKey());
        }));
        EXPECT_EQ(service->CountOf("messages.getLongPollServer") - servers, c.Servers);
    }
}

// A start from the top while the live poll waits at the service, and a message comes before the
// new server's answer: the old poll brings nothing onto the emptied store, whose position is the
// new server's, so no catch-up is asked even when the service moved on meanwhile; the list
// reloads from the service's top, and the new server's poll brings what comes next.
TEST_F(AnswerRoads, AStartFromTheTopLeavesTheOldPollBehind)
{
    SignInAndSync();
    service->SetLongPollServerDelay(std::chrono::seconds(3));
    const size_t pages = service->CallsOf("execute.getDlgsMore").size();
    const size_t servers = AnswersTo("messages.getLongPollServer");
    const size_t catchUps = service->CountOf("messages.getLongPollHistory");
    const auto serverAnswered = [&] { return AnswersTo("messages.getLongPollServer") > servers; };
    ASSERT_TRUE(Controller().StartAgainFromTheTop());
    const int64_t during =
        service->DeliverMessage({0, kAnna, kAnna, 0, false, true, "during", "", 0, 0});
    // The old poll would have stored it by now, and taken its position for the store's.
    ASSERT_TRUE(RunUntil([&] { return Stored(during) || serverAnswered(); }));
    service->AddMessage({0, kAnna, kAnna, 0, false, true, "no poll told of it", "", 0, 0});
    ASSERT_TRUE(RunUntil([&] {
        return serverAnswered() && LongPoll->Running() && service->HeldPolls() > 0 &&
               !Window().DialogList().ServerLoading();
    }));
    ASSERT_TRUE(AllAnswered());
    EXPECT_EQ(service->CountOf("messages.getLongPollHistory"), catchUps);
    const std::vector<ServiceCall> asked = service->CallsOf("execute.getDlgsMore");
    ASSERT_GT(asked.size(), pages);
    EXPECT_EQ(asked[pages].Param("start_message_id"), "0");
    for (const int64_t peer : {kAnna, kBoris})
        EXPECT_NE(Window().DialogList().FindRow(peer), nullptr) << peer;
    const std::vector<int64_t> later =
        service->DeliverMessages({{0, kBoris, kBoris, 0, false, true, "later", "", 0, 0}});
    ASSERT_TRUE(RunUntil([&] { return Stored(later[0]); }));
    EXPECT_EQ(VeltoOpts->Opts.CurPts.Value, service->Pts());
}

// A fetch on its way when the session ends is owed to the next session's catch-up, and holds
// nothing of that session: its fetches go out, and its position reaches the service's.
TEST_F(AnswerRoads, AFetchOnItsWayWhenTheSessionEndsHoldsNothingOfTheNext)
{
    constexpr int64_t kStranger = 401;
    constexpr int64_t kNewcomer = 402;
    SignInAndSync();
    for (const int64_t stranger : {kStranger, kNewcomer})
        service->AddUser({stranger, "Stranger", std::to_string(stranger), "", 0});
    service->InjectFault("messages.getById", ServiceFault::Delayed());
    const int64_t owed =
        service->DeliverMessage({0, kStranger, kStranger, 0, false, true, "owed", "", 0, 0});
    ASSERT_TRUE(RunUntil([&] { return service->LateAnswers() == 1; }));
    SendToHostWnd(AC_LOGOFF, 0);
    service->ReleaseLate();
    if (VeltoOpts->Opts.AccessToken.Value.isEmpty())
        SignIn();
    else
        Controller().StartSession();
    ASSERT_TRUE(RunUntil(
        [&] { return VeltoWork.SessionReady && LongPoll->Running() && service->HeldPolls() > 0; }));
    const int64_t next =
        service->DeliverMessage({0, kNewcomer, kNewcomer, 0, false, true, "next", "", 0, 0});
    ASSERT_TRUE(RunUntil([&] {
        return Stored(owed) && Stored(next) && VeltoOpts->Opts.CurPts.Value == service->Pts();
    }));
}

// The own user's row outlives a start from the top: a later start whose account answer stays
// unreadable starts from it after about a minute, as a stored session does.
TEST_F(AnswerRoads, TheOwnRowOutlivesAStartFromTheTop)
{
    SignInAndSync();
    ASSERT_TRUE(Controller().StartAgainFromTheTop());
    ASSERT_TRUE(RunUntil([&] { return LongPoll->Running() && service->HeldPolls() > 0; }));
    DestroyCore();
    service->InjectFault("execute.getAccInfo", ServiceFault::Answer(kProxyPage), kEveryTime);
    ASSERT_TRUE(CreateCore());
    // A fresh profile would wait for good; the stored session starts after about a minute.
    ASSERT_TRUE(RunReconnectsUntil([] { return VeltoWork.SessionReady; }))
        << "the start waits as on a fresh profile";
    EXPECT_EQ(AccData.User.FirstName, QStringLiteral("Anna"));
}

// The window with the conversation's header and its view: the open conversation's history is
// loaded again wherever the program reloads it.
class AnswerRoadsWithView : public AnswerRoads
{
protected:
    AnswerRoadsWithView()
    {
        makeWindow = [] { return std::make_unique<WindowWithView>(); };
    }

    WindowWithView &Shown() { return static_cast<WindowWithView &>(Window()); }

    // Whether the open view shows the message.
    bool ViewShows(int64_t msgId) { return Shown().ShownMessage(msgId) != nullptr; }
};

// The program ends during a start from the top, before the service's present came: the next
// run's account answer brings its server before the session is ready, and the store starts from
// the top then. A conversation opened from a notice meanwhile, of which the store holds nothing,
// shows its history once the session is ready.
TEST_F(AnswerRoadsWithView, AConversationOpenedFromANoticeBeforeTheSessionShowsItsHistory)
{
    constexpr int64_t kStranger = 401;
    SignInAndSync();
    service->AddUser({kStranger, "Stranger", "One", "", 0});
    const int64_t newest =
        service->AddMessage({0, kStranger, kStranger, 0, false, true, "are you there?", "", 0, 0});
    service->SetLongPollServerDelay(std::chrono::seconds(3));
    ASSERT_TRUE(Controller().StartAgainFromTheTop());
    ASSERT_EQ(VeltoOpts->Opts.CurPts.Value, 0);
    DestroyCore();
    service->SetLongPollServerDelay(std::chrono::seconds(0));
    service->InjectFault("execute.getAccInfo", ServiceFault::Delayed());
    ASSERT_TRUE(CreateCore());
    ASSERT_TRUE(RunUntil([&] { return service->LateAnswers() == 1; }));

    VeltoWork.MsgPeer = kStranger;
    SendToMainWnd(AM_OPENCONVERSATION, 0);
    Shown().View().DeferredLoadTick();
    ASSERT_EQ(Shown().OpenPeer(), kStranger);
    service->ReleaseLate();
    ASSERT_TRUE(RunUntil([&] { return VeltoWork.SessionReady; }));
    ASSERT_TRUE(AllAnswered());
    EXPECT_TRUE(ViewShows(newest));
}

// The history of a conversation the store holds only the newest message of cannot be had:
// answers that stay unreadable (a proxy's page) are given up after about a minute, and the view,
// still short of the conversation's start, asks again by itself and shows the older message once
// the network is back; the service's refusal ends its history with what the store holds.
TEST_F(AnswerRoadsWithView, AHistoryPageThatCannotBeHadIsAskedAgainUnlessRefused)
{
    const struct {
        const char *Name;
        int64_t Peer;
        ServiceFault Fault;
        int Faulted;
        bool AskedAgain;
    } cases[] = {
        // Asked again after 1 s, five times 5 s, then every 15 s: the tenth answer, past the
        // minute, is given up.
        {"unreadable", 221, ServiceFault::Answer(kProxyPage), 10, true},
        {"refused by the service", 222, ServiceFault::Error(15), 1, false},
    };
    std::map<int64_t, int64_t> older;
    for (const auto &c : cases) {
        service->AddUser({c.Peer, "Friend", c.Name, "", 1});
        older[c.Peer] = service->AddMessage({0, c.Peer, c.Peer, 0, false, false, "first", "", 0, 0});
        service->AddMessage({0, c.Peer, c.Peer, 0, false, false, "second", "", 0, 0});
    }
    SignInAndSync();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        service->InjectFault("messages.getHistory", c.Fault, c.Faulted);
        const size_t asked = service->CountOf("messages.getHistory");
        Shown().OpenListed(c.Peer);
        ASSERT_EQ(Shown().OpenPeer(), c.Peer);
        ASSERT_TRUE(RunOverUnreadable([&] {
            return service->CountOf("messages.getHistory") >= asked + size_t(c.Faulted) &&
                   AllAnswered();
        }));
        const auto shown = [&] { return ViewShows(older[c.Peer]); };
        if (c.AskedAgain) {
            EXPECT_TRUE(RunOverUnreadable(shown));
        } else {
            // Nothing is left to ask: the view ends where the store does.
            EXPECT_EQ(Shown().View().FindLoadingRow(), nullptr);
            EXPECT_FALSE(shown());
        }
        EXPECT_EQ(service->CountOf("messages.getHistory") - asked,
                  size_t(c.Faulted) + (c.AskedAgain ? 1 : 0));
    }
}

// A notice clicked opens its conversation though the list shows no row of it (its message was
// never told here, or its row went): the conversation shown before closes, the noticed one opens
// and shows its history.
TEST_F(AnswerRoadsWithView, ANoticeClickedOpensItsConversationThoughTheListHasNoRowOfIt)
{
    constexpr int64_t kStranger = 402;
    SignInAndSync();
    Shown().OpenListed(kAnna);
    ASSERT_EQ(Shown().OpenPeer(), kAnna);
    service->AddUser({kStranger, "Stranger", "Two", "", 0});
    const int64_t message =
        service->AddMessage({0, kStranger, kStranger, 0, false, true, "it's me", "", 0, 0});
    ASSERT_EQ(Shown().DialogList().FindRow(kStranger), nullptr);

    TToastInfo notice;
    notice.Kind = TToastInfo::kMessage;
    notice.Reason = TToastInfo::rsClicked;
    notice.PeerId = kStranger;
    VeltoWork.ToastClick = notice;
    SendToMainWnd(AM_TOASTCLICKED, 0);
    EXPECT_EQ(Shown().OpenPeer(), kStranger);
    Shown().View().DeferredLoadTick();
    EXPECT_TRUE(RunUntil([&] { return ViewShows(message); }))
        << "the view of " << kStranger << " lacks its message";
}

// A start from the top (the service refused a catch-up as too old) while the oldest conversation
// is open, whose history is loaded again, and the list's top page stays a network's own page for
// minutes. A key change brings a catch-up, whose rebuild of the latest rows makes rows of that
// history and of what the catch-up brought. Every page the list asks for is the service's top,
// given up or not, until one of it came; then the list, scrolled to its end, shows every
// conversation of the service, newest first.
TEST_F(AnswerRoadsWithView, AListWhoseTopIsOwedAsksForTheTopUntilItCame)
{
    constexpr int64_t kFirstFriend = 210;
    constexpr int kFriends = 4;
    std::vector<int64_t> peers = {kAnna, kBoris};
    for (int i = 0; i < kFriends; ++i) {
        const int64_t friendId = kFirstFriend + i;
        service->AddUser({friendId, "Friend", std::to_string(i), "", 1});
        service->AddMessage({0, friendId, friendId, 0, false, false, "newer", "", 0, 0});
        peers.push_back(friendId);
    }
    SignInAndSync();
    // Anna's conversation is the oldest.
    Shown().DialogList().SelectDialog(kAnna, true);
    Shown().View().DeferredLoadTick();
    ASSERT_EQ(Shown().OpenPeer(), kAnna);
    ASSERT_TRUE(AllAnswered());

    // The key changes while a message arrives: the new server's position is past the stored one.
    service->SetLongPollServerDelay(std::chrono::seconds(4));
    const auto keyChangeWith = [&](const ServiceMessage &message) {
        const size_t servers = service->CountOf("messages.getLongPollServer");
        service->ExpireLongPollKey();
        const bool asked =
            RunUntil([&] { return service->CountOf("messages.getLongPollServer") > servers; });
        service->AddMessage(message);
        return asked;
    };
    service->SetLastingFault("execute.getDlgsMore", ServiceFault::Answer(kProxyPage));
    service->InjectFault("messages.getLongPollHistory", ServiceFault::Error(907));
    const size_t pagesBefore = service->CallsOf("execute.getDlgsMore").size();
    ASSERT_TRUE(keyChangeWith({0, kFirstFriend, kFirstFriend, 0, false, true, "away", "", 0, 0}));
    ASSERT_TRUE(RunUntil([&] { return VeltoOpts->Opts.CurPts.Value == 0; }));
    // The top given up starts the long poll; Anna's history is stored again.
    const int64_t annas = service->MessagesOf(kAnna).back().Id;
    ASSERT_TRUE(RunOverUnreadable(
        [&] { return LongPoll->Running() && service->HeldPolls() > 0 && Stored(annas); }));

    ASSERT_TRUE(keyChangeWith({0, kBoris, kBoris, 0, false, true, "meanwhile", "", 0, 0}));
    // The top given up after the catch-up shows the rows the catch-up made, and the list asks
    // for its next page.
    ASSERT_TRUE(RunOverUnreadable([&] { return Shown().DialogList().FindRow(kAnna) != nullptr; }));
    const size_t asked = service->CountOf("execute.getDlgsMore");
    ASSERT_TRUE(RunOverUnreadable([&] { return service->CountOf("execute.getDlgsMore") > asked; }));
    const std::vector<ServiceCall> owed = service->CallsOf("execute.getDlgsMore");
    for (size_t i = pagesBefore; i < owed.size(); ++i)
        EXPECT_EQ(owed[i].Param("start_message_id"), "0") << "page " << i - pagesBefore;

    service->EndLastingFault("execute.getDlgsMore");
    TDialogsHelper &list = Shown().DialogList();
    ASSERT_TRUE(RunUntil([&] {
        list.List()->ScrollToBottom();
        list.CheckLoadMore();
        return list.NoMore() && !list.ServerLoading() && !HttpsMan->HoldsRequests();
    }));
    std::sort(peers.begin(), peers.end(), [&](int64_t a, int64_t b) {
        return service->MessagesOf(a).back().Id > service->MessagesOf(b).back().Id;
    });
    EXPECT_EQ(Shown().ListedPeers(), peers);
}

// A start from the top waits for the service's present, and meanwhile the user opens a
// conversation by the search: its history is stored while the store holds no position. Before
// the present comes, another device deletes one of those messages and marks another important,
// neither of them the newest, which the list's top page brings again. No catch-up from the present
// tells of them: the store starts again from the top instead of keeping them, and both it and the
// view show the conversation as the service does.
TEST_F(AnswerRoadsWithView, WhatTheStoreTookBeforeItsPositionCameIsTakenAgainFromIt)
{
    std::vector<int64_t> annas;
    for (const char *body : {"one", "two", "three", "four"})
        annas.push_back(service->AddMessage({0, kAnna, kAnna, 0, false, true, body, "", 0, 0}));
    SignInAndSync();
    // Long enough for the history to be stored and changed before the present is read.
    service->SetLongPollServerDelay(std::chrono::seconds(4));
    ASSERT_TRUE(Controller().StartAgainFromTheTop());
    Shown().OpenSearchResult(kAnna);
    Shown().View().DeferredLoadTick();
    ASSERT_EQ(Shown().OpenPeer(), kAnna);
    ASSERT_TRUE(RunUntil([&] {
        return std::all_of(annas.begin(), annas.end(), [&](int64_t id) { return Stored(id); });
    }));
    ASSERT_EQ(VeltoOpts->Opts.CurPts.Value, 0);
    service->DeleteElsewhere(annas[1]);
    service->MarkImportantElsewhere(annas[0], true);
    const int64_t changed = service->Pts();

    ASSERT_TRUE(RunUntil([&] {
        return LongPoll->Running() && service->HeldPolls() > 0 &&
               !Window().DialogList().ServerLoading();
    }));
    ASSERT_TRUE(AllAnswered());
    // Else a catch-up or the live poll would tell the changes, and the scene shows nothing.
    ASSERT_GE(AccData.LongPollSrv.Pts, changed) << "the present came before the changes";
    for (const ServiceMessage &atService : service->AllMessages()) {
        if (atService.PeerId != kAnna)
            continue;
        SCOPED_TRACE(atService.Body);
        TMessageVK stored;
        const bool held = BaseSQL->GetMessage(atService.Id, stored, false, false);
        if (atService.Deleted) {
            EXPECT_TRUE(!held || (stored.Flags & kMsgDeleted) != 0);
            continue;
        }
        ASSERT_TRUE(held);
        EXPECT_EQ((stored.Flags & kMsgUnread) != 0, atService.Unread);
        EXPECT_EQ((stored.Flags & kMsgImportant) != 0, atService.Important);
    }
    std::vector<int64_t> shown;
    TVeltoViewer &rows = *Shown().View().List();
    for (TVirtualNode *n = rows.GetFirst(); n != nullptr; n = rows.GetNext(n)) {
        if (TViewerHelper::IsMessageRow(n))
            shown.push_back(TViewerHelper::Rec(n)->Msg->Id);
    }
    EXPECT_EQ(std::count(shown.begin(), shown.end(), annas[1]), 0) << "the deleted message shows";
}

// A start from the top waits for the service's present, which the first try cannot read, while
// the open conversation's history page is on its way, made before two messages arrive there. The
// present comes first: the page, older than it, is not kept without the older of the two, which
// no catch-up from the present tells; the conversation is taken again from the present.
TEST_F(AnswerRoadsWithView, AHistoryPageMadeBeforeThePositionCameLeavesNoHole)
{
    for (const char *body : {"one", "two", "three"})
        service->AddMessage({0, kAnna, kAnna, 0, false, true, body, "", 0, 0});
    SignInAndSync();
    // The list's pages stay away until the present came: one stored before it would start the
    // store again by itself.
    service->SetLastingFault("execute.getDlgsMore", ServiceFault::Answer(kProxyPage));
    service->InjectFault("messages.getLongPollServer", ServiceFault::Answer(kProxyPage));
    service->InjectFault("messages.getHistory", ServiceFault::Delayed());
    const size_t servers = service->CountOf("messages.getLongPollServer");
    ASSERT_TRUE(Controller().StartAgainFromTheTop());
    Shown().OpenSearchResult(kAnna);
    Shown().View().DeferredLoadTick();
    ASSERT_TRUE(RunUntil([&] {
        return service->LateAnswers() == 1 &&
               service->CountOf("messages.getLongPollServer") > servers;
    }));
    const int64_t between =
        service->AddMessage({0, kAnna, kAnna, 0, false, true, "between", "", 0, 0});
    service->AddMessage({0, kAnna, kAnna, 0, false, true, "newest", "", 0, 0});
    ASSERT_TRUE(RunOverUnreadable([&] { return VeltoOpts->Opts.CurPts.Value != 0; }));
    service->ReleaseLate();
    service->EndLastingFault("execute.getDlgsMore");

    ASSERT_TRUE(RunOverUnreadable([&] {
        return LongPoll->Running() && service->HeldPolls() > 0 &&
               !Window().DialogList().ServerLoading() && !Shown().View().HistoryRequested();
    }));
    ASSERT_TRUE(AllAnswered());
    EXPECT_TRUE(Stored(between));
    ExpectNoHoleInStoredHistories();
    EXPECT_EQ(VeltoOpts->Opts.CurPts.Value, service->Pts());
}

} // namespace
} // namespace torva::test

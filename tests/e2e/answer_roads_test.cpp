#include "core_fixture.h"

#include "client/methods_vk.h"
#include "client/send_queue.h"
#include "foundation/message_bus.h"
#include "foundation/service_records.h"
#include "support/edited_answer.h"

#include <algorithm>

namespace torva::test
{
namespace
{

constexpr int64_t kAnna = 201;
constexpr int64_t kBoris = 202;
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

// An account answer that stays unreadable (a proxy's page) is asked for a few times; then the
// session starts with the stored account and catches up through a server asked for on its own.
TEST_F(AnswerRoads, AnAccountAnswerThatStaysUnreadableStartsTheSessionWithTheStoredAccount)
{
    SignInAndSync();
    DestroyCore();
    const int64_t away =
        service->AddMessage({0, kAnna, kAnna, 0, false, true, "while away", "", 0, 0});
    service->InjectFault("execute.getAccInfo", ServiceFault::Answer(kProxyPage), kEveryTime);
    const size_t startsBefore = service->CountOf("execute.getAccInfo");
    ASSERT_TRUE(CreateCore());
    ASSERT_TRUE(RunUntil(
        [&] {
            return VeltoWork.SessionReady && LongPoll->Running() && service->HeldPolls() > 0 &&
                   Stored(away);
        },
        60000));
    EXPECT_EQ(service->CountOf("execute.getAccInfo") - startsBefore, size_t(kUnreadableTries + 1));
    EXPECT_EQ(AccData.User.Id, kSelf);
    EXPECT_EQ(AccData.User.FirstName, QStringLiteral("Anna"));
    EXPECT_NE(Window().SignBoxPage(), 7);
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

// An answer that stays unreadable (a proxy's page) is asked for a few times; then the list shows
// what the store holds, the long poll starts, and nothing more is asked.
TEST_F(AnswerRoads, AListPageThatStaysUnreadableEndsWithWhatIsStored)
{
    service->InjectFault("execute.getDlgsMore", ServiceFault::Answer(kProxyPage), kEveryTime);
    SignInAndSync();
    EXPECT_EQ(service->CountOf("execute.getDlgsMore"), size_t(kUnreadableTries + 1));
    ASSERT_TRUE(AllAnswered());
    EXPECT_EQ(service->CountOf("execute.getDlgsMore"), size_t(kUnreadableTries + 1));
    EXPECT_FALSE(Window().DialogList().ServerLoading());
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

// A catch-up that stays unreadable gives way to a new server: the position starts from the new
// server's, the top of the list brings what the gap held, and the live poll goes on.
TEST_F(AnswerRoads, ACatchUpThatStaysUnreadableGivesWayToANewServer)
{
    SignInAndSync();
    DestroyCore();
    const int64_t away =
        service->AddMessage({0, kAnna, kAnna, 0, false, true, "while away", "", 0, 0});
    service->InjectFault("messages.getLongPollHistory", ServiceFault::Answer(kProxyPage),
                         kEveryTime);
    const size_t pagesBefore = service->CallsOf("execute.getDlgsMore").size();
    ASSERT_TRUE(CreateCore());
    ASSERT_TRUE(RunUntil([&] {
        return LongPoll->Running() && service->HeldPolls() > 0 && Stored(away) &&
               !Window().DialogList().ServerLoading() &&
               VeltoOpts->Opts.CurPts.Value == service->Pts();
    }));
    EXPECT_EQ(service->CountOf("messages.getLongPollHistory"), size_t(kUnreadableTries + 1));
    EXPECT_EQ(VeltoOpts->Opts.CurPts.Value, service->Pts());
    const std::vector<ServiceCall> pages = service->CallsOf("execute.getDlgsMore");
    EXPECT_TRUE(
        std::any_of(pages.begin() + std::ptrdiff_t(pagesBefore), pages.end(),
                    [](const ServiceCall &page) { return page.Param("start_message_id") == "0"; }));
    EXPECT_TRUE(Window().Received(AM_DIALOGSLOADING, 0));

    const std::vector<int64_t> later =
        service->DeliverMessages({{0, kBoris, kBoris, 0, false, true, "later", "", 0, 0}});
    ASSERT_TRUE(RunUntil([&] { return Stored(later[0]); }));
    EXPECT_EQ(service->CountOf("messages.getLongPollHistory"), size_t(kUnreadableTries + 1));
}

// A fetched message without its author ends its fetch: the messages behind it are fetched and
// the position moves on. So does a fetch whose answers stay unreadable, after a few tries.
TEST_F(AnswerRoads, AFetchThatCannotBeStoredEndsAndTheNextGoOn)
{
    const struct {
        const char *Name;
        ServiceFault Fault;
        int Times;
        size_t Asked;
    } cases[] = {
        {"without its author", Edited({{{"items", "*", "user_id"}, nullptr}}), 1, 3},
        {"unreadable", ServiceFault::Answer(kProxyPage), kUnreadableTries + 1,
         size_t(kUnreadableTries + 3)},
    };
    SignInAndSync();
    int64_t stranger = 300;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const size_t before = service->CountOf("messages.getById");
        std::vector<ServiceMessage> news;
        for (const char *text : {"first", "second", "third"}) {
            service->AddUser({++stranger, "Stranger", std::to_string(stranger), "", 0});
            news.push_back({0, stranger, stranger, 0, false, true, text, "", 0, 0});
        }
        service->InjectFault("messages.getById", c.Fault, c.Times);
        const std::vector<int64_t> ids = service->DeliverMessages(news);
        ASSERT_TRUE(RunUntil([&] { return Stored(ids[2]) && !Exchanger->IsFetching(); }));
        EXPECT_FALSE(Stored(ids[0]));
        EXPECT_TRUE(Stored(ids[1]));
        EXPECT_EQ(service->CountOf("messages.getById") - before, c.Asked);
        EXPECT_EQ(VeltoOpts->Opts.CurPts.Value, service->Pts());
    }
}

// A history page holding a message without its author loads the rest, asked for once; one that
// stays unreadable ends the view's wait after a few tries.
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
    } cases[] = {
        {"without an author", Edited({{{"items", "0", "user_id"}, nullptr}}), 1},
        {"unreadable", ServiceFault::Answer(kProxyPage), size_t(kUnreadableTries + 1)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        // One more ask than expected would be answered whole, and counted.
        service->InjectFault("messages.getHistory", c.Fault, int(c.Asked));
        const size_t asked = service->CountOf("messages.getHistory");
        const int before = Window().histories;
        TMethodsVK::MessagesGetHistory(kAnna, 0, 30);
        ASSERT_TRUE(RunUntil([&] { return Window().histories > before; }));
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

} // namespace
} // namespace torva::test

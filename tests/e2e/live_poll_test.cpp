#include "core_fixture.h"

#include "support/edited_answer.h"

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <utility>

namespace torva::test
{
namespace
{

constexpr int64_t kAnna = 201;

// The live poll keeps going whichever way the session came by its server, and however often the
// server changes under it: a message that arrives then is stored, once.
class LivePoll : public CoreFixture
{
protected:
    void SetUp() override
    {
        CoreFixture::SetUp();
        service->AddUser({kAnna, "Anna", "Petrova", "", 1});
        service->AddMessage({0, kAnna, kAnna, 0, false, false, "before", "", 0, 0});
    }

    // Waits until the program holds a poll of the present server at the service.
    void PollOfThePresentServer()
    {
        ASSERT_TRUE(RunUntil([&] {
            return LongPoll->Running() && service->HeldPolls() > 0 &&
                   AccData.LongPollSrv.Key == QString::fromStdString(service->LongPollKey());
        })) << "no poll of the present server";
    }

    // A message that arrives now is stored from the long poll and shown once, and no two polls
    // asked for the same place: each would bring its updates again.
    void ALiveMessageIsStoredOnce()
    {
        const int64_t id =
            service->DeliverMessage({0, kAnna, kAnna, 0, false, true, "live", "", 0, 0});
        TMessageVK msg;
        ASSERT_TRUE(RunUntil([&] { return BaseSQL->GetMessage(id, msg, false, false); }))
            << "the live message was not stored";
        EXPECT_EQ(msg.Body, QStringLiteral("live"));
        ASSERT_TRUE(RunUntil([&] { return service->HeldPolls() > 0; }));
        EXPECT_EQ(std::count(Window().newMessages.begin(), Window().newMessages.end(), id), 1);
        std::set<std::pair<std::string, std::string>> places;
        for (const ServiceCall &poll : service->CallsOf("a_check"))
            EXPECT_TRUE(places.emplace(poll.Param("key"), poll.Param("ts")).second)
                << "polled twice: key " << poll.Param("key") << ", ts " << poll.Param("ts");
    }
};

struct UnusableServer {
    const char *Name;
    AnswerEdit Edit;
};

void PrintTo(const UnusableServer &server, std::ostream *out)
{
    *out << server.Name;
}

class LivePollWithoutServer : public LivePoll, public ::testing::WithParamInterface<UnusableServer>
{
};

// The account answer gave a server that cannot be polled: the one asked for on its own starts
// the poll, although the list's page started the loop before it came.
TEST_P(LivePollWithoutServer, TheServerAskedForStartsThePoll)
{
    service->InjectFault("execute.getAccInfo", Edited({GetParam().Edit}));
    SignIn();
    PollOfThePresentServer();
    EXPECT_EQ(service->CountOf("messages.getLongPollServer"), 1u);
    ALiveMessageIsStoredOnce();
}

INSTANTIATE_TEST_SUITE_P(AccountAnswer, LivePollWithoutServer,
                         ::testing::Values(UnusableServer{"WithoutItsKey", {{"lp", "key"}, nullptr}},
                                           UnusableServer{"WithoutItsServer",
                                                          {{"lp", "server"}, nullptr}}),
                         [](const auto &info) { return std::string(info.param.Name); });

// The server is asked for again while a poll of the old one is held: the old poll's answer, which
// brings the message, is dropped unread, and the new server's poll brings it.
TEST_F(LivePoll, ANewServerWhileAPollIsOutIsPolledAsWell)
{
    SignInAndSync();
    const QString oldKey = AccData.LongPollSrv.Key;
    TMethodsVK::MessagesGetLongPollServer();
    ASSERT_TRUE(RunUntil([&] { return AccData.LongPollSrv.Key != oldKey; }));
    ASSERT_EQ(service->HeldPolls(), 1) << "the old key's poll is still held";
    ALiveMessageIsStoredOnce();
    EXPECT_EQ(staleAnswers, 1);
    EXPECT_EQ(service->CountOf("messages.getById"), 0u);
}

// A non-member whose account answer gave no server answers the offer to join: the server asked
// for meanwhile, or after, starts the poll.
struct OfferAnswer {
    const char *Name;
    bool Join;
    bool ServerFirst; // the server came before the offer was answered
};

void PrintTo(const OfferAnswer &answer, std::ostream *out)
{
    *out << answer.Name;
}

class LivePollAfterTheOffer : public LivePoll, public ::testing::WithParamInterface<OfferAnswer>
{
};

TEST_P(LivePollAfterTheOffer, TheServerStartsThePoll)
{
    service->SetCommunityMember(false);
    service->InjectFault("execute.getAccInfo", Edited({{{"lp"}, "false"}}));
    SignIn();
    ASSERT_TRUE(RunUntil([&] { return VeltoWork.SessionReady && Window().SignBoxPage() == 7; }));
    if (GetParam().ServerFirst) {
        ASSERT_TRUE(RunUntil([&] { return AnswersTo("messages.getLongPollServer") > 0; }));
        // Until the user answers the offer the session waits.
        EXPECT_EQ(service->CountOf("a_check"), 0u);
    }
    if (GetParam().Join)
        TMethodsVK::ExecuteJoin();
    else
        Controller().HostMessage(AC_CONTINUESESSION, 0);
    PollOfThePresentServer();
    EXPECT_EQ(service->CountOf("messages.getLongPollServer"), 1u);
    EXPECT_TRUE(Window().ListShown());
    ALiveMessageIsStoredOnce();
}

INSTANTIATE_TEST_SUITE_P(NonMember, LivePollAfterTheOffer,
                         ::testing::Values(OfferAnswer{"DeclinedAtOnce", false, false},
                                           OfferAnswer{"DeclinedOnceTheServerCame", false, true},
                                           OfferAnswer{"Joined", true, false}),
                         [](const auto &info) { return std::string(info.param.Name); });

} // namespace
} // namespace torva::test

#include "core_fixture.h"

#include "client/send_queue.h"
#include "foundation/message_records.h"

#include <map>
#include <utility>
#include <vector>

namespace torva::test
{
namespace
{

constexpr int64_t kGleb = 320;
constexpr int64_t kVera = 321;
constexpr int64_t kLena = 322;

// The store leaves out of the list a conversation it holds nothing shown of, until the service
// tells whether it still shows a message there.
class ConversationCheck : public CoreFixture
{
protected:
    void SetUp() override
    {
        CoreFixture::SetUp();
        if (HasFatalFailure())
            return;
        service->AddUser({kGleb, "Gleb", "Sokolov", "", 1});
        service->AddMessage({0, kGleb, kGleb, 0, false, false, "from Gleb", "", 0, 0});
    }

    // A conversation of an older and a newest message, listed above those added before it.
    std::pair<int64_t, int64_t> AddConversation(int64_t peer, const char *name)
    {
        service->AddUser({peer, name, "Person", "", 1});
        const int64_t older =
            service->AddMessage({0, peer, peer, 0, false, false, "older", "", 0, 0});
        return {older, service->AddMessage({0, peer, peer, 0, false, false, "newest", "", 0, 0})};
    }

    // Another device deletes the newest message of a conversation the store holds only that of,
    // while the next checks meet fault. How many checks were asked before.
    size_t EmptyWhileChecksMeet(std::pair<int64_t, int64_t> conversation, ServiceFault fault,
                                int times)
    {
        EXPECT_FALSE(BaseSQL->MessageExists(conversation.first));
        service->InjectFault("messages.getHistory", std::move(fault), times);
        const size_t checks = service->CountOf("messages.getHistory");
        service->DeleteElsewhere(conversation.second);
        return checks;
    }
};

// The newest message of a conversation, the only one of it the list's page stored, is deleted
// on another device. The check of what the service still shows there does not come back in this
// run: its answer is on its way when the program ends, or the service refuses it as the program
// ends. The next run asks again and lists the conversation by its older message.
TEST_F(ConversationCheck, AConversationWhoseCheckWentUnansweredIsListedAtTheNextStart)
{
    const struct {
        const char *Name;
        int64_t Peer;
        ServiceFault Fault;
    } cases[] = {
        {"answered after the program ended", kVera, ServiceFault::Delayed()},
        {"refused", kLena, ServiceFault::Error(917)},
    };
    std::map<int64_t, std::pair<int64_t, int64_t>> messages; // peer, its older and newest
    for (const auto &c : cases)
        messages[c.Peer] = AddConversation(c.Peer, c.Name);
    // Listed by its older message, each conversation keeps its place.
    const std::vector<int64_t> all = {kLena, kVera, kGleb};
    SignInAndSync();
    ASSERT_TRUE(RunUntil([&] { return Window().ListedPeers() == all; }));

    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const size_t checks = EmptyWhileChecksMeet(messages[c.Peer], c.Fault, 1);
        const auto listed = [&] { return Window().DialogList().FindRow(c.Peer) != nullptr; };
        ASSERT_TRUE(RunUntil([&] {
            return service->CountOf("messages.getHistory") > checks && !listed() &&
                   !Exchanger->IsFetching() && service->HeldPolls() > 0;
        }));

        ASSERT_TRUE(Reopen());
        EXPECT_TRUE(RunUntil([&] { return Window().ListedPeers() == all; }))
            << "listed: " << ::testing::PrintToString(Window().ListedPeers());
        EXPECT_TRUE(BaseSQL->MessageExists(messages[c.Peer].first));
        service->ReleaseLate();
    }
}

// As above, but the run goes on after the service refused the check, once or more, with errors
// that do not pass: the check is asked again and lists the conversation by its older message
// within the run, as the service lists it.
TEST_F(ConversationCheck, AConversationWhoseCheckWasRefusedIsListedWithinTheRun)
{
    const struct {
        const char *Name;
        int64_t Peer;
        int Code;
        int Times;
    } cases[] = {
        {"refused for want of access", 323, 15, 1},
        {"refused as a bad call", 324, 100, 1},
        {"refused as a chat closed to the user", 325, 917, 1},
        {"refused twice", 326, 15, 2},
    };
    std::map<int64_t, std::pair<int64_t, int64_t>> messages; // peer, its older and newest
    for (const auto &c : cases)
        messages[c.Peer] = AddConversation(c.Peer, c.Name);
    std::vector<int64_t> all;
    for (auto c = std::rbegin(cases); c != std::rend(cases); ++c)
        all.push_back(c->Peer);
    all.push_back(kGleb);
    SignInAndSync();
    ASSERT_TRUE(RunUntil([&] { return Window().ListedPeers() == all; }));

    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const int64_t older = messages[c.Peer].first;
        const size_t checks = EmptyWhileChecksMeet(messages[c.Peer], ServiceFault::Error(c.Code),
                                                   c.Times);
        EXPECT_TRUE(RunUntil(
            [&] {
                return service->CountOf("messages.getHistory") > checks + size_t(c.Times) &&
                       Window().ListedPeers() == all && BaseSQL->MessageExists(older);
            },
            10000))
            << "checks asked: " << service->CountOf("messages.getHistory") - checks
            << ", listed: " << ::testing::PrintToString(Window().ListedPeers());
    }
}

// The service refuses the user's message to Gleb, which fails with the one written behind it and
// waits for the user to send it again; then another device deletes the conversation's one message.
// The service shows nothing there any more, but the messages still to be sent are the user's, not
// the service's: they stay queued and failed, the list goes on showing the conversation by them,
// and sent again they reach the service once each.
TEST_F(ConversationCheck, MessagesWaitingToBeSentAgainOutliveTheConversationEmptiedElsewhere)
{
    SignInAndSync();
    service->InjectFault("execute.sendMsg", ServiceFault::Error(917));
    std::vector<int64_t> local;
    for (const char *text : {"refused", "behind it"})
        local.push_back(
            ClientVK->SendQueue->AddMessage(kGleb, QString::fromLatin1(text), false, nullptr));
    ASSERT_TRUE(RunUntil([&] { return Window().failedIds == local; }))
        << "failed: " << ::testing::PrintToString(Window().failedIds);

    const size_t checks = service->CountOf("messages.getHistory");
    service->DeleteElsewhere(service->MessagesOf(kGleb).front().Id);
    ASSERT_TRUE(RunUntil([&] { return service->CountOf("messages.getHistory") > checks; }));
    ASSERT_TRUE(AllAnswered());

    for (const int64_t id : local) {
        TMessageVK queued;
        ASSERT_TRUE(BaseSQL->GetMessage(id, queued, false, false, TBaseSQL::kTableQueue))
            << id << " left the queue";
        EXPECT_TRUE(queued.Flags & kMsgFailed) << id;
    }
    EXPECT_EQ(Window().ListedPeers(), std::vector<int64_t>{kGleb});

    for (const int64_t id : local)
        ClientVK->SendQueue->Resend(id);
    ASSERT_TRUE(RunUntil([&] { return Window().sent.size() == local.size(); }));
    ASSERT_TRUE(AllAnswered());
    std::vector<std::string> atService;
    for (const ServiceMessage &m : service->MessagesOf(kGleb))
        atService.push_back(m.Body);
    EXPECT_EQ(atService, (std::vector<std::string>{"refused", "behind it"}));
}

} // namespace
} // namespace torva::test

#include "core_fixture.h"

#include "controls/velto_viewer.h"
#include "conversation/dialog_list.h"
#include "foundation/message_bus.h"
#include "foundation/message_records.h"
#include "foundation/time_utils.h"
#include "foundation/vk_constants.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace torva::test
{
namespace
{

constexpr int64_t kAnna = 201;
constexpr int64_t kBoris = 202;
constexpr int64_t kDmitri = 203; // in no conversation the client has seen

// While it lives, the store refuses one kind of write to the outgoing queue (SQLITE_DELETE: rows
// leaving it, SQLITE_UPDATE: their flags changing), as a full disk refuses a transaction.
class QueueWritesRefused
{
public:
    explicit QueueWritesRefused(int action) : action_(action)
    {
        sqlite3_set_authorizer(BaseSQL->Connection.handle(), deny, this);
    }
    ~QueueWritesRefused()
    {
        sqlite3_set_authorizer(BaseSQL->Connection.handle(), nullptr, nullptr);
    }
    QueueWritesRefused(const QueueWritesRefused &) = delete;
    QueueWritesRefused &operator=(const QueueWritesRefused &) = delete;

private:
    static int deny(void *self, int action, const char *table, const char *, const char *,
                    const char *)
    {
        return action == static_cast<QueueWritesRefused *>(self)->action_ && table &&
                       std::strcmp(table, "mqueue") == 0
                   ? SQLITE_DENY
                   : SQLITE_OK;
    }

    int action_;
};

class MessageRoad : public CoreFixture
{
protected:
    void SetUp() override
    {
        CoreFixture::SetUp();
        service->AddUser({kAnna, "Anna", "Petrova", "", 1});
        service->AddUser({kBoris, "Boris", "Ivanov", "", 2});
        service->AddUser({kDmitri, "Dmitri", "Orlov", "", 2});
        service->AddMessage({0, kAnna, kAnna, 0, false, false, "hello", "", 0, 0});
        service->AddMessage({0, kBoris, kBoris, 0, false, false, "hi there", "", 0, 0});
    }

    bool Stored(int64_t msgId, TMessageVK &msg, TBaseSQL::TMsgTableKind kind = 0)
    {
        msg = TMessageVK();
        return BaseSQL->GetMessage(msgId, msg, false, false, kind);
    }

    std::vector<std::string> SentBodies() const
    {
        std::vector<std::string> bodies;
        for (const ServiceCall &call : service->CallsOf("execute.sendMsg"))
            bodies.push_back(call.Param("msg"));
        return bodies;
    }

    // The only messages sent in the session went out once each, in order, after the peer's one
    // message, and are stored in place of their queued rows.
    void ExpectSentOnce(int64_t peer, const std::vector<int64_t> &local,
                        const std::vector<std::string> &bodies)
    {
        EXPECT_EQ(SentBodies(), bodies);
        const std::vector<ServiceMessage> onService = service->MessagesOf(peer);
        ASSERT_EQ(onService.size(), bodies.size() + 1);
        std::vector<int64_t> ids;
        TMessageVK msg;
        for (size_t i = 0; i < bodies.size(); ++i) {
            ids.push_back(onService[i + 1].Id);
            ASSERT_TRUE(Stored(ids.back(), msg));
            EXPECT_EQ(msg.Body.toStdString(), bodies[i]);
            EXPECT_FALSE(Stored(local[i], msg, 2));
        }
        EXPECT_EQ(Window().sent, ids);
        EXPECT_TRUE(Window().failedIds.empty());
    }
};

// A message from a known user is built from the event itself; one from a user the client has
// never seen is fetched, and its author asked for.
TEST_F(MessageRoad, NewMessagesArriveThroughTheLongPollAndAMissingSenderIsFetched)
{
    SignInAndSync();
    const int64_t fromAnna = service->DeliverMessage(
        {0, kAnna, kAnna, 0, false, true, "are you there?\nhello", "", 0, 0});
    const int64_t fromDmitri = service->DeliverMessage(
        {0, kDmitri, kDmitri, 0, false, true, "we met at the fair", "", 0, 0});

    TUserVK dmitri;
    ASSERT_TRUE(RunUntil([&] { return BaseSQL->GetUser(kDmitri, dmitri); }));
    EXPECT_EQ(dmitri.FirstName, QStringLiteral("Dmitri"));

    TMessageVK msg;
    ASSERT_TRUE(Stored(fromAnna, msg));
    EXPECT_EQ(msg.UserId, kAnna);
    EXPECT_EQ(msg.Body, QStringLiteral("are you there?\r\nhello"));
    ASSERT_TRUE(Stored(fromDmitri, msg));
    EXPECT_EQ(msg.Body, QStringLiteral("we met at the fair"));
    // The fetched one reaches the window as the long poll's does.
    EXPECT_EQ(Window().newMessages, (std::vector<int64_t>{fromAnna, fromDmitri}));

    const std::vector<ServiceCall> byId = service->CallsOf("messages.getById");
    ASSERT_EQ(byId.size(), 1u);
    EXPECT_EQ(byId[0].Param("message_ids"), std::to_string(fromDmitri));
    // The list's new row asks for its peer, and reading the message for its author: each names
    // the stranger alone.
    const std::vector<ServiceCall> users = service->CallsOf("users.get");
    ASSERT_FALSE(users.empty());
    for (const ServiceCall &call : users)
        EXPECT_EQ(call.Param("user_ids"), std::to_string(kDmitri));

    TLatestVK latest;
    ASSERT_TRUE(BaseSQL->GetLatest(kDmitri, latest));
    EXPECT_EQ(latest.MsgId, fromDmitri);
    ASSERT_TRUE(RunUntil([&] { return VeltoOpts->Opts.CurPts.Value == service->Pts(); }));
    EXPECT_FALSE(Exchanger->IsFetching());
}

// Messages arrive three a second over fifteen conversations, each named to sort after the one
// that got its message just before: when the traffic stops the list goes from the newest message
// down, and so does the list the next start reads from the store.
TEST_F(MessageRoad, UnderSteadyTrafficTheNewestMessageLeadsTheList)
{
    constexpr int kConversations = 15;
    constexpr int64_t kFirst = 1000;
    // Each with a message from before, so the traffic is all from people the list shows.
    for (int i = 0; i < kConversations; ++i) {
        service->AddUser({kFirst + i, std::string("Road") + char('A' + i), "Test", "", 1});
        service->AddMessage({0, kFirst + i, kFirst + i, 0, false, false, "before", "", 0, 0});
    }
    SignInAndSync();
    const auto order = [&] { return Window().ListedPeers(); };

    // Each second's three come in one answer of the long poll.
    const int64_t start = UnixNow();
    std::map<int64_t, int64_t> newest; // peer, its newest message's id
    for (int second = 0; second < kConversations; ++second) {
        std::vector<ServiceMessage> batch;
        for (int n = 3 * second; n < 3 * second + 3; ++n) {
            const int64_t peer = kFirst + n % kConversations;
            batch.push_back({0, peer, peer, start + second, false, true,
                             "tick " + std::to_string(n), "", 0, 0});
        }
        const std::vector<int64_t> ids = service->DeliverMessages(batch);
        for (size_t i = 0; i < ids.size(); ++i)
            newest[batch[i].PeerId] = ids[i];
        ASSERT_TRUE(RunUntil([&] {
            return std::all_of(batch.begin(), batch.end(), [&](const ServiceMessage &m) {
                const TDialogRow *row = Window().DialogList().FindRow(m.PeerId);
                return row != nullptr && row->Body == QString::fromStdString(m.Body);
            });
        })) << second;
    }
    std::vector<int64_t> expected;
    for (const auto &[peer, id] : newest)
        expected.push_back(peer);
    std::sort(expected.begin(), expected.end(),
              [&](int64_t x, int64_t y) { return newest[x] > newest[y]; });
    // Below them the conversations from before the traffic.
    expected.insert(expected.end(), {kBoris, kAnna});
    EXPECT_EQ(order(), expected);

    ASSERT_TRUE(Reopen());
    ASSERT_TRUE(
        RunUntil([&] { return Window().ListShown() && order().size() == expected.size(); }));
    EXPECT_EQ(order(), expected);
}

// Fetching a message survives the transport failing under it, an answer that is no JSON, and
// one that holds nothing of it. The stored position passes the message only once the store
// holds it.
TEST_F(MessageRoad, AFailedFetchIsAskedAgain)
{
    SignInAndSync();
    struct Case {
        const char *Name;
        ServiceFault Fault;
        std::vector<int32_t> TransportErrors;
        int BadAnswers;
    };
    // An answer in place of the service's; "ID" stands for the id of the message asked for.
    const auto answer = [](const char *body) { return ServiceFault::Answer(body); };
    const std::vector<Case> cases = {
        {"HTTP 503", ServiceFault::Status(503), {503}, 0},
        {"dropped connection", ServiceFault::Drop(), {18}, 0},
        {"invalid JSON", ServiceFault::BadJson(), {}, 1},
        {"a response without items", answer(R"({"response":{}})"), {}, 0},
        {"items that are no list", answer(R"({"response":{"count":1,"items":{"id":ID}}})"), {}, 0},
        {"items of other messages",
         answer(R"({"response":{"count":1,"items":[{"id":1,
                                                "user_id":5,"body":"x"}]}})"),
         {},
         0},
    };
    size_t asked = 0;
    // Each from a stranger, whose message can't be built from the event.
    int64_t stranger = 300;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        ++stranger;
        transportErrors.clear();
        badAnswers = 0;
        service->AddUser({stranger, "Stranger", std::to_string(stranger), "", 0});
        const int64_t id = service->DeliverMessage(
            {0, stranger, stranger, 0, false, true, std::string("after ") + c.Name, "", 0, 0});
        // The fetch goes out only once the event loop runs.
        ServiceFault fault = c.Fault;
        if (const size_t at = fault.Body.find("ID"); at != std::string::npos)
            fault.Body.replace(at, 2, std::to_string(id));
        service->InjectFault("messages.getById", fault);
        TMessageVK msg;
        ASSERT_TRUE(RunUntil([&] { return VeltoOpts->Opts.CurPts.Value == service->Pts(); }));
        ASSERT_TRUE(Stored(id, msg));
        EXPECT_EQ(msg.Body, QStringLiteral("after ") + QString::fromLatin1(c.Name));
        asked += 2;
        EXPECT_EQ(service->CountOf("messages.getById"), asked);
        EXPECT_EQ(transportErrors, c.TransportErrors);
        EXPECT_EQ(badAnswers, c.BadAnswers);
        EXPECT_TRUE(VeltoWork.SessionReady);
    }
}

TEST_F(MessageRoad, QueuedMessagesGoOutOneAtATimeOldestFirstAndTheirEchoIsRecognised)
{
    SignInAndSync();
    const std::vector<QString> texts = {QStringLiteral("one"), QStringLiteral("two"),
                                        QStringLiteral("three")};
    std::vector<int64_t> local;
    for (const QString &text : texts)
        local.push_back(ClientVK->SendQueue->AddMessage(kAnna, text, false, nullptr));
    // Only the oldest is on its way; the others wait for its answer.
    TMessageVK waiting;
    for (size_t i = 1; i < 3; ++i) {
        ASSERT_TRUE(Stored(local[i], waiting, 2));
        EXPECT_TRUE(waiting.Flags & kMsgQueueBusy);
    }
    ASSERT_TRUE(RunUntil([&] { return Window().sent.size() == 3; }));

    EXPECT_EQ(SentBodies(), (std::vector<std::string>{"one", "two", "three"}));
    const std::vector<ServiceCall> calls = service->CallsOf("execute.sendMsg");
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].Param("peer_id"), std::to_string(kAnna));
        EXPECT_EQ(calls[i].Param("guid"), std::to_string(local[i]));
        EXPECT_EQ(calls[i].Param("random_id"), std::to_string(local[i] - LocalMsgIdBase));
    }
    // Each went out after the one before had been answered: the service kept them in order.
    const std::vector<ServiceMessage> onService = service->MessagesOf(kAnna);
    ASSERT_EQ(onService.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(onService[i + 1].Body, texts[i].toStdString());
        EXPECT_EQ(Window().sent[i], onService[i + 1].Id);
    }

    // The echoes on the long poll neither duplicate the messages nor make the client fetch
    // them; the queue is empty and the server copies are stored.
    ASSERT_TRUE(RunUntil([&] { return service->HeldPolls() > 0 && !Exchanger->IsFetching(); }));
    ASSERT_TRUE(AllAnswered());
    EXPECT_EQ(service->CountOf("messages.getById"), 0u);
    EXPECT_TRUE(Window().newMessages.empty());
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM mqueue")), 0);
    TMessageVK msg;
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(Stored(Window().sent[i], msg));
        EXPECT_EQ(msg.Body, texts[i]);
        EXPECT_TRUE(msg.Flags & 1) << "outgoing";
        EXPECT_FALSE(Stored(local[i], msg, 2));
    }
    TLatestVK latest;
    ASSERT_TRUE(BaseSQL->GetLatest(kAnna, latest));
    EXPECT_EQ(latest.MsgId, Window().sent[2]);
}

TEST_F(MessageRoad, AFailedMessageFailsTheMessagesQueuedBehindItUntilResent)
{
    SignInAndSync();
    // The first message goes through; the service refuses the second.
    service->InjectFault("execute.sendMsg", ServiceFault::Error(7), 1, 1);
    std::vector<int64_t> local;
    for (const char *text : {"first", "second", "third"})
        local.push_back(
            ClientVK->SendQueue->AddMessage(kAnna, QString::fromLatin1(text), false, nullptr));
    ASSERT_TRUE(RunUntil([&] { return !Window().failedIds.empty(); }));
    ASSERT_TRUE(handlePostedMessages());
    ASSERT_TRUE(AllAnswered());

    EXPECT_EQ(Window().sent.size(), 1u);
    EXPECT_EQ(Window().failedIds, (std::vector<int64_t>{local[1], local[2]}));
    EXPECT_EQ(SentBodies(), (std::vector<std::string>{"first", "second"}));
    TMessageVK msg;
    for (size_t i = 1; i < 3; ++i) {
        ASSERT_TRUE(Stored(local[i], msg, 2));
        EXPECT_TRUE(msg.Flags & kMsgFailed);
    }

    // Sending one again sends only that one; the other stays parked.
    ClientVK->SendQueue->Resend(local[2]);
    ASSERT_TRUE(RunUntil([&] { return Window().sent.size() == 2; }));
    EXPECT_EQ(SentBodies(), (std::vector<std::string>{"first", "second", "third"}));
    ASSERT_TRUE(Stored(local[1], msg, 2));
    EXPECT_TRUE(msg.Flags & kMsgFailed);
    EXPECT_FALSE(Stored(local[2], msg, 2));
}

// A send whose connection drops is made again, and the message goes out once.
TEST_F(MessageRoad, ASendCutOffByTheTransportIsRetried)
{
    SignInAndSync();
    service->InjectFault("execute.sendMsg", ServiceFault::Drop());
    const int64_t local =
        ClientVK->SendQueue->AddMessage(kBoris, QStringLiteral("retry me"), false, nullptr);
    ASSERT_TRUE(RunUntil([&] { return Window().sent.size() == 1; }));
    EXPECT_EQ(service->CountOf("execute.sendMsg"), 2u);
    EXPECT_TRUE(Window().failedIds.empty());
    EXPECT_EQ(service->MessagesOf(kBoris).size(), 2u);
    TMessageVK msg;
    EXPECT_FALSE(Stored(local, msg, 2));
    ASSERT_TRUE(Stored(Window().sent[0], msg));
    EXPECT_EQ(msg.Body, QStringLiteral("retry me"));
}

// A message sent while the service is away goes out at once, is tried twice more and then fails
// with its conversation, which is not kept busy; sent again once the session runs, it goes out
// with the session's token.
TEST_F(MessageRoad, AMessageSentWhileTheServiceIsAwayFailsAndGoesOutWhenSentAgain)
{
    SignInAndSync();
    service->Refuse();
    ASSERT_TRUE(Reopen());
    const int64_t local =
        ClientVK->SendQueue->AddMessage(kAnna, QStringLiteral("while away"), false, nullptr);
    EXPECT_EQ(HttpsMan->WaitingCount(), 0u);
    ASSERT_TRUE(RunUntil([&] { return !Window().failedIds.empty(); }));
    EXPECT_EQ(Window().failedIds, std::vector<int64_t>{local});
    EXPECT_EQ(std::count(failedTransfers.begin(), failedTransfers.end(), 203), 3);
    TMessageVK msg;
    ASSERT_TRUE(Stored(local, msg, 2));
    EXPECT_TRUE(msg.Flags & kMsgFailed);
    EXPECT_FALSE(msg.Flags & kMsgQueueBusy);
    EXPECT_FALSE(VeltoWork.SessionReady);

    ASSERT_TRUE(service->Resume());
    ASSERT_TRUE(RunUntil([&] { return VeltoWork.SessionReady; }));
    EXPECT_TRUE(SentBodies().empty());
    ClientVK->SendQueue->Resend(local);
    ASSERT_TRUE(RunUntil([&] { return Window().sent.size() == 1; }));
    EXPECT_EQ(SentBodies(), std::vector<std::string>{"while away"});
    EXPECT_EQ(service->CallsOf("execute.sendMsg").back().Param("access_token"), service->Token());
    EXPECT_FALSE(Stored(local, msg, 2));
}

// Every send ends sent or failed, whatever its answer: an answer that is no JSON, or that holds
// no "response" of the send's shape, is a failed transfer, before the session is ready as while it
// is, tried again and then given up. A failed message can be sent again, and the conversation is
// not held: a message sent after it goes out.
TEST_F(MessageRoad, EverySendEndsSentOrFailedWhateverItsAnswer)
{
    constexpr int64_t kElena = 204;
    service->AddUser({kElena, "Elena", "Smirnova", "", 1});
    SignInAndSync();
    struct Case {
        const char *Name;
        bool SessionReady;
        int64_t Peer;
        ServiceFault Fault;
        int Times;
        bool Fails;
    };
    const std::vector<Case> cases = {
        {"an object without a response each time", true, kAnna, ServiceFault::Answer("{\"ok\":1}"),
         3, true},
        {"a response of another shape once", true, kBoris, ServiceFault::Answer("{\"response\":1}"),
         1, false},
        {"no JSON once before the session", false, kDmitri, ServiceFault::BadJson(), 1, false},
        {"no JSON each time before the session", false, kElena, ServiceFault::BadJson(), 3, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        if (!c.SessionReady && VeltoWork.SessionReady) {
            // The service answers sends, and refuses the session's start for now.
            service->InjectFault("execute.getAccInfo", ServiceFault::Error(10), 1000);
            ASSERT_TRUE(Reopen());
            ASSERT_TRUE(RunUntil(
                [&] { return std::count(serviceErrors.begin(), serviceErrors.end(), 10) > 0; }));
        }
        ASSERT_EQ(VeltoWork.SessionReady, c.SessionReady);
        Window().sent.clear();
        Window().failedIds.clear();
        const size_t before = service->MessagesOf(c.Peer).size();
        service->InjectFault("execute.sendMsg", c.Fault, c.Times);
        const int64_t first = ClientVK->SendQueue->AddMessage(
            c.Peer, QStringLiteral("first of ") + QLatin1StringView(c.Name), false, nullptr);
        const int64_t second = ClientVK->SendQueue->AddMessage(
            c.Peer, QStringLiteral("second of ") + QLatin1StringView(c.Name), false, nullptr);
        ASSERT_TRUE(RunUntil([&] { return Window().sent.size() + Window().failedIds.size() == 2; }))
            << "sent " << Window().sent.size() << ", failed " << Window().failedIds.size();
        TMessageVK msg;
        if (c.Fails) {
            EXPECT_EQ(Window().failedIds, (std::vector<int64_t>{first, second}));
            for (int64_t local : {first, second}) {
                ASSERT_TRUE(Stored(local, msg, 2));
                EXPECT_TRUE(msg.Flags & kMsgFailed);
                EXPECT_FALSE(msg.Flags & kMsgQueueBusy);
            }
            EXPECT_EQ(service->MessagesOf(c.Peer).size(), before);
            // The conversation takes the next message at once.
            ClientVK->SendQueue->AddMessage(c.Peer, QStringLiteral("after them"), false, nullptr);
            ASSERT_TRUE(RunUntil([&] { return Window().sent.size() == 1; }));
            EXPECT_EQ(service->MessagesOf(c.Peer).back().Body, "after them");
            ClientVK->SendQueue->Resend(first);
            ASSERT_TRUE(RunUntil([&] { return Window().sent.size() == 2; }));
            EXPECT_EQ(service->MessagesOf(c.Peer).back().Body, std::string("first of ") + c.Name);
        } else {
            EXPECT_TRUE(Window().failedIds.empty());
            const std::vector<ServiceMessage> onService = service->MessagesOf(c.Peer);
            ASSERT_EQ(onService.size(), before + 2);
            EXPECT_EQ(onService[before].Body, std::string("first of ") + c.Name);
            EXPECT_EQ(onService[before + 1].Body, std::string("second of ") + c.Name);
            EXPECT_FALSE(Stored(first, msg, 2));
            EXPECT_FALSE(Stored(second, msg, 2));
        }
    }
}

// A send whose answer is lost after the service stored the message is made again with the same
// guid and random_id by the program's own retries; when every answer is lost, the echo the long
// poll brought stands for it and the message is fetched. The service keeps one message, the
// store one copy, and nothing fails.
TEST_F(MessageRoad, ASendWhoseAnswerWasLostEndsAsOneMessage)
{
    SignInAndSync();
    struct Case {
        const char *Name;
        int64_t Peer;
        int LostAnswers;
    };
    const std::vector<Case> cases = {
        {"the first answer lost", kAnna, 1},
        {"every answer lost", kBoris, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Window().sent.clear();
        Window().failedIds.clear();
        const size_t atService = service->MessagesOf(c.Peer).size();
        const int32_t inStore = BaseSQL->CountPeerMessages(c.Peer, true, true);
        const size_t callsBefore = service->CountOf("execute.sendMsg");
        service->InjectFault("execute.sendMsg", ServiceFault::AnswerLost(), c.LostAnswers);
        const QString text = QStringLiteral("stored once: ") + QLatin1StringView(c.Name);
        const int64_t local = ClientVK->SendQueue->AddMessage(c.Peer, text, false, nullptr);
        ASSERT_TRUE(RunUntil([&] { return Window().sent.size() == 1; }));
        // The echoes of every copy have had their time on the long poll.
        ASSERT_TRUE(RunUntil([&] { return service->HeldPolls() > 0 && !Exchanger->IsFetching(); }));
        ASSERT_TRUE(AllAnswered());

        const std::vector<ServiceCall> sends = service->CallsOf("execute.sendMsg");
        // Three tries in all: one more only while an answer got through.
        ASSERT_EQ(sends.size(), callsBefore + size_t(std::min(c.LostAnswers + 1, 3)));
        for (size_t i = callsBefore; i < sends.size(); ++i) {
            EXPECT_EQ(sends[i].Param("guid"), std::to_string(local));
            EXPECT_EQ(sends[i].Param("random_id"), std::to_string(local - LocalMsgIdBase));
        }
        const std::vector<ServiceMessage> onService = service->MessagesOf(c.Peer);
        ASSERT_EQ(onService.size(), atService + 1);
        EXPECT_EQ(onService.back().Body, text.toStdString());
        EXPECT_EQ(Window().sent, std::vector<int64_t>{onService.back().Id});
        EXPECT_EQ(BaseSQL->CountPeerMessages(c.Peer, true, true), inStore + 1);
        TMessageVK msg;
        ASSERT_TRUE(Stored(onService.back().Id, msg));
        EXPECT_EQ(msg.Body, text);
        EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM mqueue")), 0);
        EXPECT_TRUE(Window().failedIds.empty());
    }
}

// Marks of messages read while the service is lost stay on their way until it is back, also when
// the program ends before that: the messages end read at the service, as they are in the store,
// and a mark the service took is not sent again by a later run.
TEST_F(MessageRoad, ReadMarksMadeWhileTheServiceIsLostReachItOnceItIsBack)
{
    SignInAndSync();
    struct Case {
        const char *Name;
        bool Restarted;
    };
    for (const Case &c : {Case{"back while the program runs", false},
                          Case{"back only when the program starts again", true}}) {
        SCOPED_TRACE(c.Name);
        const std::vector<int64_t> ids = service->DeliverMessages({
            {0, kAnna, kAnna, 0, false, true, std::string("unread one, ") + c.Name, "", 0, 0},
            {0, kAnna, kAnna, 0, false, true, std::string("unread two, ") + c.Name, "", 0, 0},
        });
        TMessageVK msg;
        ASSERT_TRUE(RunUntil([&] { return Stored(ids[0], msg) && Stored(ids[1], msg); }));
        service->Refuse();
        const auto lostMarks = [&] {
            return std::count(failedTransfers.begin(), failedTransfers.end(), 408);
        };
        const auto lostBefore = lostMarks();
        const auto takenMarks = [&] {
            return std::count(methodResults.begin(), methodResults.end(),
                              std::pair<int32_t, int32_t>(408, 0));
        };
        const auto takenBefore = takenMarks();
        ReadInTheView(kAnna, ids);
        // The first try and the two quick retries of a lost call; the program may end after any.
        ASSERT_TRUE(RunUntil([&] { return lostMarks() >= lostBefore + (c.Restarted ? 1 : 3); }));
        ASSERT_TRUE(VeltoWork.SessionReady);
        for (int64_t id : ids) {
            ASSERT_TRUE(Stored(id, msg));
            EXPECT_FALSE(msg.Flags & kMsgUnread);
        }

        if (c.Restarted) {
            DestroyCore();
            ASSERT_TRUE(service->Resume());
            ASSERT_TRUE(CreateCore());
        } else {
            ASSERT_TRUE(service->Resume());
        }
        const auto readAtService = [&] {
            const std::vector<ServiceMessage> messages = service->MessagesOf(kAnna);
            return std::none_of(messages.begin(), messages.end(), [&](const ServiceMessage &m) {
                return m.Unread && std::find(ids.begin(), ids.end(), m.Id) != ids.end();
            });
        };
        ASSERT_TRUE(RunUntil(readAtService));
        // The program has heard that the service took them.
        ASSERT_TRUE(RunUntil([&] { return takenMarks() > takenBefore; }));
        const std::vector<ServiceCall> marks = service->CallsOf("messages.markAsRead");
        ASSERT_FALSE(marks.empty());
        EXPECT_EQ(marks.back().Param("message_ids"),
                  std::to_string(ids[0]) + "," + std::to_string(ids[1]));
        EXPECT_EQ(marks.back().Param("peer_id"), std::to_string(kAnna));
        for (int64_t id : ids) {
            ASSERT_TRUE(Stored(id, msg));
            EXPECT_FALSE(msg.Flags & kMsgUnread);
        }
    }

    const size_t marks = service->CountOf("messages.markAsRead");
    ASSERT_TRUE(Reopen());
    ASSERT_TRUE(RunUntil([&] { return VeltoWork.SessionReady && service->HeldPolls() > 0; }));
    // Marks sent again would go out with the session's start.
    ASSERT_TRUE(AllAnswered());
    EXPECT_EQ(service->CountOf("messages.markAsRead"), marks);
}

// Opening a conversation asks for its newest page; scrolling up asks for the page that ends at
// the oldest message stored, until a short page shows that the first message has arrived.
TEST_F(MessageRoad, AConversationIsPagedBackToItsFirstMessage)
{
    constexpr int32_t kPage = 30;
    std::vector<int64_t> ids = {service->MessagesOf(kAnna).front().Id};
    for (int i = 2; i <= 70; ++i)
        ids.push_back(service->AddMessage({0, kAnna, i % 3 ? kAnna : 0, 0, i % 3 == 0, false,
                                           "message " + std::to_string(i), "", 0, 0}));
    SignInAndSync();

    int64_t bound = 0;
    for (int page = 1;; ++page) {
        SCOPED_TRACE(page);
        ASSERT_LE(page, 5);
        const int before = Window().histories;
        TMethodsVK::MessagesGetHistory(kAnna, bound, kPage);
        ASSERT_TRUE(RunUntil([&] { return Window().histories > before; }));
        TBaseSQL::TMsgList shown;
        ASSERT_TRUE(BaseSQL->LoadMessages(&shown, kAnna, bound, kPage, true, false, false));
        ASSERT_FALSE(shown.empty());
        const int64_t oldest = shown.back().Id;
        if (int32_t(shown.size()) < kPage || oldest == bound)
            break;
        bound = oldest;
    }
    EXPECT_EQ(service->CountOf("messages.getHistory"), 3u);
    EXPECT_EQ(BaseSQL->CountPeerMessages(kAnna, true, true), 70);
    TMessageVK msg;
    ASSERT_TRUE(Stored(ids.front(), msg));
    EXPECT_EQ(msg.Body, QStringLiteral("hello"));
    ASSERT_TRUE(Stored(ids[2], msg));
    EXPECT_TRUE(msg.Flags & kMsgOutgoing);
    EXPECT_EQ(msg.Body, QStringLiteral("message 3"));
}

// The answer completes the row its request carried even when the guid it echoes names another:
// each message goes out once.
TEST_F(MessageRoad, ASendAnsweredWithAnotherGuidIsNotSentAgain)
{
    SignInAndSync();
    service->AnswerNextSendWithGuid(LocalMsgIdBase + 777);
    const int64_t first =
        ClientVK->SendQueue->AddMessage(kAnna, QStringLiteral("once"), false, nullptr);
    const int64_t second =
        ClientVK->SendQueue->AddMessage(kAnna, QStringLiteral("and once more"), false, nullptr);
    ASSERT_TRUE(RunUntil([&] { return Window().sent.size() == 2; }));
    ASSERT_TRUE(AllAnswered());

    EXPECT_EQ(SentBodies(), (std::vector<std::string>{"once", "and once more"}));
    EXPECT_EQ(service->MessagesOf(kAnna).size(), 3u);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM mqueue")), 0);
    TMessageVK msg;
    EXPECT_FALSE(Stored(first, msg, 2));
    EXPECT_FALSE(Stored(second, msg, 2));
    ASSERT_TRUE(Stored(Window().sent[0], msg));
    EXPECT_EQ(msg.Body, QStringLiteral("once"));
}

// The echo of a message comes and goes before its answer, which the store can't keep: the
// message stays queued, not failed, and the message queued behind it goes out meanwhile, its
// answer kept the same way. A new try a few seconds later, once the store takes it, stores each
// once and takes it out of the queue.
TEST_F(MessageRoad, ASentMessageTheStoreCouldNotKeepAfterItsEchoIsStoredByANewTry)
{
    // The answer waits until its echo was read, longer than a stalled transfer may.
    stallSec = 10;
    ASSERT_TRUE(Reopen());
    SignInAndSync();
    service->InjectFault("execute.sendMsg", ServiceFault::Delayed());
    const int64_t first =
        ClientVK->SendQueue->AddMessage(kAnna, QStringLiteral("kept a while"), false, nullptr);
    const int64_t second =
        ClientVK->SendQueue->AddMessage(kAnna, QStringLiteral("behind it"), false, nullptr);
    ASSERT_TRUE(RunUntil([&] {
        return service->LateAnswers() == 1 && AccData.LongPollSrv.Ts == service->LongPollTs();
    }));
    TMessageVK msg;
    {
        QueueWritesRefused refused(SQLITE_DELETE);
        service->ReleaseLate();
        ASSERT_TRUE(RunUntil([&] {
            return std::count_if(methodResults.begin(), methodResults.end(),
                                 [](const auto &result) { return result.first == 203; }) == 2;
        }));
        for (const int64_t local : {first, second}) {
            ASSERT_TRUE(Stored(local, msg, 2));
            EXPECT_FALSE(msg.Flags & kMsgFailed);
        }
        for (const ServiceMessage &sent : service->MessagesOf(kAnna))
            EXPECT_EQ(Stored(sent.Id, msg), sent.Body == "hello") << sent.Body;
        EXPECT_TRUE(Window().sent.empty());
    }
    ASSERT_TRUE(RunUntil([&] { return Window().sent.size() == 2; }));
    ExpectSentOnce(kAnna, {first, second}, {"kept a while", "behind it"});
}

// The session ends with a message on its way and one behind it, and the store refuses to fail
// them until the next session runs. Once it takes the write, only they fail, and the window
// learns it then: the messages the user writes in the new session go out, to that conversation
// as to another.
TEST_F(MessageRoad, AMessageWrittenAfterARefusedSessionEndIsSent)
{
    SignInAndSync();
    // The send never reaches the service: had it been carried out before the session ended, the
    // next session would rightly take the service's copy for it instead of failing it.
    service->InjectFault("execute.sendMsg", ServiceFault::Drop());
    const int64_t onItsWay =
        ClientVK->SendQueue->AddMessage(kAnna, QStringLiteral("on its way"), false, nullptr);
    const int64_t behind =
        ClientVK->SendQueue->AddMessage(kAnna, QStringLiteral("behind it"), false, nullptr);
    TMessageVK msg;
    {
        QueueWritesRefused refused(SQLITE_UPDATE);
        SendToHostWnd(AC_LOGOFF, 0);
        ASSERT_FALSE(VeltoWork.SessionReady);
        SignIn();
        ASSERT_TRUE(RunUntil([&] { return VeltoWork.SessionReady && LongPoll->Running(); }));
        ASSERT_TRUE(Stored(behind, msg, 2));
        ASSERT_FALSE(msg.Flags & kMsgFailed) << "the store took the write";
    }
    // What the queue owes is still to be written.
    ASSERT_TRUE(ClientVK->SendQueue->RetryPending());
    const std::vector<std::pair<int64_t, QString>> written = {
        {kAnna, QStringLiteral("written after the end")},
        {kBoris, QStringLiteral("written to another after the end")}};
    std::vector<int64_t> local;
    for (const auto &[peer, text] : written)
        local.push_back(ClientVK->SendQueue->AddMessage(peer, text, false, nullptr));
    const auto ended = [&](int64_t id) {
        TMessageVK row;
        return !Stored(id, row, 2) || (row.Flags & kMsgFailed);
    };
    ASSERT_TRUE(RunUntil([&] { return std::all_of(local.begin(), local.end(), ended); }));
    for (size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(written[i].second.toStdString());
        EXPECT_FALSE(Stored(local[i], msg, 2)) << "still queued, flags " << msg.Flags;
        EXPECT_EQ(service->MessagesOf(written[i].first).back().Body,
                  written[i].second.toStdString());
    }
    for (const int64_t id : {onItsWay, behind}) {
        ASSERT_TRUE(Stored(id, msg, 2));
        EXPECT_EQ(msg.Flags & (kMsgFailed | kMsgQueueBusy), uint32_t(kMsgFailed));
    }
    EXPECT_EQ(Window().failedIds, (std::vector<int64_t>{onItsWay, behind}));
    EXPECT_FALSE(ClientVK->SendQueue->RetryPending());
}

// An answer that takes the message but holds no copy of it: the message is fetched by its id
// and takes the place of its queued row, stored once and not sent again; the message queued
// behind it goes out meanwhile.
TEST_F(MessageRoad, ASendAnsweredWithoutItsMessageIsFetched)
{
    SignInAndSync();
    service->AnswerNextSendWithoutMessage();
    const int64_t first =
        ClientVK->SendQueue->AddMessage(kBoris, QStringLiteral("fetched"), false, nullptr);
    const int64_t second =
        ClientVK->SendQueue->AddMessage(kBoris, QStringLiteral("answered whole"), false, nullptr);
    ASSERT_TRUE(RunUntil([&] { return Window().sent.size() == 2; }));
    EXPECT_EQ(service->CountOf("messages.getById"), 1u);
    // The fetch and the message behind go out together: either may be stored first.
    std::sort(Window().sent.begin(), Window().sent.end());
    ExpectSentOnce(kBoris, {first, second}, {"fetched", "answered whole"});
}

// The service took a message but its copy is owed: the send's answer held none, or every answer
// was lost and the echo stands for it, and the service turns down every fetch of the copy, with an
// error that passes or with a refusal. The message neither fails nor holds its conversation back:
// the one the user wrote behind it goes out and is stored meanwhile, and the copy is asked for
// until it comes, then takes its row's place. Each message is at the service once.
TEST_F(MessageRoad, AMessageTakenWhoseCopyIsOwedHoldsBackNoneWrittenBehindIt)
{
    SignInAndSync();
    struct Case {
        const char *Name;
        int64_t Peer;
        int LostAnswers; // none: the answer comes without the message
        int FetchError;
    };
    const std::vector<Case> cases = {
        {"answered without it, fetch failing inside the service", kAnna, 0, 10},
        {"answered without it, fetch refused", kBoris, 0, 15},
        {"answers lost, fetch refused", kDmitri, 3, 15},
    };
    const auto userWrites = [](int64_t peer, const std::string &text) {
        const int64_t local =
            ClientVK->SendQueue->AddMessage(peer, QString::fromStdString(text), false, nullptr);
        VeltoWork.MsgPeer = local;
        SendToMainWnd(AM_MESSAGEQUEUED, 0);
        return local;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Window().sent.clear();
        const size_t atService = service->MessagesOf(c.Peer).size();
        const size_t sendsBefore = service->CountOf("execute.sendMsg");
        if (c.LostAnswers > 0)
            service->InjectFault("execute.sendMsg", ServiceFault::AnswerLost(), c.LostAnswers);
        else
            service->AnswerNextSendWithoutMessage();
        service->SetLastingFault("messages.getById", ServiceFault::Error(c.FetchError));
        const std::string takenText = std::string("taken: ") + c.Name;
        const std::string behindText = std::string("behind: ") + c.Name;
        const int64_t taken = userWrites(c.Peer, takenText);
        const int64_t behind = userWrites(c.Peer, behindText);

        TMessageVK msg;
        const auto storedAtService = [&](size_t index) {
            const std::vector<ServiceMessage> onService = service->MessagesOf(c.Peer);
            return onService.size() > index && Stored(onService[index].Id, msg);
        };
        ASSERT_TRUE(RunUntil([&] { return storedAtService(atService + 1); }))
            << "the message behind is held";
        const std::vector<ServiceMessage> onService = service->MessagesOf(c.Peer);
        ASSERT_EQ(onService.size(), atService + 2);
        EXPECT_EQ(onService[atService].Body, takenText);
        EXPECT_EQ(onService[atService + 1].Body, behindText);
        const int64_t takenId = onService[atService].Id;
        const auto fetchesOfTaken = [&] {
            const std::vector<ServiceCall> calls = service->CallsOf("messages.getById");
            return std::count_if(calls.begin(), calls.end(), [&](const ServiceCall &call) {
                return call.Param("message_ids") == std::to_string(takenId);
            });
        };
        // Turned down again and again, the copy is still asked for; the row waits, not failed.
        ASSERT_TRUE(RunUntil([&] { return fetchesOfTaken() >= 3; }));
        EXPECT_FALSE(Stored(takenId, msg));
        ASSERT_TRUE(Stored(taken, msg, 2));
        EXPECT_FALSE(msg.Flags & kMsgFailed);
        EXPECT_FALSE(Stored(behind, msg, 2));
        EXPECT_EQ(Window().sent, std::vector<int64_t>{onService[atService + 1].Id});

        service->EndLastingFault("messages.getById");
        ASSERT_TRUE(RunUntil([&] { return storedAtService(atService) && !Stored(taken, msg, 2); }));
        ASSERT_TRUE(Stored(takenId, msg));
        EXPECT_EQ(msg.Body.toStdString(), takenText);
        EXPECT_EQ(Window().sent, (std::vector<int64_t>{onService[atService + 1].Id, takenId}));
        ASSERT_TRUE(RunUntil([&] { return !Exchanger->IsFetching(); }));
        ASSERT_TRUE(AllAnswered());
        // Once each at the service, the first sent as often as its lost answers asked.
        EXPECT_EQ(service->CountOf("execute.sendMsg"),
                  sendsBefore + size_t(std::min(c.LostAnswers, 2)) + 2);
        EXPECT_EQ(service->MessagesOf(c.Peer).size(), atService + 2);
        EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM mqueue")), 0);
        TLatestVK latest;
        ASSERT_TRUE(BaseSQL->GetLatest(c.Peer, latest));
        EXPECT_EQ(latest.MsgId, onService[atService + 1].Id);
    }
    EXPECT_TRUE(Window().failedIds.empty());
}

// A message whose fetch the service refuses is asked for again while the session lasts, out of
// the way of the messages behind it: they are fetched and stored meanwhile, and the stored
// position passes the refused message only once its fetch brought it.
TEST_F(MessageRoad, AMessageTheServiceRefusesDoesNotBlockTheOthers)
{
    SignInAndSync();
    for (int64_t stranger : {301, 302, 303})
        service->AddUser({stranger, "Stranger", std::to_string(stranger), "", 0});
    const int64_t before = VeltoOpts->Opts.CurPts.Value;
    service->InjectFault("messages.getById", ServiceFault::Error(15));
    const std::vector<int64_t> ids = service->DeliverMessages({
        {0, 301, 301, 0, false, true, "refused", "", 0, 0},
        {0, 302, 302, 0, false, true, "second", "", 0, 0},
        {0, 303, 303, 0, false, true, "third", "", 0, 0},
    });
    TMessageVK msg;
    ASSERT_TRUE(RunWithoutTicks([&] { return Stored(ids[2], msg) && Stored(ids[1], msg); }));
    EXPECT_EQ(serviceErrors, std::vector<int32_t>{15});
    if (!Stored(ids[0], msg)) {
        EXPECT_EQ(VeltoOpts->Opts.CurPts.Value, before);
    }
    ASSERT_TRUE(RunUntil([&] { return VeltoOpts->Opts.CurPts.Value == service->Pts(); }));
    ASSERT_TRUE(Stored(ids[0], msg));
    EXPECT_EQ(msg.Body, QStringLiteral("refused"));
    EXPECT_EQ(service->CountOf("messages.getById"), 4u);
    EXPECT_FALSE(Exchanger->IsFetching());
    EXPECT_TRUE(VeltoWork.SessionReady);
}

// A poll that fails in transit shows the connection as broken and polls again after a pause;
// the next answer clears the indicator.
TEST_F(MessageRoad, ALongPollTransportFailureIsPolledAgain)
{
    SignInAndSync();
    Window().toMain.clear();
    service->InjectFault("longpoll", ServiceFault::Status(502));
    const std::pair<uint32_t, uint64_t> broken(AM_CONNECTIONSTATE, 2);
    const std::pair<uint32_t, uint64_t> fine(AM_CONNECTIONSTATE, 0);
    ASSERT_TRUE(RunUntil([&] {
        return std::find(Window().toMain.begin(), Window().toMain.end(), broken) !=
               Window().toMain.end();
    }));
    EXPECT_EQ(AccData.LastError.Code, 502);
    Window().toMain.clear();
    const int64_t id =
        service->DeliverMessage({0, kAnna, kAnna, 0, false, true, "through the outage", "", 0, 0});
    TMessageVK msg;
    ASSERT_TRUE(RunUntil([&] { return Stored(id, msg); }));
    EXPECT_NE(std::find(Window().toMain.begin(), Window().toMain.end(), fine),
              Window().toMain.end());
    EXPECT_EQ(AccData.LastError.Code, 0);
}

// A key the service no longer knows is answered "failed"; the client asks for a new server
// and goes on polling with it.
TEST_F(MessageRoad, AFailedLongPollGetsANewServerAndGoesOn)
{
    SignInAndSync();
    service->ExpireLongPollKey();
    ASSERT_TRUE(RunUntil([&] {
        return AccData.LongPollSrv.Key == QString::fromStdString(service->LongPollKey()) &&
               service->HeldPolls() > 0;
    }));
    EXPECT_EQ(service->CountOf("messages.getLongPollServer"), 1u);
    EXPECT_FALSE(LongPoll->Failed);

    const int64_t id =
        service->DeliverMessage({0, kAnna, kAnna, 0, false, true, "after the new key", "", 0, 0});
    TMessageVK msg;
    ASSERT_TRUE(RunUntil([&] { return Stored(id, msg); }));
    EXPECT_EQ(msg.Body, QStringLiteral("after the new key"));
    const std::vector<ServiceCall> polls = service->CallsOf("a_check");
    EXPECT_EQ(polls.back().Param("key"), service->LongPollKey());
}

} // namespace
} // namespace torva::test

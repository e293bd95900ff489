#include "cache_fixture.h"
#include "client/client_vk.h"
#include "client/exchanger.h"
#include "client/long_poll.h"
#include "client/send_queue.h"
#include "foundation/record_lists.h"
#include "foundation/timers.h"
#include "foundation/vk_constants.h"
#include "platform/json_tree.h"
#include "sent_requests.h"
#include "store/velto_opts.h"
#include "support/sqlite_faults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace
{

// The answer of a send, the long poll's echo of the message, a new try of an answer the store
// could not keep and the fetch of a message the answer did not hold meet one passing failure of
// an allocation of the engine or of a read or write of the file. After each the store holds the
// service's message and the queued row is gone, or the row is still queued, not failed, and the
// message is not stored; a message left queued is stored by its echo or by the new try that
// follows it, it is never in both tables, and nothing is sent again.
enum class TRoad {
    // The echo came and went before the answer, which meets the failure.
    EchoFirst,
    // The answer meets the failure; the echo follows.
    EchoAfter,
    // The answer could not be stored; its echo meets the failure, and comes again.
    EchoOfAFailedAnswer,
    // The echo came first and the answer could not be stored; the new try meets the failure.
    RetryOfAFailedAnswer,
    // The echo came first and the answer held no message; its fetch meets the failure.
    FetchOfAnAnswerWithoutMessage,
    // The service refused the message, which meets the failure.
    Refused,
};

struct TSendFaults {
    TRoad Road;
    const char *Kind;
    // The n swept: First, First + Step, ...; the cases share out the n of a road and a kind so
    // that they can run side by side.
    int64_t First, Step;
};

const char *RoadName(TRoad road)
{
    switch (road) {
    case TRoad::EchoFirst:
        return "echo_first";
    case TRoad::EchoAfter:
        return "echo_after";
    case TRoad::EchoOfAFailedAnswer:
        return "echo_of_a_failed_answer";
    case TRoad::RetryOfAFailedAnswer:
        return "retry_of_a_failed_answer";
    case TRoad::FetchOfAnAnswerWithoutMessage:
        return "fetch_of_an_answer_without_message";
    case TRoad::Refused:
        return "refused";
    }
    return "";
}

void PrintTo(const TSendFaults &faults, std::ostream *out)
{
    *out << RoadName(faults.Road) << ", " << faults.Kind << " from " << faults.First << " every "
         << faults.Step;
}

class SendAnswerFaults : public CacheFixture, public testing::WithParamInterface<TSendFaults>
{
protected:
    static constexpr int64_t kPeer = 5;
    static constexpr int64_t kLocal = LocalMsgIdBase + 123;
    static constexpr int64_t kSent = 7000;
    static constexpr int64_t kEarlier = 6000;

    void SetUp() override
    {
        CacheFixture::SetUp();
        saved_ = {VeltoOpts, ClientVK, AccData.LongPollSrv, MultiTimers, Exchanger};
        VeltoOpts = &opts;
        MultiTimers = &timers;
        Exchanger = &exchanger;
        // No connection may be open while the engine's hooks change.
        BaseSQL = nullptr;
        base.reset();
    }

    void TearDown() override
    {
        ClientVK = saved_.Client;
        client.reset();
        Exchanger = saved_.Exchanger;
        MultiTimers = saved_.Timers;
        VeltoOpts = saved_.Opts;
        AccData.LongPollSrv = saved_.Srv;
        CacheFixture::TearDown();
    }

    // A store whose pages the answer has to read from the file, with the message queued.
    QMap<QString, QByteArray> queuedStore()
    {
        EXPECT_TRUE(reopen());
        bool put = true;
        put = base->InOneTransaction([&] {
            for (int64_t id = 1; id <= 400; ++id) {
                TMessageVK msg;
                msg.Id = id;
                msg.UserId = 100 + id % 40;
                msg.Date = 1500000000 + id;
                msg.Body = QString(200, QChar(char16_t('a' + id % 26)));
                put = base->SaveMessage(id, msg) && base->SetLatest(msg.UserId, id) && put;
            }
            return put;
        });
        TMessageVK earlier;
        earlier.Id = kEarlier;
        earlier.UserId = kPeer;
        earlier.Date = 1600000000;
        earlier.Body = "earlier";
        TMessageVK queued;
        queued.Id = kLocal;
        queued.UserId = kPeer;
        queued.Date = 1600000100;
        queued.Flags = kMsgLocal | kMsgUnread | kMsgOutgoing;
        queued.Body = "hi";
        put = put && base->SaveMessage(kEarlier, earlier) && base->SetLatest(kPeer, kEarlier) &&
              base->SaveMessage(kLocal, queued, TBaseSQL::kTableQueue);
        EXPECT_TRUE(put);
        base.reset();
        return folderFiles();
    }

    // The store put back, and the program as it is while the message is on its way.
    bool restart(const QMap<QString, QByteArray> &files)
    {
        ClientVK = nullptr;
        client.reset();
        poll.reset();
        exchanger.ClearFetchRequests();
        BaseSQL = nullptr;
        base.reset();
        if (!putFiles(files) || !reopen())
            return false;
        base->PeerCaches = &fake;
        base->FetchQueue = &fake;
        BaseSQL = base.get();
        client = std::make_unique<TClientVK>();
        ClientVK = client.get();
        client->OnMessageSent = [this](TClientVK *, int64_t localId, int64_t peerId, int64_t id) {
            events.push_back("sent " + std::to_string(localId) + " " + std::to_string(peerId) +
                             " " + std::to_string(id));
            // As the program's controller does.
            if (id != 0)
                client->SendQueue->MessageSent(localId, peerId);
            else
                client->SendQueue->MessageFailed(localId, peerId);
        };
        // A delivery stored late is told to the view alone: the conversation went on before.
        client->SendQueue->OnDeliveryStored = [this](int64_t localId, int64_t peerId, int64_t id) {
            events.push_back("sent " + std::to_string(localId) + " " + std::to_string(peerId) +
                             " " + std::to_string(id));
        };
        poll = std::make_unique<TLongPoll>(timers);
        AccData.LongPollSrv = {"lp.example/im", "KEY", 10, 20};
        events.clear();
        // The start failed what an earlier run left; this one is on its way again.
        return base->ChangeMessageFlags(kLocal, kMsgFailed, true, TBaseSQL::kTableQueue) &&
               base->ChangeMessageFlags(kLocal, kMsgQueueBusy, false, TBaseSQL::kTableQueue);
    }

    // The send's answer: the message as the service stored it, its id alone, or a refusal.
    static constexpr char kAnswer[] = R"({"guid": 5000000123, "msg_id": 7000, "message":
        {"id": 7000, "user_id": 5, "date": 1600000101, "out": 1, "body": "hi"}})";
    static constexpr char kAnswerWithoutMessage[] = R"({"guid": 5000000123, "msg_id": 7000})";
    static constexpr char kRefusal[] = R"({"guid": 5000000123, "msg_id": 0})";

    void answer(const char *text = kAnswer)
    {
        const std::optional<JsonValue> sent = ParseJson(QByteArray(text));
        ASSERT_TRUE(sent);
        client->Parse_SendMsg(*sent, kLocal, kPeer);
    }

    void fetched()
    {
        const std::optional<JsonValue> byId = ParseJson(QByteArray(R"({"count": 1, "items": [
            {"id": 7000, "user_id": 5, "date": 1600000101, "out": 1, "body": "hi"}]})"));
        ASSERT_TRUE(byId);
        client->Parse_MessagesGetById(*byId, kSent);
    }

    void echo()
    {
        poll->ParseUpdates(QByteArray(R"({"ts": 11, "pts": 21, "updates": [
            [4, 7000, 3, 5, 1600000101, "", "hi", {}, 123]]})"));
    }

    // -1 when the table has no such row.
    int64_t flagsOf(int64_t msgId, const char *table)
    {
        return scalar(QString("SELECT flags FROM %1 WHERE msg_id=%2;").arg(table).arg(msgId));
    }

    // The message is stored, the row left the queue and the controller heard of it once; or
    // none of that, and the row still waits, not failed: busy while its answer is to come, and
    // whether or not the conversation's busy marks went once the service took it.
    bool storedWhole()
    {
        return flagsOf(kSent, "messages") == kMsgOutgoing && flagsOf(kLocal, "mqueue") == -1 &&
               scalar("SELECT msg_id FROM latest WHERE peer_id=5;") == kSent &&
               events == std::vector<std::string>{"sent 5000000123 5 7000"};
    }
    bool storedNone()
    {
        return flagsOf(kSent, "messages") == -1 &&
               (flagsOf(kLocal, "mqueue") | kMsgQueueBusy) ==
                   (kMsgLocal | kMsgUnread | kMsgOutgoing | kMsgQueueBusy) &&
               scalar("SELECT msg_id FROM latest WHERE peer_id=5;") == kEarlier && events.empty();
    }

    // The runs whose outcome was wrong.
    std::vector<int64_t> sweep(torva::test::NthCall &call, const TSendFaults &p)
    {
        std::vector<int64_t> wrong;
        const QMap<QString, QByteArray> files = queuedStore();
        for (int64_t n = p.First;; n += p.Step) {
            if (!restart(files)) {
                ADD_FAILURE() << "can't put back the store";
                return wrong;
            }
            // The echo came first: skipped, as the message is still queued.
            if (p.Road != TRoad::EchoAfter && p.Road != TRoad::Refused)
                echo();
            if (p.Road == TRoad::EchoOfAFailedAnswer || p.Road == TRoad::RetryOfAFailedAnswer) {
                RefusedTransactions refused(*base, RefusedTransactions::TWay::Commit);
                answer();
            }
            if (p.Road == TRoad::FetchOfAnAnswerWithoutMessage)
                answer(kAnswerWithoutMessage);
            if (!storedNone()) {
                ADD_FAILURE() << "the message is not on its way";
                return wrong;
            }
            const TLongPollSrv before = AccData.LongPollSrv;
            call.armAt(n);
            switch (p.Road) {
            case TRoad::EchoOfAFailedAnswer:
                echo();
                break;
            case TRoad::RetryOfAFailedAnswer:
                client->SendQueue->TryAgain();
                break;
            case TRoad::FetchOfAnAnswerWithoutMessage:
                fetched();
                break;
            case TRoad::Refused:
                answer(kRefusal);
                break;
            case TRoad::EchoFirst:
            case TRoad::EchoAfter:
                answer();
                break;
            }
            const bool hit = call.hit();
            call.armAt(0);

            if (p.Road == TRoad::Refused) {
                // Failed for the user to send again once the store is healthy, with the new try
                // of what it refused: never ready, which would send it again at once, and never
                // left on its way for the session.
                if (client->SendQueue->RetryPending())
                    client->SendQueue->TryAgain();
                const int64_t queued = kMsgLocal | kMsgUnread | kMsgOutgoing;
                if (flagsOf(kSent, "messages") != -1 ||
                    flagsOf(kLocal, "mqueue") != (queued | kMsgFailed) ||
                    client->SendQueue->RetryPending())
                    wrong.push_back(n);
                if (!hit)
                    break;
                continue;
            }

            // A position moves only with what it stands for.
            bool right = storedWhole() || (storedNone() && AccData.LongPollSrv.Ts == before.Ts &&
                                           AccData.LongPollSrv.Pts == before.Pts);
            if (right && !storedWhole()) {
                // Left queued: what comes next stores it, and the conversation goes on. An echo
                // that came before is gone; a new try waits for the time of a failed request.
                if (p.Road == TRoad::EchoAfter || p.Road == TRoad::EchoOfAFailedAnswer) {
                    echo();
                } else {
                    right = client->SendQueue->RetryPending();
                    exchanger.ClearFetchRequests();
                    client->SendQueue->TryAgain();
                    if (p.Road == TRoad::FetchOfAnAnswerWithoutMessage) {
                        // The new try asked for the message again.
                        right = right && exchanger.IsFetching();
                        fetched();
                    }
                }
                right = right && storedWhole();
            }
            // A busy mark the store refused to clear is cleared by the new try; after it nothing
            // is kept that would be tried again, and nothing of the message changed.
            if (right && client->SendQueue->RetryPending()) {
                client->SendQueue->TryAgain();
                right = storedWhole() && scalar("SELECT COUNT(*) FROM mqueue;") == 0;
            }
            if (!right || client->SendQueue->RetryPending())
                wrong.push_back(n);
            if (!hit)
                break;
        }
        ClientVK = nullptr;
        client.reset();
        poll.reset();
        BaseSQL = nullptr;
        base.reset();
        return wrong;
    }

    torva::test::SentRequests requests;
    TMultiTimers timers;
    TExchanger exchanger{timers};
    TVeltoOpts opts;
    std::unique_ptr<TClientVK> client;
    std::unique_ptr<TLongPoll> poll;
    std::vector<std::string> events;

private:
    struct Saved {
        TVeltoOpts *Opts = nullptr;
        TClientVK *Client = nullptr;
        TLongPollSrv Srv;
        TMultiTimers *Timers = nullptr;
        TExchanger *Exchanger = nullptr;
    } saved_;
};

TEST_P(SendAnswerFaults, TheSentMessageIsStoredOrStaysQueuedNeverBothNeverNeither)
{
    const TSendFaults &p = GetParam();
    std::vector<int64_t> wrong;
    if (QByteArray(p.Kind) == "allocation") {
        torva::test::SqliteAllocationFaults faults;
        wrong = sweep(faults.Allocation, p);
    } else {
        torva::test::SqliteFileFaults faults;
        wrong = sweep(faults.Access, p);
    }
    EXPECT_EQ(wrong, std::vector<int64_t>{}) << wrong.size() << " runs";
    // Nothing went out again: the message was on its way before the sweep began.
    for (const auto &sent : requests.drain())
        EXPECT_NE(sent.Request.Tag, 203) << sent.Request.Data1;
}

// The program ended before the store kept the send's answer, and its start failed the queued
// row: the service's copy that a page brings, named by its random_id, takes the row's place, so
// the message shows once, sent. A copy in another conversation under the same random_id is
// another client's message and leaves the row alone.
TEST_F(SendAnswerFaults, TheServicesCopyOfAQueuedMessageTakesItsRowsPlace)
{
    ASSERT_TRUE(restart(queuedStore()));
    ASSERT_TRUE(base->ChangeMessageFlags(kLocal, kMsgQueueBusy, true, TBaseSQL::kTableQueue));
    ASSERT_TRUE(base->ChangeMessageFlags(kLocal, kMsgFailed, false, TBaseSQL::kTableQueue));
    const int64_t failed = kMsgLocal | kMsgUnread | kMsgOutgoing | kMsgFailed;
    for (const auto &[peer, kept] : {std::pair{int64_t(6), true}, std::pair{kPeer, false}}) {
        SCOPED_TRACE(peer);
        const std::optional<JsonValue> page = ParseJson(
            QString(R"({"count": 1, "items": [{"id": %1, "user_id": %2, "date": 1600000101,
                "out": 1, "body": "hi", "random_id": 123}]})")
                .arg(kSent + peer)
                .arg(peer)
                .toUtf8());
        ASSERT_TRUE(page);
        client->Parse_MessagesGetById(*page, kSent + peer);
        EXPECT_EQ(flagsOf(kSent + peer, "messages"), kMsgOutgoing);
        EXPECT_EQ(flagsOf(kLocal, "mqueue"), kept ? failed : -1);
    }
}

INSTANTIATE_TEST_SUITE_P(EachCall, SendAnswerFaults, testing::ValuesIn([] {
                             std::vector<TSendFaults> cases;
                             for (const TRoad road :
                                  {TRoad::EchoFirst, TRoad::EchoAfter, TRoad::EchoOfAFailedAnswer,
                                   TRoad::RetryOfAFailedAnswer,
                                   TRoad::FetchOfAnAnswerWithoutMessage, TRoad::Refused}) {
                                 for (int64_t first = 1; first <= 3; ++first)
                                     cases.push_back({road, "allocation", first, 3});
                                 cases.push_back({road, "read or write", 1, 1});
                             }
                             return cases;
                         }()),
                         [](const testing::TestParamInfo<TSendFaults> &info) {
                             std::string name =
                                 std::string(RoadName(info.param.Road)) + "_" + info.param.Kind;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name + "_" + std::to_string(info.param.First) + "_of_" +
                                    std::to_string(info.param.Step);
                         });

} // namespace

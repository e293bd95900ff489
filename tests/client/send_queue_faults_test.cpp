#include "cache_fixture.h"
#include "client/send_queue.h"
#include "foundation/record_lists.h"
#include "foundation/timers.h"
#include "foundation/vk_constants.h"
#include "sent_requests.h"
#include "store/velto_opts.h"
#include "support/sqlite_faults.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace
{

// Fails one step of one statement of a connection, as the n-th call counts them: each start of
// a statement and each row a statement gives is one call, so a statement fails as it begins or
// part way through its rows.
class StatementFaults
{
public:
    StatementFaults(sqlite3 *db, torva::test::NthCall &step) : db_(db), step_(step)
    {
        sqlite3_trace_v2(db_, SQLITE_TRACE_STMT | SQLITE_TRACE_ROW, counted, this);
        // Asked at least once before each step returns: the step fails there.
        sqlite3_progress_handler(db_, 1, interrupted, this);
    }
    ~StatementFaults()
    {
        sqlite3_trace_v2(db_, 0, nullptr, nullptr);
        sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    }
    StatementFaults(const StatementFaults &) = delete;
    StatementFaults &operator=(const StatementFaults &) = delete;

private:
    static int counted(unsigned, void *self, void *, void *)
    {
        auto &faults = *static_cast<StatementFaults *>(self);
        if (faults.step_.fails())
            faults.failing_ = true;
        return 0;
    }
    static int interrupted(void *self)
    {
        auto &faults = *static_cast<StatementFaults *>(self);
        return std::exchange(faults.failing_, false) ? 1 : 0;
    }

    sqlite3 *db_;
    torva::test::NthCall &step_;
    bool failing_ = false;
};

// What the queue does when one passing failure meets it.
enum class TQueueRoad {
    // The program starts over rows an earlier run left on their way, waiting, ready and failed.
    Start,
    // The message on its way was stored as sent: its conversation's next one goes out.
    Sent,
    // The message on its way was refused: its conversation fails.
    Refused,
    // The session ended with messages on their way.
    SessionEnd,
    // The user queues a message for an idle conversation.
    Added,
    // The user sends a failed message again.
    Resent,
};

const char *RoadName(TQueueRoad road)
{
    switch (road) {
    case TQueueRoad::Start:
        return "start";
    case TQueueRoad::Sent:
        return "sent";
    case TQueueRoad::Refused:
        return "refused";
    case TQueueRoad::SessionEnd:
        return "session_end";
    case TQueueRoad::Added:
        return "added";
    case TQueueRoad::Resent:
        return "resent";
    }
    return "";
}

struct TQueueFaults {
    TQueueRoad Road;
    torva::test::SweepShare Share;
};

void PrintTo(const TQueueFaults &faults, std::ostream *out)
{
    *out << RoadName(faults.Road) << ", ";
    torva::test::PrintTo(faults.Share, out);
}

// Each road of the queue meets one passing failure: of a step of a statement, of an allocation
// of the engine, or of a read or write of the file. Then the store is healthy: the retry timer
// fires once when it is armed, and the service answers every message that went out. By then
// every message has ended: sent and gone from the queue, or failed, not marked as being sent,
// and told to the view where the user sends it again when it failed during the session. None
// went out twice, none that was to go on failed, and no retry is left pending.
class SendQueueFaults : public CacheFixture, public testing::WithParamInterface<TQueueFaults>
{
protected:
    static constexpr int64_t kOnItsWay = LocalMsgIdBase + 1; // conversation 5
    static constexpr int64_t kWaiting = LocalMsgIdBase + 2;  // behind it
    static constexpr int64_t kOther = LocalMsgIdBase + 3;    // conversation 6, on its way
    static constexpr int64_t kFailed = LocalMsgIdBase + 4;   // conversation 8
    static constexpr int64_t kReady = LocalMsgIdBase + 5;    // conversation 9, only at start
    static constexpr uint32_t kQueued = kMsgLocal | kMsgUnread | kMsgOutgoing;

    void SetUp() override
    {
        CacheFixture::SetUp();
        saved_ = {VeltoOpts, MultiTimers};
        VeltoOpts = &opts;
        MultiTimers = &timers;
        // No connection may be open while the engine's hooks change.
        BaseSQL = nullptr;
        base.reset();
    }

    void TearDown() override
    {
        queue.reset();
        MultiTimers = saved_.Timers;
        VeltoOpts = saved_.Opts;
        CacheFixture::TearDown();
    }

    // Rows on their way, waiting, failed and, as a crash may leave it, ready; with many pages
    // of messages before them, so that the queue's statements read pages from the file.
    QMap<QString, QByteArray> queuedStore()
    {
        EXPECT_TRUE(reopen());
        const bool put = base->InOneTransaction([&] {
            bool all = true;
            for (int64_t id = 1; id <= 300; ++id) {
                TMessageVK msg;
                msg.Id = id;
                msg.UserId = 100 + id % 40;
                msg.Date = 1500000000 + id;
                msg.Body = QString(200, QChar(char16_t('a' + id % 26)));
                all = base->SaveMessage(id, msg) && all;
            }
            struct Row {
                int64_t Id, Peer;
                uint32_t Flags;
            };
            for (const auto &[id, peer, flags] :
                 {Row{kOnItsWay, 5, kMsgQueueBusy}, Row{kWaiting, 5, kMsgQueueBusy},
                  Row{kOther, 6, kMsgQueueBusy}, Row{kFailed, 8, kMsgFailed}, Row{kReady, 9, 0}}) {
                TMessageVK msg;
                msg.Id = id;
                msg.UserId = peer;
                msg.Date = 1600000000;
                msg.Flags = kQueued | flags;
                msg.Body = QString(300, QChar(u'q'));
                all = base->SaveMessage(id, msg, TBaseSQL::kTableQueue) && all;
            }
            return all;
        });
        EXPECT_TRUE(put);
        base.reset();
        opts.Opts.CurGuid.Value = kReady;
        return folderFiles();
    }

    // The store put back, with the program as it is before the road: for every road but the
    // start, the queue of this run with its messages on their way.
    bool restart(const QMap<QString, QByteArray> &files, TQueueRoad road)
    {
        queue.reset();
        BaseSQL = nullptr;
        base.reset();
        if (!putFiles(files) || !reopen())
            return false;
        base->PeerCaches = &fake;
        base->FetchQueue = &fake;
        BaseSQL = base.get();
        announced.clear();
        onItsWay.clear();
        sent.clear();
        requests.drain();
        opts.Opts.CurGuid.Value = kReady;
        if (road == TQueueRoad::Start)
            return true;
        makeQueue();
        // The start failed what the file held; this run has them on their way again.
        onItsWay = {{kOnItsWay, 5}, {kOther, 6}};
        SqlQuery q(base->Connection);
        const bool put =
            q.execute(QString("UPDATE mqueue SET flags=%1 WHERE msg_id IN (%2, %3, %4);")
                          .arg(kQueued | kMsgQueueBusy)
                          .arg(kOnItsWay)
                          .arg(kWaiting)
                          .arg(kOther)) &&
            q.execute(QString("DELETE FROM mqueue WHERE msg_id=%1;").arg(kReady));
        // The service stored the message on its way, and the store took its answer: the
        // conversation is still busy.
        if (put && road == TQueueRoad::Sent) {
            onItsWay.erase(kOnItsWay);
            answerWithoutRelease(kOnItsWay, 5);
        }
        return put;
    }

    void makeQueue()
    {
        queue = std::make_unique<TSendQueue>();
        queue->OnSendFailed = [this](int64_t, const TSomeIdList &ids) {
            for (const TSomeIdRec &id : ids)
                announced.insert(id.Id);
        };
    }

    // The service stores the message and its answer is stored with it, as the answer reader
    // does.
    void answerWithoutRelease(int64_t localId, int64_t peerId)
    {
        const int64_t msgId = localId - LocalMsgIdBase + 1000;
        EXPECT_TRUE(queue->MessageDelivered(localId, peerId, msgId, [&] {
            TMessageVK copy;
            return base->GetMessage(localId, copy, false, false, TBaseSQL::kTableQueue) &&
                   base->SaveMessage(msgId, copy);
        }));
    }
    // And the controller hears of it.
    void answer(int64_t localId, int64_t peerId)
    {
        answerWithoutRelease(localId, peerId);
        queue->MessageSent(localId, peerId);
    }

    void road(TQueueRoad road)
    {
        switch (road) {
        case TQueueRoad::Start:
            makeQueue();
            break;
        case TQueueRoad::Sent:
            queue->MessageSent(kOnItsWay, 5);
            break;
        case TQueueRoad::Refused:
            onItsWay.erase(kOnItsWay);
            queue->MessageFailed(kOnItsWay, 5);
            break;
        case TQueueRoad::SessionEnd:
            // The answers go with the session.
            onItsWay.clear();
            queue->EndSession();
            break;
        case TQueueRoad::Added:
            added = queue->AddMessage(7, "new", false, nullptr);
            break;
        case TQueueRoad::Resent:
            queue->Resend(kFailed);
            break;
        }
    }

    // What went out is on its way; true when nothing went out twice.
    bool takeSends()
    {
        bool once = true;
        for (const auto &s : requests.drain()) {
            once = once && s.Request.Tag == 203 && !sent.contains(s.Request.Data1);
            sent.insert(s.Request.Data1);
            onItsWay[s.Request.Data1] = s.Request.Data2;
        }
        return once;
    }

    // The store is healthy again: what the queue owes is written when its timer fires, and
    // the service answers every message on its way, one at a time, as they go out.
    bool healthy()
    {
        bool once = takeSends();
        if (queue->RetryPending())
            queue->TryAgain();
        for (int round = 0; round < 10 && once; ++round) {
            once = takeSends();
            if (onItsWay.empty())
                break;
            const auto [localId, peerId] = *onItsWay.begin();
            onItsWay.erase(onItsWay.begin());
            answer(localId, peerId);
        }
        return once && onItsWay.empty();
    }

    int64_t flagsOf(int64_t msgId, const char *table)
    {
        return scalar(QString("SELECT flags FROM %1 WHERE msg_id=%2;").arg(table).arg(msgId));
    }

    // Whether every message ended as the road lets it. failed: those that end failed; shown:
    // whether the view is told of those the road fails.
    bool ended(const std::set<int64_t> &failed, bool shown, std::optional<int64_t> either)
    {
        std::vector<int64_t> ids = {kOnItsWay, kWaiting, kOther, kFailed, kReady};
        if (added != 0)
            ids.push_back(added);
        bool right = !queue->RetryPending();
        for (const int64_t id : ids) {
            const int64_t flags = flagsOf(id, "mqueue");
            const bool isFailed = flags == (kQueued | kMsgFailed);
            const bool isSent =
                flags == -1 && flagsOf(id - LocalMsgIdBase + 1000, "messages") != -1;
            const bool gone = flags == -1 && !isSent; // only the row a start had no use for
            if (either == id)
                right = right && (isFailed || isSent);
            else if (failed.contains(id))
                right = right && isFailed && (!shown || id == kFailed || announced.contains(id));
            else
                right = right && (isSent || (gone && id == kReady));
        }
        return right;
    }

    std::vector<int64_t> sweep(torva::test::NthCall &call, const TQueueFaults &p, bool statements)
    {
        std::vector<int64_t> wrong;
        const QMap<QString, QByteArray> files = queuedStore();
        for (int64_t n = p.Share.First;; n += p.Share.Step) {
            added = 0;
            if (!restart(files, p.Road)) {
                ADD_FAILURE() << "can't put back the store";
                return wrong;
            }
            bool hit = false;
            {
                std::optional<StatementFaults> faults;
                if (statements)
                    faults.emplace(base->Connection.handle(), call);
                call.armAt(n);
                road(p.Road);
                hit = call.hit();
                call.armAt(0);
            }
            const bool once = healthy();
            bool right = false;
            switch (p.Road) {
            case TQueueRoad::Start:
                right = ended({kOnItsWay, kWaiting, kOther, kFailed, kReady}, false, {}) &&
                        sent.empty();
                break;
            case TQueueRoad::Sent:
            case TQueueRoad::Added:
                right = ended({kFailed}, false, {});
                break;
            case TQueueRoad::Refused:
                right = ended({kOnItsWay, kWaiting, kFailed}, true, {});
                break;
            case TQueueRoad::SessionEnd:
                right = ended({kOnItsWay, kWaiting, kOther, kFailed}, true, {}) && sent.empty();
                break;
            case TQueueRoad::Resent:
                right = ended({}, false, kFailed);
                break;
            }
            if (!once || !right)
                wrong.push_back(n);
            if (!hit)
                break;
        }
        queue.reset();
        BaseSQL = nullptr;
        base.reset();
        return wrong;
    }

    torva::test::SentRequests requests;
    TMultiTimers timers;
    TVeltoOpts opts;
    std::unique_ptr<TSendQueue> queue;
    // Local id to peer: sent, not yet answered.
    std::map<int64_t, int64_t> onItsWay;
    std::set<int64_t> sent;
    std::set<int64_t> announced;
    int64_t added = 0;

private:
    struct Saved {
        TVeltoOpts *Opts = nullptr;
        TMultiTimers *Timers = nullptr;
    } saved_;
};

TEST_P(SendQueueFaults, EveryQueuedMessageEndsOnceTheStoreIsHealthy)
{
    const TQueueFaults &p = GetParam();
    std::vector<int64_t> wrong;
    const std::string kind = p.Share.Kind;
    if (kind == "statement") {
        torva::test::NthCall step;
        wrong = sweep(step, p, true);
    } else {
        wrong = torva::test::WithFaultsOf(
            p.Share, [&](torva::test::NthCall &call) { return sweep(call, p, false); });
    }
    EXPECT_EQ(wrong, std::vector<int64_t>{}) << wrong.size() << " runs";
}

INSTANTIATE_TEST_SUITE_P(EachCall, SendQueueFaults, testing::ValuesIn([] {
                             std::vector<TQueueFaults> cases;
                             for (const TQueueRoad road :
                                  {TQueueRoad::Start, TQueueRoad::Sent, TQueueRoad::Refused,
                                   TQueueRoad::SessionEnd, TQueueRoad::Added, TQueueRoad::Resent}) {
                                 cases.push_back({road, {"statement", 1, 1}});
                                 cases.push_back({road, {"allocation", 1, 2}});
                                 cases.push_back({road, {"allocation", 2, 2}});
                                 cases.push_back({road, {"read or write", 1, 1}});
                             }
                             return cases;
                         }()),
                         [](const testing::TestParamInfo<TQueueFaults> &info) {
                             return std::string(RoadName(info.param.Road)) + "_" +
                                    info.param.Share.name();
                         });

} // namespace

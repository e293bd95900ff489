#include "client/send_queue.h"

#include "cache_fixture.h"
#include "foundation/message_ops.h"
#include "foundation/record_lists.h"
#include "foundation/timers.h"
#include "foundation/vk_constants.h"
#include "sent_requests.h"
#include "store/stored_session.h"
#include "store/velto_opts.h"
#include "support/qt_printers.h"

#include <QUrlQuery>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace
{

class SendQueueTest : public CacheFixture
{
protected:
    static constexpr int64_t kFirstId = LocalMsgIdBase + 123;

    void SetUp() override
    {
        CacheFixture::SetUp();
        savedOpts_ = VeltoOpts;
        VeltoOpts = &opts;
        // The retry timer of what the store refused; nothing here lets it fire.
        savedTimers_ = MultiTimers;
        MultiTimers = &timers;
        opts.Opts.CurGuid.Value = kFirstId - 1;
        queue = std::make_unique<TSendQueue>();
    }

    void TearDown() override
    {
        queue.reset();
        MultiTimers = savedTimers_;
        VeltoOpts = savedOpts_;
        CacheFixture::TearDown();
    }

    // The (guid, peer) of each execute.sendMsg that went out, in order.
    std::vector<std::pair<int64_t, int64_t>> sends()
    {
        std::vector<std::pair<int64_t, int64_t>> list;
        for (const auto &s : requests.drain()) {
            EXPECT_EQ(s.Request.Tag, 203);
            last = QUrlQuery(s.Request.Params);
            list.emplace_back(s.Request.Data1, s.Request.Data2);
        }
        return list;
    }

    uint32_t queueFlags(int64_t localId)
    {
        TMessageVK msg;
        return base->GetMessage(localId, msg, false, false, 2) ? msg.Flags : 0;
    }

    using Sends = std::vector<std::pair<int64_t, int64_t>>;

    // Message 900 of the store, to be forwarded.
    void storeForwardable()
    {
        TMessageVK stored;
        stored.Id = 900;
        stored.UserId = 5;
        stored.Date = now;
        stored.Body = "old";
        ASSERT_TRUE(base->SaveMessage(900, stored));
    }

    // The service accepted the message, and the store refused the transaction that would have
    // kept its copy: the delivery is kept for later. writes counts the tries to store the copy.
    void acceptedWhileTheStoreRefuses(int64_t localId, int64_t peerId, int64_t msgId, int &writes)
    {
        RefusedTransactions refused(*base, RefusedTransactions::TWay::Commit);
        EXPECT_FALSE(queue->MessageDelivered(localId, peerId, msgId, [&writes] {
            ++writes;
            return true;
        }));
    }

    // The service accepted the message and the store kept that, as the send answer tells it.
    void accepted(int64_t localId, int64_t peerId)
    {
        const int64_t msgId = localId - LocalMsgIdBase;
        EXPECT_TRUE(queue->MessageDelivered(localId, peerId, msgId, [&] {
            TMessageVK copy;
            return base->GetMessage(localId, copy, false, false, 2) &&
                   base->SaveMessage(msgId, copy);
        }));
        queue->MessageSent(localId, peerId);
    }

    torva::test::SentRequests requests;
    TVeltoOpts opts;
    TMultiTimers timers;
    std::unique_ptr<TSendQueue> queue;
    QUrlQuery last;

private:
    TVeltoOpts *savedOpts_ = nullptr;
    TMultiTimers *savedTimers_ = nullptr;
};

TEST_F(SendQueueTest, AConversationSendsOneMessageAtATimeOldestFirst)
{
    const int64_t a = queue->AddMessage(5, "one", false, nullptr);
    const int64_t b = queue->AddMessage(5, "two", true, nullptr);
    EXPECT_EQ(a, kFirstId);
    EXPECT_EQ(b, kFirstId + 1);
    EXPECT_EQ(opts.Opts.CurGuid.Value, kFirstId + 1);
    EXPECT_EQ(sends(), (Sends{{a, 5}}));
    EXPECT_EQ(last.queryItemValue("random_id"), "123");
    EXPECT_EQ(last.queryItemValue("msg"), "one");
    EXPECT_EQ(queueFlags(b), kMsgLocal | kMsgUnread | kMsgOutgoing | kMsgHasEmoji | kMsgQueueBusy);

    accepted(a, 5);
    EXPECT_EQ(queueFlags(a), 0u);
    EXPECT_EQ(sends(), (Sends{{b, 5}}));
    accepted(b, 5);
    EXPECT_TRUE(sends().empty());
}

TEST_F(SendQueueTest, ConversationsSendSideBySideInIdOrder)
{
    const int64_t chat = ChatPeerBase + 7;
    const int64_t a = queue->AddMessage(chat, "a", false, nullptr);
    const int64_t b = queue->AddMessage(5, "b", false, nullptr);
    const int64_t c = queue->AddMessage(chat, "c", false, nullptr);
    EXPECT_EQ(sends(), (Sends{{a, chat}, {b, 5}}));
    TMessageVK row;
    ASSERT_TRUE(base->GetMessage(a, row, false, false, 2));
    EXPECT_EQ(row.ChatId, 7);
    EXPECT_EQ(row.UserId, kSelf);
    accepted(b, 5);
    EXPECT_TRUE(sends().empty());
    accepted(a, chat);
    EXPECT_EQ(sends(), (Sends{{c, chat}}));
}

TEST_F(SendQueueTest, AFailureParksTheConversationUntilAResend)
{
    const int64_t a = queue->AddMessage(5, "a", false, nullptr);
    const int64_t b = queue->AddMessage(5, "b", false, nullptr);
    const int64_t c = queue->AddMessage(5, "c", false, nullptr);
    const int64_t other = queue->AddMessage(6, "x", false, nullptr);
    EXPECT_EQ(sends(), (Sends{{a, 5}, {other, 6}}));

    std::vector<int64_t> failed;
    queue->OnSendFailed = [&](int64_t peerId, const TSomeIdList &ids) {
        EXPECT_EQ(peerId, 5);
        for (const TSomeIdRec &rec : ids)
            failed.push_back(rec.Id);
    };
    queue->MessageFailed(a, 5);
    EXPECT_EQ(failed, (std::vector<int64_t>{a, b, c}));
    EXPECT_TRUE(sends().empty());
    for (const int64_t id : {a, b, c})
        EXPECT_EQ(queueFlags(id) & (kMsgFailed | kMsgQueueBusy), uint32_t(kMsgFailed)) << id;
    EXPECT_EQ(queueFlags(other) & kMsgQueueBusy, uint32_t(kMsgQueueBusy));

    queue->Resend(b);
    EXPECT_EQ(sends(), (Sends{{b, 5}}));
    accepted(b, 5);
    EXPECT_TRUE(sends().empty());
    EXPECT_EQ(queueFlags(a) & kMsgFailed, uint32_t(kMsgFailed));

    // A new message is not held back by the failed ones, which stay failed.
    const int64_t d = queue->AddMessage(5, "d", false, nullptr);
    EXPECT_EQ(sends(), (Sends{{d, 5}}));
    accepted(d, 5);
    EXPECT_EQ(queueFlags(c) & (kMsgFailed | kMsgQueueBusy), uint32_t(kMsgFailed));
    EXPECT_TRUE(queue->DeleteMessage(c));
    EXPECT_EQ(queueFlags(c), 0u);
    EXPECT_TRUE(sends().empty());
}

TEST_F(SendQueueTest, EveryRowLeftByAnEarlierRunFails)
{
    const int64_t a = queue->AddMessage(5, "a", false, nullptr);
    const int64_t b = queue->AddMessage(5, "b", false, nullptr);
    sends();
    queue = std::make_unique<TSendQueue>();
    for (const int64_t id : {a, b})
        EXPECT_EQ(queueFlags(id) & (kMsgFailed | kMsgQueueBusy), uint32_t(kMsgFailed)) << id;
    queue->SendPending();
    EXPECT_TRUE(sends().empty());
}

TEST_F(SendQueueTest, PartsGoOutAsAttachmentForwardAndStickerLists)
{
    storeForwardable();

    TAttachmentVK photo = NewAttachment(kAttachPhoto);
    photo.As<TAttachPhoto>()->OwnerId = 5;
    photo.As<TAttachPhoto>()->Id = 44;
    TAttachmentVK sticker = NewAttachment(kAttachSticker);
    sticker.As<TAttachSticker>()->Id = 77;
    TAttachmentVK link = NewAttachment(kAttachLink);

    struct Case {
        const char *Name;
        TQueuedParts Parts;
        QString Text;
        QString Msg, Att, Fwd, Sticker; // empty: not sent
        uint32_t PartFlags;
    };
    const Case cases[] = {
        {"sticker", {{sticker}, {}}, "", "", "", "", "77", kMsgAttachSticker},
        {"photo and sticker",
         {{photo, sticker}, {}},
         "hi",
         "hi",
         AttachmentIdStr(photo),
         "",
         "",
         kMsgAttachPhoto | kMsgAttachSticker},
        {"link and forwards",
         {{link}, {900, 901}},
         "see",
         "see",
         "",
         "900",
         "",
         kMsgAttachLink | kMsgHasForwards},
    };
    int64_t peer = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        ++peer;
        const int64_t id = queue->AddMessage(peer, c.Text, false, &c.Parts);
        ASSERT_EQ(sends(), (Sends{{id, peer}}));
        for (const auto &[name, value] :
             {std::pair{"msg", c.Msg}, std::pair{"att", c.Att}, std::pair{"fwd", c.Fwd},
              std::pair{"sticker_id", c.Sticker}}) {
            EXPECT_EQ(last.hasQueryItem(name), !value.isEmpty()) << name;
            EXPECT_EQ(last.queryItemValue(name, QUrl::FullyDecoded), value) << name;
        }
        EXPECT_EQ(queueFlags(id) & (kMsgAttachMask | kMsgHasForwards), c.PartFlags);
    }
}

TEST_F(SendQueueTest, AMessageThatCannotBeStoredIsNotQueued)
{
    ASSERT_TRUE(base->DropTable("mqueue"));
    EXPECT_EQ(queue->AddMessage(5, "lost", false, nullptr), 0);
    EXPECT_TRUE(sends().empty());
}

// While it lives, the first statement that reads the table fails, as a read of a failing disk
// does; the statements before and after it run.
class OneFailedRead
{
public:
    OneFailedRead(TBaseSQL &base, const char *table) : base_(base), table_(table)
    {
        sqlite3_set_authorizer(base_.Connection.handle(), check, this);
    }
    ~OneFailedRead() { sqlite3_set_authorizer(base_.Connection.handle(), nullptr, nullptr); }
    OneFailedRead(const OneFailedRead &) = delete;
    OneFailedRead &operator=(const OneFailedRead &) = delete;

private:
    static int check(void *self, int action, const char *table, const char *, const char *,
                     const char *)
    {
        auto &read = *static_cast<OneFailedRead *>(self);
        if (action == SQLITE_SELECT)
            ++read.statement_;
        if (action != SQLITE_READ || !table || read.table_ != table)
            return SQLITE_OK;
        if (read.failed_ == 0)
            read.failed_ = read.statement_;
        return read.failed_ == read.statement_ ? SQLITE_DENY : SQLITE_OK;
    }

    TBaseSQL &base_;
    const std::string table_;
    int statement_ = 0;
    int failed_ = 0;
};

// A message is queued only on what the store answered: a look that failed leaves it unqueued,
// with the composer keeping its text and parts, rather than taken for "idle" (two messages of a
// conversation on their way at once) or "gone" (a forward missing from what goes out).
TEST_F(SendQueueTest, AMessageIsNotQueuedOnALookThatFailed)
{
    storeForwardable();
    const int64_t onItsWay = queue->AddMessage(5, "on its way", false, nullptr);
    ASSERT_EQ(sends(), (Sends{{onItsWay, 5}}));
    TQueuedParts forward;
    forward.ForwardIds = {900};

    struct Case {
        const char *Name;
        const char *Table; // whose first read fails
        const TQueuedParts *Parts;
    };
    const Case cases[] = {
        {"whether the conversation is busy", "mqueue", nullptr},
        {"the message to forward", "messages", &forward},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        {
            OneFailedRead failed(*base, c.Table);
            EXPECT_EQ(queue->AddMessage(5, "next", false, c.Parts), 0);
        }
        EXPECT_EQ(base->RowCount("mqueue"), 1);
        EXPECT_TRUE(sends().empty());
    }
    // What the store answers queues it, behind the message on its way, with its forward.
    const int64_t next = queue->AddMessage(5, "next", false, &forward);
    EXPECT_EQ(queueFlags(next) & (kMsgQueueBusy | kMsgHasForwards),
              uint32_t(kMsgQueueBusy | kMsgHasForwards));
    EXPECT_TRUE(sends().empty());
}

// A delivery the store could not keep is tried again while the session lasts, and goes with it:
// its row fails with the others, nothing of it is written into what the store holds after the
// session, and sent again it goes out under the same guid and random_id, which the service
// answers with the message it already holds.
TEST_F(SendQueueTest, ADeliveryKeptWhenTheSessionEndsGoesWithIt)
{
    const int64_t a = queue->AddMessage(5, "a", false, nullptr);
    EXPECT_EQ(sends(), (Sends{{a, 5}}));
    int writes = 0;
    acceptedWhileTheStoreRefuses(a, 5, 123, writes);
    EXPECT_TRUE(queue->RetryPending());

    queue->EndSession();
    EXPECT_FALSE(queue->RetryPending());
    EXPECT_EQ(queueFlags(a) & (kMsgFailed | kMsgQueueBusy), uint32_t(kMsgFailed));
    queue->TryAgain();
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(queueFlags(a) & kMsgFailed, uint32_t(kMsgFailed));

    queue->Resend(a);
    EXPECT_EQ(sends(), (Sends{{a, 5}}));
    EXPECT_EQ(last.queryItemValue("guid"), QString::number(a));
    EXPECT_EQ(last.queryItemValue("random_id"), QString::number(a - LocalMsgIdBase));
}

// The service took the message but gave no copy of it: the message behind it goes out at once,
// and the row waits for the copy, neither sent again nor failed with its conversation. The copy
// comes, or the fetch brings none (the message was deleted there meanwhile), and the row fails
// alone, where the user may send it again; either way the message then on its way still holds
// the conversation, and nothing goes out beside it.
TEST_F(SendQueueTest, AMessageTakenWithoutItsCopyHoldsNoMessageBehindIt)
{
    struct Case {
        const char *Name;
        bool CopyComes;
        bool BehindRefused;
    };
    const Case cases[] = {
        {"the copy comes", true, false},
        {"the fetch brings none", false, false},
        {"the message behind is refused, then the copy comes", true, true},
    };
    int64_t msgId = 4320;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        ++msgId;
        ASSERT_GE(base->ExecWrite("DELETE FROM mqueue;"), 0);
        queue = std::make_unique<TSendQueue>();
        std::vector<int64_t> failed;
        queue->OnSendFailed = [&](int64_t peerId, const TSomeIdList &ids) {
            EXPECT_EQ(peerId, 5);
            for (const TSomeIdRec &rec : ids)
                failed.push_back(rec.Id);
        };
        int stored = 0;
        queue->OnDeliveryStored = [&](int64_t, int64_t, int64_t) { ++stored; };
        const int64_t a = queue->AddMessage(5, "a", false, nullptr);
        const int64_t b = queue->AddMessage(5, "b", false, nullptr);
        EXPECT_EQ(sends(), (Sends{{a, 5}}));
        EXPECT_FALSE(queue->MessageDelivered(a, 5, msgId, [] { return false; }));
        EXPECT_EQ(sends(), (Sends{{b, 5}}));
        const int64_t behindB = queue->AddMessage(5, "behind b", false, nullptr);
        EXPECT_TRUE(sends().empty()) << "beside b";
        if (c.BehindRefused) {
            queue->MessageFailed(b, 5);
            EXPECT_EQ(failed, (std::vector<int64_t>{b, behindB}));
            failed.clear();
        }
        EXPECT_EQ(queueFlags(a) & kMsgFailed, 0u);
        EXPECT_TRUE(queue->RetryPending()) << "the copy is asked for again";

        // The fetch's answer, stored in one transaction with the row's end.
        int64_t ended = 0;
        ASSERT_TRUE(base->InOneTransaction([&] {
            TMessageVK copy;
            copy.Id = msgId;
            copy.UserId = 5;
            copy.Date = now;
            copy.Flags = kMsgOutgoing;
            copy.Body = "a";
            const bool saved = !c.CopyComes || base->SaveMessage(msgId, copy);
            ended = queue->WriteFetchedDelivery(msgId);
            return saved;
        }));
        EXPECT_EQ(ended, a);
        queue->DeliveryStored(ended);
        EXPECT_EQ(stored, c.CopyComes ? 1 : 0);
        EXPECT_EQ(failed, c.CopyComes ? std::vector<int64_t>{} : std::vector<int64_t>{a});
        EXPECT_EQ(queueFlags(a) & kMsgFailed, c.CopyComes ? 0u : uint32_t(kMsgFailed));
        EXPECT_FALSE(queue->RetryPending());
        if (c.BehindRefused) {
            EXPECT_TRUE(sends().empty());
            continue;
        }
        EXPECT_TRUE(sends().empty()) << "beside b";
        accepted(b, 5);
        EXPECT_EQ(sends(), (Sends{{behindB, 5}}));
        accepted(behindB, 5);
        EXPECT_EQ(queueFlags(a) & (kMsgFailed | kMsgQueueBusy),
                  c.CopyComes ? 0u : uint32_t(kMsgFailed));
    }
}

// The cache started again from the top while copies were owed of two messages the service took:
// one whose answer gave none, one whose copy the store refused. Both come with their
// conversations' history now, as every message does: their rows leave the queue at once, and
// the queue writes nothing of them later, which would stand alone below what the new store holds.
TEST_F(SendQueueTest, CopiesOwedWhenTheCacheStartsAgainComeWithTheHistory)
{
    const int64_t a = queue->AddMessage(5, "a", false, nullptr);
    const int64_t b = queue->AddMessage(6, "b", false, nullptr);
    EXPECT_EQ(sends(), (Sends{{a, 5}, {b, 6}}));
    int writes = 0;
    EXPECT_FALSE(queue->MessageDelivered(a, 5, 700, [] { return false; }));
    acceptedWhileTheStoreRefuses(b, 6, 701, writes);
    ASSERT_TRUE(queue->RetryPending());

    queue->CacheStartedAgain();
    for (const int64_t row : {a, b})
        EXPECT_FALSE(base->MessageExists(row, TBaseSQL::kTableQueue)) << row;
    EXPECT_FALSE(queue->RetryPending());
    queue->TryAgain();
    EXPECT_EQ(writes, 1);
    EXPECT_FALSE(base->MessageExists(701, TBaseSQL::kTableMessages));
    // Each conversation sends on.
    const int64_t c = queue->AddMessage(5, "c", false, nullptr);
    EXPECT_EQ(sends(), (Sends{{c, 5}}));
}

// What a failure that the store refused covers when it is written later: the rows there were
// when it fell due, and nothing the user did after. At the start of a run, at a session's end and
// when the service refuses the message on its way, the store refuses the failure; then the user
// writes a new message, or sends an old failed one again, which makes the queue write what it
// owes. That message goes out; the ones on their way and behind them end failed.
TEST_F(SendQueueTest, AnOwedFailureCoversOnlyTheRowsThereWereWhenItFellDue)
{
    enum class TCause { Start, SessionEnd, Refused };
    struct Case {
        const char *Name;
        TCause Cause;
        bool Resent; // else a new message is written
    };
    const Case cases[] = {
        {"start, new message", TCause::Start, false},
        {"start, sent again", TCause::Start, true},
        {"session end, new message", TCause::SessionEnd, false},
        {"session end, sent again", TCause::SessionEnd, true},
        {"refused send, new message", TCause::Refused, false},
        {"refused send, sent again", TCause::Refused, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_GE(base->ExecWrite("DELETE FROM mqueue;"), 0);
        queue = std::make_unique<TSendQueue>();
        // One that failed before, then one on its way and one behind it.
        const int64_t failed = queue->AddMessage(5, "failed before", false, nullptr);
        queue->MessageFailed(failed, 5);
        const int64_t onItsWay = queue->AddMessage(5, "on its way", false, nullptr);
        const int64_t behind = queue->AddMessage(5, "behind it", false, nullptr);
        ASSERT_EQ(sends(), (Sends{{failed, 5}, {onItsWay, 5}}));
        {
            RefusedTransactions refused(*base, RefusedTransactions::TWay::Commit);
            switch (c.Cause) {
            case TCause::Start:
                queue = std::make_unique<TSendQueue>();
                break;
            case TCause::SessionEnd:
                queue->EndSession();
                break;
            case TCause::Refused:
                queue->MessageFailed(onItsWay, 5);
                break;
            }
        }
        ASSERT_TRUE(queue->RetryPending());
        EXPECT_EQ(queueFlags(onItsWay) & kMsgFailed, 0u);

        int64_t written = failed;
        if (c.Resent)
            queue->Resend(failed);
        else
            written = queue->AddMessage(5, "written after", false, nullptr);
        ASSERT_NE(written, 0);
        // The retry, and the service answering what goes out, one at a time.
        if (queue->RetryPending())
            queue->TryAgain();
        Sends out;
        for (Sends next = sends(); !next.empty(); next = sends()) {
            ASSERT_EQ(next.size(), 1u);
            out.push_back(next[0]);
            accepted(next[0].first, next[0].second);
        }
        EXPECT_EQ(out, (Sends{{written, 5}}));
        EXPECT_EQ(queueFlags(written), 0u) << "still queued";
        for (const int64_t id : {onItsWay, behind})
            EXPECT_EQ(queueFlags(id) & (kMsgFailed | kMsgQueueBusy), uint32_t(kMsgFailed)) << id;
        EXPECT_FALSE(queue->RetryPending());
    }
}

// While it lives, every statement whose text holds the given piece fails as it begins, as on a
// disk that fails now and then; the others run.
class RefusedStatements
{
public:
    RefusedStatements(TBaseSQL &base, const char *piece)
        : db_(base.Connection.handle()), piece_(piece)
    {
        sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, started, this);
        // Asked at least once before each step returns: the step fails there.
        sqlite3_progress_handler(db_, 1, interrupted, this);
    }
    ~RefusedStatements()
    {
        sqlite3_trace_v2(db_, 0, nullptr, nullptr);
        sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    }
    RefusedStatements(const RefusedStatements &) = delete;
    RefusedStatements &operator=(const RefusedStatements &) = delete;

private:
    static int started(unsigned, void *self, void *, void *sql)
    {
        auto &refused = *static_cast<RefusedStatements *>(self);
        refused.failing_ = std::strstr(static_cast<const char *>(sql), refused.piece_) != nullptr;
        return 0;
    }
    static int interrupted(void *self)
    {
        return std::exchange(static_cast<RefusedStatements *>(self)->failing_, false) ? 1 : 0;
    }

    sqlite3 *db_;
    const char *piece_;
    bool failing_ = false;
};

// The store refuses to take the busy marks of an answered conversation away, and takes its next
// message's marks: that message waits for the owed write instead of going out with marks the
// write, taken later, would take from it while it is on its way. Only one message of the
// conversation is ever on its way.
TEST_F(SendQueueTest, AnOwedReleaseLetsNoMessageGoOutBesideTheNext)
{
    const int64_t a = queue->AddMessage(5, "a", false, nullptr);
    ASSERT_EQ(sends(), (Sends{{a, 5}}));
    Sends out;
    int64_t b = 0;
    {
        RefusedStatements refused(*base, "&~ 536870912 WHERE peer_id");
        accepted(a, 5);
        ASSERT_TRUE(queue->RetryPending());
        b = queue->AddMessage(5, "b", false, nullptr);
        out = sends();
    }
    queue->TryAgain();
    const Sends retried = sends();
    out.insert(out.end(), retried.begin(), retried.end());
    EXPECT_EQ(out, (Sends{{b, 5}}));
    const int64_t c = queue->AddMessage(5, "c", false, nullptr);
    EXPECT_TRUE(sends().empty()) << "beside b";
    accepted(b, 5);
    EXPECT_EQ(sends(), (Sends{{c, 5}}));
    accepted(c, 5);
    EXPECT_FALSE(queue->RetryPending());
}

// The store refuses to fail every queued row, at the start of a run or at a session's end, and
// the user meanwhile opens the conversations, where the rows show as being sent, writes a new
// message and sends a failed one again. When the store takes the failure, the list and the view
// learn the rows it failed, conversation by conversation, once the store holds them failed; the
// rows the user wrote or sent again since are not among them.
TEST_F(SendQueueTest, AnOwedFailureOfEveryRowIsToldWhenTheStoreTakesIt)
{
    enum class TCause { Start, SessionEnd };
    for (const TCause cause : {TCause::Start, TCause::SessionEnd}) {
        SCOPED_TRACE(cause == TCause::Start ? "start" : "session end");
        ASSERT_GE(base->ExecWrite("DELETE FROM mqueue;"), 0);
        queue = std::make_unique<TSendQueue>();
        const int64_t failedBefore = queue->AddMessage(6, "failed before", false, nullptr);
        queue->MessageFailed(failedBefore, 6);
        const int64_t onItsWay = queue->AddMessage(5, "on its way", false, nullptr);
        const int64_t behind = queue->AddMessage(5, "behind it", false, nullptr);
        const int64_t other = queue->AddMessage(6, "other", false, nullptr);
        ASSERT_EQ(sends(), (Sends{{failedBefore, 6}, {onItsWay, 5}, {other, 6}}));

        std::map<int64_t, std::vector<int64_t>> told;
        const auto listen = [&] {
            queue->OnSendFailed = [&](int64_t peerId, const TSomeIdList &ids) {
                for (const TSomeIdRec &rec : ids) {
                    told[peerId].push_back(rec.Id);
                    EXPECT_EQ(queueFlags(rec.Id) & kMsgFailed, uint32_t(kMsgFailed)) << rec.Id;
                }
            };
        };
        listen();
        int64_t written = 0;
        {
            RefusedStatements refused(*base, "SET flags=flags | 1073741824");
            if (cause == TCause::Start) {
                queue = std::make_unique<TSendQueue>();
                listen();
            } else {
                queue->EndSession();
            }
            queue->Resend(failedBefore);
            written = queue->AddMessage(5, "written after", false, nullptr);
        }
        ASSERT_NE(written, 0);
        ASSERT_TRUE(queue->RetryPending());
        for (const int64_t id : {onItsWay, behind, other})
            EXPECT_EQ(queueFlags(id) & kMsgFailed, 0u) << id;
        EXPECT_TRUE(told.empty());

        queue->TryAgain();
        EXPECT_EQ(told,
                  (std::map<int64_t, std::vector<int64_t>>{{5, {onItsWay, behind}}, {6, {other}}}));
        EXPECT_EQ(sends(), (Sends{{failedBefore, 6}, {written, 5}}));
        EXPECT_FALSE(queue->RetryPending());
    }
}

// A local id is handed out only once the file holds the counter past it, so that no later run
// hands it out again and overwrites the queued message that has it.
TEST_F(SendQueueTest, NoLocalIdIsHandedOutBeforeTheFileHoldsIt)
{
    ASSERT_TRUE(base->DropTable("settings"));
    EXPECT_EQ(queue->AddMessage(5, "not counted", false, nullptr), 0);
    EXPECT_EQ(base->RowCount("mqueue"), 0);
    EXPECT_TRUE(sends().empty());

    ASSERT_TRUE(base->CreateSettingsTable());
    const int64_t id = queue->AddMessage(5, "counted", false, nullptr);
    EXPECT_GT(id, LocalMsgIdBase);
    EXPECT_EQ(base->ReadInt64("CurGuid", 0), id);
    EXPECT_EQ(sends(), (Sends{{id, 5}}));
}

// A counter the start could not read is read again, not counted on from nothing.
TEST_F(SendQueueTest, ACounterNotReadAtTheStartIsReadAgain)
{
    ASSERT_TRUE(base->WriteInt64("CurGuid", kFirstId + 40));
    ASSERT_TRUE(base->WriteInt64("GuidMarker", GetMachineMarker()));
    opts.Opts.CurGuid.Value = 0;
    EXPECT_EQ(queue->AddMessage(5, "a", false, nullptr), kFirstId + 41);
    EXPECT_EQ(base->ReadInt64("CurGuid", 0), kFirstId + 41);
}

} // namespace

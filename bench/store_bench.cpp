// The store's hot paths at start and while scrolling, on a history of 200 000 messages over 500
// conversations (one in ten a group chat) with their users and chats stored: saving a batch of
// 10 000 new messages in one transaction, reading one page of 30 messages of a conversation, and
// reading the first 30 rows of the conversation list. Page reads report the median time of one
// call in µs.
//
// The conversation list at size: the first page and a page halfway down of 500 and of 50 000
// conversations, and of 20 000 whose order was made anew at open with the newest conversation's
// message dated in the past.
//
// Growth: a page of one conversation of 100 030 messages with 0, 10 000 and 100 000 older
// messages below it (the rest above it), and saving into stores of 10 000, 200 000 and 1 000 000
// messages, beside the same rows inserted into a plain SQLite file of the same table by one
// prepared statement. Saving covers the read of the stored copy and the write, in one transaction
// with its commit; the files live in a temporary folder, so the disk's sync time is part of the
// commit. Saving at 200 000 should run at least at half the plain insert's rate, and at 1 000 000
// at 0.8× its own rate at 10 000.

#include "foundation/vk_constants.h"
#include "foundation/work_record.h"
#include "platform/sqlite_access.h"
#include "store/base_sql.h"
#include "store/message_blobs.h"
#include "support/idle_requests.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace
{

constexpr int kMessages = 200000;
constexpr int kPeers = 500;
constexpr int kPage = 30;
constexpr int kBatch = 10000;

int64_t PeerOf(int k)
{
    return k % 10 == 0 ? ChatPeerBase + k / 10 + 1 : 1000 + k;
}

int64_t AuthorOf(int k, int64_t n)
{
    return k % 10 == 0 ? 1000 + (k + 1 + n % 9) : 1000 + k;
}

TMessageVK MakeMessage(int64_t id, int k)
{
    TMessageVK m;
    m.Id = id;
    const int64_t peer = PeerOf(k);
    m.ChatId = IsChatPeer(peer) ? PeerIdToChatId(peer) : 0;
    m.UserId = AuthorOf(k, id);
    m.Date = 1500000000 + id;
    m.Flags = (id % 3 == 0) ? uint32_t(kMsgOutgoing) : 0u;
    m.Body = QString("Message text of a usual length, with some words in it, number %1").arg(id);
    if (id % 5 == 0) {
        TAttachmentVK att = NewAttachment(kAttachPhoto);
        TAttachPhoto *photo = att.As<TAttachPhoto>();
        photo->Id = id;
        photo->OwnerId = m.UserId;
        photo->Width = 807;
        photo->Height = 604;
        photo->Photo130 = "https://example.invalid/p130.jpg";
        photo->Photo604 = "https://example.invalid/p604.jpg";
        m.Attachments.push_back(att);
        m.Flags |= kMsgAttachPhoto;
    }
    return m;
}

class StoreBench
{
public:
    static StoreBench &Get()
    {
        static StoreBench bench;
        return bench;
    }

    TBaseSQL &Base() { return *base_; }
    int64_t NextId() { return ++lastId_; }

private:
    StoreBench()
    {
        AccData.User.Id = 999;
        AccData.User.FirstName = "Account";
        base_ = std::make_unique<TBaseSQL>(dir_.path());
        if (!base_->OpenBase())
            std::abort();
        base_->PeerCaches = &requests_;
        base_->FetchQueue = &requests_;
        base_->StartTransaction();
        for (int k = 0; k <= kPeers + 10; ++k) {
            TUserVK user;
            user.Id = 1000 + k;
            user.FirstName = "First" + QString::number(k);
            user.LastName = "Last" + QString::number(k);
            base_->SetUser(user.Id, user, false);
        }
        for (int c = 1; c <= kPeers / 10; ++c) {
            TChatVK chat;
            chat.ChatId = c;
            chat.AdminId = 1000;
            chat.Title = "Chat " + QString::number(c);
            base_->SetChat(c, chat);
        }
        // Live messages interleave the conversations, the worst case for the page cache.
        for (int i = 0; i < kMessages; ++i) {
            TMessageVK m = MakeMessage(NextId(), i % kPeers);
            base_->SaveMessage(m.Id, m);
        }
        base_->RebuildLatest();
        if (!base_->Commit())
            std::abort();
    }

    QTemporaryDir dir_;
    IdleRequests requests_;
    std::unique_ptr<TBaseSQL> base_;
    int64_t lastId_ = 0;
};

void SetMedian(benchmark::State &state, std::vector<double> &us)
{
    if (us.empty())
        return;
    std::nth_element(us.begin(), us.begin() + us.size() / 2, us.end());
    state.counters["median_us"] = us[us.size() / 2];
}

void BM_SaveMessages(benchmark::State &state)
{
    StoreBench &bench = StoreBench::Get();
    int64_t saved = 0;
    for (auto _ : state) {
        bench.Base().StartTransaction();
        for (int i = 0; i < kBatch; ++i) {
            TMessageVK m = MakeMessage(bench.NextId(), i % kPeers);
            if (!bench.Base().SaveMessage(m.Id, m))
                state.SkipWithError("a message was not saved");
        }
        if (!bench.Base().Commit())
            state.SkipWithError("commit failed");
        saved += kBatch;
    }
    state.SetItemsProcessed(saved);
}
BENCHMARK(BM_SaveMessages)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadMessagesPage(benchmark::State &state)
{
    StoreBench &bench = StoreBench::Get();
    std::vector<double> us;
    int k = 0;
    for (auto _ : state) {
        TBaseSQL::TMsgList list;
        const auto start = std::chrono::steady_clock::now();
        bench.Base().LoadMessages(&list, PeerOf(k), 0, kPage, true, true, false);
        us.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
        if (list.size() != kPage)
            state.SkipWithError("short page");
        k = (k + 7) % kPeers;
    }
    SetMedian(state, us);
}
BENCHMARK(BM_LoadMessagesPage)->Unit(benchmark::kMicrosecond);

// One conversation of its own, added to the shared store the first time it is needed.
constexpr int64_t kDeepPeer = 777777;
constexpr int kDeepMessages = 100030;
constexpr int64_t kDeepFirstId = 50000000;

void AddDeepConversation(TBaseSQL &base)
{
    static bool added = false;
    if (added)
        return;
    added = true;
    base.StartTransaction();
    for (int i = 0; i < kDeepMessages; ++i) {
        TMessageVK m = MakeMessage(kDeepFirstId + i, 0);
        m.ChatId = 0;
        m.UserId = kDeepPeer;
        base.SaveMessage(m.Id, m);
    }
    if (!base.Commit())
        std::abort();
}

void BM_PageAtDepth(benchmark::State &state)
{
    StoreBench &bench = StoreBench::Get();
    AddDeepConversation(bench.Base());
    const int64_t older = state.range(0);
    const int64_t bound = kDeepFirstId + older + kPage - 1;
    std::vector<double> us;
    for (auto _ : state) {
        TBaseSQL::TMsgList list;
        const auto start = std::chrono::steady_clock::now();
        bench.Base().LoadMessages(&list, kDeepPeer, bound, kPage, true, true, false);
        us.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
        if (list.size() != kPage || list.front().Id != bound)
            state.SkipWithError("wrong page");
    }
    SetMedian(state, us);
}
BENCHMARK(BM_PageAtDepth)
    ->ArgName("older")
    ->Arg(0)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);

void BM_SaveMessagesAtSize(benchmark::State &state)
{
    QTemporaryDir dir;
    IdleRequests requests;
    TBaseSQL base(dir.path());
    if (!base.OpenBase())
        std::abort();
    base.PeerCaches = &requests;
    base.FetchQueue = &requests;
    int64_t id = 0;
    base.StartTransaction();
    for (int64_t i = 0; i < state.range(0); ++i) {
        TMessageVK m = MakeMessage(++id, int(i % kPeers));
        base.SaveMessage(m.Id, m);
    }
    if (!base.Commit())
        std::abort();
    int64_t saved = 0;
    for (auto _ : state) {
        base.StartTransaction();
        for (int i = 0; i < kBatch; ++i) {
            TMessageVK m = MakeMessage(++id, i % kPeers);
            if (!base.SaveMessage(m.Id, m))
                state.SkipWithError("a message was not saved");
        }
        if (!base.Commit())
            state.SkipWithError("commit failed");
        saved += kBatch;
    }
    state.SetItemsProcessed(saved);
}
BENCHMARK(BM_SaveMessagesAtSize)
    ->ArgName("stored")
    ->Arg(10000)
    ->Arg(200000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// What saving is measured against: the same rows inserted into a plain SQLite file with the
// table and indexes of the store, through one prepared statement, in batches of the same size.
void BM_PlainInsertAtSize(benchmark::State &state)
{
    QTemporaryDir dir;
    SqlConnection db;
    if (!db.open(dir.filePath("plain.db"), QByteArray()) || !db.useWriteAheadLog(1000) ||
        !db.exec("PRAGMA cache_size = -65536;"
                 "CREATE TABLE messages (msg_id BIGINT NOT NULL UNIQUE,peer_id BIGINT NOT "
                 "NULL,user_id BIGINT NOT NULL,msg_dt BIGINT NOT NULL,flags INTEGER NOT NULL,body "
                 "TEXT,extra BLOB,geo BLOB,attachs BLOB,fwds BLOB,UNIQUE (peer_id, msg_id));"
                 "CREATE INDEX messages_peer_date ON messages (peer_id, msg_dt, msg_id);"
                 "CREATE INDEX messages_peer_unread ON messages (peer_id, msg_id) WHERE (flags "
                 "& 2) = 2;"))
        std::abort();
    sqlite3_stmt *insert = nullptr;
    if (sqlite3_prepare_v2(db.handle(),
                           "INSERT INTO messages (peer_id, user_id, msg_dt, flags, body, attachs, "
                           "msg_id) VALUES (?, ?, ?, ?, ?, ?, ?);",
                           -1, &insert, nullptr) != SQLITE_OK)
        std::abort();
    int64_t id = 0;
    const auto insertBatch = [&](int64_t count) {
        bool ok = db.begin();
        for (int64_t i = 0; i < count && ok; ++i) {
            const TMessageVK m = MakeMessage(++id, int(i % kPeers));
            const QByteArray body = m.Body.toUtf8();
            sqlite3_bind_int64(insert, 1, MakePeerId(m.ChatId, m.UserId));
            sqlite3_bind_int64(insert, 2, m.UserId);
            sqlite3_bind_int64(insert, 3, m.Date);
            sqlite3_bind_int64(insert, 4, m.Flags);
            sqlite3_bind_text(insert, 5, body.constData(), int(body.size()), SQLITE_STATIC);
            const QByteArray attachs =
                m.Attachments.empty() ? QByteArray() : EncodeAttachments(m.Attachments);
            if (attachs.isEmpty())
                sqlite3_bind_null(insert, 6);
            else
                sqlite3_bind_blob(insert, 6, attachs.constData(), int(attachs.size()),
                                  SQLITE_STATIC);
            sqlite3_bind_int64(insert, 7, m.Id);
            ok = sqlite3_step(insert) == SQLITE_DONE;
            sqlite3_reset(insert);
        }
        return db.commit() && ok;
    };
    if (!insertBatch(state.range(0)))
        std::abort();
    int64_t saved = 0;
    for (auto _ : state) {
        if (!insertBatch(kBatch))
            state.SkipWithError("a row was not inserted");
        saved += kBatch;
    }
    sqlite3_finalize(insert);
    state.SetItemsProcessed(saved);
}
BENCHMARK(BM_PlainInsertAtSize)
    ->ArgName("stored")
    ->Arg(10000)
    ->Arg(200000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_LoadDialogsFirstPage(benchmark::State &state)
{
    StoreBench &bench = StoreBench::Get();
    std::vector<double> us;
    for (auto _ : state) {
        TBaseSQL::TDialogList list;
        const auto start = std::chrono::steady_clock::now();
        bench.Base().LoadDialogs(&list, 0, kPage);
        us.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
        if (list.size() != kPage)
            state.SkipWithError("short page");
    }
    SetMedian(state, us);
}
BENCHMARK(BM_LoadDialogsFirstPage)->Unit(benchmark::kMicrosecond);

// A store of that many conversations of two messages each, made once per size.
TBaseSQL &DialogsStore(int conversations)
{
    struct Made {
        QTemporaryDir dir;
        IdleRequests requests;
        std::unique_ptr<TBaseSQL> base;
    };
    static std::map<int, std::unique_ptr<Made>> made;
    std::unique_ptr<Made> &store = made[conversations];
    if (store)
        return *store->base;
    store = std::make_unique<Made>();
    store->base = std::make_unique<TBaseSQL>(store->dir.path());
    TBaseSQL &base = *store->base;
    if (!base.OpenBase())
        std::abort();
    base.PeerCaches = &store->requests;
    base.FetchQueue = &store->requests;
    base.StartTransaction();
    for (int k = 0; k < conversations; ++k) {
        TUserVK user;
        user.Id = 1000 + k;
        user.FirstName = "First" + QString::number(k);
        base.SetUser(user.Id, user, false);
    }
    int64_t id = 0;
    for (int round = 0; round < 2; ++round) {
        for (int k = 0; k < conversations; ++k) {
            TMessageVK m = MakeMessage(++id, 0);
            m.ChatId = 0;
            m.UserId = 1000 + k;
            base.SaveMessage(m.Id, m);
            base.SetLatest(m.UserId, m.Id);
        }
    }
    if (!base.Commit())
        std::abort();
    return base;
}

// Reads the page of the list that starts at the conversation whose latest message is `bound`
// (the top when 0) on every iteration; the median time is reported.
void MeasureDialogsPage(benchmark::State &state, TBaseSQL &base, int64_t bound)
{
    std::vector<double> us;
    for (auto _ : state) {
        TBaseSQL::TDialogList list;
        const auto start = std::chrono::steady_clock::now();
        base.LoadDialogs(&list, bound, kPage);
        us.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
        if (list.size() != kPage || (bound != 0 && list.front().MsgId != bound))
            state.SkipWithError("wrong page");
    }
    SetMedian(state, us);
}

// The first page, and a page halfway down the list, of 500 and 50 000 conversations: the same
// pages at 50 000 within 1.5× those at 500.
void BM_DialogsPageAtSize(benchmark::State &state)
{
    const int conversations = int(state.range(0));
    TBaseSQL &base = DialogsStore(conversations);
    // The latest messages have ids from conversations + 1 up, newest last.
    const int64_t bound = state.range(1) == 0 ? 0 : conversations + conversations / 2;
    MeasureDialogsPage(state, base, bound);
}
BENCHMARK(BM_DialogsPageAtSize)
    ->ArgNames({"conversations", "halfway"})
    ->Args({500, 0})
    ->Args({50000, 0})
    ->Args({500, 1})
    ->Args({50000, 1})
    ->Unit(benchmark::kMicrosecond);

// A store of that many conversations of one message each, whose newest conversation has its
// message dated in the past, with the list's order made anew at open, as the first start of a
// store of the previous version makes it.
TBaseSQL &RebuiltDialogsStore(int conversations)
{
    struct Made {
        QTemporaryDir dir;
        IdleRequests requests;
        std::unique_ptr<TBaseSQL> base;
    };
    static std::map<int, std::unique_ptr<Made>> made;
    std::unique_ptr<Made> &store = made[conversations];
    if (store)
        return *store->base;
    store = std::make_unique<Made>();
    {
        TBaseSQL base(store->dir.path());
        if (!base.OpenBase())
            std::abort();
        base.StartTransaction();
        for (int k = 0; k < conversations; ++k) {
            TUserVK user;
            user.Id = 1000 + k;
            user.FirstName = "First" + QString::number(k);
            base.SetUser(user.Id, user, false);
            TMessageVK m = MakeMessage(k + 1, 0);
            m.ChatId = 0;
            m.UserId = user.Id;
            if (k == conversations - 1)
                m.Date = 1000000000;
            base.SaveMessage(m.Id, m);
            base.SetLatest(m.UserId, m.Id);
        }
        if (!base.Commit() || !base.Connection.exec("DROP TABLE dialogs_order;"))
            std::abort();
    }
    store->base = std::make_unique<TBaseSQL>(store->dir.path());
    TBaseSQL &base = *store->base;
    if (!base.OpenBase())
        std::abort();
    while (!base.DerivedTablesReady())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    base.PeerCaches = &store->requests;
    base.FetchQueue = &store->requests;
    return base;
}

// The first page and a page halfway down the list after the order was made anew: as quick as
// pages of a list whose order the triggers kept.
void BM_DialogsPageAfterRebuild(benchmark::State &state)
{
    const int conversations = int(state.range(0));
    TBaseSQL &base = RebuiltDialogsStore(conversations);
    const int64_t bound = state.range(1) == 0 ? 0 : conversations / 2;
    MeasureDialogsPage(state, base, bound);
}
BENCHMARK(BM_DialogsPageAfterRebuild)
    ->ArgNames({"conversations", "halfway"})
    ->Args({20000, 0})
    ->Args({20000, 1})
    ->Unit(benchmark::kMicrosecond);

// Each session's start looks for conversations the store holds messages of but shows none of.
void BM_PeersShowingNothing(benchmark::State &state)
{
    StoreBench &bench = StoreBench::Get();
    for (auto _ : state) {
        TSomeIdList peers;
        if (!bench.Base().LoadPeersShowingNothing(peers))
            state.SkipWithError("the look failed");
        benchmark::DoNotOptimize(peers);
    }
}
BENCHMARK(BM_PeersShowingNothing)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

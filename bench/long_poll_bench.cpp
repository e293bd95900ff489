// Applying live updates to a history of 200 000 messages over 500 conversations (one in ten a
// group chat) whose users and chats are stored and cached: 100 000 updates per run, in answers
// of 25, mixed as a busy account sees them: 30 % new messages (one in ten carrying an
// attachment, so fetched whole, the fetch answered after each answer), 15 % flag changes and
// deletions, 20 % read marks, 15 % typing and 20 % presence. Reports updates per second.

#include "client/exchanger.h"
#include "client/long_poll.h"
#include "foundation/timers.h"
#include "foundation/vk_constants.h"
#include "foundation/work_record.h"
#include "store/base_sql.h"
#include "store/velto_opts.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <memory>
#include <vector>

namespace
{

constexpr int kStored = 200000;
constexpr int kPeers = 500;
constexpr int kUpdates = 100000;
constexpr int kPerAnswer = 25;
constexpr int64_t kFirstUser = 1000;

// Spreads the dialog index over chats and users: an index ending in 0 gives a chat, the others a
// user. So k = 20 is ChatPeerBase + 3 and k = 27 is user 1027; the 500 indexes make 50 chats and
// 450 users.
int64_t PeerOf(int k)
{
    return k % 10 == 0 ? ChatPeerBase + k / 10 + 1 : kFirstUser + k;
}

// A chat's author is one of the users of the neighbouring dialogs.
int64_t AuthorOf(int k, int64_t n)
{
    // For a chat, k = 20 and n = 5 give 1000 + 20 + 1 + 5 = 1026. The offset stays within 1 to 9,
    // so it never falls on a chat's index.
    return k % 10 == 0 ? kFirstUser + (k + 1 + n % 9) : kFirstUser + k;
}

// Keeps the stored history, the exchanger and the poll in one instance, with the program's globals
// pointing at them. The first call of Get() fills the store; after that the ids and pts run on
// from one set of answers to the next, so no new message repeats an id.
class LongPollBench
{
public:
    static LongPollBench &Get()
    {
        static LongPollBench bench;
        return bench;
    }

    // One run's answers; new messages take ids above every stored one.
    std::vector<QByteArray> MakeAnswers()
    {
        std::vector<QByteArray> answers;
        QByteArray body;
        for (int i = 0; i < kUpdates; ++i) {
            // Every 25th update closes the answer in progress and opens one with the next pts. The
            // empty check skips the close at i = 0, and the last answer is closed after the loop:
            // 4,000 answers in all.
            if (i % kPerAnswer == 0) {
                if (!body.isEmpty())
                    answers.push_back(body + "]}");
                ++pts_;
                body = "{\"ts\":" + QByteArray::number(pts_) +
                       ",\"pts\":" + QByteArray::number(pts_) + ",\"updates\":[";
            } else {
                body += ',';
            }
            body += MakeUpdate(i);
        }
        answers.push_back(body + "]}");
        return answers;
    }

    TLongPoll &Poll() { return *poll_; }
    TExchanger &Exchanger() { return *exchanger_; }

private:
    LongPollBench()
    {
        AccData.User.Id = 999;
        base_ = std::make_unique<TBaseSQL>(dir_.path());
        if (!base_->OpenBase())
            std::abort();
        BaseSQL = base_.get();
        opts_ = std::make_unique<TVeltoOpts>();
        VeltoOpts = opts_.get();
        exchanger_ = std::make_unique<TExchanger>(timers_);
        ::Exchanger = exchanger_.get();
        poll_ = std::make_unique<TLongPoll>(timers_);
        LongPoll = poll_.get();

        base_->StartTransaction();
        // Dialogs, authors and updates name users up to 1499, so each of them has a stored and
        // cached record.
        for (int k = 0; k <= kPeers + 10; ++k) {
            TUserVK user;
            user.Id = kFirstUser + k;
            user.FirstName = "First" + QString::number(k);
            user.LastName = "Last" + QString::number(k);
            base_->SetUser(user.Id, user, false);
            exchanger_->UserCache->PutUser(user);
        }
        for (int c = 1; c <= kPeers / 10; ++c) {
            TChatVK chat;
            chat.ChatId = c;
            chat.AdminId = kFirstUser;
            chat.Title = "Chat " + QString::number(c);
            base_->SetChat(c, chat);
            exchanger_->ChatCache->PutChat(chat, true);
        }
        for (int i = 0; i < kStored; ++i) {
            const int k = i % kPeers;
            TMessageVK m;
            m.Id = ++lastId_;
            const int64_t peer = PeerOf(k);
            m.ChatId = IsChatPeer(peer) ? PeerIdToChatId(peer) : 0;
            m.UserId = AuthorOf(k, m.Id);
            m.Date = 1500000000 + m.Id;
            // Only the newest incoming messages are still unread.
            m.Flags = m.Id % 3 == 0 ? uint32_t(kMsgOutgoing) : 0u;
            if (m.Id % 3 != 0 && i >= kStored - kStored / 50)
                m.Flags |= kMsgUnread;
            m.Body = QString("Message text of a usual length, with some words in it, number %1")
                         .arg(m.Id);
            base_->SaveMessage(m.Id, m);
        }
        base_->RebuildLatest();
        if (!base_->Commit())
            std::abort();
    }

    QByteArray MakeUpdate(int i)
    {
        // 7919 shares no factor with 500, so 500 updates in a row touch every dialog once, in
        // scattered order: i = 1 gives k = 419, i = 2 gives 338.
        const int k = int((i * 7919LL) % kPeers);
        const int64_t peer = PeerOf(k);
        // One of the nine users in k's group of ten: k = 419 and i = 1 give 1000 + 410 + 1 + 1 =
        // 1412.
        const int64_t user = kFirstUser + (k / 10) * 10 + 1 + i % 9;
        // Flags and read marks fall on recent history, where they happen.
        const int64_t recent = lastId_ - (i * 31 % 5000);
        const QByteArray n = QByteArray::number(i);
        switch (i % 20) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5: {
            const int64_t id = ++lastId_;
            QByteArray extra = "{}";
            if (IsChatPeer(peer))
                extra = "{\"from\":\"" + QByteArray::number(AuthorOf(k, id)) + "\"}";
            // Among these cases only i % 20 == 3 matches, which makes 5,000 updates a run.
            // Replacing extra loses no chat author, because k then ends in 7 and the peer is a
            // user.
            if (i % 10 == 3)
                extra = "{\"attach1_type\":\"photo\",\"attach1\":\"5_6\"}";
            return "[4," + QByteArray::number(id) + ",1," + QByteArray::number(peer) + "," +
                   QByteArray::number(1600000000 + id) + ",\" ... \",\"New message number " + n +
                   "<br>with a second line\"," + extra + "]";
        }
        case 6:
            return "[2," + QByteArray::number(recent) + ",8]";
        case 7:
            return "[3," + QByteArray::number(recent) + ",1]";
        case 8:
            return "[0," + QByteArray::number(recent) + "]";
        case 9:
        case 10:
        case 11:
            return "[6," + QByteArray::number(peer) + "," + QByteArray::number(recent) + "]";
        case 12:
            return "[7," + QByteArray::number(peer) + "," + QByteArray::number(recent) + "]";
        case 13:
        case 14:
            return "[61," + QByteArray::number(user) + ",1]";
        case 15:
            // The chat belongs to the user's group of ten: i = 15 gives k = 285, so user 1287
            // types in chat 29, where AuthorOf can pick the same user.
            return "[62," + QByteArray::number(user) + "," + QByteArray::number(k / 10 + 1) + "]";
        case 16:
        case 17:
            return "[8,-" + QByteArray::number(user) + "," + QByteArray::number(1 + i % 7) + "]";
        default:
            return "[9,-" + QByteArray::number(user) + ",1]";
        }
    }

    // Members are destroyed in reverse order, so the poll, the exchanger and the base go before
    // the timers and the directory that holds the store.
    QTemporaryDir dir_;
    TMultiTimers timers_;
    std::unique_ptr<TBaseSQL> base_;
    std::unique_ptr<TVeltoOpts> opts_;
    std::unique_ptr<TExchanger> exchanger_;
    std::unique_ptr<TLongPoll> poll_;
    int64_t lastId_ = 0;
    int64_t pts_ = 1;
};

void BM_ApplyUpdates(benchmark::State &state)
{
    LongPollBench &bench = LongPollBench::Get();
    int64_t applied = 0;
    int64_t news = 0;
    bench.Poll().OnNewMessage = [&news](TLongPoll *, int64_t) { ++news; };
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<QByteArray> answers = bench.MakeAnswers();
        state.ResumeTiming();
        for (const QByteArray &answer : answers) {
            if (!bench.Poll().ParseUpdates(answer))
                state.SkipWithError("an answer was refused");
            // The messages.getById answers of the messages asked for.
            TExchanger &exchanger = bench.Exchanger();
            // The loop relies on FetchDone taking its entry off FetchList; if the entry stayed,
            // the same id would come up without end. This work is part of the measured time.
            while (exchanger.IsFetching())
                exchanger.FetchDone(exchanger.FetchList.begin()->MsgId);
        }
        applied += kUpdates;
    }
    state.counters["updates_per_s"] =
        benchmark::Counter(double(applied), benchmark::Counter::kIsRate);
    state.counters["stored_from_event"] = double(news) / double(state.iterations());
}
// Each iteration adds 30,000 new message ids to the same history, so the fixed count also limits
// how far it grows.
BENCHMARK(BM_ApplyUpdates)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

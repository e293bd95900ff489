// The conversation list over a store of 10 000 conversations and 100 000 messages (one in ten a
// group chat with emoji in its name), with the program's skin and renderer, on an offscreen list
// of 300 × 600:
//
// - one more page (LoadMoreDialogs) with 0, 1 000, 5 000 and 9 000 rows already loaded, with the
//   store's share of it (the page and queue reads) as store_us;
// - a new unread message moving the bottom row to the top of 100 and of 10 000 rows;
// - read marks and flag changes on 10 000 rows;
// - one full repaint of the list grabbed into a picture, at 100 and 10 000 rows;
// - the first page (Reload) and a page halfway down, in stores of 500 and 50 000 conversations.
//
// Every case reports the median time of one call as median_us. Acceptance is by ratios on one
// machine: a page at depth 9 000 within 3× the page at depth 0, a new message at 10 000 rows
// within 5× the one at 100 rows, the repaint the same (±20 %) at both sizes, and each page at
// 50 000 conversations within 1.5× the same page at 500.

#include "client/exchanger.h"
#include "controls/skin_manager.h"
#include "controls/velto_viewer.h"
#include "conversation/dialog_list.h"
#include "foundation/message_records.h"
#include "foundation/timers.h"
#include "foundation/vk_constants.h"
#include "foundation/work_record.h"
#include "platform/dpi_scale.h"
#include "render/emoji_man.h"
#include "render/msg_render.h"
#include "store/base_sql.h"
#include "support/idle_requests.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

namespace
{

constexpr int kConversations = 10000;
constexpr int kMessagesEach = 10;
constexpr int64_t kFirstUser = 100000;
constexpr int64_t kFirstDate = 1500000000;

int64_t PeerOf(int k)
{
    return k % 10 == 0 ? ChatPeerBase + k / 10 + 1 : kFirstUser + k;
}

// The skin, the renderer and the exchanger the list reads, made once.
class Scene
{
public:
    static Scene &Get()
    {
        static Scene scene;
        return scene;
    }

    IdleRequests requests;

private:
    Scene()
    {
        SetScreenPixelsPerInch(96);
        ClearDpiCache();
        VeltoWork.FmtSettings.ShortTimeFormat = QStringLiteral("HH:mm");
        VeltoWork.FmtSettings.ShortDateFormat = QStringLiteral("dd.MM.yyyy");
        AccData.User.Id = 1;
        skins = std::make_unique<TSkinMan>();
        skins->FindSkins();
        skins->LoadSkin(QStringLiteral("Velto.uis"));
        EmojiMan = std::make_unique<TEmojiMan>(TEmojiSheetSource{nullptr, nullptr, 96});
        SetDefaultEmojiMatcher(EmojiMan.get());
        render = std::make_unique<TMsgRender>();
        MsgRender = render.get();
        exchanger = std::make_unique<TExchanger>(timers);
        Exchanger = exchanger.get();
    }

    TMultiTimers timers;
    std::unique_ptr<TSkinMan> skins;
    std::unique_ptr<TMsgRender> render;
    std::unique_ptr<TExchanger> exchanger;
};

// A store of the given size, made once and made the program's store by Get.
class Store
{
public:
    static Store &Get(int conversations = kConversations, int messagesEach = kMessagesEach)
    {
        static std::map<std::pair<int, int>, std::unique_ptr<Store>> stores;
        std::unique_ptr<Store> &store = stores[{conversations, messagesEach}];
        if (!store)
            store.reset(new Store(conversations, messagesEach));
        BaseSQL = store->base.get();
        return *store;
    }

private:
    Store(int conversations, int messagesEach)
    {
        Scene &scene = Scene::Get();
        base = std::make_unique<TBaseSQL>(dir.path());
        if (!base->OpenBase())
            std::abort();
        base->PeerCaches = &scene.requests;
        base->FetchQueue = &scene.requests;

        base->StartTransaction();
        for (int k = 0; k < conversations; ++k) {
            const int64_t peer = PeerOf(k);
            if (IsChatPeer(peer)) {
                TChatVK chat;
                chat.ChatId = PeerIdToChatId(peer);
                chat.Title = QStringLiteral("Team \U0001F680 %1").arg(k);
                base->SetChat(chat.ChatId, chat);
            }
            TUserVK user;
            user.Id = kFirstUser + k;
            user.FirstName = "First" + QString::number(k);
            user.LastName = "Last" + QString::number(k);
            user.LastUpdate = kFirstDate * 2;
            base->SetUser(user.Id, user, false);
        }
        // Conversations interleave, the newest message of conversation k the k-th newest.
        int64_t id = 0;
        for (int m = messagesEach - 1; m >= 0; --m) {
            for (int k = conversations - 1; k >= 0; --k) {
                TMessageVK msg;
                msg.Id = ++id;
                const int64_t peer = PeerOf(k);
                msg.ChatId = IsChatPeer(peer) ? PeerIdToChatId(peer) : 0;
                msg.UserId = kFirstUser + k;
                msg.Date = kFirstDate + id;
                msg.Flags = (id % 4 == 0) ? uint32_t(kMsgUnread) : 0u;
                msg.Body = QStringLiteral("A message of usual length, number %1").arg(id);
                base->SaveMessage(msg.Id, msg);
            }
        }
        base->RebuildLatest();
        if (!base->Commit())
            std::abort();
        lastId = id;
    }

public:
    int64_t lastId = 0;

private:
    QTemporaryDir dir;
    std::unique_ptr<TBaseSQL> base;
};

// A list loaded page by page until it holds at least Rows conversations.
struct Loaded {
    QWidget panel;
    std::unique_ptr<TDialogsHelper> list;

    explicit Loaded(size_t rows, int conversations = kConversations,
                    int messagesEach = kMessagesEach)
    {
        Store::Get(conversations, messagesEach);
        panel.resize(300, 600);
        list = std::make_unique<TDialogsHelper>(&panel, [] { return int64_t(0); });
        list->PointerInside = [] { return false; };
        list->Reload();
        while (list->ConversationCount() < rows && !list->EndOfBase())
            list->LoadMoreDialogs();
    }
};

double Since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
        .count();
}

void SetMedian(benchmark::State &state, std::vector<double> &us, const char *name = "median_us")
{
    if (us.empty())
        return;
    std::nth_element(us.begin(), us.begin() + ptrdiff_t(us.size() / 2), us.end());
    state.counters[name] = us[us.size() / 2];
}

void MeasurePages(benchmark::State &state, Loaded &loaded)
{
    TDialogsHelper &list = *loaded.list;
    std::vector<double> total;
    std::vector<double> store;
    for (auto _ : state) {
        // The store's share: the same reads the page makes, at the same cursor.
        auto start = std::chrono::steady_clock::now();
        TBaseSQL::TDialogList page;
        BaseSQL->LoadDialogs(&page, list.Cursor(), TDialogsHelper::kPageSize);
        BaseSQL->LoadQueuedDialogs(&page);
        store.push_back(Since(start));

        const size_t before = list.ConversationCount();
        start = std::chrono::steady_clock::now();
        list.LoadMoreDialogs();
        total.push_back(Since(start));
        if (list.ConversationCount() <= before)
            state.SkipWithError("the page added nothing");
    }
    SetMedian(state, total);
    SetMedian(state, store, "store_us");
}

void BM_PageAtDepth(benchmark::State &state)
{
    Loaded loaded(size_t(state.range(0)));
    MeasurePages(state, loaded);
}
BENCHMARK(BM_PageAtDepth)
    ->Arg(0)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(9000)
    ->Iterations(25)
    ->Unit(benchmark::kMicrosecond);

// Stores of two messages a conversation; the store's share of the first page includes the count
// the list asks for first.
void BM_FirstPageAtSize(benchmark::State &state)
{
    Loaded loaded(0, int(state.range(0)), 2);
    std::vector<double> total;
    std::vector<double> store;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        TBaseSQL::TDialogList page;
        BaseSQL->CountDialogs(0, TDialogsHelper::kPageSize);
        BaseSQL->LoadDialogs(&page, 0, TDialogsHelper::kPageSize);
        BaseSQL->LoadQueuedDialogs(&page);
        store.push_back(Since(start));
        start = std::chrono::steady_clock::now();
        loaded.list->Reload();
        total.push_back(Since(start));
        if (loaded.list->ConversationCount() == 0)
            state.SkipWithError("the first page is empty");
    }
    SetMedian(state, total);
    SetMedian(state, store, "store_us");
    Store::Get();
}
BENCHMARK(BM_FirstPageAtSize)
    ->ArgName("conversations")
    ->Arg(500)
    ->Arg(50000)
    ->Iterations(25)
    ->Unit(benchmark::kMicrosecond);

// Eight pages from a little below the middle of the list on.
void BM_PageHalfwayAtSize(benchmark::State &state)
{
    const int conversations = int(state.range(0));
    Loaded loaded(size_t(conversations / 2 - 120), conversations, 2);
    MeasurePages(state, loaded);
    Store::Get();
}
BENCHMARK(BM_PageHalfwayAtSize)
    ->ArgName("conversations")
    ->Arg(500)
    ->Arg(50000)
    ->Iterations(8)
    ->Unit(benchmark::kMicrosecond);

// Before the new messages below change what the rows show.
void BM_Repaint(benchmark::State &state)
{
    Loaded loaded(size_t(state.range(0)));
    TVeltoViewer &view = *loaded.list->List();
    view.SetOffsetY(int32_t(-view.RangeY() / 2));
    QImage picture(view.size(), QImage::Format_ARGB32_Premultiplied);
    view.render(&picture);
    std::vector<double> us;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        view.render(&picture);
        us.push_back(Since(start));
    }
    SetMedian(state, us);
}
BENCHMARK(BM_Repaint)->Arg(100)->Arg(10000)->Iterations(50)->Unit(benchmark::kMicrosecond);

void BM_NewMessageToTop(benchmark::State &state)
{
    Loaded loaded(size_t(state.range(0)));
    TDialogsHelper &list = *loaded.list;
    std::vector<double> us;
    std::vector<double> store;
    // Ids and dates go on growing across runs, which share the store.
    static int64_t id = Store::Get().lastId + 1000000;
    for (auto _ : state) {
        TVirtualNode *bottom = list.List()->GetLast();
        while (bottom && TDialogsHelper::RowOf(bottom)->Kind != kDialogRowConversation)
            bottom = list.List()->GetPrevious(bottom);
        const TDialogRow *row = TDialogsHelper::RowOf(bottom);
        TMessageVK msg;
        msg.Id = ++id;
        msg.ChatId = IsChatPeer(row->PeerId) ? PeerIdToChatId(row->PeerId) : 0;
        msg.UserId = row->UserId;
        msg.Date = kFirstDate * 2 + id;
        msg.Flags = kMsgUnread;
        msg.Body = QStringLiteral("new");
        const int64_t peer = row->PeerId;
        // Stored first, as the long poll stores it before the list hears of it.
        BaseSQL->SaveMessage(msg.Id, msg);
        BaseSQL->SetLatest(peer, msg.Id);
        auto start = std::chrono::steady_clock::now();
        list.AddNewMessage(msg);
        us.push_back(Since(start));
        // The store's share: the unread count the row reads.
        start = std::chrono::steady_clock::now();
        BaseSQL->CountUnread(peer);
        store.push_back(Since(start));
        if (TDialogsHelper::RowOf(list.List()->GetFirst())->PeerId != peer)
            state.SkipWithError("the row did not move to the top");
    }
    SetMedian(state, us);
    SetMedian(state, store, "store_us");
}
BENCHMARK(BM_NewMessageToTop)->Arg(100)->Arg(10000)->Iterations(200)->Unit(benchmark::kMicrosecond);

void BM_RowUpdates(benchmark::State &state)
{
    static Loaded loaded(kConversations);
    TDialogsHelper &list = *loaded.list;
    const int kind = int(state.range(0));
    std::vector<double> us;
    int k = 1;
    for (auto _ : state) {
        const int64_t peer = PeerOf(k);
        const TDialogRow *row = list.FindRow(peer);
        const auto start = std::chrono::steady_clock::now();
        if (kind == 0)
            list.MarkRead(peer, row->MsgId, false);
        else
            list.UpdateMessageFlags(row->MsgId, row->Flags ^ kMsgImportant);
        us.push_back(Since(start));
        k = (k + 37) % kConversations;
    }
    SetMedian(state, us);
}
// 0 MarkRead, 1 UpdateMessageFlags.
BENCHMARK(BM_RowUpdates)->Arg(0)->Arg(1)->Iterations(300)->Unit(benchmark::kMicrosecond);

} // namespace

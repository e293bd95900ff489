// The first sync of an account into an empty profile, end to end: sign-in, the account answer,
// the whole conversation list page by page (the program's own list, scrolled to its end), then the
// newest 100 messages of each of the 500 conversations, 50 000 messages in all, each answer
// going over HTTPS from the service double on 127.0.0.1 through the request manager, the answer
// parser and the encrypted store. Reports wall time, the main thread's CPU time during the sync
// (main_cpu_s: reading the answers and storing them; the harness sleeps between events), the
// process's peak resident memory (which includes the double's own copy of the account) and the
// bytes the profile takes on disk. Left out: the double's building of the account, the start of
// the core and its end.
//
// Run twice. With the service's hold, each API worker keeps every call that long after its
// transfer, so the wall time is bounded below by floor_s = API calls x hold / API workers;
// floor_ratio is the wall time over that floor. With no hold the wall time is the client's own
// cost (plus the double's serving, on its own threads), given as messages_per_s.

#include "client/request_scheduler.h"
#include "support/core_harness.h"

#include <benchmark/benchmark.h>

#include <QDirIterator>
#include <QFileInfo>

#include <sys/resource.h>

#include <ctime>

namespace
{

using torva::test::CoreHarness;
using torva::test::ServiceDouble;

constexpr int kConversations = 500;
constexpr int kChats = 50; // one conversation in ten
constexpr int kPerConversation = 100;
constexpr int64_t kFirstUser = 1000;

int64_t PeerOf(int conversation)
{
    return conversation < kChats ? ServiceDouble::kChatBase + 1 + conversation
                                 : kFirstUser + conversation;
}

// Messages interleaved across conversations, as a real account's arrive.
void SeedAccount(ServiceDouble &service)
{
    for (int i = 0; i < kConversations; ++i) {
        const int64_t user = kFirstUser + i;
        service.AddUser({user, "First" + std::to_string(i), "Last" + std::to_string(i),
                         "https://sun1.userapi.com/pics/u" + std::to_string(i), 1 + i % 2});
    }
    for (int i = 0; i < kChats; ++i)
        service.AddChat({1 + i,
                         "Chat number " + std::to_string(i),
                         kFirstUser + kChats + i,
                         {CoreHarness::kSelf, kFirstUser + kChats + i, kFirstUser + kChats + i + 1},
                         ""});
    for (int m = 0; m < kPerConversation; ++m) {
        for (int c = 0; c < kConversations; ++c) {
            const int64_t peer = PeerOf(c);
            const bool out = (m + c) % 3 == 0;
            const int64_t author = c < kChats ? kFirstUser + kChats + c + (m % 2) : peer;
            service.AddMessage({0, peer, author, 0, out, false,
                                "Message " + std::to_string(m) + " of conversation " +
                                    std::to_string(c) + ": see you at the usual place at " +
                                    std::to_string(10 + m % 12) + " o'clock",
                                "", 0, 0});
        }
    }
}

int64_t FolderBytes(const QString &folder)
{
    int64_t bytes = 0;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        bytes += QFileInfo(it.next()).size();
    return bytes;
}

double MainThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

int ApiWorkers()
{
    int workers = 0;
    for (int32_t i = 0; i < kHttpsThreadCount; ++i)
        workers += ThreadClassOfIndex(i) == tcApi ? 1 : 0;
    return workers;
}

int64_t PeakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void FirstSync(benchmark::State &state)
{
    const std::chrono::milliseconds hold(state.range(0));
    int64_t diskBytes = 0;
    int64_t stored = 0;
    size_t apiCalls = 0;
    double wallSeconds = 0;
    double mainCpuSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto harness = std::make_unique<CoreHarness>();
        harness->callHold = hold;
        SeedAccount(*harness->service);
        if (!harness->Start()) {
            state.SkipWithError("the core did not start");
            break;
        }
        CoreHarness &h = *harness;
        state.ResumeTiming();
        const auto wallStart = std::chrono::steady_clock::now();
        const double cpuStart = MainThreadCpuSeconds();

        h.SignIn();
        bool ok = h.RunUntil([&] { return h.Window().ListShown(); }, 60000);
        // Further pages as the list asks for them when the user scrolls to its end.
        TDialogsHelper &dialogs = h.Window().DialogList();
        while (ok && !dialogs.NoMore()) {
            const size_t shown = dialogs.ConversationCount();
            dialogs.List()->ScrollToBottom();
            ok = h.RunUntil([&] { return dialogs.ConversationCount() > shown || dialogs.NoMore(); },
                            60000);
        }
        std::vector<TDialogVK> list;
        BaseSQL->LoadDialogs(&list, 0, kConversations + 1);
        for (const TDialogVK &dialog : list)
            TMethodsVK::MessagesGetHistory(dialog.PeerId, 0, kPerConversation);
        ok = ok && h.RunUntil([&] { return h.Window().histories == kConversations; }, 600000);
        mainCpuSeconds = MainThreadCpuSeconds() - cpuStart;
        wallSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();

        state.PauseTiming();
        if (!ok) {
            state.SkipWithError("the sync did not finish");
            break;
        }
        stored = h.Scalar(QStringLiteral("SELECT COUNT(*) FROM messages"));
        apiCalls = 0;
        for (const torva::test::ServiceCall &call : h.service->Calls())
            apiCalls += call.Endpoint == "method" ? 1 : 0;
        const QString folder = h.ProfileFolder();
        h.DestroyCore();
        diskBytes = FolderBytes(folder);
        harness.reset();
        state.ResumeTiming();
    }
    state.counters["stored_messages"] = double(stored);
    state.counters["api_calls"] = double(apiCalls);
    state.counters["main_cpu_s"] = mainCpuSeconds;
    state.counters["messages_per_s"] = wallSeconds > 0 ? double(stored) / wallSeconds : 0;
    if (hold.count() > 0) {
        const double floor =
            double(apiCalls) * std::chrono::duration<double>(hold).count() / ApiWorkers();
        state.counters["floor_s"] = floor;
        state.counters["floor_ratio"] = wallSeconds / floor;
    }
    state.counters["disk_MB"] = double(diskBytes) / (1024.0 * 1024.0);
    state.counters["peak_rss_MB"] = double(PeakRssKb()) / 1024.0;
}
// The argument: the hold of each API call in milliseconds.
BENCHMARK(FirstSync)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->ArgName("hold_ms")
    ->Arg(int64_t(kServiceCallHold.count()))
    ->Arg(0);

} // namespace

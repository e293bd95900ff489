// The message view in the real main window over the program's controller (no network needed):
//  - open_200k: opening a conversation of 200 000 stored messages, from the switch to the first
//    painted picture of the view (the newest page read from the encrypted store, measured, laid
//    out and painted);
//  - new_message_240: a new message arriving at the bottom of a view that holds about 240 rows,
//    from the call to the painted picture (append, trim of the top, measuring, painting).
// Targets: under 30 ms and under 8 ms. Each benchmark fills its own store before the timing.

#include "conversation/message_view.h"
#include "support/core_harness.h"
#include "support/stored_conversation.h"
#include "support/view_window.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <optional>

namespace
{

using torva::test::CoreHarness;

constexpr int64_t kPeer = 200;
constexpr int64_t kStored = 200000;

struct ViewRun {
    CoreHarness harness;
    std::optional<ViewWindow> main;
    bool ok = false;

    ViewRun()
    {
        harness.withWindow = false;
        if (!harness.Start())
            return;
        StoreConversation(kPeer, kStored);
        main.emplace();
        ok = true;
    }

    TViewerHelper &View() { return main->View(); }

    void Open(int64_t peer)
    {
        main->window->OpenConversation(peer);
        View().DeferredLoadTick();
    }

    // The view as the screen would show it.
    void Paint() { benchmark::DoNotOptimize(View().List()->grab()); }
};

void OpenConversation200k(benchmark::State &state)
{
    ViewRun run;
    if (!run.ok) {
        state.SkipWithError("the core did not start");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        run.Open(0);
        QCoreApplication::processEvents();
        state.ResumeTiming();
        run.Open(kPeer);
        run.Paint();
    }
    state.counters["rows"] = double(run.View().List()->TotalCount());
}
BENCHMARK(OpenConversation200k)->Unit(benchmark::kMillisecond)->Iterations(20);

void NewMessageWith240Rows(benchmark::State &state)
{
    ViewRun run;
    if (!run.ok) {
        state.SkipWithError("the core did not start");
        return;
    }
    run.Open(kPeer);
    TVeltoViewer &list = *run.View().List();
    // Read pages until the view holds the rows a long reading session keeps.
    while (list.TotalCount() < TViewerHelper::kKeptRows) {
        list.SetOffsetY(0);
        run.View().CheckLoadMore();
    }
    list.ScrollToBottom();
    run.Paint();
    int64_t next = kStored + 1;
    for (auto _ : state) {
        state.PauseTiming();
        auto msg = std::make_unique<TMessageVK>();
        msg->Id = next;
        msg->UserId = kPeer;
        msg->Date = 1600000000 + next * 60;
        msg->Body = QStringLiteral("a new message arrives while the conversation is open");
        ++next;
        state.ResumeTiming();
        run.View().AddNewMessage(msg);
        run.Paint();
    }
    state.counters["rows"] = double(list.TotalCount());
}
BENCHMARK(NewMessageWith240Rows)->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace

// How long the window's event loop goes without a turn (longest_gap_ms), and the most processor
// time the window's thread spends in one turn (longest_turn_cpu_ms), while something is used for
// the first time in a fresh program (controller, store, emoji catalogue, main window):
//  - FirstLargeEmoji/<dpi>: an emoji-only message arrives in an open conversation, the first draw
//    from the large emoji sheet, until the sheet is held and the view has painted again;
//  - PickerFirstOpen/<dpi>: the emoji picker opens for the first time, until the large sheet is
//    held and its grid has painted again;
//  - Open200k: a conversation of 200 000 stored messages opens as a click opens it (its page is
//    read when the view's load timer fires), until its messages are painted.
// Each run ends 300 ms after its goal, so that what the goal sets going (a repaint, paging
// checks, read marks) is measured too. Target: every gap under 50 ms, one frame at 20 fps.
// Run by hand: build/bin/first_use_gap_bench --benchmark_repetitions=3

#include "conversation/emoji_picker.h"
#include "conversation/emoji_grid.h"
#include "conversation/message_view.h"
#include "controls/velto_viewer.h"
#include "platform/dpi_scale.h"
#include "render/emoji_man.h"
#include "support/core_harness.h"
#include "support/event_loop_gap.h"
#include "support/stored_conversation.h"
#include "support/view_window.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace
{

using torva::test::CoreHarness;

constexpr int64_t kPeer = 200;
constexpr int kTimeoutMs = 30000;
constexpr int kAfterGoalMs = 300;

// Counts the paints of a widget, and those that began when `ready` held.
class PaintWatch : public QObject
{
public:
    PaintWatch(QWidget *widget, std::function<bool()> ready)
        : Widget(widget), Ready(std::move(ready))
    {
        Widget->installEventFilter(this);
    }
    ~PaintWatch() override { Widget->removeEventFilter(this); }

    int Paints = 0;
    int ReadyPaints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++Paints;
            ReadyPaints += Ready();
        }
        return false;
    }

private:
    QWidget *Widget;
    std::function<bool()> Ready;
};

bool LargeSheetHeld()
{
    return EmojiMan && EmojiMan->IsLargeSheetDecoded();
}

struct Gaps {
    // The longest time between two turns of the event loop, and the most processor time the
    // window's thread spent in one turn: on a busy machine the first is the second plus the time
    // other processes had the processor, and the second is what this program makes the window
    // wait. -1 when the goal was not reached in time.
    double LongestMs = -1;
    double LongestCpuMs = -1;
    // In the longest turn: how often the window's thread waited, and how often it was preempted.
    int64_t Waits = 0;
    int64_t Preemptions = 0;
};

// Runs the event loop from `begin` (run in a turn of its own) until `goal` holds and then
// kAfterGoalMs more, measuring the turns with a zero timer that ticks on every turn.
Gaps MeasureTurns(const std::function<void()> &begin, const std::function<bool()> &goal)
{
    QElapsedTimer clock;
    clock.start();
    EventLoopGap gap;
    QTimer::singleShot(0, begin);
    int64_t reachedMs = -1;
    while (clock.elapsed() < kTimeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (reachedMs < 0 && goal())
            reachedMs = clock.elapsed();
        if (reachedMs >= 0 && clock.elapsed() - reachedMs >= kAfterGoalMs)
            break;
    }
    if (reachedMs < 0)
        return {};
    return {gap.longestMs(), gap.longestCpuMs(), gap.waitsInLongest(), gap.preemptionsInLongest()};
}

// The program at a screen density: its catalogue chooses its sheets by it when it is made.
struct Program {
    CoreHarness harness;
    int32_t savedPpi = ScreenPixelsPerInch();
    bool ok = false;

    explicit Program(int32_t ppi, bool withWindow)
    {
        SetScreenPixelsPerInch(ppi);
        ClearDpiCache();
        harness.withWindow = withWindow;
        ok = harness.Start() && EmojiMan;
    }

    ~Program()
    {
        harness.DestroyCore();
        SetScreenPixelsPerInch(savedPpi);
        ClearDpiCache();
    }
};

void Report(benchmark::State &state, const Gaps &gaps)
{
    if (gaps.LongestMs < 0)
        state.SkipWithError("the goal was not reached in time");
    state.counters["longest_gap_ms"] = gaps.LongestMs;
    state.counters["longest_turn_cpu_ms"] = gaps.LongestCpuMs;
    state.counters["waits_in_longest"] = double(gaps.Waits);
    state.counters["preempted_in_longest"] = double(gaps.Preemptions);
}

void FirstLargeEmoji(benchmark::State &state)
{
    for (auto _ : state) {
        Program program(int32_t(state.range(0)), false);
        if (!program.ok) {
            state.SkipWithError("the controller did not start");
            return;
        }
        StoreConversation(kPeer, 30);
        ViewWindow main;
        main.window->OpenConversation(kPeer);
        main.View().DeferredLoadTick();
        PaintWatch watch(main.View().List(), LargeSheetHeld);
        while (watch.Paints == 0)
            QCoreApplication::processEvents();
        if (EmojiMan->IsLargeSheetDecoded()) {
            state.SkipWithError("the large sheet was held before its first use");
            return;
        }
        watch.Paints = watch.ReadyPaints = 0;
        const Gaps gaps = MeasureTurns(
            [&] {
                auto msg = std::make_unique<TMessageVK>();
                msg->Id = 31;
                msg->UserId = kPeer;
                msg->Date = 1600000000 + 31 * 60;
                msg->Body = QString::fromUcs4(U"\U0001F600\U0001F389\U0001F44D");
                main.View().AddNewMessage(msg);
            },
            [&] { return EmojiMan->IsLargeSheetDecoded() && watch.Paints > 0; });
        Report(state, gaps);
        // A paint that begins with the sheet held: one that had to decode it has none.
        state.counters["paints_with_large_sheet"] = watch.ReadyPaints;
    }
}
BENCHMARK(FirstLargeEmoji)->Arg(96)->Arg(192)->Unit(benchmark::kMillisecond)->Iterations(1);

void PickerFirstOpen(benchmark::State &state)
{
    for (auto _ : state) {
        Program program(int32_t(state.range(0)), true);
        if (!program.ok) {
            state.SkipWithError("the controller did not start");
            return;
        }
        TSmilesHelper picker;
        std::unique_ptr<PaintWatch> watch;
        const Gaps gaps = MeasureTurns(
            [&] {
                picker.ShowAt(QRect(900, 700, 44, 44), false);
                watch = std::make_unique<PaintWatch>(picker.Form()->EmojiUI->Grid(),
                                                     LargeSheetHeld);
            },
            [&] { return watch && EmojiMan->IsLargeSheetDecoded() && watch->Paints > 0; });
        Report(state, gaps);
        state.counters["paints_with_large_sheet"] = watch ? watch->ReadyPaints : 0;
        watch.reset();
        picker.Hide();
    }
}
BENCHMARK(PickerFirstOpen)->Arg(96)->Arg(192)->Unit(benchmark::kMillisecond)->Iterations(1);

void Open200k(benchmark::State &state)
{
    for (auto _ : state) {
        Program program(96, false);
        if (!program.ok) {
            state.SkipWithError("the controller did not start");
            return;
        }
        StoreConversation(kPeer, 200000);
        ViewWindow main;
        PaintWatch watch(main.View().List(), [&] { return main.View().List()->TotalCount() > 1; });
        QCoreApplication::processEvents();
        const Gaps gaps = MeasureTurns([&] { main.window->OpenConversation(kPeer); },
                                      [&] { return watch.ReadyPaints > 0; });
        Report(state, gaps);
        state.counters["rows"] = double(main.View().List()->TotalCount());
    }
}
BENCHMARK(Open200k)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

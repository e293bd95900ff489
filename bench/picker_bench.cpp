// The emoji and sticker picker: opening it the first time (the window and its emoji grid are
// made then) and again, each until the window has painted, and one scroll step of the full emoji
// grid with its repaint. The controller runs, so that the picker has the program's skin, emoji
// catalogue, texts and options. Goals: first open under 60 ms, again under 10 ms.
#include "support/core_harness.h"

#include "controls/velto_viewer.h"
#include "conversation/emoji_grid.h"
#include "conversation/emoji_picker.h"
#include "render/emoji_man.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <memory>

namespace
{

using torva::test::CoreHarness;

const QRect kSmileButton(900, 700, 44, 44);

// Counts the paints of a widget.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

std::unique_ptr<CoreHarness> StartCore(benchmark::State &state)
{
    auto harness = std::make_unique<CoreHarness>();
    if (!harness->Start()) {
        state.SkipWithError("the controller did not start");
        return nullptr;
    }
    return harness;
}

// Shows the picker and runs the events until its emoji grid has painted; false when it did not.
bool OpenAndPaint(TSmilesHelper &picker)
{
    picker.ShowAt(kSmileButton, false);
    PaintCounter counter;
    TVeltoViewer *grid = picker.Form()->EmojiUI->Grid();
    grid->installEventFilter(&counter);
    for (int i = 0; i < 20 && counter.paints == 0; ++i)
        QCoreApplication::processEvents();
    grid->removeEventFilter(&counter);
    return counter.paints > 0;
}

// The very first open of the process: it sets the large emoji sheet's decoding going on a worker
// and paints meanwhile with the small sheet scaled. The decoding alone, of a separate catalogue,
// is counted on its own (sheet_ms), from the request to the hand-over.
void FirstOpenInProcess(benchmark::State &state)
{
    auto harness = StartCore(state);
    if (!harness || !EmojiMan)
        return;
    const TEmojiMan separate;
    QElapsedTimer alone;
    alone.start();
    separate.GetSheet(1);
    while (!separate.IsLargeSheetDecoded() && alone.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    state.counters["sheet_ms"] = double(alone.nsecsElapsed()) / 1e6;
    for (auto _ : state) {
        TSmilesHelper picker;
        if (!OpenAndPaint(picker))
            state.SkipWithError("the picker did not paint");
        state.PauseTiming();
        picker.Hide();
        state.ResumeTiming();
    }
}

void FirstOpen(benchmark::State &state)
{
    auto harness = StartCore(state);
    if (!harness)
        return;
    {
        TSmilesHelper warm;
        OpenAndPaint(warm);
    }
    for (auto _ : state) {
        auto picker = std::make_unique<TSmilesHelper>();
        if (!OpenAndPaint(*picker))
            state.SkipWithError("the picker did not paint");
        state.PauseTiming();
        picker.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

void OpenAgain(benchmark::State &state)
{
    auto harness = StartCore(state);
    if (!harness)
        return;
    TSmilesHelper picker;
    OpenAndPaint(picker);
    for (auto _ : state) {
        state.PauseTiming();
        picker.Hide();
        QCoreApplication::processEvents();
        state.ResumeTiming();
        if (!OpenAndPaint(picker))
            state.SkipWithError("the picker did not paint");
    }
}

// One row down the full grid, painted; back to the top at the end.
void EmojiGridScrollStep(benchmark::State &state)
{
    auto harness = StartCore(state);
    if (!harness)
        return;
    TSmilesHelper picker;
    OpenAndPaint(picker);
    TEmojiUI &emoji = *picker.Form()->EmojiUI;
    TVeltoViewer *grid = emoji.Grid();
    PaintCounter counter;
    grid->installEventFilter(&counter);
    int64_t missed = 0;
    for (auto _ : state) {
        const int32_t before = grid->OffsetY();
        grid->SetOffsetY(before - emoji.CellSize());
        if (grid->OffsetY() == before)
            grid->SetOffsetY(0);
        const int paints = counter.paints;
        grid->repaint();
        missed += counter.paints == paints;
    }
    grid->removeEventFilter(&counter);
    state.counters["rows"] = double(grid->TotalCount());
    state.counters["missed_paints"] = double(missed);
}

} // namespace

BENCHMARK(FirstOpenInProcess)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(FirstOpen)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(OpenAgain)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(EmojiGridScrollStep)->Unit(benchmark::kMillisecond)->MinTime(2.0);

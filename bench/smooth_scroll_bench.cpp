// One step of a smooth wheel glide as a list runs it every 7 ms: the step over a queue of
// quickly turned notches, the new position stored in the vertical bar, and the bar painted again
// (hovered, so the thumb is composited). The step must stay far below its 7 ms period.
#include "controls/own_scroll_bar.h"
#include "controls/smooth_scroll.h"
#include "foundation/ticks.h"
#include "platform/canvas.h"


#include <algorithm>

#include <benchmark/benchmark.h>

namespace
{

// A list of 400 × 800 pixels over content of a million pixels.
struct BenchList : TScrollBarOwner {
    TOwnScrollWnd bars{*this};
    QRect frame{0, 0, 400, 800};
    void ScrollBarEvent(int, int) override {}
    void ScrollBarFrameChanged() override
    {
        bars.CalcClientRect(frame, frame.adjusted(1, 1, -1, -1));
    }
    void RepaintScrollBars() override {}
    QPoint ScrollBarCursorPos() const override { return QPoint(395, 400); }
    bool ScrollBarPressHeld() const override { return true; }
};

void SmoothScrollPulse(benchmark::State &state)
{
    int64_t now = 1'000'000;
    SetTicksSource([&now] { return now; });
    BenchList list;
    list.bars.Look.RoundedThumb = 1;
    list.bars.ApplyMetrics();
    list.bars.ShowScrollBar(SB_VERT, true);
    TScrollInfo info{SIF_RANGE | SIF_PAGE | SIF_POS, 0, 1'000'000, 799, 0, 0};
    list.bars.SetScrollInfo(SB_VERT, info, true);
    list.bars.NonClientMouseMove(TScrollHit::Vert);
    Bitmap picture(400, 800, pf32bit);
    Canvas canvas(picture);
    int32_t offset = 0;
    TSmoothScroll scroller;
    scroller.OnScroll = [&](TSmoothScroll *, QPoint delta) {
        offset = std::clamp(offset - delta.y(), 0, 1'000'000 - 799);
        TScrollInfo pos{SIF_POS, 0, 0, 0, offset, 0};
        list.bars.SetScrollInfo(SB_VERT, pos, true);
        list.bars.PaintBars(canvas);
    };
    for (auto _ : state) {
        state.PauseTiming();
        if (scroller.Vars().Queue.size() < 4) {
            scroller.AddWheel(-120, 1);
            now += 8;
        }
        now += TSmoothScroll::StepInterval;
        state.ResumeTiming();
        scroller.Step();
    }
    SetTicksSource({});
}
BENCHMARK(SmoothScrollPulse)->Unit(benchmark::kMicrosecond);

} // namespace

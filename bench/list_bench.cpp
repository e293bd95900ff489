// The list under every list of the program, over rows of varied heights: a full paint of one
// screen, one smooth-scroll step with the repaint it causes, and a thousand rows inserted at the
// top inside an update bracket, each at 1 000, 10 000 and 100 000 rows. The rows outside the
// screen must not make any of them slower.
#include "controls/smooth_scroll.h"
#include "controls/velto_viewer.h"
#include "foundation/ticks.h"

#include <QImage>

#include <benchmark/benchmark.h>

#include <memory>

namespace
{

struct BenchRow : TNodeData {
    int32_t Height = 0;
    QString Text;
};

int32_t HeightOf(int64_t i)
{
    return 24 + int32_t((i * 37) % 90);
}

// A list of 800 × 600 with Rows rows, scrolled to the middle, every row painted with a fill and a
// line of text.
struct BenchList {
    std::unique_ptr<TVeltoViewer> list;
    QImage screen{800, 600, QImage::Format_ARGB32_Premultiplied};
    int64_t added = 0;

    explicit BenchList(int64_t rows)
    {
        list = std::make_unique<TVeltoViewer>(nullptr, true);
        list->Options = toVariableNodeHeight | toStaticBackground;
        list->SetScrollBars(TScrollBarsKind::Vertical, true);
        list->resize(screen.size());
        list->NodeDataFactory = [] { return std::make_unique<BenchRow>(); };
        list->OnMeasureItem = [](TVeltoViewer *, Canvas &, TVirtualNode *node, int32_t &height) {
            height = node->GetData<BenchRow>()->Height;
        };
        list->OnDrawNode = [](TVeltoViewer *, const TVTPaintInfo &info) {
            const auto *row = info.Node->GetData<BenchRow>();
            info.Canvas->fillRect(info.CellRect.adjusted(4, 2, -4, -2), RGBColor(230, 236, 245));
            QRect text = info.CellRect.adjusted(10, 4, -10, -4);
            info.Canvas->drawText(row->Text, text, DT_SINGLELINE | DT_END_ELLIPSIS);
        };
        list->BeginUpdate();
        for (int64_t i = 0; i < rows; ++i)
            Add(false);
        list->EndUpdate();
        list->SetOffsetY(int32_t(-list->RangeY() / 2));
        Paint();
        list->SetOffsetY(int32_t(-list->RangeY() / 2));
    }

    void Add(bool atTop)
    {
        TVirtualNode *node =
            atTop ? list->InsertNode(nullptr, TAttachMode::AddChildFirst) : list->AddChild();
        auto *row = node->GetData<BenchRow>();
        row->Height = HeightOf(added);
        row->Text = QString("Row %1 with a line of text").arg(added);
        ++added;
    }

    void Paint() { list->render(&screen); }
};

void ListScreenPaint(benchmark::State &state)
{
    BenchList bench(state.range(0));
    for (auto _ : state)
        bench.Paint();
}
BENCHMARK(ListScreenPaint)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void ListSmoothScrollStep(benchmark::State &state)
{
    int64_t now = 1'000'000;
    SetTicksSource([&now] { return now; });
    BenchList bench(state.range(0));
    TSmoothScroll *scroller = bench.list->SmoothScroller();
    int direction = -120;
    for (auto _ : state) {
        state.PauseTiming();
        if (scroller->Vars().Queue.size() < 2) {
            if (bench.list->IsAtBottom() || bench.list->OffsetY() == 0)
                direction = -direction;
            scroller->AddWheel(direction, 1);
        }
        now += TSmoothScroll::StepInterval;
        state.ResumeTiming();
        scroller->Step();
        bench.Paint();
    }
    SetTicksSource({});
}
BENCHMARK(ListSmoothScrollStep)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void ListInsertAtTop(benchmark::State &state)
{
    BenchList bench(state.range(0));
    for (auto _ : state) {
        bench.list->BeginUpdate();
        for (int i = 0; i < 1000; ++i)
            bench.Add(true);
        bench.list->EndUpdate();
        state.PauseTiming();
        bench.list->BeginUpdate();
        for (int i = 0; i < 1000; ++i)
            bench.list->DeleteNode(bench.list->GetFirst());
        bench.list->EndUpdate();
        state.ResumeTiming();
    }
}
BENCHMARK(ListInsertAtTop)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

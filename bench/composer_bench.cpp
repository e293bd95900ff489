// A key typed into the composer of the program's main window, from the key event to the composer
// repainted: the window's own paint of what the key changed, the panel's height check included.
// The controller runs against the service double, signed in, so that the composer has its skin,
// texts, emoji catalogue and options, and the open conversation holds the rows a long reading
// session keeps in the message view. Goal: 8 ms per key.
#include "support/core_harness.h"
#include "support/stored_conversation.h"

#include "controls/mirn_panel.h"
#include "conversation/composer.h"
#include "conversation/composer_editor.h"
#include "conversation/message_view.h"
#include "shell/main_window.h"

#include <QCoreApplication>
#include <QKeyEvent>

#include <benchmark/benchmark.h>

#include <memory>

namespace
{

using torva::test::CoreHarness;

constexpr int64_t kPeer = 200;

// Counts the paints of the composer's text area.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

void KeyToRepaint(benchmark::State &state)
{
    CoreHarness harness;
    if (!harness.Start()) {
        state.SkipWithError("the controller did not start");
        return;
    }
    harness.SignIn();
    if (!harness.RunUntil([&] { return harness.Window().ListShown(); }, 30000)) {
        state.SkipWithError("no sign-in");
        return;
    }
    StoreConversation(kPeer, 400);
    auto window = std::make_unique<TfrmVelto>();
    window->resize(900, 700);
    window->PanelSignBox->hide();
    window->PanelContChat->show();
    window->show();
    QCoreApplication::processEvents();
    auto *composer = dynamic_cast<TEditorHelper *>(window->Areas.Editor.get());
    auto *view = dynamic_cast<TViewerHelper *>(window->Areas.Viewer.get());
    if (!composer || !view) {
        state.SkipWithError("the window has no composer or no message view");
        return;
    }
    window->OpenConversation(kPeer);
    view->DeferredLoadTick();
    TVeltoViewer &rows = *view->List();
    while (rows.TotalCount() < TViewerHelper::kKeptRows) {
        const size_t before = rows.TotalCount();
        rows.SetOffsetY(0);
        view->CheckLoadMore();
        QCoreApplication::processEvents();
        if (rows.TotalCount() == before) {
            state.SkipWithError("the view stopped paging");
            return;
        }
    }
    rows.ScrollToBottom();
    QCoreApplication::processEvents();
    TVeltoEditor *editor = composer->Editor();
    editor->setFocus();
    PaintCounter counter;
    editor->viewport()->installEventFilter(&counter);
    const QString letters = QStringLiteral("lorem ipsum dolor sit amet ");
    int64_t typed = 0;
    int64_t missedPaints = 0;
    for (auto _ : state) {
        const QString ch = letters.mid(int(typed % letters.size()), 1);
        const Qt::Key key = ch == u" " ? Qt::Key_Space : Qt::Key(ch[0].toUpper().unicode());
        const int before = counter.paints;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, ch);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, ch);
        QCoreApplication::sendEvent(editor, &press);
        QCoreApplication::sendEvent(editor, &release);
        QCoreApplication::processEvents();
        missedPaints += counter.paints == before;
        if (++typed % 300 == 0) {
            // A message's worth of text: it goes, as after Enter, outside the timing.
            state.PauseTiming();
            editor->clear();
            QCoreApplication::processEvents();
            state.ResumeTiming();
        }
    }
    state.counters["missed_paints"] = double(missedPaints);
    state.counters["view_rows"] = double(rows.TotalCount());
    editor->removeEventFilter(&counter);
    window.reset();
}

} // namespace

BENCHMARK(KeyToRepaint)->Unit(benchmark::kMillisecond)->MinTime(3.0);

#include "control_fixture.h"
#include "controls/hint_manager.h"
#include "controls/hint_text_hook.h"
#include "controls/hint_window.h"
#include "foundation/ticks.h"
#include "list_fixture.h"
#include "platform/canvas.h"
#include "platform/dpi_scale.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

using namespace torva::test;

namespace
{

class VeltoHintWindow : public ControlTest
{
};
class HintManager : public ControlTest
{
protected:
    void SetUp() override
    {
        ControlTest::SetUp();
        SetTicksSource([this] { return now; });
        TVeltoHintWindow::CursorPosition = [] { return std::optional<QPoint>(QPoint(100, 100)); };
    }
    void TearDown() override
    {
        SetTicksSource({});
        TVeltoHintWindow::CursorPosition = SavedCursor;
        // As the program does at its end, before Qt tears its widgets down.
        THintManager::FreeApplication();
        ControlTest::TearDown();
    }
    void Enter(QWidget *widget)
    {
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QCoreApplication::sendEvent(widget, &enter);
    }
    // Runs the clock on and lets the manager look at its pauses.
    bool ShowingAfter(int64_t ms)
    {
        now += ms;
        THintManager::Application()->CheckTimers();
        return THintManager::Application()->HintShowing();
    }

    static inline std::optional<QPoint> (*SavedCursor)() = TVeltoHintWindow::CursorPosition;
    int64_t now = 10'000'000;
};

// A measuring painter that says every text is 100 × 30.
void FixedPainter(Canvas &, const QRect &rect, const QString &, uint8_t, QRect *out)
{
    if (out != nullptr)
        *out = QRect(rect.topLeft(), QSize(100, 30));
}

// A painter that draws as the renderer's does: through the canvas, in its brush.
void CanvasPainter(Canvas &canvas, const QRect &rect, const QString &text, uint8_t flags,
                   QRect *out)
{
    constexpr uint8_t kMeasureOnly = 4;
    if (flags & kMeasureOnly) {
        if (out != nullptr)
            *out = QRect(rect.topLeft(), canvas.textExtent(text));
        return;
    }
    canvas.textOut(rect.x(), rect.y(), text);
}

} // namespace

// The text, drawn by the renderer's painter or the plain fallback, lies on the hint's own colour:
// no box of the canvas's white brush behind it.
TEST_F(VeltoHintWindow, TextIsDrawnOnTheHintsOwnColour)
{
    const THintTextPainter saved = HintTextPainter;
    for (const THintTextPainter painter : {&CanvasPainter, THintTextPainter(nullptr)}) {
        SCOPED_TRACE(painter != nullptr ? "renderer" : "plain");
        HintTextPainter = painter;
        TVeltoHintWindow window;
        const QRect size = window.CalcHintRect("Conversation details");
        window.ActivateHint(size, "Conversation details");
        QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(0);
        window.render(&image);
        int inked = 0, white = 0;
        for (int y = 1; y < image.height() - 1; ++y)
            for (int x = 1; x < image.width() - 1; ++x) {
                inked += RgbAt(image, x, y) != RgbOf(SystemColor(COLOR_INFOBK));
                white += RgbAt(image, x, y) == RgbOf(clWhite);
            }
        EXPECT_GT(inked, 10) << "the text is drawn";
        EXPECT_EQ(white, 0);
    }
    HintTextPainter = saved;
}

// A monitor of 1000 × 800 at the origin, a hint of 200 × 50, the cursor 18 px tall.
TEST_F(VeltoHintWindow, PlacementKeepsTheHintOnTheMonitorAndOffTheCursor)
{
    const QRect monitor(0, 0, 1000, 800);
    const struct {
        const char *name;
        QPoint cursor;
        QSize size;
        QRect expected;
    } cases[] = {
        {"below the cursor", {100, 100}, {200, 50}, {100, 118, 200, 50}},
        {"near the right edge: left of the cursor", {900, 100}, {200, 50}, {700, 118, 200, 50}},
        {"near the bottom edge: above the cursor", {100, 790}, {200, 50}, {100, 740, 200, 50}},
        {"5 px above the bottom edge", {100, 795}, {200, 50}, {100, 745, 200, 50}},
        {"wider than the monitor: cut", {100, 100}, {1500, 50}, {0, 118, 1000, 50}},
    };
    for (const auto &c : cases) {
        const QRect passed(c.cursor + QPoint(0, 18), c.size);
        EXPECT_EQ(PlaceHint(passed, c.cursor, 18, monitor), c.expected) << c.name;
    }
    // Without a cursor the proposed rectangle stands, even though its corner is where the cursor
    // would be.
    EXPECT_EQ(PlaceHint(QRect(50, 60, 200, 50), std::nullopt, 18, monitor), QRect(50, 60, 200, 50));
}

TEST_F(VeltoHintWindow, AMonitorIsFoundEvenBelowTheLowestScreen)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect g = screen->geometry();
    EXPECT_EQ(HintMonitor(QPoint(g.center().x(), g.bottom() + 40)), g);
    const QRect placed = PlaceHint(QRect(QPoint(g.left() + 10, g.bottom() - 5 + 18), QSize(80, 20)),
                                   QPoint(g.left() + 10, g.bottom() - 5), 18, g);
    EXPECT_EQ(placed.bottom(), g.bottom() - 5 - 1);
}

TEST_F(VeltoHintWindow, AnimationOnlyForShortTextsAfterAPause)
{
    const struct {
        int64_t gap;
        int length;
        bool animate;
    } cases[] = {
        {251, 99, true},
        {250, 99, false},
        {251, 100, false},
        {10000, 1, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ShouldAnimateHint(1000 + c.gap, 1000, QString(c.length, QChar(u'a'))), c.animate)
            << c.gap << " ms, " << c.length << " characters";
}

TEST_F(VeltoHintWindow, SizeIsTheTextWithItsMarginsWhoeverMeasures)
{
    TVeltoHintWindow window;
    const THintTextPainter saved = HintTextPainter;
    HintTextPainter = &FixedPainter;
    EXPECT_EQ(window.CalcHintRect("anything").size(), QSize(100 + 12, 30 + 5));
    HintTextPainter = nullptr;
    // The plain fallback wraps a long paragraph at 400 px and never shows the style markers.
    const QRect wrapped = window.CalcHintRect(QString("word ").repeated(200));
    EXPECT_LE(wrapped.width(), 400 + 12);
    EXPECT_GT(wrapped.height(), 2 * 12);
    const QRect marked = window.CalcHintRect(QString(QChar(1)) + "bold" + QChar(1));
    const QRect plain = window.CalcHintRect("bold");
    EXPECT_EQ(marked.size(), plain.size());
    HintTextPainter = saved;

    window.ActivateHint(plain, "bold");
    ASSERT_EQ(window.size(), plain.size());
    QImage image(plain.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(0);
    window.render(&image);
    int inked = 0;
    for (int y = 2; y < image.height() - 1; ++y)
        for (int x = ScaleByDpi(6); x < image.width() - 1; ++x)
            inked += RgbAt(image, x, y) != RgbOf(SystemColor(COLOR_INFOBK));
    EXPECT_GT(inked, 10) << "the text is drawn";
    EXPECT_EQ(RgbAt(image, 0, 0), RgbOf(SystemColor(COLOR_INFOTEXT)));
    EXPECT_EQ(RgbAt(image, plain.width() - 2, 1), RgbOf(SystemColor(COLOR_INFOBK)));
    ContactSheet sheet;
    sheet.AddRow("hint window, plain-text fallback");
    sheet.Add(image);
    sheet.Save("hint.png");
}

TEST_F(HintManager, PausesBeforeBetweenAndAfterHints)
{
    THintManager *hints = THintManager::Application();
    QWidget first, second, none;
    first.setToolTip("first");
    second.setToolTip("second");
    for (QWidget *w : {&first, &second, &none})
        w->show();

    Enter(&first);
    EXPECT_FALSE(ShowingAfter(499));
    EXPECT_TRUE(ShowingAfter(1));
    EXPECT_EQ(hints->Window()->Caption(), "first");
    // Placed just below the cursor.
    EXPECT_EQ(hints->Window()->geometry().topLeft(),
              QPoint(100, 100 + TVeltoHintWindow::MeasureCursorHeight()));

    // Moving on while it shows: the next hint after the short pause.
    Enter(&second);
    EXPECT_FALSE(hints->HintShowing());
    EXPECT_FALSE(ShowingAfter(99));
    EXPECT_TRUE(ShowingAfter(1));
    EXPECT_EQ(hints->Window()->Caption(), "second");

    // It stays for five seconds.
    EXPECT_TRUE(ShowingAfter(4999));
    EXPECT_FALSE(ShowingAfter(1));

    // A cancelled hint starts the full pause again.
    Enter(&first);
    EXPECT_TRUE(ShowingAfter(500));
    hints->CancelHint();
    EXPECT_FALSE(hints->HintShowing());
    EXPECT_FALSE(ShowingAfter(499));
    EXPECT_TRUE(ShowingAfter(1));

    // A press hides it; a control without a hint shows none.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&first, &press);
    EXPECT_FALSE(hints->HintShowing());
    EXPECT_FALSE(ShowingAfter(1000));
    Enter(&none);
    EXPECT_FALSE(ShowingAfter(1000));
}

// A list gives each row its own hint: the hint window shows, at the place below the cursor, after
// the full pause, whether the row before had no hint or another one.
TEST_F(HintManager, EachRowsHintShowsAfterThePause)
{
    THintManager *hints = THintManager::Application();
    ListHarness h;
    h.list->ShowHint = true;
    h.list->show();
    struct Row {
        const char *name;
        int64_t key;
        QString text;
    } row{};
    h.list->OnGetHintText = [&](TVeltoViewer *, QPoint, QString &text, int64_t &key) {
        text = row.text;
        key = row.key;
    };
    Enter(h.list.get());
    const QPoint placed(100, 100 + TVeltoHintWindow::MeasureCursorHeight());
    for (const Row &next : {Row{"a row without a hint", 1, QString()},
                            Row{"after a row without one", 2, QStringLiteral("first")},
                            Row{"after a row with another", 3, QStringLiteral("second")}}) {
        SCOPED_TRACE(next.name);
        row = next;
        h.list->UpdateHint();
        EXPECT_FALSE(ShowingAfter(THintManager::HintPause - 1));
        if (next.text.isEmpty()) {
            EXPECT_FALSE(ShowingAfter(THintManager::HintPause));
            continue;
        }
        ASSERT_TRUE(ShowingAfter(1));
        EXPECT_TRUE(hints->Window()->isVisible());
        EXPECT_EQ(hints->Window()->Caption(), next.text);
        EXPECT_EQ(hints->Window()->geometry().topLeft(), placed);
    }
}

/*
 * Drives a TVeltoViewer with synthetic input and checks what its owner sees: focus, selection,
 * scroll offset, hints and the order of events. ListHarness holds the list and a log of events as
 * texts such as "focused 2"; Take() returns the log and empties it, so tests also call it after
 * the setup to drop what that raised. Simple presses go straight to the widget, while the tests of
 * bars and menus send them to the window, where the toolkit's own routing takes part. The last
 * group lets handlers change the list in the middle of an event and then keeps using it.
 */
#include "controls/hint_manager.h"
#include "controls/hint_window.h"
#include "controls/own_scroll_bar.h"
#include "list_fixture.h"
#include "support/event_loop.h"

#include <QApplication>
#include <QDropEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <functional>

using namespace torva::test;
using Events = std::vector<std::string>;

namespace
{

// The fixtures add nothing to ControlTest; they split the tests into named groups.
class VeltoViewerFocus : public ControlTest
{
};
class VeltoViewerMouseOrder : public ControlTest
{
};
class VeltoViewerRubberBand : public ControlTest
{
};
class VeltoViewerHints : public ControlTest
{
};
class VeltoViewerReentry : public ControlTest
{
};

// Rows of 20 pixels: row N spans y 20N..20N+19.
QPoint RowPoint(int row, int x = 10)
{
    // This is the middle of the row only while rows are 20 high and the view stands at offset 0.
    // After scrolling, the same point lies on a later row, which the hint test makes use of.
    return QPoint(x, row * 20 + 10);
}

void Click(ListHarness &h, QPoint pt, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    SendMouse(h.list.get(), QEvent::MouseButtonPress, pt, Qt::LeftButton, mods);
    SendMouse(h.list.get(), QEvent::MouseButtonRelease, pt, Qt::LeftButton, mods);
}

} // namespace

// One list, one sequence of clicks and keys, the focus and selection after each.
TEST_F(VeltoViewerFocus, KeyboardAndMouseMoveFocusAndSelection)
{
    // With the rubber band switched off, a press can't turn into a drag selection. The steps share
    // this one list, and each starts from the focus, anchor and selection the one before it left,
    // so a step can't be moved or removed on its own.
    ListHarness h(false, toMultiSelect | toDisableDrawSelection);
    h.list->SetDefaultNodeHeight(20);
    h.AddRows(10);
    const struct {
        const char *name;
        std::function<void()> act;
        int focused;
        std::vector<int> selected;
    } steps[] = {
        {"click", [&] { Click(h, RowPoint(1)); }, 1, {1}},
        {"Shift+click", [&] { Click(h, RowPoint(3), Qt::ShiftModifier); }, 3, {1, 2, 3}},
        {"Ctrl+click", [&] { Click(h, RowPoint(2), Qt::ControlModifier); }, 2, {1, 3}},
        {"Down", [&] { h.list->HandleKey(VK_DOWN, 0); }, 3, {3}},
        {"Shift+Down", [&] { h.list->HandleKey(VK_DOWN, ssShift); }, 4, {3, 4}},
        {"Shift+Up twice",
         [&] {
             // Row 3 is still the anchor from the plain Down. The first Up shrinks the range 3..4
             // to row 3 alone, the second makes it 2..3.
             h.list->HandleKey(VK_UP, ssShift);
             h.list->HandleKey(VK_UP, ssShift);
         },
         2,
         {2, 3}},
        {"End", [&] { h.list->HandleKey(VK_END, 0); }, 9, {9}},
        {"Page Up", [&] { h.list->HandleKey(VK_PRIOR, 0); }, 4, {4}},
        {"Home", [&] { h.list->HandleKey(VK_HOME, 0); }, 0, {0}},
        {"Ctrl+Down scrolls only", [&] { h.list->HandleKey(VK_DOWN, ssCtrl); }, 0, {0}},
        {"a click beside every row clears the selection",
         [&] {
             // Ten rows of 20 in a client of 100 stop at offset -100. BottomSpace is a plain
             // field, and the call after it is what uses the 40 extra pixels: the offset reaches
             // -140, row 9 ends at y 59, and no row lies under y 90.
             h.list->SetOffsetY(-1000);
             h.list->BottomSpace = 40;
             h.list->SetOffsetY(-1000);
             Click(h, QPoint(10, 90));
         },
         0,
         {}},
    };
    for (const auto &step : steps) {
        step.act();
        EXPECT_EQ(IdOf(h.list->FocusedNode()), step.focused) << step.name;
        EXPECT_EQ(h.SelectedIds(), step.selected) << step.name;
    }
}

TEST_F(VeltoViewerFocus, WhenTheFocusScrollsTheRowIntoView)
{
    const struct {
        const char *name;
        bool noScrollOnClickFocus;
        bool inBracket;
        bool byClick;
        int32_t expectedOffset;
    } cases[] = {
        {"by key", false, false, false, -10},
        {"by click", false, false, true, -10},
        {"by click without click scrolling", true, false, true, 0},
        {"by key without click scrolling", true, false, false, -10},
        {"inside an update bracket", false, true, false, 0},
    };
    for (const auto &c : cases) {
        ListHarness h(false, 0);
        h.list->SetDefaultNodeHeight(20);
        h.list->resize(200, 90);
        h.AddRows(10);
        h.list->NoScrollOnClickFocus = c.noScrollOnClickFocus;
        // Row 3 ends at y 79 and is wholly visible, so the view is still at 0 here and a later
        // scroll can only come from moving to row 4. Bringing the end of row 4 from 100 up to the
        // edge at 90 takes the expected -10.
        h.list->SetFocusedNode(h.Row(3));
        if (c.inBracket)
            h.list->BeginUpdate();
        // Row 4 spans 80..99, cut by the bottom edge at 90.
        if (c.byClick)
            Click(h, QPoint(10, 85));
        else
            h.list->HandleKey(VK_DOWN, 0);
        // Closing the bracket doesn't make up for the scroll: the focus has moved to row 4, yet
        // the offset stays 0.
        if (c.inBracket)
            h.list->EndUpdate();
        EXPECT_EQ(IdOf(h.list->FocusedNode()), 4) << c.name;
        EXPECT_EQ(h.list->OffsetY(), c.expectedOffset) << c.name;
    }
}

TEST_F(VeltoViewerFocus, ScrollOnlyKeysMoveTheViewAndTabFocusesAnEdgeRow)
{
    ListHarness h;
    h.AddRows(20);
    h.list->ScrollOnlyKeys = true;
    h.list->SetFocusedNode(h.Row(0));
    h.list->HandleKey(VK_DOWN, 0);
    // In this mode Down scrolls by one row height and Page Down by the client height of 100, and
    // the focus stays on row 0. End is different: it still focuses the last row.
    EXPECT_EQ(h.list->OffsetY(), -h.list->DefaultNodeHeight());
    h.list->HandleKey(VK_NEXT, 0);
    EXPECT_EQ(h.list->OffsetY(), -h.list->DefaultNodeHeight() - 100);
    EXPECT_EQ(IdOf(h.list->FocusedNode()), 0);
    h.list->HandleKey(VK_END, 0);
    EXPECT_EQ(IdOf(h.list->FocusedNode()), 19);

    // The forced Ctrl of an owner replaying a key works the same without scroll-only keys.
    h.list->ScrollOnlyKeys = false;
    // The keys below are passed with a shift state of 0, so the Ctrl comes from this field alone.
    // It stays in force until it is set back to 0.
    h.list->ForcedShiftState = ssCtrl;
    const int32_t before = h.list->OffsetY();
    h.list->HandleKey(VK_UP, 0);
    EXPECT_EQ(h.list->OffsetY(), before + h.list->DefaultNodeHeight());
    EXPECT_EQ(IdOf(h.list->FocusedNode()), 19);
    h.list->ForcedShiftState = 0;

    // Tab takes the first row in view, except in a scroll-only list standing at its end, which
    // takes the last row. Offset -100 puts row 5 at the top. Twenty rows of 20 in a client of 100
    // end at offset -300, which puts row 15 there.
    const struct {
        const char *name;
        bool scrollOnly;
        bool atBottom;
        int expected;
    } cases[] = {
        {"message view at its end", true, true, 19},
        {"message view above its end", true, false, 5},
        {"other list at its end", false, true, 15},
    };
    for (const auto &c : cases) {
        ListHarness t;
        t.AddRows(20);
        t.list->ScrollOnlyKeys = c.scrollOnly;
        if (c.atBottom)
            t.list->ScrollToBottom();
        else
            t.list->SetOffsetY(-100);
        QTest::keyRelease(t.list.get(), Qt::Key_Tab);
        EXPECT_EQ(IdOf(t.list->FocusedNode()), c.expected) << c.name;
    }
}

// The toolkit hands the focus on with a Tab reason when the focused control hides: only a Tab
// key released in the list focuses a row, so a list whose rows open something opens nothing.
TEST_F(VeltoViewerFocus, TheFocusOfAHiddenControlFocusesNoRow)
{
    QWidget window;
    window.resize(200, 140);
    auto *edit = new QLineEdit(&window);
    edit->setGeometry(0, 0, 200, 20);
    // Declared after the window so that it is destroyed first. The list then leaves its parent
    // before the window deletes its children; in the other order the list would be deleted twice.
    ListHarness h;
    h.AddRows(5);
    h.list->setParent(&window);
    h.list->setGeometry(0, 20, 200, 100);
    ASSERT_TRUE(ShowActive(&window));
    edit->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(edit->hasFocus());
    h.Take();

    edit->hide();
    ASSERT_TRUE(h.list->hasFocus()) << "the toolkit passes the focus on";
    EXPECT_EQ(h.list->FocusedNode(), nullptr);
    EXPECT_EQ(h.Take(), Events{});

    QTest::keyPress(h.list.get(), Qt::Key_Tab);
    EXPECT_EQ(h.list->FocusedNode(), nullptr) << "a key press moves the focus; its release focuses";
    QTest::keyRelease(h.list.get(), Qt::Key_Tab);
    EXPECT_EQ(IdOf(h.list->FocusedNode()), 0);
}

// The owner hears of a press before the list moves the focus, and of the release after the click.
TEST_F(VeltoViewerMouseOrder, PressComesBeforeTheFocusAndReleaseAfterTheClick)
{
    ListHarness h(false, 0);
    h.list->SetDefaultNodeHeight(20);
    h.AddRows(5);
    h.list->SetFocusedNode(h.Row(0));
    // Painting initialises the rows in view, which the harness logs as "init". Doing it now and
    // emptying the log keeps those entries out of the sequence compared below.
    h.Paint();
    h.Take();
    h.list->OnMouseDown = [&](TVeltoViewer *list, Qt::MouseButton, TShiftState, QPoint) {
        h.events.push_back("down, focus on " + std::to_string(IdOf(list->FocusedNode())));
    };
    h.list->OnNodeClick = [&](TVeltoViewer *, TVirtualNode *node, int) { h.record("click", node); };
    h.list->OnMouseUp = [&](TVeltoViewer *, Qt::MouseButton, TShiftState, QPoint) {
        h.events.push_back("up");
    };
    Click(h, RowPoint(2));
    EXPECT_EQ(h.Take(),
              (Events{"down, focus on 0", "add 2", "focusing 2", "focused 2", "click 2", "up"}));
    // A double click's second press is a press too.
    SendMouse(h.list.get(), QEvent::MouseButtonDblClick, RowPoint(2));
    SendMouse(h.list.get(), QEvent::MouseButtonRelease, RowPoint(2));
    // Row 2 already has the focus and is selected, so the second press raises no selection or
    // focus events again.
    EXPECT_EQ(h.Take(), (Events{"down, focus on 2", "click 2", "up"}));
}

// Rows of 20 in a client of 100; the press on row 0, then drags down to row 3.
TEST_F(VeltoViewerRubberBand, EventsComeInTheOrderTheMessageViewReliesOn)
{
    ListHarness h(false, toMultiSelect | toAutoScroll);
    h.list->SetDefaultNodeHeight(20);
    h.AddRows(20);
    h.list->AutoScrollDelay = 250;
    h.list->AutoScrollInterval = 25;
    h.list->VerticalIncrement = 1;
    h.list->OnStateChange = [&](TVeltoViewer *, uint32_t enter, uint32_t leave) {
        if (enter & tsDrawSelecting)
            h.events.push_back("enter selecting");
        if (leave & tsDrawSelecting)
            h.events.push_back("leave selecting");
    };
    QRect lastBand;
    h.list->OnRubberBand = [&](TVeltoViewer *, const QRect &rect, QPoint) {
        h.events.push_back("band");
        lastBand = rect;
    };
    SendMouse(h.list.get(), QEvent::MouseButtonPress, QPoint(10, 5));
    h.Take();
    SendMouse(h.list.get(), QEvent::MouseMove, QPoint(12, 9));
    EXPECT_EQ(h.Take(), Events{}) << "a move within the drag distance starts nothing";
    // The press selected row 0. Starting the band clears that first, then enters the state, then
    // adds rows 0 to 3, since y 65 lies in row 3, and reports the rectangle last. When "band"
    // arrives, the selection already matches it.
    SendMouse(h.list.get(), QEvent::MouseMove, QPoint(30, 65));
    EXPECT_EQ(h.Take(),
              (Events{"remove 0", "enter selecting", "add 0", "add 1", "add 2", "add 3", "band"}));
    EXPECT_EQ(lastBand, QRect(QPoint(10, 5), QPoint(30, 65)));
    // y 25 lies in row 1. Just the rows that left the band are reported; rows 0 and 1 stay
    // selected without a second "add".
    SendMouse(h.list.get(), QEvent::MouseMove, QPoint(30, 25));
    EXPECT_EQ(h.Take(), (Events{"remove 2", "remove 3", "band"}));

    // At the bottom edge the view scrolls after the delay, and the band follows the rows.
    SendMouse(h.list.get(), QEvent::MouseMove, QPoint(30, 95));
    h.Take();
    ASSERT_TRUE(h.list->AutoScrollTimer().isActive());
    EXPECT_EQ(h.list->AutoScrollTimer().interval(), 250);
    // Called by hand instead of waiting for the timer. The first tick scrolls by
    // VerticalIncrement, 1 pixel, and swaps the delay of 250 for the interval of 25. The start of
    // the band is tied to the rows, so its top goes from 5 to 4, while its end stays at the
    // pointer. That end is now at 96 in the content, still row 4, so no row is added.
    h.list->AutoScrollTick();
    EXPECT_EQ(h.list->OffsetY(), -1);
    EXPECT_EQ(h.list->AutoScrollTimer().interval(), 25);
    EXPECT_EQ(h.Take(), Events{"band"});
    EXPECT_EQ(lastBand, QRect(QPoint(10, 4), QPoint(30, 95)));

    SendMouse(h.list.get(), QEvent::MouseButtonRelease, QPoint(30, 95));
    EXPECT_EQ(h.Take(), Events{"leave selecting"});
    EXPECT_FALSE(h.list->AutoScrollTimer().isActive());
    // The release ends the selecting state but keeps the rows the band had reached.
    EXPECT_EQ(h.SelectedIds(), (std::vector<int>{0, 1, 2, 3, 4}));
}

// The message view turns the rectangle off for a press in its mouse-down handler.
TEST_F(VeltoViewerRubberBand, SwitchedOffInMouseDownThePressStartsNoRectangle)
{
    ListHarness h(false, toMultiSelect);
    h.AddRows(10);
    h.list->OnMouseDown = [](TVeltoViewer *list, Qt::MouseButton, TShiftState, QPoint) {
        // The option is read after this handler has run, so setting it here already counts for the
        // current press. The move to (30, 65) is far enough to start a band in the test above.
        list->Options |= toDisableDrawSelection;
    };
    int bands = 0;
    h.list->OnRubberBand = [&](TVeltoViewer *, const QRect &, QPoint) { ++bands; };
    SendMouse(h.list.get(), QEvent::MouseButtonPress, QPoint(10, 5));
    SendMouse(h.list.get(), QEvent::MouseMove, QPoint(30, 65));
    SendMouse(h.list.get(), QEvent::MouseButtonRelease, QPoint(30, 65));
    EXPECT_EQ(bands, 0);
    EXPECT_FALSE(h.list->TreeStates() & tsDrawSelecting);
}

TEST_F(VeltoViewerHints, ANewKeyReplacesTheHintAndTheSameKeyKeepsIt)
{
    ListHarness h;
    THintManager *hints = THintManager::Application();
    ASSERT_NE(hints, nullptr);
    struct Report {
        int64_t key;
        QString text;
    } next{};
    h.list->OnGetHintText = [&](TVeltoViewer *, QPoint, QString &text, int64_t &key) {
        text = next.text;
        key = next.key;
    };
    h.list->ShowHint = true;
    // Key -1 stands for no hint, so its text is dropped. Otherwise the key alone decides: the
    // third step brings a new text under the old key and the old hint stays. The keys need more
    // than 32 bits, so LastHintKey has to keep the full width. A "|" reaches the tool tip as
    // U+01C0.
    const struct {
        Report report;
        QString hint;
        bool cancelled;
    } steps[] = {
        {{-1, "ignored"}, "", false},
        {{5000000000LL, "a|b"}, QString("a") + QChar(0x01C0) + "b", true},
        {{5000000000LL, "changed"}, QString("a") + QChar(0x01C0) + "b", false},
        {{5000000001LL, "next"}, "next", true},
    };
    for (const auto &step : steps) {
        next = step.report;
        // The hint manager belongs to the whole application, so its count may start anywhere; only
        // a change across UpdateHint() tells that a hint was cancelled.
        const uint64_t cancels = hints->CancelCount();
        h.list->UpdateHint();
        EXPECT_EQ(h.list->toolTip(), step.hint) << step.report.text.toStdString();
        EXPECT_EQ(h.list->LastHintKey, step.report.key);
        EXPECT_EQ(hints->CancelCount() != cancels, step.cancelled);
    }
}

// The wheel moves the rows under a still pointer: the hint that comes is the one of the row now
// under the pointer, never the one of the row that was there.
TEST_F(VeltoViewerHints, TheHintFollowsTheRowsThatMoveUnderAStillPointer)
{
    ListHarness h;
    h.list->SetDefaultNodeHeight(20);
    h.AddRows(30);
    h.list->OnGetHintText = [&](TVeltoViewer *list, QPoint pt, QString &text, int64_t &key) {
        const int id = IdOf(list->GetNodeAt(pt.x(), pt.y()));
        key = id;
        text = id < 0 ? QString() : QStringLiteral("row %1").arg(id);
    };
    h.list->ShowHint = true;
    h.list->show();
    THintManager *hints = THintManager::Application();
    ASSERT_NE(hints, nullptr);

    // The real cursor, the enter event and the move all name the same point, so the result doesn't
    // depend on which of them is consulted for the pointer's place.
    QCursor::setPos(h.list->mapToGlobal(RowPoint(2)));
    QEnterEvent enter(RowPoint(2), RowPoint(2), h.list->mapToGlobal(QPointF(RowPoint(2))));
    QCoreApplication::sendEvent(h.list.get(), &enter);
    SendMouse(h.list.get(), QEvent::MouseMove, RowPoint(2), Qt::NoButton);
    ASSERT_EQ(hints->HintControl(), h.list.get());
    ASSERT_TRUE(processEventsUntil([&] { return hints->HintShowing(); }, 5000));
    EXPECT_EQ(hints->Window()->Caption(), QStringLiteral("row 2"));

    const QPointF at(RowPoint(2));
    QWheelEvent wheel(at, h.list->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(h.list.get(), &wheel);
    ASSERT_TRUE(processEventsUntil([&] { return h.list->OffsetY() < 0; }, 5000));
    EXPECT_FALSE(hints->HintShowing()) << "the hint went with the row it belonged to";
    // The row is looked up again, because the test doesn't fix how far one notch scrolls. It must
    // be past row 2, or the old and the new hint would have the same text and the checks below
    // would prove nothing.
    const int under = IdOf(h.list->GetNodeAt(RowPoint(2).x(), RowPoint(2).y()));
    ASSERT_GT(under, 2);
    EXPECT_EQ(h.list->toolTip(), QStringLiteral("row %1").arg(under));
    ASSERT_TRUE(processEventsUntil([&] { return hints->HintShowing(); }, 5000));
    EXPECT_EQ(hints->Window()->Caption(), QStringLiteral("row %1").arg(under));
    h.list->hide();
    // The manager outlives this list, so a hint left open would reach into the tests that follow.
    hints->CancelHint();
}

TEST_F(VeltoViewerHints, DroppedFilesArriveTogetherWholeAndInOrder)
{
    ListHarness h;
    h.list->SetAcceptFiles(true);
    QStringList received;
    int drops = 0;
    h.list->OnDropFiles = [&](TVeltoViewer *, const QStringList &files) {
        ++drops;
        received = files;
    };
    // The whole path has 309 characters, so a name cut at a shorter limit would show. The web
    // address is no local file and is left out of the result, and b.png stays before a.txt because
    // the drop order is kept, not sorted.
    const QString longName = "/tmp/" + QString(300, QChar(u'x')) + ".txt";
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/tmp/b.png"), QUrl("https://example.org/x"),
                  QUrl::fromLocalFile("/tmp/a.txt"), QUrl::fromLocalFile(longName)});
    // The event only points to data, which has to live until the drop is delivered. sendEvent
    // returns after delivery, so an object on the stack is enough.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(h.list.get(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(h.list.get(), &drop);
    EXPECT_EQ(drops, 1);
    EXPECT_EQ(received, (QStringList{"/tmp/b.png", "/tmp/a.txt", longName}));
}

TEST_F(VeltoViewerHints, OneFingerPansTheList)
{
    ListHarness h(false, 0);
    h.AddRows(40);
    h.list->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(h.list.get()));
    // Static, so that running this test repeatedly in one process registers the touch device just
    // once.
    static QPointingDevice *device = QTest::createTouchDevice();
    // Each touchEvent() temporary sends its event when it is destroyed at the end of the
    // statement, so the offset can be checked on the next line. The rows follow the finger: from
    // 80 to 50 gives -30, back to 60 gives -20, and lifting it adds no further motion.
    QTest::touchEvent(h.list.get(), device).press(0, QPoint(50, 80));
    QTest::touchEvent(h.list.get(), device).move(0, QPoint(50, 50));
    EXPECT_EQ(h.list->OffsetY(), -30);
    QTest::touchEvent(h.list.get(), device).move(0, QPoint(50, 60));
    EXPECT_EQ(h.list->OffsetY(), -20);
    QTest::touchEvent(h.list.get(), device).release(0, QPoint(50, 60));
    EXPECT_EQ(h.list->OffsetY(), -20);
}

// A tap is a click: it focuses the row and raises the click; a finger that moves pans instead.
TEST_F(VeltoViewerHints, OneFingerTapClicksTheRow)
{
    ListHarness h(false, 0);
    h.AddRows(40);
    h.list->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(h.list.get()));
    static QPointingDevice *device = QTest::createTouchDevice();
    int clicks = 0;
    h.list->OnNodeClick = [&](TVeltoViewer *, TVirtualNode *node, int) {
        h.record("click", node);
        ++clicks;
    };
    QTest::touchEvent(h.list.get(), device).press(0, RowPoint(3));
    // A slip of 2 by 1 pixels still counts as a tap: the row gets the focus, the selection and one
    // click, and the view doesn't move.
    QTest::touchEvent(h.list.get(), device).move(0, RowPoint(3) + QPoint(2, 1));
    QTest::touchEvent(h.list.get(), device).release(0, RowPoint(3) + QPoint(2, 1));
    EXPECT_EQ(IdOf(h.list->FocusedNode()), 3);
    EXPECT_EQ(h.SelectedIds(), (std::vector<int>{3}));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(h.list->OffsetY(), 0);

    QTest::touchEvent(h.list.get(), device).press(0, RowPoint(4));
    // From y 90 to y 50 the finger pulls the content up by 40 pixels. The press on row 4 must not
    // leave a focus behind, which is why row 3 is checked again at the end.
    QTest::touchEvent(h.list.get(), device).move(0, RowPoint(2));
    QTest::touchEvent(h.list.get(), device).release(0, RowPoint(2));
    EXPECT_EQ(h.list->OffsetY(), -40);
    EXPECT_EQ(clicks, 1) << "a pan is no click";
    EXPECT_EQ(IdOf(h.list->FocusedNode()), 3);
}

// Presses beside the rows as the window system delivers them: a right click on an active bar
// opens no menu, on an inactive bar exactly one (the list's own press event), on a row the
// context menu.
TEST_F(VeltoViewerHints, ARightClickOnABarOpensNoSecondMenu)
{
    // Forty rows overflow the client and make the bar active. Two rows fit, which leaves a bar
    // that has its place but nothing to scroll.
    const struct {
        const char *place;
        int rows;
        bool onBar;
        int nonClient, contextMenus;
    } cases[] = {
        {"active bar", 40, true, 0, 0},
        {"inactive bar", 2, true, 1, 0},
        {"row", 40, false, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.place);
        ListHarness h(true, 0);
        h.AddRows(c.rows);
        int nonClient = 0, contextMenus = 0;
        h.list->OnNonClientMouseDown = [&](TVeltoViewer *, QPoint, TMouseButton button) {
            nonClient += button == mbRight;
        };
        h.list->OnContextPopup = [&](TVeltoViewer *, QPoint, bool &handled) {
            handled = true;
            ++contextMenus;
        };
        ASSERT_TRUE(ShowActive(h.list.get()));
        const QRect bar = h.list->OwnScrollWnd()->GetBarRect(SB_VERT);
        ASSERT_TRUE(bar.isValid());
        const QPoint at = c.onBar ? bar.center() : RowPoint(1);
        // Sent to the window and not to the widget, so that the toolkit derives the context menu
        // event from the right click itself; a press sent straight to the list would miss that
        // second path. The list is its own window here, so its coordinates serve for both.
        QTest::mouseClick(h.list->windowHandle(), Qt::RightButton, {}, at);
        EXPECT_EQ(nonClient, c.nonClient);
        EXPECT_EQ(contextMenus, c.contextMenus);
    }
}

// A held arrow of a bar stops repeating once the press is lost without a release reaching the
// list, and the next click on a row is a click again.
TEST_F(VeltoViewerHints, ALostBarPressStopsRepeating)
{
    const struct {
        const char *loss;
        std::function<void(ListHarness &, QWidget &)> lose;
    } losses[] = {
        {"a popup opens",
         [](ListHarness &, QWidget &other) {
             auto *menu = new QMenu(&other);
             menu->setAttribute(Qt::WA_DeleteOnClose);
             menu->addAction(QStringLiteral("item"));
             // popup() returns at once and leaves the menu open, where exec() would block the
             // test. The menu deletes itself when it is closed further down.
             menu->popup(QPoint(0, 0));
         }},
        {"the release reaches another window",
         [](ListHarness &, QWidget &other) {
             QTest::mouseRelease(other.windowHandle(), Qt::LeftButton, {}, QPoint(5, 5));
         }},
        {"the list is disabled", [](ListHarness &h, QWidget &) { h.list->setEnabled(false); }},
    };
    for (const auto &loss : losses) {
        SCOPED_TRACE(loss.loss);
        QWidget other;
        other.resize(50, 50);
        other.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
        ListHarness h(true, 0);
        h.AddRows(40);
        int clicks = 0;
        h.list->OnNodeClick = [&](TVeltoViewer *, TVirtualNode *, int) { ++clicks; };
        ASSERT_TRUE(ShowActive(h.list.get()));
        const TOwnScrollWnd *bars = h.list->OwnScrollWnd();
        const QRect bar = bars->GetBarRect(SB_VERT);
        // Three pixels above the lower end of the bar lies its down arrow, the part that repeats
        // while held.
        const QPoint downArrow(bar.center().x(), bar.bottom() - 3);
        QTest::mousePress(h.list->windowHandle(), Qt::LeftButton, {}, downArrow);
        ASSERT_TRUE(bars->RepeatTimer().isActive());
        loss.lose(h, other);
        // The loss may be noticed only in a later event, so the test waits for the timer to stop.
        // The offset is read after that, because a bar still repeating would go on moving it.
        EXPECT_TRUE(processEventsUntil([&] { return !bars->RepeatTimer().isActive(); }));
        const int32_t offset = h.list->OffsetY();
        // An open popup would take the next click for itself and a disabled list would get none,
        // so both are undone first. The click must then count exactly once and leave the offset
        // alone, which shows that no bar press is still held.
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
        h.list->setEnabled(true);
        ASSERT_TRUE(ShowActive(h.list.get()));
        QTest::mouseClick(h.list->windowHandle(), Qt::LeftButton, {}, RowPoint(1));
        EXPECT_EQ(clicks, 1);
        EXPECT_EQ(h.list->OffsetY(), offset);
    }
}

// Owners' handlers change the list while it raises their events.
TEST_F(VeltoViewerReentry, HandlersMayChangeTheListUnderTheEvent)
{
    // arm installs the handler, run causes the event it reacts to, and rowsAfter is what must
    // remain of five rows. Each case gets a new list, so the handlers don't mix.
    const struct {
        const char *name;
        std::function<void(ListHarness &)> arm;
        std::function<void(ListHarness &)> run;
        size_t rowsAfter;
    } cases[] = {
        {"the focus handler clears the list",
         [](ListHarness &h) {
             h.list->OnFocusChanged = [](TVeltoViewer *list, TVirtualNode *, int) {
                 list->Clear();
             };
         },
         [](ListHarness &h) { Click(h, RowPoint(2)); }, 0},
        {"the focusing handler deletes the row to be focused",
         [](ListHarness &h) {
             h.list->OnFocusChanging = [](TVeltoViewer *list, TVirtualNode *, TVirtualNode *to, int,
                                          int, bool &) { list->DeleteNode(to); };
         },
         [](ListHarness &h) { h.list->HandleKey(VK_DOWN, 0); }, 4},
        {"a selection handler deletes rows while the selection clears",
         [](ListHarness &h) {
             h.list->OnRemoveFromSelection = [](TVeltoViewer *list, TVirtualNode *node) {
                 // Clearing goes from the top: row 0 takes row 1 with it, row 2 takes row 3, and
                 // row 4 has no next row. Rows 0, 2 and 4 remain, which is the expected 3.
                 if (TVirtualNode *next = list->GetNext(node))
                     list->DeleteNode(next);
             };
         },
         [](ListHarness &h) {
             h.list->Options |= toMultiSelect;
             for (TVirtualNode *n = h.list->GetFirst(); n; n = h.list->GetNext(n))
                 h.list->SetSelected(n, true);
             h.list->ClearSelection();
         },
         3},
        {"a paint handler deletes a row",
         [](ListHarness &h) {
             // The row goes while the paint is still walking the rows, so the paint can't rely on
             // a next row it looked up before the handler ran.
             h.list->OnDrawNode = [](TVeltoViewer *list, const TVTPaintInfo &info) {
                 if (IdOf(info.Node) == 1)
                     list->DeleteNode(list->GetLast());
             };
         },
         [](ListHarness &h) { h.Paint(); }, 4},
        {"a measure handler clears the list",
         [](ListHarness &h) {
             h.list->OnMeasureItem = [](TVeltoViewer *list, Canvas &, TVirtualNode *, int32_t &) {
                 list->Clear();
             };
         },
         [](ListHarness &h) { h.list->ScrollToBottom(); }, 0},
        {"a free handler adds a row while the list clears",
         [](ListHarness &h) {
             h.list->OnFreeNode = [](TVeltoViewer *list, TVirtualNode *node) {
                 // The row added here must survive the clearing that is under way, so the list
                 // ends with 1 row. The check for row 0 makes the handler add just once.
                 if (IdOf(node) == 0)
                     list->AddChild();
             };
         },
         [](ListHarness &h) { h.list->Clear(); }, 1},
    };
    for (const auto &c : cases) {
        ListHarness h(false, toVariableNodeHeight);
        h.list->SetDefaultNodeHeight(20);
        h.AddRows(5);
        // The focus is set before arming, so the focus handlers first run in the step under test
        // and not during the setup.
        h.list->SetFocusedNode(h.Row(0));
        c.arm(h);
        c.run(h);
        EXPECT_EQ(h.list->TotalCount(), c.rowsAfter) << c.name;
        // Nothing the list still points at may be gone: keys, clicks and a paint work on.
        h.list->OnFocusChanged = nullptr;
        h.list->OnFocusChanging = nullptr;
        h.list->OnDrawNode = nullptr;
        h.list->OnMeasureItem = nullptr;
        h.list->OnRemoveFromSelection = nullptr;
        // Shift+Down and Shift+click both extend a range from the anchor, so they would reach for
        // an anchor that was deleted with its row. The paint then walks whatever rows are left.
        h.list->HandleKey(VK_DOWN, ssShift);
        Click(h, RowPoint(1), Qt::ShiftModifier);
        h.Paint();
        // No focus is a valid result, for instance in an emptied list. A focused row must still be
        // found in the list; size_t(-1) is the answer for one that isn't.
        if (h.list->FocusedNode() != nullptr) {
            EXPECT_NE(h.list->IndexOf(h.list->FocusedNode()), size_t(-1)) << c.name;
        }
    }
}

// Deleting or clearing leaves no pointer behind: the anchor of a Shift range, the pressed row and
// the focus are all gone with their row.
TEST_F(VeltoViewerReentry, DeletingDropsEveryPointerToTheRow)
{
    ListHarness h(false, toMultiSelect | toDisableDrawSelection);
    h.list->SetDefaultNodeHeight(20);
    h.AddRows(6);
    // The client of 100 shows rows 0 to 4, so these are initialised here, while row 5 at y
    // 100..119 is not. Once row 2 is gone, row 5 moves up to 80..99, which is why its "init" comes
    // so late in the final log.
    h.Paint();
    // No release follows yet, so the list holds row 2 as pressed, focused, selected and anchor at
    // the moment the row is deleted.
    SendMouse(h.list.get(), QEvent::MouseButtonPress, RowPoint(2));
    h.Take();
    h.list->DeleteNode(h.Row(2));
    EXPECT_EQ(h.list->FocusedNode(), nullptr);
    EXPECT_EQ(h.list->SelectedCount(), 0u);
    SendMouse(h.list.get(), QEvent::MouseButtonRelease, RowPoint(2));
    // The fifth place now belongs to row 5. With the anchor gone, Shift has no range to extend,
    // and the click selects this row alone.
    Click(h, RowPoint(4), Qt::ShiftModifier);
    EXPECT_EQ(h.SelectedIds(), (std::vector<int>{5}));
    // No focus events for the deletion; the row that moved into view is initialised on the way.
    EXPECT_EQ(h.Take(), (Events{"free 2", "add 5", "focusing 5", "init 5", "focused 5"}));
}

/*
 * Exercises a scrolling list control from the outside: rows are added, then paints, mouse presses,
 * keys, wheel events or direct calls are sent to it, and the raised events, row order, focus,
 * offsets and painted pixels are compared with worked-out values. Rows start with an estimated
 * default height and get their own when measured, so results depend on what was painted or
 * measured before. The vertical offset is 0 at the top and negative further down, so a row shows
 * at its top plus the offset. The wheel tests also set a static option that outlives a single
 * list.
 */
#include "controls/native_scroll_bars.h"
#include "controls/own_scroll_bar.h"
#include "controls/smooth_scroll.h"
#include "list_fixture.h"
#include "platform/dpi_scale.h"

#include <QApplication>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWheelEvent>

#include <functional>

using namespace torva::test;
using Events = std::vector<std::string>;

namespace
{

// The fixtures here add nothing to ControlTest; the separate names split the tests into GoogleTest
// suites, so that one area can be run alone with a filter such as VeltoViewerWheel.*.
class VeltoViewerNodes : public ControlTest
{
};
class VeltoViewerGeometry : public ControlTest
{
};
class VeltoViewerPaint : public ControlTest
{
};
class VeltoViewerWheel : public ControlTest
{
};

} // namespace

// Each operation on a list of three focused-on-row-1 rows, and the events it raises in order.
TEST_F(VeltoViewerNodes, OperationsRaiseTheirEventsInOrder)
{
    const struct {
        const char *name;
        // Acts on a prepared list. An operation that needs a painted list first calls Paint and
        // Take itself, so that the events of that paint do not count.
        std::function<void(ListHarness &)> run;
        Events expected;
    } cases[] = {
        {"rows not yet used are initialised and measured at the first paint, top to bottom",
         [](ListHarness &h) { h.Paint(); },
         {"init 0", "measure 0", "init 2", "measure 2"}},
        {"a focus change asks first; the row is measured on its way into view",
         [](ListHarness &h) { h.list->SetFocusedNode(h.Row(2)); },
         {"focusing 2", "init 2", "measure 2", "focused 2"}},
        {"the focused row again changes nothing",
         [](ListHarness &h) { h.list->SetFocusedNode(h.Row(1)); },
         {}},
        {"a vetoed focus change stops after the question",
         [](ListHarness &h) {
             h.vetoFocus = true;
             h.list->SetFocusedNode(h.Row(0));
         },
         {"focusing 0"}},
        {"deleting the focused row drops the focus silently",
         [](ListHarness &h) { h.list->DeleteNode(h.Row(1)); },
         {"free 1"}},
        {"clearing frees every row in order and drops the focus silently",
         [](ListHarness &h) { h.list->Clear(); },
         {"free 0", "free 1", "free 2"}},
        {"a re-initialised row is initialised and measured again at the next paint",
         [](ListHarness &h) {
             // Uses up the first initialisation and measuring of the rows; without it rows 0 and 2
             // would turn up in the result as well.
             h.Paint();
             h.Take();
             h.list->ReinitNode(h.Row(1));
             h.Paint();
         },
         {"init 1", "measure 1"}},
        {"measuring now asks the owner at once",
         [](ListHarness &h) {
             h.Paint();
             h.Take();
             h.list->MeasureItemHeight(h.Row(2));
         },
         {"measure 2"}},
    };
    for (const auto &c : cases) {
        // A fresh list for each case, since the operations delete rows, leave a veto set or change
        // what has been measured.
        ListHarness h;
        h.AddRows({20, 20, 20});
        // Focusing already initialises and measures row 1, which is why the first paint is
        // expected to name only rows 0 and 2. The Take that follows drops these setup events.
        h.list->SetFocusedNode(h.Row(1));
        h.Take();
        c.run(h);
        EXPECT_EQ(h.Take(), c.expected) << c.name;
    }
}

TEST_F(VeltoViewerNodes, RowsKeepTheirAddressAndInsertWhereAsked)
{
    ListHarness h(false, 0);
    h.AddRows(3);
    // Held as a bare pointer across the inserts and deletes below, which works only while the list
    // leaves a node in place when its neighbours change.
    TVirtualNode *middle = h.Row(1);
    auto insert = [&](TVirtualNode *target, TAttachMode mode, int id) {
        TVirtualNode *node = h.list->InsertNode(target, mode);
        // InsertNode takes no id, so it is written into the row's data straight after; with
        // options 0 nothing sorts by it in between.
        static_cast<TestRow *>(node->Data())->Id = id;
    };
    // From 0 1 2 these give 0 10 1 2, then 0 10 1 11 2, then 12 in front and 13 at the end. With
    // the AddChild modes a null target stands for the list itself.
    insert(middle, TAttachMode::InsertBefore, 10);
    insert(middle, TAttachMode::InsertAfter, 11);
    insert(nullptr, TAttachMode::AddChildFirst, 12);
    insert(nullptr, TAttachMode::AddChildLast, 13);
    EXPECT_EQ(h.Order(), (std::vector<int>{12, 0, 10, 1, 11, 2, 13}));
    EXPECT_EQ(h.Row(1), middle);
    EXPECT_EQ(h.list->IndexOf(middle), 3u);
    // The two deletes leave 0 1 11 2 13, so the middle row goes from index 3 to 1, between 0 and
    // 11.
    h.list->DeleteNode(h.Row(12));
    h.list->DeleteNode(h.Row(10));
    EXPECT_EQ(h.list->IndexOf(middle), 1u);
    EXPECT_EQ(h.list->GetPrevious(middle), h.Row(0));
    EXPECT_EQ(h.list->GetNext(middle), h.Row(11));
    // A row that is no longer in the list is refused, not followed.
    EXPECT_EQ(h.list->InsertNode(nullptr, TAttachMode::InsertBefore), nullptr);
    EXPECT_EQ(h.list->TotalCount(), 5u);
}

// Rows sort by their id, descending, with equal keys in the order they came.
TEST_F(VeltoViewerNodes, AutoSortRunsOnceAtTheEndOfTheBracketAndIsStable)
{
    ListHarness h(false, toAutoSort);
    int compares = 0;
    h.list->OnCompareNodes = [&](TVeltoViewer *, TVirtualNode *a, TVirtualNode *b, int) {
        ++compares;
        // The key is id / 10: ids 0 to 3 have key 0, ids 20 and 21 have key 2. Taking a from b
        // puts the greater key first, and 0 marks rows that must keep their order.
        return (IdOf(b) / 10) - (IdOf(a) / 10);
    };
    h.list->BeginUpdate();
    h.list->BeginUpdate();
    h.AddRows({20, 20, 20, 20}, 0); // ids 0..3 share one key
    h.AddRows({20, 20}, 20);
    h.list->EndUpdate();
    EXPECT_EQ(compares, 0) << "an inner end sorts nothing";
    EXPECT_EQ(h.Order(), (std::vector<int>{0, 1, 2, 3, 20, 21}));
    h.list->EndUpdate();
    EXPECT_EQ(h.Order(), (std::vector<int>{20, 21, 0, 1, 2, 3}));

    // Outside a bracket a new row takes its place at once.
    h.list->NodeDataFactory = [] {
        auto row = std::make_unique<TestRow>();
        // The id is set in the factory because the row is placed during AddChild; written
        // afterwards it would come too late for the comparison. Its key, 15 / 10 = 1, falls
        // between those of 21 and 0.
        row->Id = 15;
        return row;
    };
    h.list->AddChild();
    EXPECT_EQ(h.Order(), (std::vector<int>{20, 21, 15, 0, 1, 2, 3}));
}

// An owner that knows which row changed moves it alone; a sort after a few rows changed or came
// at the end looks at each row once instead of sorting them all. Either way the row keeps its
// address and the focus.
TEST_F(VeltoViewerNodes, AChangedRowTakesItsPlaceWithoutAFullSort)
{
    ListHarness h(false, toAutoSort);
    int compares = 0;
    h.list->OnCompareNodes = [&](TVeltoViewer *, TVirtualNode *a, TVirtualNode *b, int) {
        ++compares;
        return IdOf(b) - IdOf(a);
    };
    h.list->BeginUpdate();
    // Ids run from 0 to 999 and sort descending, so 999 comes first and the last row, which takes
    // the focus below, has id 0.
    h.AddRows(std::vector<int32_t>(1000, 20), 0);
    h.list->EndUpdate();
    ASSERT_EQ(IdOf(h.list->GetFirst()), 999);
    TVirtualNode *bottom = h.list->GetLast();
    ASSERT_TRUE(h.list->SetFocusedNode(bottom));

    compares = 0;
    static_cast<TestRow *>(bottom->Data())->Id = 5000;
    h.list->SortNode(bottom);
    // Finding a place among 999 other rows by halving takes about 10 compares, since 2 to the
    // power of 10 is 1024. The limit leaves a little room and still rules out a pass over the
    // rows.
    EXPECT_LE(compares, 12);
    EXPECT_EQ(h.list->GetFirst(), bottom);
    EXPECT_EQ(h.list->FocusedNode(), bottom);
    // Adds up the heights of the rows before the last one, to check that NodeTop agrees with the
    // new order after the move.
    int64_t top = 0;
    for (TVirtualNode *n = h.list->GetFirst(); n != h.list->GetLast(); n = h.list->GetNext(n))
        top += h.list->NodeHeight(n);
    EXPECT_EQ(h.list->NodeTop(h.list->GetLast()), top);

    // A row coming at the end of a sorted list: one look at each row, and the new row goes
    // after the equal one that was there first.
    compares = 0;
    h.list->NodeDataFactory = [] {
        auto row = std::make_unique<TestRow>();
        row->Id = 500;
        return row;
    };
    h.list->BeginUpdate();
    TVirtualNode *added = h.list->AddChild();
    h.list->EndUpdate();
    // A full sort of 1001 rows would need roughly 10,000 compares, so this limit tells one pass
    // from a sort.
    EXPECT_LE(compares, 1100);
    // 5000 is at index 0 and 999 down to 500 take 1 to 500, so the new 500 lands at 501.
    EXPECT_EQ(h.list->IndexOf(added), 501u);
    EXPECT_EQ(IdOf(h.list->GetPrevious(added)), 500);
    EXPECT_EQ(IdOf(h.list->GetNext(added)), 499);
    EXPECT_EQ(h.list->FocusedNode(), bottom);
}

TEST_F(VeltoViewerNodes, AWidthChangeMeasuresMultiLineRowsAgainAndAHeightChangeDoesNot)
{
    ListHarness h;
    h.AddRows(3);
    h.Paint();
    h.Take();
    // Only the height changes here; the heights measured at a width of 200 still hold.
    h.list->resize(200, 150);
    h.Paint();
    EXPECT_EQ(h.Take(), Events{});
    // Only measure events are expected: the row heights depend on the width, but the rows stay
    // initialised.
    h.list->resize(180, 150);
    h.Paint();
    EXPECT_EQ(h.Take(), (Events{"measure 0", "measure 1", "measure 2"}));
}

TEST_F(VeltoViewerNodes, OnlyRowsInViewAreMeasured)
{
    ListHarness h;
    h.AddRows(1000, 20);
    h.Paint();
    size_t measured = 0;
    for (const std::string &e : h.Take())
        measured += e.rfind("measure", 0) == 0;
    // Five rows measured to 20 fill the client of 100.
    EXPECT_EQ(measured, 5u);
    // The measured rows take 100 pixels and the other 9900 hold 9900 / 18 = 550 rows, so row 555
    // starts exactly at the top edge and is the first to be initialised.
    h.list->SetOffsetY(-10000);
    h.Paint();
    // Rows 0-4 were measured to 20, the rest are 18 high until measured.
    EXPECT_EQ(h.Take().front(), "init " + std::to_string(5 + (10000 - 100) / 18));
}

// Variable heights 10, 30, 50, 70, 90 (sum 250) in a client of 100.
TEST_F(VeltoViewerGeometry, HeightsOffsetsAndHitTests)
{
    ListHarness h;
    h.AddRows({10, 30, 50, 70, 90});
    // Nothing has been painted yet, so each row is measured by hand; until then it counts with the
    // default height and the sum would not be 250.
    for (TVirtualNode *n = h.list->GetFirst(); n; n = h.list->GetNext(n))
        h.list->MeasureItemHeight(n);
    EXPECT_EQ(h.list->RangeY(), 250);
    // Room after the last row lengthens the range, and with it the scroll limit, but belongs to no
    // row.
    h.list->BottomSpace = 12;
    EXPECT_EQ(h.list->RangeY(), 262);

    const struct {
        int32_t offset;
        int32_t expectedOffset;
        int y;
        // The id of the row hit, or -1 where there is none.
        int rowAtY;
        int topId;
    } cases[] = {
        {0, 0, 0, 0, 0},          {0, 0, 39, 1, 0},     {0, 0, 40, 2, 0}, {-45, -45, 0, 2, 2},
        {-45, -45, 44, 2, 2},     {-45, -45, 45, 3, 2}, {50, 0, 5, 0, 0}, // above the top: clamped
        {-1000, -162, 99, -1, 4}, // below the end: clamped; the bottom space holds no row
        {-1000, -162, 87, 4, 4},
    };
    // The row tops are 0, 10, 40, 90 and 160. At offset -45, y 44 is content 89, the last pixel of
    // row 2, and y 45 is 90, the first of row 3. The lowest offset is 100 - 262 = -162; there y 87
    // is content 249, the last pixel of row 4, and y 99 is 261, in the bottom space.
    for (const auto &c : cases) {
        h.list->SetOffsetY(c.offset);
        EXPECT_EQ(h.list->OffsetY(), c.expectedOffset) << c.offset;
        EXPECT_EQ(IdOf(h.list->GetNodeAt(0, c.y)), c.rowAtY) << c.offset << " y " << c.y;
        EXPECT_EQ(IdOf(h.list->TopNode()), c.topId) << c.offset;
    }
    h.list->SetOffsetY(-45);
    // Row 3 starts at 90 and so shows at 90 - 45 = 45. The rectangle keeps the full height of 70
    // although the client ends at 100.
    EXPECT_EQ(h.list->GetDisplayRect(h.Row(3)), QRect(0, 45, 200, 70));
    h.list->SetTopNode(h.Row(3));
    EXPECT_EQ(h.list->OffsetY(), -90);
}

TEST_F(VeltoViewerGeometry, EndOfContentAndVisibility)
{
    const struct {
        const char *name;
        std::vector<int32_t> heights;
        int32_t bottomSpace;
        // The answer of IsAtBottom before any scrolling: a list no longer than its client is at
        // its top and its end at once.
        bool atBottomAtTop;
        int32_t offsetAfterScrollToBottom;
    } cases[] = {
        {"empty", {}, 0, true, 0},
        {"fits", {40, 40}, 0, true, 0},
        {"fits exactly with the bottom space", {40, 40}, 20, true, 0},
        {"the bottom space makes it longer", {40, 40}, 21, false, -1},
        {"long", {40, 40, 40, 40}, 0, false, -60},
    };
    for (const auto &c : cases) {
        ListHarness h(false, 0);
        // With options 0 rows are not measured and keep this default, so it has to match the 40
        // used in the cases.
        h.list->SetDefaultNodeHeight(40);
        h.AddRows(c.heights);
        h.list->BottomSpace = c.bottomSpace;
        // Two rows and a bottom space of 20 make exactly 100, which fits; one pixel more makes 101
        // and lets the list scroll by 1.
        EXPECT_EQ(h.list->IsAtBottom(), c.atBottomAtTop) << c.name;
        h.list->ScrollToBottom();
        EXPECT_EQ(h.list->OffsetY(), c.offsetAfterScrollToBottom) << c.name;
        EXPECT_TRUE(h.list->IsAtBottom()) << c.name;
    }

    ListHarness h(false, 0);
    h.list->SetDefaultNodeHeight(40);
    h.AddRows(4);
    // Row 2 spans 80..120 in a client of 100: cut by the bottom edge.
    EXPECT_FALSE(h.list->IsNodeVisible(h.Row(2), true));
    // The second argument asks for the whole row when true and for any part of it when false. Row
    // 3 starts at 120, past the edge, so not even a part shows, and a null row counts as not
    // visible.
    EXPECT_TRUE(h.list->IsNodeVisible(h.Row(2), false));
    EXPECT_TRUE(h.list->IsNodeVisible(h.Row(1), true));
    EXPECT_FALSE(h.list->IsNodeVisible(h.Row(3), false));
    EXPECT_FALSE(h.list->IsNodeVisible(nullptr, false));
}

// Rows that grow when measured: the end must land on the real end, not short of it.
TEST_F(VeltoViewerGeometry, ScrollToBottomMeasuresTheRowsItReaches)
{
    ListHarness h;
    h.AddRows(std::vector<int32_t>(50, 60));
    // The estimate of 50 * 18 = 900 pixels would put the end at offset -800. The rows reached grow
    // to 60 and lengthen the range, so the offset has to follow it.
    h.list->ScrollToBottom();
    EXPECT_EQ(h.list->NodeHeight(h.Row(49)), 60);
    // Row 47 ends up above the view, since rows 48 and 49 alone make 120 pixels. At the estimated
    // heights it spans 846 to 864, within the last 100 of 900, so it is measured on the way.
    EXPECT_EQ(h.list->NodeHeight(h.Row(47)), 60);
    EXPECT_EQ(h.list->OffsetY(), h.list->ClientHeight() - h.list->RangeY());
    EXPECT_TRUE(h.list->IsAtBottom());
    EXPECT_TRUE(h.list->IsNodeVisible(h.Row(49), true));
}

TEST_F(VeltoViewerGeometry, ScrollingIntoViewMovesAsLittleAsPossible)
{
    ListHarness h(false, 0);
    h.AddRows(20, 30);                 // default height 18 without measuring: rows are 18 high
    h.list->ScrollIntoView(h.Row(10)); // 180..198
    EXPECT_EQ(h.list->OffsetY(), 100 - 198);
    // The view covers 98 to 198 and row 9 spans 162 to 180, so the offset stays.
    h.list->ScrollIntoView(h.Row(9)); // already in view
    EXPECT_EQ(h.list->OffsetY(), 100 - 198);
    h.list->ScrollIntoView(h.Row(2)); // 36..54: to the top edge
    EXPECT_EQ(h.list->OffsetY(), -36);
}

TEST_F(VeltoViewerGeometry, OwnBarsFollowRangePageAndPosition)
{
    ListHarness h(true, 0);
    h.AddRows(20);
    const int32_t client = h.list->ClientHeight();
    const int32_t bar = h.list->OwnScrollWnd()->GetScrollMetric(SB_VERT, 1);
    EXPECT_EQ(h.list->ClientWidth(), 200 - bar);
    h.list->SetOffsetY(-50);
    const TScrollInfo &info = h.list->OwnScrollWnd()->BarInfo(SB_VERT).ScrollInfo;
    EXPECT_EQ(info.nMax, 20 * 18);
    // In Win32 scroll bar terms the greatest position is nMax - nPage + 1. With a page of client +
    // 1 that is 360 - client, just as far as the list can scroll. The position is the offset with
    // its sign turned.
    EXPECT_EQ(info.nPage, uint32_t(client) + 1);
    EXPECT_EQ(info.nPos, 50);

    // A press on the track below the thumb pages down, and is not a non-client press.
    int nonClient = 0;
    h.list->OnNonClientMouseDown = [&](TVeltoViewer *, QPoint, TMouseButton) { ++nonClient; };
    const QRect barRect = h.list->OwnScrollWnd()->GetBarRect(SB_VERT);
    // Sent to the list itself: the own bar's rectangle is in the list's coordinates and the list's
    // mouse events drive it. One page is the client height.
    SendMouse(h.list.get(), QEvent::MouseButtonPress, QPoint(barRect.center().x(), 95));
    SendMouse(h.list.get(), QEvent::MouseButtonRelease, QPoint(barRect.center().x(), 95));
    EXPECT_EQ(h.list->OffsetY(), -50 - client);
    EXPECT_EQ(nonClient, 0);

    // A press on the border is one.
    h.list->SetBorder(true);
    SendMouse(h.list.get(), QEvent::MouseButtonPress, QPoint(0, 50));
    SendMouse(h.list.get(), QEvent::MouseButtonRelease, QPoint(0, 50));
    EXPECT_EQ(nonClient, 1);
}

// A list made without own bars scrolls with the style's bars: the bar takes its strip beside the
// rows only while there is something to scroll, and the owner hears of each change of the client
// width as of a resize, so that rows laid out by the width (the gallery's cells) keep clear of it.
TEST_F(VeltoViewerGeometry, WithoutOwnBarsTheStylesBarTakesItsStrip)
{
    TVeltoViewer list(nullptr, false);
    list.NodeDataFactory = [] { return std::make_unique<TestRow>(); };
    list.resize(200, 100);
    // Qt counts a child widget as visible only while its parents are shown, so without this the
    // bar's isVisible would stay false.
    list.show();
    std::vector<int32_t> widths;
    // Set after the first resize and show, so that the widths recorded are only those changed by
    // the bar.
    list.OnResize = [&](TVeltoViewer *sender) { widths.push_back(sender->ClientWidth()); };
    ASSERT_NE(list.NativeScrollBars(), nullptr);
    QScrollBar *bar = list.NativeScrollBars()->Bar(SB_VERT);
    const int32_t thickness = ScaleByDpi(17);

    for (int i = 0; i < 10; ++i)
        list.AddChild(); // 18 pixels a row: 180 in all
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->geometry(), QRect(200 - thickness, 0, thickness, 100));
    EXPECT_EQ(list.ClientWidth(), 200 - thickness);
    // One entry for ten rows: the sixth takes the content to 108 pixels and brings the bar, and
    // the later ones leave the width as it is.
    EXPECT_EQ(widths, (std::vector<int32_t>{200 - thickness}));

    // The bar moves the rows, and shows where they are.
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = Qt::Vertical;
    option.maximum = bar->maximum();
    option.pageStep = bar->pageStep();
    const QRect below = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                                     QStyle::SC_ScrollBarAddPage, bar);
    QTest::mouseClick(bar, Qt::LeftButton, {}, below.center());
    // 180 pixels in a client of 100 leave 80 to scroll, so one page reaches the end.
    EXPECT_EQ(list.OffsetY(), -80);
    EXPECT_TRUE(list.IsAtBottom());
    list.SetOffsetY(-18);
    EXPECT_EQ(bar->value(), 18);

    list.Clear();
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(list.ClientWidth(), 200);
    EXPECT_EQ(widths, (std::vector<int32_t>{200 - thickness, 200}));

    // Bars of someone else's, or none: the style's bar stays away.
    list.SetScrollBarCalls(nullptr);
    // Ten rows overflow the client again, so the bar stays hidden because of the null calls and
    // not because the content fits.
    for (int i = 0; i < 10; ++i)
        list.AddChild();
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(list.ClientWidth(), 200);
}

TEST_F(VeltoViewerPaint, HooksRunInPaintOrderInRowCoordinates)
{
    ListHarness h(true, toShowBackground | toStaticBackground);
    h.list->SetDefaultNodeHeight(40);
    h.AddRows(4);
    // Puts the rows at -20, 20, 60 and 100, which leaves row 3 out of view and undrawn.
    h.list->SetOffsetY(-20);
    h.list->Background = QImage(10, 10, QImage::Format_RGB32);
    Events order;
    std::vector<QPointF> origins;
    h.list->OnBeforeBackground = [&](TVeltoViewer *, QImage &) { order.push_back("background"); };
    h.list->OnDrawNode = [&](TVeltoViewer *, const TVTPaintInfo &info) {
        order.push_back("draw " + std::to_string(IdOf(info.Node)));
        // The painter is already moved to the row when the hook runs: mapping (0, 0) gives the
        // row's place in the client, while CellRect starts at 0, 0 whatever the offset.
        origins.push_back(info.Canvas->painter().transform().map(QPointF(0, 0)));
        EXPECT_EQ(info.CellRect, QRect(0, 0, h.list->ClientWidth(), 40));
    };
    h.list->OnAfterPaint = [&](TVeltoViewer *, Canvas &) { order.push_back("after paint"); };
    QRect overlayArea;
    h.list->OnAfterPaintOverlay = [&](TVeltoViewer *, Canvas &, const QRect &area) {
        order.push_back("overlay");
        overlayArea = area;
    };
    h.list->OwnScrollWnd()->OnPaintUnderScrollBar = [&](Canvas &, const QRect &, uint8_t) {
        order.push_back("under bar");
    };
    h.Paint();
    EXPECT_EQ(order, (Events{"background", "draw 0", "draw 1", "draw 2", "after paint", "overlay",
                             "under bar"}));
    EXPECT_EQ(origins, (std::vector<QPointF>{{0, -20}, {0, 20}, {0, 60}}));
    EXPECT_EQ(overlayArea, h.list->ClientRect());
}

TEST_F(VeltoViewerPaint, SelectionBackgroundAndContactSheet)
{
    ListHarness h(true, toShowBackground);
    h.list->Color = RGBColor(240, 240, 240);
    h.list->SelectionColor = RGBColor(0, 0, 200);
    h.list->SetDefaultNodeHeight(30);
    h.AddRows(8);
    h.list->SetSelected(h.Row(1), true);
    // Paints on row 2 only, so the other rows show what the list itself put there.
    h.list->OnDrawNode = [](TVeltoViewer *, const TVTPaintInfo &info) {
        if (IdOf(info.Node) == 2)
            info.Canvas->fillRect(info.CellRect.adjusted(4, 4, -4, -4), RGBColor(200, 0, 0));
    };
    const QImage image = h.Paint();
    // Rows are 30 high: y 5 is in row 0 and shows the plain colour, y 45 is in the selected row 1,
    // and y 75 is in row 2, inside the fill that runs from 64 to 86.
    EXPECT_EQ(RgbAt(image, 50, 5), 0xF0F0F0u);
    EXPECT_EQ(RgbAt(image, 50, 45), 0x0000C8u);
    EXPECT_EQ(RgbAt(image, 50, 75), 0xC80000u);
    // The image was painted before this option is set, so the contact sheet below still shows the
    // selection.
    h.list->Options |= toAlwaysHideSelection;
    EXPECT_EQ(RgbAt(h.Paint(), 50, 45), 0xF0F0F0u);

    ContactSheet sheet;
    sheet.AddRow("list: background, a selected row, an owner-drawn row, the own bar");
    sheet.Add(image);
    sheet.Save("list.png");
}

// Three cells of 50 pixels per row.
TEST_F(VeltoViewerPaint, CellsPerRowMode)
{
    ListHarness h(false, toGridExtensions | toExtendedFocus);
    h.list->SetColumns({{50}, {50}, {50}});
    h.list->SetDefaultNodeHeight(50);
    h.AddRows(3);
    EXPECT_EQ(h.list->RangeX(), 150);
    Events cells;
    h.list->OnDrawNode = [&](TVeltoViewer *, const TVTPaintInfo &info) {
        cells.push_back(std::to_string(IdOf(info.Node)) + ":" + std::to_string(info.Column) + "@" +
                        std::to_string(info.CellRect.x()));
    };
    // The client shows two rows of 50, and the hook runs once for each column of a row, left to
    // right.
    h.Paint();
    EXPECT_EQ(cells, (Events{"0:0@0", "0:1@50", "0:2@100", "1:0@0", "1:1@50", "1:2@100"}));

    // A click focuses the cell under it; Right and Left move between cells; a vetoed cell keeps
    // the focus where it was.
    int vetoColumn = -1;
    // The lambda reads vetoColumn by reference, so setting it to 0 further down takes effect at
    // the next key.
    h.list->OnFocusChanging = [&](TVeltoViewer *, TVirtualNode *, TVirtualNode *, int, int column,
                                  bool &allowed) { allowed = column != vetoColumn; };
    // x 120 / 50 is column 2 and y 60 / 50 is row 1.
    SendMouse(h.list.get(), QEvent::MouseButtonPress, QPoint(120, 60));
    SendMouse(h.list.get(), QEvent::MouseButtonRelease, QPoint(120, 60));
    EXPECT_EQ(IdOf(h.list->FocusedNode()), 1);
    EXPECT_EQ(h.list->FocusedColumn(), 2);
    h.list->HandleKey(VK_LEFT, 0);
    EXPECT_EQ(h.list->FocusedColumn(), 1);
    vetoColumn = 0;
    h.list->HandleKey(VK_LEFT, 0);
    EXPECT_EQ(h.list->FocusedColumn(), 1);
    h.list->HandleKey(VK_RIGHT, 0);
    EXPECT_EQ(h.list->FocusedColumn(), 2);
}

TEST_F(VeltoViewerWheel, WithoutTheSmoothScrollerTheTreeFormulaKeepsTheRemainder)
{
    // The option is static, so it is cleared before the list is made rather than relying on what
    // ran earlier.
    TVeltoViewer::SmoothScrollOption = nullptr;
    ListHarness h(true, 0);
    h.AddRows(100);
    // The pixels for one notch, taken from the application's setting; at 3 lines of 18 that is 54.
    const int line = QApplication::wheelScrollLines() * h.list->DefaultNodeHeight();
    auto wheel = [&](QPoint angle, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        // The pixel delta is left null, so only the angle tells how far to scroll; 120 is one
        // notch.
        QWheelEvent event(QPointF(10, 10), QPointF(10, 10), QPoint(), angle, Qt::NoButton, mods,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(h.list.get(), &event);
    };
    wheel(QPoint(0, -120));
    EXPECT_EQ(h.list->OffsetY(), -line);
    // Three turns of 40 add up to one notch, so together they must move exactly one more step,
    // with nothing lost to rounding in between.
    for (int i = 0; i < 3; ++i)
        wheel(QPoint(0, -40));
    EXPECT_EQ(h.list->OffsetY(), -2 * line);
    wheel(QPoint(0, 120), Qt::ControlModifier);
    // With Ctrl a notch moves a whole page. The top still limits it: the page may be longer than
    // the two steps scrolled so far.
    EXPECT_EQ(h.list->OffsetY(), std::min(0, -2 * line + h.list->ClientHeight()));
    // A sideways swipe does not move a list that scrolls only up and down.
    const int32_t before = h.list->OffsetY();
    wheel(QPoint(-120, 0));
    EXPECT_EQ(h.list->OffsetY(), before);
}

TEST_F(VeltoViewerWheel, TheOptionSendsNotchesToTheScrollerAndShiftOrFittingMakesThemSideways)
{
    bool option = true;
    TVeltoViewer::SmoothScrollOption = [&] { return option; };
    const struct {
        const char *name;
        int rows;
        Qt::KeyboardModifiers mods;
        // The axis the queued notch must use. Two rows are 36 pixels in all and leave nothing to
        // scroll down, so their notch goes sideways.
        bool vertical;
    } cases[] = {
        {"long list", 100, Qt::NoModifier, true},
        {"Shift held", 100, Qt::ShiftModifier, false},
        {"content fits", 2, Qt::NoModifier, false},
    };
    for (const auto &c : cases) {
        ListHarness h(true, 0);
        h.AddRows(c.rows);
        QWheelEvent event(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, -120), Qt::NoButton,
                          c.mods, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(h.list.get(), &event);
        const TSmoothVars &vars = h.list->SmoothScroller()->Vars();
        // The checks below read the first entry, so an empty queue has to end the test here.
        ASSERT_EQ(vars.Queue.size(), 1u) << c.name;
        EXPECT_EQ(vars.Queue[0].Y != 0, c.vertical) << c.name;
        EXPECT_EQ(vars.Queue[0].X != 0, !c.vertical) << c.name;
        EXPECT_EQ(h.list->OffsetY(), 0) << c.name << ": nothing moves before the steps";
        // Stands in for one step of the scroller by calling its hook directly. The step is
        // vertical whatever was queued, so the Shift case moves to -30 too, while the list of two
        // rows is held at 0.
        h.list->SmoothScroller()->OnScroll(h.list->SmoothScroller(), QPoint(0, 30));
        EXPECT_EQ(h.list->OffsetY(), c.rows == 100 ? -30 : 0) << c.name;
    }
    // The static option holds a lambda that refers to a local of this test; clearing it here keeps
    // a later list from calling it once that local is gone.
    TVeltoViewer::SmoothScrollOption = nullptr;
}

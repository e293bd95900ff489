/*
 * Drives real QScrollBar widgets through TNativeScrollBars with a small list as their owner. A
 * click or drag on a bar reaches the list as a scroll code; the list works out its offset and
 * hands it back through SetVert, which adopts the clamped position the bars return. When a bar
 * comes or goes, ScrollBarFrameChanged lets the list ask for its new client area. During a thumb
 * drag the loop stays open: the slider runs ahead, and the stored position follows only on
 * SB_THUMBPOSITION.
 */
#include "controls/native_scroll_bars.h"

#include "platform/dpi_scale.h"

#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace
{

// A list that answers the bars as the tree does: line codes move its offset by 7 px, page codes
// by its client height, thumb codes take nTrackPos, and the bars get the new position back
// except during a drag.
struct FakeList : QWidget, TScrollBarOwner {
    // The list is both the widget and the owner. As a member, this object is destroyed before the
    // QWidget base it refers to.
    TNativeScrollBars bars{*this, *this};
    QRect client;
    int64_t offset = 0;
    bool tracking = false;
    std::vector<int> codes;
    std::vector<int32_t> trackPositions;
    int wheels = 0;

    FakeList() { resize(300, 200); }

    void ScrollBarEvent(int bar, int code) override
    {
        codes.push_back(code);
        // Read before the offset changes: the range and page go back unchanged through SetVert,
        // and nTrackPos gives the drag position in full 32 bits.
        TScrollInfo info;
        info.fMask = SIF_ALL;
        bars.GetScrollInfo(bar, info);
        switch (code) {
        case SB_LINEUP:
            offset -= 7;
            break;
        case SB_LINEDOWN:
            offset += 7;
            break;
        case SB_PAGEUP:
            offset -= client.height();
            break;
        case SB_PAGEDOWN:
            offset += client.height();
            break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
            tracking = code == SB_THUMBTRACK;
            trackPositions.push_back(info.nTrackPos);
            offset = info.nTrackPos;
            break;
        case SB_ENDSCROLL:
            tracking = false;
            break;
        }
        // No call while the thumb is dragged, so the stored position stays put. SB_THUMBPOSITION
        // clears tracking first and so stores the final offset; SB_ENDSCROLL then stores the same
        // offset again.
        if (!tracking)
            SetVert(info.nMax, info.nPage, offset);
    }
    void ScrollBarFrameChanged() override { client = bars.CalcClientRect(rect()); }
    void RepaintScrollBars() override {}
    QPoint ScrollBarCursorPos() const override { return mapFromGlobal(QCursor::pos()); }
    bool ScrollBarPressHeld() const override { return true; }
    void wheelEvent(QWheelEvent *) override { ++wheels; }

    // The last parameter adds mask flags such as SIF_DISABLENOSCROLL. The offset takes the value
    // the bars return, so a position past the end does not linger in the list: with max 199999 and
    // page 1000, 250000 becomes 199000.
    int32_t SetVert(int32_t max, uint32_t page, int64_t pos, uint32_t extra = 0)
    {
        TScrollInfo info{
            SIF_RANGE | SIF_PAGE | SIF_POS | extra, 0, max, page, static_cast<int32_t>(pos), 0};
        const int32_t kept = bars.SetScrollInfo(SB_VERT, info, true);
        offset = kept;
        return kept;
    }
    QScrollBar *Vert() const { return bars.Bar(SB_VERT); }
    // Where a part of the vertical bar lies, in the bar's coordinates.
    QRect PartRect(QStyle::SubControl part) const
    {
        // QScrollBar keeps its own option setup protected, so the option is filled from the public
        // getters. Range, page step and slider position decide where the style puts the thumb, so
        // a rect holds only until the bar next moves.
        QScrollBar *bar = Vert();
        QStyleOptionSlider opt;
        opt.initFrom(bar);
        opt.orientation = Qt::Vertical;
        opt.subControls = QStyle::SC_All;
        opt.minimum = bar->minimum();
        opt.maximum = bar->maximum();
        opt.sliderPosition = bar->sliderPosition();
        opt.sliderValue = bar->value();
        opt.singleStep = bar->singleStep();
        opt.pageStep = bar->pageStep();
        return bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, part, bar);
    }
};

TEST(NativeScrollBars, KeepsPositionsBeyondSixteenBitsAndClampsAsTheOwnBarsDo)
{
    FakeList list;
    EXPECT_EQ(list.SetVert(199999, 1000, 150000), 150000);
    EXPECT_EQ(list.Vert()->value(), 150000);
    EXPECT_EQ(list.Vert()->maximum(), 199000); // the last position that shows a whole page
    EXPECT_EQ(list.Vert()->pageStep(), 1000);
    EXPECT_EQ(list.bars.GetScrollPos(SB_VERT), 150000);
    // Beyond the end: the last whole page.
    EXPECT_EQ(list.SetVert(199999, 1000, 250000), 199000);
    // A page of 0 cannot wrap the clamp.
    EXPECT_EQ(list.SetVert(199999, 0, 250000), 199999);
    // A page larger than the range is cut to the range.
    list.SetVert(99, 500, 0);
    // The range 0..99 holds 100 positions, so the page of 500 comes back as 100.
    TScrollInfo info;
    info.fMask = SIF_PAGE;
    list.bars.GetScrollInfo(SB_VERT, info);
    EXPECT_EQ(info.nPage, 100u);
}

TEST(NativeScrollBars, ShowsHidesOrDisablesWithTheRangeAndTakesItsStrip)
{
    FakeList list;
    list.show();
    const int thickness = ScaleByDpi(17); // the system's bars, scaled
    list.SetVert(999, 100, 0);
    EXPECT_TRUE(list.bars.IsBarVisible(SB_VERT));
    EXPECT_TRUE(list.Vert()->isEnabled());
    EXPECT_EQ(list.client, QRect(0, 0, 300 - thickness, 200));
    EXPECT_EQ(list.Vert()->geometry(), QRect(300 - thickness, 0, thickness, 200));

    // Everything fits: the bar goes, unless the list wants it kept disabled.
    list.SetVert(99, 100, 0);
    EXPECT_FALSE(list.bars.IsBarVisible(SB_VERT));
    EXPECT_FALSE(list.Vert()->isVisible());
    EXPECT_EQ(list.client, list.rect());
    list.SetVert(99, 100, 0, SIF_DISABLENOSCROLL);
    EXPECT_TRUE(list.Vert()->isVisible());
    EXPECT_FALSE(list.Vert()->isEnabled());

    // Both bars, the vertical one at the left.
    list.bars.LeftScrollBar = true;
    list.SetVert(999, 100, 0);
    TScrollInfo horz{SIF_RANGE | SIF_PAGE, 0, 999, 100, 0, 0};
    list.bars.SetScrollInfo(SB_HORZ, horz, true);
    const int height = thickness;
    // The square at the bottom left belongs to neither bar: the vertical one ends above it and the
    // horizontal one starts to its right.
    EXPECT_EQ(list.client, QRect(thickness, 0, 300 - thickness, 200 - height));
    EXPECT_EQ(list.Vert()->geometry(), QRect(0, 0, thickness, 200 - height));
    EXPECT_EQ(list.bars.Bar(SB_HORZ)->geometry(),
              QRect(thickness, 200 - height, 300 - thickness, height));
}

TEST(NativeScrollBars, ArrowAndPageClicksShowThePositionTheListStored)
{
    FakeList list;
    list.show();
    list.SetVert(99999, 200, 0);
    QScrollBar *bar = list.Vert();
    QTest::mouseClick(bar, Qt::LeftButton, {}, list.PartRect(QStyle::SC_ScrollBarAddLine).center());
    // One click is a press and a release, hence the step code followed by SB_ENDSCROLL.
    EXPECT_EQ(list.codes, (std::vector<int>{SB_LINEDOWN, SB_ENDSCROLL}));
    EXPECT_EQ(bar->value(), 7); // the list's step, not the bar's
    EXPECT_EQ(list.bars.GetScrollPos(SB_VERT), 7);

    list.codes.clear();
    QTest::mouseClick(bar, Qt::LeftButton, {}, list.PartRect(QStyle::SC_ScrollBarAddPage).center());
    EXPECT_EQ(list.codes, (std::vector<int>{SB_PAGEDOWN, SB_ENDSCROLL}));
    // With no horizontal bar the client is 200 px high, so the page takes 7 to 207.
    EXPECT_EQ(bar->value(), 7 + list.client.height());
}

TEST(NativeScrollBars, ThumbDragReportsTrackPositionsAboveSixteenBitsThenEnds)
{
    FakeList list;
    list.show();
    list.SetVert(999999, 200, 0);
    QScrollBar *bar = list.Vert();
    const QPoint grip = list.PartRect(QStyle::SC_ScrollBarSlider).center();
    const QRect groove = list.PartRect(QStyle::SC_ScrollBarGroove);
    QTest::mousePress(bar, Qt::LeftButton, {}, grip);
    // Built by hand so that it carries the held left button, which makes it a drag. Halfway down
    // the groove of a range of a million lies far above 65535.
    QMouseEvent move(QEvent::MouseMove, QPointF(grip.x(), groove.center().y()),
                     bar->mapToGlobal(QPointF(grip.x(), groove.center().y())), Qt::NoButton,
                     Qt::LeftButton, {});
    QCoreApplication::sendEvent(bar, &move);
    ASSERT_FALSE(list.trackPositions.empty());
    EXPECT_EQ(list.codes.back(), SB_THUMBTRACK);
    EXPECT_GT(list.trackPositions.back(), 65535);
    EXPECT_EQ(list.bars.GetScrollPos(SB_VERT), 0); // stored only when the drag ends
    EXPECT_EQ(bar->sliderPosition(), list.trackPositions.back());

    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(grip.x(), groove.center().y()));
    // Only the last two codes are compared, as the count of track codes before them does not
    // matter.
    const std::vector<int> tail(list.codes.end() - 2, list.codes.end());
    EXPECT_EQ(tail, (std::vector<int>{SB_THUMBPOSITION, SB_ENDSCROLL}));
    EXPECT_EQ(list.bars.GetScrollPos(SB_VERT), list.trackPositions.back());
    EXPECT_EQ(bar->value(), list.trackPositions.back());
}

TEST(NativeScrollBars, WheelOverABarScrollsTheListNotTheBar)
{
    FakeList list;
    list.show();
    list.SetVert(99999, 200, 0);
    QScrollBar *bar = list.Vert();
    // A QScrollBar left to itself would turn this notch into a change of its own value; here the
    // list's wheelEvent must get it and no scroll code may be sent.
    QWheelEvent wheel(QPointF(5, 5), bar->mapToGlobal(QPointF(5, 5)), {}, QPoint(0, -120),
                      Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(bar, &wheel);
    EXPECT_EQ(list.wheels, 1);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_TRUE(list.codes.empty());
}

} // namespace

/*
 * Exercises TOwnScrollWnd without a window: a fake list supplies the frame, the pointer position
 * and the button state, and records the codes it is sent. Layout runs through the owner, as a
 * change to the bars calls ScrollBarFrameChanged and the list answers with CalcClientRect. The
 * tests call the timer ticks by hand, so none waits for time to pass. Thumb opacity links input,
 * animation and painting: a scroll starts a hold, leaving the bar starts a fade, and the painted
 * pixels follow. Two derived lists paint into bitmaps, one for pixel checks and one for a contact
 * sheet.
 */
#include "controls/own_scroll_bar.h"

#include "control_fixture.h"
#include "controls/skin.h"

#include "platform/canvas.h"
#include "platform/dpi_scale.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

// A list stand-in: records what the bars send and lays them out in a 200 × 100 frame with a
// 1-pixel border.
struct FakeList : TScrollBarOwner {
    // Constructed before frame, client and the records below, which its callbacks use; calls that
    // reach the owner therefore belong after the list is complete.
    TOwnScrollWnd bars{*this};
    QRect frame{0, 0, 200, 100};
    QRect client;
    // What the ticks see as the pointer: HoverTick and RepeatTick take no point and ask the owner,
    // so a test sets this before calling them.
    QPoint cursor;
    bool held = true;
    std::vector<std::pair<int, int>> events; // bar, code
    std::vector<int32_t> trackPositions;     // nTrackPos read at each thumb event

    // Records without scrolling: the stored position stays where the last SetScrollInfo put it, so
    // a drag can be checked against a fixed starting position.
    void ScrollBarEvent(int bar, int code) override
    {
        events.emplace_back(bar, code);
        if (code == SB_THUMBTRACK || code == SB_THUMBPOSITION) {
            TScrollInfo info;
            info.fMask = SIF_TRACKPOS;
            bars.GetScrollInfo(bar, info);
            trackPositions.push_back(info.nTrackPos);
        }
    }
    void ScrollBarFrameChanged() override
    {
        // The second rect is the frame without its border, 198 × 98 here. Two 16-px bars leave a
        // client area of 182 × 82.
        client = bars.CalcClientRect(frame, frame.adjusted(1, 1, -1, -1));
    }
    void RepaintScrollBars() override {}
    QPoint ScrollBarCursorPos() const override { return cursor; }
    bool ScrollBarPressHeld() const override { return held; }

    // A vertical bar 16 px thick with 16-px arrows over a range of Max with a page of Page.
    void SetVert(int32_t min, int32_t max, uint32_t page, int32_t pos)
    {
        // Sizes and visibility are settled before the range is set. The last call asks for a
        // redraw and so leaves a changed bar in its hold, with the thumb fully opaque; tests of
        // the idle state call StopHold first.
        bars.SetBarSize(SB_BOTH, 16, 16);
        bars.SetBarStyle(SB_BOTH, 2);
        bars.ShowScrollBar(SB_VERT, true);
        TScrollInfo info{SIF_RANGE | SIF_PAGE | SIF_POS, min, max, page, pos, 0};
        bars.SetScrollInfo(SB_VERT, info, true);
    }
};

// Sets the global DPI for one scope and puts 96 back on every exit, a failed ASSERT included. The
// cache is cleared both times, so that no size scaled for the other DPI is reused. Declare it
// before the list whose metrics depend on it.
struct DpiGuard {
    explicit DpiGuard(int ppi)
    {
        SetScreenPixelsPerInch(ppi);
        ClearDpiCache();
    }
    ~DpiGuard()
    {
        SetScreenPixelsPerInch(96);
        ClearDpiCache();
    }
};

TEST(OwnScrollBarMetrics, SizesFollowSkinOverridesAndDpi)
{
    // Skin values and overrides are in 96-DPI pixels, and an override of 0 leaves the skin value
    // in force. Halves round up: at 120 DPI an arrow of 10 is 12.5 and becomes 13, and an override
    // of 6 is 7.5 and becomes 8. At 144 DPI the system size 17 is 25.5 and becomes 26.
    struct Case {
        int ppi;
        uint8_t skinArrow, skinThickness, skinInset;
        int32_t sizeOverride, insetOverride;
        int32_t arrow, thickness, inset;
    };
    const Case cases[] = {
        {96, 1, 7, 0, 0, 0, 1, 7, 0},  // the defaults: 1-px arrows are never scaled
        {120, 1, 7, 1, 0, 0, 1, 9, 1}, // 7 at 120 DPI rounds to 9
        {120, 0, 7, 0, 0, 0, 0, 9, 0},     {120, 10, 7, 0, 0, 0, 13, 9, 0}, // longer arrows scale
        {144, 200, 7, 0, 0, 0, 26, 11, 0}, // above 128: the system size, 17 at 96 DPI
        {96, 1, 0, 0, 0, 0, 1, 17, 0},     // no skin thickness: the system size
        {96, 1, 7, 1, 6, 2, 1, 6, 2},      // the list's own size and inset win
        {120, 1, 7, 1, 6, 2, 1, 8, 3},
    };
    for (const Case &c : cases) {
        DpiGuard dpi(c.ppi);
        FakeList list;
        list.bars.Look.SkinArrowLength = c.skinArrow;
        list.bars.Look.SkinThickness = c.skinThickness;
        list.bars.Look.SkinThumbInset = c.skinInset;
        list.bars.SizeOverride = c.sizeOverride;
        list.bars.InsetOverride = c.insetOverride;
        list.bars.ApplyMetrics();
        // The uint8_t is converted because a stream would print it as a character.
        SCOPED_TRACE(testing::Message() << "ppi " << c.ppi << " arrow " << int(c.skinArrow));
        EXPECT_EQ(list.bars.GetScrollMetric(SB_VERT, 0), c.arrow);
        EXPECT_EQ(list.bars.GetScrollMetric(SB_HORZ, 1), c.thickness);
        EXPECT_EQ(list.bars.ThumbInset, c.inset);
    }
}

TEST(OwnScrollBarMetrics, RefusesSizesOutOfRangeAndResolvesSystemMultiples)
{
    FakeList list;
    // Each refused call pairs one bad value with a good one, and the good one must not be applied
    // alone. A negative size counts system sizes: -2 gives 2 × 17 = 34.
    EXPECT_FALSE(list.bars.SetBarSize(SB_BOTH, 16, 0));
    EXPECT_FALSE(list.bars.SetBarSize(SB_BOTH, -9, 16));
    EXPECT_FALSE(list.bars.SetBarSize(SB_BOTH, 16, 257));
    EXPECT_TRUE(list.bars.SetBarSize(SB_VERT, -2, 5));
    EXPECT_EQ(list.bars.GetScrollMetric(SB_VERT, 0), 34);
    EXPECT_EQ(list.bars.GetScrollMetric(SB_VERT, 1), 5);
    EXPECT_EQ(list.bars.GetScrollMetric(SB_HORZ, 0), 17); // untouched: −1 × the system size
}

TEST(OwnScrollBarLayout, HorizontalNeedsMoreThanItsThicknessVerticalJustItsThickness)
{
    // Client rects lose the 1-px border and then 16 px per bar: 200 × 100 becomes 198 × 98 and
    // then 182 × 82, and a left bar moves the start from 1 to 17. A frame 18 high leaves 16 px,
    // equal to the thickness and too little for the horizontal bar. A frame 18 wide also leaves 16
    // px, which the vertical bar takes whole, for a client width of 0.
    struct Case {
        QRect frame;
        bool left;
        bool horz, vert;
        QRect client;
    };
    const Case cases[] = {
        {QRect(0, 0, 200, 100), false, true, true, QRect(1, 1, 182, 82)},
        {QRect(0, 0, 200, 100), true, true, true, QRect(17, 1, 182, 82)},
        // The client area is exactly as tall as the horizontal bar: no horizontal bar.
        {QRect(0, 0, 200, 18), false, false, true, QRect(1, 1, 182, 16)},
        // Exactly as wide as the vertical bar: it still gets the bar.
        {QRect(0, 0, 18, 100), false, true, true, QRect(1, 1, 0, 82)},
    };
    for (const Case &c : cases) {
        FakeList list;
        list.frame = c.frame;
        list.bars.LeftScrollBar = c.left;
        list.bars.SetBarSize(SB_BOTH, 16, 16);
        list.bars.ShowScrollBar(SB_BOTH, true);
        SCOPED_TRACE(testing::Message() << c.frame.width() << "x" << c.frame.height());
        EXPECT_EQ(list.bars.BarInfo(SB_HORZ).Visible, c.horz);
        EXPECT_EQ(list.bars.BarInfo(SB_VERT).Visible, c.vert);
        EXPECT_EQ(list.client, c.client);
    }
}

TEST(OwnScrollBarLayout, BarRectsAndHitTestAvoidTheCornerSquare)
{
    FakeList list;
    list.bars.SetBarSize(SB_BOTH, 16, 16);
    list.bars.ShowScrollBar(SB_BOTH, true);
    // Inside the border the vertical bar takes x 183..198 and y 1..82, the horizontal one x 1..182
    // and y 83..98. The square left over between their ends must not answer as either bar.
    EXPECT_EQ(list.bars.GetBarRect(SB_VERT), QRect(183, 1, 16, 82));
    EXPECT_EQ(list.bars.GetBarRect(SB_HORZ), QRect(1, 83, 182, 16));
    EXPECT_EQ(list.bars.HitTestNC(QPoint(190, 10)), TScrollHit::Vert);
    EXPECT_EQ(list.bars.HitTestNC(QPoint(10, 90)), TScrollHit::Horz);
    EXPECT_EQ(list.bars.HitTestNC(QPoint(190, 90)), TScrollHit::Client); // the corner
    EXPECT_EQ(list.bars.HitTestNC(QPoint(50, 50)), TScrollHit::Client);
}

// Bar 100 px long, 16-px arrows: the work area is 68 px.
TEST(OwnScrollBarThumb, SizeAndPositionFollowPageAndRange)
{
    // The thumb takes the page's share of the work area: 50 of 100 positions gives 68 × 50 / 100 =
    // 34 px and leaves 34 px of travel, of which position 25 of 50 takes 17. With the 16-px
    // minimum the travel is 52, so 100000 of 199900 gives 26. Positions count from the lower
    // limit: 150 in 100..199 is 50 of 50.
    struct Case {
        int32_t min, max;
        uint32_t page;
        int32_t pos;
        int32_t arrow;
        int32_t size, offset; // offset from the end of the first arrow
    };
    const Case cases[] = {
        {0, 99, 50, 0, 16, 34, 0},
        {0, 99, 50, 50, 16, 34, 34}, // at the end
        {0, 99, 50, 25, 16, 34, 17},
        {0, 99, 0, 0, 16, 16, 0},             // page 0: as long as an arrow
        {0, 9999, 10, 0, 16, 16, 0},          // tiny page: the 16-px minimum
        {0, 199999, 100, 199900, 16, 16, 52}, // far above 16 bits, at the end
        {0, 199999, 100, 100000, 16, 16, 26},
        {100, 199, 50, 150, 16, 34, 34}, // a range that does not start at 0
        {0, 99, 50, 0, 45, 16, 0},       // work 10 < the minimum: thumb longer than work
    };
    for (const Case &c : cases) {
        FakeList list;
        list.bars.SetBarSize(SB_VERT, c.arrow, 16);
        TScrollInfo info{SIF_RANGE | SIF_PAGE | SIF_POS, c.min, c.max, c.page, c.pos, 0};
        list.bars.SetScrollInfo(SB_VERT, info, false);
        // The rect lies along x for the vertical bar too: its width is the length of the bar and
        // its height the thickness.
        const TThumb thumb = list.bars.CalcThumbSize(SB_VERT, QRect(0, 0, 100, 16));
        SCOPED_TRACE(testing::Message() << c.max << " page " << c.page << " pos " << c.pos);
        EXPECT_EQ(thumb.Size, c.size);
        // With 45-px arrows the work area is 10 px and the 16-px thumb does not fit, so only its
        // size is checked.
        if (c.size <= 100 - 2 * c.arrow) {
            EXPECT_EQ(thumb.Pos, c.arrow + c.offset);
        }
    }
}

TEST(OwnScrollBarHitTest, PartsAlongTheBar)
{
    // The boundary pixels follow from the thumb: it starts at 16 + 17 = 33 and is 34 px long, so
    // 66 is its last pixel. A 21-px bar is split into 0..9 and 11..20 around pixel 10. A 40-px bar
    // has 8 px between its arrows, less than the 16-px minimum.
    struct Case {
        int32_t length, arrow;
        int x;
        int part;
    };
    // Range 0..99, page 50, position 25: the thumb covers 33..66 of a 100-px bar.
    const Case cases[] = {
        {100, 16, 0, SB_LINEUP},
        {100, 16, 15, SB_LINEUP},
        {100, 16, 16, SB_PAGEUP},
        {100, 16, 32, SB_PAGEUP},
        {100, 16, 33, SB_THUMBTRACK},
        {100, 16, 66, SB_THUMBTRACK},
        {100, 16, 67, SB_PAGEDOWN},
        {100, 16, 83, SB_PAGEDOWN},
        {100, 16, 84, SB_LINEDOWN},
        {100, 16, 99, SB_LINEDOWN},
        {100, 16, 100, SB_NOPART},
        // Shorter than two arrows: two halves, and the odd middle pixel is no part.
        {21, 16, 9, SB_LINEUP},
        {21, 16, 10, SB_NOPART},
        {21, 16, 11, SB_LINEDOWN},
        // Track shorter than the minimum thumb: only the arrows answer.
        {40, 16, 20, SB_NOPART},
    };
    for (const Case &c : cases) {
        FakeList list;
        list.bars.SetBarSize(SB_VERT, c.arrow, 16);
        TScrollInfo info{SIF_RANGE | SIF_PAGE | SIF_POS, 0, 99, 50, 25, 0};
        list.bars.SetScrollInfo(SB_VERT, info, false);
        const QRect rect(0, 0, c.length, 16);
        SCOPED_TRACE(testing::Message() << "length " << c.length << " x " << c.x);
        EXPECT_EQ(list.bars.HitTest(SB_VERT, rect, QPoint(c.x, 5)), c.part);
    }
    FakeList list;
    // The rect covers y 0..15, so y 16 is just outside, across the bar.
    EXPECT_EQ(list.bars.HitTest(SB_VERT, QRect(0, 0, 100, 16), QPoint(50, 16)), SB_NOPART);
}

// --- Painting ------------------------------------------------------------------------------

constexpr TColor kTrack = 0x202020, kTrackHot = 0x404040, kArrow = 0x0000A0, kThumb = 0x00C000,
                 kThumbHot = 0x00FF00, kThumbPressed = 0xFF0000;

struct PaintedList : FakeList {
    PaintedList()
    {
        bars.Look = {1,      7,      kTrack,    kTrackHot,     kArrow, kArrow,
                     kArrow, kThumb, kThumbHot, kThumbPressed, 0,      0};
        // Set before SetVert, which lays the bars out in it. Without the border 98 × 114 px
        // remain, so the vertical bar covers x 83..98 and y 1..114.
        frame = QRect(0, 0, 100, 116);
        SetVert(0, 99, 50, 0); // thumb 16..50 of the vertical bar, arrows 0..15 and 100..115
    }
    // Paints everything anew on white for each pixel, so the answer shows the state of this
    // moment, and each call runs the under-bar painter again. The inner scope ends the painting
    // canvas before a second one reads the bitmap.
    TColor PixelAt(QPoint p)
    {
        Bitmap picture(frame.width(), frame.height(), pf32bit);
        {
            Canvas canvas(picture);
            canvas.fillRect(QRect(QPoint(0, 0), frame.size()), 0xFFFFFF);
            bars.PaintBars(canvas);
        }
        Canvas canvas(picture);
        return canvas.pixel(p.x(), p.y()).value() & 0xFFFFFF;
    }
};

TEST(OwnScrollBarPaint, ThumbOpacityFollowsIdleHoverHoldAndFade)
{
    PaintedList list;
    const QPoint thumb(91, 30), track(91, 80), arrow(91, 5);
    EXPECT_EQ(list.PixelAt(arrow), kArrow);
    // Right after the range was set the thumb is held fully visible.
    EXPECT_EQ(list.PixelAt(thumb), kThumb);
    list.bars.StopHold(SB_BOTH);
    EXPECT_EQ(list.PixelAt(thumb), kTrack); // idle: invisible
    list.bars.NonClientMouseMove(TScrollHit::Vert);
    EXPECT_EQ(list.PixelAt(thumb), kThumbHot);
    EXPECT_EQ(list.PixelAt(track), kTrackHot);
    list.cursor = QPoint(10, 10);
    // HoverTick learns from the owner that the pointer has left. It only starts the fade, without
    // taking a step, so the thumb is still close to opaque.
    list.bars.HoverTick(); // pointer left: the fade starts near the hot colour
    EXPECT_GT(ColorGreen(list.PixelAt(thumb)), 0xF0);
    for (int i = 0; i < 7; ++i)
        list.bars.FadeTick(SB_VERT);
    // After 7 of 15 steps the opacity is 255 × 8 / 15 = 136, so the green value lies between the
    // track's 0x20 and the thumb's 0xC0.
    const uint8_t half = ColorGreen(list.PixelAt(thumb));
    EXPECT_GT(half, 0x20);
    EXPECT_LT(half, 0xC0);
    for (int i = 7; i < 15; ++i)
        list.bars.FadeTick(SB_VERT);
    EXPECT_FALSE(list.bars.Animation(SB_VERT).FadeActive);
    EXPECT_EQ(list.PixelAt(thumb), kTrack);
}

TEST(OwnScrollBarPaint, InsetRoundedThumbAndCornerSquare)
{
    // The hold begun in the constructor is still on, so the thumb is painted fully opaque and its
    // colour can be compared exactly.
    PaintedList list;
    list.bars.Look.RoundedThumb = 1;
    list.bars.ThumbInset = 2;
    list.bars.ShowScrollBar(SB_HORZ, true);
    TScrollInfo info{SIF_RANGE | SIF_PAGE | SIF_POS, 0, 50, 10, 0, 0};
    list.bars.SetScrollInfo(SB_HORZ, info, true);
    const QRect vert = list.bars.GetBarRect(SB_VERT);
    const TThumb thumb = list.bars.CalcThumbSize(SB_VERT, QRect(0, 0, vert.height(), 16));
    const int x0 = vert.x() + 2, y0 = vert.y() + thumb.Pos;
    EXPECT_EQ(list.PixelAt(QPoint(vert.x() + 1, y0 + 5)), kTrack); // the inset stays track
    EXPECT_EQ(list.PixelAt(QPoint(x0 + 1, y0 + 5)), kThumb);
    // Rounding leaves the thumb's corner pixel partly covered, a blend equal to neither colour.
    const TColor corner = list.PixelAt(QPoint(x0, y0));
    EXPECT_NE(corner, kThumb);
    EXPECT_NE(corner, kTrack);
    const QRect horz = list.bars.GetBarRect(SB_HORZ);
    // This point lies below the vertical bar and right of the horizontal one, in the square that
    // belongs to neither and is still painted as track.
    EXPECT_EQ(list.PixelAt(QPoint(vert.x() + 3, horz.y() + 3)), kTrack);
}

TEST(OwnScrollBarPaint, UnderBarPainterRunsBeforeTheThumbWithTheFadeAlpha)
{
    PaintedList list;
    std::vector<int> alphas;
    // Fills the strip with a colour that is none of the skin's. Seen at the track point and hidden
    // at the thumb point, it fixes the order: track, painter, thumb.
    list.bars.OnPaintUnderScrollBar = [&](Canvas &canvas, const QRect &rect, uint8_t alpha) {
        alphas.push_back(alpha);
        canvas.fillRect(rect, 0x123456);
    };
    EXPECT_EQ(list.PixelAt(QPoint(91, 30)), kThumb); // the thumb lies over what was painted
    EXPECT_EQ(list.PixelAt(QPoint(91, 80)), 0x123456);
    list.bars.StopHold(SB_BOTH);
    list.bars.StartFade(SB_VERT);
    list.bars.FadeTick(SB_VERT);
    // Called only to paint; the painter then records the alpha after one step, 255 × 14 / 15 =
    // 238.
    list.PixelAt(QPoint(0, 0));
    EXPECT_EQ(alphas.back(), 238);
}

// --- Input ---------------------------------------------------------------------------------

// The vertical bar of FakeList lies at x 183..198, y 1..98: up arrow 1..16, down arrow 83..98.
const QPoint kDownArrow(190, 90), kUpArrow(190, 5);

TEST(OwnScrollBarInput, HeldArrowRepeatsAfter300ThenEvery55WhileThePointerStaysOnIt)
{
    FakeList list;
    list.SetVert(0, 999, 100, 0);
    list.cursor = kDownArrow;
    // The press sends the first step at once. The two ticks add one each, and the first also
    // shortens the interval from 300 to 55.
    ASSERT_TRUE(list.bars.NonClientMouseDown(TScrollHit::Vert, kDownArrow));
    EXPECT_EQ(list.events, (std::vector<std::pair<int, int>>{{SB_VERT, SB_LINEDOWN}}));
    EXPECT_EQ(list.bars.RepeatTimer().interval(), 300);
    list.bars.RepeatTick();
    EXPECT_EQ(list.bars.RepeatTimer().interval(), 55);
    list.bars.RepeatTick();
    EXPECT_EQ(list.events.size(), 3u);
    // Sliding off pauses the repeat and shows the arrow released; coming back resumes it.
    list.cursor = kUpArrow;
    EXPECT_TRUE(list.bars.MouseMove(kUpArrow));
    // The pointer is on the other arrow now, yet no SB_LINEUP follows: a press stays bound to the
    // part it began on.
    EXPECT_EQ(list.bars.PressedHit(), SB_NOPART);
    list.bars.RepeatTick();
    EXPECT_EQ(list.events.size(), 3u);
    // Only the pointer is moved back, with no MouseMove: the tick itself finds it on the pressed
    // arrow again and resumes.
    list.cursor = kDownArrow;
    list.bars.RepeatTick();
    EXPECT_EQ(list.events.back(), std::make_pair(SB_VERT, SB_LINEDOWN));
    EXPECT_EQ(list.events.size(), 4u);
    EXPECT_TRUE(list.bars.MouseUp());
    EXPECT_EQ(list.events.back(), std::make_pair(SB_VERT, SB_ENDSCROLL));
    EXPECT_FALSE(list.bars.RepeatTimer().isActive());
    EXPECT_FALSE(list.bars.MouseUp()); // nothing pressed any more

    // A press whose release went elsewhere ends at the next repeat, as a release ends it.
    ASSERT_TRUE(list.bars.NonClientMouseDown(TScrollHit::Vert, kDownArrow));
    list.events.clear();
    list.held = false;
    list.bars.RepeatTick();
    EXPECT_EQ(list.events, (std::vector<std::pair<int, int>>{{SB_VERT, SB_ENDSCROLL}}));
    EXPECT_FALSE(list.bars.RepeatTimer().isActive());
    EXPECT_EQ(list.bars.PressedHit(), SB_NOPART);
}

TEST(OwnScrollBarInput, TrackPressPagesAndInactiveBarOnlyEndsScroll)
{
    FakeList list;
    list.SetVert(0, 999, 100, 0);
    // The 16-px thumb at position 0 covers y 17..32, so y 70 is on the track below it and pages
    // down.
    list.bars.NonClientMouseDown(TScrollHit::Vert, QPoint(190, 70));
    list.bars.MouseUp();
    EXPECT_EQ(list.events,
              (std::vector<std::pair<int, int>>{{SB_VERT, SB_PAGEDOWN}, {SB_VERT, SB_ENDSCROLL}}));
    // Nothing to scroll: no page and no repeat, only the end of the press.
    FakeList idle;
    idle.SetVert(0, 99, 0, 0);
    // An empty range would hide the bar; SIF_DISABLENOSCROLL keeps it visible but inactive. It
    // still takes the press, so the owner gets the SB_ENDSCROLL that belongs to the release.
    TScrollInfo empty{SIF_RANGE | SIF_DISABLENOSCROLL, 0, 0, 0, 0, 0};
    idle.bars.SetScrollInfo(SB_VERT, empty, true);
    ASSERT_TRUE(idle.bars.BarInfo(SB_VERT).Visible);
    EXPECT_TRUE(idle.bars.NonClientMouseDown(TScrollHit::Vert, kDownArrow));
    EXPECT_FALSE(idle.bars.RepeatTimer().isActive());
    idle.bars.MouseUp();
    EXPECT_EQ(idle.events, (std::vector<std::pair<int, int>>{{SB_VERT, SB_ENDSCROLL}}));
    EXPECT_FALSE(idle.bars.NonClientOtherButton(TScrollHit::Vert));
    EXPECT_TRUE(list.bars.NonClientOtherButton(TScrollHit::Vert));
    EXPECT_FALSE(list.bars.NonClientOtherButton(TScrollHit::Client));
}

TEST(OwnScrollBarInput, ThumbDragTracksSnapsBackAndReturns)
{
    // A range far above 16 bits and not starting at 0: positions arrive whole.
    FakeList list;
    list.SetVert(1000, 200999, 100, 1000);
    // The vertical bar turned along x: 1 and 98 are its y start and length, 183 and 16 its x start
    // and thickness. The arrows take 32 of the 98 px, so the work area is 66 and the 16-px thumb
    // has 50 px of travel.
    const TThumb thumb = list.bars.CalcThumbSize(SB_VERT, QRect(1, 183, 98, 16));
    const QPoint grip(190, thumb.Pos + 2);
    ASSERT_TRUE(list.bars.NonClientMouseDown(TScrollHit::Vert, grip));
    EXPECT_TRUE(list.bars.IsThumbDragging());
    // To the far end of the track: the last position.
    list.bars.MouseMove(QPoint(190, 98));
    // The pointer goes past the travel of the thumb, so the result stops at 200900, the last
    // position with a whole page.
    ASSERT_EQ(list.trackPositions.size(), 1u);
    EXPECT_EQ(list.trackPositions.back(), 200999 - 100 + 1);
    // More than 84 px sideways: the thumb goes back to where the drag began.
    list.bars.MouseMove(QPoint(183 - 85, 98));
    EXPECT_EQ(list.trackPositions.back(), 1000);
    // Back within reach, halfway down the track.
    list.bars.MouseMove(QPoint(183 - 80, 1 + 16 + (66 - thumb.Size) / 2 + 2));
    // Half of the travel is 25 px: 1000 + 199900 × 25 / 50 = 100950, within 3030 of 101000. One
    // pixel of travel is about 4000 positions, so a grip taken one pixel off would fail.
    EXPECT_NEAR(list.trackPositions.back(), 1000 + 200000 / 2, 200000 / 66);
    list.bars.MouseUp();
    EXPECT_EQ(list.events.back(), std::make_pair(SB_VERT, SB_ENDSCROLL));
    EXPECT_EQ(list.events[list.events.size() - 2], std::make_pair(SB_VERT, SB_THUMBPOSITION));
    EXPECT_EQ(list.trackPositions.back(), list.trackPositions[list.trackPositions.size() - 2]);
    EXPECT_FALSE(list.bars.IsThumbDragging());
}

TEST(OwnScrollBarInput, ThumbPressWithoutMoveEndsAtTheStoredPosition)
{
    // At 40 of 900 the thumb sits 2 px along its 50 px of travel, and reading back from pixels
    // would give 36. Expecting 40 means that a press without a move reports the stored position
    // and not one derived from the thumb.
    for (int32_t pos : {0, 40}) {
        FakeList list;
        list.SetVert(0, 999, 100, pos);
        const TThumb thumb = list.bars.CalcThumbSize(SB_VERT, QRect(1, 183, 98, 16));
        const QPoint grip(190, thumb.Pos + 1);
        list.bars.NonClientMouseDown(TScrollHit::Vert, grip);
        // At 0 a drag that ends where it began sends no track step at all.
        if (pos == 0)
            list.bars.MouseMove(grip);
        list.bars.MouseUp();
        SCOPED_TRACE(pos);
        EXPECT_EQ(list.trackPositions, std::vector<int32_t>{pos});
        EXPECT_EQ(list.events.back(), std::make_pair(SB_VERT, SB_ENDSCROLL));
    }
}

// --- The four calls ------------------------------------------------------------------------

TEST(OwnScrollBarCalls, SetScrollInfoClampsAndShowsOrHides)
{
    // The largest position is max - page + 1: 999 - 100 + 1 = 900, and 999 for a page of 1. A page
    // of 0 counts as 1 there but is kept as 0. A page of 500 over 100 positions is cut to 100,
    // shows everything and so hides the bar.
    struct Case {
        uint32_t mask;
        int32_t min, max;
        uint32_t page;
        int32_t pos;
        uint32_t keptPage;
        int32_t keptPos;
        bool visible;
    };
    const Case cases[] = {
        {SIF_RANGE | SIF_PAGE | SIF_POS, 0, 99, 500, 0, 100, 0, false}, // page > range
        {SIF_RANGE | SIF_PAGE | SIF_POS, 0, 999, 100, 5000, 100, 900, true},
        {SIF_RANGE | SIF_PAGE | SIF_POS, 0, 999, 1, 5000, 1, 999, true},
        // A page of 0 must not wrap the clamp: the position stays within the range.
        {SIF_RANGE | SIF_PAGE | SIF_POS, 0, 999, 0, 5000, 0, 999, true},
        {SIF_RANGE | SIF_PAGE | SIF_POS, 10, 999, 100, -5, 100, 10, true},
        {SIF_RANGE | SIF_PAGE | SIF_POS, 0, 200000, 100, 150000, 100, 150000, true},
        {SIF_RANGE | SIF_POS, 50, 50, 0, 0, 0, 50, false}, // empty range hides
        {SIF_RANGE | SIF_POS | SIF_DISABLENOSCROLL, 50, 50, 0, 0, 0, 50, true},
    };
    for (const Case &c : cases) {
        FakeList list;
        list.bars.SetBarSize(SB_BOTH, 16, 16);
        list.bars.ShowScrollBar(SB_VERT, true);
        TScrollInfo info{c.mask, c.min, c.max, c.page, c.pos, 0};
        const int32_t kept = list.bars.SetScrollInfo(SB_VERT, info, true);
        SCOPED_TRACE(testing::Message() << c.max << " page " << c.page << " pos " << c.pos);
        TScrollInfo read;
        read.fMask = SIF_ALL;
        ASSERT_TRUE(list.bars.GetScrollInfo(SB_VERT, read));
        EXPECT_EQ(kept, c.keptPos);
        EXPECT_EQ(read.nPos, c.keptPos);
        EXPECT_EQ(read.nPage, c.keptPage);
        EXPECT_EQ(list.bars.BarInfo(SB_VERT).Visible, c.visible);
        // GetScrollPos answers 0 for a hidden bar, while GetScrollInfo still gives the stored
        // position: 50 for the empty range 50..50.
        EXPECT_EQ(list.bars.GetScrollPos(SB_VERT), c.visible ? c.keptPos : 0);
    }
}

TEST(OwnScrollBarCalls, HoldStartsOnlyWhenSomethingChanged)
{
    FakeList list;
    list.SetVert(0, 999, 100, 0);
    EXPECT_TRUE(list.bars.Animation(SB_VERT).HoldActive);
    list.bars.StopHold(SB_BOTH);
    // Only SIF_POS is in the mask, so just the position counts, and one equal to the stored
    // position starts no hold.
    TScrollInfo same{SIF_POS, 0, 999, 100, 0, 0};
    list.bars.SetScrollInfo(SB_VERT, same, true);
    EXPECT_FALSE(list.bars.Animation(SB_VERT).HoldActive);
    same.nPos = 10;
    list.bars.SetScrollInfo(SB_VERT, same, false); // no redraw: no animation either
    EXPECT_FALSE(list.bars.Animation(SB_VERT).HoldActive);
    same.nPos = 20;
    list.bars.SetScrollInfo(SB_VERT, same, true);
    EXPECT_TRUE(list.bars.Animation(SB_VERT).HoldActive);
    TScrollInfo none;
    EXPECT_FALSE(list.bars.GetScrollInfo(SB_VERT, none));
    list.bars.ShowScrollBar(SB_BOTH, false);
    EXPECT_FALSE(list.bars.BarInfo(SB_VERT).Visible);
    EXPECT_FALSE(list.bars.BarInfo(SB_HORZ).Shown);
    list.bars.ShowScrollBar(SB_BOTH, true);
    EXPECT_TRUE(list.bars.BarInfo(SB_HORZ).Shown);
    EXPECT_TRUE(list.bars.BarInfo(SB_VERT).Shown);
}

// --- Animation -----------------------------------------------------------------------------

TEST(OwnScrollBarAnimation, HoldsTwoSecondsThenFadesInFifteenSteps)
{
    FakeList list;
    list.SetVert(0, 999, 100, 0);
    const TThumbAnimation &a = list.bars.Animation(SB_VERT);
    EXPECT_EQ(a.HoldTimer.interval(), 2000);
    EXPECT_EQ(list.bars.ThumbOpacity(SB_VERT), 255);
    std::vector<int> opacities;
    // The first tick ends the two seconds, takes the first fade step and shortens the interval to
    // 30 ms. Each of the 15 ticks takes 17 off 255: 238 first, 17 after the fourteenth, 0 at the
    // last. The limit of 20 keeps the loop finite if the hold never ends.
    while (a.HoldActive && opacities.size() < 20) {
        list.bars.HoldTick(SB_VERT);
        opacities.push_back(list.bars.ThumbOpacity(SB_VERT));
        if (opacities.size() == 1) {
            EXPECT_EQ(a.HoldTimer.interval(), 30);
        }
    }
    ASSERT_EQ(opacities.size(), 15u);
    EXPECT_EQ(opacities.front(), 238);
    EXPECT_EQ(opacities[13], 17);
    EXPECT_EQ(opacities.back(), 0);
    EXPECT_FALSE(a.HoldTimer.isActive());
}

TEST(OwnScrollBarAnimation, HoverDuringAFadeMakesTheThumbOpaqueAtTheNextTick)
{
    FakeList list;
    list.SetVert(0, 999, 100, 0);
    list.bars.StopHold(SB_BOTH);
    list.cursor = kDownArrow;
    list.bars.NonClientMouseMove(TScrollHit::Vert);
    EXPECT_TRUE(list.bars.HoverTimer().isActive());
    list.cursor = QPoint(10, 10);
    list.bars.HoverTick();
    EXPECT_TRUE(list.bars.Animation(SB_VERT).FadeActive);
    EXPECT_EQ(list.bars.HotBar(), -1);
    list.bars.FadeTick(SB_VERT);
    list.bars.FadeTick(SB_VERT);
    // Two steps of 17 off 255.
    EXPECT_EQ(list.bars.ThumbOpacity(SB_VERT), 221);
    list.cursor = kDownArrow;
    list.bars.NonClientMouseMove(TScrollHit::Vert);
    list.bars.HoverTick();
    EXPECT_FALSE(list.bars.Animation(SB_VERT).FadeActive);
    EXPECT_EQ(list.bars.ThumbOpacity(SB_VERT), 255);
    // A scroll while hovered starts a hold, which the next hover tick stops again.
    TScrollInfo moved{SIF_POS, 0, 999, 100, 50, 0};
    list.bars.SetScrollInfo(SB_VERT, moved, true);
    // The pointer is still on the bar, so hovering alone keeps the thumb opaque once the hold is
    // gone.
    list.bars.HoverTick();
    EXPECT_FALSE(list.bars.Animation(SB_VERT).HoldActive);
    EXPECT_EQ(list.bars.ThumbOpacity(SB_VERT), 255);
}

// --- Review sheet --------------------------------------------------------------------------

// A list's bars in the program's own skin over striped rows, in each state a person should see,
// at 96 and 192 DPI and blown up three times, into build/review/scrollbars.png.
class OwnScrollBarSheet : public torva::test::ControlTest
{
};

struct SheetList : FakeList {
    explicit SheetList(bool both)
    {
        // A copy, so a test can change Look for one list and leave the shared skin as it is. The
        // skin must exist before the list is built.
        bars.Look = MirnSkin->ScrollLook;
        bars.ApplyMetrics();
        // Scaled by the DPI in force now, so the list must be built inside the ScopedDpi of its
        // row.
        frame = QRect(0, 0, ScaleByDpi(90), ScaleByDpi(120));
        bars.ShowScrollBar(both ? SB_BOTH : SB_VERT, true);
        // The range is about three pages, so the thumb takes about a third of the track; half a
        // page down is about a quarter of its travel.
        TScrollInfo info{SIF_RANGE | SIF_PAGE | SIF_POS,
                         0,
                         frame.height() * 3,
                         static_cast<uint32_t>(frame.height()),
                         frame.height() / 2,
                         0};
        bars.SetScrollInfo(SB_VERT, info, true);
        if (both) {
            TScrollInfo horz{SIF_RANGE | SIF_PAGE,
                             0,
                             frame.width() * 2,
                             static_cast<uint32_t>(frame.width()),
                             0,
                             0};
            bars.SetScrollInfo(SB_HORZ, horz, true);
        }
        // Setting the ranges with redraw began a hold; each picture starts from the idle state
        // instead.
        bars.StopHold(SB_BOTH);
    }
    QImage Picture()
    {
        Bitmap picture(frame.width(), frame.height(), pf32bit);
        {
            Canvas canvas(picture);
            const int row = ScaleByDpi(12);
            for (int y = 0; y < frame.height(); y += row)
                canvas.fillRect(QRect(0, y, frame.width(), row),
                                (y / row) % 2 ? 0xFFFFFF : 0xF0E8E0);
            bars.PaintBars(canvas);
        }
        const QImage image = picture.toImage();
        // The fast transformation repeats pixels instead of smoothing them, so each one stays
        // visible as a 3 × 3 block.
        return image.scaled(image.size() * 3, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    }
};

TEST_F(OwnScrollBarSheet, StatesOfTheSkinnedBars)
{
    using torva::test::ContactSheet;
    ContactSheet sheet;
    for (const int ppi : {96, 192}) {
        torva::test::ScopedDpi dpi(ppi);
        sheet.AddRow(QString("%1 DPI").arg(ppi));
        {
            // Each block builds its own list, so no hold, fade or changed look carries over to the
            // next picture.
            SheetList list(false);
            const QImage idle = list.Picture();
            sheet.Add(idle, "idle");
            list.bars.NonClientMouseMove(TScrollHit::Vert);
            const QImage hovered = list.Picture();
            // The thumb appears only under the pointer.
            EXPECT_NE(hovered, idle);
            sheet.Add(hovered, "hovered");
        }
        {
            SheetList list(false);
            list.bars.StartHold(SB_VERT);
            sheet.Add(list.Picture(), "holding");
            list.bars.StopHold(SB_VERT);
            // Seven of the 15 steps leave an opacity of 136, the number in the caption.
            list.bars.StartFade(SB_VERT);
            for (int i = 0; i < 7; ++i)
                list.bars.FadeTick(SB_VERT);
            sheet.Add(list.Picture(), QString("fading at %1").arg(list.bars.ThumbOpacity(SB_VERT)));
        }
        {
            SheetList list(false);
            list.bars.Look.RoundedThumb = 0;
            list.bars.StartHold(SB_VERT);
            sheet.Add(list.Picture(), "square thumb");
        }
        {
            SheetList list(true);
            list.bars.StartHold(SB_VERT);
            list.bars.StartHold(SB_HORZ);
            sheet.Add(list.Picture(), "both, corner");
        }
        {
            SheetList list(false);
            // The colour tells whether the painter was given a visible thumb: during the hold
            // alpha is not 0, so the first colour is used.
            list.bars.OnPaintUnderScrollBar = [](Canvas &canvas, const QRect &rect, uint8_t alpha) {
                canvas.fillRect(rect, alpha ? 0x3060C0 : 0x80B0F0);
            };
            list.bars.StartHold(SB_VERT);
            sheet.Add(list.Picture(), "under-bar strip");
        }
    }
    EXPECT_FALSE(sheet.Save("scrollbars.png").isEmpty());
}

} // namespace

/*
 * Lays out, paints and drives a horizontal and a vertical scroll bar that are drawn in the owner's
 * frame instead of being widgets. CalcClientRect must run first: it stores the frame and decides
 * which bars are visible, and GetBarRect, the hit tests and the painting all build on that. Mouse
 * input becomes ScrollBarEvent calls to the owner, and SetScrollInfo stores the range and position
 * that the thumb is computed from. Timers repeat a held press, poll the hovered bar and fade the
 * thumb out. Geometry is computed along a horizontal bar, and Oriented converts to and from the
 * vertical one.
 */
#include "controls/own_scroll_bar.h"

#include "controls/skin.h"
#include "platform/canvas.h"
#include "platform/dpi_scale.h"
#include "platform/pixel_ops.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

constexpr int kPartState_Normal = 0;
constexpr int kPartState_Hot = 1;
constexpr int kPartState_Pressed = 2;
// The square where both bars meet is painted as a part of the "both bars" selector.
constexpr int kCornerSquare = -2;

constexpr int kFirstRepeatMs = 300;
constexpr int kRepeatMs = 55;
constexpr int kHoverMs = 20;
constexpr int kFadeMs = 30;
constexpr int kHoldMs = 2000;
// 255 is 15 steps of 17, so a fade at 30 ms a step lasts about 450 ms and ends exactly at 0.
constexpr uint8_t kAlphaStep = 17;
// How far the pointer may leave the bar during a thumb drag before the thumb snaps back.
constexpr int kSnapAlong = 168;
constexpr int kSnapAcross = 84;

// Rectangles with exclusive right and bottom edges, as the layout arithmetic is written.
QRect FromEdges(int left, int top, int right, int bottom)
{
    return QRect(left, top, right - left, bottom - top);
}
// QRect::right() is x + width - 1, so the exclusive edge has to be computed from the width.
int Right(const QRect &r)
{
    return r.x() + r.width();
}
int Bottom(const QRect &r)
{
    return r.y() + r.height();
}

// The geometry is written for a horizontal bar; a vertical one is mirrored on the diagonal.
QRect Transposed(const QRect &r)
{
    return QRect(r.y(), r.x(), r.height(), r.width());
}
QPoint Transposed(QPoint p)
{
    return QPoint(p.y(), p.x());
}
// Swapping the axes undoes itself, so the same call leads into the horizontal layout and back out.
// A vertical bar at (283, 0) sized 17 by 200 becomes one at (0, 283) sized 200 by 17.
QRect Oriented(int bar, const QRect &r)
{
    return bar == SB_VERT ? Transposed(r) : r;
}
QPoint Oriented(int bar, QPoint p)
{
    return bar == SB_VERT ? Transposed(p) : p;
}

// A × B / C rounded half away from zero, in 64 bits; −1 when C is 0.
int64_t MulDivRound64(int64_t a, int64_t b, int64_t c)
{
    if (c == 0)
        return -1;
    // The product is formed in floating point, where two large 64-bit factors cannot overflow as
    // integers would. 5 × 1 / 2 gives 3 and -5 × 1 / 2 gives -3.
    const long double q = static_cast<long double>(a) * b / c;
    return static_cast<int64_t>(std::llround(q));
}

int32_t ClampToInt32(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

int32_t SystemScrollSize()
{
    return ScaleByDpi(17);
}

} // namespace

TOwnScrollWnd::TOwnScrollWnd(TScrollBarOwner &owner) : owner_(owner)
{
    Look = {1,        7,        0xFF00FF, 0xFF00FF, 0xFF00FF, 0xFF00FF,
            0xFF00FF, 0xFF00FF, 0xFF00FF, 0xFF00FF, 0,        0};
    // The values above hold only when there is no skin; a skin replaces the whole Look.
    if (MirnSkin)
        Look = MirnSkin->ScrollLook;
    resetTracking();
    // A coarse timer may be off by a few percent of its interval, which a held arrow would show as
    // uneven steps.
    repeatTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&repeatTimer_, &QTimer::timeout, [this] { RepeatTick(); });
    hoverTimer_.setInterval(kHoverMs);
    QObject::connect(&hoverTimer_, &QTimer::timeout, [this] { HoverTick(); });
    // The lambdas capture b by value, since the loop variable is gone by the time a timer fires.
    for (int b : {SB_HORZ, SB_VERT}) {
        anim(b).FadeTimer.setInterval(kFadeMs);
        QObject::connect(&anim(b).FadeTimer, &QTimer::timeout, [this, b] { FadeTick(b); });
        QObject::connect(&anim(b).HoldTimer, &QTimer::timeout, [this, b] { HoldTick(b); });
    }
}

TOwnScrollWnd::~TOwnScrollWnd() = default;

// For the hovered bar and its parts -1 means none, while SB_NOPART marks that no part is pressed.
void TOwnScrollWnd::resetTracking()
{
    curBar_ = 0;
    curPart_ = SB_NOPART;
    thumbBounds_ = QRect();
    thumbSize_ = thumbPos0_ = thumbMouseOffset_ = dragThumbPos_ = 0;
    lastTrackPos_ = -1;
    hotBar_ = hoverPart_ = lastHoverPart_ = -1;
    hotBarRect_ = QRect();
    pressedHit_ = SB_NOPART;
}

// --- Sizes ---------------------------------------------------------------------------------

void TOwnScrollWnd::ApplyMetrics()
{
    ArrowLengthPx = SystemScrollSize();
    BarThickness = SystemScrollSize();
    // Above 128 the system size stays. Values up to 1 are taken unscaled, so 0 gives a bar without
    // arrows and 1 stays one pixel at each DPI; 2 to 128 are scaled.
    if (Look.SkinArrowLength <= 128)
        ArrowLengthPx =
            Look.SkinArrowLength <= 1 ? Look.SkinArrowLength : ScaleByDpi(Look.SkinArrowLength);
    // An override replaces both the thickness and the thumb inset of the skin, so the two are
    // always taken from the same source.
    if (SizeOverride > 0) {
        BarThickness = ScaleByDpi(SizeOverride);
        ThumbInset = ScaleByDpi(InsetOverride);
    } else {
        // A skin thickness outside 1 to 128 leaves the system size set above.
        if (Look.SkinThickness >= 1 && Look.SkinThickness <= 128)
            BarThickness = ScaleByDpi(Look.SkinThickness);
        ThumbInset = ScaleByDpi(Look.SkinThumbInset);
    }
    // Style 2 is the one PaintBar requires before it paints parts as hot.
    SetBarStyle(SB_BOTH, 2);
    SetBarSize(SB_BOTH, ArrowLengthPx, BarThickness);
    owner_.RepaintScrollBars();
}

// Refuses the whole call, changing nothing, when a value is out of range or the thickness is 0.
// Negative values down to -8 are allowed because GetScrollMetric reads them as multiples of the
// system size.
bool TOwnScrollWnd::SetBarSize(int which, int32_t length, int32_t thickness)
{
    if (thickness == 0 || length < -8 || length > 256 || thickness < -8 || thickness > 256)
        return false;
    for (int b : {SB_HORZ, SB_VERT})
        if (which == b || which == SB_BOTH) {
            bar(b).ArrowLength = length;
            bar(b).ArrowWidth = thickness;
        }
    // The thickness takes part in CalcClientRect, so the owner is told that its frame changed and
    // not just asked to repaint.
    owner_.ScrollBarFrameChanged();
    return true;
}

void TOwnScrollWnd::SetBarStyle(int which, int32_t style)
{
    for (int b : {SB_HORZ, SB_VERT})
        if (which == b || which == SB_BOTH)
            bar(b).Style = style;
    owner_.RepaintScrollBars();
}

// The size is a lower bound in pixels for thumbs computed from a page; -1 selects 16.
// CalcThumbSize does not apply it when nPage is 0.
void TOwnScrollWnd::SetMinThumbSize(int which, int32_t size)
{
    for (int b : {SB_HORZ, SB_VERT})
        if (which == b || which == SB_BOTH)
            bar(b).MinThumbSize = size == -1 ? 16 : size;
}

// Gives the arrow length for 0 and the bar's thickness for any other selector. A negative stored
// value counts system sizes: with a system size of 17, -2 gives 34.
int32_t TOwnScrollWnd::GetScrollMetric(int b, int which) const
{
    const int32_t value = which == 0 ? BarInfo(b).ArrowLength : BarInfo(b).ArrowWidth;
    return value < 0 ? -value * SystemScrollSize() : value;
}

// --- Layout and hit tests ------------------------------------------------------------------

QRect TOwnScrollWnd::CalcClientRect(const QRect &frame, const QRect &inner)
{
    // The frame and the four border widths are kept because GetBarRect later rebuilds the bar
    // strips from them. With a 200 by 100 frame, a border of 1 and two bars 17 thick, the client
    // area runs from (1, 1) to (182, 82), the end being exclusive.
    frame_ = frame;
    leftEdge_ = inner.x() - frame.x();
    rightEdge_ = Right(frame) - Right(inner);
    topEdge_ = inner.y() - frame.y();
    bottomEdge_ = Bottom(frame) - Bottom(inner);
    int left = inner.x(), top = inner.y(), right = Right(inner), bottom = Bottom(inner);

    const int32_t horzThickness = GetScrollMetric(SB_HORZ, 1);
    // The test is strict, so a horizontal bar is shown only if at least one pixel of height is
    // left above it.
    bar(SB_HORZ).Visible = BarInfo(SB_HORZ).Shown && bottom - top > horzThickness;
    if (BarInfo(SB_HORZ).Visible)
        bottom -= horzThickness;
    // The vertical test is not strict: a window exactly as wide as the bar still gets it.
    const int32_t vertThickness = GetScrollMetric(SB_VERT, 1);
    bar(SB_VERT).Visible = BarInfo(SB_VERT).Shown && right - left >= vertThickness;
    if (BarInfo(SB_VERT).Visible) {
        if (LeftScrollBar)
            left += vertThickness;
        else
            right -= vertThickness;
    }
    return FromEdges(left, top, right, bottom);
}

// Each bar stops where the other begins, which leaves the corner square to neither. In a 200 by
// 100 frame with a border of 1 and bars 17 thick, the horizontal bar spans (1, 82) to (182, 99)
// and the vertical one (182, 1) to (199, 82). An invisible bar has thickness 0 and so gets an
// empty rectangle.
QRect TOwnScrollWnd::GetBarRect(int b) const
{
    const int32_t vertThickness = BarInfo(SB_VERT).Visible ? GetScrollMetric(SB_VERT, 1) : 0;
    const int32_t horzThickness = BarInfo(SB_HORZ).Visible ? GetScrollMetric(SB_HORZ, 1) : 0;
    if (b == SB_HORZ) {
        int left = frame_.x() + leftEdge_, right = Right(frame_) - rightEdge_;
        if (LeftScrollBar)
            left += vertThickness;
        else
            right -= vertThickness;
        const int bottom = Bottom(frame_) - bottomEdge_;
        return FromEdges(left, bottom - horzThickness, right, bottom);
    }
    const int top = frame_.y() + topEdge_;
    const int bottom = Bottom(frame_) - bottomEdge_ - horzThickness;
    if (LeftScrollBar) {
        const int left = frame_.x() + leftEdge_;
        return FromEdges(left, top, left + vertThickness, bottom);
    }
    const int right = Right(frame_) - rightEdge_;
    return FromEdges(right - vertThickness, top, right, bottom);
}

// The corner square between two bars lies in neither rectangle and so counts as Client.
TScrollHit TOwnScrollWnd::HitTestNC(QPoint pt) const
{
    if (BarInfo(SB_HORZ).Visible && GetBarRect(SB_HORZ).contains(pt))
        return TScrollHit::Horz;
    if (BarInfo(SB_VERT).Visible && GetBarRect(SB_VERT).contains(pt))
        return TScrollHit::Vert;
    return TScrollHit::Client;
}

// Expects a rectangle already turned to the horizontal layout. For a range of 0 to 99, a page of
// 10, position 45, a width of 234 and arrows of 17, the track is 200 long and the thumb 10 × 200 /
// 100 = 20. The offset is 45 × 180 / 90 = 90, so the thumb starts at 17 + 90 = 107 from the bar's
// start.
TThumb TOwnScrollWnd::CalcThumbSize(int b, const QRect &rect) const
{
    const TScrollInfo &si = BarInfo(b).ScrollInfo;
    const int32_t arrow = GetScrollMetric(b, 0);
    const int64_t work = rect.width() - 2 * int64_t(arrow);
    const int64_t range = int64_t(si.nMax) - si.nMin + 1;
    TThumb thumb;
    // Without a page there is no proportion to show, so the thumb is as long as an arrow.
    if (si.nPage == 0)
        thumb.Size = arrow;
    else if (range > 0)
        thumb.Size = std::max<int32_t>(ClampToInt32(MulDivRound64(si.nPage, work, range)),
                                       BarInfo(b).MinThumbSize);
    int64_t offset = 0;
    if (range > 0) {
        // The page counts as at least 1, so without a page the last position nMax still puts the
        // thumb at the end of the track.
        const int64_t page = std::max<int64_t>(si.nPage, 1);
        offset = MulDivRound64(int64_t(si.nPos) - si.nMin, work - thumb.Size, range - page);
        // When the page covers the whole range the divisor is 0 and MulDivRound64 returns -1; the
        // clamp turns that into 0. It also holds the thumb at the start when it is longer than the
        // track.
        offset = std::clamp<int64_t>(offset, 0, std::max<int64_t>(work - thumb.Size, 0));
    }
    thumb.Pos = ClampToInt32(rect.x() + arrow + offset);
    return thumb;
}

// Both the rectangle and the point must be in the horizontal layout. With a width of 234, arrows
// of 17 and a thumb from 107 to 127, x = 50 is a page up, 110 the thumb, 200 a page down and 217
// the far arrow.
int TOwnScrollWnd::HitTest(int b, const QRect &rect, QPoint pt) const
{
    if (pt.y() < rect.y() || pt.y() >= Bottom(rect))
        return SB_NOPART;
    int32_t arrow = GetScrollMetric(b, 0);
    const int32_t size = rect.width();
    const int32_t work = size - 2 * arrow;
    const TThumb thumb = CalcThumbSize(b, rect);
    // A bar too short for two full arrows is split between them, as PaintBar draws it.
    if (size <= 2 * arrow)
        arrow = size / 2;
    const int x = pt.x();
    if (x >= rect.x() && x < rect.x() + arrow)
        return SB_LINEUP;
    if (x >= Right(rect) - arrow && x < Right(rect))
        return SB_LINEDOWN;
    // A thumb that fills the track leaves nothing to drag or page through. This comes after the
    // arrow tests, so the arrows are still hit.
    if (thumb.Size >= work)
        return SB_NOPART;
    if (x >= thumb.Pos && x < thumb.Pos + thumb.Size)
        return SB_THUMBTRACK;
    if (x >= rect.x() + arrow && x < thumb.Pos)
        return SB_PAGEUP;
    if (x >= thumb.Pos + thumb.Size && x < Right(rect) - arrow)
        return SB_PAGEDOWN;
    return SB_NOPART;
}

// --- Painting ------------------------------------------------------------------------------

uint8_t TOwnScrollWnd::ThumbOpacity(int b) const
{
    const TThumbAnimation &a = Animation(b);
    if (a.HoldActive)
        return a.HoldAlpha;
    if (a.FadeActive)
        return a.FadeAlpha;
    return hotBar_ == b ? 255 : 0;
}

// The track has no pressed colour of its own: pressed and hot share TrackHotColor.
TColor TOwnScrollWnd::partColor(int part, int state) const
{
    switch (part) {
    case SB_LINEUP:
    case SB_LINEDOWN:
        return state == kPartState_Pressed ? Look.ArrowPressedColor
               : state == kPartState_Hot   ? Look.ArrowHotColor
                                           : Look.ArrowColor;
    case SB_PAGEUP:
    case SB_PAGEDOWN:
        return state == kPartState_Normal ? Look.TrackColor : Look.TrackHotColor;
    case SB_THUMBTRACK:
        return state == kPartState_Pressed ? Look.ThumbPressedColor
               : state == kPartState_Hot   ? Look.ThumbHotColor
                                           : Look.ThumbColor;
    default:
        return 0xFF00FF;
    }
}

void TOwnScrollWnd::paintPart(Canvas &canvas, const QRect &rect, int part, int b, bool pressed,
                              bool hot, bool disabled)
{
    if (rect.isEmpty())
        return;
    // The corner comes with SB_BOTH, which names no single bar, so it is done before Animation is
    // asked for one.
    if (part == kCornerSquare) {
        canvas.fillRect(rect, Look.TrackColor);
        return;
    }
    const TThumbAnimation &a = Animation(b);
    // Disabled beats pressed, and pressed beats hot. A running fade counts as hot because its
    // blend starts from the hot colour and moves to the normal one.
    const int state = disabled                ? kPartState_Normal
                      : pressed               ? kPartState_Pressed
                      : (hot || a.FadeActive) ? kPartState_Hot
                                              : kPartState_Normal;
    TColor color = partColor(part, state);
    if (part != SB_THUMBTRACK) {
        if (a.FadeActive)
            color = BlendColors(color, partColor(part, kPartState_Normal), a.FadeAlpha);
        canvas.fillRect(rect, color);
        return;
    }
    // During a hold the colour is left unblended and only the opacity from ThumbOpacity changes.
    if (a.FadeActive && !a.HoldActive)
        color = BlendColors(color, partColor(part, kPartState_Normal), a.FadeAlpha);
    // These must be read before the thumb is drawn, while the pixels still show the track. They
    // are mixed into the thumb's corners at the end to round them.
    const TColor corners[4] = {
        canvas.pixel(rect.x(), rect.y()).value_or(Look.TrackColor),
        canvas.pixel(Right(rect) - 1, rect.y()).value_or(Look.TrackColor),
        canvas.pixel(rect.x(), Bottom(rect) - 1).value_or(Look.TrackColor),
        canvas.pixel(Right(rect) - 1, Bottom(rect) - 1).value_or(Look.TrackColor)};
    // The inset narrows the thumb across the bar and never along it: with a thickness of 17 and an
    // inset of 3 the thumb is 11 wide, and its length still matches HitTest.
    const QRect inset = b == SB_VERT ? rect.adjusted(ThumbInset, 0, -ThumbInset, 0)
                                     : rect.adjusted(0, ThumbInset, 0, -ThumbInset);
    if (inset.isEmpty())
        return;
    // The thumb gets a bitmap of its own so that it can be blended over the track as a whole with
    // the current opacity.
    Bitmap thumb(inset.width(), inset.height(), pf32bit);
    {
        Canvas thumbCanvas(thumb);
        thumbCanvas.fillRect(QRect(QPoint(0, 0), inset.size()), color);
    }
    AlphaBlendRect(canvas, inset, thumb, QRect(QPoint(0, 0), inset.size()), ThumbOpacity(b),
                   kBlendConstAlpha);
    if (!Look.RoundedThumb)
        return;
    const QPoint cornerPoints[4] = {inset.topLeft(), QPoint(Right(inset) - 1, inset.y()),
                                    QPoint(inset.x(), Bottom(inset) - 1),
                                    QPoint(Right(inset) - 1, Bottom(inset) - 1)};
    for (int i = 0; i < 4; ++i) {
        const QPoint p = cornerPoints[i];
        const TColor now = canvas.pixel(p.x(), p.y()).value_or(color);
        canvas.setPixel(p.x(), p.y(), BlendColors(now, corners[i], 75));
    }
}

// Builds the bar in a bitmap and copies it over in one step, so no half-painted bar reaches the
// canvas. The order matters: background, arrows and track, the owner's callback, then the thumb on
// top. The rectangle is in the owner's coordinates, while everything in the bitmap counts from 0.
void TOwnScrollWnd::PaintBar(Canvas &canvas, int b, const QRect &rect, int pressed)
{
    const int32_t size = b == SB_VERT ? rect.height() : rect.width();
    if (size <= 0 || rect.isEmpty())
        return;
    Bitmap picture(rect.width(), rect.height(), pf32bit);
    const QRect whole(QPoint(0, 0), rect.size());
    {
        Canvas pc(picture);
        const TThumbAnimation &a = Animation(b);
        const QRect flat = Oriented(b, whole); // along × across
        int32_t arrow = GetScrollMetric(b, 0);
        const int32_t work = size - 2 * arrow;
        const int32_t across = flat.height();
        const bool active = isActive(b);
        const bool hot = hotBar_ == b && BarInfo(b).Style == 2;
        const bool dragging = thumbTracking_ && curBar_ == b;
        TThumb thumb = CalcThumbSize(b, flat);
        TColor background = Look.TrackColor;
        if (a.FadeActive)
            background = BlendColors(Look.TrackHotColor, Look.TrackColor, a.FadeAlpha);
        else if (hotBar_ == b || dragging)
            background = Look.TrackHotColor;
        pc.fillRect(whole, background);
        // Takes a stretch along the bar and turns it into a rectangle of the bitmap, so the code
        // below is the same for both bars.
        auto part = [&](int left, int right, int code, bool isPressed, bool isHot, bool off) {
            paintPart(pc, Oriented(b, FromEdges(left, 0, right, across)), code, b, isPressed, isHot,
                      off);
        };
        bool thumbShown = false;
        if (size > 2 * arrow) {
            part(0, arrow, SB_LINEUP, pressed == SB_LINEUP, hot && active, !active);
            if (dragging) {
                // The dragged thumb follows the pointer; the track under it shows as hot.
                thumb.Pos = dragThumbPos_ - (b == SB_VERT ? rect.y() : rect.x());
                thumbShown = true;
            } else if (thumb.Size > 0 && thumb.Size <= work && active) {
                // The two page areas meet the thumb on either side; one is empty when the thumb is
                // at an end, and paintPart skips it.
                part(arrow, thumb.Pos, SB_PAGEUP, pressed == SB_PAGEUP, hot, false);
                part(thumb.Pos + thumb.Size, size - arrow, SB_PAGEDOWN, pressed == SB_PAGEDOWN, hot,
                     false);
                thumbShown = true;
            } else {
                // With nothing to scroll, the whole track is painted as one disabled part and no
                // thumb is shown.
                part(arrow, size - arrow, SB_PAGEDOWN, false, false, true);
            }
            part(size - arrow, size, SB_LINEDOWN, pressed == SB_LINEDOWN, hot && active, !active);
        } else {
            // For a length of 25 each arrow gets 12, and the one pixel left between them is
            // painted as track.
            arrow = size / 2;
            part(0, arrow, SB_LINEUP, pressed == SB_LINEUP, hot && active, !active);
            part(size - arrow, size, SB_LINEDOWN, pressed == SB_LINEDOWN, hot && active, !active);
            if (size % 2 != 0)
                part(arrow, size - arrow, SB_PAGEDOWN, false, false, false);
        }
        // Runs after the track and before the thumb, so whatever it draws lies under the thumb. It
        // is left out during a drag and on a hot bar that shows its thumb.
        if (OnPaintUnderScrollBar && !dragging && !(hot && thumbShown))
            OnPaintUnderScrollBar(pc, whole, a.FadeActive ? a.FadeAlpha : 0);
        if (thumbShown)
            part(thumb.Pos, thumb.Pos + thumb.Size, SB_THUMBTRACK,
                 dragging || pressed == SB_THUMBTRACK, hot || dragging, false);
    }
    AlphaBlendRect(canvas, rect, picture, whole, 255, kBlendConstAlpha);
}

void TOwnScrollWnd::PaintBars(Canvas &canvas)
{
    // pressedHit_ belongs to curBar_ alone; the other bar is painted with no pressed part.
    for (int b : {SB_HORZ, SB_VERT})
        if (BarInfo(b).Visible)
            PaintBar(canvas, b, GetBarRect(b), curBar_ == b ? pressedHit_ : SB_NOPART);
    if (BarInfo(SB_HORZ).Visible && BarInfo(SB_VERT).Visible) {
        const QRect horz = GetBarRect(SB_HORZ);
        const QRect vert = GetBarRect(SB_VERT);
        // The square takes its column from the vertical bar and its row from the horizontal one,
        // so it fits on whichever side the vertical bar is.
        paintPart(canvas, QRect(vert.x(), horz.y(), vert.width(), horz.height()), kCornerSquare,
                  SB_BOTH, false, false, false);
    }
}

// --- Mouse ---------------------------------------------------------------------------------

namespace
{
int BarOf(TScrollHit hit)
{
    return hit == TScrollHit::Horz ? SB_HORZ : hit == TScrollHit::Vert ? SB_VERT : -1;
}
} // namespace

// Marks the bar under the pointer as hot and starts polling. Leaving the bar is not noticed here
// but by HoverTick, which compares the cursor with the rectangle stored now.
void TOwnScrollWnd::NonClientMouseMove(TScrollHit hit)
{
    const int b = BarOf(hit);
    if (b < 0 || b == hotBar_)
        return;
    lastHoverPart_ = hoverPart_ = SB_NOPART;
    hotBarRect_ = GetBarRect(b);
    hotBar_ = b;
    hoverTimer_.start();
    owner_.RepaintScrollBars();
}

void TOwnScrollWnd::HoverTick()
{
    // During a drag the bar stays hot even when the pointer is off it. The timer keeps running, so
    // hovering is checked again after the release.
    if (thumbTracking_)
        return;
    if (hotBar_ < 0) {
        hoverTimer_.stop();
        return;
    }
    const QPoint pt = owner_.ScrollBarCursorPos();
    if (hotBarRect_.contains(pt)) {
        // A hovered bar stays opaque whatever a scroll started meanwhile.
        const bool changed = Animation(hotBar_).HoldActive || Animation(hotBar_).FadeActive;
        StopHold(hotBar_);
        StopFade(hotBar_);
        hoverPart_ = HitTest(hotBar_, Oriented(hotBar_, hotBarRect_), Oriented(hotBar_, pt));
        // Ticks come every 20 ms, so a repaint is requested only when the part under the pointer
        // changed or an animation was cut short.
        if (changed || hoverPart_ != lastHoverPart_)
            owner_.RepaintScrollBars();
        lastHoverPart_ = hoverPart_;
        return;
    }
    const int b = hotBar_;
    // The hold must be stopped because ThumbOpacity and the thumb's colour prefer it to a fade. A
    // bar with nothing to scroll has no thumb to fade.
    if (isActive(b)) {
        StopFade(b);
        StopHold(b);
        StartFade(b);
    }
    hoverTimer_.stop();
    // Clearing hotBar_ lets the next NonClientMouseMove over the same bar start hovering again.
    hotBar_ = lastHoverPart_ = hoverPart_ = -1;
    owner_.RepaintScrollBars();
}

// Returns true when the bar takes the press, which includes presses that scroll nothing. From here
// curBar_ and curPart_ describe the press until MouseUp.
bool TOwnScrollWnd::NonClientMouseDown(TScrollHit hit, QPoint pt)
{
    const int b = BarOf(hit);
    if (b < 0) {
        curPart_ = SB_NOPART;
        return false;
    }
    curBar_ = b;
    const QRect rect = GetBarRect(b);
    curPart_ = HitTest(b, Oriented(b, rect), Oriented(b, pt));
    // The range test relies on the two line and two page codes being consecutive.
    if (curPart_ >= SB_LINEUP && curPart_ <= SB_PAGEDOWN) {
        // A press on a bar with nothing to scroll only holds the mouse until the release.
        if (isActive(b)) {
            owner_.ScrollBarEvent(b, curPart_);
            pressedHit_ = curPart_;
            firstRepeat_ = true;
            // The first step has already been sent above. The longer first wait of 300 ms keeps a
            // short click to a single step; RepeatTick then changes to 55 ms.
            repeatTimer_.start(kFirstRepeatMs);
            owner_.RepaintScrollBars();
        }
        return true;
    }
    if (curPart_ == SB_THUMBTRACK) {
        if (!isActive(b)) {
            // The press is taken but no part is kept, so neither the moves nor the release that
            // follow act on it.
            curPart_ = SB_NOPART;
            return true;
        }
        // The thumb's size, its start and the bar's rectangle are frozen for the whole drag, so
        // changes to the range meanwhile do not move the thumb from under the pointer.
        const TThumb thumb = CalcThumbSize(b, Oriented(b, rect));
        thumbSize_ = thumb.Size;
        thumbPos0_ = dragThumbPos_ = thumb.Pos;
        thumbBounds_ = rect;
        thumbTracking_ = true;
        TScrollInfo &si = bar(b).ScrollInfo;
        si.nTrackPos = si.nPos;
        // Keeps the grabbed point of the thumb under the pointer: a press at 115 on a thumb at 107
        // stores 8, and a move to 125 puts the thumb at 117.
        thumbMouseOffset_ = Oriented(b, pt).x() - thumb.Pos;
        // The first step notifies unless the position stays at 0.
        lastTrackPos_ = -int64_t(si.nPos);
        owner_.RepaintScrollBars();
        return true;
    }
    return false;
}

bool TOwnScrollWnd::NonClientOtherButton(TScrollHit hit) const
{
    const int b = BarOf(hit);
    return b >= 0 && isActive(b);
}

// Returns true while a drag or a held part owns the mouse, wherever the pointer is.
bool TOwnScrollWnd::MouseMove(QPoint pt)
{
    if (thumbTracking_) {
        dragThumb(pt);
        return true;
    }
    if (curPart_ >= SB_LINEUP && curPart_ <= SB_PAGEDOWN) {
        trackPressedPart(pt);
        return true;
    }
    return false;
}

// curPart_ keeps the part that was pressed, and pressedHit_ tells whether the pointer is on it
// now. Sliding off therefore releases the part visibly and sliding back presses it again.
void TOwnScrollWnd::trackPressedPart(QPoint pt)
{
    const QRect rect = GetBarRect(curBar_);
    const int hit = HitTest(curBar_, Oriented(curBar_, rect), Oriented(curBar_, pt));
    const int pressed = hit == curPart_ ? curPart_ : SB_NOPART;
    if (pressed != pressedHit_) {
        pressedHit_ = pressed;
        owner_.RepaintScrollBars();
    }
}

void TOwnScrollWnd::dragThumb(QPoint pt)
{
    const int b = curBar_;
    const QRect bounds = Oriented(b, thumbBounds_);
    const QPoint p = Oriented(b, pt);
    const int32_t arrow = GetScrollMetric(b, 0);
    const QRect snap = bounds.adjusted(-kSnapAlong, -kSnapAcross, kSnapAlong, kSnapAcross);
    const int trackLeft = bounds.x() + arrow;
    const int trackRight = Right(bounds) - arrow;
    // Starts from the position at the press, so a pointer outside the snap area sends the thumb
    // back there. For a horizontal bar from y = 0 to 17 this happens at y = 101 and below, or
    // above -84.
    int32_t thumbPos = thumbPos0_;
    if (snap.contains(p)) {
        thumbPos = std::max(p.x() - thumbMouseOffset_, trackLeft);
        thumbPos = std::min(thumbPos, trackRight - thumbSize_);
    }
    if (thumbPos != dragThumbPos_) {
        dragThumbPos_ = thumbPos;
        owner_.RepaintScrollBars();
    }
    // Positions count from the range's minimum, so a range that does not start at 0 drags right.
    TScrollInfo &si = bar(b).ScrollInfo;
    // This reverses CalcThumbSize. For a range of 0 to 99, a page of 10 and 180 pixels of free
    // track, an offset of 90 gives 90 × (99 - 10 + 1) / 180 = 45.
    const int64_t range = int64_t(si.nMax) - si.nMin;
    const int64_t offset = thumbPos - trackLeft;
    const int64_t pos = si.nMin + (range > 0 ? MulDivRound64(offset, range - int64_t(si.nPage) + 1,
                                                             trackRight - trackLeft - thumbSize_)
                                             : offset);
    // Several pixels can map to one position, so the owner hears only of a new one. nTrackPos is
    // set first because the owner reads it while handling the event.
    if (pos != lastTrackPos_) {
        si.nTrackPos = ClampToInt32(pos);
        owner_.ScrollBarEvent(b, SB_THUMBTRACK);
    }
    lastTrackPos_ = pos;
}

// Ends a press or a drag and returns false if there was none. RepeatTick calls it too, when the
// release was not seen here.
bool TOwnScrollWnd::MouseUp()
{
    if (curPart_ == SB_NOPART)
        return false;
    const int b = curBar_;
    if (curPart_ != SB_THUMBTRACK)
        repeatTimer_.stop();
    // The event goes out while thumbTracking_ is still set, so a SetScrollInfo call made in answer
    // stores the position without starting a hold. SB_ENDSCROLL follows with the drag already
    // over.
    if (thumbTracking_) {
        // The list reads nTrackPos: the last position sent, or nPos when the drag sent none.
        owner_.ScrollBarEvent(b, SB_THUMBPOSITION);
        thumbTracking_ = false;
    }
    owner_.ScrollBarEvent(b, SB_ENDSCROLL);
    curPart_ = pressedHit_ = SB_NOPART;
    curBar_ = -1;
    owner_.RepaintScrollBars();
    return true;
}

// --- Timers --------------------------------------------------------------------------------

void TOwnScrollWnd::RepeatTick()
{
    // A tick that finds no arrow or page press stops the timer itself.
    if (curPart_ < SB_LINEUP || curPart_ > SB_PAGEDOWN) {
        repeatTimer_.stop();
        return;
    }
    // The release went elsewhere: the press ends as the release would have ended it.
    if (!owner_.ScrollBarPressHeld()) {
        MouseUp();
        return;
    }
    // The first tick comes after the long wait; restarting the timer here sets the short interval
    // for the rest.
    if (firstRepeat_) {
        firstRepeat_ = false;
        repeatTimer_.start(kRepeatMs);
    }
    // Only while the pointer is over the pressed part: sliding off pauses the repeat.
    trackPressedPart(owner_.ScrollBarCursorPos());
    // pressedHit_ was just brought up to date for the current cursor position, also when no move
    // event came.
    if (pressedHit_ != SB_NOPART)
        owner_.ScrollBarEvent(curBar_, pressedHit_);
}

void TOwnScrollWnd::FadeTick(int b)
{
    TThumbAnimation &a = anim(b);
    // Compared before subtracting, so the value ends at 0 and does not go below it.
    a.FadeAlpha = a.FadeAlpha > kAlphaStep ? a.FadeAlpha - kAlphaStep : 0;
    if (a.FadeAlpha == 0)
        StopFade(b);
    owner_.RepaintScrollBars();
}

// One timer serves two stages. Its first tick comes after 2000 ms at full opacity and changes the
// interval to 30 ms; the following ticks lower the opacity to 0, about 2.4 seconds after the
// start.
void TOwnScrollWnd::HoldTick(int b)
{
    TThumbAnimation &a = anim(b);
    if (a.HoldAlpha == 255) {
        StopFade(b);
        a.HoldTimer.start(kFadeMs);
    }
    a.HoldAlpha = a.HoldAlpha > kAlphaStep ? a.HoldAlpha - kAlphaStep : 0;
    if (a.HoldAlpha == 0)
        StopHold(b);
    owner_.RepaintScrollBars();
}

// Begins at full opacity, and a fade already running starts over.
void TOwnScrollWnd::StartFade(int b)
{
    TThumbAnimation &a = anim(b);
    a.FadeAlpha = 255;
    a.FadeActive = true;
    a.FadeTimer.start(kFadeMs);
}

// A selector that names neither bar stops both. The alpha keeps its last value, which no longer
// counts once FadeActive is off.
void TOwnScrollWnd::StopFade(int which)
{
    for (int b : {SB_HORZ, SB_VERT})
        if (which == b || (which != SB_HORZ && which != SB_VERT)) {
            anim(b).FadeTimer.stop();
            anim(b).FadeActive = false;
        }
}

// A new scroll during the fade-out brings the thumb back to 255, the value by which HoldTick knows
// that the long wait has just ended.
void TOwnScrollWnd::StartHold(int b)
{
    TThumbAnimation &a = anim(b);
    a.HoldAlpha = 255;
    a.HoldActive = true;
    a.HoldTimer.start(kHoldMs);
}

void TOwnScrollWnd::StopHold(int which)
{
    for (int b : {SB_HORZ, SB_VERT})
        if (which == b || (which != SB_HORZ && which != SB_VERT)) {
            anim(b).HoldTimer.stop();
            anim(b).HoldActive = false;
        }
}

// --- The four calls ------------------------------------------------------------------------

bool TOwnScrollWnd::ShowScrollBar(int which, bool show)
{
    // Sets only the wish to show a bar. Whether it becomes visible is decided in CalcClientRect by
    // the room there is.
    for (int b : {SB_HORZ, SB_VERT})
        if (which == b || which == SB_BOTH)
            bar(b).Shown = show;
    owner_.ScrollBarFrameChanged();
    return true;
}

bool TOwnScrollWnd::GetScrollInfo(int b, TScrollInfo &info)
{
    if (b != SB_HORZ && b != SB_VERT)
        return false;
    return CopyScrollInfo(BarInfo(b).ScrollInfo, info);
}

int32_t TOwnScrollWnd::GetScrollPos(int b)
{
    if (b != SB_HORZ && b != SB_VERT)
        return 0;
    // An invisible bar reports 0 although its position stays stored and GetScrollInfo still gives
    // it.
    return BarInfo(b).Visible ? BarInfo(b).ScrollInfo.nPos : 0;
}

int32_t TOwnScrollWnd::SetScrollInfo(int b, const TScrollInfo &info, bool redraw)
{
    if (b != SB_HORZ && b != SB_VERT)
        return 0;
    TScrollInfo &s = bar(b).ScrollInfo;
    // Has to be worked out before StoreScrollInfo overwrites the old values.
    const bool changed = info.nMin != s.nMin || info.nMax != s.nMax || info.nPage != s.nPage ||
                         info.nPos != s.nPos || info.nTrackPos != s.nTrackPos;
    StoreScrollInfo(s, info);
    bool recalc = false;
    // A bar with nothing to scroll goes away unless the caller asks with SIF_DISABLENOSCROLL to
    // keep it disabled.
    const bool wanted = (info.fMask & SIF_DISABLENOSCROLL) || IsScrollInfoActive(s);
    if (wanted != BarInfo(b).Visible) {
        ShowScrollBar(b, wanted);
        recalc = true;
    }
    // During a drag the new values are stored, but the thumb's place comes from the pointer and
    // dragThumb requests the repaints.
    if (!redraw || thumbTracking_)
        return s.nPos;
    if (isActive(b)) {
        // Both animations end first, so the hold below starts from full opacity with no fade
        // colour mixed in.
        StopFade(b);
        StopHold(b);
        // The thumb shows for a while after every scroll, then fades.
        if (recalc || changed)
            StartHold(b);
    }
    owner_.RepaintScrollBars();
    return s.nPos;
}

#pragma once

#include "controls/scroll_bar_calls.h"
#include "controls/skin_model.h"

#include <QRect>
#include <QTimer>

#include <functional>

class Canvas;

// One bar of a list's own pair: what the list wants, what the last layout gave it, and its
// sizes along and across.
struct TOwnScrollBarInfo {
    bool Shown = false;   // the list wants this bar
    bool Visible = false; // the last layout gave it room
    TScrollInfo ScrollInfo;
    // Pixels; −k means k × the system's scroll-bar size.
    int32_t ArrowLength = -1;
    int32_t ArrowWidth = -1;
    int32_t Style = 0; // 2: hot-tracked
    int32_t MinThumbSize = 16;
};

// The fade-out after hovering, and the hold after a scroll, of one bar's thumb.
struct TThumbAnimation {
    QTimer FadeTimer;
    uint8_t FadeAlpha = 0;
    bool FadeActive = false;
    QTimer HoldTimer;
    uint8_t HoldAlpha = 0;
    bool HoldActive = false;
};

// Thumb length and position along a bar, in the bar's own coordinates.
struct TThumb {
    int32_t Size = 0;
    int32_t Pos = 0;
};

// Hit-test answers for a point of the owner.
enum class TScrollHit { Client, Horz, Vert };

// Flat skin-coloured scroll bars of a list, laid out in strips at its right and bottom edges
// (left with LeftScrollBar). The thumb is invisible while the list is idle and shows while hovered,
// for two seconds after a scroll and while it fades out. The list owns this object, feeds it its
// mouse events in its own coordinates and paints the bars at the end of its paint event; the bars
// answer with ScrollBarEvent. Main thread only.
class TOwnScrollWnd : public TScrollBarCalls
{
public:
    explicit TOwnScrollWnd(TScrollBarOwner &owner);
    ~TOwnScrollWnd() override;
    TOwnScrollWnd(const TOwnScrollWnd &) = delete;
    TOwnScrollWnd &operator=(const TOwnScrollWnd &) = delete;

    // The skin's look, copied by the list after construction, and the list's own wishes in
    // 96-DPI pixels (SizeOverride ≤ 0: the skin decides).
    TSkinScrollLook Look;
    int32_t InsetOverride = 0;
    int32_t SizeOverride = 0;
    bool LeftScrollBar = false;
    std::function<void(Canvas &canvas, const QRect &rect, uint8_t alpha)> OnPaintUnderScrollBar;

    int32_t ArrowLengthPx = 16;
    int32_t BarThickness = 16;
    int32_t ThumbInset = 0;

    // Sizes from the skin and the overrides, applied to both bars.
    void ApplyMetrics();
    bool SetBarSize(int bar, int32_t length, int32_t thickness);
    void SetBarStyle(int bar, int32_t style);
    void SetMinThumbSize(int bar, int32_t size);
    // Arrow length (which 0) or thickness (which 1) in pixels.
    int32_t GetScrollMetric(int bar, int which) const;
    const TOwnScrollBarInfo &BarInfo(int bar) const { return bars_[bar == SB_VERT ? 1 : 0]; }

    // Takes the room of the visible bars from Inner (the frame without its border) and returns
    // the client rectangle left. Frame is the owner's whole rectangle.
    QRect CalcClientRect(const QRect &frame, const QRect &inner);
    QRect GetBarRect(int bar) const;
    TScrollHit HitTestNC(QPoint pt) const;
    // Thumb and part under a point, with Rect and the point given as for a horizontal bar.
    TThumb CalcThumbSize(int bar, const QRect &rect) const;
    int HitTest(int bar, const QRect &rect, QPoint pt) const;

    // Both visible bars and their corner square.
    void PaintBars(Canvas &canvas);
    void PaintBar(Canvas &canvas, int bar, const QRect &rect, int pressed);

    // Mouse input from the owner. The press returns false when the point is on no part, so that
    // the owner handles it; moves and releases return false when no press of a bar is running. A
    // double click is a second press.
    void NonClientMouseMove(TScrollHit hit);
    bool NonClientMouseDown(TScrollHit hit, QPoint pt);
    // Right and middle buttons: true (swallowed) over an active bar.
    bool NonClientOtherButton(TScrollHit hit) const;
    bool MouseMove(QPoint pt);
    bool MouseUp();

    bool IsThumbDragging() const { return thumbTracking_; }
    int HotBar() const { return hotBar_; }
    int PressedHit() const { return pressedHit_; }
    const TThumbAnimation &Animation(int bar) const { return anim_[bar == SB_VERT ? 1 : 0]; }
    const QTimer &RepeatTimer() const { return repeatTimer_; }
    const QTimer &HoverTimer() const { return hoverTimer_; }
    // The thumb's opacity now: hold, fade, hover or idle.
    uint8_t ThumbOpacity(int bar) const;

    // Timer ticks, public so that tests can run them at chosen moments.
    void RepeatTick();
    void HoverTick();
    void FadeTick(int bar);
    void HoldTick(int bar);

    void StartFade(int bar);
    void StopFade(int bar);
    void StartHold(int bar);
    void StopHold(int bar);

    bool ShowScrollBar(int bar, bool show) override;
    bool GetScrollInfo(int bar, TScrollInfo &info) override;
    int32_t GetScrollPos(int bar) override;
    int32_t SetScrollInfo(int bar, const TScrollInfo &info, bool redraw) override;

private:
    TOwnScrollBarInfo &bar(int bar) { return bars_[bar == SB_VERT ? 1 : 0]; }
    TThumbAnimation &anim(int bar) { return anim_[bar == SB_VERT ? 1 : 0]; }
    bool isActive(int bar) const { return IsScrollInfoActive(BarInfo(bar).ScrollInfo); }
    void resetTracking();
    void trackPressedPart(QPoint pt);
    void dragThumb(QPoint pt);
    void paintPart(Canvas &canvas, const QRect &rect, int part, int bar, bool pressed, bool hot,
                   bool disabled);
    TColor partColor(int part, int state) const;

    TScrollBarOwner &owner_;
    TOwnScrollBarInfo bars_[2];
    TThumbAnimation anim_[2];
    int32_t leftEdge_ = 0, rightEdge_ = 0, topEdge_ = 0, bottomEdge_ = 0;
    QRect frame_;

    bool thumbTracking_ = false;
    int curBar_ = 0;
    int curPart_ = SB_NOPART;
    QRect thumbBounds_;
    int32_t thumbSize_ = 0;
    int32_t thumbPos0_ = 0;
    int32_t thumbMouseOffset_ = 0;
    int32_t dragThumbPos_ = 0;
    int64_t lastTrackPos_ = -1;
    int hotBar_ = -1;
    int hoverPart_ = SB_NOPART;
    int lastHoverPart_ = SB_NOPART;
    QRect hotBarRect_;
    int pressedHit_ = SB_NOPART;
    bool firstRepeat_ = false;
    QTimer repeatTimer_;
    QTimer hoverTimer_;
};

#pragma once

#include <QPoint>

#include <cstdint>

// Bar selectors and the part codes of a scroll bar; a part's code is also the scroll code its
// press sends.
constexpr int SB_HORZ = 0;
constexpr int SB_VERT = 1;
constexpr int SB_BOTH = 3;

constexpr int SB_LINEUP = 0;
constexpr int SB_LINEDOWN = 1;
constexpr int SB_PAGEUP = 2;
constexpr int SB_PAGEDOWN = 3;
constexpr int SB_THUMBPOSITION = 4;
constexpr int SB_THUMBTRACK = 5;
constexpr int SB_ENDSCROLL = 8;
constexpr int SB_NOPART = -1;

constexpr uint32_t SIF_RANGE = 0x01;
constexpr uint32_t SIF_PAGE = 0x02;
constexpr uint32_t SIF_POS = 0x04;
constexpr uint32_t SIF_DISABLENOSCROLL = 0x08;
constexpr uint32_t SIF_TRACKPOS = 0x10;
constexpr uint32_t SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS;

// Range, page and position of one bar. Positions are full 32-bit pixel offsets: nothing on the
// way from a bar to its list packs them into 16 bits.
struct TScrollInfo {
    uint32_t fMask = 0;
    int32_t nMin = 0;
    int32_t nMax = 0;
    uint32_t nPage = 0;
    int32_t nPos = 0;
    int32_t nTrackPos = 0;
};

// Something to scroll: the page is no larger than the range, and the range is not empty.
bool IsScrollInfoActive(const TScrollInfo &info);

// Stores into Stored the fields Info.fMask names: the page cut to the range, the position
// clamped to what range and page allow. Returns the position kept.
int32_t StoreScrollInfo(TScrollInfo &stored, const TScrollInfo &info);
// Copies from Stored the fields Info.fMask asks for; false when it asks for none.
bool CopyScrollInfo(const TScrollInfo &stored, TScrollInfo &info);

// The four calls through which a list keeps its bars in step with its offsets, whoever draws
// the bars.
class TScrollBarCalls
{
public:
    virtual ~TScrollBarCalls() = default;
    virtual bool ShowScrollBar(int bar, bool show) = 0;
    // Copies the fields Info.fMask asks for; false when it asks for none.
    virtual bool GetScrollInfo(int bar, TScrollInfo &info) = 0;
    virtual int32_t GetScrollPos(int bar) = 0;
    // Stores the fields Info.fMask names, clamped; returns the position kept.
    virtual int32_t SetScrollInfo(int bar, const TScrollInfo &info, bool redraw) = 0;
};

// What a bar needs from the list that owns it.
class TScrollBarOwner
{
public:
    virtual ~TScrollBarOwner() = default;
    // A user action on a bar; for thumb codes the list reads nTrackPos through GetScrollInfo.
    virtual void ScrollBarEvent(int bar, int code) = 0;
    // The bars want their room recomputed (CalcClientRect) and the frame repainted.
    virtual void ScrollBarFrameChanged() = 0;
    // The bars' look changed; repaint their strips.
    virtual void RepaintScrollBars() = 0;
    // Where the pointer is now, in the owner's coordinates (timer ticks have no event).
    virtual QPoint ScrollBarCursorPos() const = 0;
    // The button that pressed a bar is still down and nothing else took the mouse meanwhile (a
    // popup, a modal window, the window manager): a lost press must not go on repeating.
    virtual bool ScrollBarPressHeld() const = 0;
};

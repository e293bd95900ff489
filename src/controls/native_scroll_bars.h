#pragma once

#include "controls/scroll_bar_calls.h"

#include <QObject>
#include <QRect>

class QScrollBar;
class QWidget;

// The style's own scroll bars for a list that does not draw its bars itself: two QScrollBar
// children of the list in the strips at its right (left with LeftScrollBar) and bottom edges. The
// bars keep range, page and position as the list stored them; a user action reaches the list as
// ScrollBarEvent, and the bar then shows whatever position the list stores in answer, except
// while the thumb is dragged, when it follows the pointer and the list reads nTrackPos.
// Main thread only.
class TNativeScrollBars : public QObject, public TScrollBarCalls
{
public:
    TNativeScrollBars(QWidget &list, TScrollBarOwner &owner);
    TNativeScrollBars(const TNativeScrollBars &) = delete;
    TNativeScrollBars &operator=(const TNativeScrollBars &) = delete;

    bool LeftScrollBar = false;

    // Takes the strips of the shown bars from Inner (the list's rectangle without its border),
    // places the bars there and returns the client rectangle left.
    QRect CalcClientRect(const QRect &inner);
    QScrollBar *Bar(int bar) const;
    // The bar has room and is on screen.
    bool IsBarVisible(int bar) const;

    bool ShowScrollBar(int bar, bool show) override;
    bool GetScrollInfo(int bar, TScrollInfo &info) override;
    int32_t GetScrollPos(int bar) override;
    int32_t SetScrollInfo(int bar, const TScrollInfo &info, bool redraw) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct TBar {
        QScrollBar *Widget = nullptr;
        TScrollInfo Info;
        bool Shown = false;
        bool Visible = false;
    };
    TBar &bar(int which) { return bars_[which == SB_VERT ? 1 : 0]; }
    const TBar &bar(int which) const { return bars_[which == SB_VERT ? 1 : 0]; }
    void connectBar(int which);
    void onAction(int which, int action);
    // Range, page and position of the stored info, as the QScrollBar counts them.
    void applyToWidget(int which);

    TScrollBarOwner &owner_;
    TBar bars_[2];
};

// The list's focus, selection and input: keys, mouse, wheel, touch, dropped files and hints.
#include "controls/hint_manager.h"
#include "controls/own_scroll_bar.h"
#include "controls/smooth_scroll.h"
#include "controls/velto_viewer.h"

#include <QApplication>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QTouchEvent>
#include <QWheelEvent>

#include <algorithm>
#include <limits>

namespace
{
// Turns keys, mouse, wheel, touch and dropped files into changes of focus, selection and scroll
// offset. Focus moves pass through changeFocus and selection flags through setSelectedQuiet, which
// keeps the owner's veto, its notifications and selectedCount_ in step. A left press sets
// tsLeftButtonDown and may arm tsDrawSelPending; a long enough move turns that into
// tsDrawSelecting, and the release clears all three. A tap is replayed as a mouse press and
// release, so it takes the same path. Handlers may change the rows midway, hence the contains
// checks and the selection loops that stop when generation_ moves.
constexpr size_t kNoIndex = std::numeric_limits<size_t>::max();
} // namespace

// --- Focus and selection -------------------------------------------------------------------

bool TVeltoViewer::SetFocusedNode(TVirtualNode *node)
{
    // The row changes and the column stays. A list with columns that has no focused one yet starts
    // at column 0.
    int column = focusedColumn_;
    if (!columns_.empty() && column < 0)
        column = 0;
    return changeFocus(node, column);
}

bool TVeltoViewer::SetFocusedColumn(int column)
{
    // A list without columns refuses every column here, because the size is 0. The range is tested
    // before columns_ is indexed.
    if (column < 0 || column >= int(columns_.size()) || !columns_[column].AllowFocus)
        return false;
    return changeFocus(focusedNode_, column);
}

bool TVeltoViewer::FocusCell(TVirtualNode *node, int column)
{
    // Column -1 passes, so a list without columns can still focus a row this way; it is the only
    // column such a list accepts.
    if (column < -1 || column >= int(columns_.size()) ||
        (column >= 0 && !columns_[column].AllowFocus))
        return false;
    return changeFocus(node, column);
}

// Order matters here: refuse foreign rows, ask the owner, store the new focus, scroll, then
// report. Asking for the focus that is already set returns true and raises no event. A null node
// takes the focus away from every row.
bool TVeltoViewer::changeFocus(TVirtualNode *node, int column)
{
    // A handler of OnFocusChanging that moves the focus itself is not followed.
    if (inFocusChanging_)
        return false;
    if (node != nullptr && indexOf(node) == kNoIndex)
        return false;
    if (node == focusedNode_ && column == focusedColumn_)
        return true;
    TVirtualNode *old = focusedNode_;
    const int oldColumn = focusedColumn_;
    if (OnFocusChanging) {
        bool allowed = true;
        const uint64_t generation = generation_;
        inFocusChanging_ = true;
        OnFocusChanging(this, old, node, oldColumn, column, allowed);
        inFocusChanging_ = false;
        if (!allowed)
            return false;
        // The handler may have deleted the row it was asked about. The search runs only when the
        // row order changed, and contains does not read the node, so a freed address does no harm.
        if (generation != generation_ && node != nullptr && !contains(node))
            return false;
    }
    // Both fields are set before any scrolling or event, so a handler that asks for the focused
    // row gets the new one.
    focusedNode_ = node;
    focusedColumn_ = column;
    update();
    // pressLeft sets tsLeftButtonDown before it moves the focus, which is how a click is told from
    // a key here. Without the scroll, a half-hidden row stays under the mouse until the release.
    const bool clickFocus = NoScrollOnClickFocus && (states_ & tsLeftButtonDown);
    if (node != nullptr && updateCount_ == 0 && !clickFocus)
        ScrollIntoView(node);
    // The fields are passed, not the arguments, so the owner hears of the focus as it stands after
    // the scroll.
    if (OnFocusChanged)
        OnFocusChanged(this, focusedNode_, focusedColumn_);
    return true;
}

// Flips vsSelected and selectedCount_ together. The node must be a row of the list, not null. A
// row already in the wanted state raises no event. The event comes last because its handler may
// delete the row; callers that go on using the row check contains first.
void TVeltoViewer::setSelectedQuiet(TVirtualNode *node, bool selected, bool notify)
{
    if (bool(node->States & vsSelected) == selected)
        return;
    if (selected) {
        node->States |= vsSelected;
        ++selectedCount_;
    } else {
        node->States &= ~vsSelected;
        --selectedCount_;
    }
    InvalidateNode(node);
    if (!notify)
        return;
    if (selected && OnAddToSelection)
        OnAddToSelection(this, node);
    else if (!selected && OnRemoveFromSelection)
        OnRemoveFromSelection(this, node);
}

void TVeltoViewer::SetSelected(TVirtualNode *node, bool selected)
{
    if (node == nullptr || indexOf(node) == kNoIndex)
        return;
    // With single selection the old row is deselected first. A row that is already selected skips
    // this, so it is not removed and added again.
    if (selected && !(Options & toMultiSelect) && !(node->States & vsSelected))
        ClearSelection();
    // The removal handlers run by ClearSelection may have deleted the row.
    if (contains(node))
        setSelectedQuiet(node, selected, true);
}

void TVeltoViewer::ClearSelection()
{
    // Handlers may change the rows between two removals: the walk starts again when they did.
    while (selectedCount_ > 0) {
        TVirtualNode *next = nullptr;
        for (const auto &node : nodes_)
            if (node->States & vsSelected) {
                next = node.get();
                break;
            }
        // No row carries the flag although the count is above zero; resetting the count lets the
        // loop end.
        if (next == nullptr) {
            selectedCount_ = 0;
            break;
        }
        setSelectedQuiet(next, false, true);
    }
}

// Makes the range the whole selection: rows between the two ends, both included, are selected and
// the others deselected. The ends may come in either order, so positions 5 and 2 select 2 to 5. A
// null or unknown start selects only the end row.
void TVeltoViewer::selectRange(TVirtualNode *from, TVirtualNode *to)
{
    size_t a = from != nullptr ? indexOf(from) : kNoIndex;
    const size_t b = indexOf(to);
    if (b == kNoIndex)
        return;
    if (a == kNoIndex)
        a = b;
    const size_t first = std::min(a, b), last = std::max(a, b);
    const uint64_t generation = generation_;
    // Positions mean nothing once a handler changes the row order, so the walk stops there and
    // leaves the remaining rows as they are.
    for (size_t i = 0; i < nodes_.size() && generation == generation_; ++i) {
        TVirtualNode *node = nodes_[i].get();
        setSelectedQuiet(node, i >= first && i <= last, true);
    }
}

void TVeltoViewer::EnsureFocusedNode()
{
    if (focusedNode_ != nullptr || nodes_.empty())
        return;
    TVirtualNode *node = nullptr;
    if (ScrollOnlyKeys && IsAtBottom()) {
        // The lowest pixel line of the view may lie below the last row, in the bottom space; the
        // last row is taken then.
        node = GetNodeAt(0, client().height() - 1);
        if (node == nullptr)
            node = GetLast();
    } else {
        node = GetNodeAt(0, 0);
        if (node == nullptr)
            node = GetFirst();
    }
    // The owner may still veto this, and then no row is focused.
    SetFocusedNode(node);
}

void TVeltoViewer::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    update();
}

// --- Keys ----------------------------------------------------------------------------------

void TVeltoViewer::moveFocusBy(TVirtualNode *target, TShiftState shift)
{
    // A null target, such as the row after the last one, leaves focus and selection alone.
    if (target == nullptr)
        return;
    // Read before the focus moves. Afterwards the fallback would be the target itself, and a first
    // Shift+Down would select one row instead of two.
    TVirtualNode *anchor = anchorNode_ != nullptr ? anchorNode_ : focusedNode_;
    // A veto ends the move before the selection is touched. A target that already has the focus
    // goes on, so Home on the focused first row still reduces a larger selection to that row.
    if (!SetFocusedNode(target) || !contains(target))
        return;
    if ((Options & toMultiSelect) && (shift & ssShift)) {
        selectRange(anchor, target);
        // The anchor stays while Shift is held, so the range can grow and shrink. With the anchor
        // at 3, Shift+Down from 5 selects 3 to 6, and Shift+Up then selects 3 to 5.
        anchorNode_ = anchor;
        return;
    }
    ClearSelection();
    if (contains(target)) {
        setSelectedQuiet(target, true, true);
        anchorNode_ = target;
    }
}

bool TVeltoViewer::HandleKey(int vk, TShiftState shift)
{
    shift = withForced(shift);
    if (OnKeyDown) {
        // The key goes by reference: the owner may swap it for another, which is then handled
        // below, or set it to 0 to use it up.
        OnKeyDown(this, vk, shift);
        if (vk == 0)
            return true;
    }
    // Scroll-only keys move the view and leave the focused row where it is.
    if (ScrollOnlyKeys && (vk == VK_PRIOR || vk == VK_NEXT || vk == VK_UP || vk == VK_DOWN))
        shift |= ssCtrl;
    const bool ctrl = shift & ssCtrl;
    const int32_t page = client().height();
    switch (vk) {
    case VK_UP:
    case VK_DOWN: {
        const bool up = vk == VK_UP;
        if (ctrl) {
            // Offsets are 0 at the top and negative further down. With rows 20 high and an offset
            // of -100, Down gives -120 and Up gives -80. The sum is made in 64 bits and cut to the
            // 32-bit range before the cast; SetOffsetXY applies the real lower limit.
            SetOffsetY(
                int32_t(std::clamp<int64_t>(int64_t(offsetY_) + (up ? 1 : -1) * defaultNodeHeight_,
                                            std::numeric_limits<int32_t>::min(), 0)));
            return true;
        }
        // With no focused row, Up starts at the last row and Down at the first.
        TVirtualNode *target = focusedNode_ == nullptr ? (up ? GetLast() : GetFirst())
                               : up                    ? GetPrevious(focusedNode_)
                                                       : GetNext(focusedNode_);
        moveFocusBy(target, shift);
        return true;
    }
    case VK_PRIOR:
    case VK_NEXT: {
        const bool up = vk == VK_PRIOR;
        if (ctrl) {
            SetOffsetY(int32_t(std::clamp<int64_t>(int64_t(offsetY_) + (up ? page : -page),
                                                   std::numeric_limits<int32_t>::min(), 0)));
            return true;
        }
        const QRect focused = GetDisplayRect(focusedNode_);
        // The target is the row one page away from the top of the focused row, usually outside the
        // view. With a page of 300 and a row at 40, Page Down looks at 340. Past either end of the
        // rows no row is found, and the first or last one is taken.
        const int y = focused.isNull() ? 0 : focused.top() + (up ? -page : page);
        TVirtualNode *target = GetNodeAt(0, y);
        if (target == nullptr)
            target = up ? GetFirst() : GetLast();
        moveFocusBy(target, shift);
        return true;
    }
    case VK_HOME:
    case VK_END:
        moveFocusBy(vk == VK_HOME ? GetFirst() : GetLast(), shift);
        return true;
    case VK_LEFT:
    case VK_RIGHT: {
        const int step = vk == VK_LEFT ? -1 : 1;
        if ((Options & toGridExtensions) && columns_.size() > 1 && focusedNode_ != nullptr) {
            // Skips columns that refuse the focus and stops at the first that takes it, even if
            // the owner then vetoes the move. From -1, Right begins at column 0.
            for (int c = focusedColumn_ + step; c >= 0 && c < int(columns_.size()); c += step)
                if (columns_[c].AllowFocus) {
                    changeFocus(focusedNode_, c);
                    break;
                }
            // The key counts as used at the outermost cell too, so it does not scroll the list
            // sideways there.
            return true;
        }
        // Left has step -1, so the subtraction raises the offset towards 0, the left end.
        SetOffsetX(int32_t(std::clamp<int64_t>(int64_t(offsetX_) - step * HorizontalIncrement,
                                               std::numeric_limits<int32_t>::min(), 0)));
        return true;
    }
    default:
        return false;
    }
}

void TVeltoViewer::keyPressEvent(QKeyEvent *event)
{
    // An ignored key event goes on to the parent widget, so keys the list has no use for still
    // work there.
    if (HandleKey(VirtualKeyOf(*event), ShiftStateOf(event->modifiers())))
        event->accept();
    else
        event->ignore();
}

void TVeltoViewer::keyReleaseEvent(QKeyEvent *event)
{
    // A row is focused when a Tab key is released here, not when the focus comes: the toolkit
    // also hands the focus on with a Tab reason when the focused control hides, and a list whose
    // rows open conversations must not open one for that.
    if (VirtualKeyOf(*event) == VK_TAB)
        EnsureFocusedNode();
    event->ignore();
}

// --- Mouse ---------------------------------------------------------------------------------

QRect TVeltoViewer::SelectionRect() const
{
    // The anchor is kept in content coordinates and moves with the rows. A press at y 50 with
    // offset -100 is stored as 150; after scrolling to -180 it lies at -30, above the view.
    // Normalizing lets the mouse go to any side of it.
    const QPoint anchor = bandAnchor_ + QPoint(offsetX_, offsetY_);
    return QRect(anchor, bandMouse_).normalized();
}

void TVeltoViewer::pressLeft(QMouseEvent *event)
{
    const QPoint pt = toClient(event->position().toPoint());
    const TShiftState shift = withForced(ShiftStateOf(event->modifiers()));
    // The owner hears of the press before the list moves the focus, so that it can tell a press
    // on the focused row from one that focuses a row.
    states_ |= tsLeftButtonDown;
    if (OnMouseDown)
        OnMouseDown(this, Qt::LeftButton, shift, pt);
    // Looked up after OnMouseDown, whose handler may have scrolled the list or changed its rows.
    TVirtualNode *node = GetNodeAt(pt.x(), pt.y());
    // Kept for the release, which counts as a click only on this same row.
    pressedNode_ = node;
    const bool multi = Options & toMultiSelect;
    if (node != nullptr) {
        if (multi && (shift & ssCtrl)) {
            // Ctrl toggles one row and makes it the anchor, even when the toggle deselected it.
            setSelectedQuiet(node, !(node->States & vsSelected), true);
            anchorNode_ = contains(node) ? node : nullptr;
        } else if (multi && (shift & ssShift)) {
            // The anchor is not moved, so further Shift clicks measure from the same row.
            selectRange(anchorNode_ != nullptr ? anchorNode_ : focusedNode_, node);
        } else if (!(node->States & vsSelected) || selectedCount_ > 1) {
            // Reached for an unselected row or one of several selected. A press on the only
            // selected row changes nothing, so the owner gets no pair of remove and add events.
            ClearSelection();
            if (contains(node)) {
                setSelectedQuiet(node, true, true);
                anchorNode_ = node;
            }
        }
        if (contains(node)) {
            int column = focusedColumn_;
            // The clicked cell gets the focus if toExtendedFocus is on and its column allows it.
            // Otherwise the focused column stays, or becomes 0 if there was none.
            const int hit = ColumnAt(pt.x());
            if ((Options & toExtendedFocus) && hit >= 0 && columns_[hit].AllowFocus)
                column = hit;
            else if (!columns_.empty() && column < 0)
                column = 0;
            // Runs after the selection is settled, so OnFocusChanged handlers already see the new
            // selection.
            changeFocus(node, column);
        }
    } else if (!(shift & (ssCtrl | ssShift))) {
        ClearSelection();
    }
    // The flag is tested again because a handler above may have let the release through already;
    // arming the rectangle then would start a drag with no button down.
    if (multi && !(Options & toDisableDrawSelection) && (states_ & tsLeftButtonDown)) {
        states_ |= tsDrawSelPending;
        bandAnchor_ = pt - QPoint(offsetX_, offsetY_);
        bandMouse_ = pt;
    }
}

void TVeltoViewer::mousePressEvent(QMouseEvent *event)
{
    // A press while a bar press still runs means its release went elsewhere.
    EndBarPress();
    const QPoint widgetPt = event->position().toPoint();
    const QPoint pt = toClient(widgetPt);
    // Without own bars there is no bar to hit here, and the client rectangle alone decides what
    // lies beside the rows.
    const TScrollHit hit = ownBars_ ? ownBars_->HitTestNC(widgetPt) : TScrollHit::Client;
    if (!inClientArea(widgetPt)) {
        if (event->button() == Qt::LeftButton) {
            if (ownBars_ && ownBars_->NonClientMouseDown(hit, widgetPt)) {
                // From here on moves go to the bar and not to the rows, until EndBarPress.
                barPressed_ = true;
                return;
            }
            if (OnNonClientMouseDown)
                OnNonClientMouseDown(this, pt, mbLeft);
        } else if (event->button() == Qt::RightButton) {
            if (ownBars_ && ownBars_->NonClientOtherButton(hit))
                return;
            if (OnNonClientMouseDown)
                OnNonClientMouseDown(this, pt, mbRight);
        }
        return;
    }
    if (event->button() == Qt::LeftButton) {
        pressLeft(event);
        return;
    }
    // Other buttons only reach the owner; they change neither focus nor selection.
    if (OnMouseDown)
        OnMouseDown(this, event->button(), withForced(ShiftStateOf(event->modifiers())), pt);
}

void TVeltoViewer::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The second press of a double click is a press like the first.
    mousePressEvent(event);
}

void TVeltoViewer::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint widgetPt = event->position().toPoint();
    const QPoint pt = toClient(widgetPt);
    // A move without the left button shows that the release was missed. The move is then handled
    // as an ordinary one.
    if (barPressed_ && !(event->buttons() & Qt::LeftButton))
        EndBarPress();
    if (barPressed_) {
        ownBars_->MouseMove(widgetPt);
        return;
    }
    if (ownBars_)
        ownBars_->NonClientMouseMove(ownBars_->HitTestNC(widgetPt));
    if (states_ & tsDrawSelPending) {
        const QPoint start = bandAnchor_ + QPoint(offsetX_, offsetY_);
        // Sideways and vertical distance are added: 6 right and 5 down make 11, which passes a
        // limit of 10. The start comes from content coordinates, so scrolling since the press
        // counts as movement too.
        if ((pt - start).manhattanLength() > QApplication::startDragDistance()) {
            states_ &= ~tsDrawSelPending;
            // What the press selected goes first; the rectangle then selects what it covers.
            if (!(ShiftStateOf(event->modifiers()) & (ssCtrl | ssShift)))
                ClearSelection();
            states_ |= tsDrawSelecting;
            if (OnStateChange)
                OnStateChange(this, tsDrawSelecting, 0);
        }
    }
    // Also runs for the move that started the rectangle, so its first rows are selected at once.
    if (states_ & tsDrawSelecting) {
        updateRubberBand(pt);
        startAutoScrollIfNeeded(pt);
    }
    if (OnMouseMove)
        OnMouseMove(this, withForced(ShiftStateOf(event->modifiers())), pt);
    UpdateHint();
}

void TVeltoViewer::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint pt = toClient(event->position().toPoint());
    if (barPressed_) {
        EndBarPress();
        return;
    }
    const TShiftState shift = withForced(ShiftStateOf(event->modifiers()));
    if (event->button() == Qt::LeftButton) {
        // Taken before the flags are cleared, since it decides between the end of a rectangle and
        // a click.
        const bool wasSelecting = states_ & tsDrawSelecting;
        // Cleared before any event, so handlers find the drag already over.
        states_ &= ~(tsLeftButtonDown | tsDrawSelPending | tsDrawSelecting);
        autoScrollTimer_.stop();
        if (wasSelecting) {
            update();
            if (OnStateChange)
                OnStateChange(this, 0, tsDrawSelecting);
        } else if (pressedNode_ != nullptr && GetNodeAt(pt.x(), pt.y()) == pressedNode_ &&
                   OnNodeClick) {
            // A press on one row released on another gives no click, nor does a drag that drew the
            // rectangle.
            OnNodeClick(this, pressedNode_, ColumnAt(pt.x()));
        }
        pressedNode_ = nullptr;
    }
    if (OnMouseUp)
        OnMouseUp(this, event->button(), shift, pt);
}

void TVeltoViewer::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    if (OnMouseLeave)
        OnMouseLeave(this);
    UpdateHint();
}

bool TVeltoViewer::inClientArea(QPoint widgetPt) const
{
    return (!ownBars_ || ownBars_->HitTestNC(widgetPt) == TScrollHit::Client) &&
           client().contains(widgetPt);
}

void TVeltoViewer::EndBarPress()
{
    if (!barPressed_)
        return;
    // Cleared first, so a nested call during MouseUp returns at once. The flag is set only when
    // own bars took the press, so ownBars_ is not null here.
    barPressed_ = false;
    ownBars_->MouseUp();
}

void TVeltoViewer::contextMenuEvent(QContextMenuEvent *event)
{
    // The press beside the rows already had its answer: swallowed by an active bar, or given to
    // OnNonClientMouseDown.
    if (event->reason() == QContextMenuEvent::Mouse && !inClientArea(event->pos()))
        return;
    bool handled = false;
    if (OnContextPopup)
        OnContextPopup(this, toClient(event->pos()), handled);
    // A menu request the owner did not handle passes on to the parent widget.
    event->setAccepted(handled);
}

// --- Selection rectangle -------------------------------------------------------------------

void TVeltoViewer::updateRubberBand(QPoint clientPt)
{
    bandMouse_ = clientPt;
    const QRect band = SelectionRect();
    // Rows the rectangle covers, as positions; none when it lies beside every row.
    const int64_t top = int64_t(band.top()) - offsetY_;
    // The bottom of a QRect is its last pixel, so both ends are inclusive. A band from 30 to 89
    // with offset -200 covers content 230 to 289; with rows 50 high that is positions 4 and 5.
    const int64_t bottom = int64_t(band.bottom()) - offsetY_;
    size_t first = kNoIndex, last = kNoIndex;
    // totalHeight_ leaves out the bottom space, so a rectangle lying wholly in it covers no row.
    // The limits below keep both lookups on real rows when it reaches past the first or last one.
    if (!nodes_.empty() && bottom >= 0 && top < totalHeight_) {
        first = indexAtContentY(std::max<int64_t>(top, 0));
        last = indexAtContentY(std::min<int64_t>(bottom, totalHeight_ - 1));
    }
    const uint64_t generation = generation_;
    // Visits all rows, because those the shrinking rectangle has left must be deselected as well.
    // Only vertical position counts.
    for (size_t i = 0; i < nodes_.size() && generation == generation_; ++i) {
        TVirtualNode *node = nodes_[i].get();
        const bool inside = first != kNoIndex && i >= first && i <= last;
        if (inside != bool(node->States & vsSelected))
            setSelectedQuiet(node, inside, true);
    }
    // The rectangle itself has moved even if no row changed its state.
    update();
    if (OnRubberBand)
        OnRubberBand(this, band, clientPt);
}

void TVeltoViewer::startAutoScrollIfNeeded(QPoint clientPt)
{
    if (!(Options & toAutoScroll))
        return;
    const int32_t edge = defaultNodeHeight_;
    const bool nearTop = clientPt.y() < edge && offsetY_ < 0;
    // Content remains below when the lower edge of the view, in content coordinates, is short of
    // the range: height 300 and offset -100 give 400, less than a range of 500.
    const bool nearBottom = clientPt.y() >= client().height() - edge &&
                            int64_t(client().height()) - offsetY_ < RangeY();
    if (!nearTop && !nearBottom) {
        autoScrollTimer_.stop();
        return;
    }
    // A running timer is left alone; restarting it on each mouse move would keep putting off the
    // first step.
    if (!autoScrollTimer_.isActive())
        autoScrollTimer_.start(int(AutoScrollDelay));
}

void TVeltoViewer::AutoScrollTick()
{
    // The long delay holds only for the first step; the later ones follow at the short interval.
    autoScrollTimer_.setInterval(int(AutoScrollInterval));
    if (!(states_ & tsDrawSelecting)) {
        autoScrollTimer_.stop();
        return;
    }
    const int32_t edge = defaultNodeHeight_;
    const int y = bandMouse_.y();
    int64_t step = 0;
    // A positive step shows rows above, a negative one rows below. Outside the view the speed
    // grows with the distance: with an increment of 20, y -3 gives 60 and one pixel line below the
    // view gives -20.
    if (y < edge)
        step = y < 0 ? int64_t(VerticalIncrement) * -y : VerticalIncrement;
    else if (y >= client().height() - edge)
        step = y >= client().height() ? -int64_t(VerticalIncrement) * (y - client().height() + 1)
                                      : -VerticalIncrement;
    const int32_t before = offsetY_;
    SetOffsetY(int32_t(
        std::clamp<int64_t>(int64_t(offsetY_) + step, std::numeric_limits<int32_t>::min(), 0)));
    // A still mouse keeps extending the selection while the rows move under it.
    if (before == offsetY_ && (states_ & tsDrawSelecting))
        updateRubberBand(bandMouse_);
    // No movement means either the end of the range or a mouse back in the middle, where the step
    // is 0. A later move near an edge starts the timer again.
    if (before == offsetY_)
        autoScrollTimer_.stop();
}

// --- Wheel, touch, drop --------------------------------------------------------------------

void TVeltoViewer::wheelEvent(QWheelEvent *event)
{
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    // Shift, or content that fits the height, sends the wheel sideways. A plain wheel has only a
    // vertical delta, so that one is used when the horizontal one is 0.
    const bool vertical = RangeY() > client().height() && !shift;
    // A sideways swipe scrolls only a list that moves sideways.
    const QPoint angle = event->angleDelta();
    const int delta = vertical ? angle.y() : (angle.x() != 0 ? angle.x() : angle.y());
    // Accepted even when nothing moves, so that a parent does not scroll in the list's place.
    event->accept();
    if (delta == 0)
        return;
    if (scroller_ && SmoothScrollOption && SmoothScrollOption()) {
        states_ &= ~tsDrawSelPending;
        scroller_->AddWheel(delta, vertical ? 1 : 0);
        return;
    }
    wheelWithoutScroller(delta, !vertical, event->modifiers() & Qt::ControlModifier);
}

void TVeltoViewer::wheelWithoutScroller(int delta, bool horizontal, bool ctrl)
{
    // Small touchpad deltas add up until they make whole pixels.
    const int64_t perNotch = ctrl ? (horizontal ? client().width() : client().height())
                                  : int64_t(QApplication::wheelScrollLines()) * defaultNodeHeight_;
    // One wheel notch is 120 units. With 3 lines of rows 17 high a notch is 51 pixels; a delta of
    // 8 gives 408, so 3 pixels and a remainder of 48. The next one makes 456: again 3 pixels, with
    // 96 carried on. Division rounds towards zero, so negative deltas behave the same way.
    const int64_t total = int64_t(delta) * perNotch + wheelRemainder_;
    const int64_t pixels = total / 120;
    wheelRemainder_ = int(total % 120);
    if (pixels == 0)
        return;
    const int32_t offset = horizontal ? offsetX_ : offsetY_;
    const int32_t target =
        int32_t(std::clamp<int64_t>(offset + pixels, std::numeric_limits<int32_t>::min(), 0));
    if (horizontal)
        SetOffsetX(target);
    else
        SetOffsetY(target);
}

bool TVeltoViewer::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
        auto *touch = static_cast<QTouchEvent *>(event);
        // Touches with more than one finger are left to the base class.
        if (touch->points().size() != 1)
            return QWidget::event(event);
        touchEvent(event->type(), touch->points().first().position());
        // Qt sends the updates and the end of a touch only to a widget that accepted its
        // beginning.
        event->accept();
        return true;
    }
    case QEvent::TouchCancel:
        // A cancelled touch must not end as a tap, so no mouse events are made from it.
        touchPanning_ = false;
        lastPanPoint_ = QPointF();
        return QWidget::event(event);
    case QEvent::Hide:
    case QEvent::EnabledChange:
    case QEvent::ActivationChange:
        // The release of a bar press may go elsewhere now; the press ends as a release ends it.
        if (!isVisible() || !isEnabled() || !isActiveWindow())
            EndBarPress();
        return QWidget::event(event);
    default:
        return QWidget::event(event);
    }
}

void TVeltoViewer::touchEvent(QEvent::Type type, QPointF at)
{
    if (type == QEvent::TouchBegin) {
        touchStart_ = lastPanPoint_ = at;
        touchPanning_ = false;
        return;
    }
    // A finger that stays within the drag distance taps: the list gets the click a mouse gives.
    if (!touchPanning_ &&
        (at - touchStart_).manhattanLength() > QApplication::startDragDistance())
        touchPanning_ = true;
    if (touchPanning_ && type == QEvent::TouchUpdate) {
        // Subtracting this makes the content follow the finger: 15 pixels down gives -15 here and
        // raises the offset by 15.
        const QPointF moved = lastPanPoint_ - at;
        SetOffsetXY(offsetX_ - int(moved.x()), offsetY_ - int(moved.y()));
        lastPanPoint_ = at;
    }
    if (type != QEvent::TouchEnd)
        return;
    // Once the finger has passed the drag distance it is a pan to the end, even if it returns to
    // its start.
    const bool tap = !touchPanning_;
    touchPanning_ = false;
    lastPanPoint_ = QPointF();
    if (!tap)
        return;
    const QPointF global = mapToGlobal(touchStart_);
    QMouseEvent press(QEvent::MouseButtonPress, touchStart_, global, Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // The press may open a conversation, whose handlers may replace this list.
    const QPointer<TVeltoViewer> alive(this);
    QCoreApplication::sendEvent(this, &press);
    if (!alive)
        return;
    QMouseEvent release(QEvent::MouseButtonRelease, touchStart_, global, Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    // Ends what the press began: it clears tsLeftButtonDown and raises OnNodeClick if the same row
    // is still at that point.
    QCoreApplication::sendEvent(this, &release);
}

void TVeltoViewer::dragEnterEvent(QDragEnterEvent *event)
{
    if (!acceptFiles_ || !event->mimeData()->hasUrls())
        return;
    for (const QUrl &url : event->mimeData()->urls())
        if (url.isLocalFile()) {
            // One local file among the addresses is enough to take the drag; dropEvent leaves out
            // the others.
            event->acceptProposedAction();
            return;
        }
}

void TVeltoViewer::dropEvent(QDropEvent *event)
{
    if (!acceptFiles_)
        return;
    QStringList files;
    for (const QUrl &url : event->mimeData()->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            files << url.toLocalFile();
    event->acceptProposedAction();
    if (!files.isEmpty() && OnDropFiles)
        OnDropFiles(this, files);
}

// --- Hints ---------------------------------------------------------------------------------

void TVeltoViewer::UpdateHint()
{
    if (!ShowHint || !OnGetHintText)
        return;
    // The cursor is asked for its position now, so the same code serves leaveEvent, which brings
    // no position to this method.
    const QPoint pt = toClient(mapFromGlobal(QCursor::pos()));
    QString text;
    // HintKey goes by reference and keeps its last value if the handler leaves it alone, in which
    // case the hint does not change.
    OnGetHintText(this, pt, text, HintKey);
    // The same row keeps its hint; only another row's hint replaces it.
    if (HintKey == LastHintKey)
        return;
    LastHintKey = HintKey;
    THintManager::ReplaceHint(this, text);
}

/*
 * Pairs a bordered container with a grip that resizes it. The splitter turns mouse moves into
 * proposed rectangles in screen coordinates, the panel's Sizing limits them, and the splitter
 * applies the result to the panel. The panel's move and resize events then call UpdateSplitter, so
 * the grip follows. A drag runs EnterSizeMove, then Sizing for each move, then ExitSizeMove. The
 * two refer to each other through QPointer, so either may be destroyed first.
 */
#include "controls/mirn_panel.h"

#include "controls/hint_manager.h"
#include "controls/window_sizing.h"

#include <QCursor>
#include <QMouseEvent>

namespace
{

// The panel's rectangle in screen coordinates.
QRect ScreenRect(const QWidget *widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

} // namespace

TMirnCustomPanel::TMirnCustomPanel(QWidget *parent) : TMirnControl(parent)
{
    resize(185, 41);
    // Without tracking, moves arrive only while a button is held and the hint would not follow the
    // pointer.
    setMouseTracking(true);
}

void TMirnCustomPanel::AttachSplitter(QWidget *owner, bool vertical, bool leading, int32_t size,
                                      int32_t offset)
{
    delete Splitter.data();
    Splitter.clear();
    auto *splitter = new TMirnSplitter(owner);
    splitter->SetVertical(vertical);
    splitter->SetLeading(leading);
    splitter->resize(size, splitter->height());
    splitter->SetOffset(offset);
    // With no panel yet, the setters above place nothing; this call does the first placing, with
    // orientation, size and offset in hand.
    splitter->SetPanel(this);
    splitter->show();
    splitter->raise();
    Splitter = splitter;
}

void TMirnCustomPanel::SetConstraint(int32_t TSizeConstraints::*field, int32_t value)
{
    TSizeConstraints constraints = Constraints;
    constraints.*field = value;
    SetConstraints(constraints);
    UpdateSplitter();
}

void TMirnCustomPanel::SetMaxHeight(int32_t value)
{
    SetConstraint(&TSizeConstraints::MaxHeight, value);
}

void TMirnCustomPanel::SetMaxWidth(int32_t value)
{
    SetConstraint(&TSizeConstraints::MaxWidth, value);
}

void TMirnCustomPanel::SetMinHeight(int32_t value)
{
    SetConstraint(&TSizeConstraints::MinHeight, value);
}

void TMirnCustomPanel::SetPanelWidth(int32_t value)
{
    SetBounds(QRect(pos(), QSize(value, height())));
    // Qt holds back the resize event of a hidden widget until it is shown, so the splitter is
    // placed here as well.
    UpdateSplitter();
}

void TMirnCustomPanel::UpdateHint()
{
    if (!ShowHint || !OnGetHint)
        return;
    const QPoint pt = mapFromGlobal(QCursor::pos());
    QString text;
    // HintId goes in with its last value. For ids 3, 3, 4 the text is replaced at the first 3 and
    // at the 4.
    OnGetHint(this, pt, text, HintId);
    if (HintId == LastHintId)
        return;
    LastHintId = HintId;
    THintManager::ReplaceHint(this, text);
}

void TMirnCustomPanel::BringToFront()
{
    if (OnZOrder)
        OnZOrder(this, true);
    raise();
}

void TMirnCustomPanel::SendToBack()
{
    if (OnZOrder)
        OnZOrder(this, false);
    lower();
}

// Lowering the splitter does not end the drag, since Qt keeps sending moves to the widget that was
// pressed.
void TMirnCustomPanel::EnterSizeMove()
{
    if (!Splitter.isNull())
        Splitter->lower();
}

void TMirnCustomPanel::Sizing(int32_t edge, QRect &rect)
{
    const TSizeConstraints &c = Constraints;
    // A limit of 0 or less is off. The maximum is applied after the minimum and wins a conflict:
    // with a minimum of 200 and a maximum of 150, a width of 180 ends at 150.
    if (c.MinWidth > 0 && rect.width() < c.MinWidth)
        rect.setWidth(c.MinWidth);
    if (c.MinHeight > 0 && rect.height() < c.MinHeight)
        rect.setHeight(c.MinHeight);
    if (c.MaxWidth > 0 && rect.width() > c.MaxWidth)
        rect.setWidth(c.MaxWidth);
    if (c.MaxHeight > 0 && rect.height() > c.MaxHeight)
        rect.setHeight(c.MaxHeight);
    // The handler's result is not clamped again, so it has the last word.
    if (OnSizing)
        OnSizing(this, edge, rect);
}

void TMirnCustomPanel::ExitSizeMove()
{
    if (!Splitter.isNull())
        Splitter->raise();
}

void TMirnCustomPanel::Paint(Canvas &canvas)
{
    TMirnControl::Paint(canvas);
    if (!NoBorders) {
        const QRect r = rect();
        const auto fill = [&](int left, int top, int right, int bottom) {
            canvas.fillRect(QRect(left, top, right - left, bottom - top), BorderColor);
        };
        // One past the last pixel, as fill expects. A panel of 185x41 with BorderBottom 1 fills
        // the row at y 40, one pixel high and 185 wide.
        const int right = r.left() + r.width();
        const int bottom = r.top() + r.height();
        if (BorderLeft > 0)
            fill(r.left(), r.top(), r.left() + BorderLeft, bottom);
        if (BorderTop > 0)
            fill(r.left(), r.top(), right, r.top() + BorderTop);
        if (BorderRight > 0)
            fill(right - BorderRight, r.top(), right, bottom);
        if (BorderBottom > 0)
            fill(r.left(), bottom - BorderBottom, right, bottom);
    }
    if (OnPaint)
        OnPaint(this, canvas);
}

void TMirnCustomPanel::mousePressEvent(QMouseEvent *event)
{
    TMirnControl::mousePressEvent(event);
    if (DragMove && !window()->isMaximized())
        StartWindowMove(window(), event->globalPosition().toPoint());
}

void TMirnCustomPanel::mouseMoveEvent(QMouseEvent *event)
{
    TMirnControl::mouseMoveEvent(event);
    UpdateHint();
}

void TMirnCustomPanel::leaveEvent(QEvent *event)
{
    TMirnControl::leaveEvent(event);
    UpdateHint();
}

void TMirnCustomPanel::resizeEvent(QResizeEvent *event)
{
    TMirnControl::resizeEvent(event);
    if (OnResize)
        OnResize(this);
    UpdateSplitter();
}

void TMirnCustomPanel::moveEvent(QMoveEvent *event)
{
    TMirnControl::moveEvent(event);
    // The splitter is placed in its own parent's coordinates, so it does not move along by itself.
    UpdateSplitter();
}

void TMirnCustomPanel::UpdateSplitter()
{
    if (!Splitter.isNull())
        Splitter->UpdatePosition();
}

TMirnSplitter::TMirnSplitter(QWidget *parent) : TMirnControl(parent)
{
    setCursor(Qt::SizeVerCursor);
    resize(10, 10);
}

void TMirnSplitter::SetLeading(bool value)
{
    Leading = value;
    UpdatePosition();
}

void TMirnSplitter::SetOffset(int32_t value)
{
    Offset = value;
    UpdatePosition();
}

void TMirnSplitter::SetPanel(TMirnCustomPanel *value)
{
    Panel = value;
    UpdatePosition();
}

void TMirnSplitter::SetVertical(bool value)
{
    Vertical = value;
    setCursor(value ? Qt::SizeHorCursor : Qt::SizeVerCursor);
}

void TMirnSplitter::UpdatePosition()
{
    QWidget *parent = parentWidget();
    if (Panel.isNull() || parent == nullptr)
        return;
    const QRect p(parent->mapFromGlobal(Panel->mapToGlobal(QPoint(0, 0))), Panel->size());
    const int right = p.left() + p.width();
    const int bottom = p.top() + p.height();
    const int w = width();
    const int h = height();
    // Half the grip lies on each side of the edge before Offset. With a right edge at 300, a width
    // of 10 and an Offset of 2 it starts at 300 - 5 + 2 = 297.
    if (Vertical)
        setGeometry(Leading ? p.left() - w / 2 - Offset : right - w / 2 + Offset, p.top(), w,
                    p.height());
    else
        setGeometry(p.left(), Leading ? p.top() - h / 2 - Offset : bottom - h / 2 + Offset,
                    p.width(), h);
}

int32_t TMirnSplitter::SizingEdge() const
{
    if (Vertical)
        return Leading ? WMSZ_LEFT : WMSZ_RIGHT;
    return Leading ? WMSZ_TOP : WMSZ_BOTTOM;
}

void TMirnSplitter::Paint(Canvas &) {}

void TMirnSplitter::mousePressEvent(QMouseEvent *event)
{
    TMirnControl::mousePressEvent(event);
    if (Panel.isNull() || event->button() != Qt::LeftButton)
        return;
    sizing_ = true;
    pressGlobal_ = event->globalPosition().toPoint();
    startRect_ = ScreenRect(Panel);
    Panel->EnterSizeMove();
}

void TMirnSplitter::mouseMoveEvent(QMouseEvent *event)
{
    TMirnControl::mouseMoveEvent(event);
    if (!sizing_ || Panel.isNull())
        return;
    // Global positions are used because the splitter moves under the pointer. Each proposal starts
    // from the rectangle at the press, so clamping does not add up: from a width of 185 with a
    // minimum of 150, dragging the right edge by -60 gives 150 and going back to -20 gives 165.
    const QPoint delta = event->globalPosition().toPoint() - pressGlobal_;
    QRect rect = startRect_;
    switch (SizingEdge()) {
    case WMSZ_LEFT:
        rect.setLeft(rect.left() + delta.x());
        break;
    case WMSZ_RIGHT:
        rect.setRight(rect.right() + delta.x());
        break;
    case WMSZ_TOP:
        rect.setTop(rect.top() + delta.y());
        break;
    default:
        rect.setBottom(rect.bottom() + delta.y());
        break;
    }
    Panel->Sizing(SizingEdge(), rect);
    QWidget *host = Panel->parentWidget();
    // setGeometry takes the parent's coordinates; a panel without a parent is placed on the screen
    // directly.
    const QPoint topLeft = host != nullptr ? host->mapFromGlobal(rect.topLeft()) : rect.topLeft();
    Panel->setGeometry(QRect(topLeft, rect.size()));
}

void TMirnSplitter::mouseReleaseEvent(QMouseEvent *event)
{
    TMirnControl::mouseReleaseEvent(event);
    if (!sizing_)
        return;
    sizing_ = false;
    if (!Panel.isNull())
        Panel->ExitSizeMove();
}

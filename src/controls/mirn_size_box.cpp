/*
 * Turns mouse positions near a form's border into window resizing. A mouse event goes through
 * HitTest, and the hit code becomes a cursor on a move or, on a left press, the edges handed to
 * StartWindowResize. While the box fills its form, a change of size also recuts the mask that
 * leaves just the ring.
 */
#include "controls/mirn_size_box.h"

#include "controls/window_sizing.h"

#include <QMouseEvent>
#include <QRegion>

Qt::Edges HitCodeEdges(int32_t hit)
{
    switch (hit) {
    case HTLEFT:
        return Qt::LeftEdge;
    case HTRIGHT:
        return Qt::RightEdge;
    case HTTOP:
        return Qt::TopEdge;
    case HTTOPLEFT:
        return Qt::TopEdge | Qt::LeftEdge;
    case HTTOPRIGHT:
        return Qt::TopEdge | Qt::RightEdge;
    case HTBOTTOM:
        return Qt::BottomEdge;
    case HTBOTTOMLEFT:
        return Qt::BottomEdge | Qt::LeftEdge;
    case HTBOTTOMRIGHT:
        return Qt::BottomEdge | Qt::RightEdge;
    default:
        return {};
    }
}

Qt::CursorShape HitCodeCursor(int32_t hit)
{
    switch (hit) {
    case HTLEFT:
    case HTRIGHT:
        return Qt::SizeHorCursor;
    case HTTOP:
    case HTBOTTOM:
        return Qt::SizeVerCursor;
    case HTTOPLEFT:
    case HTBOTTOMRIGHT:
        return Qt::SizeFDiagCursor;
    case HTTOPRIGHT:
    case HTBOTTOMLEFT:
        return Qt::SizeBDiagCursor;
    default:
        return Qt::ArrowCursor;
    }
}

TMirnSizeBox::TMirnSizeBox(QWidget *parent) : TMirnControl(parent), FrameWidth(ScaleValue(5))
{
    // Without tracking, move events come only while a button is held, so the cursor would not
    // change on hover.
    setMouseTracking(true);
}

int32_t TMirnSizeBox::HitTest(QPoint global) const
{
    const QPoint origin = mapToGlobal(QPoint(0, 0));
    const int l = origin.x();
    const int t = origin.y();
    const int r = l + width();
    const int b = t + height();
    const int x = global.x();
    const int y = global.y();
    int row = 1;
    if (t <= y && y < t + FrameWidth)
        row = 0;
    else if (b - FrameWidth <= y && y < b)
        row = 2;
    // With a width of 300 and a FrameWidth of 5, offsets 0 to 4 give column 0 and 295 to 299 give
    // column 2. In a box too narrow for both bands the left one wins, being tested first.
    int column = 1;
    if (l <= x && x < l + FrameWidth)
        column = 0;
    else if (r - FrameWidth <= x && x < r)
        column = 2;
    static constexpr int32_t kCodes[3][3] = {
        {HTTOPLEFT, HTTOP, HTTOPRIGHT},
        {HTLEFT, HTNOWHERE, HTRIGHT},
        {HTBOTTOMLEFT, HTBOTTOM, HTBOTTOMRIGHT},
    };
    return kCodes[row][column];
}

void TMirnSizeBox::UpdateRegion()
{
    if (Align != alClient)
        return;
    const QRect outer = rect();
    // A 100 by 80 box with a FrameWidth of 5 loses the 90 by 70 middle and keeps the ring around
    // it.
    const QRect inner = outer.adjusted(FrameWidth, FrameWidth, -FrameWidth, -FrameWidth);
    setMask(QRegion(outer).subtracted(QRegion(inner)));
}

void TMirnSizeBox::Paint(Canvas &) {}

void TMirnSizeBox::mousePressEvent(QMouseEvent *event)
{
    TMirnControl::mousePressEvent(event);
    if (window()->isMaximized() || event->button() != Qt::LeftButton)
        return;
    const QPoint global = event->globalPosition().toPoint();
    StartWindowResize(window(), HitCodeEdges(HitTest(global)), global);
}

void TMirnSizeBox::mouseMoveEvent(QMouseEvent *event)
{
    TMirnControl::mouseMoveEvent(event);
    // A maximized window does not start a resize on a press, so the cursor must not promise one.
    if (window()->isMaximized())
        setCursor(Qt::ArrowCursor);
    else
        setCursor(HitCodeCursor(HitTest(event->globalPosition().toPoint())));
}

void TMirnSizeBox::resizeEvent(QResizeEvent *event)
{
    TMirnControl::resizeEvent(event);
    UpdateRegion();
}

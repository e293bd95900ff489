/*
 * Tries the platform's own move or resize loop first and falls back to an application-wide event
 * filter that applies the mouse offset to the window. The offset is measured from the press point
 * and added to the geometry the window had at the start, so rounding or clamping in one step
 * doesn't carry into the next. Resizing goes through a pure function that works out the new
 * rectangle.
 */
#include "controls/window_sizing.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace
{

// Follows the mouse for one move or size of a window, then deletes itself.
class TManualSizing : public QObject
{
public:
    TManualSizing(QWidget *window, Qt::Edges edges, QPoint globalPress)
        : window_(window), edges_(edges), press_(globalPress), start_(window->geometry())
    {
        // The filter sits on the application, so it also sees mouse events delivered to other
        // widgets of the program.
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // The window may be destroyed in mid-drag; the QPointer then reads null and the object
        // goes away without touching it.
        if (window_.isNull()) {
            deleteLater();
            return false;
        }
        if (event->type() == QEvent::MouseMove) {
            const QPoint delta =
                static_cast<QMouseEvent *>(event)->globalPosition().toPoint() - press_;
            // An empty edge set stands for a move.
            if (edges_ == Qt::Edges())
                window_->move(start_.topLeft() + delta);
            else
                window_->setGeometry(ResizedGeometry(start_, edges_, delta, window_->minimumSize(),
                                                     window_->maximumSize()));
        } else if (event->type() == QEvent::MouseButtonRelease) {
            // deleteLater waits for the event loop, so the filter is taken off first and later
            // mouse moves can't shift the window.
            qApp->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    QPointer<QWidget> window_;
    Qt::Edges edges_;
    QPoint press_;
    QRect start_;
};

} // namespace

QRect ResizedGeometry(const QRect &start, Qt::Edges edges, QPoint delta, QSize minimum,
                      QSize maximum)
{
    int left = start.left();
    int top = start.top();
    // Right and bottom are one past the last pixel, unlike QRect::right(), so plain differences
    // give sizes. With left 100, width 300 and minimum width 200, dragging the left edge by 150
    // asks for 400 - 250 = 150, is held at 200, and left becomes 200.
    int right = start.left() + start.width();
    int bottom = start.top() + start.height();
    const auto bound = [](int size, int low, int high) { return std::clamp(size, low, high); };
    if (edges & Qt::LeftEdge)
        left = right - bound(right - (left + delta.x()), minimum.width(), maximum.width());
    else if (edges & Qt::RightEdge)
        right = left + bound(right + delta.x() - left, minimum.width(), maximum.width());
    if (edges & Qt::TopEdge)
        top = bottom - bound(bottom - (top + delta.y()), minimum.height(), maximum.height());
    else if (edges & Qt::BottomEdge)
        bottom = top + bound(bottom + delta.y() - top, minimum.height(), maximum.height());
    return QRect(left, top, right - left, bottom - top);
}

void StartWindowMove(QWidget *window, QPoint globalPress)
{
    if (window == nullptr)
        return;
    // The handle is null until the window has a native window, and startSystemMove returns false
    // where the platform can't do it; both lead to the manual way.
    if (QWindow *handle = window->windowHandle(); handle != nullptr && handle->startSystemMove())
        return;
    new TManualSizing(window, Qt::Edges(), globalPress);
}

void StartWindowResize(QWidget *window, Qt::Edges edges, QPoint globalPress)
{
    // Empty edges are refused here because TManualSizing would take them as a move.
    if (window == nullptr || edges == Qt::Edges())
        return;
    if (QWindow *handle = window->windowHandle();
        handle != nullptr && handle->startSystemResize(edges))
        return;
    new TManualSizing(window, edges, globalPress);
}

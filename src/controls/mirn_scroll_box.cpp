/*
 * Scrolls a content widget whose size follows its children, and paints the background on the
 * viewport. A finished layout of the content or a resize of the box runs UpdateRange, which sizes
 * the content so that QScrollArea can work out its scroll bars. Wheel turns are collected into
 * whole notches before they move a bar.
 */
#include "controls/mirn_scroll_box.h"

#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

namespace
{

constexpr int kWheelNotch = 120;
// Pixels scrolled per notch.
constexpr int kWheelStep = 30;

} // namespace

TMirnScrollBox::TMirnScrollBox(QWidget *parent) : QScrollArea(parent), TAlignable(this)
{
    setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget();
    auto *host = new TAlignHost(content);
    host->OnAligned = [this] { UpdateRange(); };
    // setWidget turns autoFillBackground on, so it must come before the call that clears it.
    setWidget(content);
    // The box paints the background itself; the content would cover it.
    content->setAutoFillBackground(false);
}

void TMirnScrollBox::SetColor(TColor color)
{
    Color = color;
    viewport()->update();
}

void TMirnScrollBox::Paint(Canvas &canvas)
{
    canvas.fillRect(viewport()->rect(), Color);
    if (OnPaint)
        OnPaint(this, canvas);
}

void TMirnScrollBox::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    Canvas canvas(painter);
    Paint(canvas);
}

void TMirnScrollBox::wheelEvent(QWheelEvent *event)
{
    event->accept();
    const int delta = event->angleDelta().y();
    if (delta == 0)
        return;
    // A turn back drops what was left over from the other direction.
    if ((wheelRemainder_ > 0) != (delta > 0))
        wheelRemainder_ = 0;
    wheelRemainder_ += delta;
    // Division drops the part notch: three turns of 50 add up to 150, which scrolls one step of 30
    // pixels and leaves 30.
    const int notches = wheelRemainder_ / kWheelNotch;
    wheelRemainder_ -= notches * kWheelNotch;
    if (notches == 0)
        return;
    QScrollBar *bar = nullptr;
    if (verticalScrollBar()->isVisible())
        bar = verticalScrollBar();
    else if (horizontalScrollBar()->isVisible())
        bar = horizontalScrollBar();
    if (bar != nullptr)
        bar->setValue(bar->value() - notches * kWheelStep);
}

void TMirnScrollBox::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    UpdateRange();
}

void TMirnScrollBox::UpdateRange()
{
    QWidget *content = widget();
    if (content == nullptr)
        return;
    // With no visible child the extent stays empty and the content takes the viewport's size.
    QRect extent;
    for (QObject *child : content->children())
        if (child->isWidgetType() && !static_cast<QWidget *>(child)->isHidden())
            extent |= static_cast<QWidget *>(child)->geometry();
    const QSize size = viewport()->size().expandedTo(
        QSize(extent.left() + extent.width(), extent.top() + extent.height()));
    // Resizing the content can bring a new layout and this method again; the test ends that.
    if (content->size() != size)
        content->resize(size);
}

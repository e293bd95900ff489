#include "controls/native_scroll_bars.h"

#include "platform/dpi_scale.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <limits>

namespace
{

// The system's scroll-bar thickness at 96 DPI.
constexpr int kSystemBarThickness = 17;

int ToInt(int64_t v)
{
    return static_cast<int>(
        std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace

TNativeScrollBars::TNativeScrollBars(QWidget &list, TScrollBarOwner &owner)
    : QObject(&list), owner_(owner)
{
    for (int which : {SB_HORZ, SB_VERT}) {
        auto *widget = new QScrollBar(which == SB_VERT ? Qt::Vertical : Qt::Horizontal, &list);
        widget->hide();
        // The bar follows the pointer while dragged; everything else waits for the list's answer.
        widget->setTracking(true);
        widget->installEventFilter(this);
        bar(which).Widget = widget;
        connectBar(which);
    }
}

QScrollBar *TNativeScrollBars::Bar(int which) const
{
    return bar(which).Widget;
}

bool TNativeScrollBars::IsBarVisible(int which) const
{
    return bar(which).Visible;
}

void TNativeScrollBars::connectBar(int which)
{
    QScrollBar *widget = bar(which).Widget;
    connect(widget, &QAbstractSlider::actionTriggered, this,
            [this, which](int action) { onAction(which, action); });
    connect(widget, &QAbstractSlider::sliderReleased, this, [this, which] {
        bar(which).Info.nTrackPos = bar(which).Widget->sliderPosition();
        owner_.ScrollBarEvent(which, SB_THUMBPOSITION);
        owner_.ScrollBarEvent(which, SB_ENDSCROLL);
    });
}

void TNativeScrollBars::onAction(int which, int action)
{
    QScrollBar *widget = bar(which).Widget;
    TScrollInfo &info = bar(which).Info;
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
        owner_.ScrollBarEvent(which, SB_LINEUP);
        break;
    case QAbstractSlider::SliderSingleStepAdd:
        owner_.ScrollBarEvent(which, SB_LINEDOWN);
        break;
    case QAbstractSlider::SliderPageStepSub:
        owner_.ScrollBarEvent(which, SB_PAGEUP);
        break;
    case QAbstractSlider::SliderPageStepAdd:
        owner_.ScrollBarEvent(which, SB_PAGEDOWN);
        break;
    case QAbstractSlider::SliderMove:
        info.nTrackPos = widget->sliderPosition();
        if (widget->isSliderDown()) {
            // A drag: the thumb stays where the pointer put it.
            owner_.ScrollBarEvent(which, SB_THUMBTRACK);
            return;
        }
        // A jump from the bar's menu ("Scroll here") ends at once.
        owner_.ScrollBarEvent(which, SB_THUMBPOSITION);
        owner_.ScrollBarEvent(which, SB_ENDSCROLL);
        break;
    case QAbstractSlider::SliderToMinimum:
    case QAbstractSlider::SliderToMaximum:
        info.nTrackPos =
            action == QAbstractSlider::SliderToMinimum ? widget->minimum() : widget->maximum();
        owner_.ScrollBarEvent(which, SB_THUMBPOSITION);
        owner_.ScrollBarEvent(which, SB_ENDSCROLL);
        break;
    default:
        return;
    }
    // The bar shows what the list stored in answer, not a step of its own; the slider applies
    // this position once the action is over.
    widget->setSliderPosition(bar(which).Info.nPos);
}

bool TNativeScrollBars::eventFilter(QObject *watched, QEvent *event)
{
    const int which = watched == bar(SB_VERT).Widget ? SB_VERT : SB_HORZ;
    QScrollBar *widget = bar(which).Widget;
    if (watched != widget)
        return false;
    if (event->type() == QEvent::MouseButtonRelease) {
        // A held arrow or page press ends here; a thumb drag ends with sliderReleased.
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton && !widget->isSliderDown() && widget->isEnabled())
            owner_.ScrollBarEvent(which, SB_ENDSCROLL);
    } else if (event->type() == QEvent::Wheel) {
        // The list scrolls by wheel its own way, over the bars too.
        auto *wheel = static_cast<QWheelEvent *>(event);
        QWidget *list = widget->parentWidget();
        QWheelEvent forwarded(widget->mapTo(list, wheel->position()), wheel->globalPosition(),
                              wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(),
                              wheel->modifiers(), wheel->phase(), wheel->inverted(),
                              wheel->source());
        QCoreApplication::sendEvent(list, &forwarded);
        return true;
    }
    return false;
}

QRect TNativeScrollBars::CalcClientRect(const QRect &inner)
{
    QRect client = inner;
    TBar &horz = bar(SB_HORZ), &vert = bar(SB_VERT);
    // The system's bar thickness, whatever the style would like: it follows the screen's DPI.
    const int horzThickness = ScaleByDpi(kSystemBarThickness);
    const int vertThickness = horzThickness;
    // As with the own bars: the horizontal bar needs more height than its own, the vertical one
    // just its width.
    horz.Visible = horz.Shown && client.height() > horzThickness;
    if (horz.Visible)
        client.setBottom(client.bottom() - horzThickness);
    vert.Visible = vert.Shown && client.width() >= vertThickness;
    if (vert.Visible) {
        if (LeftScrollBar)
            client.setLeft(client.left() + vertThickness);
        else
            client.setRight(client.right() - vertThickness);
    }
    if (vert.Visible)
        vert.Widget->setGeometry(LeftScrollBar ? inner.left() : client.right() + 1, inner.top(),
                                 vertThickness, client.height());
    if (horz.Visible)
        horz.Widget->setGeometry(client.left(), client.bottom() + 1, client.width(), horzThickness);
    horz.Widget->setVisible(horz.Visible);
    vert.Widget->setVisible(vert.Visible);
    return client;
}

bool TNativeScrollBars::ShowScrollBar(int which, bool show)
{
    for (int b : {SB_HORZ, SB_VERT})
        if (which == b || which == SB_BOTH)
            bar(b).Shown = show;
    owner_.ScrollBarFrameChanged();
    return true;
}

bool TNativeScrollBars::GetScrollInfo(int which, TScrollInfo &info)
{
    if (which != SB_HORZ && which != SB_VERT)
        return false;
    return CopyScrollInfo(bar(which).Info, info);
}

int32_t TNativeScrollBars::GetScrollPos(int which)
{
    if (which != SB_HORZ && which != SB_VERT)
        return 0;
    return bar(which).Info.nPos;
}

int32_t TNativeScrollBars::SetScrollInfo(int which, const TScrollInfo &info, bool redraw)
{
    if (which != SB_HORZ && which != SB_VERT)
        return 0;
    TBar &b = bar(which);
    const int32_t pos = StoreScrollInfo(b.Info, info);
    const bool active = IsScrollInfoActive(b.Info);
    // An inactive bar disappears, or stays as a disabled bar when the list asks for that.
    const bool wanted = active || (info.fMask & SIF_DISABLENOSCROLL);
    b.Widget->setEnabled(active);
    applyToWidget(which);
    if (wanted != b.Shown)
        ShowScrollBar(which, wanted);
    else if (redraw)
        b.Widget->update();
    return pos;
}

void TNativeScrollBars::applyToWidget(int which)
{
    const TScrollInfo &s = bar(which).Info;
    QScrollBar *widget = bar(which).Widget;
    // The last position that shows a whole page; the slider's own page is the same page.
    const int64_t last = int64_t(s.nMax) - std::max<int64_t>(int64_t(s.nPage) - 1, 0);
    const QSignalBlocker quiet(widget);
    widget->setRange(s.nMin, ToInt(std::max<int64_t>(last, s.nMin)));
    widget->setPageStep(ToInt(s.nPage));
    if (!widget->isSliderDown())
        widget->setValue(s.nPos);
}

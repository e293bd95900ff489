/*
 * Turns raw mouse, focus and enable events into the hover, press and focus state that derived
 * controls paint from, and into calls of Click. A derived class sets Pressing on a press; the
 * release is handled here, calling PressReleased and then Click if it was inside. Focused follows
 * the application's focus signal, while ShowFocusCue is decided on each focus-in.
 */
#include "controls/mirn_click_control.h"

#include <QApplication>
#include <QCursor>
#include <QFocusEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QShortcut>

bool ReleaseInside(QPoint pos, QSize size)
{
    // For a 75 x 25 control y = 25 still counts, x = 75 does not.
    return pos.x() >= 0 && pos.x() < size.width() && pos.y() >= 0 && pos.y() <= size.height();
}

TMirnClickControl::TMirnClickControl(QWidget *parent, TFocusCueSource cueSource)
    : TMirnControl(parent), cueSource_(cueSource)
{
    SetTransparent(true);
    setFocusPolicy(Qt::TabFocus);
    // Without tracking, move events would come only while a mouse button is held, and derived
    // classes refresh Hover from them.
    setMouseTracking(true);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        // Focus going to another window or to nothing is ignored, so Focused keeps marking this
        // window's own focus control.
        if (now != nullptr && now->window() == window())
            FocusChanged(now);
    });
}

void TMirnClickControl::SetCaption(const QString &caption)
{
    Caption = caption;
    // The old shortcut must go first, or its letter would still trigger the control. Setting
    // Caption directly creates no accelerator.
    delete mnemonic_;
    mnemonic_ = nullptr;
    const QKeySequence sequence = QKeySequence::mnemonic(caption);
    if (!sequence.isEmpty()) {
        mnemonic_ = new QShortcut(sequence, this);
        connect(mnemonic_, &QShortcut::activated, this, [this] { AcceleratorPressed(); });
    }
    update();
}

void TMirnClickControl::UpdateHover()
{
    if (!isEnabled())
        return;
    Hover = QApplication::widgetAt(QCursor::pos()) == this;
    update();
}

void TMirnClickControl::FocusChanged(QWidget *now)
{
    Focused = now == this;
    update();
}

void TMirnClickControl::mouseReleaseEvent(QMouseEvent *event)
{
    TMirnControl::mouseReleaseEvent(event);
    if (!Pressing)
        return;
    // Cleared before Click, so the handler does not run with a press still pending. UpdateHover
    // follows the click, so the handler must not delete the control at once.
    Pressing = false;
    const bool inside = ReleaseInside(event->position().toPoint(), size());
    PressReleased();
    Hover = false;
    if (inside) {
        update();
        Click();
    }
    UpdateHover();
}

void TMirnClickControl::focusInEvent(QFocusEvent *event)
{
    ShowFocusCue = FocusCueShown(event->reason(), PreviousFocusWidget(), this, cueSource_);
    TMirnControl::focusInEvent(event);
    update();
}

void TMirnClickControl::enterEvent(QEnterEvent *event)
{
    TMirnControl::enterEvent(event);
    if (!Hover) {
        Hover = true;
        update();
    }
}

void TMirnClickControl::leaveEvent(QEvent *event)
{
    TMirnControl::leaveEvent(event);
    if (Hover) {
        Hover = false;
        update();
    }
}

void TMirnClickControl::changeEvent(QEvent *event)
{
    TMirnControl::changeEvent(event);
    // Does nothing here when the control was just disabled, which is why the update below is still
    // needed.
    if (event->type() == QEvent::EnabledChange)
        UpdateHover();
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::FontChange)
        update();
}

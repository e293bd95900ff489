/*
 * Runs the target widget's events through a callable whose answer decides; an empty one takes
 * nothing.
 */
#include "controls/event_hook.h"

#include <QWidget>

TEventHook::TEventHook(QWidget *target, THandler handler)
    : QObject(target), handler_(std::move(handler))
{
    target->installEventFilter(this);
}

bool TEventHook::eventFilter(QObject *watched, QEvent *event)
{
    return watched == parent() && handler_ && handler_(event);
}

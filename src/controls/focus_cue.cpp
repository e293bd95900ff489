#include "controls/focus_cue.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

namespace
{

QPointer<QWidget> &LastReportedFocus()
{
    static QPointer<QWidget> widget;
    return widget;
}

} // namespace

bool FocusCueShown(Qt::FocusReason reason, const QWidget *previous, const QWidget *control,
                   TFocusCueSource source)
{
    switch (reason) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
        return true;
    case Qt::MouseFocusReason:
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason:
        return false;
    default:
        if (previous == nullptr)
            return false;
        return source == TFocusCueSource::AnyWindow ||
               (control != nullptr && previous->window() == control->window());
    }
}

QWidget *PreviousFocusWidget()
{
    return LastReportedFocus().data();
}

void FollowFocus()
{
    static bool following = false;
    if (following || qApp == nullptr)
        return;
    following = true;
    LastReportedFocus() = QApplication::focusWidget();
    // The application reports a change after the focus-out and focus-in events, so during a
    // focus-in the widget kept here is still the one that lost the focus.
    QObject::connect(qApp, &QApplication::focusChanged, qApp,
                     [](QWidget *, QWidget *now) { LastReportedFocus() = now; });
}

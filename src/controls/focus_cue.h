#pragma once

#include <Qt>

class QWidget;

// Whether a control that just got the keyboard focus draws its focus rectangle: only when the
// focus came by keyboard, or was moved by code from another control of the same window. A click
// or the activation of the window shows none.

// Which earlier focus counts for a focus moved by code.
enum class TFocusCueSource {
    SameWindow, // the previous focus was in the control's own window
    AnyWindow,  // there was a previous focus at all
};

bool FocusCueShown(Qt::FocusReason reason, const QWidget *previous, const QWidget *control,
                   TFocusCueSource source);

// The widget that had the keyboard focus before the one now receiving it; valid inside a
// focus-in event, where the application has not yet reported the change. Nullptr when the
// focus came from outside the program. Starts following the focus at the first call of
// FollowFocus, which every skinned control makes when it is created.
QWidget *PreviousFocusWidget();
void FollowFocus();

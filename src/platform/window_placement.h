#pragma once

#include <QRect>

class QScreen;
class QWidget;

// Placing top-level windows on the desktop's monitors.

// Centres the window, keeping its size, in the work area (or the whole bounds) of the monitor
// under the mouse pointer, else of its own monitor; without a monitor nothing changes.
void CenterOnCursorMonitor(QWidget *form, bool workArea);
// Unless noFix, pulls the window back into its monitor's work area; shows it and, unless
// noRestore, restores it from minimized.
void ShowFormInWorkArea(QWidget *form, bool noFix, bool noRestore);
// The same pull-back, then shows the window without activating it (minimized when asked).
void ShowFormNoActivate(QWidget *form, bool minimized);
void HideForm(QWidget *form);
// The window takes no touch input and no gestures.
void DisableTouchGestures(QWidget *form);
// True when a full-screen program covers the monitor (the active window, or the topmost one at
// the monitor's corner when the active one is elsewhere); false without an X connection.
bool IsMonitorCoveredByFullScreen(QScreen *monitor);

// The rules of the pull-back: the window's frame rectangle moved so that enough of it lies in
// the work area to be grabbed.
QRect PullIntoWorkArea(const QRect &frame, const QRect &workArea);

// What IsMonitorBusy knows of the window it looks at.
struct TWindowFacts {
    QRect Frame;
    bool Maximized = false;
    bool FullScreen = false;
    bool Shell = false; // the desktop or a panel
};
bool WindowCoversMonitor(const TWindowFacts &window, const QRect &monitor);

#pragma once

#include <QRect>

// Where the main window may stand on a monitor's work area. Its header is the only handle of a
// frameless window, so the window never reaches above or left of the work area, and never
// exceeds it.

// The window cut to the work area's size, then moved until it lies inside.
QRect FitToWorkArea(const QRect &window, const QRect &workArea);

// The window grown by dW and dH about its centre, for a sign-in page that wants more room: its
// left and top move by half the growth but not beyond the work area's, its size is cut to the
// work area's, and an edge past the right or bottom is moved back onto it.
QRect GrowWithinWorkArea(const QRect &window, int dW, int dH, const QRect &workArea);

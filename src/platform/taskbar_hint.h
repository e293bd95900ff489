#pragma once

class QWindow;

// Whether the desktop's taskbar and pager list a window. A window manager forgets the state when
// the window is withdrawn, so it is set again before every map; a mapped window is told through
// the root window. Nothing happens without an X connection or before the window has a native
// handle.
void SetSkipTaskbar(QWindow *window, bool skip);

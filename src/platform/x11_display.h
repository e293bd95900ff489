#pragma once

struct _XDisplay;

// The X connection of the application's windows; null without one (Wayland without XWayland,
// the offscreen platform of the tests, no application object). Main thread only.
_XDisplay *X11Display();

#pragma once

struct _XDisplay;

// The X connection of the application's windows; null without one (Wayland without XWayland,
// the offscreen platform of the tests, no application object). Main thread only.
_XDisplay *X11Display();

// True when a compositing manager runs on the default screen, so that per-pixel transparency of
// top-level windows shows the desktop behind them; false without an X connection.
bool CompositingManagerRunning();

// Keeps Xlib errors of requests about windows or keys that another client owns from ending the
// program: while the guard lives they are collected instead of reaching the default handler.
class XErrorGuard
{
public:
    explicit XErrorGuard(_XDisplay *display);
    ~XErrorGuard();
    XErrorGuard(const XErrorGuard &) = delete;
    XErrorGuard &operator=(const XErrorGuard &) = delete;
    // True when a request since the guard began failed.
    bool Failed() const;

private:
    _XDisplay *display_;
    void *previous_;
};

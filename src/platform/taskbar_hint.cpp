/*
 * Adds or removes the skip-taskbar and skip-pager states of an X11 window. SetSkipTaskbar reads
 * the window's present state list through ReadState, edits just the two hints in it and writes the
 * whole list back, so that other states it read, such as maximized, survive. For a visible window
 * it also sends a client message to the root window, where window managers take state changes of
 * mapped windows.
 */
#include "platform/taskbar_hint.h"

#include "platform/x11_display.h"

#include <QWindow>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <vector>

namespace
{

constexpr long kNetWmStateRemove = 0;
constexpr long kNetWmStateAdd = 1;

std::vector<Atom> ReadState(Display *display, Window window, Atom state)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    std::vector<Atom> atoms;
    if (XGetWindowProperty(display, window, state, 0, 64, False, XA_ATOM, &type, &format, &count,
                           &after, &data) == Success &&
        data && type == XA_ATOM && format == 32) {
        // Xlib delivers format 32 items as C longs, 8 bytes each on 64-bit Linux; reading them as
        // 32-bit integers would split each atom in two.
        const auto *items = reinterpret_cast<const unsigned long *>(data);
        atoms.assign(items, items + count);
    }
    // Freed outside the check above, since Xlib can return a buffer for a property of another type
    // too.
    if (data)
        XFree(data);
    return atoms;
}

} // namespace

void SetSkipTaskbar(QWindow *window, bool skip)
{
    Display *display = X11Display();
    if (!display || !window || window->winId() == 0)
        return;
    const Window id = Window(window->winId());
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom hints[] = {XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False),
                          XInternAtom(display, "_NET_WM_STATE_SKIP_PAGER", False)};
    XErrorGuard guard(display);
    // Before the map: the property the window manager reads when it takes the window.
    std::vector<Atom> atoms = ReadState(display, id, state);
    for (Atom hint : hints) {
        // Adding only when absent and erasing only when present keeps repeated calls from piling
        // up duplicates.
        const auto at = std::find(atoms.begin(), atoms.end(), hint);
        if (skip && at == atoms.end())
            atoms.push_back(hint);
        else if (!skip && at != atoms.end())
            atoms.erase(at);
    }
    XChangeProperty(display, id, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(atoms.data()), int(atoms.size()));
    // Once mapped: the request to the window manager.
    if (window->isVisible()) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = id;
        event.xclient.message_type = state;
        event.xclient.format = 32;
        event.xclient.data.l[0] = skip ? kNetWmStateAdd : kNetWmStateRemove;
        event.xclient.data.l[1] = long(hints[0]);
        event.xclient.data.l[2] = long(hints[1]);
        event.xclient.data.l[3] = 1;
        XSendEvent(display, DefaultRootWindow(display), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }
    XFlush(display);
}

/*
 * Places and shows widgets through Qt and, through Xlib, finds out whether a window covers a
 * monitor. The decisions are made by PullIntoWorkArea and WindowCoversMonitor, which work on plain
 * rectangles and facts alone; the functions around them fetch those values and act on the result.
 * On the X side, ListProperty reads the window manager's properties, ReadFacts gathers them into
 * TWindowFacts, and IsMonitorCoveredByFullScreen picks the window to judge.
 */
#include "platform/window_placement.h"

#include "platform/x11_display.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

namespace
{

QScreen *ScreenOf(QWidget *form)
{
    // The centre may lie on no screen, as when a form is mostly outside the desktop; Qt's own
    // screen for the form is taken then.
    if (QScreen *screen = QGuiApplication::screenAt(form->frameGeometry().center()))
        return screen;
    return form->screen();
}

void PullBack(QWidget *form)
{
    QScreen *screen = ScreenOf(form);
    if (!screen)
        return;
    const QRect frame = form->frameGeometry();
    const QRect placed = PullIntoWorkArea(frame, screen->availableGeometry());
    if (placed.topLeft() != frame.topLeft())
        form->move(placed.topLeft());
}

Atom AtomOf(Display *display, const char *name)
{
    // True asks only for an atom that exists already; None means that no window can carry the
    // name.
    return XInternAtom(display, name, True);
}

// Reads a property of 32-bit items (atoms, windows); empty when it is missing or of another type.
std::vector<unsigned long> ListProperty(Display *display, Window window, const char *name,
                                        Atom type)
{
    const Atom property = AtomOf(display, name);
    if (property == None)
        return {};
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    // 4096 items are more windows than any session has; a longer list is read in part.
    if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actualType, &format,
                           &count, &after, &data) != Success) {
        return {};
    }
    std::vector<unsigned long> items;
    // Xlib hands 32-bit items over as longs, 8 bytes each on 64-bit Linux, so they are read as
    // unsigned long and not as uint32_t.
    if (data && actualType == type && format == 32) {
        const auto *values = reinterpret_cast<const unsigned long *>(data);
        items.assign(values, values + count);
    }
    if (data)
        XFree(data);
    return items;
}

bool HasAtom(Display *display, const std::vector<unsigned long> &atoms, const char *name)
{
    const Atom atom = AtomOf(display, name);
    return atom != None && std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
}

bool ReadFacts(Display *display, Window window, TWindowFacts &facts)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes))
        return false;
    // The attributes give a position relative to the parent, which is often the window manager's
    // frame; translating the window's own origin gives root coordinates. The window manager's
    // title bar and borders are thus not counted.
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child))
        return false;
    facts.Frame = QRect(x, y, attributes.width, attributes.height);
    const auto state = ListProperty(display, window, "_NET_WM_STATE", XA_ATOM);
    facts.FullScreen = HasAtom(display, state, "_NET_WM_STATE_FULLSCREEN");
    facts.Maximized = HasAtom(display, state, "_NET_WM_STATE_MAXIMIZED_VERT") &&
                      HasAtom(display, state, "_NET_WM_STATE_MAXIMIZED_HORZ");
    const auto types = ListProperty(display, window, "_NET_WM_WINDOW_TYPE", XA_ATOM);
    facts.Shell = HasAtom(display, types, "_NET_WM_WINDOW_TYPE_DESKTOP") ||
                  HasAtom(display, types, "_NET_WM_WINDOW_TYPE_DOCK");
    return true;
}

QScreen *NearestScreen(const QRect &frame)
{
    QScreen *best = nullptr;
    // Starts below zero so that a frame off every screen still gets the first one; null comes back
    // only without screens. Equal areas keep the earlier screen.
    qint64 bestArea = -1;
    for (QScreen *screen : QGuiApplication::screens()) {
        const QRect common = screen->geometry().intersected(frame);
        const qint64 area = common.isEmpty() ? 0 : qint64(common.width()) * common.height();
        if (area > bestArea) {
            best = screen;
            bestArea = area;
        }
    }
    return best;
}

// The topmost visible client window whose area holds the point.
Window TopWindowAt(Display *display, const QPoint &point)
{
    const auto stack =
        ListProperty(display, DefaultRootWindow(display), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    // The list runs from bottom to top, so it is walked backwards. Minimized windows stay in it
    // and are passed over by their hidden state.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        TWindowFacts facts;
        const auto state = ListProperty(display, Window(*it), "_NET_WM_STATE", XA_ATOM);
        if (HasAtom(display, state, "_NET_WM_STATE_HIDDEN"))
            continue;
        if (ReadFacts(display, Window(*it), facts) && facts.Frame.contains(point))
            return Window(*it);
    }
    return 0;
}

} // namespace

QRect PullIntoWorkArea(const QRect &frame, const QRect &workArea)
{
    int left = frame.x();
    int top = frame.y();
    const int width = frame.width();
    const int height = frame.height();
    const int waLeft = workArea.x();
    const int waTop = workArea.y();
    const int waRight = workArea.x() + workArea.width();
    const int waBottom = workArea.y() + workArea.height();
    if (top < waTop && top + height + 20 < waTop)
        top = waTop;
    // A form is pulled in when less than 30 pixels of it would show at the left. With the area
    // starting at 0 and a width of 400, a left of -380 gives -10 and moves to 0, while -360 gives
    // 10 and stays.
    if (left < waLeft && left + width - 30 < waLeft)
        left = waLeft;
    if (waRight < left + 20)
        left = waRight - width;
    // The middle of the work area, which on a monitor above or left of the primary one has
    // negative coordinates.
    if (waBottom < top + 20)
        top = waTop + (waBottom - waTop) / 2;
    return QRect(left, top, width, height);
}

bool WindowCoversMonitor(const TWindowFacts &window, const QRect &monitor)
{
    // Tested first, as a desktop window can fill the monitor all the time and would otherwise
    // count.
    if (window.Shell)
        return false;
    // Taken without looking at the frame, so the caller has to pass a window of this monitor.
    if (window.FullScreen)
        return true;
    if (window.Maximized)
        return false;
    const QRect &w = window.Frame;
    if (w == monitor)
        return true;
    // Both corners of the monitor inside the window, the far corner being the first point
    // beyond the monitor.
    const auto inside = [&w](int x, int y) {
        return x >= w.x() && x < w.x() + w.width() && y >= w.y() && y < w.y() + w.height();
    };
    // The far corner lies outside a window that just equals the monitor, hence the separate test
    // above. For a monitor of 1920 × 1080 at 0, 0, a window at 0, 0 has to be at least 1921 × 1081
    // here.
    return inside(monitor.x(), monitor.y()) &&
           inside(monitor.x() + monitor.width(), monitor.y() + monitor.height());
}

void CenterOnCursorMonitor(QWidget *form, bool workArea)
{
    if (!form)
        return;
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = form->screen();
    if (!screen)
        return;
    const QRect area = workArea ? screen->availableGeometry() : screen->geometry();
    const QRect frame = form->frameGeometry();
    // An area of 1920 × 1040 at 0, 0 and a frame of 400 × 300 give 760, 370.
    form->move(area.x() + (area.width() - frame.width()) / 2,
               area.y() + (area.height() - frame.height()) / 2);
}

void ShowFormInWorkArea(QWidget *form, bool noFix, bool noRestore)
{
    if (!form)
        return;
    // Moved before it shows, so that the form doesn't appear at the old place first.
    if (!noFix)
        PullBack(form);
    form->show();
    if (!noRestore && form->isMinimized())
        form->showNormal();
}

void ShowFormNoActivate(QWidget *form, bool minimized)
{
    if (!form)
        return;
    PullBack(form);
    // Qt reads the attribute while showing; the form's own setting is put back so that later shows
    // behave as before.
    const bool wasSet = form->testAttribute(Qt::WA_ShowWithoutActivating);
    form->setAttribute(Qt::WA_ShowWithoutActivating, true);
    if (minimized)
        form->showMinimized();
    else
        form->show();
    form->setAttribute(Qt::WA_ShowWithoutActivating, wasSet);
}

void HideForm(QWidget *form)
{
    if (form)
        form->hide();
}

void DisableTouchGestures(QWidget *form)
{
    if (!form)
        return;
    form->setAttribute(Qt::WA_AcceptTouchEvents, false);
    for (Qt::GestureType gesture : {Qt::TapGesture, Qt::TapAndHoldGesture, Qt::PanGesture,
                                    Qt::PinchGesture, Qt::SwipeGesture})
        form->ungrabGesture(gesture);
}

bool IsMonitorCoveredByFullScreen(QScreen *monitor)
{
    Display *display = static_cast<Display *>(X11Display());
    if (!monitor || !display)
        return false;
    // Stands before the first query, because another program's window may close between two calls
    // and Xlib's default handler ends the program on such an error.
    XErrorGuard guard(display);
    const auto active =
        ListProperty(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (active.empty() || active.front() == 0)
        return false;
    TWindowFacts facts;
    if (!ReadFacts(display, Window(active.front()), facts) || guard.Failed())
        return false;
    // The active window belongs to another monitor, so the topmost window at this one's top left
    // corner is judged instead; ReadFacts overwrites every fact of the first.
    if (NearestScreen(facts.Frame) != monitor) {
        const Window under = TopWindowAt(display, monitor->geometry().topLeft());
        if (under == 0 || !ReadFacts(display, under, facts) || guard.Failed())
            return false;
    }
    return WindowCoversMonitor(facts, monitor->geometry());
}

/*
 * Finds the application's X connection, asks whether a compositing manager owns its selection on
 * the default screen, and collects Xlib errors in one flag that all guards share.
 */
#include "platform/x11_display.h"

#include <QByteArray>
#include <QGuiApplication>

#include <X11/Xlib.h>

namespace
{

bool xRequestFailed = false;

int CollectError(Display *, XErrorEvent *)
{
    xRequestFailed = true;
    return 0;
}

} // namespace

_XDisplay *X11Display()
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app)
        return nullptr;
    auto *x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

bool CompositingManagerRunning()
{
    Display *display = X11Display();
    if (display == nullptr)
        return false;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.constData(), False);
    return selection != None && XGetSelectionOwner(display, selection) != None;
}

XErrorGuard::XErrorGuard(_XDisplay *display) : display_(display)
{
    // Xlib errors arrive late, so this round trip delivers those of earlier requests to the
    // previous handler before the flag is cleared.
    XSync(display_, False);
    xRequestFailed = false;
    previous_ = reinterpret_cast<void *>(XSetErrorHandler(&CollectError));
}

XErrorGuard::~XErrorGuard()
{
    // Errors of the guarded requests must arrive before the previous handler returns.
    XSync(display_, False);
    XSetErrorHandler(reinterpret_cast<XErrorHandler>(previous_));
}

bool XErrorGuard::Failed() const
{
    XSync(display_, False);
    return xRequestFailed;
}

/*
 * Turns virtual keys into X key codes, grabs them on the root window and reports presses by the
 * caller's id. Register records each successful grab in a map and installs the object as the
 * application's native event filter; the filter then looks up incoming key presses in that map.
 * Unregistering needs the same key code and modifiers that were grabbed, which is why the map
 * keeps them.
 */
#include "platform/global_hotkeys.h"

#include "platform/key_codes.h"
#include "platform/x11_display.h"

#include <QCoreApplication>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <utility>

namespace
{

// The lock keys must not change what a hot key is, so each key is grabbed with every
// combination of Caps Lock and Num Lock (Mod2 on every usual keyboard map).
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

unsigned XModifiersOf(bool shift, bool control, bool alt)
{
    return (shift ? ShiftMask : 0) | (control ? ControlMask : 0) | (alt ? Mod1Mask : 0);
}

} // namespace

uint32_t KeySymOfVirtualKey(uint16_t vk)
{
    // Letters map to the lower-case symbols: 'C' is 'A' + 2, which gives XK_a + 2, or XK_c. Shift
    // travels separately as a modifier.
    if (vk >= 'A' && vk <= 'Z')
        return XK_a + (vk - 'A');
    if (vk >= '0' && vk <= '9')
        return XK_0 + (vk - '0');
    if (vk >= VK_F1 && vk < VK_F1 + 24)
        return XK_F1 + (vk - VK_F1);
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9)
        return XK_KP_0 + (vk - VK_NUMPAD0);
    static const std::pair<int, uint32_t> table[] = {
        {VK_BACK, XK_BackSpace},
        {VK_TAB, XK_Tab},
        {VK_RETURN, XK_Return},
        {VK_PAUSE, XK_Pause},
        {VK_ESCAPE, XK_Escape},
        {VK_SPACE, XK_space},
        {VK_PRIOR, XK_Prior},
        {VK_NEXT, XK_Next},
        {VK_END, XK_End},
        {VK_HOME, XK_Home},
        {VK_LEFT, XK_Left},
        {VK_UP, XK_Up},
        {VK_RIGHT, XK_Right},
        {VK_DOWN, XK_Down},
        {VK_SNAPSHOT, XK_Print},
        {VK_INSERT, XK_Insert},
        {VK_DELETE, XK_Delete},
        {VK_MULTIPLY, XK_KP_Multiply},
        {VK_ADD, XK_KP_Add},
        {VK_SUBTRACT, XK_KP_Subtract},
        {VK_DECIMAL, XK_KP_Decimal},
        {VK_DIVIDE, XK_KP_Divide},
        {VK_OEM_1, XK_semicolon},
        {VK_OEM_PLUS, XK_equal},
        {VK_OEM_COMMA, XK_comma},
        {VK_OEM_MINUS, XK_minus},
        {VK_OEM_PERIOD, XK_period},
        {VK_OEM_2, XK_slash},
        {VK_OEM_3, XK_grave},
        {VK_OEM_4, XK_bracketleft},
        {VK_OEM_5, XK_backslash},
        {VK_OEM_6, XK_bracketright},
        {VK_OEM_7, XK_apostrophe},
    };
    for (const auto &[key, sym] : table) {
        if (key == vk)
            return sym;
    }
    return 0;
}

TGlobalHotKeys::TGlobalHotKeys(std::function<void(uint32_t id)> onPressed)
    : OnPressed(std::move(onPressed))
{
}

TGlobalHotKeys::~TGlobalHotKeys()
{
    UnregisterAll();
}

bool TGlobalHotKeys::Available()
{
    return X11Display() != nullptr;
}

bool TGlobalHotKeys::Register(uint32_t id, uint16_t virtualKey, bool shift, bool control, bool alt)
{
    // The old grab goes first, so when the new one fails the id is left with no key at all.
    Unregister(id);
    Display *display = X11Display();
    const uint32_t sym = KeySymOfVirtualKey(virtualKey);
    if (!display || sym == 0)
        return false;
    const KeyCode code = XKeysymToKeycode(display, sym);
    // The current keyboard map has no key that produces this symbol.
    if (code == 0)
        return false;
    const TGrab grab{code, XModifiersOf(shift, control, alt)};
    const Window root = DefaultRootWindow(display);
    // XGrabKey does not return a conflict; the server answers with an error, which the guard is
    // asked about once all variants are requested.
    XErrorGuard guard(display);
    for (unsigned lock : kLockVariants)
        XGrabKey(display, code, grab.Modifiers | lock, root, False, GrabModeAsync, GrabModeAsync);
    if (guard.Failed()) {
        // Another program holds the key: none of the variants may stay behind.
        for (unsigned lock : kLockVariants)
            XUngrabKey(display, code, grab.Modifiers | lock, root);
        return false;
    }
    Grabs[id] = grab;
    // Installed once, at the first successful grab. Without an application object the flag stays
    // false, so a later Register tries again.
    if (!Filtering && QCoreApplication::instance()) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        Filtering = true;
    }
    return true;
}

void TGlobalHotKeys::Unregister(uint32_t id)
{
    const auto it = Grabs.find(id);
    if (it == Grabs.end())
        return;
    // Without a display there is nothing to release, but the entry is still forgotten.
    if (Display *display = X11Display()) {
        XErrorGuard guard(display);
        for (unsigned lock : kLockVariants)
            XUngrabKey(display, it->second.KeyCode, it->second.Modifiers | lock,
                       DefaultRootWindow(display));
    }
    Grabs.erase(it);
}

void TGlobalHotKeys::UnregisterAll()
{
    // Unregister erases the entry it is given, so the first one is fetched anew on every pass.
    while (!Grabs.empty())
        Unregister(Grabs.begin()->first);
    if (Filtering && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
    Filtering = false;
}

bool TGlobalHotKeys::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    // The message has the XCB layout only for this event type.
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit marks events sent by a client and is not part of the type.
    if ((event->response_type & 0x7F) != XCB_KEY_PRESS)
        return false;
    const auto *press = static_cast<const xcb_key_press_event_t *>(message);
    // Lock and mouse button bits are dropped, so every grabbed variant matches one entry. Control
    // with Num Lock arrives as 4 | 16 = 20, and 20 & 13 leaves 4, the stored mask.
    const unsigned state = press->state & (ShiftMask | ControlMask | Mod1Mask);
    for (const auto &[id, grab] : Grabs) {
        if (grab.KeyCode == press->detail && grab.Modifiers == state) {
            if (OnPressed)
                OnPressed(id);
            // Leaving at once matters, since the callback may register or unregister keys and so
            // invalidate the loop's iterator. True keeps Qt from handling the press further.
            return true;
        }
    }
    return false;
}

#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// The user's input as the desktop reports it, through X11 where there is an X connection; without
// one the functions report nothing (no idle time, no layouts, no key down) and change nothing.

// Milliseconds since the last input of the session, from the X server's screen-saver extension;
// none without an X connection or the extension (XWayland often lacks it).
std::optional<int64_t> GetIdleTime();

// Virtual keys of the modifiers that callers ask about.
inline constexpr int VK_SHIFT = 0x10;
inline constexpr int VK_CONTROL = 0x11;
inline constexpr int VK_MENU = 0x12;
inline constexpr int VK_LSHIFT = 0xA0;
inline constexpr int VK_RSHIFT = 0xA1;
inline constexpr int VK_LCONTROL = 0xA2;
inline constexpr int VK_RCONTROL = 0xA3;
inline constexpr int VK_LMENU = 0xA4;
inline constexpr int VK_RMENU = 0xA5;

// True while the modifier is held; other keys are never reported down.
bool IsKeyDown(int virtualKey);

// One installed keyboard layout (an XKB group). Handle: the language id in the low word and, for
// the first layout of a language, the same id in the high word, like the standard layout of a
// language elsewhere; further layouts of a language get 0xF000 + their group in the high word.
struct TKeyboardLayout {
    uint32_t Handle = 0;
    QString Language; // two-letter ISO 639 code, empty when unknown
};

QList<TKeyboardLayout> ListKeyboardLayouts();
// Appends the language of each of at most 64 installed layouts.
void ListKeyboardLanguages(QStringList &list);
// The layout in use; 0 when unknown.
uint32_t CurrentKeyboardLayout();
// Switches to the layout unless it is 0, unknown or already in use.
void SwitchKeyboardLayout(uint32_t layout);

// The pieces of the above that do not need a desktop.
// Layout names by group from an XKB symbols name such as "pc+us+ru:2+inet(evdev)".
QStringList XkbLayoutsFromSymbols(const QString &symbols);
// The language of an XKB layout name ("ua" or "ua(phonetic)" gives "uk"); empty when unknown.
QString XkbLayoutLanguage(const QString &layout);
// The language id of a two-letter language code; 0 when unknown.
uint16_t LanguageIdOf(const QString &language);
// Handles for layouts given by their languages, in group order.
QList<TKeyboardLayout> LayoutsForLanguages(const QStringList &languages);

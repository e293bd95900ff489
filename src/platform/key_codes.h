#pragma once

#include "platform/desktop_input.h"

#include <QtGlobal>

#include <cstdint>

class QKeyEvent;

// Keys as the owners' key handlers and key tables know them: the desktop-independent virtual-key
// numbers (letters and digits are their upper-case ASCII codes). The modifier keys are declared
// in desktop_input.h.
inline constexpr int VK_BACK = 0x08;
inline constexpr int VK_TAB = 0x09;
inline constexpr int VK_RETURN = 0x0D;
inline constexpr int VK_PAUSE = 0x13;
inline constexpr int VK_CAPITAL = 0x14;
inline constexpr int VK_ESCAPE = 0x1B;
inline constexpr int VK_SPACE = 0x20;
inline constexpr int VK_PRIOR = 0x21;
inline constexpr int VK_NEXT = 0x22;
inline constexpr int VK_END = 0x23;
inline constexpr int VK_HOME = 0x24;
inline constexpr int VK_LEFT = 0x25;
inline constexpr int VK_UP = 0x26;
inline constexpr int VK_RIGHT = 0x27;
inline constexpr int VK_DOWN = 0x28;
inline constexpr int VK_SNAPSHOT = 0x2C;
inline constexpr int VK_INSERT = 0x2D;
inline constexpr int VK_DELETE = 0x2E;
inline constexpr int VK_LWIN = 0x5B;
inline constexpr int VK_APPS = 0x5D;
inline constexpr int VK_NUMPAD0 = 0x60;
inline constexpr int VK_MULTIPLY = 0x6A;
inline constexpr int VK_ADD = 0x6B;
inline constexpr int VK_SUBTRACT = 0x6D;
inline constexpr int VK_DECIMAL = 0x6E;
inline constexpr int VK_DIVIDE = 0x6F;
inline constexpr int VK_F1 = 0x70;
inline constexpr int VK_NUMLOCK = 0x90;
inline constexpr int VK_SCROLL = 0x91;
inline constexpr int VK_OEM_1 = 0xBA;      // ; :
inline constexpr int VK_OEM_PLUS = 0xBB;   // = +
inline constexpr int VK_OEM_COMMA = 0xBC;  // , <
inline constexpr int VK_OEM_MINUS = 0xBD;  // - _
inline constexpr int VK_OEM_PERIOD = 0xBE; // . >
inline constexpr int VK_OEM_2 = 0xBF;      // / ?
inline constexpr int VK_OEM_3 = 0xC0;      // ` ~
inline constexpr int VK_OEM_4 = 0xDB;      // [ {
inline constexpr int VK_OEM_5 = 0xDC;      // \ |
inline constexpr int VK_OEM_6 = 0xDD;      // ] }
inline constexpr int VK_OEM_7 = 0xDE;      // ' "

// The virtual key of a key event; 0 for keys that have none (letters of other scripts typed
// without Ctrl, dead keys). With Ctrl held the desktop already reports the Latin letter of the
// key under any layout, so shortcuts read the key as it comes. Shifted digits and punctuation of
// the usual layout map to their unshifted key, keypad keys to the keypad's own codes.
int VirtualKeyOf(const QKeyEvent &event);

// The modifier set of a key or mouse event, as key handlers take it.
enum TShiftFlag : uint8_t { ssShift = 1, ssAlt = 2, ssCtrl = 4 };
using TShiftState = uint8_t;
TShiftState ShiftStateOf(Qt::KeyboardModifiers modifiers);

// A key handed on to be typed again elsewhere: the virtual key in bits 0-15, the modifiers
// (TShiftState) in bits 16-23 and the character it typed (UCS-4, 0 for none) in bits 32-63.
uint64_t PackReplayKey(int vk, TShiftState shift, char32_t ch);

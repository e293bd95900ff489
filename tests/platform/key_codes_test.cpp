#include "platform/key_codes.h"

#include <gtest/gtest.h>

#include <QKeyEvent>

namespace
{

struct KeyCase {
    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;
    int expected;
};

TEST(KeyCodes, VirtualKeyOfEachKindOfKey)
{
    const KeyCase cases[] = {
        // Letters and digits are their own codes, with or without modifiers.
        {Qt::Key_R, Qt::ControlModifier, "", 'R'},
        {Qt::Key_A, Qt::NoModifier, "a", 'A'},
        {Qt::Key_7, Qt::NoModifier, "7", '7'},
        // Shift + a digit still names the digit key.
        {Qt::Key_Exclam, Qt::ShiftModifier, "!", '1'},
        {Qt::Key_ParenRight, Qt::ShiftModifier, ")", '0'},
        // The keypad has codes of its own; its Enter is Enter.
        {Qt::Key_5, Qt::KeypadModifier, "5", VK_NUMPAD0 + 5},
        {Qt::Key_Plus, Qt::KeypadModifier, "+", VK_ADD},
        {Qt::Key_Period, Qt::KeypadModifier, ".", VK_DECIMAL},
        {Qt::Key_Enter, Qt::KeypadModifier, "\r", VK_RETURN},
        {Qt::Key_Home, Qt::KeypadModifier, "", VK_HOME},
        // Punctuation, shifted or not, is the key it sits on.
        {Qt::Key_Plus, Qt::ShiftModifier, "+", VK_OEM_PLUS},
        {Qt::Key_Semicolon, Qt::NoModifier, ";", VK_OEM_1},
        {Qt::Key_Colon, Qt::ShiftModifier, ":", VK_OEM_1},
        {Qt::Key_BraceRight, Qt::ShiftModifier, "}", VK_OEM_6},
        {Qt::Key_QuoteDbl, Qt::ShiftModifier, "\"", VK_OEM_7},
        // Navigation and function keys.
        {Qt::Key_Backtab, Qt::ShiftModifier, "", VK_TAB},
        {Qt::Key_PageDown, Qt::NoModifier, "", VK_NEXT},
        {Qt::Key_Up, Qt::NoModifier, "", VK_UP},
        {Qt::Key_F12, Qt::NoModifier, "", VK_F1 + 11},
        {Qt::Key_Space, Qt::NoModifier, " ", VK_SPACE},
        {Qt::Key_Escape, Qt::NoModifier, "", VK_ESCAPE},
        // A letter of another script typed without Ctrl has no key code.
        {0x0424, Qt::NoModifier, QString(QChar(0x0444)), 0},
    };
    for (const KeyCase &c : cases) {
        const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, c.text);
        EXPECT_EQ(VirtualKeyOf(event), c.expected) << std::hex << c.key;
    }
}

TEST(KeyCodes, ShiftStateOfModifiers)
{
    EXPECT_EQ(ShiftStateOf(Qt::NoModifier), 0);
    EXPECT_EQ(ShiftStateOf(Qt::ShiftModifier | Qt::KeypadModifier), ssShift);
    EXPECT_EQ(ShiftStateOf(Qt::ControlModifier | Qt::AltModifier), ssCtrl | ssAlt);
}

} // namespace

/*
 * Turns key presses into a shortcut word and shows that word as text. A press runs from
 * keyPressEvent through RecordedShortCut, which decides the combination, to SetValue, which stores
 * the word and rebuilds the text from it. event steps in ahead of that path for Tab, which Qt
 * would otherwise use to move the focus.
 */
#include "shell/hot_key_edit.h"

#include "foundation/misc_utils.h"
#include "platform/key_codes.h"

#include <QKeyEvent>

namespace
{

QString KeyName(uint16_t vk)
{
    if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'))
        return QString(QChar(vk));
    // Function keys have consecutive codes, so VK_F1 + 4 gives "F5"; the range ends at F24.
    if (vk >= VK_F1 && vk < VK_F1 + 24)
        return QStringLiteral("F") + QString::number(vk - VK_F1 + 1);
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9)
        return QStringLiteral("Num ") + QString::number(vk - VK_NUMPAD0);
    struct TName {
        int Vk;
        const char *Text;
    };
    static constexpr TName kNames[] = {
        {VK_BACK, "Backspace"},
        {VK_TAB, "Tab"},
        {VK_RETURN, "Enter"},
        {VK_PAUSE, "Pause"},
        {VK_CAPITAL, "Caps Lock"},
        {VK_ESCAPE, "Esc"},
        {VK_SPACE, "Space"},
        {VK_PRIOR, "Page Up"},
        {VK_NEXT, "Page Down"},
        {VK_END, "End"},
        {VK_HOME, "Home"},
        {VK_LEFT, "Left"},
        {VK_UP, "Up"},
        {VK_RIGHT, "Right"},
        {VK_DOWN, "Down"},
        {VK_SNAPSHOT, "Print"},
        {VK_INSERT, "Insert"},
        {VK_DELETE, "Delete"},
        {VK_APPS, "Menu"},
        {VK_MULTIPLY, "Num *"},
        {VK_ADD, "Num +"},
        {VK_SUBTRACT, "Num -"},
        {VK_DECIMAL, "Num Del"},
        {VK_DIVIDE, "Num /"},
        {VK_NUMLOCK, "Num Lock"},
        {VK_SCROLL, "Scroll Lock"},
        {VK_OEM_1, ";"},
        {VK_OEM_PLUS, "="},
        {VK_OEM_COMMA, ","},
        {VK_OEM_MINUS, "-"},
        {VK_OEM_PERIOD, "."},
        {VK_OEM_2, "/"},
        {VK_OEM_3, "`"},
        {VK_OEM_4, "["},
        {VK_OEM_5, "\\"},
        {VK_OEM_6, "]"},
        {VK_OEM_7, "'"},
    };
    for (const TName &name : kNames)
        if (name.Vk == vk)
            return QLatin1String(name.Text);
    // A key outside the ranges and the table still gets a readable label: code 173 shows as
    // "0xAD".
    return QStringLiteral("0x") + QString::number(vk, 16).toUpper();
}

bool IsModifierKey(int vk)
{
    return vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU || vk == VK_LWIN;
}

} // namespace

THotKeyEdit::THotKeyEdit(QWidget *parent) : QLineEdit(parent)
{
    setReadOnly(true);
    setContextMenuPolicy(Qt::NoContextMenu);
    // Read-only edits hide their caret; the focus still shows in the frame.
    setFocusPolicy(Qt::StrongFocus);
}

void THotKeyEdit::SetValue(uint16_t value)
{
    Value_ = value;
    setText(ShortCutText(value));
}

QString THotKeyEdit::ShortCutText(uint16_t shortCut)
{
    uint16_t key = 0;
    uint16_t shift = 0;
    ShortCutToHotKey(shortCut, key, shift);
    // Without a key the modifier bits mean nothing, so the text stays empty even if some are set.
    if (key == 0)
        return QString();
    QString text;
    if (shift & ssCtrl)
        text += QStringLiteral("Ctrl + ");
    if (shift & ssShift)
        text += QStringLiteral("Shift + ");
    if (shift & ssAlt)
        text += QStringLiteral("Alt + ");
    return text + KeyName(key);
}

uint16_t THotKeyEdit::RecordedShortCut(int virtualKey, uint8_t shift)
{
    // A code above 0x1FFF would spill out of the low 13 bits into the modifier flags. A modifier
    // pressed by itself gives 0, so the edit waits for the key that follows.
    if (virtualKey <= 0 || virtualKey > 0x1FFF || IsModifierKey(virtualKey))
        return 0;
    // The single modifier is replaced, not added to: Shift+K becomes Ctrl+Alt+K, while
    // Ctrl+Shift+K stays as pressed.
    if (shift == 0 || shift == ssShift || shift == ssCtrl || shift == ssAlt)
        shift = ssCtrl | ssAlt;
    uint16_t word = uint16_t(virtualKey);
    if (shift & ssShift)
        word |= scShift;
    if (shift & ssCtrl)
        word |= scCtrl;
    if (shift & ssAlt)
        word |= scAlt;
    return word;
}

bool THotKeyEdit::event(QEvent *event)
{
    // Tab with a modifier is a combination to record, not a focus move.
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Qt reports Shift+Tab as Key_Backtab, so both keys are checked. Shift alone doesn't count
        // here, which leaves Shift+Tab free to move the focus back.
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
            (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            keyPressEvent(key);
            return true;
        }
    }
    return QLineEdit::event(event);
}

void THotKeyEdit::keyPressEvent(QKeyEvent *event)
{
    const int vk = VirtualKeyOf(*event);
    const uint8_t shift = ShiftStateOf(event->modifiers());
    // Only the bare keys empty the edit; Ctrl+Backspace goes on to be recorded, as
    // Ctrl+Alt+Backspace.
    if ((vk == VK_BACK || vk == VK_DELETE) && shift == 0) {
        SetValue(0);
    } else {
        const uint16_t word = RecordedShortCut(vk, shift);
        // A key that can't be recorded leaves the earlier combination in place and raises no
        // OnChange.
        if (word == 0) {
            event->accept();
            return;
        }
        SetValue(word);
    }
    event->accept();
    // Runs after SetValue, so the handler already reads the new Value(). It is raised even when
    // the same combination is pressed again.
    if (OnChange)
        OnChange(this);
}

void THotKeyEdit::keyReleaseEvent(QKeyEvent *event)
{
    event->accept();
}

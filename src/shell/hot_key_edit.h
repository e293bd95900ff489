#pragma once

#include <QLineEdit>

#include <cstdint>
#include <functional>

// Records one key combination as a shortcut word (the virtual key in the low 13 bits, scShift,
// scCtrl and scAlt above). A combination with no modifier or with Shift, Ctrl or Alt alone is
// taken with Ctrl+Alt instead, so that a global key never steals plain typing; Backspace or
// Delete alone empties it. Tab without modifiers moves the focus on.
class THotKeyEdit : public QLineEdit
{
public:
    explicit THotKeyEdit(QWidget *parent = nullptr);

    uint16_t Value() const { return Value_; }
    // Shows a combination; raises nothing.
    void SetValue(uint16_t value);

    // Raised when the user recorded a combination or emptied the edit.
    std::function<void(THotKeyEdit *sender)> OnChange;

    // "Ctrl + Alt + K"; empty for 0.
    static QString ShortCutText(uint16_t shortCut);
    // The combination the edit takes for a key and its modifiers (TShiftState bits); 0 when the
    // key is none it records.
    static uint16_t RecordedShortCut(int virtualKey, uint8_t shift);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;

private:
    uint16_t Value_ = 0;
};

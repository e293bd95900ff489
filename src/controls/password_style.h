#pragma once

class QLineEdit;

// Turns the edit into a password box that shows U+25CF for every character, whatever the
// desktop's style would show.
void SetPasswordBox(QLineEdit *edit);

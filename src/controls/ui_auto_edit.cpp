/*
 * Restricts a line edit to digits by switching a validator and an input-method hint together, and
 * mirrors the object name into the accessible name.
 */
#include "controls/ui_auto_edit.h"

#include <QRegularExpressionValidator>

TUIAutoEdit::TUIAutoEdit(QWidget *parent)
    : QLineEdit(parent), TAlignable(this),
      digits_(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), this))
{
    // The component name is what a screen reader announces; an edit without one stays unnamed.
    connect(this, &QObject::objectNameChanged, this,
            [this](const QString &name) { setAccessibleName(name); });
}

void TUIAutoEdit::SetNumbersOnly(bool value)
{
    if (value == numbersOnly_)
        return;
    numbersOnly_ = value;
    // Text already in the edit stays, even with letters; null only detaches the validator, which
    // the edit still owns.
    setValidator(value ? digits_ : nullptr);
    UpdateInputScope();
}

int32_t TUIAutoEdit::InputScope() const
{
    return inputMethodHints().testFlag(Qt::ImhDigitsOnly) ? kInputScopeNumber : kInputScopeDefault;
}

void TUIAutoEdit::UpdateInputScope()
{
    // Changes the digits flag alone, keeping other hints.
    setInputMethodHints(inputMethodHints().setFlag(Qt::ImhDigitsOnly, numbersOnly_));
}

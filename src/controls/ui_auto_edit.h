#pragma once

#include "controls/align_controls.h"

#include <QLineEdit>

#include <cstdint>

class QValidator;

// Input scopes: what an on-screen keyboard should offer.
constexpr int32_t kInputScopeDefault = 0;
constexpr int32_t kInputScopeNumber = 29;

// A single-line edit that screen readers can read and set (its accessible value is the text,
// its name the component name), and that offers and accepts digits only when NumbersOnly is on.
class TUIAutoEdit : public QLineEdit, public TAlignable
{
public:
    explicit TUIAutoEdit(QWidget *parent = nullptr);

    bool NumbersOnly() const { return numbersOnly_; }
    void SetNumbersOnly(bool value);
    // The input scope the edit asks of input methods.
    int32_t InputScope() const;

private:
    void UpdateInputScope();

    bool numbersOnly_ = false;
    QValidator *digits_;
};

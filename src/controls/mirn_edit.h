#pragma once

#include "controls/mirn_control.h"
#include "controls/ui_auto_edit.h"

#include <QString>

#include <cstdint>

class TMirnButton;

// The inner edit of the skinned edit box.
class TMirnEditEx : public TUIAutoEdit
{
public:
    explicit TMirnEditEx(QWidget *parent = nullptr);

    // Raised after every change of the text, programmatic ones too.
    TNotifyEvent OnInnerChange;

protected:
    void focusOutEvent(QFocusEvent *event) override;
};

// Looks of the edit box.
constexpr uint8_t kEditLookSearch = 0;
constexpr uint8_t kEditLookSignIn = 1;
constexpr uint8_t kEditLookCode = 2;

// The program's single-line text box: a skinned box around a borderless inner edit, with a clear
// button on the right. Look 0 (the search box) is a flat box with an icon and a placeholder until
// it is focused or filled; looks 1 and 2 are the white fields of the sign-in pages.
class TMirnCustomEdit : public TMirnControl
{
public:
    explicit TMirnCustomEdit(QWidget *parent = nullptr);

    TMirnButton *ClearButton() const { return clearButton_; }
    TMirnEditEx *InnerEdit() const { return innerEdit_; }
    uint8_t EditStyle = kEditLookSearch;
    // Raised after every change of the text, with the box as sender.
    TNotifyEvent OnChange;
    bool FixedLook = false;
    QString Placeholder;

    QString Text() const;
    // An empty text also hides the clear button and, in look 0, an inner edit that does not
    // hold the focus; another text leaves a hidden inner edit hidden.
    void SetText(const QString &text);
    void SetPlaceholder(const QString &text);
    void SetEditStyle(uint8_t look);

    // The box becomes active: the inner edit shows and takes the focus.
    void ShowEditor();
    // With no text, look 0 returns to its flat look and the clear button hides.
    void UpdateEmptyState();

    QFont GetFont() const override;
    void SetFont(const QFont &font) override;

protected:
    void Paint(Canvas &canvas) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void InnerChanged();
    void ClearClick();
    void FocusChanged(QWidget *now);

    TMirnButton *clearButton_;
    TMirnEditEx *innerEdit_;
};

class TMirnEdit : public TMirnCustomEdit
{
public:
    using TMirnCustomEdit::TMirnCustomEdit;
};

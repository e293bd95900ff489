#pragma once

#include "controls/mirn_control.h"

#include <QString>

class QShortcut;

// The program's check box: a skinned square with the check mark, and its caption to the right.
class TMirnCheckBox : public TMirnControl
{
public:
    explicit TMirnCheckBox(QWidget *parent = nullptr);

    bool Checked = false;
    bool ShowFocusCue = true;
    bool Focused = false;
    bool Hover = false;
    bool Pressing = false;
    QString Caption;
    TNotifyEvent OnClick;

    // Raises no OnClick.
    void SetChecked(bool value);
    void SetCaption(const QString &caption);
    void UpdateHover();
    // Toggles Checked, then raises OnClick.
    virtual void Click();
    void PaintCheckBox(Canvas &canvas);
    // The box of the last paint.
    QRect BoxRect() const { return boxRect_; }

protected:
    void Paint(Canvas &canvas) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void UpdateMnemonic();

    QRect boxRect_;
    QShortcut *mnemonic_ = nullptr;
};

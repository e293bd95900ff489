#pragma once

#include "controls/focus_cue.h"
#include "controls/mirn_control.h"

#include <QString>

class QShortcut;

// Whether a mouse release at Pos still counts as inside a control of Size: the row just below the
// client area does, the column just right of it does not.
bool ReleaseInside(QPoint pos, QSize size);

// What the button and the check box share: a caption whose "&" letter is an accelerator, a click
// event, the hover look, and the focus rectangle that shows only for a focus that came by
// keyboard.
class TMirnClickControl : public TMirnControl
{
public:
    bool ShowFocusCue = true;
    // The control has the focus of its window.
    bool Focused = false;
    // The mouse pointer is over the control.
    bool Hover = false;
    // A left press or the space bar is down on the control.
    bool Pressing = false;
    QString Caption;
    TNotifyEvent OnClick;

    void SetCaption(const QString &caption);
    // Re-reads whether the pointer is over the control; nothing while it is disabled.
    virtual void UpdateHover();
    virtual void Click() = 0;

protected:
    TMirnClickControl(QWidget *parent, TFocusCueSource cueSource);

    // The focus moved to Now within the control's window.
    virtual void FocusChanged(QWidget *now);
    // The caption's accelerator was pressed.
    virtual void AcceleratorPressed() = 0;
    // A left press ended, before the click it may give.
    virtual void PressReleased() {}

    // Ends a left press: a release inside clicks.
    void mouseReleaseEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    TFocusCueSource cueSource_;
    QShortcut *mnemonic_ = nullptr;
};

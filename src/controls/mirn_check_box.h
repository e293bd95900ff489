#pragma once

#include "controls/mirn_click_control.h"

#include <QFont>
#include <QString>

// The program's check box: a skinned square with the check mark, and its caption to the right.
class TMirnCheckBox : public TMirnClickControl
{
public:
    explicit TMirnCheckBox(QWidget *parent = nullptr);

    bool Checked = false;

    // Raises no OnClick.
    void SetChecked(bool value);
    // Toggles Checked, then raises OnClick.
    void Click() override;
    void PaintCheckBox(Canvas &canvas);
    // The width the square, its gap and the whole caption take.
    int NeededWidth() const;
    // The box of the last paint.
    QRect BoxRect() const { return boxRect_; }

protected:
    void Paint(Canvas &canvas) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void AcceleratorPressed() override;

private:
    QFont CaptionFont() const;

    QRect boxRect_;
};

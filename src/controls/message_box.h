#pragma once

#include <QMessageBox>

// The desktop's message box at the program's DPI: the toolkit lays the box out with a few fixed
// pixels of its own (a gap after the icon, a margin before the text) and wraps its text at a
// width in the screen's pixels, which here are taken as 96-DPI pixels and scaled.
class TMessageBox : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void ScaleFixedParts();

    bool fixedPartsScaled_ = false;
};

#pragma once

#include "controls/align_controls.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>

class TMirnSizeBox;

// Frame styles and icons as the form descriptions number them.
enum TFormBorderStyle : uint8_t {
    bsNone = 0,
    bsSingle = 1,
    bsSizeable = 2,
    bsDialog = 3,
    bsToolWindow = 4,
    bsSizeToolWin = 5,
};
enum TBorderIcon : uint8_t { biSystemMenu = 1, biMinimize = 2, biMaximize = 4 };
using TBorderIcons = uint8_t;

// The base of the program's skinned top-level windows: no frame or caption of the desktop's (the
// whole window is client area and its panels move it), a resize band along the edges for the
// sizeable styles, no maximizing for the others, and a window that stays on its monitor's work
// area when the displays change.
class TMirnForm : public QWidget
{
public:
    TMirnForm(QWidget *parent, TFormBorderStyle frameStyle, TBorderIcons frameIcons);

    // Width of the one-pixel border that descendants draw around their content.
    int32_t FrameInset;
    // The resize band; only for the sizeable styles.
    QPointer<TMirnSizeBox> SizeBox;
    TBorderIcons FrameIcons;
    TFormBorderStyle FrameStyle;
    // Set by a button's click to the button's ModalResult.
    int32_t ModalResult = 0;

    bool IsSizeable() const;
    // The window flags for the frame style and icons, on top of Flags.
    Qt::WindowFlags GetFormStyleBits(Qt::WindowFlags flags) const;
    // True when the mouse pointer lies inside the window.
    bool IsMouseOver() const;
    // Keeps the resize band above controls shown after it.
    void BringSizeBoxToFront();
    // Moves a visible window back onto its monitor's work area.
    void KeepInWorkArea();

    TAlignHost *AlignHost() const { return alignHost_; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void FollowScreens();

    TAlignHost *alignHost_;
};

// Where a window of Frame goes on a work area: moved left and up until its right and bottom edges
// are inside, then right and down until its left and top edges are, so that a window larger than
// the work area keeps its top-left corner (its header and buttons) on the screen.
QRect ClampToWorkArea(const QRect &frame, const QRect &workArea);

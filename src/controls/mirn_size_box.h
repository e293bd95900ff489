#pragma once

#include "controls/mirn_control.h"

#include <Qt>

#include <cstdint>

// Hit codes of the resize band.
enum THitCode : int32_t {
    HTNOWHERE = 0,
    HTLEFT = 10,
    HTRIGHT = 11,
    HTTOP = 12,
    HTTOPLEFT = 13,
    HTTOPRIGHT = 14,
    HTBOTTOM = 15,
    HTBOTTOMLEFT = 16,
    HTBOTTOMRIGHT = 17,
};

// The edges a hit code sizes (none for HTNOWHERE) and the cursor over it.
Qt::Edges HitCodeEdges(int32_t hit);
Qt::CursorShape HitCodeCursor(int32_t hit);

// The resize band of a sizeable form: it covers the whole form in front of every control, but
// only a ring FrameWidth wide along the edges is its own; inside the ring the mouse reaches the
// controls beneath. Pressing the ring sizes the window by that edge or corner.
class TMirnSizeBox : public TMirnControl
{
public:
    explicit TMirnSizeBox(QWidget *parent = nullptr);

    int32_t FrameWidth;

    // The hit code of a point in screen coordinates.
    int32_t HitTest(QPoint global) const;
    // Cuts the band down to the ring while it fills its form.
    void UpdateRegion();

protected:
    void Paint(Canvas &canvas) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
};

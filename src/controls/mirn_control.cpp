/*
 * Gives skinned controls their painting frame, DPI scaling and update lock. A paint event makes a
 * canvas, on the screen or on a buffer, sets the control's font, calls the virtual Paint, and
 * draws the focus rectangle that Paint left in focusRect_ on top.
 */
#include "controls/mirn_control.h"

#include "controls/focus_cue.h"
#include "controls/form_scaling.h"
#include "controls/paint_helpers.h"
#include "controls/skin_model.h"
#include "platform/bitmap.h"
#include "platform/dpi_scale.h"

#include <QPainter>

TMirnControl::TMirnControl(QWidget *parent)
    : QWidget(parent), TAlignable(this), Color(kSkinNoColor), alignHost_(new TAlignHost(this))
{
    FollowFocus();
}

void TMirnControl::SetColor(TColor color)
{
    Color = color;
    update();
}

void TMirnControl::SetTransparent(bool value)
{
    Transparent = value;
    update();
}

void TMirnControl::BeginUpdate()
{
    if (UpdateLocked)
        return;
    UpdateLocked = true;
    setUpdatesEnabled(false);
}

void TMirnControl::EndUpdate()
{
    if (!UpdateLocked)
        return;
    UpdateLocked = false;
    setUpdatesEnabled(true);
    update();
}

int32_t TMirnControl::ScaleValue(int32_t n)
{
    // At 120 DPI 11 gives 13.75, so 14.
    return MulDivRound(n, ScreenPixelsPerInch(), 96);
}

QFont TMirnControl::GetFont() const
{
    return font();
}

void TMirnControl::SetFont(const QFont &font)
{
    setFont(font);
}

void TMirnControl::ChangeScale(int32_t m, int32_t d)
{
    if (m == d)
        return;
    ScaleControlBounds(this, m, d);
    QFont f = GetFont();
    // A font sized in points reports -1 here and is left alone.
    if (f.pixelSize() > 0) {
        f.setPixelSize(MulDivRound(f.pixelSize(), m, d));
        SetFont(f);
    }
}

void TMirnControl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (PaintBuffered) {
        // The buffer is made anew for each paint at the current size; a control without area draws
        // nothing, not even the focus rectangle.
        Bitmap buffer(width(), height(), pf32bit);
        if (buffer.empty())
            return;
        {
            // The inner block ends the canvas before the buffer's image is read.
            Canvas canvas(buffer);
            canvas.setFont(GetFont());
            Paint(canvas);
        }
        painter.drawImage(0, 0, buffer.image());
    } else {
        Canvas canvas(painter);
        canvas.setFont(GetFont());
        Paint(canvas);
    }
    // Drawn on the screen's pixels: inverting the transparent pixels of a picture would not
    // show.
    if (!focusRect_.isEmpty()) {
        Canvas canvas(painter);
        DrawFocusRect(canvas, focusRect_);
    }
}

void TMirnControl::Paint(Canvas &canvas)
{
    if (Transparent)
        return;
    canvas.fillRect(rect(), Color);
}

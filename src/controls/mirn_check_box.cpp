/*
 * Draws a skinned check box and toggles it by mouse, space bar or accelerator. The base class
 * handles hover, focus and the mouse release, and each way of input ends in Click, which flips
 * Checked before raising OnClick. Painting takes the box's colour from the enabled, Pressing and
 * Hover state and records the box and focus rectangles; the focus rectangle is drawn later by the
 * base class.
 */
#include "controls/mirn_check_box.h"

#include "controls/skin.h"
#include "platform/key_codes.h"

#include <algorithm>

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>

TMirnCheckBox::TMirnCheckBox(QWidget *parent)
    : TMirnClickControl(parent, TFocusCueSource::AnyWindow)
{
    resize(100, 20);
}

namespace
{

// Both in 96-DPI pixels, scaled at each use.
constexpr int kBoxSide = 20;
constexpr int kCaptionGap = 8;

} // namespace

QFont TMirnCheckBox::CaptionFont() const
{
    QFont font = GetFont();
    font.setPixelSize(ScaleValue(16));
    return font;
}

int TMirnCheckBox::NeededWidth() const
{
    // Square and gap are scaled one by one, as the painting does, so rounding cannot make the two
    // differ: at 120 DPI they take 25 + 10 = 35.
    return ScaleValue(kBoxSide) + ScaleValue(kCaptionGap) +
           QFontMetrics(CaptionFont()).horizontalAdvance(Caption);
}

void TMirnCheckBox::SetChecked(bool value)
{
    Checked = value;
    update();
}

void TMirnCheckBox::AcceleratorPressed()
{
    if (!isVisible() || !isEnabled())
        return;
    setFocus(Qt::ShortcutFocusReason);
    // Toggles only if the focus really arrived; a focus that was refused or moved on leaves the
    // box unchanged.
    if (hasFocus())
        Click();
}

void TMirnCheckBox::Click()
{
    Checked = !Checked;
    update();
    if (OnClick)
        OnClick(this);
}

void TMirnCheckBox::PaintCheckBox(Canvas &canvas)
{
    // Cleared before the skin test, so that without a skin no rectangle of an earlier paint
    // remains.
    boxRect_ = QRect();
    focusRect_ = QRect();
    if (MirnSkin == nullptr)
        return;
    const TMirnSkin &skin = *MirnSkin;
    const QRect c = rect();
    // Drops a press that was pending when the control was disabled, so its release no longer
    // toggles.
    if (!isEnabled())
        Pressing = false;
    canvas.setFont(CaptionFont());

    TColor boxColor = skin.CheckNormal;
    if (!isEnabled())
        boxColor = skin.CheckDisabled;
    else if (Pressing)
        boxColor = skin.CheckPressed;
    else if (Hover)
        boxColor = skin.CheckHot;
    const int side = ScaleValue(kBoxSide);
    QRect b(c.left(), c.top(), side, side);
    b.translate(0, c.height() / 2 - b.height() / 2);
    boxRect_ = b;

    const int wd = ScaleValue(2);
    // With the inside clipped out, the fill leaves just a frame: 2 pixels around a 16 x 16 hole at
    // 96 DPI. The clip must be undone before the fill of a checked box, which covers the whole
    // square.
    canvas.save();
    canvas.excludeClipRect(b.adjusted(wd, wd, -wd, -wd));
    canvas.fillRect(b, boxColor);
    canvas.restore();
    if (Checked) {
        canvas.fillRect(b, boxColor);
        const QSize mark = skin.GetSkinRect(&skin.CheckMark).size();
        const QRect at(b.left() + (b.width() - mark.width()) / 2,
                       b.top() + (b.height() - mark.height()) / 2, mark.width(), mark.height());
        skin.DrawSkinElement(canvas, at, &skin.CheckMark, 255);
    }

    const int textLeft = b.left() + b.width() + ScaleValue(kCaptionGap);
    // A caption wider than the control ends in an ellipsis rather than at the control's edge.
    const int textWidth =
        std::min(canvas.textExtent(Caption).width(), c.left() + c.width() - textLeft);
    QRect t(textLeft, c.top(), textWidth, c.height());
    if (Focused && ShowFocusCue) {
        const int s3 = ScaleValue(3);
        // Three scaled pixels around the caption, but kept that far from the right edge. In a 100
        // wide control at 96 DPI the caption starts at 28: a width of 50 gives 25 to 81, a width
        // of 72 stops at 97 instead of 103.
        const int right = std::min(t.left() + t.width() + s3, c.left() + c.width() - s3);
        focusRect_ = QRect(t.left() - s3, c.top(), right - (t.left() - s3), c.height());
    }
    canvas.setFontColor(isEnabled() ? skin.CheckLabel : skin.CheckLabelDisabled);
    canvas.setBrushClear();
    // Comes after the focus rectangle, which therefore does not move up with the caption.
    t.translate(0, -ScaleValue(1));
    canvas.drawText(Caption, t,
                    DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP | DT_END_ELLIPSIS);
}

void TMirnCheckBox::Paint(Canvas &canvas)
{
    TMirnControl::Paint(canvas);
    PaintCheckBox(canvas);
}

void TMirnCheckBox::mousePressEvent(QMouseEvent *event)
{
    TMirnClickControl::mousePressEvent(event);
    if (event->button() != Qt::LeftButton || !isEnabled())
        return;
    Pressing = true;
    if (isVisible() && focusPolicy() != Qt::NoFocus)
        setFocus(Qt::MouseFocusReason);
    update();
}

void TMirnCheckBox::mouseMoveEvent(QMouseEvent *event)
{
    TMirnClickControl::mouseMoveEvent(event);
    // A held press keeps its look wherever the pointer goes; the base class checks the position on
    // release.
    if (!Pressing && !Hover)
        UpdateHover();
}

void TMirnCheckBox::keyPressEvent(QKeyEvent *event)
{
    if (VirtualKeyOf(*event) != VK_SPACE) {
        TMirnClickControl::keyPressEvent(event);
        return;
    }
    Pressing = true;
    update();
}

void TMirnCheckBox::keyReleaseEvent(QKeyEvent *event)
{
    // The release counts only after a press seen here, so a space bar pressed in another control
    // does not toggle this one.
    if (event->isAutoRepeat() || VirtualKeyOf(*event) != VK_SPACE || !Pressing) {
        TMirnClickControl::keyReleaseEvent(event);
        return;
    }
    Pressing = false;
    Click();
    update();
}

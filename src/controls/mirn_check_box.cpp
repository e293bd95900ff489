#include "controls/mirn_check_box.h"

#include "controls/focus_cue.h"
#include "controls/skin.h"
#include "platform/key_codes.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QShortcut>

TMirnCheckBox::TMirnCheckBox(QWidget *parent) : TMirnControl(parent)
{
    SetTransparent(true);
    resize(100, 20);
    setFocusPolicy(Qt::TabFocus);
    setMouseTracking(true);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (now != nullptr && now->window() == window()) {
            Focused = now == this;
            update();
        }
    });
}

void TMirnCheckBox::SetChecked(bool value)
{
    Checked = value;
    update();
}

void TMirnCheckBox::SetCaption(const QString &caption)
{
    Caption = caption;
    mnemonic_ = ReplaceMnemonic(this, mnemonic_, caption, [this] {
        if (!isVisible() || !isEnabled())
            return;
        setFocus(Qt::ShortcutFocusReason);
        if (hasFocus())
            Click();
    });
    update();
}

void TMirnCheckBox::UpdateHover()
{
    if (!isEnabled())
        return;
    Hover = QApplication::widgetAt(QCursor::pos()) == this;
    update();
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
    boxRect_ = QRect();
    focusRect_ = QRect();
    if (MirnSkin == nullptr)
        return;
    const TMirnSkin &skin = *MirnSkin;
    const QRect c = rect();
    if (!isEnabled())
        Pressing = false;
    QFont font = GetFont();
    font.setPixelSize(ScaleValue(16));
    canvas.setFont(font);

    TColor boxColor = skin.CheckNormal;
    if (!isEnabled())
        boxColor = skin.CheckDisabled;
    else if (Pressing)
        boxColor = skin.CheckPressed;
    else if (Hover)
        boxColor = skin.CheckHot;
    const int side = ScaleValue(20);
    QRect b(c.left(), c.top(), side, side);
    b.translate(0, c.height() / 2 - b.height() / 2);
    boxRect_ = b;

    const int wd = ScaleValue(2);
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

    const int textLeft = b.left() + b.width() + ScaleValue(8);
    const int textWidth = canvas.textExtent(Caption).width();
    QRect t(textLeft, c.top(), textWidth, c.height());
    if (Focused && ShowFocusCue) {
        const int s3 = ScaleValue(3);
        const int right = std::min(t.left() + t.width() + s3, c.left() + c.width() - s3);
        focusRect_ = QRect(t.left() - s3, c.top(), right - (t.left() - s3), c.height());
    }
    canvas.setFontColor(isEnabled() ? skin.CheckLabel : skin.CheckLabelDisabled);
    canvas.setBrushClear();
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
    TMirnControl::mousePressEvent(event);
    if (event->button() != Qt::LeftButton || !isEnabled())
        return;
    Pressing = true;
    if (isVisible() && focusPolicy() != Qt::NoFocus)
        setFocus(Qt::MouseFocusReason);
    update();
}

void TMirnCheckBox::mouseMoveEvent(QMouseEvent *event)
{
    TMirnControl::mouseMoveEvent(event);
    if (!Pressing && !Hover)
        UpdateHover();
}

void TMirnCheckBox::mouseReleaseEvent(QMouseEvent *event)
{
    TMirnControl::mouseReleaseEvent(event);
    if (!Pressing)
        return;
    Pressing = false;
    const bool inside = ReleaseInside(event->position().toPoint(), size());
    Hover = false;
    if (inside) {
        update();
        Click();
    }
    UpdateHover();
}

void TMirnCheckBox::keyPressEvent(QKeyEvent *event)
{
    if (VirtualKeyOf(*event) != VK_SPACE) {
        TMirnControl::keyPressEvent(event);
        return;
    }
    Pressing = true;
    update();
}

void TMirnCheckBox::keyReleaseEvent(QKeyEvent *event)
{
    if (event->isAutoRepeat() || VirtualKeyOf(*event) != VK_SPACE || !Pressing) {
        TMirnControl::keyReleaseEvent(event);
        return;
    }
    Pressing = false;
    Click();
    update();
}

void TMirnCheckBox::focusInEvent(QFocusEvent *event)
{
    ShowFocusCue =
        FocusCueShown(event->reason(), PreviousFocusWidget(), this, TFocusCueSource::AnyWindow);
    TMirnControl::focusInEvent(event);
    update();
}

void TMirnCheckBox::enterEvent(QEnterEvent *event)
{
    TMirnControl::enterEvent(event);
    if (!Hover) {
        Hover = true;
        update();
    }
}

void TMirnCheckBox::leaveEvent(QEvent *event)
{
    TMirnControl::leaveEvent(event);
    if (Hover) {
        Hover = false;
        update();
    }
}

void TMirnCheckBox::changeEvent(QEvent *event)
{
    TMirnControl::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        UpdateHover();
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::FontChange)
        update();
}

/*
 * Draws a short text into a bitmap once and then animates only its opacity, driven by two timers.
 * ShowLayer renders Text and starts either the fade-in or, at full opacity, the hide timer; the
 * finished fade-in starts the hide timer too, and HideTick turns to the fade-out. Alpha_ and
 * FadingIn_ carry the state from tick to tick. Text and FadeInRequested have to be set before
 * ShowLayer, which uses up the request.
 */
#include "conversation/overlay_text.h"

#include "foundation/work_record.h"
#include "platform/canvas.h"
#include "render/msg_render.h"

#include <QCursor>
#include <QPainter>
#include <QTimerEvent>

TOverlayText::TOverlayText(QWidget *mainWindow)
    : QWidget(mainWindow), CursorPos([] { return QCursor::pos(); })
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    resize(250, 114);
    hide();
}

void TOverlayText::UpdateLayer()
{
    QRect bubble(0, 0, width(), height());
    // Measuring needs a canvas before the bubble's size is known, so a one-pixel image lends one.
    QImage measure(1, 1, QImage::Format_ARGB32_Premultiplied);
    {
        Canvas canvas(measure);
        if (MsgRender != nullptr) {
            MsgRender->ApplyPopupFont(canvas);
            MsgRender->MeasurePopupText(canvas, Text, bubble);
        }
    }
    // An empty measurement keeps the former size, so the bitmap below never gets a zero side from
    // it.
    if (bubble.width() > 0 && bubble.height() > 0)
        resize(bubble.size());
    LayerBitmap = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    LayerBitmap.fill(Qt::transparent);
    {
        Canvas canvas(LayerBitmap);
        if (MsgRender != nullptr) {
            MsgRender->ApplyPopupFont(canvas);
            MsgRender->DrawPopupText(canvas, QRect(QPoint(0, 0), size()), Text);
        }
    }
    update();
}

void TOverlayText::ShowLayer()
{
    if (Suspended)
        return;
    HideTimer_.Stop();
    // A running fade turns into the new text's fade-in from where it stands: a fade-out would
    // take the new text with it, and the user would never read that something failed.
    FadingIn_ = true;
    if (!FadeTimer_.Active) {
        if (FadeInRequested) {
            Alpha_ = 0;
            FadeTimer_.Start(this, kFadeTimer, 250);
        } else {
            Alpha_ = 255;
            HideTimer_.Start(this, kHideTimer, 3000);
        }
    }
    FadeInRequested = false;
    UpdateLayer();
    SetShown(true);
}

void TOverlayText::FadeTick()
{
    if (FadingIn_) {
        // The hide timer starts one tick after full opacity is reached: steps of 17 take 0 to 255
        // in 15 ticks, and the 16th comes here.
        if (Alpha_ == 255) {
            FadeTimer_.Stop();
            HideTimer_.Start(this, kHideTimer, 3000);
        } else {
            Alpha_ = uint8_t(std::min(255, Alpha_ + kFadeStep));
            if (FadeTimer_.Interval == 250)
                FadeTimer_.SetInterval(20);
        }
        update();
        return;
    }
    // Tested before subtracting, because Alpha_ is unsigned and would wrap round: at 17 the notice
    // hides instead of being drawn at 0.
    if (Alpha_ <= kFadeStep) {
        SetShown(false);
        FadeTimer_.Stop();
        return;
    }
    Alpha_ = uint8_t(Alpha_ - kFadeStep);
    update();
    if (FadeTimer_.Interval == 250)
        FadeTimer_.SetInterval(20);
}

void TOverlayText::HideTick()
{
    HideTimer_.Stop();
    // A user who is idle may have left the mouse on the notice by chance, so the mouse holds it
    // only for an active user, two seconds at a time.
    if (!VeltoWork.UserIdle && IsMouseOver())
        HideTimer_.Start(this, kHideTimer, 2000);
    else
        StartFadeOut();
}

bool TOverlayText::IsMouseOver() const
{
    return Shown_ && rect().contains(mapFromGlobal(CursorPos()));
}

void TOverlayText::StartFadeOut()
{
    FadeTimer_.Stop();
    HideTimer_.Stop();
    FadeInRequested = false;
    FadingIn_ = false;
    FadeTimer_.Start(this, kFadeTimer, 250);
}

void TOverlayText::HideNow()
{
    FadeTimer_.Stop();
    HideTimer_.Stop();
    FadeInRequested = false;
    FadingIn_ = false;
    SetShown(false);
}

void TOverlayText::SetShown(bool shown)
{
    Shown_ = shown;
    if (shown) {
        raise();
        show();
    } else {
        hide();
    }
}

void TOverlayText::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setOpacity(Alpha_ / 255.0);
    painter.drawImage(0, 0, LayerBitmap);
}

void TOverlayText::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == kFadeTimer)
        FadeTick();
    else if (event->timerId() == kHideTimer)
        HideTick();
    else
        QWidget::timerEvent(event);
}

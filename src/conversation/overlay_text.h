#pragma once

#include "foundation/timers.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>

// A short notice of the program in the skin's popup style over the middle of the conversation:
// it fades in, stays three seconds (longer while the mouse rests on it) and fades out. It never
// takes the focus and every click passes through it to what lies below. A child of the main
// window, so that it stays with the window and needs no compositor for its translucency.
class TOverlayText : public QWidget
{
public:
    static constexpr int kFadeTimer = 1;
    static constexpr int kHideTimer = 2;
    static constexpr uint8_t kFadeStep = 17;

    explicit TOverlayText(QWidget *mainWindow);

    QString Text;
    bool FadeInRequested = false;
    bool Suspended = false;
    // Where the mouse is on the screen; tests may replace it.
    std::function<QPoint()> CursorPos;

    uint8_t Alpha() const { return Alpha_; }
    bool FadingIn() const { return FadingIn_; }
    bool Shown() const { return Shown_; }
    const TWndTimer &FadeTimer() const { return FadeTimer_; }
    const TWndTimer &HideTimer() const { return HideTimer_; }

    // Takes the size of the text's bubble and renders it.
    void UpdateLayer();
    void ShowLayer();
    void HideNow();
    void FadeTick();
    void HideTick();

protected:
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    bool IsMouseOver() const;
    void StartFadeOut();
    void SetShown(bool shown);

    uint8_t Alpha_ = 0;
    bool FadingIn_ = false;
    bool Shown_ = false;
    QImage LayerBitmap;
    TWndTimer FadeTimer_;
    TWndTimer HideTimer_;
};

#pragma once

#include "controls/mirn_click_control.h"
#include "controls/skin_model.h"
#include "foundation/timers.h"

#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>

// Where a button's picture and caption go: Picture is empty without a picture, and the caption
// starts at TextLeft.
struct TButtonContentRects {
    QRect Picture;
    int TextLeft = 0;
};
// ClientRect C, the picture's size (empty: none) and the caption's width (0: no caption).
TButtonContentRects LayoutButtonContent(const QRect &client, QSize picture, int textWidth);

// Every push, icon, tab and link button of the program. Kind chooses the look (0 to 9; higher
// kinds draw no background); the colours come from the skin. Hover, press, focus and the keyboard
// work like a standard button's; the focus rectangle shows only when the focus came by keyboard
// from within the same window.
class TMirnButton : public TMirnClickControl
{
public:
    explicit TMirnButton(QWidget *parent = nullptr);
    ~TMirnButton() override;

    // Draw states.
    static constexpr uint8_t dsNormal = 1;
    static constexpr uint8_t dsHover = 2;
    static constexpr uint8_t dsDown = 3;
    static constexpr uint8_t dsFocused = 4;
    static constexpr uint8_t dsDisabled = 5;
    // Push states.
    static constexpr uint8_t psUp = 0;
    static constexpr uint8_t psDisabled = 1;
    static constexpr uint8_t psDown = 2;

    // The button that answers Enter in its window: the focused button, or, while the focus is on
    // another kind of control, every Default button.
    bool Active = false;
    uint8_t Kind = 0;
    bool Selected = false;
    bool Default = false;
    const TSkinRect *Image = nullptr;
    uint8_t LastState = dsNormal;
    int32_t ModalResult = 0;
    bool Pulsing = false;
    uint8_t PulseAlpha = 255;
    bool PulseDown = true;
    bool FocusCueAllowed = false;
    uint8_t PushState = psUp;
    bool TabStop = true;

    void SetKind(uint8_t value);
    void SetImage(const TSkinRect *value);
    void SetPushState(uint8_t value);
    void SetSelected(bool value, bool hideCue);
    void SetPulsing(bool on);
    void HideFocusCue();
    void SetDefault(bool value);
    void SetTabStop(bool value);
    int GetTextWidth() const;
    uint8_t GetDrawState();
    void UpdateHover() override;
    // Sets the window's modal result, then raises OnClick.
    void Click() override;

    // The three steps of a paint, on a canvas over the button's client area.
    void PaintButton(Canvas &canvas);
    void PaintBackground(Canvas &canvas, const QRect &rect, uint8_t state);
    virtual void PaintContent(Canvas &canvas);

    // One pulse step, as the pulse timer gives it every 35 ms.
    void PulseTick();

    // The focus moved to Now within the button's window (nullptr: to no control of it).
    void FocusChanged(QWidget *now) override;

protected:
    void Paint(Canvas &canvas) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void PressReleased() override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void AcceleratorPressed() override;
    void timerEvent(QTimerEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool CanFocus() const;
    void WatchWindow();

    TWndTimer pulse_;
    QPointer<QWidget> watchedWindow_;
};

#pragma once

#include "controls/align_controls.h"
#include "platform/canvas.h"
#include "platform/colors.h"

#include <QScrollArea>

#include <functional>

// A scroll box that paints its own background in Color; each settings page is one. Controls go
// on Content(), which grows to hold them and is never smaller than the visible area.
class TMirnScrollBox : public QScrollArea, public TAlignable
{
public:
    explicit TMirnScrollBox(QWidget *parent = nullptr);

    TColor Color = clWindow;
    // Raised after the background is painted.
    std::function<void(TMirnScrollBox *sender, Canvas &canvas)> OnPaint;

    void SetColor(TColor color);
    QWidget *Content() const { return widget(); }
    // Fills the visible area with Color, then raises OnPaint.
    virtual void Paint(Canvas &canvas);

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void UpdateRange();

    // Wheel movement not yet worth a whole notch; small touchpad steps add up to one.
    int wheelRemainder_ = 0;
};

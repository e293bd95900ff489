#pragma once

#include "controls/align_controls.h"
#include "platform/canvas.h"
#include "platform/colors.h"

#include <QFont>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

// A plain event of a control; Sender is the control.
using TNotifyEvent = std::function<void(QObject *sender)>;

// The base of every skinned control: a colour that starts as "none", painting that can be
// transparent, a switch that suspends drawing, and the control's font scaled with the form.
// Its children are placed by alignment (align_controls.h).
class TMirnControl : public QWidget, public TAlignable
{
public:
    explicit TMirnControl(QWidget *parent = nullptr);

    // The background; $FF00FF (the skin's "no colour") until an owner sets one.
    TColor Color;
    // A transparent control paints no background, so that its parent shows through.
    bool Transparent = false;
    // True between BeginUpdate and EndUpdate.
    bool UpdateLocked = false;
    // Whether the control's hint shows at all.
    bool ShowHint = false;

    void SetColor(TColor color);
    void SetTransparent(bool value);
    // Suspends drawing. Calls do not nest: one EndUpdate ends any number of them.
    void BeginUpdate();
    // Resumes drawing and repaints; nothing unless BeginUpdate came first.
    void EndUpdate();

    // N × the screen's pixels per inch / 96, rounded half away from zero, computed anew each time.
    static int32_t ScaleValue(int32_t n);

    // The font the control draws with.
    virtual QFont GetFont() const;
    virtual void SetFont(const QFont &font);
    // The form was scaled by M / D: the control's bounds, margins, constraints and font follow.
    virtual void ChangeScale(int32_t m, int32_t d);

    // The focus rectangle of the last paint, drawn over everything else; empty when none.
    QRect FocusRect() const { return focusRect_; }

    // Places children; created with the control.
    TAlignHost *AlignHost() const { return alignHost_; }
    TMargins Padding() const { return alignHost_->Padding; }
    void SetPadding(const TMargins &padding) { alignHost_->SetPadding(padding); }

protected:
    void paintEvent(QPaintEvent *event) override;
    // The background: nothing when transparent, else the client area in Color. Descendants draw
    // over it.
    virtual void Paint(Canvas &canvas);

    // Controls whose painting reads back pixels (round corners, translucent fills) paint into a
    // picture of their own, copied to the screen once.
    bool PaintBuffered = false;
    QRect focusRect_;

private:
    TAlignHost *alignHost_;
};

#pragma once

#include "controls/mirn_form.h"
#include "foundation/timers.h"
#include "foundation/work_record.h"
#include "platform/colors.h"

#include <QRect>

#include <cstdint>

class TMirnPanel;
class TToastPanel;
class Canvas;
struct TAvatarSlot;

// The program's own notification window: 340 × 70 at 96 DPI, it slides in from the edge of the
// screen, stays ten seconds (three more at a time while the pointer rests on it), fades out and
// reports that it closed (AM_TOASTCLOSED). A click opens the conversation (AM_TOASTCLICKED with
// reason 1), the close mark or any other button closes it. It never takes the focus. The
// notification manager creates, places and frees it.
class TfrmToast : public TMirnForm
{
public:
    static constexpr int32_t kWidth = 340;
    static constexpr int32_t kHeight = 70;
    static constexpr int32_t kMargin = 10;
    static constexpr int32_t kCloseSize = 16;
    static constexpr int32_t kSlideStep = 90;
    static constexpr int kAnimTimerId = 1;
    static constexpr int kStayTimerId = 2;
    static constexpr uint32_t kAnimInterval = 10;
    static constexpr uint32_t kStayTime = 10000;
    static constexpr uint32_t kStayLonger = 3000;
    static constexpr int32_t kFadeStep = 12;
    static constexpr int32_t kFadeEnd = 15;

    TfrmToast();
    ~TfrmToast() override;

    // Once, after Info is set.
    void ApplyTheme();
    void ShowAt(QPoint position);
    // Starts closing; reasons other than 0 report the toast to the main window.
    void Dismiss(uint8_t reason);
    void RefreshAvatars(bool repaint);
    // For the manager's end: stops at once, hidden, without any report.
    void Discard();

    // One tick of each timer.
    void AnimStep();
    void StayTimeout();

    // The layout, in the toast panel's pixels.
    QRect PictureRect() const;
    QRect CloseRect() const;
    QRect HeadingRect() const;
    QRect BodyRect() const;

    TToastInfo Info;
    TAvatarSlot *Avatar = nullptr;
    TAvatarSlot *SenderAvatar = nullptr;
    bool CloseDown = false;
    bool CloseHot = false;
    TColor CloseDownColor = 0;
    TColor CloseHotColor = 0;
    TColor TextColor = 0;
    TColor TitleColor = 0;
    int32_t BadgeVariant = 4;
    int32_t AlphaBlendValue = 254;
    TWndTimer AnimTimer;
    TWndTimer StayTimer;
    TMirnPanel *PanelContainer = nullptr;
    TToastPanel *PanelToast = nullptr;

    // Mouse on the toast panel, in its coordinates.
    void PanelMouseDown(Qt::MouseButton button, QPoint pos);
    void PanelMouseMove(QPoint pos);
    void PanelMouseLeave();
    void PanelMouseUp(Qt::MouseButton button, QPoint pos);
    void PanelPaint(Canvas &canvas);

protected:
    bool event(QEvent *event) override;

private:
    bool RightAligned() const;
    void SetAlpha(int32_t value);
    bool MouseIgnored() const;
    void PaintPicture(Canvas &canvas);
    void PaintBody(Canvas &canvas);
};

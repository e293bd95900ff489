#pragma once

#include "conversation/photo_geometry.h"
#include "foundation/message_records.h"
#include "platform/bitmap.h"

#include <QPoint>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

class Canvas;
struct TSkinRect;

// The photo viewer's own top-level window: the picture of a photo attachment at its own size
// (reduced to the main window's monitor) in a shadow frame, with an info bar (conversation, date,
// picture size, menu, maximize, close) and previous and next buttons that step through the
// conversation's photos, queued messages included. Every change composes the whole window into
// Surface, which the paint event only copies. The window never closes by itself: it hides, says
// so to the main window and waits there to be freed.
class TfrmPhoto : public QWidget
{
public:
    enum : uint8_t { kBtnMenu = 1, kBtnMaximize, kBtnClose, kBtnPrevious, kBtnNext };
    struct TPhotoButton {
        uint8_t Id = 0;
        bool Disabled = false;
        bool Pressed = false;
        bool Hot = false;
    };

    // Asks where to save a picture; an empty name means the user cancelled. Tests put their own
    // in place of the desktop's dialog; an empty one restores it.
    using TSaveDialog =
        std::function<QString(QWidget *parent, const QString &title, const QString &fileName)>;
    static void SetSaveDialog(TSaveDialog dialog);

    // A picture that has not come after this long is given up as failed, so that a request that
    // got lost leaves no window turning its spinner for ever.
    static constexpr uint32_t kLoadDeadlineMs = 120000;

    TfrmPhoto();
    ~TfrmPhoto() override;
    TfrmPhoto(const TfrmPhoto &) = delete;
    TfrmPhoto &operator=(const TfrmPhoto &) = delete;

    // Ignored while a picture loads; a message that is gone changes only the arrows.
    void OpenPhoto(int64_t peerId, int64_t msgId, int64_t photoId);
    // The download's end; no bitmap when it failed. Answers for another photo are ignored.
    void PhotoLoaded(const QString &url, int64_t photoId, const Bitmap *bitmap);
    void Navigate(bool older);
    void CopyPhoto();
    void SavePhoto();
    void CloseViewer();
    void ShowMenu(bool atButton);
    void DoButton(uint8_t id);
    void SpinnerTick();
    void LoadDeadlineTick();
    void SetLoadDeadline(uint32_t ms);

    // Sizes the window for the picture and composes it; nothing before a photo was opened or
    // while the menu or the save dialog is open.
    void UpdateWindow();
    void CenterOnMonitor();
    void SetTopmost(bool on);
    QSize GetFittedSize() const;
    // The frame in the current mode: in maximized mode the window is the monitor itself.
    TPhotoFrame Frame() const;
    void Render();

    // The info bar's second line: the message's date and time, and the picture's size.
    QString InfoLine() const;
    bool IsMaximized() const;
    bool AnyButtonActive() const;
    const TPhotoButton &Button(uint8_t id) const { return Buttons[id - 1]; }

    Bitmap Surface;
    Bitmap Photo;
    int32_t SpinnerFrame = 0;
    int32_t SpinnerFrames = 0;
    bool Loading = false;
    bool ControlsPinned = false;
    bool MenuOpen = false;
    int32_t MinSide = 0;
    bool DialogOpen = false;
    bool DblClickDown = false;
    bool LeftDown = false;
    QPoint DownPoint;
    int64_t MsgDate = 0;
    int64_t MsgId = 0;
    bool Closed = false;
    int64_t PeerId = 0;
    TAttachPhoto CurPhoto;
    QString PhotoUrl;
    bool ControlsShown = false;
    // A photo was opened at least once: until then the window has nothing to show.
    bool PhotoOpened = false;
    int64_t SpinnerTimer = 0;
    int64_t MenuTimer = 0;
    int64_t DeadlineTimer = 0;

protected:
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    struct TPhotoPlace {
        int64_t MsgId = 0;
        int64_t PhotoId = 0;
    };

    void LoadPhoto(const TAttachPhoto &photo);
    void ShowIfHidden();
    void MenuTimerTick();
    bool ReadMessage(int64_t msgId, TMessageVK &msg) const;
    // The next message of the table, from From on, that holds a photo, read into Msg; 0 if none.
    int64_t FindPhotoMessage(int64_t peerId, int64_t from, bool older, uint8_t table,
                             TMessageVK &msg) const;
    // Where a step from the current photo leads: the next photo of the same message, else the
    // nearest one of the next message with a photo, queued messages following the sent ones.
    std::optional<TPhotoPlace> AdjacentPhoto(bool older) const;
    void UpdateNavButtons();
    void StopLoading();
    void ApplyMask();

    std::optional<QRect> MonitorRect() const;
    std::array<QRect, 5> ButtonRects() const;
    bool PressButtons(QPoint at);
    bool HotTrackButtons(QPoint at);
    bool InControls(QPoint at) const;

    const Bitmap &DisplayPicture(QSize fitted);
    void DrawInfoBar(Canvas &canvas, const QRect &bar);
    void DrawBarButton(Canvas &canvas, const QRect &rect, const TSkinRect *element,
                       const TPhotoButton &button);
    void DrawArrow(Canvas &canvas, QRect rect, const TSkinRect *element,
                   const TPhotoButton &button);

    std::array<TPhotoButton, 5> Buttons;
    // The picture scaled to the window once, so that hover redraws blend no more than they show.
    Bitmap Scaled;
    bool Topmost = false;
};

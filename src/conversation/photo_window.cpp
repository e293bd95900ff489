/*
 * Runs the photo window: it finds a photo in the message store, downloads it, sizes the window to
 * it and handles mouse, keys and commands. OpenPhoto leads to LoadPhoto, which sends the request;
 * the answer, a failure or the deadline all end in PhotoLoaded, the one place where Photo is
 * replaced. Loading blocks opening, navigating and the commands on the picture in between. State
 * changes reach the screen through UpdateWindow, which resizes, renders into Surface and repaints.
 * Menus and dialogs run an event loop in which the window can be freed, so code after them checks
 * a QPointer first.
 */
#include "conversation/photo_window.h"

#include "client/https_man.h"
#include "controls/file_dialogs.h"
#include "controls/skin.h"
#include "controls/window_sizing.h"
#include "conversation/popup_menus.h"
#include "foundation/lang_strings.h"
#include "foundation/log.h"
#include "foundation/message_bus.h"
#include "foundation/message_ops.h"
#include "foundation/misc_utils.h"
#include "foundation/paths.h"
#include "foundation/picture_files.h"
#include "foundation/service_records.h"
#include "foundation/text_utils.h"
#include "foundation/timers.h"
#include "foundation/vk_constants.h"
#include "foundation/work_record.h"
#include "platform/clipboard.h"
#include "platform/dpi_scale.h"
#include "platform/window_placement.h"
#include "platform/x11_display.h"
#include "store/base_sql.h"
#include "store/velto_opts.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDateTime>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QWindow>

#include <limits>

namespace
{

constexpr uint16_t kTextCaption = 385;
constexpr uint16_t kTextSaveTitle = 383;
// Told when a picture could not be written where the user asked.
constexpr uint16_t kTextNotSaved = 398;

// Filter: a photo attachment or forwarded messages, and not deleted, a service message or spam.
constexpr int32_t kAnyPhotoFlags = 0x1100;
constexpr int32_t kNoPhotoFlags = 0x260;

// SavePhoto copies the picture's file from the cache instead of encoding Photo, so the download
// has to leave a file there.
constexpr uint32_t kRequestFlags = rfSaveToCache | rfCacheFirst | rfDecode | rfOpaque | rfUrgent;

TfrmPhoto::TSaveDialog &SaveDialog()
{
    // Built at the first call, so it can be set from anywhere without depending on the order of
    // static initialisation. While it is empty, RunSaveDialog asks with the real file dialog.
    static TfrmPhoto::TSaveDialog dialog;
    return dialog;
}

QString RunSaveDialog(QWidget *parent, const QString &title, const QString &fileName)
{
    if (SaveDialog())
        return SaveDialog()(parent, title, fileName);
    return AskSaveFileName(parent, title, fileName, QStringLiteral("JPEG (*.jpg)"));
}

TAttachmentVK AsAttachment(const TAttachPhoto &photo)
{
    TAttachmentVK att;
    att.Data = photo;
    return att;
}

// The name the picture is saved under: the file type is always JPEG, so another extension gets
// ".jpg" after it.
QString WithJpegExtension(const QString &name)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const int slash = name.lastIndexOf(QLatin1Char('/'));
    // A dot counts only after the last slash: "/a.b/photo" has no extension and becomes
    // "/a.b/photo.jpg", "x.png" becomes "x.png.jpg", and "x.JPG" stays.
    const QString ext = dot > slash ? name.mid(dot) : QString();
    return QLocale().toLower(ext) == QLatin1String(".jpg") ? name : name + QStringLiteral(".jpg");
}

} // namespace

void TfrmPhoto::SetSaveDialog(TSaveDialog dialog)
{
    SaveDialog() = std::move(dialog);
}

TfrmPhoto::TfrmPhoto() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setWindowTitle(LangText(kTextCaption));
    DisableTouchGestures(this);
    MinSide = ScaleByDpi(420);
    resize(360, 360);
    Surface.setFormatAndSize(pf32bit, 0, 0);
    Photo.setFormatAndSize(pf32bit, 0, 0);
    if (MultiTimers) {
        MenuTimer = MultiTimers->Add([this](TMultiTimers *) { MenuTimerTick(); }, 100);
        SpinnerTimer = MultiTimers->Add([this](TMultiTimers *) { SpinnerTick(); }, 250);
        DeadlineTimer =
            MultiTimers->Add([this](TMultiTimers *) { LoadDeadlineTick(); }, kLoadDeadlineMs);
    }
    if (MirnSkin) {
        const QRect strip = MirnSkin->GetSkinRect(&MirnSkin->PhotoSpinner);
        // The strip holds square frames side by side, so 480 by 40 pixels are 12 frames. An empty
        // strip gives 0 and avoids the division.
        SpinnerFrames = strip.height() > 0 ? strip.width() / strip.height() : 0;
    }
    // Ids run from 1 in the order of ButtonRects, so a button's index is its id minus 1;
    // UpdateNavButtons relies on that.
    for (uint8_t i = 0; i < Buttons.size(); ++i)
        Buttons[i].Id = uint8_t(i + 1);
}

TfrmPhoto::~TfrmPhoto()
{
    // The timers' callbacks capture this, so they must not outlive the window.
    if (MultiTimers)
        for (int64_t timer : {MenuTimer, SpinnerTimer, DeadlineTimer})
            MultiTimers->Remove(timer);
}

// ---- opening and loading ----

bool TfrmPhoto::ReadMessage(int64_t msgId, TMessageVK &msg) const
{
    msg = TMessageVK();
    // Messages with a local id are in the queue table, the others in the messages table, and the
    // id alone decides which is read.
    return BaseSQL != nullptr &&
           BaseSQL->GetMessage(msgId, msg, false, false,
                               IsLocalMsgId(msgId) ? TBaseSQL::kTableQueue
                                                   : TBaseSQL::kTableMessages);
}

void TfrmPhoto::OpenPhoto(int64_t peerId, int64_t msgId, int64_t photoId)
{
    // A second photo during a download would change PhotoUrl and CurPhoto, and the running
    // request's answer would then be dropped.
    if (Loading)
        return;
    TMessageVK msg;
    if (ReadMessage(msgId, msg)) {
        PeerId = peerId;
        MsgId = msgId;
        MsgDate = msg.Date;
        TAttachPhoto photo;
        if (FindPhoto(msg, photoId, photo))
            LoadPhoto(photo);
    }
    UpdateNavButtons();
}

void TfrmPhoto::LoadPhoto(const TAttachPhoto &photo)
{
    // Has to be set before UpdateWindow, which does nothing until a first photo has been opened.
    PhotoOpened = true;
    PhotoUrl = GetImageUrl(AsAttachment(photo));
    CurPhoto = photo;
    // The value 250 also tells SpinnerTick that the next tick is this download's first.
    if (MultiTimers)
        MultiTimers->SetInterval(SpinnerTimer, 250);
    Loading = true;
    UpdateWindow();
    if (MultiTimers) {
        MultiTimers->Enable(SpinnerTimer, true);
        MultiTimers->Enable(DeadlineTimer, true);
    }
    // A photo without a picture address, or no request manager, is a download that failed at
    // once; a refused duplicate of a running request still gets that request's answer.
    if (PhotoUrl.isEmpty() || HttpsMan == nullptr) {
        PhotoLoaded(PhotoUrl, photo.Id, nullptr);
        return;
    }
    HttpsMan->AddImageRequest(kImagePhotoViewer, photo.Id, PhotoUrl, kRequestFlags, 0);
}

void TfrmPhoto::StopLoading()
{
    Loading = false;
    if (MultiTimers) {
        MultiTimers->Enable(SpinnerTimer, false);
        MultiTimers->Enable(DeadlineTimer, false);
    }
}

void TfrmPhoto::PhotoLoaded(const QString &url, int64_t photoId, const Bitmap *bitmap)
{
    // An answer counts only for the photo now wanted. Loading is not tested, so a picture that
    // comes after the deadline still replaces the empty one.
    if (Closed || url != PhotoUrl || photoId != CurPhoto.Id)
        return;
    // Emptied first, so that a failed download leaves no picture instead of the previous one under
    // the new photo's id.
    Photo = Bitmap();
    Photo.setFormatAndSize(pf32bit, 0, 0);
    if (bitmap != nullptr && !bitmap->empty())
        Photo.assign(*bitmap);
    Scaled = Bitmap();
    // Comes before UpdateWindow, so that the window is rendered in its finished state, not the
    // loading one.
    StopLoading();
    UpdateWindow();
    // The new picture may have changed the window's size, and the position is worked out from that
    // size.
    CenterOnMonitor();
    ShowIfHidden();
}

void TfrmPhoto::LoadDeadlineTick()
{
    // Switching itself off makes the repeating timer fire once per download.
    if (MultiTimers)
        MultiTimers->Enable(DeadlineTimer, false);
    if (!Loading)
        return;
    WriteLog(QStringLiteral("Photo viewer: no picture after the deadline: ") + PhotoUrl);
    // Passing the current address and id gets through the check in PhotoLoaded, so a timeout ends
    // like any failed download.
    PhotoLoaded(PhotoUrl, CurPhoto.Id, nullptr);
}

void TfrmPhoto::SetLoadDeadline(uint32_t ms)
{
    if (MultiTimers)
        MultiTimers->SetInterval(DeadlineTimer, ms);
}

void TfrmPhoto::SpinnerTick()
{
    // With 12 frames, 11 is followed by 0. With 0 or 1 frames the result is 0 each time, so the
    // index stays valid.
    SpinnerFrame = SpinnerFrame + 1 > SpinnerFrames - 1 ? 0 : SpinnerFrame + 1;
    UpdateWindow();
    // The first tick shows a window that is still hidden and goes over to the animation's pace. A
    // picture that arrives within 250 ms appears at once, without a spinner before it.
    if (MultiTimers && MultiTimers->GetInterval(SpinnerTimer) == 250) {
        MultiTimers->SetInterval(SpinnerTimer, 70);
        ShowIfHidden();
    }
}

void TfrmPhoto::ShowIfHidden()
{
    if (isVisible())
        return;
    CenterOnMonitor();
    ShowFormInWorkArea(this, false, false);
}

// ---- navigation ----

void TfrmPhoto::Navigate(bool older)
{
    if (Loading)
        return;
    if (const std::optional<TPhotoPlace> next = AdjacentPhoto(older))
        OpenPhoto(PeerId, next->MsgId, next->PhotoId);
    UpdateNavButtons();
}

int64_t TfrmPhoto::FindPhotoMessage(int64_t peerId, int64_t from, bool older, uint8_t table,
                                    TMessageVK &msg) const
{
    if (BaseSQL == nullptr)
        return 0;
    const TFlagsFilter filter = MakeFlagsFilter(0, kAnyPhotoFlags, kNoPhotoFlags);
    // The flags also match forwarded messages, which need not contain a photo, so each hit is read
    // and checked, and the search goes on from one without. An id that cannot be read ends the
    // search as well.
    for (;;) {
        const int64_t id = BaseSQL->NeighbourMsgId(peerId, from, older, filter, table);
        if (id == 0 || !ReadMessage(id, msg) || HasPhoto(msg, true))
            return id;
        from = id;
    }
}

std::optional<TfrmPhoto::TPhotoPlace> TfrmPhoto::AdjacentPhoto(bool older) const
{
    // No photo has been opened yet, so there is nothing to search from.
    if (PeerId == 0 || MsgId == 0)
        return std::nullopt;
    TMessageVK msg;
    int64_t photoId = 0;
    // Other photos of the same message come first; only when it has none left in that direction
    // does the search move to another message.
    if (ReadMessage(MsgId, msg) && GetAdjacentPhoto(msg, CurPhoto.Id, older, photoId))
        return TPhotoPlace{MsgId, photoId};
    const bool queued = IsLocalMsgId(MsgId);
    int64_t found = FindPhotoMessage(
        PeerId, MsgId, older, queued ? TBaseSQL::kTableQueue : TBaseSQL::kTableMessages, msg);
    // Queued messages are treated as newer than the stored ones. Going newer past the last stored
    // message goes on at the queue's start, from id 0; going older past the first queued one goes
    // on at the stored messages' end, from the largest id.
    if (found == 0 && !queued && !older)
        found = FindPhotoMessage(PeerId, 0, false, TBaseSQL::kTableQueue, msg);
    if (found == 0 && queued && older)
        found = FindPhotoMessage(PeerId, std::numeric_limits<int64_t>::max(), true,
                                 TBaseSQL::kTableMessages, msg);
    // Photo id 0 asks for the message's photo nearest to the one left.
    if (found == 0 || !GetAdjacentPhoto(msg, 0, older, photoId))
        return std::nullopt;
    return TPhotoPlace{found, photoId};
}

void TfrmPhoto::UpdateNavButtons()
{
    // Each call is a real search in the store, done when the photo changes and not at every
    // repaint.
    Buttons[kBtnPrevious - 1].Disabled = !AdjacentPhoto(true);
    Buttons[kBtnNext - 1].Disabled = !AdjacentPhoto(false);
    for (TPhotoButton &b : Buttons)
        if (b.Disabled)
            b.Pressed = b.Hot = false;
}

// ---- commands ----

void TfrmPhoto::CopyPhoto()
{
    if (!Photo.empty() && !Loading)
        CopyBitmapToClipboard(Photo);
}

void TfrmPhoto::SavePhoto()
{
    if (Photo.empty() || Loading)
        return;
    const QPointer<TfrmPhoto> self(this);
    // Holds back UpdateWindow, which would otherwise set a maximized window topmost again, over
    // the dialog.
    DialogOpen = true;
    if (IsMaximized())
        SetTopmost(false);
    const QString suggested =
        QStringLiteral("photo_") +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_hh_mm_ss")) +
        QStringLiteral(".jpg");
    const QString chosen = RunSaveDialog(this, LangText(kTextSaveTitle), suggested);
    // The dialog ran the event loop: the viewer may have been closed and freed meanwhile.
    if (!self)
        return;
    DialogOpen = false;
    if (IsMaximized())
        SetTopmost(true);
    // Makes up for the updates skipped while the dialog was open.
    UpdateWindow();
    if (chosen.isEmpty())
        return;
    const QString target = WithJpegExtension(chosen);
    QByteArray data;
    // The cached bytes are written as they are, so saving does not compress the picture a second
    // time. A failure to read or to write ends in the same message to the user.
    if (LoadFileToStream(GetPhotoCachePath(PhotoUrl), data) && SaveStreamToFile(target, data))
        return;
    WriteErrorLog(QStringLiteral("Photo viewer: could not save the picture to ") + target);
    if (VeltoWork.ShowAlert)
        VeltoWork.ShowAlert(LangText(kTextNotSaved), false);
}

void TfrmPhoto::CloseViewer()
{
    // Set first, so that an answer still on its way is ignored by PhotoLoaded. The window is not
    // deleted here, because callers are still running in its methods; the posted message lets the
    // main window act on it later.
    Closed = true;
    StopLoading();
    HideForm(this);
    PostToMainWnd(AM_PHOTOVIEWERCLOSED, 0);
}

void TfrmPhoto::ShowMenu(bool atButton)
{
    if (Loading)
        return;
    QPoint at;
    if (atButton) {
        const QRect menuButton = PhotoBarButtonRects(size(), Frame(), false)[0];
        // bottomRight() is the last pixel inside the rectangle, so one more in each direction is
        // the corner just outside the button.
        at = mapToGlobal(menuButton.bottomRight() + QPoint(1, 1));
    } else {
        at = QCursor::pos();
    }
    const QPointer<TfrmPhoto> self(this);
    // Holds back UpdateWindow while the menu is up. MenuTimerTick clears it a little after the
    // menu has closed, and then catches up with one update.
    MenuOpen = true;
    const int32_t command = ShowPhotoMenu(this, at, atButton, Photo.empty());
    if (!self)
        return;
    if (MultiTimers)
        MultiTimers->Enable(MenuTimer, true);
    else
        MenuTimerTick();
    switch (command) {
    case 1:
        CopyPhoto();
        break;
    case 2:
        SavePhoto();
        break;
    case 3:
        if (const QString url = GetLargestImageUrl(AsAttachment(CurPhoto)); !url.isEmpty())
            OpenLink(url);
        CloseViewer();
        break;
    default:
        break;
    }
}

void TfrmPhoto::MenuTimerTick()
{
    if (MultiTimers)
        MultiTimers->Enable(MenuTimer, false);
    MenuOpen = false;
    UpdateWindow();
}

void TfrmPhoto::DoButton(uint8_t id)
{
    switch (id) {
    case kBtnMenu:
        ShowMenu(true);
        break;
    case kBtnMaximize: {
        const bool maxed = !IsMaximized();
        // The mode is stored only in the options, and IsMaximized reads it back from there, so the
        // calls below already work with the new mode.
        if (VeltoOpts)
            VeltoOpts->SetPhotoMaxed(maxed);
        // The window shrinks and may no longer be under the mouse, in which case no leave event
        // would hide the controls. The next enterEvent shows them again.
        if (!maxed && !ControlsPinned && ControlsShown)
            ControlsShown = false;
        // Resizes the window, which has to happen before CenterOnMonitor uses its size.
        UpdateWindow();
        CenterOnMonitor();
        break;
    }
    case kBtnClose:
        CloseViewer();
        break;
    case kBtnPrevious:
        Navigate(true);
        break;
    case kBtnNext:
        Navigate(false);
        break;
    default:
        break;
    }
}

// ---- window ----

bool TfrmPhoto::IsMaximized() const
{
    return VeltoOpts != nullptr && VeltoOpts->Opts.PhotoMaxed.Value;
}

std::optional<QRect> TfrmPhoto::MonitorRect() const
{
    QScreen *screen = VeltoWork.GetMainWndMonitor ? VeltoWork.GetMainWndMonitor() : nullptr;
    if (screen == nullptr)
        return std::nullopt;
    return screen->geometry();
}

TPhotoFrame TfrmPhoto::Frame() const
{
    TPhotoFrame frame;
    // The frame of maximized mode would lie off the screen, where window managers do not let a
    // window reach: the window is the monitor and has no frame.
    if (MirnSkin && !IsMaximized()) {
        frame.MX = ScaleByDpi(MirnSkin->PhotoHInset);
        frame.MY = ScaleByDpi(MirnSkin->PhotoVInset);
    }
    frame.S = ScaleByDpi(60);
    frame.MinSide = MinSide;
    return frame;
}

QSize TfrmPhoto::GetFittedSize() const
{
    // While the first photo loads, Photo is empty and the window takes its least size. During a
    // later download Photo still holds the previous picture, so the window keeps its size until
    // the answer.
    return PhotoFittedSize(QSize(Photo.width(), Photo.height()), MonitorRect(),
                           ScreenPixelsPerInch());
}

void TfrmPhoto::SetTopmost(bool on)
{
    // UpdateWindow calls this every time, so an unchanged state must not reach the window system.
    if (on == Topmost)
        return;
    Topmost = on;
    // Changing the widget's flags would re-create and hide the window.
    if (QWindow *handle = windowHandle())
        handle->setFlag(Qt::WindowStaysOnTopHint, on);
    else
        setWindowFlag(Qt::WindowStaysOnTopHint, on);
}

void TfrmPhoto::UpdateWindow()
{
    if (!PhotoOpened || MenuOpen || DialogOpen)
        return;
    const bool maxed = IsMaximized();
    const QSize target = PhotoWindowSize(GetFittedSize(), MonitorRect(), maxed, Frame());
    if (target != size())
        resize(target);
    // Also follows a change of mode, since UpdateWindow runs after each one.
    SetTopmost(maxed);
    Render();
    // The mask is cut from size(), so it has to come after the resize.
    ApplyMask();
    update();
}

void TfrmPhoto::ApplyMask()
{
    // Without a compositing manager the transparent shadow would show black: the window is then
    // cut to its inner area. Only an X display can lack one.
    if (X11Display() == nullptr)
        return;
    // An empty region takes the mask away, so the shadow comes back once a compositing manager
    // runs.
    const QRegion inner =
        CompositingManagerRunning() ? QRegion() : QRegion(PhotoInnerRect(size(), Frame()));
    if (mask() != inner)
        setMask(inner);
}

void TfrmPhoto::CenterOnMonitor()
{
    if (const std::optional<QRect> monitor = MonitorRect())
        move(PhotoCentredPos(*monitor, size()));
}

void TfrmPhoto::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Source mode copies the alpha values too. Blending would lay the translucent shadow over the
    // previous frame, and it would grow darker with each paint.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const QImage picture = Surface.image();
    if (!picture.isNull())
        painter.drawImage(0, 0, picture);
}

void TfrmPhoto::closeEvent(QCloseEvent *event)
{
    // The event is refused so that closing by the desktop takes the same path as the close button,
    // including the message to the main window.
    event->ignore();
    CloseViewer();
}

// ---- input ----

void TfrmPhoto::keyPressEvent(QKeyEvent *event)
{
    // Other bits, such as the keypad's, are dropped, or they would spoil the comparison with
    // Control alone. Ctrl+Shift+C still does not count as Ctrl+C.
    const Qt::KeyboardModifiers mods =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    const bool ctrlOnly = mods == Qt::ControlModifier;
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Space:
        CloseViewer();
        break;
    case Qt::Key_Left:
        Navigate(true);
        break;
    case Qt::Key_Right:
        Navigate(false);
        break;
    case Qt::Key_C:
        if (!ctrlOnly)
            return QWidget::keyPressEvent(event);
        CopyPhoto();
        break;
    case Qt::Key_S:
        if (!ctrlOnly)
            return QWidget::keyPressEvent(event);
        SavePhoto();
        break;
    case Qt::Key_W:
        if (!ctrlOnly)
            return QWidget::keyPressEvent(event);
        CloseViewer();
        break;
    default:
        return QWidget::keyPressEvent(event);
    }
    // Touches only the event, not the window, which may have been freed while SavePhoto ran its
    // dialog.
    event->accept();
}

std::array<QRect, 5> TfrmPhoto::ButtonRects() const
{
    const TPhotoFrame frame = Frame();
    const auto bar = PhotoBarButtonRects(size(), frame, false);
    const auto arrows = PhotoArrowRects(size(), frame, IsMaximized());
    return {bar[0], bar[1], bar[2], arrows[0], arrows[1]};
}

bool TfrmPhoto::AnyButtonActive() const
{
    for (const TPhotoButton &b : Buttons)
        if (b.Pressed || b.Hot)
            return true;
    return false;
}

bool TfrmPhoto::PressButtons(QPoint at)
{
    const std::array<QRect, 5> rects = ButtonRects();
    bool changed = false;
    for (size_t i = 0; i < Buttons.size(); ++i)
        if (!Buttons[i].Disabled && rects[i].contains(at)) {
            Buttons[i].Pressed = true;
            changed = true;
        }
    return changed;
}

bool TfrmPhoto::HotTrackButtons(QPoint at)
{
    const std::array<QRect, 5> rects = ButtonRects();
    bool changed = false;
    for (size_t i = 0; i < Buttons.size(); ++i) {
        TPhotoButton &b = Buttons[i];
        const bool inside = rects[i].contains(at);
        // A disabled button cannot become hot, but a hot one is cleared when the mouse leaves it,
        // whatever its state.
        if (inside && !b.Hot && !b.Disabled) {
            b.Hot = true;
            changed = true;
        } else if (!inside && b.Hot) {
            b.Hot = false;
            changed = true;
        }
    }
    return changed;
}

bool TfrmPhoto::InControls(QPoint at) const
{
    const TPhotoFrame frame = Frame();
    const auto arrows = PhotoArrowRects(size(), frame, IsMaximized());
    return PhotoInfoBarRect(size(), frame, false).contains(at) || arrows[0].contains(at) ||
           arrows[1].contains(at);
}

void TfrmPhoto::enterEvent(QEnterEvent *)
{
    // After a double-click has pinned the controls, entering and leaving no longer change them.
    if (ControlsPinned)
        return;
    ControlsShown = true;
    UpdateWindow();
}

void TfrmPhoto::leaveEvent(QEvent *)
{
    // A maximized window covers its monitor, so the mouse leaves it only for another monitor or
    // window, and the controls stay.
    if (ControlsPinned || IsMaximized())
        return;
    bool changed = ControlsShown;
    ControlsShown = false;
    for (TPhotoButton &b : Buttons) {
        changed = changed || b.Hot;
        b.Hot = false;
    }
    if (changed)
        UpdateWindow();
}

void TfrmPhoto::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    LeftDown = true;
    DownPoint = event->position().toPoint();
    // In the second press of a double-click DblClickDown is set, so that press presses no button,
    // but it still records the point from which a drag may start.
    if (ControlsShown && !DblClickDown && PressButtons(DownPoint))
        UpdateWindow();
}

void TfrmPhoto::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    if (ControlsShown && HotTrackButtons(at))
        UpdateWindow();
    if (!LeftDown)
        return;
    const int distance = QApplication::startDragDistance();
    // Small movements are not a drag: the mouse has to go the desktop's drag distance along one
    // axis at least.
    if (std::abs(at.x() - DownPoint.x()) < distance && std::abs(at.y() - DownPoint.y()) < distance)
        return;
    // Cleared even when no move follows, so that one press is judged once and a drag begun on a
    // button does not later turn into a window move.
    LeftDown = false;
    if (!IsMaximized() && !AnyButtonActive())
        StartWindowMove(this, mapToGlobal(DownPoint));
}

void TfrmPhoto::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::RightButton) {
        if (!InControls(at))
            ShowMenu(false);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    DblClickDown = false;
    LeftDown = false;
    if (!ControlsShown)
        return;
    // Taken once before any action: the maximize button changes the layout, and the release has to
    // be judged by the one the user clicked on.
    const std::array<QRect, 5> rects = ButtonRects();
    const QPointer<TfrmPhoto> self(this);
    bool changed = false;
    for (size_t i = 0; i < Buttons.size(); ++i) {
        if (!Buttons[i].Pressed)
            continue;
        // Cleared before the action, so that an update or a menu inside it no longer finds the
        // button pressed.
        Buttons[i].Pressed = false;
        changed = true;
        if (rects[i].contains(at)) {
            DoButton(Buttons[i].Id);
            // A button's action may run a menu, whose event loop can free the window.
            if (!self)
                return;
        }
    }
    if (changed)
        UpdateWindow();
}

void TfrmPhoto::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    DblClickDown = true;
    const QPoint at = event->position().toPoint();
    // On the bar or the arrows a double-click is just two clicks. In maximized mode a double-click
    // can bring the controls in but not hide them.
    const bool ignored = ControlsShown && (IsMaximized() || InControls(at));
    if (!ignored) {
        ControlsPinned = true;
        ControlsShown = !ControlsShown;
        UpdateWindow();
    }
    // The second press of a double-click is still a press, as the desktop reports it.
    mousePressEvent(event);
}

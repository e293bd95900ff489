/*
 * Decides how a notification appears and keeps track of the program's own toast windows. A request
 * goes to the desktop's notifications if these are in use; otherwise the free functions compute a
 * column of places in the chosen corner, and a new window takes the first free one. Windows_ holds
 * guarded pointers to windows without a parent, and a listed window keeps its place until
 * PurgeClosed or CloseAll removes it. The sound is requested separately from the display.
 */
#include "shell/toasts_man.h"

#include "foundation/misc_utils.h"
#include "foundation/work_record.h"
#include "platform/dpi_scale.h"
#include "shell/sound_man.h"
#include "shell/system_toasts.h"
#include "shell/toast_window.h"
#include "store/velto_opts.h"

#include <QScreen>

namespace
{

bool IsBottomCorner(int32_t corner)
{
    return corner == 0 || corner == 2;
}

bool IsRightCorner(int32_t corner)
{
    return corner == 0 || corner == 1;
}

} // namespace

// Bottom is the exclusive edge, hence computed from the height and not from QRect::bottom(). With
// a work area from 0 to 1040, height 70 and gap 20, a bottom corner gives 950, 860 and so on down
// to 50, and a top corner 20, 110 and so on up to 920. An area that is too low gives an empty
// list.
QList<int32_t> BuildToastSlots(const QRect &workArea, int32_t corner, int32_t height, int32_t gap)
{
    QList<int32_t> places;
    const int32_t top = workArea.top();
    const int32_t bottom = workArea.top() + workArea.height();
    if (IsBottomCorner(ValidToastAlign(corner))) {
        for (int32_t y = bottom - gap - height; y > top; y -= gap + height)
            places << y;
    } else {
        for (int32_t y = top + gap; y + gap + height < bottom; y += height + gap)
            places << y;
    }
    return places;
}

// Only vertical positions are compared, and only the top of the place, which suits windows
// standing on the same grid. A window at 950 with height 70 and gap 20 takes 950 to 1039, so the
// place at 860 is free. A window still sliding in already has its full height and counts fully.
bool IsToastSlotFree(int32_t y, const QList<QRect> &windows, int32_t gap)
{
    for (const QRect &bounds : windows) {
        const int32_t bottom = bounds.top() + bounds.height() + gap;
        if (bounds.top() <= y && y < bottom)
            return false;
    }
    return true;
}

std::optional<QPoint> FindFreeToastSlot(const QRect &workArea, int32_t corner,
                                        const QList<QRect> &windows, int32_t width, int32_t height,
                                        int32_t gap)
{
    corner = ValidToastAlign(corner);
    // The right side subtracts the window's width from the exclusive edge: 0 + 1920 - 340 = 1580.
    const int32_t x =
        IsRightCorner(corner) ? workArea.left() + workArea.width() - width : workArea.left();
    for (const int32_t y : BuildToastSlots(workArea, corner, height, gap))
        if (IsToastSlotFree(y, windows, gap))
            return QPoint(x, y);
    return std::nullopt;
}

TToastsMan::TToastsMan(QDBusConnection bus)
    : Toasts10_(std::make_unique<TToastsTen>(std::move(bus)))
{
}

// The toast windows have no parent and the list doesn't own them, so they would outlive the
// manager without this.
TToastsMan::~TToastsMan()
{
    CloseAll();
}

// If the style is chosen but the desktop's notifications aren't ready, this is false and the
// callers fall back to own windows.
bool TToastsMan::UseSystemToasts() const
{
    return Toasts10_ && Toasts10_->Ready() && VeltoOpts &&
           VeltoOpts->Opts.CurToast.Value == kSystemToastStyle;
}

void TToastsMan::RequestSound()
{
    if (VeltoOpts && VeltoOpts->Opts.PlaySound.Value && SoundMan)
        SoundMan->Request(kToastSound);
}

std::optional<QPoint> TToastsMan::FindFreeSlot() const
{
    QScreen *monitor = VeltoWork.GetMainWndMonitor ? VeltoWork.GetMainWndMonitor() : nullptr;
    if (!monitor)
        return std::nullopt;
    // Windows that are fading out still count, since they remain in the list until they are
    // purged.
    QList<QRect> taken;
    for (const QPointer<TfrmToast> &window : Windows_)
        if (window)
            taken << window->geometry();
    const int32_t corner = VeltoOpts ? VeltoOpts->Opts.ToastAlign.Value : 0;
    return FindFreeToastSlot(monitor->availableGeometry(), corner, taken,
                             ScaleByDpi(TfrmToast::kWidth), ScaleByDpi(TfrmToast::kHeight),
                             ScaleByDpi(kGap));
}

TfrmToast *TToastsMan::FindToastWindow(int64_t peerId) const
{
    for (const QPointer<TfrmToast> &window : Windows_)
        if (window && window->Info.Kind == TToastInfo::kMessage && window->Info.PeerId == peerId)
            return window;
    return nullptr;
}

// The order is fixed: ApplyTheme reads Info.Kind, and ShowAt looks up avatars by the ids in Info,
// so Info is filled in first.
void TToastsMan::NewToastWindow(uint8_t kind, int64_t peerId, int64_t fromId, const QString &title,
                                const QString &text, QPoint position)
{
    auto *window = new TfrmToast;
    Windows_ << window;
    window->Info.Kind = kind;
    window->Info.PeerId = peerId;
    window->Info.FromId = fromId;
    window->Info.Title = title;
    window->Info.Text = text;
    window->ApplyTheme();
    window->ShowAt(position);
}

void TToastsMan::ShowInfo(const QString &title, const QString &text)
{
    if (UseSystemToasts()) {
        Toasts10_->ShowInfo(title, text);
    } else if (const std::optional<QPoint> place = FindFreeSlot();
               place && !VeltoWork.SessionLocked) {
        NewToastWindow(TToastInfo::kInformation, 0, 0, title, text, *place);
    }
    // Requested even if nothing could be shown, for example with the session locked or no place
    // free.
    RequestSound();
}

// While the conversation has a window, even one that is fading, a further message opens no second
// one and doesn't change the text shown; it only asks for the sound.
void TToastsMan::ShowMessage(int64_t peerId, int64_t fromId, const QString &text)
{
    if (UseSystemToasts()) {
        Toasts10_->ShowMessage(peerId, fromId, text);
    } else if (const std::optional<QPoint> place = FindFreeSlot();
               place && !VeltoWork.SessionLocked && !FindToastWindow(peerId)) {
        NewToastWindow(TToastInfo::kMessage, peerId, fromId, QString(), text, *place);
    }
    RequestSound();
}

void TToastsMan::RemoveToastsOf(int64_t peerId)
{
    TfrmToast *window = FindToastWindow(peerId);
    // The program's own reason fades the window without a click report to the main window.
    if (window && window->Info.State == TToastInfo::stShown)
        window->Dismiss(TToastInfo::rsProgram);
    // Doesn't ask which style is chosen now, so notifications shown before a change of style are
    // removed too.
    if (Toasts10_ && Toasts10_->Ready())
        Toasts10_->RemoveForPeer(peerId);
}

void TToastsMan::AvatarChanged(int64_t id)
{
    for (const QPointer<TfrmToast> &window : Windows_)
        if (window && window->Info.Kind == TToastInfo::kMessage &&
            (window->Info.PeerId == id || window->Info.FromId == id))
            window->RefreshAvatars(true);
}

void TToastsMan::PurgeClosed()
{
    // Runs backwards because removeAt shifts the later entries down. Entries whose window is
    // already gone are null and are removed as well.
    for (qsizetype i = Windows_.size() - 1; i >= 0; --i) {
        TfrmToast *window = Windows_[i];
        if (window && window->Info.State != TToastInfo::stClosed)
            continue;
        Windows_.removeAt(i);
        if (window)
            window->Discard();
    }
}

void TToastsMan::CloseAll()
{
    // Called from inside a toast's own click report too: the windows are freed later.
    const QList<QPointer<TfrmToast>> windows = std::move(Windows_);
    // The member list is emptied before the first Discard, so lookups no longer find these
    // windows; the local copy keeps them reachable for the loop.
    Windows_.clear();
    for (const QPointer<TfrmToast> &window : windows)
        if (window)
            window->Discard();
    if (Toasts10_)
        Toasts10_->HideAll();
}

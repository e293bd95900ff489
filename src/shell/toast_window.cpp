/*
 * Runs one notification window from slide-in to fade-out, driven by two timers and the mouse.
 * ShowAt opens it one pixel wide, AnimStep widens it, and the stay timer then counts until
 * StayTimeout dismisses it or grants more time. Dismiss switches the state to closing, after which
 * the same AnimStep lowers the opacity and finally reports the end to the main window. Info.State
 * decides what a tick or a mouse event may do, so the state changes before the timer or message
 * that depends on it. Info has to be filled in before ApplyTheme and ShowAt, because colours,
 * avatars and painting all read it.
 */
#include "shell/toast_window.h"

#include "client/exchanger.h"
#include "client/user_cache.h"
#include "controls/mirn_panel.h"
#include "controls/paint_helpers.h"
#include "controls/skin.h"
#include "foundation/message_bus.h"
#include "foundation/misc_utils.h"
#include "foundation/vk_constants.h"
#include "platform/canvas.h"
#include "platform/default_font.h"
#include "platform/dpi_scale.h"
#include "platform/window_placement.h"
#include "render/avatars.h"
#include "render/msg_render.h"
#include "store/velto_opts.h"

#include <QMouseEvent>
#include <QTimerEvent>

namespace
{

// Left, top and exclusive right and bottom edges.
QRect Edges(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    // QRect::right() and bottom() name the last pixel inside, so sizes are taken from the
    // differences: Edges(0, 0, 70, 70) covers pixels 0 to 69 and its right() is 69.
    return QRect(QPoint(left, top), QSize(right - left, bottom - top));
}

constexpr uint8_t kRichTextFlags =
    TMsgRender::rfSingleLine | TMsgRender::rfCenterV | TMsgRender::rfEmoji;
// DT_NOPREFIX keeps an ampersand in the text as a character, and DT_END_ELLIPSIS shortens a line
// that is too long for its rectangle.
constexpr uint32_t kPlainLineFlags =
    DT_SINGLELINE | DT_VCENTER | DT_NOCLIP | DT_NOPREFIX | DT_END_ELLIPSIS;

// One line of text; the renderer draws emoji as pictures when it exists.
void DrawLine(Canvas &canvas, const QRect &rect, const QString &text)
{
    if (MsgRender) {
        MsgRender->DrawRichText(canvas, rect, text, kRichTextFlags, nullptr);
    } else {
        QRect r = rect;
        canvas.drawText(text, r, kPlainLineFlags);
    }
}

} // namespace

// The panel that shows the toast and takes its mouse input for the window.
class TToastPanel : public TMirnPanel
{
public:
    TToastPanel(QWidget *parent, TfrmToast &owner) : TMirnPanel(parent), Owner(owner)
    {
        // Without tracking, Qt sends move events only while a button is held, and the close mark
        // could not light up under a resting pointer.
        setMouseTracking(true);
        OnPaint = [this](TMirnCustomPanel *, Canvas &canvas) { Owner.PanelPaint(canvas); };
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        // The panel fills the window from its top-left corner, so its positions can be compared
        // directly with the layout rectangles.
        Owner.PanelMouseDown(event->button(), event->position().toPoint());
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        Owner.PanelMouseMove(event->position().toPoint());
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        Owner.PanelMouseUp(event->button(), event->position().toPoint());
    }
    void leaveEvent(QEvent *) override { Owner.PanelMouseLeave(); }

private:
    TfrmToast &Owner;
};

TfrmToast::TfrmToast() : TMirnForm(nullptr, bsNone, 0)
{
    // A notification never takes the focus, and the window manager neither places nor frames
    // it, so the slide-in geometry is exact.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                   Qt::WindowDoesNotAcceptFocus | Qt::BypassWindowManagerHint);
    setAttribute(Qt::WA_ShowWithoutActivating);
    DisableTouchGestures(this);
    resize(ScaleByDpi(kWidth), ScaleByDpi(kHeight));
    PanelContainer = new TMirnPanel(this);
    PanelContainer->SetAlign(alClient);
    PanelToast = new TToastPanel(PanelContainer, *this);
    PanelToast->SetAlign(alClient);
    // Qt no longer clears the panel before a paint event, so the painting itself has to cover the
    // old contents.
    PanelToast->setAttribute(Qt::WA_OpaquePaintEvent);
    SetAlpha(254);
}

TfrmToast::~TfrmToast()
{
    AnimTimer.Stop();
    StayTimer.Stop();
}

// Corners 0 and 1 are the right-hand ones; without options the corner counts as 0. ShowAt and
// AnimStep both ask here, and they must agree on which edge stays fixed.
bool TfrmToast::RightAligned() const
{
    const int32_t align = ValidToastAlign(VeltoOpts ? VeltoOpts->Opts.ToastAlign.Value : 0);
    return align == 0 || align == 1;
}

void TfrmToast::SetAlpha(int32_t value)
{
    // The whole number is kept because the fade counts down from it; Qt gets the same value as a
    // fraction, for example 254 / 255, about 0.996.
    AlphaBlendValue = value;
    setWindowOpacity(value / 255.0);
}

// Info.Kind picks between the message and notice colours. Without a skin, the colours and the
// opacity keep the values they had.
void TfrmToast::ApplyTheme()
{
    const int32_t themeNo = VeltoOpts ? VeltoOpts->Opts.CurToast.Value : 0;
    const TSkinToast *theme = MirnSkin ? MirnSkin->Toasts.GetToast(themeNo) : nullptr;
    // Style 2 (the desktop's notifications) has no theme of its own; its windows are used when
    // the desktop has no notification server, and without colours their text would not show.
    if (!theme && MirnSkin)
        theme = MirnSkin->Toasts.GetToast(0);
    PanelContainer->BorderLeft = PanelContainer->BorderTop = PanelContainer->BorderRight =
        PanelContainer->BorderBottom = FrameInset;
    if (theme) {
        const bool message = Info.Kind == TToastInfo::kMessage;
        PanelContainer->SetColor(theme->Background);
        PanelToast->SetColor(theme->Background);
        PanelContainer->BorderColor = theme->Border;
        SetAlpha(theme->Alpha);
        TitleColor = message ? theme->MessageTitle : theme->NoticeTitle;
        TextColor = message ? theme->MessageText : theme->NoticeText;
        CloseHotColor = theme->CloseHot;
        CloseDownColor = theme->ClosePressed;
    }
    // This follows the chosen style number, not the theme actually used, so a style that fell back
    // to theme 0 gets variant 4.
    BadgeVariant = themeNo == 1 ? 5 : 4;
    // With a compositing desktop the container draws no inner margin.
    PanelContainer->SetPadding(TMargins{0, 0, 0, 0});
    PanelContainer->update();
}

// The position is the top-left corner of the full-size window. On the right side the first strip
// sits on the last column of that place: with x = 1580 and a width of 340 it starts at 1919.
void TfrmToast::ShowAt(QPoint position)
{
    const int32_t fullWidth = ScaleByDpi(kWidth);
    const int32_t left = RightAligned() ? position.x() + fullWidth - 1 : position.x();
    setGeometry(left, position.y(), 1, ScaleByDpi(kHeight));
    // No repaint is asked for, since the first paint after show() uses whatever was found here.
    RefreshAvatars(false);
    show();
    // AnimStep stops its timer in states it doesn't know, so the state is set before the timer
    // starts.
    Info.State = TToastInfo::stShown;
    AnimTimer.Start(this, kAnimTimerId, kAnimInterval);
}

// Only the first call counts; a window that is already closing or closed keeps its reason and is
// not reported twice.
void TfrmToast::Dismiss(uint8_t reason)
{
    if (Info.State == TToastInfo::stClosing || Info.State == TToastInfo::stClosed)
        return;
    Info.State = TToastInfo::stClosing;
    // This may come while the window is still sliding in. The next tick then finds the closing
    // state and fades from the width reached so far.
    AnimTimer.Start(this, kAnimTimerId, kAnimInterval);
    // The reason has to be in Info before Info is copied for the main window.
    Info.Reason = reason;
    if (reason != TToastInfo::rsProgram) {
        VeltoWork.ToastClick = Info;
        // The handler may reset the session, which discards this window: it is freed later,
        // and nothing here touches it after the call.
        SendToMainWnd(AM_TOASTCLICKED, 0);
    }
}

// The closed state turns a later Dismiss into a no-op. Deletion is deferred because this can run
// inside the window's own Dismiss, while that call is still on the stack.
void TfrmToast::Discard()
{
    AnimTimer.Stop();
    StayTimer.Stop();
    Info.State = TToastInfo::stClosed;
    hide();
    deleteLater();
}

// One tick of the slide or of the fade, depending on the state. At 96 DPI the width goes 1, 91,
// 181, 271, 340, so the fourth tick ends the slide.
void TfrmToast::AnimStep()
{
    switch (Info.State) {
    case TToastInfo::stShown: {
        const int32_t fullWidth = ScaleByDpi(kWidth);
        QRect bounds = geometry();
        if (bounds.width() < fullWidth) {
            // The last step is cut to what is left, 69 instead of 90 in that example, so the
            // window never grows past its full width.
            const int32_t step = qMin(ScaleByDpi(kSlideStep), fullWidth - bounds.width());
            // setLeft keeps the right edge in place, so the window grows to the left; setWidth
            // keeps the left edge and grows to the right.
            if (RightAligned())
                bounds.setLeft(bounds.left() - step);
            else
                bounds.setWidth(bounds.width() + step);
            setGeometry(bounds);
        }
        // Checked after the step, so the tick that reaches full width also starts the stay time.
        // Stopping the animation timer is what lets MouseIgnored accept input.
        if (bounds.width() >= fullWidth) {
            AnimTimer.Stop();
            StayTimer.Start(this, kStayTimerId, kStayTime);
        }
        break;
    }
    case TToastInfo::stClosing:
        // From 254 in steps of 12, twenty ticks bring the value to 14; the next tick finds it no
        // longer above 15 and hides the window.
        if (AlphaBlendValue > kFadeEnd) {
            SetAlpha(AlphaBlendValue - kFadeStep);
        } else {
            AnimTimer.Stop();
            hide();
            // The state comes before the message because the manager's PurgeClosed drops only
            // windows that are already marked closed.
            Info.State = TToastInfo::stClosed;
            PostToMainWnd(AM_TOASTCLOSED, 0);
        }
        break;
    default:
        AnimTimer.Stop();
        break;
    }
}

void TfrmToast::StayTimeout()
{
    // Stopped first, so that each run is a single shot which is started again only on purpose.
    StayTimer.Stop();
    // Dismiss leaves the stay timer running, so a tick can arrive during the fade; it must not act
    // then.
    if (Info.State != TToastInfo::stShown)
        return;
    // A pointer over the window, or a press held on the close mark, extends the stay only while
    // the user is active. Otherwise a pointer left there would keep the toast open for as long as
    // the user is away.
    if (!VeltoWork.UserIdle && (CloseDown || IsMouseOver()))
        StayTimer.Start(this, kStayTimerId, kStayLonger);
    else
        Dismiss(TToastInfo::rsTimedOut);
}

// Looks up only pictures that are still missing; pointers found earlier are kept. ShowAt makes the
// first attempt, and the manager calls again when a picture arrives.
void TfrmToast::RefreshAvatars(bool repaint)
{
    if (Info.Kind != TToastInfo::kMessage || !VeltoAvatars)
        return;
    bool found = false;
    if (!Avatar) {
        Avatar = VeltoAvatars->GetAvatar(Info.PeerId);
        found = Avatar != nullptr;
    }
    // Only a chat's toast draws a second, small picture, so other peers need no sender lookup.
    if (IsChatPeer(Info.PeerId) && !SenderAvatar) {
        SenderAvatar = VeltoAvatars->GetAvatar(Info.FromId);
        found = found || SenderAvatar != nullptr;
    }
    if (repaint && found)
        PanelToast->update();
}

// The ids are those given to the timers' Start calls. Once the program is closing, ticks go to the
// base class and no longer move or dismiss the window.
bool TfrmToast::event(QEvent *event)
{
    if (event->type() == QEvent::Timer && !VeltoWork.Closing) {
        const int id = static_cast<QTimerEvent *>(event)->timerId();
        if (id == kAnimTimerId) {
            AnimStep();
            return true;
        }
        if (id == kStayTimerId) {
            StayTimeout();
            return true;
        }
    }
    return TMirnForm::event(event);
}

QRect TfrmToast::PictureRect() const
{
    const int32_t h = ScaleByDpi(kHeight);
    return Edges(0, 0, h, h);
}

// At 96 DPI this is x 314 to 330 and y 10 to 26, right and bottom exclusive.
QRect TfrmToast::CloseRect() const
{
    const int32_t w = ScaleByDpi(kWidth), m = ScaleByDpi(kMargin), c = ScaleByDpi(kCloseSize);
    return Edges(w - m - c, m, w - m, m + c);
}

// The line between picture and close mark in the upper half. At 96 DPI it spans x 72 to 299 and y
// 2 to 37; the shift of 2 pixels is not scaled.
QRect TfrmToast::HeadingRect() const
{
    const int32_t m = ScaleByDpi(kMargin);
    const QRect close = CloseRect();
    return Edges(PictureRect().right() + 1 + 2, 0, close.left() - (m + m / 2),
                 ScaleByDpi(kHeight) / 2)
        .translated(0, 2);
}

// Takes the heading's downward shift back before adding its own upward one. At 96 DPI it gives x
// 72 to 330 and y 29 to 64, so the line can run on below the close mark, which ends at 26.
QRect TfrmToast::BodyRect() const
{
    const QRect heading = HeadingRect().translated(0, -2);
    return Edges(heading.left(), heading.bottom() + 1, ScaleByDpi(kWidth) - ScaleByDpi(kMargin),
                 ScaleByDpi(kHeight))
        .translated(0, -6);
}

// Input counts only while the window stands still and open: the animation timer is active during
// the slide, and the state is no longer shown during the fade.
bool TfrmToast::MouseIgnored() const
{
    return Info.State != TToastInfo::stShown || AnimTimer.Active;
}

void TfrmToast::PanelMouseDown(Qt::MouseButton button, QPoint pos)
{
    if (MouseIgnored())
        return;
    if (button == Qt::LeftButton && CloseRect().contains(pos)) {
        CloseDown = true;
        PanelToast->update();
    }
}

void TfrmToast::PanelMouseMove(QPoint pos)
{
    if (MouseIgnored())
        return;
    const bool hot = CloseRect().contains(pos);
    // Moves come often, so a repaint is asked for only when the pointer crosses the mark's border.
    if (hot != CloseHot) {
        CloseHot = hot;
        PanelToast->update();
    }
}

void TfrmToast::PanelMouseLeave()
{
    if (MouseIgnored() || !CloseHot)
        return;
    CloseHot = false;
    PanelToast->update();
}

// A left release closes only if the press began on the mark and ends on it. Pressing the mark and
// letting go elsewhere counts as a click on the toast, as does a press outside it that ends on the
// mark. Other buttons close.
void TfrmToast::PanelMouseUp(Qt::MouseButton button, QPoint pos)
{
    if (MouseIgnored())
        return;
    uint8_t reason = TToastInfo::rsClosed;
    if (button == Qt::LeftButton) {
        reason =
            CloseDown && CloseRect().contains(pos) ? TToastInfo::rsClosed : TToastInfo::rsClicked;
        if (CloseDown) {
            CloseDown = false;
            PanelToast->update();
        }
    }
    // Comes last because the report it sends may discard this window.
    Dismiss(reason);
}

void TfrmToast::PanelPaint(Canvas &canvas)
{
    // The highlight is filled first so that the mark is drawn over it; the pressed colour wins
    // over the hover colour.
    const QRect close = CloseRect();
    if (CloseDown)
        canvas.fillRect(close, CloseDownColor);
    else if (CloseHot)
        canvas.fillRect(close, CloseHotColor);
    if (MirnSkin)
        MirnSkin->DrawSkinElement(canvas, close, &MirnSkin->Toasts.CloseRect, 255);
    PaintPicture(canvas);

    canvas.setBrushClear();
    canvas.setFont(DefaultFontName(), ScaleByDpi(16));
    canvas.setFontColor(TitleColor);
    // A message toast carries no title of its own; the peer's name is looked up at each paint.
    const QString title = Info.Kind == TToastInfo::kInformation
                              ? Info.Title
                              : (Exchanger ? Exchanger->GetPeerName(Info.PeerId) : QString());
    DrawLine(canvas, HeadingRect(), title);
    PaintBody(canvas);
}

void TfrmToast::PaintPicture(Canvas &canvas)
{
    if (!MirnSkin)
        return;
    const QRect square = PictureRect();
    if (Info.Kind == TToastInfo::kInformation) {
        const TSkinRect *logo = &MirnSkin->AppLogo;
        MirnSkin->DrawSkinElement(canvas, CenteredIn(square, MirnSkin->GetSkinRect(logo).size()),
                                  logo, 255);
        return;
    }
    const QRect big = CenteredIn(square, MirnSkin->GetSkinRect(&MirnSkin->AvatarMaskBig).size());
    if (VeltoAvatars) {
        // A missing picture is replaced only for this paint. Avatar stays null, so RefreshAvatars
        // keeps looking for the real one.
        const TAvatarSlot *slot = Avatar;
        if (!slot)
            slot = IsChatPeer(Info.PeerId) || IsGroupPeer(Info.PeerId)
                       ? VeltoAvatars->GetChatPlaceholder(Info.PeerId)
                       : VeltoAvatars->UserPlaceholder();
        VeltoAvatars->DrawAvatar(canvas, big, slot, 0, 255);
    }
    TUserCacheItem user;
    // The order matters: user is filled by TryGet, and its online state is read only after that
    // succeeded.
    if (!IsChatPeer(Info.PeerId) && Exchanger &&
        Exchanger->UserCache->TryGet(Info.PeerId, user, false) && user.Online.Online)
        MirnSkin->DrawOnlineBadge(canvas, big, 0, user.Online.Mobile, BadgeVariant, 255);
}

void TfrmToast::PaintBody(Canvas &canvas)
{
    canvas.setBrushClear();
    canvas.setFont(DefaultFontName(), ScaleByDpi(14));
    canvas.setFontColor(TextColor);
    QRect body = BodyRect();
    if (Info.Kind == TToastInfo::kInformation) {
        canvas.drawText(Info.Text, body, kPlainLineFlags);
        return;
    }
    if (IsChatPeer(Info.PeerId)) {
        // In a chat the sender's small picture stands before the text. At 96 DPI the square starts
        // at x 70, is 35 wide like the line is high, and the text begins at 107.
        QRect square = body.translated(-ScaleByDpi(2), ScaleByDpi(1));
        square.setWidth(square.height());
        if (VeltoAvatars && MirnSkin) {
            const TAvatarSlot *slot = SenderAvatar ? SenderAvatar : VeltoAvatars->UserPlaceholder();
            const QSize small = MirnSkin->GetSkinRect(&MirnSkin->AvatarMaskSmall).size();
            VeltoAvatars->DrawAvatar(canvas, CenteredIn(square, small), slot, 2, 255);
        }
        // setLeft keeps the right edge, so the text gets narrower instead of moving out of the
        // window. The room is left free even when no picture could be drawn.
        body.setLeft(square.left() + square.width() + ScaleByDpi(2));
    }
    DrawLine(canvas, body, Info.Text);
}

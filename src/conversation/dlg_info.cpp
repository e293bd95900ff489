/*
 * Draws and drives the bar over the message view for one open peer. SetPeer reads the records from
 * the local database at once, then a delayed timer asks the server for what is missing or stale,
 * and ChatInfoLoaded reads the database again. Online and typing state is not kept here but looked
 * up in the user cache at each paint and hint, so news about it merely requests a repaint.
 * Painting and hints share one computed layout, which keeps what is drawn and what the mouse hits
 * in step.
 */
#include "conversation/dlg_info.h"

#include "client/exchanger.h"
#include "client/methods_vk.h"
#include "client/user_cache.h"
#include "controls/align_controls.h"
#include "controls/mirn_button.h"
#include "controls/mirn_panel.h"
#include "controls/skin.h"
#include "foundation/display_format.h"
#include "foundation/dpi_metrics.h"
#include "foundation/lang_strings.h"
#include "foundation/message_bus.h"
#include "foundation/record_lists.h"
#include "foundation/text_utils.h"
#include "foundation/time_utils.h"
#include "foundation/timers.h"
#include "foundation/vk_constants.h"
#include "foundation/work_record.h"
#include "platform/default_font.h"
#include "platform/dpi_scale.h"
#include "render/avatars.h"
#include "render/msg_render.h"
#include "store/base_sql.h"

#include <algorithm>

namespace
{

constexpr uint8_t kRichLine =
    TMsgRender::rfSingleLine | TMsgRender::rfCenterV | TMsgRender::rfEmoji;
constexpr uint32_t kLineFormat = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX;
// Measures the room kept before the names while someone types. The widest frame has three circles,
// so the text keeps a fixed start and does not jump between frames.
const QString kDotsWidthText = QStringLiteral("\u25CF\u25CF\u25CF\u25CF");
// Lines of the hint over the last member slot.
constexpr int kHintLines = 30;

TUserCache *Users()
{
    return Exchanger ? Exchanger->UserCache.get() : nullptr;
}

// On false the item must not be used. That covers a missing cache as well as an unknown user, so
// callers need no separate test.
bool CachedUser(int64_t userId, TUserCacheItem &item, bool needName)
{
    const TUserCache *users = Users();
    return users && users->TryGet(userId, item, needName);
}

QString FullName(const TUserVK &user)
{
    return user.FirstName + QLatin1Char(' ') + user.LastName;
}

} // namespace

// Takes the button's space off the right, then divides the rest into picture, text and, for chats,
// member strip. The bottom coordinate also serves as the picture box's right edge, which suits a
// client rectangle starting at 0, 0: a height of 50 at scale 1 gives x 8 to 49 and y 0 to 49.
TDlgInfoLayout ComputeDlgInfoLayout(const QRect &client, int32_t infoSpace, int32_t members)
{
    TDlgInfoLayout layout;
    QRect c = client;
    c.setRight(c.right() - infoSpace);
    c.setLeft(c.left() + ScaleByDpi(8));
    layout.AvatarBox = QRect(QPoint(c.left(), c.top()), QPoint(c.bottom(), c.bottom()));
    QRect text = c;
    text.setLeft(c.bottom());
    text.adjust(ScaleByDpi(8), ScaleByDpi(4), -ScaleByDpi(4), -ScaleByDpi(4));
    layout.TextBox = text;
    if (members < 0)
        return layout;
    layout.Step = AvatarSizeSmall() + ScaleByDpi(6);
    const QRect inner = c.adjusted(0, ScaleByDpi(4), 0, -ScaleByDpi(4));
    // A narrow window leaves no room for any slot, never a negative number of them.
    const int32_t room = c.width() / 2 - ScaleByDpi(80);
    // Example at scale 1 with small pictures of 30, so a step of 36: a client 600 wide with 40 for
    // the button leaves 552, half of it less 80 is 196, and 196 / 36 gives 5 slots. Three members
    // would give 3.
    layout.Slots = std::clamp(room / layout.Step, 0, members);
    const int32_t width = layout.Step * layout.Slots;
    const int32_t bandTop = inner.top() + (inner.height() - AvatarSizeSmall()) / 2;
    // The + 1 is needed because QRect::right() is the last pixel inside. In the example the strip
    // starts at 560 - 180 = 380 and the text ends at 359, 20 pixels before it.
    layout.Strip = QRect(c.right() + 1 - width, bandTop, width, AvatarSizeSmall());
    layout.TextBox.setRight(layout.Strip.left() - ScaleByDpi(20) - 1);
    return layout;
}

TDlgInfoHelper::TDlgInfoHelper(TMirnPanel *panel, TMirnButton *btnInfo, TMirnButton *btnMenuDelete,
                               TMirnButton *btnMenuReply, TMirnButton *btnMenuFwd,
                               TMirnButton *btnMenuCancel)
    : BtnMenuCancel(btnMenuCancel), BtnMenuDelete(btnMenuDelete), BtnMenuFwd(btnMenuFwd),
      BtnInfo(btnInfo), BtnMenuReply(btnMenuReply), Panel(panel)
{
    if (MultiTimers) {
        RefreshTimer =
            MultiTimers->Add([this](TMultiTimers *) { RefreshFromServer(); }, kRefreshDelay);
        // Both timers start parked: SetPeer sets this one going for a single refresh,
        // SetTypingAnimation starts and stops the other.
        MultiTimers->Enable(RefreshTimer, false);
        TypingTimer = MultiTimers->Add([this](TMultiTimers *) { TypingTick(); }, kTypingInterval);
        MultiTimers->Enable(TypingTimer, false);
    }
    if (TAlignHost *host = TAlignHost::Of(Panel)) {
        host->OnAlignPosition = [this](QWidget *control, int &left, int &top, int &width,
                                       int &height, const QRect &alignRect) {
            PlaceButton(control, left, top, width, height, alignRect);
        };
    }
    Panel->OnPaint = [this](TMirnCustomPanel *, Canvas &canvas) { Paint(canvas); };
    Panel->OnGetHint = [this](TMirnCustomPanel *, QPoint pt, QString &text, int64_t &id) {
        GetHint(pt, text, id);
    };
    Panel->ShowHint = true;
    const std::pair<TMirnButton *, int32_t> commands[] = {
        {BtnInfo, 1}, {BtnMenuCancel, 2}, {BtnMenuDelete, 3}, {BtnMenuReply, 4}, {BtnMenuFwd, 5}};
    for (const auto &[button, command] : commands) {
        // The lambda captures this copy because C++17 does not allow capturing a structured
        // binding.
        const int32_t c = command;
        button->OnClick = [c](QObject *) { SendToMainWnd(AM_HEADERCOMMAND, uint64_t(c)); };
    }
    LayoutButtons();
}

TDlgInfoHelper::~TDlgInfoHelper()
{
    // The widgets may be destroyed before this object; the guarded pointers are then null and
    // skipped. Whatever still lives must lose its handlers, or a later paint or tick would call
    // into freed memory.
    if (MultiTimers) {
        MultiTimers->Remove(RefreshTimer);
        MultiTimers->Remove(TypingTimer);
    }
    for (TMirnButton *button : {BtnInfo.data(), BtnMenuCancel.data(), BtnMenuDelete.data(),
                                BtnMenuReply.data(), BtnMenuFwd.data()}) {
        if (button)
            button->OnClick = nullptr;
    }
    if (Panel) {
        Panel->OnPaint = nullptr;
        Panel->OnGetHint = nullptr;
        if (TAlignHost *host = TAlignHost::Of(Panel))
            host->OnAlignPosition = nullptr;
    }
}

bool TDlgInfoHelper::IsChatInactive() const
{
    return IsChatPeer(OpenPeer_) && (Chat_.Flags & (kChatUserKicked | kChatUserLeft)) != 0;
}

// Switches the bar, with 0 for no conversation. The selection count is reset and the records are
// loaded before LayoutButtons, which depends on both. Reopening the same peer keeps the selection
// and makes PrevPeer equal to OpenPeer.
void TDlgInfoHelper::SetPeer(int64_t peerId, bool force)
{
    PrevPeer_ = OpenPeer_;
    OpenPeer_ = peerId;
    if (PrevPeer_ != peerId)
        SelectedCount_ = 0;
    if (MultiTimers)
        MultiTimers->Enable(RefreshTimer, false);
    if (peerId == 0) {
        // Nothing may keep pictures of a conversation that is gone: an account switch frees them.
        PeerAvatar = nullptr;
        Members_.clear();
        Chat_ = TChatVK();
        User = TUserVK();
        LayoutButtons();
        return;
    }
    ForceRefresh = force;
    LoadPeer();
    LayoutButtons();
    if (MultiTimers)
        MultiTimers->Enable(RefreshTimer, true);
}

// Clears the earlier records first so that no field of the former peer survives. Without a stored
// record PeerAvatar stays null, and Paint then draws a placeholder.
void TDlgInfoHelper::LoadPeer()
{
    Members_.clear();
    User = TUserVK();
    Chat_ = TChatVK();
    bool found = false;
    if (BaseSQL) {
        if (IsChatPeer(OpenPeer_)) {
            found = BaseSQL->GetChat(PeerIdToChatId(OpenPeer_), Chat_);
            for (const TChatUserVK &member : Chat_.Users) {
                // The account's own entry gets no picture but stays in Chat_.Users: with 5 stored
                // users, the account among them, the strip has 4 members while the second line
                // counts 5.
                if (member.UserId == AccData.User.Id)
                    continue;
                Members_.push_back({member.UserId, VeltoAvatars
                                                       ? VeltoAvatars->GetAvatar(member.UserId)
                                                       : nullptr});
            }
        } else {
            found = BaseSQL->GetUser(OpenPeer_, User);
        }
    }
    PeerAvatar = found && VeltoAvatars ? VeltoAvatars->GetAvatar(OpenPeer_) : nullptr;
    if (Panel)
        Panel->update();
}

// The timer runs this once per SetPeer, as it is stopped before anything else. ForceRefresh
// overrides the tests for a chat already read in full and for a record still fresh, and is used up
// by one run.
void TDlgInfoHelper::RefreshFromServer()
{
    if (MultiTimers)
        MultiTimers->Enable(RefreshTimer, false);
    if (IsChatPeer(OpenPeer_)) {
        if (!(Chat_.Flags & kChatFullInfoRead) || ForceRefresh)
            TMethodsVK::MessagesGetChat(QString::number(PeerIdToChatId(OpenPeer_)), 300, 0);
        RequestMembers(false);
        if (Exchanger)
            Exchanger->FlushOnlineRequests(true);
    } else if (OpenPeer_ != 0) {
        // Ages are in seconds, so the limit is three hours: a record exactly 10800 old still
        // counts as fresh, one of 10801 is stale, and so is one never updated.
        const bool stale = User.LastUpdate == 0 || UnixNow() - User.LastUpdate > kUserAge;
        if (stale || ForceRefresh) {
            if (IsGroupPeer(OpenPeer_))
                TMethodsVK::GroupsGetById(QString::number(-OpenPeer_), 302, 0);
            else
                TMethodsVK::UsersGet(QString::number(OpenPeer_), 301, 0);
        }
    }
    ForceRefresh = false;
}

// Queues an online request for each chat member but the account itself. It needs the full chat
// record, so before that is loaded nothing is queued. Without a user cache no friend can be
// recognised, and friends are asked about too.
void TDlgInfoHelper::RequestMembers(bool onlyNonFriends)
{
    if (!IsChatPeer(OpenPeer_) || !(Chat_.Flags & kChatFullInfoRead) || Chat_.Users.empty() ||
        !Exchanger)
        return;
    const TUserCache *users = Users();
    for (const TChatUserVK &member : Chat_.Users) {
        if (member.UserId == AccData.User.Id)
            continue;
        if (onlyNonFriends && users && users->IsFriend(member.UserId))
            continue;
        Exchanger->AddOnlineRequest(member.UserId);
    }
}

void TDlgInfoHelper::SetSelectionCount(int32_t count)
{
    SelectedCount_ = count;
    LayoutButtons();
    if (Panel)
        Panel->update();
}

// The one place that derives SelectionMode_ from the count. Whoever changes the count or the
// chat's flags has to call this afterwards, or the buttons, the paint and the hints disagree.
void TDlgInfoHelper::LayoutButtons()
{
    SelectionMode_ = SelectedCount_ != 0;
    if (!BtnInfo)
        return;
    BtnInfo->setVisible(!SelectionMode_);
    for (TMirnButton *button :
         {BtnMenuDelete.data(), BtnMenuReply.data(), BtnMenuFwd.data(), BtnMenuCancel.data()})
        button->setVisible(SelectionMode_);
    BtnMenuReply->setEnabled(!IsChatInactive());
}

// Handles one control per call, so it walks the row from the right edge until it meets that
// control. Example at scale 1 in an area 600 wide: the row ends at 588, Cancel of width 80 gets
// left 508, then Forward of width 100 ends at 498 and gets left 398. A control outside the four
// keeps its position.
void TDlgInfoHelper::PlaceButton(QWidget *control, int &left, int &top, int &width, int &height,
                                 const QRect &alignRect)
{
    // From the right edge: Cancel, then Forward, Reply and Delete, 10 px apart.
    const QWidget *order[] = {BtnMenuCancel, BtnMenuFwd, BtnMenuReply, BtnMenuDelete};
    int right = alignRect.right() + 1 - ScaleByDpi(12);
    for (const QWidget *button : order) {
        if (button == control) {
            left = right - width;
            top = alignRect.top() + (alignRect.height() - height) / 2;
            return;
        }
        if (button)
            right -= button->width() + ScaleByDpi(10);
    }
}

TDlgInfoLayout TDlgInfoHelper::Layout() const
{
    if (!Panel)
        return {};
    const int32_t infoSpace = BtnInfo ? BtnInfo->width() + BtnInfo->Margins.Right : 0;
    return ComputeDlgInfoLayout(Panel->rect(), infoSpace,
                                IsChatPeer(OpenPeer_) ? int32_t(Members_.size()) : -1);
}

// Frames 0 to 4 give one, two, three, three and no circles, so the full row stays for two ticks.
// Other values give an empty text instead of reading past the table.
QString TDlgInfoHelper::TypingDots(uint8_t frame)
{
    static const QString dots[] = {QStringLiteral("\u25CF"), QStringLiteral("\u25CF\u25CF"),
                                   QStringLiteral("\u25CF\u25CF\u25CF"),
                                   QStringLiteral("\u25CF\u25CF\u25CF"), QString()};
    return frame < std::size(dots) ? dots[frame] : QString();
}

// The account itself and members missing from the cache are left out. Someone typing in another
// conversation is not flagged, since TypingPeer must be this peer. SecondLine takes a count of 0
// as nobody typing.
QString TDlgInfoHelper::TypingNames(int32_t &count) const
{
    TFirstLastList list;
    for (const TChatUserVK &member : Chat_.Users) {
        TUserCacheItem item;
        if (member.UserId == AccData.User.Id || !CachedUser(member.UserId, item, true))
            continue;
        const bool typing = item.TypingPeer == OpenPeer_ && item.TypingCount > 0;
        list.AddUnique(member.UserId, item.User.FirstName, item.User.LastName, typing);
    }
    return list.JoinNames(QStringLiteral(", "), count);
}

bool TDlgInfoHelper::UserTyping() const
{
    TUserCacheItem item;
    return CachedUser(OpenPeer_, item, false) && item.TypingPeer == OpenPeer_ &&
           item.TypingCount > 0;
}

// The first matching case wins, so the order is the priority: for chats full record not read,
// kicked, left, typing, member count; for others typing, then status. A peer missing from the
// cache gives an empty line.
QString TDlgInfoHelper::SecondLine() const
{
    if (IsChatPeer(OpenPeer_)) {
        if (!(Chat_.Flags & kChatFullInfoRead))
            return LangText(166);
        if (Chat_.Flags & kChatUserKicked)
            return LangText(168);
        if (Chat_.Flags & kChatUserLeft)
            return LangText(169);
        int32_t count = 0;
        QString names = TypingNames(count);
        if (count == 0)
            return PluralText(uint32_t(Chat_.Users.size()), LangText(165));
        // Removes a separator left after the last name: "Ann, Bob, " is trimmed to "Ann, Bob," and
        // then loses the comma.
        names = names.trimmed();
        if (names.endsWith(QLatin1Char(',')))
            names.chop(1);
        const QString pattern = LangText(count == 1 ? 212 : 213);
        return pattern.contains(QStringLiteral("%s"))
                   ? QString(pattern).replace(QStringLiteral("%s"), names)
                   : names;
    }
    TUserCacheItem item;
    if (!CachedUser(OpenPeer_, item, false))
        return QString();
    if (item.TypingPeer == OpenPeer_ && item.TypingCount > 0)
        return LangText(211);
    return FormatPeerStatus(item);
}

// The Draw helpers use MirnSkin untested and rely on the check made here. Selection mode draws its
// counter and returns, leaving the rest of the bar to the buttons.
void TDlgInfoHelper::Paint(Canvas &canvas)
{
    if (OpenPeer_ == 0 || !MirnSkin)
        return;
    const int32_t dpiHalf = Panel->height() / 2;
    if (SelectionMode_) {
        const QRect box(ScaleByDpi(14), dpiHalf - ScaleByDpi(12), ScaleByDpi(24), ScaleByDpi(24));
        const TColor color = MirnSkin->DlgInfoCounter;
        canvas.fillRect(QRect(box.left(), box.top(), box.width(), 1), color);
        canvas.fillRect(QRect(box.left(), box.bottom(), box.width(), 1), color);
        canvas.fillRect(QRect(box.left(), box.top(), 1, box.height()), color);
        canvas.fillRect(QRect(box.right(), box.top(), 1, box.height()), color);
        canvas.setBrushClear();
        canvas.setFont(DefaultFontName(), ScaleByDpi(12), true);
        canvas.setFontColor(color);
        QRect text = box;
        canvas.drawText(QString::number(SelectedCount_), text,
                        DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_NOPREFIX);
        return;
    }
    const TDlgInfoLayout layout = Layout();
    const int side = AvatarSizeMid();
    const QRect picture(layout.AvatarBox.left() + (layout.AvatarBox.width() - side) / 2,
                        layout.AvatarBox.top() + (layout.AvatarBox.height() - side) / 2, side,
                        side);
    if (VeltoAvatars) {
        const TAvatarSlot *slot = PeerAvatar;
        if (!slot)
            slot = IsChatPeer(OpenPeer_) || IsGroupPeer(OpenPeer_)
                       ? VeltoAvatars->GetChatPlaceholder(OpenPeer_)
                       : VeltoAvatars->UserPlaceholder();
        VeltoAvatars->DrawAvatar(canvas, picture, slot, 1, 255);
    }
    if (IsChatPeer(OpenPeer_)) {
        DrawChatHeader(canvas, layout.TextBox);
        for (int32_t i = 0; i < layout.Slots; ++i) {
            const QRect slotRect(layout.Strip.left() + i * layout.Step, layout.Strip.top(),
                                 AvatarSizeSmall(), AvatarSizeSmall());
            // When not all members fit, the last slot becomes the "more" mark: with 12 members and
            // 5 slots, 4 pictures are drawn and the mark stands for 8. GetHint makes the same
            // test, so both must change together.
            if (i == layout.Slots - 1 && int32_t(Members_.size()) > layout.Slots) {
                MirnSkin->DrawSkinElement(canvas, slotRect, &MirnSkin->MoreMembers, 255);
                continue;
            }
            const TMemberAvik &member = Members_[size_t(i)];
            if (VeltoAvatars)
                VeltoAvatars->DrawAvatar(
                    canvas, slotRect,
                    member.Avatar ? member.Avatar : VeltoAvatars->UserPlaceholder(), 2, 255);
            TUserCacheItem item;
            if (CachedUser(member.UserId, item, false) && item.Online.Online)
                MirnSkin->DrawOnlineBadge(canvas, slotRect, 2, item.Online.Mobile, 3, 255);
        }
        return;
    }
    TUserCacheItem item;
    if (CachedUser(OpenPeer_, item, false) && item.Online.Online)
        MirnSkin->DrawOnlineBadge(canvas, picture, 1, item.Online.Mobile, 3, 255);
    DrawUserHeader(canvas, layout.TextBox);
}

void TDlgInfoHelper::DrawSecondLine(Canvas &canvas, const QRect &rect, bool typing,
                                    const QString &text, TColor color)
{
    canvas.setBrushClear();
    canvas.setFont(DefaultFontName(), ScaleByDpi(12));
    QRect line = rect;
    if (typing) {
        canvas.setFontColor(MirnSkin->DlgInfoTyping);
        QRect dots = rect;
        canvas.drawText(TypingDots(TypingFrame_), dots,
                        DT_SINGLELINE | DT_VCENTER | DT_NOCLIP | DT_NOPREFIX);
        line.setLeft(line.left() + canvas.textExtent(kDotsWidthText).width());
    }
    canvas.setFontColor(color);
    canvas.drawText(text, line, kLineFormat);
}

void TDlgInfoHelper::DrawChatHeader(Canvas &canvas, const QRect &textBox)
{
    // With an odd height the lower half gets the spare pixel: top 4 and height 43 give 21 rows
    // above and 22 below.
    const int half = textBox.top() + textBox.height() / 2;
    const QRect upper(textBox.left(), textBox.top(), textBox.width(), half - textBox.top());
    const QRect lower(textBox.left(), half, textBox.width(), textBox.bottom() + 1 - half);
    canvas.setBrushClear();
    canvas.setFont(DefaultFontName(), ScaleByDpi(14));
    canvas.setFontColor(MirnSkin->DlgInfoTitle);
    if (MsgRender)
        MsgRender->DrawRichText(canvas, upper, Chat_.Title, kRichLine, nullptr);
    // Waits for the full record because SecondLine tests that flag first; otherwise the marked
    // colour could go with a text that is not about leaving.
    const bool inactive =
        (Chat_.Flags & kChatFullInfoRead) && (Chat_.Flags & (kChatUserKicked | kChatUserLeft));
    int32_t typingCount = 0;
    if ((Chat_.Flags & kChatFullInfoRead) && !inactive)
        TypingNames(typingCount);
    DrawSecondLine(canvas, lower, typingCount > 0, SecondLine(),
                   inactive ? MirnSkin->DlgInfoMarked : MirnSkin->DlgInfoSecondLine);
}

void TDlgInfoHelper::DrawUserHeader(Canvas &canvas, const QRect &textBox)
{
    const int half = textBox.top() + textBox.height() / 2;
    QRect upper(textBox.left(), textBox.top(), textBox.width(), half - textBox.top());
    const QRect lower(textBox.left(), half, textBox.width(), textBox.bottom() + 1 - half);
    canvas.setBrushClear();
    canvas.setFont(DefaultFontName(), ScaleByDpi(14));
    canvas.setFontColor(MirnSkin->DlgInfoTitle);
    const QString name = FullName(User);
    if (IsGroupPeer(OpenPeer_)) {
        if (MsgRender)
            MsgRender->DrawRichText(canvas, upper, name, kRichLine, nullptr);
    } else {
        canvas.drawText(name, upper, kLineFormat);
    }
    TUserCacheItem item;
    if (!CachedUser(OpenPeer_, item, false))
        return;
    DrawSecondLine(canvas, lower, UserTyping(), SecondLine(), MirnSkin->DlgInfoSecondLine);
}

void TDlgInfoHelper::TypingTick()
{
    TypingFrame_ = TypingFrame_ >= 4 ? 0 : uint8_t(TypingFrame_ + 1);
    if (Panel)
        Panel->update();
}

// A timer already running is left alone, so repeated starts do not disturb it. Stopping sets the
// frame back to 0, and the next start begins with one circle.
void TDlgInfoHelper::SetTypingAnimation(bool start)
{
    if (MultiTimers) {
        if (start && !MultiTimers->IsEnabled(TypingTimer))
            MultiTimers->Enable(TypingTimer, true);
        else if (!start)
            MultiTimers->Enable(TypingTimer, false);
    }
    if (!start)
        TypingFrame_ = 0;
    if (Panel)
        Panel->update();
}

void TDlgInfoHelper::GetHint(QPoint point, QString &text, int64_t &hintId) const
{
    hintId = -1;
    text.clear();
    if (SelectionMode_ || !IsChatPeer(OpenPeer_) || Members_.empty())
        return;
    const TDlgInfoLayout layout = Layout();
    if (layout.Slots <= 0 || !layout.Strip.contains(point))
        return;
    // Whole steps give the slot, the remainder tells picture from gap. With a step of 36 and
    // pictures of 30, offset 75 is slot 2, 3 pixels in; offset 68 is slot 1, 32 pixels in, which
    // is the gap and gives no hint.
    const int32_t slot = (point.x() - layout.Strip.left()) / layout.Step;
    if (point.x() - layout.Strip.left() - slot * layout.Step >= AvatarSizeSmall() ||
        slot >= layout.Slots)
        return;
    const QChar mark(0x0001);
    const bool overfull = int32_t(Members_.size()) > layout.Slots;
    if (!(overfull && slot == layout.Slots - 1)) {
        TUserCacheItem item;
        if (!CachedUser(Members_[size_t(slot)].UserId, item, true))
            return;
        hintId = Members_[size_t(slot)].UserId;
        text = mark + FullName(item.User) + mark;
        const QString status = FormatPeerStatus(item);
        if (!status.isEmpty())
            text += QStringLiteral("\r\n") + status;
        return;
    }
    // Over the "more" mark the hint is keyed by the chat, as it speaks of no single member. With
    // 12 members and 5 slots it starts at index 4.
    hintId = OpenPeer_;
    QStringList lines;
    int32_t left = 0;
    for (size_t i = size_t(slot); i < Members_.size(); ++i) {
        TUserCacheItem item;
        // Members beyond the line limit and those missing from the cache both go into the closing
        // "+N": 50 hidden members, all cached, give 30 lines and "+20".
        if (lines.size() >= kHintLines || !CachedUser(Members_[i].UserId, item, true)) {
            ++left;
            continue;
        }
        QString line = mark + FullName(item.User) + mark;
        const QString status = FormatPeerStatus(item);
        if (!status.isEmpty())
            line += QStringLiteral(" \u2013 ") + status;
        lines.append(line);
    }
    if (left > 0)
        lines.append(mark + QLatin1Char('+') + QString::number(left) + mark);
    text = lines.join(QStringLiteral("\r\n"));
}

bool TDlgInfoHelper::ChatHasMember(int64_t userId) const
{
    return std::any_of(Chat_.Users.begin(), Chat_.Users.end(),
                       [userId](const TChatUserVK &m) { return m.UserId == userId; });
}

void TDlgInfoHelper::Repaint()
{
    if (Panel)
        Panel->update();
}

// Replaces the stored pointers, which are not owned here, for the peer and for a matching member.
// One that becomes null falls back to a placeholder at the next paint. A chat's own picture cannot
// belong to a member, hence the test on peerId.
void TDlgInfoHelper::AvatarChanged(int64_t peerId)
{
    bool changed = false;
    if (peerId == OpenPeer_ && VeltoAvatars) {
        PeerAvatar = VeltoAvatars->FindAvatar(peerId);
        changed = true;
    }
    if (IsChatPeer(OpenPeer_) && !IsChatPeer(peerId) && VeltoAvatars) {
        for (TMemberAvik &member : Members_) {
            if (member.UserId == peerId) {
                member.Avatar = VeltoAvatars->FindAvatar(peerId);
                changed = true;
            }
        }
    }
    if (changed)
        Repaint();
}

// Reads the record from the database instead of receiving it, so it has to be stored before this
// call. The buttons follow because the flags that block Reply may have changed. The refresh timer
// is not started, so an answer does not set off another request.
void TDlgInfoHelper::ChatInfoLoaded(int64_t peerId)
{
    if (peerId != OpenPeer_ || peerId == 0)
        return;
    LoadPeer();
    LayoutButtons();
}

void TDlgInfoHelper::AppInfoLoaded(int64_t appId)
{
    TUserCacheItem item;
    if (CachedUser(OpenPeer_, item, false) && item.Online.Online && item.Online.AppId == appId)
        Repaint();
}

// Stores nothing: the repaint reads the state from the cache, which must hold the new value by
// then. Going offline concerns the same pictures and uses the same test.
void TDlgInfoHelper::UserWentOnline(int64_t userId)
{
    if (userId == OpenPeer_ || (IsChatPeer(OpenPeer_) && ChatHasMember(userId)))
        Repaint();
}

void TDlgInfoHelper::UserWentOffline(int64_t userId)
{
    UserWentOnline(userId);
}

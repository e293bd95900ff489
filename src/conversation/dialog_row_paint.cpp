#include "conversation/dialog_row_paint.h"

#include "client/chat_cache.h"
#include "client/exchanger.h"
#include "client/silence_cache.h"
#include "client/user_cache.h"
#include "controls/skin.h"
#include "foundation/display_format.h"
#include "foundation/dpi_metrics.h"
#include "foundation/lang_strings.h"
#include "foundation/message_ops.h"
#include "foundation/message_records.h"
#include "foundation/time_utils.h"
#include "foundation/vk_constants.h"
#include "foundation/work_record.h"
#include "platform/canvas.h"
#include "platform/default_font.h"
#include "platform/dpi_scale.h"
#include "platform/pixel_ops.h"
#include "render/avatars.h"
#include "render/msg_render.h"
#include "store/base_sql.h"

#include <QPainter>

#include <cmath>

namespace
{

constexpr uint32_t kOneLine = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX;
constexpr int64_t kTotalRowHintKey = 2147483647;
// Previews this short get emoji recognised whatever their flags say.
constexpr qsizetype kShortPreview = 8;

int32_t S(int32_t n)
{
    return ScaleByDpi(n);
}

void SetFont(Canvas &canvas, int32_t height, bool bold = false)
{
    canvas.setFont(DefaultFontName(), S(height), bold);
}

bool IsMuted(int64_t peerId)
{
    return Exchanger && Exchanger->SilenceCache && Exchanger->SilenceCache->IsSilenced(peerId);
}

bool IsUnread(const TDialogVK &row)
{
    return (row.Flags & kMsgUnread) && !(row.Flags & kMsgOutgoing) && row.Unread > 0;
}

bool IsReadPending(const TDialogVK &row)
{
    return (row.Flags & kMsgUnread) && (row.Flags & kMsgOutgoing);
}

bool IsFailed(const TDialogVK &row)
{
    return (row.Flags & kMsgLocal) && (row.Flags & kMsgFailed);
}

bool IsAttachmentOnly(const TDialogVK &row)
{
    return !(row.Flags & (kMsgDeleted | kMsgSpam)) && row.Body.isEmpty() &&
           (HasAttachments(row.Flags, true) || (row.Flags & kMsgHasForwards));
}

QRect CenteredSquare(const QRect &box, int32_t side)
{
    return QRect(box.left() + (box.width() - side) / 2, box.top() + (box.height() - side) / 2, side,
                 side);
}

void DrawElementCentered(Canvas &canvas, const QRect &box, const TSkinRect &element)
{
    const QRect size = MirnSkin->GetSkinRect(&element);
    if (size.isEmpty())
        return;
    const QRect dest(box.left() + (box.width() - size.width()) / 2,
                     box.top() + (box.height() - size.height()) / 2, size.width(), size.height());
    MirnSkin->DrawSkinElement(canvas, dest, &element, 255);
}

void DrawText(Canvas &canvas, QRect rect, const QString &text, uint32_t format)
{
    canvas.drawText(text, rect, format);
}

void DrawLoadingRow(Canvas &canvas, const QRect &cell, const TDialogRowLook &look)
{
    if (MirnSkin)
        MirnSkin->DrawSkinStripCell(canvas, cell, &MirnSkin->Spinner, look.SpinnerFrame,
                                    look.BarWidth);
}

void DrawTotalRow(Canvas &canvas, const QRect &cell, const TDialogRowLook &look)
{
    if (look.ConversationRows < 1)
        return;
    canvas.setBrushClear();
    canvas.setFontColor(MirnSkin ? MirnSkin->ListLoadMoreText : clWindowText);
    SetFont(canvas, 16);
    DrawText(canvas, cell.adjusted(0, 0, look.BarWidth, 0),
             TotalRowText(look.ConversationRows, look.Collapsed), kOneLine | DT_CENTER);
}

void DrawAvatarBox(Canvas &canvas, const QRect &box, const TDialogVK &row, bool selected)
{
    const QRect square = CenteredSquare(box, AvatarSizeBig());
    if (VeltoAvatars) {
        const TAvatarSlot *slot = row.Avatar;
        if (slot == nullptr)
            slot = IsChatPeer(row.PeerId) || IsGroupPeer(row.PeerId)
                       ? VeltoAvatars->GetChatPlaceholder(row.PeerId)
                       : VeltoAvatars->UserPlaceholder();
        VeltoAvatars->DrawAvatar(canvas, square, slot, 0, 255);
    }
    TUserCacheItem user;
    if (!IsChatPeer(row.PeerId) && Exchanger && Exchanger->UserCache &&
        Exchanger->UserCache->TryGet(row.PeerId, user, false) && user.Online.Online)
        MirnSkin->DrawOnlineBadge(canvas, square, 0, user.Online.Mobile, selected ? 2 : 1, 255);
}

void DrawCollapsedMarks(Canvas &canvas, const QRect &box, const TDialogVK &row, bool muted)
{
    const QRect square = CenteredSquare(box, AvatarSizeBig());
    if (muted) {
        const QRect size = MirnSkin->GetSkinRect(&MirnSkin->CompactMutedMark);
        MirnSkin->DrawSkinElement(canvas,
                                  QRect(square.left() + S(1),
                                        square.bottom() + 1 - S(1) - size.height(), size.width(),
                                        size.height()),
                                  &MirnSkin->CompactMutedMark, 255);
    }
    if (!IsUnread(row))
        return;
    const TSkinRect &badge = muted ? MirnSkin->CompactBadgeMuted : MirnSkin->CompactBadgeUnmuted;
    const QRect size = MirnSkin->GetSkinRect(&badge);
    QRect dest(square.right() + 1 - S(1) - size.width(), square.top() + S(1), size.width(),
               size.height());
    MirnSkin->DrawSkinElement(canvas, dest, &badge, 255);
    const bool small = row.Unread < 100;
    SetFont(canvas, small ? 11 : 12, true);
    canvas.setBrushClear();
    canvas.setFontColor(muted ? MirnSkin->CompactCounterMuted : MirnSkin->CompactCounterUnmuted);
    if (ScreenPixelsPerInch() > 144)
        dest.translate(0, -S(1));
    DrawText(canvas, dest, small ? QString::number(row.Unread) : QStringLiteral("\u221E"),
             DT_SINGLELINE | DT_VCENTER | DT_CENTER | DT_NOCLIP);
}

void DrawConversationRow(Canvas &canvas, QRect r, const TDialogVK &row, const TDialogRowLook &look)
{
    const bool selected = look.Selected;
    const TMirnSkin &skin = *MirnSkin;
    if (selected)
        canvas.fillRect(r, skin.ListSelBackground);
    r.adjust(S(4), S(6), 0, -S(6));
    const int32_t avatarBox = S(62);
    const QRect a(r.left(), r.top(), avatarBox, r.height());
    DrawAvatarBox(canvas, a, row, selected);
    const bool muted = IsMuted(row.PeerId);
    if (look.Collapsed) {
        DrawCollapsedMarks(canvas, a, row, muted);
        return;
    }

    r.setLeft(a.right() + 1 + S(4));
    QRect top(r.left(), r.top(), r.width(), r.height() / 2);
    const int32_t small = AvatarSizeSmall();
    QRect bottom(r.left(), r.bottom() + 1 - small, r.width(), small);
    canvas.setBrushClear();

    if (row.Date > 0) {
        const QString date = FormatMsgDateUnix(row.Date, false);
        SetFont(canvas, 12);
        canvas.setFontColor(selected ? skin.ListTimeSel : skin.ListTime);
        DrawText(canvas, top.translated(0, S(1)), date, kOneLine | DT_RIGHT);
        top.setRight(top.right() - canvas.textExtent(date).width() - S(4));
    }

    const TSkinRect *icon = nullptr;
    if (muted)
        icon = selected ? &skin.MutedMarkSel : &skin.MutedMark;
    else if (IsChatPeer(row.PeerId))
        icon = selected ? &skin.ChatMarkSel : &skin.ChatMark;
    if (icon != nullptr) {
        DrawElementCentered(canvas, QRect(top.left(), top.top(), top.height(), top.height()),
                            *icon);
        top.setLeft(top.left() + top.height());
    } else {
        top.setLeft(top.left() + S(4));
    }

    const QString name = Exchanger ? Exchanger->GetPeerName(row.PeerId) : QString();
    SetFont(canvas, 16);
    canvas.setFontColor(selected ? skin.ListTitleSel : skin.ListTitle);
    if ((IsChatPeer(row.PeerId) || IsGroupPeer(row.PeerId)) && MsgRender)
        MsgRender->DrawRichText(
            canvas, top.translated(0, -S(1)), name,
            TMsgRender::rfSingleLine | TMsgRender::rfCenterV | TMsgRender::rfEmoji, nullptr);
    else
        DrawText(canvas, top.translated(0, -S(1)), name, kOneLine);

    if (row.MsgId == 0) {
        SetFont(canvas, 12, true);
        canvas.setFontColor(selected ? skin.ListPreviewSel : skin.ListPreview);
        DrawText(canvas, bottom.adjusted(S(2), 0, -S(2), 0), LangText(101), kOneLine);
        return;
    }

    const bool unread = IsUnread(row);
    const bool readPending = IsReadPending(row);
    const bool withSender = IsChatPeer(row.PeerId) || (row.Flags & kMsgOutgoing);
    if (unread) {
        const QRect badge(bottom.right() + 1 - bottom.height(), bottom.top(), bottom.height(),
                          bottom.height());
        canvas.fillRect(badge, selected ? skin.ListCounterFillSel : skin.ListCounterFill);
        bottom.setRight(badge.left() - 1);
        SetFont(canvas, 12, true);
        canvas.setFontColor(selected ? skin.ListCounterTextSel : skin.ListCounterText);
        const bool many = row.Unread >= 100;
        DrawText(canvas, many ? badge.translated(S(1), 0) : badge,
                 many ? QStringLiteral("99+") : QString::number(row.Unread),
                 DT_SINGLELINE | DT_VCENTER | DT_CENTER | DT_NOCLIP);
    }
    if (unread || readPending) {
        QRect bar = bottom;
        if (withSender)
            bar.setLeft(bar.left() + bottom.height() / 2 - S(1));
        TColor fill = unread ? (selected ? skin.ListUnreadFillSel : skin.ListUnreadFill)
                             : (selected ? skin.ListOwnUnreadFillSel : skin.ListOwnUnreadFill);
        canvas.fillRect(bar, fill);
    }
    if (IsFailed(row)) {
        const QRect mark(bottom.right() + 1 - bottom.height(), bottom.top(), bottom.height(),
                         bottom.height());
        DrawElementCentered(canvas, mark, skin.DlgSendFailed);
        bottom.setRight(mark.left() - 1);
    }
    if (withSender) {
        const QRect square(bottom.left(), bottom.top(), small, small);
        if (VeltoAvatars)
            VeltoAvatars->DrawAvatar(
                canvas, square,
                row.SenderAvatar ? row.SenderAvatar : VeltoAvatars->UserPlaceholder(), 2, 255);
        bottom.setLeft(square.right() + 1 + S(3));
    } else {
        bottom.setLeft(bottom.left() + S(3));
    }

    const QString preview = GetMsgPreview(row.Body, row.ActionText, row.Flags, true);
    SetFont(canvas, 12);
    canvas.setFontColor(PreviewColor(row, selected, unread, readPending));
    uint8_t flags = TMsgRender::rfSingleLine | TMsgRender::rfCenterV;
    if ((row.Flags & (kMsgHasEmoji | kMsgHasAction)) || preview.size() <= kShortPreview)
        flags |= TMsgRender::rfEmoji;
    if (MsgRender)
        MsgRender->DrawRichText(canvas, bottom.adjusted(S(2), 0, -S(2), 0), preview, flags,
                                nullptr);
}

QString FormatUntil(int64_t until)
{
    if (until == TSilenceCache::kForever)
        return LangText(358).toLower();
    const TDateTime local = UnixSecToDateTime(until, true);
    const bool today = std::floor(local) == std::floor(NowLocal());
    QString pattern = VeltoWork.FmtSettings.ShortTimeFormat;
    if (!today)
        pattern += QLatin1Char(' ') + VeltoWork.FmtSettings.ShortDateFormat;
    QString text = LangText(363);
    return text.replace(QStringLiteral("%s"), FormatDateTimePattern(pattern, local));
}

QString ChatHintLine(int64_t peerId)
{
    const int64_t chatId = PeerIdToChatId(peerId);
    TChatVK chat;
    bool known = Exchanger && Exchanger->ChatCache && Exchanger->ChatCache->TryGet(chatId, chat);
    if ((!known || !(chat.Flags & kChatFullInfoRead)) && BaseSQL && BaseSQL->GetChat(chatId, chat))
        known = true;
    if (known && !chat.Users.empty())
        return PluralText(uint32_t(chat.Users.size()), LangText(165));
    return LangText(361);
}

QString UserHintLine(int64_t peerId)
{
    TUserCacheItem item;
    if (!Exchanger || !Exchanger->UserCache)
        return QString();
    if (!Exchanger->UserCache->TryGet(peerId, item, true)) {
        if (!BaseSQL || !BaseSQL->GetUser(peerId, item.User))
            return QString();
        TUserCacheItem cached;
        if (Exchanger->UserCache->TryGet(peerId, cached, false))
            item.Online = cached.Online;
    }
    return FormatPeerStatus(item);
}

} // namespace

TColor PreviewColor(const TDialogVK &row, bool selected, bool unread, bool readPending)
{
    if (!MirnSkin)
        return clWindowText;
    const TMirnSkin &s = *MirnSkin;
    const bool bare = IsAttachmentOnly(row);
    if (unread)
        return bare ? (selected ? s.ListPreviewNoTextUnreadSel : s.ListPreviewNoTextUnread)
                    : (selected ? s.ListPreviewUnreadSel : s.ListPreviewUnread);
    if (readPending)
        return bare ? (selected ? s.ListPreviewNoTextOwnUnreadSel : s.ListPreviewNoTextOwnUnread)
                    : (selected ? s.ListPreviewOwnUnreadSel : s.ListPreviewOwnUnread);
    return bare ? (selected ? s.ListPreviewNoTextSel : s.ListPreviewNoText)
                : (selected ? s.ListPreviewSel : s.ListPreview);
}

TColor StripColor(bool selected, uint8_t glow, uint8_t barAlpha)
{
    if (!MirnSkin)
        return clWindow;
    const TColor row = selected ? MirnSkin->ListSelBackground : MirnSkin->ListBackground;
    return BlendColors(MirnSkin->ScrollLook.TrackHotColor,
                       BlendColors(MirnSkin->ListFlash, row, glow), barAlpha);
}

QString TotalRowText(int32_t conversationRows, bool collapsed)
{
    const QString count = QString::number(conversationRows);
    return collapsed ? count : LangText(208) + QStringLiteral(" \u2013 ") + count;
}

void DrawDialogRow(Canvas &canvas, const QRect &cell, const TDialogVK &row,
                   const TDialogRowLook &look)
{
    if (!MirnSkin)
        return;
    if (row.Kind == kDialogRowLoading)
        DrawLoadingRow(canvas, cell, look);
    else if (row.Kind == kDialogRowTotal)
        DrawTotalRow(canvas, cell, look);
    else if (row.Kind == kDialogRowConversation)
        DrawConversationRow(canvas, cell, row, look);
    if (row.Glow != 0) {
        QColor flash = ToQColor(MirnSkin->ListFlash);
        flash.setAlpha(row.Glow);
        canvas.painter().fillRect(cell, flash);
    }
}

void DrawEmptyListText(Canvas &canvas, const QRect &area)
{
    QRect rect = area.adjusted(S(10), 0, -S(10), 0);
    rect.setTop(rect.top() + rect.height() / 2 - S(50));
    canvas.setBrushClear();
    canvas.setFontColor(MirnSkin ? MirnSkin->ListLoadMoreText : clWindowText);
    SetFont(canvas, 16);
    DrawText(canvas, rect, LangText(164), DT_CENTER | DT_WORDBREAK | DT_NOCLIP);
}

QString DialogRowHint(const TDialogVK &row, int32_t conversationRows, int64_t &key)
{
    if (row.Kind == kDialogRowTotal) {
        key = kTotalRowHintKey;
        return TotalRowText(conversationRows, false);
    }
    if (row.Kind != kDialogRowConversation) {
        key = -1;
        return QString();
    }
    key = row.PeerId;
    const QString name = Exchanger ? Exchanger->GetPeerName(row.PeerId) : QString();
    QString hint = QChar(1) + name + QChar(1);
    const QString second =
        IsChatPeer(row.PeerId) ? ChatHintLine(row.PeerId) : UserHintLine(row.PeerId);
    if (!second.isEmpty())
        hint += QStringLiteral("\r\n") + second;
    TSilenceCacheItem mute;
    if (Exchanger && Exchanger->SilenceCache && Exchanger->SilenceCache->IsSilenced(row.PeerId) &&
        Exchanger->SilenceCache->TryGet(row.PeerId, mute)) {
        QString line = LangText(362);
        hint += QStringLiteral("\r\n") +
                line.replace(QStringLiteral("%s"), FormatUntil(mute.DisabledUntil));
    }
    return hint;
}

/*
 * Computes the geometry of chat rows and lays out whole messages, painting them when pass.Mode is
 * 0 and only measuring otherwise. MeasureMessage shrinks the available area by tails and padding,
 * runs LayoutMessage inside it and grows the result back by the same amounts. LayoutMessage goes
 * down the message in a fixed order: sender name, text tokens, attachments, forwarded messages,
 * time. Forwarded messages call it again with a nested pass. The lexer and the canvas font are
 * shared by all of these steps, so each step selects its own font, and the text loop must be
 * finished before a forwarded message is laid out.
 */
#include "render/msg_render.h"

#include "foundation/display_format.h"
#include "foundation/dpi_metrics.h"
#include "foundation/lang_strings.h"
#include "foundation/message_ops.h"
#include "foundation/message_records.h"
#include "foundation/text_utils.h"
#include "foundation/vk_constants.h"
#include "foundation/work_record.h"
#include "platform/canvas.h"
#include "render/avatars.h"
#include "render/bubble_kind.h"
#include "render/emoji_man.h"
#include "render/skin_values.h"

#include <algorithm>

namespace
{

// Incoming bubbles leave the switch and take the final return, which also covers a value outside
// the enumeration.
int32_t HorzPadding(TBubbleKind kind)
{
    switch (kind) {
    case TBubbleKind::Service:
        return ScaledMetric(&TSkinValues::ServiceHInset);
    case TBubbleKind::Sticker:
        return ScaledMetric(&TSkinValues::StickerHInset);
    case TBubbleKind::Outgoing:
        return ScaledMetric(&TSkinValues::BubbleOutHInset);
    case TBubbleKind::Incoming:
        break;
    }
    return ScaledMetric(&TSkinValues::BubbleInHInset);
}

int32_t VertPadding(TBubbleKind kind)
{
    switch (kind) {
    case TBubbleKind::Service:
        return ScaledMetric(&TSkinValues::ServiceVInset);
    case TBubbleKind::Sticker:
        return ScaledMetric(&TSkinValues::StickerVInset);
    case TBubbleKind::Outgoing:
        return ScaledMetric(&TSkinValues::BubbleOutVInset);
    case TBubbleKind::Incoming:
        break;
    }
    return ScaledMetric(&TSkinValues::BubbleInVInset);
}

// The token kinds that are drawn as text and may be split when wider than a line; spaces, emoji
// and line breaks are not.
bool IsTextKind(uint8_t kind)
{
    return kind == tkWord || kind == tkOther || kind == tkLink;
}

QString ShortTime(int64_t date)
{
    return FormatDateTimePattern(VeltoWork.FmtSettings.ShortTimeFormat,
                                 UnixSecToDateTime(date, true));
}

} // namespace

// The least height of a row, which MeasureMessage enforces through the area's height. A message
// row must hold an avatar, with a margin of 6 scaled pixels above and below unless compact.
// Unknown kinds give 0.
int32_t TMsgRender::GetRowHeight(uint8_t kind, bool compact) const
{
    switch (kind) {
    case kRowLoadMore:
    case kRowDate:
        return ScaleByDpi(44);
    case kRowMessage:
        return compact ? AvatarSizeMid() : AvatarSizeMid() + 2 * ScaleByDpi(6);
    default:
        return 0;
    }
}

// The area is anchored to the row's bottom and is one minimum row high, so in a taller row the
// avatar sits at the lower end. An avatar's width is kept free on both sides whichever side is
// used: a row from 0 to 600 with avatars of 40 and no indent gives 40 to 560. With avatars off,
// that width is 0 and avatarRect comes out empty.
void TMsgRender::GetBubbleArea(QRect &area, const QRect &row, int32_t indent, bool compact,
                               QRect *avatarRect, bool rightSide) const
{
    const int32_t a = MsgAvatarsOn() ? AvatarSizeMid() : 0;
    const int32_t e = GetRowHeight(kRowMessage, compact);
    TEdgeBox box = TEdgeBox::Of(row);
    box.Top = box.Bottom - e;
    if (avatarRect != nullptr) {
        const int32_t bottom = box.Bottom - (compact ? 0 : ScaleByDpi(6));
        const int32_t left = rightSide ? box.Right - a : box.Left + indent;
        *avatarRect = QRect(left, bottom - a, a, a);
    }
    box.Left += indent + a;
    box.Right -= a;
    area = box.ToQRect();
}

// Shrinking and growing use the same amounts, so one call undoes the other; MeasureMessage depends
// on this. Room for both tails is taken off whichever way the message goes. With tails of 8 and
// padding of 10, 40 to 560 becomes 58 to 542. Without avatars, 4 scaled pixels per side replace
// the tail widths.
void TMsgRender::AdjustHorz(const TMsgRow &row, QRect &r, bool shrink, bool withPad) const
{
    const TBubbleKind kind = BubbleKindOf(row.Msg);
    int32_t in = ScaleByDpi(4);
    int32_t out = in;
    if (MsgAvatarsOn()) {
        const bool sticker = kind == TBubbleKind::Sticker;
        in = SkinElementRect(sticker ? &TSkinElements::StickerTailIn : &TSkinElements::TailIn)
                 .width();
        out = SkinElementRect(sticker ? &TSkinElements::StickerTailOut : &TSkinElements::TailOut)
                  .width();
    }
    const int32_t pad = withPad ? HorzPadding(kind) : 0;
    TEdgeBox box = TEdgeBox::Of(r);
    const int32_t sign = shrink ? 1 : -1;
    box.Left += sign * (in + pad);
    box.Right -= sign * (out + pad);
    r = box.ToQRect();
}

// The vertical counterpart of AdjustHorz, with a fixed margin of 6 scaled pixels in place of the
// tails.
void TMsgRender::AdjustVert(const TMsgRow &row, QRect &r, bool shrink, bool withPad) const
{
    const int32_t step = ScaleByDpi(6) + (withPad ? VertPadding(BubbleKindOf(row.Msg)) : 0);
    TEdgeBox box = TEdgeBox::Of(r);
    const int32_t sign = shrink ? 1 : -1;
    box.Top += sign * step;
    box.Bottom -= sign * step;
    r = box.ToQRect();
}

// Goes from a bubble's outer rectangle to the one its content is laid out in. The one-pixel shift
// for service messages moves the content without changing its size, so measuring can ignore it.
void TMsgRender::GetInnerRect(const TMsgRow &row, QRect &r) const
{
    AdjustHorz(row, r, true, true);
    AdjustVert(row, r, true, true);
    if (row.Kind == kRowMessage && BubbleKindOf(row.Msg) == TBubbleKind::Service)
        r.translate(0, 1);
}

// The result keeps the area's top left corner and is at least as high as the area; without a
// message it is empty. The layout is not limited in height, so only the horizontal insets are
// taken off beforehand, while both are added afterwards. A text 20 high with a vertical step of 14
// needs 48, which an area 52 high raises to 52.
void TMsgRender::MeasureMessage(QRect &result, Canvas &canvas, const QRect &area,
                                const TMsgRow &row)
{
    result = QRect(area.topLeft(), QSize(0, 0));
    if (row.Msg == nullptr)
        return;
    TMessageVK *msg = row.Msg;
    QRect r = area;
    AdjustHorz(row, r, true, true);
    TRenderPass pass;
    // Text combined with attachments or forwards can wrap differently once the width shrinks to
    // the content, so the width is found first and the height measured again in it. Other messages
    // need a single pass.
    if (!IsDeletedOrSpam(msg->Flags) && !msg->Body.isEmpty() &&
        (HasAttachments(msg->Flags, true) || HasForwarded(*msg))) {
        // The final pass runs in the narrowest width the content needs.
        InitRenderPass(pass, 1, false, msg->Flags);
        LayoutMessage(canvas, r, msg, pass);
        r.setWidth(pass.TextRect.width());
    }
    InitRenderPass(pass, 1, false, msg->Flags);
    LayoutMessage(canvas, r, msg, pass);
    QRect t = pass.TextRect;
    AdjustVert(row, t, false, true);
    AdjustHorz(row, t, false, true);
    result = QRect(area.topLeft(), t.size());
    if (result.height() < area.height())
        result.setHeight(area.height());
}

// Deleted and spam messages show a language string in italics instead of their body, and spam wins
// if both flags are set. The string is looked up on every call, so a changed language takes effect
// at the next layout. It is kept in a member and so outlasts this call, while LayoutMessage goes
// on reading the lexer.
void TMsgRender::PrepareLexer(const TMessageVK &msg, bool &emojiOnly)
{
    if (!IsDeletedOrSpam(msg.Flags)) {
        PrepareMsgLexer(Lexer, msg, emojiOnly);
        return;
    }
    emojiOnly = false;
    const bool spam = msg.Flags & kMsgSpam;
    QString &kept = spam ? SpamText : DeletedText;
    const QString fresh = MarkItalic(LangText(spam ? 210 : 209));
    if (kept != fresh)
        kept = fresh;
    Lexer.SetText(kept);
    Lexer.EmojiEnabled = false;
}

// Of the rectangle only left, top and right matter; the height results from the content and is
// returned in TextRect. Here x and y are the position of the next token, lineH the height of the
// current line and maxRight the furthest right edge so far.
void TMsgRender::LayoutMessage(Canvas &canvas, const QRect &rect, TMessageVK *msg,
                               TRenderPass &pass)
{
    const TEdgeBox r = TEdgeBox::Of(rect);
    const bool paint = pass.Mode == 0;
    bool emojiOnly = false;
    PrepareLexer(*msg, emojiOnly);
    const bool service = msg->Flags & kMsgHasAction;
    const bool deleted = IsDeletedOrSpam(msg->Flags);

    QPoint cursor(r.Left, r.Top);
    int32_t maxRight = r.Left;
    int32_t lineH = 0;
    if (msg->ChatId > 0 && MemberNamesOn())
        LayoutSenderName(canvas, cursor, maxRight, *msg, pass);
    int32_t x = cursor.x();
    int32_t y = cursor.y();

    SetFont(canvas, service ? FontSizeValue : FontSizeValue + 2, false);
    canvas.setBrushClear();
    // The measurer takes its font from the canvas, so this has to follow SetFont.
    Measurer.Select(canvas);
    const int32_t textH = Measurer.Height();
    // A message of nothing but emoji uses the large sheet. Without a catalogue the box is 0 wide,
    // so emoji take up no room.
    QSize emojiBox = EmojiMan ? EmojiMan->GetEmojiSize(emojiOnly ? 1 : 0, false) : QSize(0, 0);
    bool centreEmoji = false;
    // An emoji lower than the text gets a box of the text's height and is centred in it: 17 by 17
    // beside text 20 high becomes 17 by 20.
    if (emojiBox.height() < textH) {
        emojiBox.setHeight(textH);
        centreEmoji = true;
    }

    TTrackState track{msg,
                      &pass,
                      pass.Selection != nullptr && pass.Selection->Active &&
                          !pass.Selection->Rect.isEmpty(),
                      {}};
    // Closes the line: its end is recorded before x is reset, and y moves by the height of the
    // line just finished. The new line starts with the height of the token that opens it.
    auto newLine = [&](int32_t cy) {
        maxRight = std::max(maxRight, x);
        x = r.Left;
        y += lineH;
        lineH = cy;
    };

    Lexer.Next();
    while (Lexer.Kind != tkEnd) {
        ApplyTokenColor(canvas, *msg, pass);
        const uint8_t kind = Lexer.Kind;
        QString token;
        QSize size = emojiBox;
        if (kind != tkEmoji) {
            token = Lexer.TokenText();
            size = Extent(canvas, token);
            // The floor gives every token at least the normal line height, so that an empty line
            // between two line breaks still takes up space.
            size.setHeight(std::max(size.height(), emojiBox.height()));
        }
        lineH = std::max(lineH, size.height());
        bool broken = false;
        if (x + size.width() > r.Right || kind == tkLineBreak) {
            // An overflowing token moves down only if the line already holds something and the
            // token is narrower than a whole line. In a width of 200 at x 150, a word of 80 wraps,
            // while one of 260 is split starting on the current line. An emoji or space too wide
            // for any line is placed whole.
            if ((x > r.Left && r.Left + size.width() < r.Right) || kind == tkLineBreak) {
                newLine(size.height());
                // The space at which a line wraps is swallowed, so the next line does not begin
                // with a gap.
                if (kind == tkSpace) {
                    Lexer.Next();
                    continue;
                }
            } else {
                broken = IsTextKind(kind);
            }
        }
        if (broken) {
            struct TPiece {
                QString Text;
                TEdgeBox Box;
                bool Selected;
            };
            // Each piece is tracked on its own, so a selection can start or end inside a split
            // word. Drawing waits until BreakToken has returned and does not come between its
            // measurements.
            std::vector<TPiece> pieces;
            BreakToken(canvas, token, emojiBox.height(), r, x, lineH, newLine,
                       [&](const QString &part, QSize cs) {
                           const TEdgeBox box = TEdgeBox::Sized(x, y, cs.width(), cs.height());
                           const bool selected = TrackToken(canvas, track, box);
                           if (paint)
                               pieces.push_back({part, box, selected});
                       });
            for (const TPiece &piece : pieces)
                DrawTokenText(canvas, piece.Box.Left, piece.Box.Top, piece.Text, piece.Selected,
                              QSize(piece.Box.Width(), piece.Box.Height()));
        } else {
            // By now newLine has run, so a line break's box covers the full width of the line it
            // opened. It matters only for selection tracking and is otherwise left out.
            const TEdgeBox box = kind == tkLineBreak
                                     ? TEdgeBox{x, y, r.Right, y + size.height()}
                                     : TEdgeBox::Sized(x, y, size.width(), size.height());
            if (kind != tkLineBreak || track.Tracking) {
                const bool selected = TrackToken(canvas, track, box);
                if (paint) {
                    if (IsTextKind(kind))
                        DrawTokenText(canvas, x, y, token, selected, size);
                    else if (kind == tkEmoji && EmojiMan)
                        EmojiMan->DrawEmoji(canvas, box.ToQRect(), Lexer.Emoji, emojiOnly ? 1 : 0,
                                            centreEmoji, nullptr, selected, 255);
                    else if (kind == tkSpace && selected)
                        canvas.fillRect(box.ToQRect(), clHighlight);
                }
            }
            if (kind != tkLineBreak)
                x += size.width();
        }
        Lexer.Next();
    }
    // Ends the tracking of this message's text before forwards start theirs on the same selection.
    FinishSelection(track);

    // Must be taken before the last line's height is added. A sender name has already moved y, so
    // a named message does not count as one line.
    bool oneLine = y == r.Top;
    if (x > r.Left) {
        maxRight = std::max(maxRight, x);
        y += lineH;
    }
    if (!deleted && LayoutAttachments(canvas, r, y, *msg, pass)) {
        x = r.Left;
        maxRight = std::max(maxRight, x + pass.AttachRect.width());
        y += pass.AttachRect.height();
        // The cursor ends up beside the last attachment, as if it were the last line of text, so
        // the time may share its row.
        x += pass.AttachWidth;
        oneLine = false;
    }
    if (!deleted && LayoutForwarded(canvas, r, y, *msg, pass)) {
        x = r.Left;
        maxRight = std::max(maxRight, x + pass.FwdRect.width());
        y += pass.FwdRect.height();
        x += pass.FwdWidth;
        oneLine = false;
    }
    // Forwarded messages get no time at the bottom; their header already shows it.
    if (!pass.Nested) {
        QPoint at(x, y);
        LayoutTimeStamp(canvas, r, *msg, at, maxRight, oneLine, pass);
        y = at.y();
    }
    pass.TextRect = QRect(r.Left, r.Top, maxRight - r.Left, y - r.Top);
}

// Service and outgoing messages, and senders whose id is not positive, get no name and leave the
// cursor alone. Otherwise the text starts below the name plus a gap of 2 scaled pixels.
void TMsgRender::LayoutSenderName(Canvas &canvas, QPoint &cursor, int32_t &maxRight,
                                  const TMessageVK &msg, const TRenderPass &pass)
{
    const TBubbleKind kind = BubbleKindOf(&msg);
    if (kind == TBubbleKind::Service || kind == TBubbleKind::Outgoing || msg.UserId <= 0)
        return;
    canvas.setBrushClear();
    SetFont(canvas, FontSizeValue, true);
    canvas.setFontColor(SkinValue(kind == TBubbleKind::Sticker ? &TSkinValues::SenderNameSticker
                                                               : &TSkinValues::SenderName));
    const QString name = EllipsizeEnd(msg.SenderName, 64);
    const QSize extent = Extent(canvas, name);
    QRect box(cursor, extent);
    maxRight = cursor.x() + extent.width();
    cursor.ry() += extent.height();
    if (pass.Mode == 0)
        canvas.drawText(name, box,
                        DT_END_ELLIPSIS | DT_NOPREFIX | DT_NOCLIP | DT_SINGLELINE | DT_VCENTER);
    cursor.ry() += ScaleByDpi(2);
}

// Reserves room for the time in every mode and draws only when painting. The drawn position is
// counted from rect.Right, not from maxRight, so the time meets the content's edge only if
// painting uses the measured width.
void TMsgRender::LayoutTimeStamp(Canvas &canvas, const TEdgeBox &rect, const TMessageVK &msg,
                                 QPoint &cursor, int32_t &maxRight, bool oneLine,
                                 const TRenderPass &pass)
{
    const QString text = ShortTime(msg.Date);
    canvas.setBrushClear();
    SetFont(canvas, FontSizeValue - 1, false);
    const QSize extent = Extent(canvas, text);
    const int32_t w = extent.width() + ScaleByDpi(4);
    const int32_t th = extent.height();
    // Three cases, shown with a time 34 wide. A single line ending at 100 is widened to 134 if the
    // rectangle allows it. In a block 280 wide, a last line ending at 260 would reach 294, so the
    // time gets a row of its own; one ending at 200 reaches 234 and shares its row.
    if (oneLine && cursor.x() + w <= rect.Right) {
        maxRight += w;
        cursor.ry() += 2 * PadSmall;
    } else if (cursor.x() + w > maxRight) {
        cursor.setX(rect.Left);
        cursor.ry() += th;
    } else {
        cursor.ry() += 2 * PadSmall;
    }
    maxRight = std::max(maxRight, cursor.x() + w);
    const int32_t timeY = std::max(cursor.y() - th, th) + ScaleByDpi(3);
    if (pass.Mode != 0)
        return;
    // Only the two flags together replace the time by the failure mark. The space was reserved
    // from the time's width, so the layout stays the same.
    if ((msg.Flags & (kMsgLocal | kMsgFailed)) == (kMsgLocal | kMsgFailed)) {
        const QRect mark = SkinElementRect(&TSkinElements::SendFailedMark);
        DrawElement(
            canvas,
            QRect(rect.Right - mark.width() + ScaleByDpi(3), timeY, mark.width(), mark.height()),
            &TSkinElements::SendFailedMark);
        return;
    }
    TColor TSkinValues::*colour = &TSkinValues::MsgInTime;
    switch (BubbleKindOf(&msg)) {
    case TBubbleKind::Service:
        colour = &TSkinValues::ServiceTime;
        break;
    case TBubbleKind::Sticker:
        colour = &TSkinValues::StickerTime;
        break;
    case TBubbleKind::Outgoing:
        colour = &TSkinValues::MsgOutTime;
        break;
    case TBubbleKind::Incoming:
        break;
    }
    canvas.setFontColor(SkinValue(colour));
    canvas.textOut(rect.Right - w + ScaleByDpi(6), timeY, text);
}

// Each forward is a header above a nested message, indented to leave room for a vertical bar.
// Forwards inside forwards recurse through LayoutMessage and are indented further. Returns false
// for service messages or when there is nothing to show.
bool TMsgRender::LayoutForwarded(Canvas &canvas, const TEdgeBox &rect, int32_t y, TMessageVK &msg,
                                 TRenderPass &pass)
{
    if ((msg.Flags & kMsgHasAction) || !HasForwarded(msg))
        return false;
    const int32_t barW = ScaleByDpi(2);
    const int32_t indent = ScaleByDpi(10);
    const int32_t left = rect.Left + indent;
    TEdgeBox r{left, y, rect.Right, y};
    const int32_t y0 = y;
    int32_t maxR = 0;
    const bool above = !msg.Body.isEmpty() || (msg.Flags & kMsgHasGeo) || !msg.Attachments.empty();
    const bool outgoing = pass.Flags & kMsgOutgoing;
    for (size_t i = 0; i < msg.Forwards.size(); ++i) {
        TMessageVK &fwd = msg.Forwards[i];
        const int32_t gap = (i == 0 && !above) ? ScaleByDpi(4) : ScaleByDpi(8);
        r.Top += gap;
        r.Bottom += gap;
        const int32_t h = LayoutFwdHeader(canvas, r, fwd, maxR, pass);
        r.Top += h;
        TRenderPass nested;
        // The nested pass shares the point, Info and selection, so hits and selected text inside a
        // forward reach the caller. It also passes on the outer message's flags, which makes the
        // colours follow the enclosing bubble and not the forwarded message's own direction.
        InitRenderPassHit(nested, pass.Mode, pass.Point, pass.HitTest, pass.Info, true, pass.Flags,
                          pass.Selection);
        LayoutMessage(canvas, r.ToQRect(), &fwd, nested);
        r = TEdgeBox::Sized(r.Left, r.Top, nested.TextRect.width(), nested.TextRect.height());
        maxR = std::max(maxR, r.Right);
        if (!r.IsEmpty())
            pass.FwdWidth = r.Width();
        // The bar covers header and body but not the gap, so each forward has its own. From y 100
        // with a gap of 8, a header of 48 and a body of 60, the bar runs from 108 to 216, and the
        // next forward starts at 216.
        y += gap + r.Height() + h;
        if (pass.Mode == 0)
            canvas.fillRect(QRect(rect.Left, r.Top - h, barW, h + r.Height()),
                            SkinValue(outgoing ? &TSkinValues::FwdOutBar : &TSkinValues::FwdInBar));
        r = TEdgeBox{left, y, rect.Right, y};
    }
    if (y <= y0)
        return false;
    // The indent is added on the right because the left edge already includes it. The width is
    // then maxR minus rect.Left, which LayoutMessage adds to its own left edge to arrive at maxR
    // again.
    pass.FwdRect = TEdgeBox{left, y0, maxR + indent, y}.ToQRect();
    return true;
}

// Returns the header's height, which is fixed by the avatar size even when avatars are off. Name
// and date are cut at r.Right, and both extend maxR, so a short forwarded text cannot make the
// bubble narrower than its header.
int32_t TMsgRender::LayoutFwdHeader(Canvas &canvas, const TEdgeBox &r, const TMessageVK &fwd,
                                    int32_t &maxR, const TRenderPass &pass)
{
    const int32_t h = ScaleByDpi(8) + AvatarSizeMid();
    const bool avatars = MsgAvatarsOn();
    const TEdgeBox avatarBox = TEdgeBox::Sized(r.Left, r.Top, avatars ? AvatarSizeMid() : 0, h);
    const int32_t textLeft = avatarBox.Right + (avatars ? ScaleByDpi(6) : 0);
    const bool paint = pass.Mode == 0;
    const bool outgoing = pass.Flags & kMsgOutgoing;
    if (paint && avatars && VeltoAvatars != nullptr) {
        TAvatarSlot *slot = nullptr;
        if (fwd.Flags & kMsgOutgoing)
            slot = AccData.OwnAvatar;
        else
            slot = VeltoAvatars->FindAvatar(fwd.UserId);
        // The own avatar and the looked-up one can both be null; the placeholder for a group or a
        // user then ensures a slot before it is used below.
        if (slot == nullptr)
            slot = IsGroupPeer(fwd.UserId) ? VeltoAvatars->GetChatPlaceholder(fwd.UserId)
                                           : VeltoAvatars->UserPlaceholder();
        QRect dest(QPoint(0, 0), slot->GetMidRect().size());
        dest.moveCenter(avatarBox.ToQRect().center());
        VeltoAvatars->DrawAvatar(canvas, dest, slot, 1, 255);
    }
    canvas.setBrushClear();
    SetFont(canvas, FontSizeValue, true);
    canvas.setFontColor(SkinValue(outgoing ? &TSkinValues::FwdOutName : &TSkinValues::FwdInName));
    TEdgeBox name = TEdgeBox::Sized(textLeft, r.Top, Extent(canvas, fwd.SenderName).width(), h);
    name.Right = std::min(name.Right, r.Right);
    // Name and date share the height left after a margin of 4 scaled pixels at the top and bottom.
    // With an avatar of 40 the header is 48 high, the name takes 4 to 24 and the date 24 to 44.
    const int32_t half = ScaleByDpi(8) / 2;
    name.Top += half;
    name.Bottom -= half;
    name.Bottom = name.Top + name.Height() / 2;
    const uint32_t format = DT_END_ELLIPSIS | DT_NOPREFIX | DT_NOCLIP | DT_SINGLELINE | DT_VCENTER;
    if (paint) {
        QRect box = name.ToQRect();
        canvas.drawText(fwd.SenderName, box, format);
    }
    maxR = std::max(maxR, name.Right);

    SetFont(canvas, FontSizeValue, false);
    canvas.setFontColor(SkinValue(outgoing ? &TSkinValues::FwdOutDate : &TSkinValues::FwdInDate));
    const QString date =
        FormatMsgDateUnix(fwd.Date, true) + QLatin1String(", ") + ShortTime(fwd.Date);
    TEdgeBox dateBox{name.Left, name.Bottom, name.Left + Extent(canvas, date).width(),
                     h / 2 + name.Bottom - half};
    dateBox.Right = std::min(dateBox.Right, r.Right);
    if (paint) {
        QRect box = dateBox.ToQRect();
        canvas.drawText(date, box, format);
    }
    maxR = std::max(maxR, dateBox.Right);
    return h;
}

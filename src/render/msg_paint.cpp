/*
 * Paints one message: its bubble frame with tail and unread border, and the pieces that go inside
 * it, such as words, pictures, placeholders and attachment cards. DrawMessage draws the bubble
 * over the whole row first, then shrinks the rectangle to the content area and hands it to
 * LayoutMessage with a render pass. The frames and offsets come from a style picked by the kind of
 * bubble, which refers to entries of the skin. The content methods paint into boxes worked out by
 * their caller, and several leave the canvas font and colour changed, so whoever draws next has to
 * set its own.
 */
#include "render/msg_render.h"

#include "client/bitmap_cache.h"
#include "client/exchanger.h"
#include "foundation/display_format.h"
#include "foundation/message_ops.h"
#include "foundation/message_records.h"
#include "foundation/picture_files.h"
#include "platform/canvas.h"
#include "platform/dpi_scale.h"
#include "render/bubble_kind.h"
#include "render/skin_values.h"

#include <algorithm>
#include <cmath>

namespace
{

using TElement = TSkinRect TSkinElements::*;
using TMetric = int32_t TSkinValues::*;

// Skin ids of one kind of bubble: its frame, its tail and the frame and tail while unread.
struct TBubbleStyle {
    // The fields are pointers to members: they say which skin entry to use and hold no value.
    // DrawFrame, DrawElement and ScaledMetric look the entry up when something is painted.
    TElement Bubble;
    TMetric HInset, VInset;
    TElement Tail; // null: no tail
    // Null together with Tail, so these may be read only after Tail was tested.
    TMetric TailX, TailY;
    TElement Unread;
    TMetric UnreadH, UnreadV;
    TElement UnreadTail;
    TMetric UnreadTailX, UnreadTailY;
    // Which edge the tail offsets are measured from: true for the right one.
    bool RightSide;
};

// The braces below fill TBubbleStyle by position. Neighbouring metrics have the same type, so two
// swapped lines would still compile and merely put the frame or tail in the wrong place.
TBubbleStyle StyleOf(const TMessageVK *msg)
{
    using E = TSkinElements;
    using V = TSkinValues;
    // Needed for stickers alone, as the other kinds already carry their direction in the kind.
    const bool out = msg != nullptr && (msg->Flags & kMsgOutgoing);
    switch (BubbleKindOf(msg)) {
    case TBubbleKind::Service:
        // A service bubble has no tail, read or unread, so its tail offsets are null too.
        return {&E::ServiceBubble,
                &V::ServiceHInset,
                &V::ServiceVInset,
                nullptr,
                nullptr,
                nullptr,
                &E::UnreadService,
                &V::UnreadServiceHInset,
                &V::UnreadServiceVInset,
                nullptr,
                nullptr,
                nullptr,
                false};
    case TBubbleKind::Sticker:
        // Both directions share the sticker frame; what differs is the tail, its offsets and the
        // side.
        if (out)
            return {&E::StickerBubble,
                    &V::StickerHInset,
                    &V::StickerVInset,
                    &E::StickerTailOut,
                    &V::StickerTailOutHOffset,
                    &V::StickerTailOutVOffset,
                    &E::UnreadSticker,
                    &V::UnreadStickerHInset,
                    &V::UnreadStickerVInset,
                    &E::UnreadStickerTailOut,
                    &V::UnreadStickerTailOutH,
                    &V::UnreadStickerTailOutV,
                    true};
        return {&E::StickerBubble,
                &V::StickerHInset,
                &V::StickerVInset,
                &E::StickerTailIn,
                &V::StickerTailInHOffset,
                &V::StickerTailInVOffset,
                &E::UnreadSticker,
                &V::UnreadStickerHInset,
                &V::UnreadStickerVInset,
                &E::UnreadStickerTailIn,
                &V::UnreadStickerTailInH,
                &V::UnreadStickerTailInV,
                false};
    case TBubbleKind::Outgoing:
        return {&E::BubbleOut,
                &V::BubbleOutHInset,
                &V::BubbleOutVInset,
                &E::TailOut,
                &V::TailOutHOffset,
                &V::TailOutVOffset,
                &E::UnreadBubbleOut,
                &V::UnreadOutHInset,
                &V::UnreadOutVInset,
                &E::UnreadTailOut,
                &V::UnreadTailOutHOffset,
                &V::UnreadTailOutVOffset,
                true};
    // Leaves the switch for the return below it, so that the function has a result on every path.
    case TBubbleKind::Incoming:
        break;
    }
    return {&E::BubbleIn,
            &V::BubbleInHInset,
            &V::BubbleInVInset,
            &E::TailIn,
            &V::TailInHOffset,
            &V::TailInVOffset,
            &E::UnreadBubbleIn,
            &V::UnreadInHInset,
            &V::UnreadInVInset,
            &E::UnreadTailIn,
            &V::UnreadTailInHOffset,
            &V::UnreadTailInVOffset,
            false};
}

// The cache stays owned by the Exchanger. The result is null when there is no Exchanger or it
// holds no cache, and callers must test for that.
const TBitmapCache *PreviewCache()
{
    return Exchanger != nullptr ? Exchanger->PreviewCache.get() : nullptr;
}

// Lays black over what is already painted, with an opacity of alpha/255: 18 gives about 7 percent,
// 102 gives 40. Whatever should stay bright has to be drawn afterwards.
void Darken(Canvas &canvas, const QRect &r, int alpha)
{
    if (canvas.isValid() && !r.isEmpty())
        canvas.painter().fillRect(r, QColor(0, 0, 0, alpha));
}

// A size larger than the box gives a rectangle that sticks out on both sides: 140 in a width of
// 100 starts at -20. With an odd remainder the spare pixel goes to the right or bottom, as 61 / 2
// is 30.
QRect CentredIn(const QRect &outer, QSize size)
{
    return QRect(outer.x() + (outer.width() - size.width()) / 2,
                 outer.y() + (outer.height() - size.height()) / 2, size.width(), size.height());
}

// How a downloaded picture sits in the box the layout gave it.
enum class TPictureFit : uint8_t {
    Inside, // a box of its kind: reduced, ratio kept, until it fits
    Fill,   // a box painted for it: enlarged or reduced until it reaches the box's width or height
    Cover,  // the picture's own box: reduced only while it still covers the box; the rest is cut
};

// Every picture of a message is placed here. Its pixels count as 96-DPI pixels, as every other
// size of the view does, so that at any DPI it is drawn at its 96-DPI size scaled, also where
// that is larger than the file. A file the downloader already reduced to the limit of the
// screen's DPI comes out the same, being fitted to the box again. Centred in the box.
QRect PictureRectIn(const QRect &box, QSize picture, TPictureFit fit)
{
    // Also keeps the divisions by the picture's width and height below away from zero.
    if (picture.isEmpty() || box.isEmpty())
        return QRect();
    QRect q(box.topLeft(), ScaleSizeByDpi(picture, ScreenPixelsPerInch()));
    if (fit == TPictureFit::Cover) {
        // The larger ratio is the one at which both sides still reach the box. A 400x300 picture
        // in a 200x200 box has ratios 0.5 and 0.67; taking 0.67 gives 267x200, so 67 pixels of
        // width lie outside the box, while 0.5 would leave it 50 rows short.
        const double scale = std::max(double(box.width()) / q.width(),
                                      double(box.height()) / q.height());
        // At a scale of 1 or more the picture is no longer than the box in at least one direction,
        // and it keeps its size rather than being enlarged. The max calls hold both sides to at
        // least the box's, whatever the rounding gives.
        if (scale < 1)
            q.setSize(QSize(std::max(int32_t(std::lround(q.width() * scale)), box.width()),
                            std::max(int32_t(std::lround(q.height() * scale)), box.height())));
    } else {
        FitRect(box, q, 0, fit == TPictureFit::Fill);
    }
    // Of q only the size is used; its position is worked out anew from the box.
    return CentredIn(box, q.size());
}

} // namespace

void TMsgRender::DrawMessage(Canvas &canvas, const QRect &rect, const TMsgRow &row, QPoint point,
                             TTextSelection *selection)
{
    // A row without a message paints nothing, not even a bubble; the flags read below need the
    // message.
    if (row.Msg == nullptr)
        return;
    // Must come before the content, which the frame would otherwise cover.
    DrawBubble(canvas, rect, row);
    QRect r = rect;
    // Works on a copy, since the bubble needs the full row while the content is laid out in the
    // reduced rectangle.
    GetInnerRect(row, r);
    TRenderPass pass;
    InitRenderPassAt(pass, 0, point, false, row.Msg->Flags, selection);
    LayoutMessage(canvas, r, row.Msg, pass);
}

// Paints from back to front: the unread frame, the bubble with a gap left for the tail, then the
// tail in that gap.
void TMsgRender::DrawBubble(Canvas &canvas, const QRect &rect, const TMsgRow &row) const
{
    const TBubbleStyle style = StyleOf(row.Msg);
    const TEdgeBox a = TEdgeBox::Of(rect);
    // Tails go with avatars: with avatars off, even a style that has a tail is drawn without one.
    const bool withTail = MsgAvatarsOn() && style.Tail != nullptr;
    QRect tail;
    if (withTail) {
        const QSize size = SkinElementRect(style.Tail).size();
        const int32_t rowH = GetRowHeight(kRowMessage, false);
        const int32_t offX = ScaledMetric(style.TailX);
        const int32_t offY = ScaledMetric(style.TailY);
        // The tail lies inside the row, offX away from its right or left edge. Vertically its
        // middle is half a message row above the row's bottom, shifted by offY: with a bottom of
        // 200, a row height of 50, a tail 12 high and no offset, its top is 200 - 25 - 6 = 169.
        const int32_t left = style.RightSide ? a.Right - size.width() - offX : a.Left + offX;
        tail = QRect(left, a.Bottom + offY - rowH / 2 - size.height() / 2, size.width(),
                     size.height());
    }
    // The bubble is narrowed only now, because the tail above is placed from the edges of the full
    // row.
    QRect b = rect;
    AdjustHorz(row, b, true, false);
    AdjustVert(row, b, true, false);
    // Goes under the bubble: it is larger by a small margin on all sides, and the bubble then
    // covers its middle.
    if (row.Msg != nullptr && (row.Msg->Flags & kMsgUnread))
        DrawUnreadFrame(canvas, TEdgeBox::Of(b), row);
    if (withTail) {
        // Keeps the bubble from painting where the tail goes, so that the two do not show through
        // each other. The clip has to be restored before the tail is drawn, or the tail itself
        // would be cut away.
        canvas.save();
        canvas.excludeClipRect(tail);
    }
    DrawFrame(canvas, b, style.Bubble, ScaledMetric(style.HInset), ScaledMetric(style.VInset));
    if (withTail) {
        canvas.restore();
        DrawElement(canvas, tail, style.Tail);
    }
}

// Here b is the bubble after its adjustments, not the row as in DrawBubble. The method paints a
// larger frame around it, with a tail of its own from the unread entries of the style.
void TMsgRender::DrawUnreadFrame(Canvas &canvas, const TEdgeBox &b, const TMsgRow &row) const
{
    const TBubbleStyle style = StyleOf(row.Msg);
    const int32_t grow = ScaleByDpi(4);
    // At 96 DPI a bubble from 10 to 110 gets a frame from 6 to 114.
    const TEdgeBox f{b.Left - grow, b.Top - grow, b.Right + grow, b.Bottom + grow};
    const bool withTail = MsgAvatarsOn() && style.UnreadTail != nullptr;
    QRect tail;
    if (withTail) {
        const QSize size = SkinElementRect(style.UnreadTail).size();
        const int32_t rowH = GetRowHeight(kRowMessage, false);
        const int32_t offX = ScaledMetric(style.UnreadTailX);
        const int32_t offY = ScaledMetric(style.UnreadTailY);
        // This tail hangs outside the frame and overlaps it by offX. With a frame from 6 to 114,
        // an offset of 2 and a tail 8 wide, it starts at 112 on the right side, or runs from 0 to
        // 8 on the left.
        const int32_t left = style.RightSide ? f.Right - offX : f.Left + offX - size.width();
        // Counts from the bubble's bottom plus 6 scaled pixels, not from the enlarged frame; the
        // row's own rectangle is not passed in here.
        tail = QRect(left, b.Bottom + ScaleByDpi(6) + offY - rowH / 2 - size.height() / 2,
                     size.width(), size.height());
        canvas.save();
        canvas.excludeClipRect(tail);
    }
    DrawFrame(canvas, f.ToQRect(), style.Unread, ScaledMetric(style.UnreadH),
              ScaledMetric(style.UnreadV));
    if (withTail) {
        canvas.restore();
        DrawElement(canvas, tail, style.UnreadTail);
    }
}

// Sets font style and colour for the token the Lexer currently stands on, so it must be called
// after the Lexer has moved to that token and before the token is drawn.
void TMsgRender::ApplyTokenColor(Canvas &canvas, const TMessageVK &msg,
                                 const TRenderPass &pass) const
{
    ApplyTokenStyle(canvas);
    // In other modes the style is still applied, because it affects the measured width, but the
    // colour is left as it was.
    if (pass.Mode != 0)
        return;
    const uint8_t kind = Lexer.Kind;
    if (kind != tkWord && kind != tkOther && kind != tkLink) {
        // Never shows: these tokens draw no text unless selected.
        canvas.setFontColor(0xFF00FF);
        return;
    }
    const bool link = kind == tkLink;
    // The tests run from the strongest to the weakest. A message with an action or made up only of
    // a sticker or gift has one colour for words and links alike, whichever direction it goes;
    // links get a colour of their own only in ordinary bubbles.
    TColor TSkinValues::*colour = link ? &TSkinValues::MsgInLink : &TSkinValues::MsgInText;
    if (pass.Flags & kMsgHasAction)
        colour = &TSkinValues::ServiceText;
    else if (IsStickerOrGiftOnly(&msg))
        colour = &TSkinValues::StickerText;
    else if (pass.Flags & kMsgOutgoing)
        colour = link ? &TSkinValues::MsgOutLink : &TSkinValues::MsgOutText;
    canvas.setFontColor(SkinValue(colour));
}

void TMsgRender::DrawTokenText(Canvas &canvas, int32_t x, int32_t y, const QString &text,
                               bool selected, QSize size) const
{
    // The background is filled first, over the token's measured size, and then the text goes on
    // top. The highlight colour stays set on the canvas, so the next token needs its colour
    // applied again.
    if (selected) {
        canvas.fillRect(QRect(QPoint(x, y), size), clHighlight);
        canvas.setFontColor(clHighlightText);
    }
    canvas.textOut(x, y, text);
}

// Returns false, with nothing painted, when there is no cache or the picture is not in it. A null
// attach is allowed and gives a picture reduced into the box without any backing.
bool TMsgRender::DrawPicture(Canvas &canvas, const TEdgeBox &p, const QString &url,
                             const TAttachmentVK *attach) const
{
    const TBitmapCache *cache = PreviewCache();
    TBitmapItem item;
    if (cache == nullptr || !cache->TryGet(url, item))
        return false;
    const QRect box = p.ToQRect();
    const uint8_t kind = attach != nullptr ? attach->Kind() : 0;
    const bool ownBox = attach != nullptr && HasStoredPictureSize(*attach);
    // A box built from the picture's stored size may cut a little off the edges. Any other box
    // starts with the fit that shows the whole picture.
    TPictureFit fit = ownBox ? TPictureFit::Cover : TPictureFit::Inside;
    // The box was not made for this photo, so parts of it may stay uncovered; the faint shade
    // marks them as belonging to the picture.
    if (kind == kAttachPhoto && !ownBox) {
        Darken(canvas, box, 18);
        fit = TPictureFit::Fill;
    } else if (kind == kAttachVideo) {
        // Unlike a photo, a video is filled into its box even when it has a stored size, and black
        // shows wherever the picture does not reach.
        canvas.fillRect(box, clBlack);
        fit = TPictureFit::Fill;
    } else if (kind == kAttachGift) {
        // The frame goes beneath the picture and leaves the fit as chosen above.
        DrawFrame(canvas, box, &TSkinElements::GiftFrame, ScaledMetric(&TSkinValues::GiftHInset),
                  ScaledMetric(&TSkinValues::GiftVInset));
    }
    const QRect q = PictureRectIn(box, QSize(item.Width, item.Height), fit);
    // The box comes from the size the service declared; a picture of other proportions must not
    // spill over the bubble.
    const bool spills = !box.contains(q);
    if (spills) {
        canvas.save();
        canvas.intersectClipRect(box);
    }
    TBitmapCache::Draw(item, canvas, q);
    if (spills)
        canvas.restore();
    return true;
}

// Expects exactly one flag, not a mask: the switch compares the whole value, so two flags combined
// end in the default case and draw nothing.
void TMsgRender::DrawPlaceholder(Canvas &canvas, const TEdgeBox &p, uint32_t kindFlag,
                                 bool stickerOnly) const
{
    TSkinRect TSkinElements::*element = nullptr;
    switch (kindFlag) {
    case kMsgHasGeo:
        element = &TSkinElements::PendingMap;
        break;
    case kMsgAttachPhoto:
        element = &TSkinElements::PendingPhoto;
        break;
    case kMsgAttachVideo:
        element = &TSkinElements::PendingVideo;
        break;
    case kMsgAttachSticker:
        element = &TSkinElements::PendingSticker;
        break;
    case kMsgAttachGift:
        element = &TSkinElements::PendingGift;
        break;
    case kMsgAttachMarket:
    case kMsgAttachMarketAlbum:
        element = &TSkinElements::PendingMarket;
        break;
    default:
        return;
    }
    const QRect box = p.ToQRect();
    // A message that is only a sticker gets the image alone, without the panel behind it.
    if (!stickerOnly) {
        canvas.fillRect(box, SkinValue(&TSkinValues::PendingPictureFrame));
        const int32_t frame = ScaleByDpi(1);
        // The second fill is smaller by one scaled pixel on each side, and what remains of the
        // first is the border.
        canvas.fillRect(box.adjusted(frame, frame, -frame, -frame),
                        SkinValue(&TSkinValues::PendingPictureFill));
    }
    // Only the size matters here; CentredIn gives the position after FitRect has adjusted it.
    QRect picture(QPoint(0, 0), SkinElementRect(element).size());
    // A skin without this image still shows the panel filled above.
    if (picture.isEmpty())
        return;
    FitRect(box, picture, 4, false);
    DrawElement(canvas, CentredIn(box, picture.size()), element);
}

// The sticker test comes first, so a card in a sticker-only message looks the same whether sent or
// received.
int32_t TMsgRender::GetCardColor(bool stickerOnly, bool outgoing, bool secondary)
{
    if (stickerOnly)
        return SkinValue(secondary ? &TSkinValues::CardStickerSecondary
                                   : &TSkinValues::CardStickerTitle);
    if (outgoing)
        return SkinValue(secondary ? &TSkinValues::CardOutSecondary : &TSkinValues::CardOutTitle);
    return SkinValue(secondary ? &TSkinValues::CardInSecondary : &TSkinValues::CardInTitle);
}

// The box given in rect may be taller than the card: the card is its top strip, cardSize.height()
// high, and a video preview lies below it. The width comes from rect, and of cardSize only the
// height is used once it is known not to be empty. The texts arrive ready in T1 to T3.
void TMsgRender::DrawAttachCard(Canvas &canvas, const TEdgeBox &rect, const TRenderPass &pass,
                                const TAttachmentVK &attach, bool stickerOnly, bool previewShown,
                                bool hovered, QSize cardSize, const TCardTexts &texts)
{
    if (cardSize.isEmpty())
        return;
    const uint8_t kind = attach.Kind();
    const bool outgoing = pass.Flags & kMsgOutgoing;
    const TEdgeBox card{rect.Left, rect.Top, rect.Right, rect.Top + cardSize.height()};
    canvas.setBrushClear();
    // A gift has no icon and no further lines, just its title centred in larger bold type.
    if (kind == kAttachGift) {
        SetFont(canvas, FontSizeValue + 2, true);
        canvas.setFontColor(GetCardColor(stickerOnly, outgoing, false));
        QRect box = card.ToQRect();
        canvas.drawText(texts.T1, box, DT_CENTER | DT_SINGLELINE | DT_NOPREFIX);
        return;
    }
    const uint32_t flag = AttachKindToMsgFlag(kind);
    const QRect icon(card.ToQRect().topLeft(), GetCardIconRect(flag).size());
    switch (kind) {
    case kAttachVideo:
        DrawElement(canvas, icon, &TSkinElements::CardVideo);
        break;
    case kAttachAudio:
        DrawElement(canvas, icon, &TSkinElements::CardAudio);
        break;
    case kAttachDoc:
        DrawElement(canvas, icon, &TSkinElements::CardDoc);
        break;
    case kAttachWall:
    case kAttachWallReply:
        DrawElement(canvas, icon, &TSkinElements::CardWall);
        break;
    case kAttachLink:
        DrawElement(canvas, icon, &TSkinElements::CardLink);
        break;
    default:
        DrawElement(canvas, icon, &TSkinElements::CardMarket);
        break;
    }
    // The generic icon was drawn first and remains when no preview is cached. A cached one is
    // reduced to fit and painted over it.
    if (kind == kAttachDoc || kind == kAttachLink) {
        const TBitmapCache *cache = PreviewCache();
        TBitmapItem item;
        // Previews come larger than the icon, and the text begins right beside it.
        if (cache != nullptr && cache->TryGet(GetImageUrl(attach), item))
            TBitmapCache::Draw(item, canvas,
                               PictureRectIn(icon, QSize(item.Width, item.Height),
                                             TPictureFit::Inside));
    }

    QRect box = card.ToQRect();
    box.setLeft(icon.x() + icon.width() + ScaleByDpi(6));
    const uint32_t twoThirds = DT_WORDBREAK | DT_END_ELLIPSIS | DT_NOPREFIX;
    const uint32_t line = DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX;
    // DrawCardLine moves the top of box below the text it drew, so the calls must follow the order
    // of the lines on the card.
    auto drawLine = [&](const QString &text, bool bold, bool underline, bool secondary,
                        uint32_t format, bool shortBox) {
        // Keeps the first text to the upper two thirds, leaving room for the line under it. For a
        // height of 48 the bottom is Top + 31, and as QRect counts its bottom row in, that makes
        // 32 rows.
        if (shortBox)
            box.setBottom(card.Top + 2 * (cardSize.height() / 3) - 1);
        DrawCardLine(canvas, box, text, bold, underline,
                     GetCardColor(stickerOnly, outgoing, secondary), format);
        // Opens the box again down to the end of rect; without this the second line would inherit
        // the shortened box.
        box.setBottom(rect.Bottom - 1);
    };
    const bool threeLines =
        kind == kAttachAudio || kind == kAttachMarket || kind == kAttachMarketAlbum;
    // Audio and market cards have three single lines. The other kinds wrap T1 over the upper part
    // and put T2 below it in the secondary colour, and T3 is not drawn.
    if (threeLines) {
        drawLine(texts.T1, true, hovered, false, line, false);
        drawLine(texts.T2, false, hovered, false, line, false);
        drawLine(texts.T3, false, false, true, line, false);
    } else {
        drawLine(texts.T1, true, hovered, false, twoThirds, true);
        drawLine(texts.T2, false, false, true, line, false);
    }

    // The rest is painted over the preview, so it applies only to a video whose preview is there.
    if (kind != kAttachVideo || !previewShown)
        return;
    const TEdgeBox below{rect.Left, card.Bottom, rect.Right, rect.Bottom};
    DrawElement(canvas,
                CentredIn(below.ToQRect(), SkinElementRect(&TSkinElements::VideoPlay).size()),
                &TSkinElements::VideoPlay);
    const auto *video = attach.As<TAttachVideo>();
    // Without a known duration of at least one second, the play mark stands alone.
    if (video == nullptr || video->Duration < 1)
        return;
    const QString duration = FormatDuration(video->Duration);
    SetFont(canvas, FontSizeValue - 1, true);
    canvas.setFontColor(clWhite);
    // Measured with the font set just above; changing the font after this would make the box the
    // wrong size.
    const QSize extent = Extent(canvas, duration);
    const int32_t pad = ScaleByDpi(10);
    // At 96 DPI a text of 30x14 gets a box of 40x20, being 10 wider and 10 - 4 higher. In a rect
    // ending at 400, 300 that box runs from 350, 270 to 390, 290.
    QRect durationBox = TEdgeBox{rect.Right - (extent.width() + pad) - pad,
                                 rect.Bottom - (extent.height() + pad - ScaleByDpi(4)) - pad,
                                 rect.Right - pad, rect.Bottom - pad}
                            .ToQRect();
    // Shades the preview before the text goes on, so that white stays readable on a light picture.
    Darken(canvas, durationBox, 102);
    canvas.setBrushClear();
    canvas.drawText(duration, durationBox, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
}

// Works like DrawAttachCard, but all lines are single, so the text box never has to be shortened
// and reopened between them.
void TMsgRender::DrawLocationCard(Canvas &canvas, const TEdgeBox &rect, const TRenderPass &pass,
                                  bool stickerOnly, bool hovered, QSize cardSize,
                                  const TCardTexts &texts)
{
    if (cardSize.isEmpty())
        return;
    const bool outgoing = pass.Flags & kMsgOutgoing;
    const TEdgeBox card{rect.Left, rect.Top, rect.Right, rect.Top + cardSize.height()};
    const QRect icon(card.ToQRect().topLeft(), GetCardIconRect(kMsgHasGeo).size());
    DrawElement(canvas, icon, &TSkinElements::CardLocation);
    canvas.setBrushClear();
    QRect box = card.ToQRect();
    box.setLeft(icon.x() + icon.width() + ScaleByDpi(6));
    const uint32_t format = DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX;
    auto drawLine = [&](const QString &text, bool bold, bool underline, bool secondary) {
        DrawCardLine(canvas, box, text, bold, underline,
                     GetCardColor(stickerOnly, outgoing, secondary), format);
    };
    drawLine(texts.T1, true, hovered, false);
    // An empty T2 is left out, so T3 moves up and takes its place.
    if (!texts.T2.isEmpty())
        drawLine(texts.T2, false, false, false);
    drawLine(texts.T3, false, false, true);
}

// Here box is both input and output: with a top of 100 and a text 18 high, it comes back with a
// top of 118, ready for the next line.
void TMsgRender::DrawCardLine(Canvas &canvas, QRect &box, const QString &text, bool bold,
                              bool underline, int32_t colour, uint32_t format) const
{
    SetFont(canvas, FontSizeValue, bold);
    // Has to follow SetFont, which switches underlining off.
    if (underline) {
        QFont font = canvas.font();
        font.setUnderline(true);
        canvas.setFont(font);
    }
    canvas.setFontColor(colour);
    // drawText works on a copy, so box changes by nothing but the returned height.
    QRect drawn = box;
    box.setTop(box.top() + canvas.drawText(text, drawn, format));
}

/*
 * Sizes and, in paint mode, draws what hangs below a message's text: attachments stacked from top
 * to bottom, then the location. The same methods serve measuring and painting; with pass.Mode 0
 * they also draw, so both modes walk through identical boxes. An item goes through three steps:
 * its texts are collected, its body is measured as a card with a picture below it, then the final
 * box is hit-tested and the card drawn. The box r carries the position in and the occupied area
 * out. The pass returns the total area and the width of the last item to LayoutMessage.
 */
#include "render/msg_render.h"

#include "foundation/display_format.h"
#include "foundation/lang_strings.h"
#include "foundation/message_ops.h"
#include "foundation/message_records.h"
#include "foundation/picture_files.h"
#include "foundation/text_utils.h"
#include "platform/canvas.h"
#include "render/skin_values.h"

#include <algorithm>

namespace
{

// Text that is empty after trimming gives way to the language string, so a card's first line is
// not left blank by a title of spaces.
QString OrText(const QString &text, uint16_t fallbackId)
{
    const QString trimmed = TrimBlanks(text);
    return trimmed.isEmpty() ? LangText(fallbackId) : trimmed;
}

// Sets hovered for any non-empty box under the point, but fills Info only in a hit-test pass and
// only while its Kind is still 0. The first item hit therefore wins, also across forwarded
// messages, which share the same Info. Exactly one of attach and geo is expected: a null attach
// means a location.
void FillHit(TRenderPass &pass, const TEdgeBox &r, const TAttachmentVK *attach,
             const TGeoDataVK *geo, bool &hovered)
{
    hovered = !r.IsEmpty() && r.Contains(pass.Point);
    if (!hovered || !pass.HitTest || pass.Info == nullptr || pass.Info->Kind != 0)
        return;
    if (attach != nullptr) {
        pass.Info->Kind = 2;
        pass.Info->Attach = attach;
        // Stores the address of the record held inside the variant, or null when it holds nothing.
        // It points into the message, so it is valid only as long as the attachment stays in
        // place.
        pass.Info->AttachRec = std::visit(
            [](const auto &rec) -> const void * {
                if constexpr (std::is_same_v<std::decay_t<decltype(rec)>, std::monostate>)
                    return nullptr;
                else
                    return &rec;
            },
            attach->Data);
    } else {
        pass.Info->Kind = 3;
        pass.Info->GeoRec = geo;
        pass.Info->Geo = geo;
    }
}

} // namespace

// All three texts are cleared first, so a kind without a branch here yields empty lines, which
// MeasureCard counts as zero width.
void TMsgRender::GetCardTexts(const TAttachmentVK &attach, QString &t1, QString &t2, QString &t3)
{
    t1.clear();
    t2.clear();
    t3.clear();
    if (const auto *video = attach.As<TAttachVideo>()) {
        t1 = OrText(video->Title, 148);
        // A negative view count is raised to 0 before the cast, which would otherwise turn -1 into
        // 4294967295.
        t2 = PluralText(uint32_t(std::max<int64_t>(video->Views, 0)), LangText(196));
    } else if (const auto *audio = attach.As<TAttachAudio>()) {
        t1 = OrText(audio->Artist, 149);
        t2 = TrimBlanks(audio->Title);
        t3 = FormatDuration(audio->Duration);
    } else if (const auto *doc = attach.As<TAttachDoc>()) {
        t1 = OrText(doc->Title, 150);
        t2 = FormatByteSize(doc->Size);
    } else if (const auto *wall = attach.As<TAttachWall>()) {
        t1 = TrimBlanks(wall->Text);
        if (t1.isEmpty())
            t1 = wall->Id != 0 ? LangText(151) : "<" + LangText(197) + ">";
        t2 = LangText(151);
    } else if (const auto *reply = attach.As<TAttachWallReply>()) {
        t1 = OrText(reply->Text, 152);
        t2 = LangText(152);
    } else if (const auto *link = attach.As<TAttachLink>()) {
        t1 = OrText(link->Title, 154);
        t2 = ExtractUrlHost(link->Url);
    } else if (attach.As<TAttachGift>() != nullptr) {
        t1 = LangText(155);
    } else if (const auto *market = attach.As<TAttachMarket>()) {
        t1 = OrText(market->Title, 342);
        t2 = TrimBlanks(market->Description);
        t3 = LangText(344) + ": " + TrimBlanks(market->Price);
    } else if (const auto *album = attach.As<TAttachMarketAlbum>()) {
        t1 = LangText(343);
        t2 = TrimBlanks(album->Title);
        t3 = LangText(345) + ": " + QString::number(album->Count);
    }
}

// The second line is dropped when it would only repeat the title: city "Oslo", country "Norway"
// and title "oslo, norway" leave it empty. With just one of city and country known, that one
// stands alone without the comma.
void TMsgRender::GetLocationTexts(const TGeoDataVK &geo, QString &t1, QString &t2, QString &t3)
{
    t1 = OrText(geo.Title, 157);
    t2.clear();
    const QString joined = geo.City + QLatin1String(", ") + geo.Country;
    if (joined.compare(geo.Title, Qt::CaseInsensitive) != 0) {
        if (!geo.City.isEmpty() && !geo.Country.isEmpty())
            t2 = joined;
        else
            t2 = geo.City.isEmpty() ? geo.Country : geo.City;
    }
    t3 = FormatCoordinate(geo.Latitude, true) + QLatin1String(", ") +
         FormatCoordinate(geo.Longitude, false);
}

// Kinds without an icon get a null rectangle, whose width is 0. The two wall kinds share an icon,
// as do the two market kinds.
QRect TMsgRender::GetCardIconRect(uint32_t kindFlag)
{
    switch (kindFlag) {
    case kMsgHasGeo:
        return SkinElementRect(&TSkinElements::CardLocation);
    case kMsgAttachVideo:
        return SkinElementRect(&TSkinElements::CardVideo);
    case kMsgAttachAudio:
        return SkinElementRect(&TSkinElements::CardAudio);
    case kMsgAttachDoc:
        return SkinElementRect(&TSkinElements::CardDoc);
    case kMsgAttachWall:
    case kMsgAttachWallReply:
        return SkinElementRect(&TSkinElements::CardWall);
    case kMsgAttachLink:
        return SkinElementRect(&TSkinElements::CardLink);
    case kMsgAttachMarket:
    case kMsgAttachMarketAlbum:
        return SkinElementRect(&TSkinElements::CardMarket);
    default:
        return QRect();
    }
}

// Returns false, leaving AttachRect untouched, for service messages and when no item took up any
// space. On success AttachRect spans from y to below the last item's bottom gap and as far right
// as the widest item; LayoutMessage advances by its height.
bool TMsgRender::LayoutAttachments(Canvas &canvas, const TEdgeBox &rect, int32_t y, TMessageVK &msg,
                                   TRenderPass &pass)
{
    if ((msg.Flags & kMsgHasAction) || !HasAttachments(msg.Flags, true))
        return false;
    const bool stickerOnly = IsStickerOrGiftOnly(&msg);
    const bool hasGeo = (msg.Flags & kMsgHasGeo) && msg.Geo.has_value();
    TEdgeBox r{rect.Left, y, rect.Right, y};
    const int32_t y0 = y;
    int32_t maxR = 0;
    for (size_t i = 0; i < msg.Attachments.size(); ++i) {
        r.Top += PadLarge;
        r.Bottom += PadLarge;
        // Cleared for each item because MeasureCard sets it only for some cards. If it is still 0
        // after the layout, the item's full width is used. The last visible item's value remains,
        // and LayoutMessage puts its cursor there to decide whether the time fits beside it.
        pass.AttachWidth = 0;
        LayoutAttachment(canvas, r, pass, msg.Attachments[i], stickerOnly);
        maxR = std::max(maxR, r.Right);
        if (r.IsEmpty())
            continue;
        if (pass.AttachWidth == 0)
            pass.AttachWidth = r.Width();
        // The gap above the item counts too, or the item would reach into what follows.
        const bool more = i + 1 < msg.Attachments.size() || hasGeo;
        y = r.Bottom + (more ? 3 * PadSmall : PadSmall);
        r = TEdgeBox{rect.Left, y, rect.Right, y};
    }
    if (hasGeo) {
        r.Top += PadLarge;
        r.Bottom += PadLarge;
        LayoutLocation(canvas, r, pass, *msg.Geo, stickerOnly);
        maxR = std::max(maxR, r.Right);
        if (!r.IsEmpty()) {
            pass.AttachWidth = r.Width();
            y = r.Bottom + PadSmall;
        }
    }
    if (y <= y0)
        return false;
    pass.AttachRect = TEdgeBox{rect.Left, y0, maxR, y}.ToQRect();
    return true;
}

// The body must come first: it turns r from a starting position into the occupied box, which both
// the hit test and the card drawing need. Any picture is thus painted before the card.
void TMsgRender::LayoutAttachment(Canvas &canvas, TEdgeBox &r, TRenderPass &pass,
                                  const TAttachmentVK &attach, bool stickerOnly)
{
    TCardTexts texts;
    GetCardTexts(attach, texts.T1, texts.T2, texts.T3);
    bool previewShown = false;
    QSize cardSize;
    LayoutAttachBody(canvas, r, pass, attach, stickerOnly, previewShown, cardSize, texts);
    bool hovered = false;
    FillHit(pass, r, &attach, nullptr, hovered);
    if (pass.Mode == 0)
        DrawAttachCard(canvas, r, pass, attach, stickerOnly, previewShown, hovered, cardSize,
                       texts);
}

// Starts at r.Bottom and stacks the card, then the picture, growing l downwards and to the right.
// A kind with neither comes back with zero width and height, which the caller sees as an empty
// box.
void TMsgRender::LayoutAttachBody(Canvas &canvas, TEdgeBox &r, TRenderPass &pass,
                                  const TAttachmentVK &attach, bool stickerOnly, bool &previewShown,
                                  QSize &cardSize, const TCardTexts &texts)
{
    previewShown = false;
    cardSize = QSize(0, 0);
    const uint8_t kind = attach.Kind();
    const uint32_t flag = AttachKindToMsgFlag(kind);
    TEdgeBox l{r.Left, r.Bottom, r.Left, r.Bottom};
    const int32_t top = r.Bottom;
    const QString url = GetImageUrl(attach);
    int32_t w = 0;
    int32_t h = 0;
    // The picture's width is settled before the card is measured, because the card takes that
    // width over. Without a thumbnail both are zeroed, so the card is sized by its texts and the
    // picture step is skipped.
    if (GetThumbBox(attach, w, h))
        FitSize(MediaMaxWidth(flag), w, h, false);
    else
        w = h = 0;
    if (IsCardKind(kind) && MeasureCard(canvas, r, pass, flag, texts, cardSize, w)) {
        l.Bottom += cardSize.height();
        l.Right = std::max(l.Right, l.Left + cardSize.width());
    }
    if (!url.isEmpty() && w > 0 && h > 0) {
        const TEdgeBox p = TEdgeBox::Sized(l.Left, l.Bottom, w, h);
        // Space is reserved in every mode, whether or not the picture can be drawn; the
        // placeholder fills the same box, so the measured size still holds.
        if (pass.Mode == 0) {
            previewShown = DrawPicture(canvas, p, url, &attach);
            if (!previewShown)
                DrawPlaceholder(canvas, p, flag, stickerOnly);
        }
        l.Bottom += h;
        l.Right = std::max(l.Right, p.Right);
    }
    r = TEdgeBox{l.Left, top, l.Right, l.Bottom};
}

void TMsgRender::LayoutLocation(Canvas &canvas, TEdgeBox &r, TRenderPass &pass,
                                const TGeoDataVK &geo, bool stickerOnly)
{
    TCardTexts texts;
    GetLocationTexts(geo, texts.T1, texts.T2, texts.T3);
    bool previewShown = false;
    QSize cardSize;
    LayoutLocationBody(canvas, r, pass, geo, stickerOnly, previewShown, cardSize, texts);
    bool hovered = false;
    FillHit(pass, r, nullptr, &geo, hovered);
    if (pass.Mode == 0)
        DrawLocationCard(canvas, r, pass, stickerOnly, hovered, cardSize, texts);
}

// Works like LayoutAttachBody, but the map has a fixed box of 300 by 220 scaled pixels, fitted to
// the width limit. The card takes the map's width even if there is no map address to draw from.
void TMsgRender::LayoutLocationBody(Canvas &canvas, TEdgeBox &r, TRenderPass &pass,
                                    const TGeoDataVK &geo, bool stickerOnly, bool &previewShown,
                                    QSize &cardSize, const TCardTexts &texts)
{
    previewShown = false;
    cardSize = QSize(0, 0);
    TEdgeBox l{r.Left, r.Bottom, r.Left, r.Bottom};
    const int32_t top = r.Bottom;
    const QString url = StaticMapUrl(geo.Latitude, geo.Longitude);
    int32_t w = ScaleByDpi(300);
    int32_t h = ScaleByDpi(220);
    FitSize(MediaMaxWidth(kMsgHasGeo), w, h, false);
    if (MeasureCard(canvas, r, pass, kMsgHasGeo, texts, cardSize, w)) {
        l.Bottom += cardSize.height();
        l.Right = std::max(l.Right, l.Left + cardSize.width());
    }
    if (!url.isEmpty() && w > 0 && h > 0) {
        const TEdgeBox p = TEdgeBox::Sized(l.Left, l.Bottom, w, h);
        if (pass.Mode == 0) {
            previewShown = DrawPicture(canvas, p, url, nullptr);
            if (!previewShown)
                DrawPlaceholder(canvas, p, kMsgHasGeo, stickerOnly);
        }
        l.Bottom += h;
        l.Right = std::max(l.Right, p.Right);
    }
    r = TEdgeBox{l.Left, top, l.Right, l.Bottom};
}

// Returns false with a zero size for kinds that have no card. It changes the canvas font while
// measuring text, so callers must select their own font afterwards.
bool TMsgRender::MeasureCard(Canvas &canvas, const TEdgeBox &r, TRenderPass &pass,
                             uint32_t kindFlag, const TCardTexts &texts, QSize &size,
                             int32_t pictureWidth)
{
    size = QSize(0, 0);
    switch (kindFlag) {
    case kMsgHasGeo:
    case kMsgAttachVideo:
    case kMsgAttachAudio:
    case kMsgAttachDoc:
    case kMsgAttachWall:
    case kMsgAttachWallReply:
    case kMsgAttachLink:
    case kMsgAttachMarket:
    case kMsgAttachMarketAlbum:
        break;
    // A gift has a fixed size, independent of its text and of any picture.
    case kMsgAttachGift:
        size = QSize(MediaMaxWidth(kMsgAttachGift), ScaleByDpi(28));
        return true;
    default:
        return false;
    }
    size.setHeight(ScaleByDpi(50));
    // A card above a picture is exactly as wide as the picture, and its texts are not measured.
    if (pictureWidth > 0) {
        size.setWidth(pictureWidth);
        return true;
    }
    const int32_t iw = GetCardIconRect(kindFlag).width() + ScaleByDpi(6);
    SetFont(canvas, FontSizeValue, true);
    const int32_t w1 = texts.T1.isEmpty() ? 0 : Extent(canvas, texts.T1).width();
    SetFont(canvas, FontSizeValue, false);
    const int32_t w2 = texts.T2.isEmpty() ? 0 : Extent(canvas, texts.T2).width();
    const int32_t w3 = texts.T3.isEmpty() ? 0 : Extent(canvas, texts.T3).width();
    const int32_t c = std::max({w1, w2, w3, 0});
    // The icon column plus the widest line, capped at the row: with a column of 38 and lines of
    // 100, 140 and 0 the card needs 178, but gets 160 in a row of 160. The first line is measured
    // in bold, the others in the regular font.
    size.setWidth(std::min(r.Width(), iw + c));
    // Gives LayoutMessage a cursor position other than the card's right edge. If the title
    // overflows the row, it lies after the third line, or the second when there is no third;
    // otherwise it lies just after the icon column.
    if (IsTextCardFlag(kindFlag))
        pass.AttachWidth = r.Width() < iw + w1 ? iw + (w3 > 0 ? w3 : w2) : iw;
    return true;
}

#include "foundation/message_ops.h"

#include "foundation/display_format.h"
#include "foundation/lang_strings.h"
#include "foundation/text_format.h"
#include "foundation/text_lexer.h"
#include "foundation/text_utils.h"
#include "foundation/time_utils.h"
#include "foundation/work_record.h"
#include "platform/dpi_scale.h"
#include "platform/monitor_info.h"

#include <QLocale>
#include <QUrl>

#include <algorithm>
#include <array>
#include <iterator>

namespace
{

const QLatin1StringView kCrLf("\r\n");
// A map service that draws a plain picture without an application key.
const QLatin1StringView kStaticMapService("https://static-maps.yandex.ru/1.x/");

// Names of the service compared without regard to ASCII case, and nothing else: no Unicode
// folding may turn a stranger's word into a known one.
char16_t AsciiLower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c;
}

template <class TOther> bool SameAsciiText(QStringView text, TOther other)
{
    if (text.size() != other.size())
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (AsciiLower(text[i].unicode()) != AsciiLower(char16_t(other[i].unicode())))
            return false;
    }
    return true;
}

QString MsgDateText(int64_t date)
{
    QString datePattern = VeltoWork.FmtSettings.ShortDateFormat;
    if (datePattern.isEmpty())
        datePattern = QLocale().dateFormat(QLocale::ShortFormat);
    QString timePattern = VeltoWork.FmtSettings.LongTimeFormat;
    if (timePattern.isEmpty())
        timePattern = QLocale().timeFormat(QLocale::LongFormat);
    return FormatDateTimePattern(datePattern + QLatin1Char(' ') + timePattern,
                                 UnixSecToDateTime(date, true));
}

QString TrimRight(const QString &s)
{
    qsizetype end = s.size();
    while (end > 0 && s[end - 1].unicode() <= 0x20)
        --end;
    return s.left(end);
}

bool SelectionOf(const TMessageVK &msg)
{
    if (msg.SelFirst > 0 || msg.SelLast > 0)
        return true;
    return std::any_of(msg.Forwards.begin(), msg.Forwards.end(), SelectionOf);
}

bool StillUnknown(TMessageVK &msg, const TSenderNameFunc &nameFunc)
{
    bool unknown = false;
    if (msg.SenderName == QStringView(kUnknownSenderName)) {
        if (nameFunc)
            msg.SenderName = nameFunc(msg.UserId, msg.Flags);
        unknown = msg.SenderName == QStringView(kUnknownSenderName);
    }
    for (TMessageVK &fwd : msg.Forwards)
        unknown = StillUnknown(fwd, nameFunc) || unknown;
    return unknown;
}

int32_t DpiColumn(int32_t ppi)
{
    return ppi <= 96 ? 0 : ppi <= 120 ? 1 : ppi <= 144 ? 2 : 3;
}

QString Decimal(double v)
{
    return QString::number(v, 'g', 15);
}

} // namespace

bool AttachmentsDiffer(TAttachmentsVK &fresh, const TAttachmentsVK &stored)
{
    if (fresh.size() != stored.size())
        return true;
    for (size_t i = 0; i < fresh.size(); ++i) {
        TAttachVideo *video = fresh[i].As<TAttachVideo>();
        const TAttachVideo *old = stored[i].As<TAttachVideo>();
        // A video that is still being converted has no playable address; the one stored before
        // must not be lost when the message arrives again.
        if (video && old && video->FileUrl.isEmpty() && !old->FileUrl.isEmpty())
            video->FileUrl = old->FileUrl;
        if (!(fresh[i] == stored[i]))
            return true;
    }
    return false;
}

bool GeoDiffers(const std::optional<TGeoDataVK> &fresh, const std::optional<TGeoDataVK> &stored)
{
    return fresh != stored;
}

bool ForwardedDiffer(TMessageVK::TMsgs &fresh, const TMessageVK::TMsgs &stored)
{
    if (fresh.size() != stored.size())
        return true;
    for (size_t i = 0; i < fresh.size(); ++i) {
        if (fresh[i].Flags != stored[i].Flags ||
            AttachmentsDiffer(fresh[i].Attachments, stored[i].Attachments) ||
            GeoDiffers(fresh[i].Geo, stored[i].Geo) ||
            ForwardedDiffer(fresh[i].Forwards, stored[i].Forwards))
            return true;
    }
    return false;
}

bool ChatUsersDiffer(const TChatUsersVK &a, const TChatUsersVK &b)
{
    return a != b;
}

QString GetMsgPreview(const QString &body, const QString &actionText, uint32_t flags,
                      bool keepMarkers)
{
    static const std::pair<uint32_t, uint16_t> kPartTexts[] = {
        {kMsgAttachPhoto, 147},   {kMsgAttachVideo, 148},       {kMsgAttachAudio, 149},
        {kMsgAttachDoc, 150},     {kMsgAttachWall, 151},        {kMsgAttachWallReply, 152},
        {kMsgAttachSticker, 153}, {kMsgAttachLink, 154},        {kMsgAttachGift, 155},
        {kMsgAttachMarket, 342},  {kMsgAttachMarketAlbum, 343}, {kMsgHasForwards, 156},
        {kMsgHasGeo, 157},
    };
    QString result;
    if (flags & kMsgDeleted) {
        result = MarkItalic(LangText(209));
    } else if (flags & kMsgSpam) {
        result = MarkItalic(LangText(210));
    } else if (!body.isEmpty()) {
        const qsizetype cr = body.indexOf(QLatin1Char('\r'));
        if ((flags & kMsgHasTitle) && cr > 0)
            result = MarkBold(body.left(cr));
        else
            result = body;
    } else if (flags & kMsgHasAction) {
        result = actionText;
    } else {
        result = QStringLiteral("<?>");
        for (const auto &[flag, text] : kPartTexts) {
            if (flags & flag) {
                result = MarkBold(LangText(text));
                break;
            }
        }
    }
    return keepMarkers ? result : StripMarkers(result);
}

QString MessageToText(const TMessageVK &msg, bool withHeader)
{
    QString text = (msg.Flags & kMsgHasAction) ? StripMarkers(msg.ActionText) : msg.Body;
    if (!text.isEmpty())
        text += kCrLf;
    if ((msg.Flags & kMsgHasGeo) && msg.Geo)
        text += GeoToText(*msg.Geo) + kCrLf;
    for (const TAttachmentVK &att : msg.Attachments)
        text +=
            AttachKindStringId(att.Kind()) + QLatin1String(": ") + GetAttachWebLink(att) + kCrLf;
    if (HasForwarded(msg)) {
        for (const TMessageVK &fwd : msg.Forwards) {
            const QString part = MessageToText(fwd, withHeader);
            if (part.isEmpty())
                continue;
            if (withHeader)
                text += LangText(156) + QLatin1Char(':') + kCrLf;
            text += part;
        }
    }
    if (!text.isEmpty())
        text = TrimRight(text) + kCrLf + kCrLf;
    if (withHeader)
        text = msg.SenderName + QLatin1String(" (") + MsgDateText(msg.Date) + QLatin1Char(')') +
               kCrLf + text;
    return text;
}

QString GetSelectedText(const TMessageVK &msg)
{
    QString result;
    if (msg.SelFirst > 0 && msg.SelLast > 0) {
        TVeltoLexer lexer;
        bool emojiOnly = false;
        PrepareMsgLexer(lexer, msg, emojiOnly);
        for (lexer.Next(); lexer.Kind != tkEnd && lexer.TokenNo <= msg.SelLast; lexer.Next()) {
            if (lexer.TokenNo >= msg.SelFirst)
                result += lexer.TokenText();
        }
    }
    for (const TMessageVK &fwd : msg.Forwards) {
        const QString part = GetSelectedText(fwd);
        if (part.isEmpty())
            continue;
        if (!result.isEmpty())
            result += kCrLf;
        result += part;
    }
    return result;
}

void PrepareMsgLexer(TVeltoLexer &lexer, const TMessageVK &msg, bool &emojiOnly)
{
    emojiOnly = false;
    if (IsDeletedOrSpam(msg.Flags)) {
        lexer.SetText(MarkItalic(LangText((msg.Flags & kMsgSpam) ? 210 : 209)));
        lexer.EmojiEnabled = false;
    } else if (msg.Flags & kMsgHasAction) {
        lexer.SetText(msg.ActionText);
        lexer.EmojiEnabled = true;
    } else {
        lexer.SetText(msg.Body);
        // A short text may be all emoji even when the service did not mark it.
        lexer.EmojiEnabled = (msg.Flags & kMsgHasEmoji) || msg.Body.size() < 9;
        if (lexer.EmojiEnabled)
            emojiOnly = lexer.IsEmojiOnly();
    }
}

QString GeoToText(const TGeoDataVK &geo)
{
    QString place;
    const QString cityCountry = geo.City + QLatin1String(", ") + geo.Country;
    if (!SameAsciiText(cityCountry, QStringView(geo.Title))) {
        if (!geo.City.isEmpty()) {
            place = geo.City;
            if (!geo.Country.isEmpty())
                place += QLatin1String(", ") + geo.Country;
        } else {
            place = geo.Country;
        }
    }
    QString text = TrimBlanks(geo.Title);
    if (!place.isEmpty())
        text += kCrLf + place;
    const QString coordinates = FormatCoordinate(geo.Latitude, true) + QLatin1String(", ") +
                                FormatCoordinate(geo.Longitude, false);
    return LangText(157) + QLatin1Char(':') + kCrLf + TrimBlanks(text + kCrLf + coordinates);
}

QString FormatChatAction(const TUserVK &actor, const TUserNameVK &member,
                         const TChatActionVK &action, bool highlight)
{
    QString actorName = actor.FirstName + QLatin1Char(' ') + actor.LastName;
    QString memberName =
        action.MemberId <= 0 ? action.Email : member.FirstName + QLatin1Char(' ') + member.LastName;
    QString quoted = LangText(133) + action.Text + LangText(134);
    if (highlight) {
        actorName = MarkBold(actorName);
        quoted = MarkBold(quoted);
        if (!memberName.isEmpty())
            memberName = MarkBold(memberName);
    }
    const bool g1 = actor.Gender == 1;
    // An action that names an e-mail address has no member record to match.
    const bool same = action.MemberId > 0 && actor.Id == member.UserId;
    uint16_t pattern = 0;
    std::vector<FormatArg> args{actorName};
    switch (action.Kind) {
    case kActionChatCreate:
        pattern = g1 ? 136 : 135;
        args.push_back(quoted);
        break;
    case kActionTitleUpdate:
        pattern = g1 ? 138 : 137;
        args.push_back(quoted);
        break;
    case kActionInviteUser:
        pattern = same ? (g1 ? 173 : 172) : (g1 ? 140 : 139);
        if (!same)
            args.push_back(memberName);
        break;
    case kActionKickUser:
        pattern = same ? (g1 ? 171 : 170) : (g1 ? 142 : 141);
        if (!same)
            args.push_back(memberName);
        break;
    case kActionPhotoUpdate:
        pattern = g1 ? 144 : 143;
        break;
    case kActionPhotoRemove:
        pattern = g1 ? 146 : 145;
        break;
    default:
        return QString();
    }
    return FormatChecked(LangText(pattern), args).value_or(QString());
}

bool FillSenderNames(TMessageVK &msg, const TSenderNameFunc &nameFunc)
{
    return StillUnknown(msg, nameFunc);
}

bool HasAttachments(uint32_t flags, bool withGeo)
{
    return (flags & kMsgAttachMask) != 0 || (withGeo && (flags & kMsgHasGeo));
}

bool HasForwarded(const TMessageVK &msg)
{
    return (msg.Flags & kMsgHasForwards) && !msg.Forwards.empty();
}

bool HasPhoto(const TMessageVK &msg, bool deep)
{
    for (const TAttachmentVK &att : msg.Attachments)
        if (att.Kind() == kAttachPhoto)
            return true;
    if (deep) {
        for (const TMessageVK &fwd : msg.Forwards)
            if (HasPhoto(fwd, true))
                return true;
    }
    return false;
}

bool HasSelection(const TMessageVK &msg)
{
    return SelectionOf(msg);
}

bool ClearSelection(TMessageVK &msg)
{
    bool had = msg.SelFirst > 0 || msg.SelLast > 0;
    msg.SelFirst = 0;
    msg.SelLast = 0;
    for (TMessageVK &fwd : msg.Forwards)
        had = ClearSelection(fwd) || had;
    return had;
}

bool IsDeletedOrSpam(uint32_t flags)
{
    return (flags & (kMsgDeleted | kMsgSpam)) != 0;
}

bool IsStickerOrGiftOnly(const TMessageVK *msg)
{
    if (!msg || msg->Attachments.size() != 1)
        return false;
    const uint8_t kind = msg->Attachments.front().Kind();
    return kind == kAttachSticker || kind == kAttachGift;
}

bool ChatHasMember(const TChatVK &chat, int64_t userId)
{
    if (!(chat.Flags & kChatFullInfoRead))
        return false;
    return std::any_of(chat.Users.begin(), chat.Users.end(),
                       [userId](const TChatUserVK &u) { return u.UserId == userId; });
}

bool FindPhoto(const TMessageVK &msg, int64_t photoId, TAttachPhoto &photo)
{
    for (const TAttachmentVK &att : msg.Attachments) {
        const TAttachPhoto *p = att.As<TAttachPhoto>();
        if (p && p->Id == photoId) {
            photo = *p;
            return true;
        }
    }
    for (const TMessageVK &fwd : msg.Forwards)
        if (FindPhoto(fwd, photoId, photo))
            return true;
    return false;
}

void CollectPhotoIds(const TMessageVK &msg, std::vector<int64_t> &ids)
{
    for (const TAttachmentVK &att : msg.Attachments)
        if (const TAttachPhoto *p = att.As<TAttachPhoto>())
            ids.push_back(p->Id);
    for (const TMessageVK &fwd : msg.Forwards)
        CollectPhotoIds(fwd, ids);
}

bool GetAdjacentPhoto(const TMessageVK &msg, int64_t photoId, bool backward, int64_t &id)
{
    std::vector<int64_t> ids;
    CollectPhotoIds(msg, ids);
    if (ids.empty())
        return false;
    if (photoId == 0) {
        id = backward ? ids.back() : ids.front();
        return true;
    }
    const auto it = std::find(ids.begin(), ids.end(), photoId);
    if (it == ids.end())
        return false;
    const size_t index = size_t(it - ids.begin());
    if (backward) {
        if (index == 0)
            return false;
        id = ids[index - 1];
    } else {
        if (index + 1 >= ids.size())
            return false;
        id = ids[index + 1];
    }
    return true;
}

bool UpdateVideo(TMessageVK &msg, const TAttachVideo &video)
{
    bool replaced = false;
    for (TAttachmentVK &att : msg.Attachments) {
        TAttachVideo *v = att.As<TAttachVideo>();
        if (!v || v->Id != video.Id)
            continue;
        QString key = v->AccessKey;
        *v = video;
        v->AccessKey = std::move(key);
        replaced = true;
    }
    for (TMessageVK &fwd : msg.Forwards)
        replaced = UpdateVideo(fwd, video) || replaced;
    return replaced;
}

uint8_t AttachTypeToKind(const QString &type)
{
    static const char *const kTypes[] = {"photo", "video",      "audio",       "doc",
                                         "wall",  "wall_reply", "sticker",     "link",
                                         "gift",  "market",     "market_album"};
    for (size_t i = 0; i < std::size(kTypes); ++i)
        if (SameAsciiText(type, QLatin1StringView(kTypes[i])))
            return uint8_t(i + 1);
    return kAttachNone;
}

uint8_t ChatActionToCode(const QString &action)
{
    static const char *const kActions[] = {"chat_create",       "chat_title_update",
                                           "chat_invite_user",  "chat_kick_user",
                                           "chat_photo_update", "chat_photo_remove"};
    for (size_t i = 0; i < std::size(kActions); ++i)
        if (SameAsciiText(action, QLatin1StringView(kActions[i])))
            return uint8_t(i + 1);
    return kActionUnknown;
}

uint32_t AttachKindToMsgFlag(uint8_t kind)
{
    return kind >= kAttachPhoto && kind <= kAttachMarketAlbum ? kMsgAttachPhoto << (kind - 1) : 0;
}

QString AttachKindStringId(uint8_t kind)
{
    if (kind >= kAttachPhoto && kind <= kAttachGift)
        return LangText(uint16_t(147 + kind - 1));
    if (kind == kAttachMarket)
        return LangText(342);
    if (kind == kAttachMarketAlbum)
        return LangText(343);
    return LangText(158);
}

QString FirstHttpUrl(std::initializer_list<QString> candidates)
{
    for (const QString &url : candidates) {
        if (url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
            url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
            return url;
    }
    return QString();
}

QString GetImageUrlFor(const TAttachmentVK &att, int32_t monitorWidth, int32_t ppi)
{
    if (const TAttachPhoto *p = att.As<TAttachPhoto>()) {
        if (monitorWidth <= 0)
            return QString();
        if (monitorWidth >= 1600)
            return FirstHttpUrl(
                {p->Photo1280, p->Photo807, p->Photo604, p->Photo130, p->Photo75, p->Photo2560});
        if (monitorWidth >= 1200)
            return FirstHttpUrl(
                {p->Photo807, p->Photo604, p->Photo130, p->Photo75, p->Photo1280, p->Photo2560});
        return FirstHttpUrl(
            {p->Photo604, p->Photo130, p->Photo75, p->Photo807, p->Photo1280, p->Photo2560});
    }
    if (const TAttachVideo *v = att.As<TAttachVideo>())
        return FirstHttpUrl({v->Photo640, v->Photo800, v->Photo320, v->Photo130});
    if (const TAttachDoc *d = att.As<TAttachDoc>())
        return FirstHttpUrl({d->Photo130, d->Photo604, d->Photo807, d->Photo1280, d->Photo100});
    if (const TAttachSticker *s = att.As<TAttachSticker>()) {
        if (ppi > 144)
            return FirstHttpUrl({s->Photo512, s->Photo352, s->Photo256, s->Photo128, s->Photo64});
        if (ppi > 120)
            return FirstHttpUrl({s->Photo352, s->Photo256, s->Photo128, s->Photo64});
        return FirstHttpUrl({s->Photo256, s->Photo128, s->Photo64});
    }
    if (const TAttachLink *l = att.As<TAttachLink>())
        return FirstHttpUrl({l->ImageSrc});
    if (const TAttachGift *g = att.As<TAttachGift>())
        return FirstHttpUrl({g->Thumb256, g->Thumb96, g->Thumb48});
    if (const TAttachMarket *m = att.As<TAttachMarket>())
        return FirstHttpUrl({m->ThumbPhoto});
    if (const TAttachMarketAlbum *a = att.As<TAttachMarketAlbum>())
        return FirstHttpUrl(
            {a->Photo604, a->Photo807, a->Photo1280, a->Photo130, a->Photo75, a->Photo2560});
    return QString();
}

QString GetImageUrl(const TAttachmentVK &att)
{
    const int32_t width =
        VeltoWork.GetMainWndMonitor ? MonitorPixelWidth(VeltoWork.GetMainWndMonitor()) : 0;
    return GetImageUrlFor(att, width, ScreenPixelsPerInch());
}

QString GetLargestImageUrl(const TAttachmentVK &att)
{
    if (const TAttachPhoto *p = att.As<TAttachPhoto>())
        return FirstHttpUrl(
            {p->Photo2560, p->Photo1280, p->Photo807, p->Photo604, p->Photo130, p->Photo75});
    if (const TAttachVideo *v = att.As<TAttachVideo>())
        return FirstHttpUrl({v->Photo800, v->Photo640, v->Photo320, v->Photo130});
    if (const TAttachDoc *d = att.As<TAttachDoc>())
        return FirstHttpUrl({d->Photo1280, d->Photo807, d->Photo604, d->Photo130, d->Photo100});
    if (const TAttachSticker *s = att.As<TAttachSticker>())
        return FirstHttpUrl({s->Photo512, s->Photo352, s->Photo256, s->Photo128, s->Photo64});
    if (const TAttachLink *l = att.As<TAttachLink>())
        return FirstHttpUrl({l->ImageSrc});
    if (const TAttachGift *g = att.As<TAttachGift>())
        return FirstHttpUrl({g->Thumb256, g->Thumb96, g->Thumb48});
    return QString();
}

int32_t MediaMaxWidthFor(uint32_t kindFlag, int32_t ppi)
{
    const int32_t column = DpiColumn(ppi);
    switch (kindFlag) {
    case kMsgAttachPhoto:
    case kMsgAttachMarketAlbum:
        return std::array{302, 376, 452, 604}[size_t(column)];
    case kMsgAttachVideo:
        return std::array{320, 384, 460, 640}[size_t(column)];
    case kMsgAttachSticker:
        return std::array{256, 256, 352, 512}[size_t(column)];
    case kMsgAttachGift:
        return std::array{288, 352, 416, 544}[size_t(column)];
    case kMsgHasGeo:
    case kMsgAttachMarket:
        return MulDivRound(300, ppi, 96);
    case kMsgAttachDoc:
    case kMsgAttachLink:
        return MulDivRound(50, ppi, 96);
    default:
        return 0;
    }
}

int32_t MediaMaxWidth(uint32_t kindFlag)
{
    return MediaMaxWidthFor(kindFlag, ScreenPixelsPerInch());
}

bool GetThumbBox(const TAttachmentVK &att, int32_t &width, int32_t &height)
{
    width = 0;
    height = 0;
    auto square = [&](uint32_t flag) {
        width = height = MediaMaxWidth(flag);
        return true;
    };
    // A picture's pixels count as 96-DPI pixels, as every other size does, so that it keeps its
    // 96-DPI look at every DPI; one of unknown size gets a box written for 96 DPI, so that the
    // card above it is as wide for its text at every DPI.
    auto storedOrFallback = [&](int32_t w, int32_t h) {
        const QSize box = ScaleSizeByDpi(HasStoredPictureSize(att) ? QSize(w, h) : QSize(320, 240),
                                         ScreenPixelsPerInch());
        width = box.width();
        height = box.height();
        return true;
    };
    if (const TAttachPhoto *p = att.As<TAttachPhoto>())
        return storedOrFallback(p->Width, p->Height);
    if (const TAttachMarketAlbum *a = att.As<TAttachMarketAlbum>())
        return storedOrFallback(a->Width, a->Height);
    switch (att.Kind()) {
    case kAttachVideo:
        width = 640;
        height = 480;
        return true;
    case kAttachSticker:
        return square(kMsgAttachSticker);
    case kAttachGift:
        return square(kMsgAttachGift);
    case kAttachMarket:
        return square(kMsgAttachMarket);
    default:
        return false;
    }
}

bool HasStoredPictureSize(const TAttachmentVK &att)
{
    if (const TAttachPhoto *p = att.As<TAttachPhoto>())
        return p->Width > 0 && p->Height > 0;
    if (const TAttachMarketAlbum *a = att.As<TAttachMarketAlbum>())
        return a->Width >= 300 && a->Height > 0;
    return false;
}

namespace
{

// The map's labels in the interface language where the service has it, else in English.
QString StaticMapLanguage(const QString &uiLang)
{
    for (const QLatin1StringView lang :
         {QLatin1StringView("ru_RU"), QLatin1StringView("uk_UA"), QLatin1StringView("tr_TR")}) {
        if (uiLang.compare(lang.left(2), Qt::CaseInsensitive) == 0)
            return lang;
    }
    return QStringLiteral("en_US");
}

} // namespace

QString StaticMapUrl(double latitude, double longitude)
{
    // The service takes the longitude first and draws at most 650 x 450 pixels.
    const QString point = Decimal(longitude) + QLatin1Char(',') + Decimal(latitude);
    return kStaticMapService + QLatin1String("?ll=") + point + QLatin1String("&z=16&l=map&size=") +
           QString::number(std::min(ScaleByDpi(300), 650)) + QLatin1Char(',') +
           QString::number(std::min(ScaleByDpi(220), 450)) + QLatin1String("&pt=") + point +
           QLatin1String(",pm2blm&lang=") + StaticMapLanguage(VeltoWork.UILang);
}

QString GetAttachWebLink(const TAttachmentVK &att)
{
    auto site = [](const QString &path) { return QLatin1StringView(kSiteRoot) + path; };
    auto ids = [](int64_t owner, int64_t id) {
        return QString::number(owner) + QLatin1Char('_') + QString::number(id);
    };
    if (const TAttachPhoto *p = att.As<TAttachPhoto>())
        return site(QLatin1String("photo") + ids(p->OwnerId, p->Id));
    if (const TAttachVideo *v = att.As<TAttachVideo>())
        return site(QLatin1String("video") + ids(v->OwnerId, v->Id));
    if (const TAttachAudio *a = att.As<TAttachAudio>()) {
        const QString query = TrimBlanks(a->Artist + QLatin1Char(' ') + a->Title);
        return site(QLatin1String("audio?q=") +
                    QString::fromLatin1(QUrl::toPercentEncoding(query)));
    }
    if (const TAttachDoc *d = att.As<TAttachDoc>())
        return site(QLatin1String("doc") + ids(d->OwnerId, d->Id));
    if (const TAttachWall *w = att.As<TAttachWall>())
        return site(QLatin1String("wall") + ids(w->ToId, w->Id));
    if (const TAttachWallReply *r = att.As<TAttachWallReply>())
        return site(QLatin1String("wall") + ids(r->OwnerId, r->Id));
    if (const TAttachMarket *m = att.As<TAttachMarket>())
        return site(QLatin1String("market") + QString::number(m->OwnerId) +
                    QLatin1String("?w=product") + ids(m->OwnerId, m->Id));
    if (const TAttachMarketAlbum *a = att.As<TAttachMarketAlbum>())
        return site(QLatin1String("market") + QString::number(a->OwnerId) +
                    QLatin1String("?section=album_") + QString::number(a->Id));
    if (const TAttachSticker *s = att.As<TAttachSticker>())
        return s->Photo256;
    if (const TAttachLink *l = att.As<TAttachLink>())
        return l->Url;
    if (const TAttachGift *g = att.As<TAttachGift>())
        return g->Thumb256;
    return QString();
}

QString AttachmentIdStr(const TAttachmentVK &att)
{
    const QString type = UploadTypeName(att.Kind());
    if (const TAttachPhoto *p = att.As<TAttachPhoto>())
        return type + MediaIdStr(p->OwnerId, p->Id, p->AccessKey);
    if (const TAttachVideo *v = att.As<TAttachVideo>())
        return type + MediaIdStr(v->OwnerId, v->Id, v->AccessKey);
    if (const TAttachAudio *a = att.As<TAttachAudio>())
        return type + MediaIdStr(a->OwnerId, a->Id, QString());
    if (const TAttachDoc *d = att.As<TAttachDoc>())
        return type + MediaIdStr(d->OwnerId, d->Id, d->AccessKey);
    return QString();
}

QString UploadTypeName(uint8_t kind)
{
    switch (kind) {
    case kAttachPhoto:
        return QStringLiteral("photo");
    case kAttachVideo:
        return QStringLiteral("video");
    case kAttachAudio:
        return QStringLiteral("audio");
    default:
        return QStringLiteral("doc");
    }
}

int32_t UploadTag(uint8_t kind)
{
    switch (kind) {
    case kAttachPhoto:
        return kUploadPhoto;
    case kAttachVideo:
        return kUploadVideo;
    case kAttachAudio:
        return kUploadAudio;
    default:
        return kUploadDocument;
    }
}

QString UploadFieldName(int32_t tag)
{
    if (tag == kUploadPhoto)
        return QStringLiteral("photo");
    if (tag == kUploadVideo)
        return QStringLiteral("video_file");
    return QStringLiteral("file");
}

bool IsUploadKind(uint8_t kind)
{
    return kind >= kAttachPhoto && kind <= kAttachDoc;
}

bool IsLinkableKind(uint8_t kind)
{
    return (kind >= kAttachPhoto && kind <= kAttachWallReply) || kind == kAttachLink ||
           kind == kAttachMarket || kind == kAttachMarketAlbum;
}

bool IsCardKind(uint8_t kind)
{
    return (kind >= kAttachVideo && kind <= kAttachWallReply) ||
           (kind >= kAttachLink && kind <= kAttachMarketAlbum);
}

bool IsTextCardFlag(uint32_t kindFlag)
{
    return kindFlag == kMsgAttachAudio || kindFlag == kMsgAttachDoc || kindFlag == kMsgAttachWall ||
           kindFlag == kMsgAttachWallReply || kindFlag == kMsgAttachLink;
}

bool RequestMsgMedia(const TMessageVK &msg, TMsgMediaQueue &queue)
{
    bool queued = false;
    for (const TAttachmentVK &att : msg.Attachments) {
        const uint8_t kind = att.Kind();
        if (const TAttachVideo *v = att.As<TAttachVideo>(); v && v->Processing) {
            queue.AddVideoRequest(msg.Id, v->OwnerId, v->Id, v->AccessKey);
            queued = true;
        }
        if (kind == kAttachAudio || kind == kAttachWall || kind == kAttachWallReply)
            continue;
        const QString url = GetImageUrl(att);
        if (!url.isEmpty() && !queue.IsPreviewCached(url)) {
            queue.AddPreview(msg.Id, AttachKindToMsgFlag(kind), url, true);
            queued = true;
        }
    }
    for (const TMessageVK &fwd : msg.Forwards)
        queued = RequestMsgMedia(fwd, queue) || queued;
    return queued;
}

void PutTitleBeforeBody(TMessageVK &msg, const QString &title)
{
    if (title.isEmpty())
        return;
    // Judged as a whole character, so punctuation beyond the basic plane counts too.
    char32_t first = title.at(0).unicode();
    if (title.at(0).isHighSurrogate() && title.size() > 1 && title.at(1).isLowSurrogate())
        first = QChar::surrogateToUcs4(title.at(0), title.at(1));
    if (QChar::isPunct(first))
        return;
    msg.Flags |= kMsgHasTitle;
    msg.Body = title + QStringLiteral("\r\n") + msg.Body;
}

/*
 * Turns media objects of the service into attachment records, for messages and for the readers
 * that call the static methods directly. Parse_Attachments picks the record type from the "type"
 * word, appends the record to the message, and lets KindReader send the matching JSON object to
 * the reader of that type. Photos and documents first take addresses from flat members and then
 * let a list of sizes replace them, both through FindPhotoSize. The code keeps no state of its
 * own: results go only into the records, strings and sizes the caller passes in or receives back.
 */
#include "client/client_vk.h"

#include "foundation/message_ops.h"
#include "foundation/vk_constants.h"

namespace
{

// Reads counters that are wrapped in an object: {"likes": {"count": 5}} gives 5 for the key
// "likes", and a missing object gives 0.
int64_t countOf(const JsonValue &obj, QStringView key)
{
    const JsonValue *nested = obj.findObject(key);
    return nested ? nested->int64(u"count") : 0;
}

void readWall(const JsonValue &obj, TAttachWall &wall)
{
    wall.Id = obj.int64(u"id");
    wall.ToId = obj.int64(u"to_id");
    wall.Date = obj.int64(u"date");
    wall.Text = obj.str(u"text");
    // A repost often has no text of its own, so the post is then shown by the text of what it
    // copies or by the kind of what it attaches.
    if (wall.Text.isEmpty())
        wall.Text = TClientVK::WallPostText(obj);
    wall.Likes = countOf(obj, u"likes");
    wall.Reposts = countOf(obj, u"reposts");
    wall.Comments = countOf(obj, u"comments");
}

void readWallReply(const JsonValue &obj, TAttachWallReply &reply)
{
    reply.Id = obj.int64(u"id");
    reply.OwnerId = obj.int64(u"owner_id");
    reply.Date = obj.int64(u"date");
    reply.Text = obj.str(u"text");
    reply.Likes = countOf(obj, u"likes");
}

void readSticker(const JsonValue &obj, TAttachSticker &sticker)
{
    sticker.Id = obj.int64(u"id");
    sticker.ProductId = obj.int64(u"product_id");
    sticker.Width = obj.int32(u"width");
    sticker.Height = obj.int32(u"height");
    sticker.Photo64 = obj.str(u"photo_64");
    sticker.Photo128 = obj.str(u"photo_128");
    sticker.Photo256 = obj.str(u"photo_256");
    sticker.Photo352 = obj.str(u"photo_352");
    sticker.Photo512 = obj.str(u"photo_512");
}

void readLink(const JsonValue &obj, TAttachLink &link)
{
    link.Title = obj.str(u"title");
    link.Description = obj.str(u"description");
    link.ImageSrc = obj.str(u"image_src");
    link.Url = obj.str(u"url");
}

void readGift(const JsonValue &obj, TAttachGift &gift)
{
    gift.Id = obj.int64(u"id");
    gift.Thumb48 = obj.str(u"thumb_48");
    gift.Thumb96 = obj.str(u"thumb_96");
    gift.Thumb256 = obj.str(u"thumb_256");
}

void readMarket(const JsonValue &obj, TAttachMarket &market)
{
    market.Id = obj.int64(u"id");
    market.OwnerId = obj.int64(u"owner_id");
    market.Title = obj.str(u"title");
    market.Description = obj.str(u"description");
    // The price is an object, and only its ready-made display text is kept, not an amount to
    // calculate with.
    if (const JsonValue *price = obj.findObject(u"price"))
        market.Price = price->str(u"text");
    market.ThumbPhoto = obj.str(u"thumb_photo");
    market.Date = obj.int64(u"date");
    market.Availability = obj.int32(u"availability");
}

void readMarketAlbum(const JsonValue &obj, TAttachMarketAlbum &album)
{
    album.Id = obj.int64(u"id");
    album.OwnerId = obj.int64(u"owner_id");
    album.Title = obj.str(u"title");
    album.Count = obj.int32(u"count");
    album.UpdatedTime = obj.int64(u"updated_time");
    // Width and Height belong to the album's cover photo, so they are left alone together with the
    // addresses when there is no cover.
    if (const JsonValue *photo = obj.findObject(u"photo")) {
        album.Width = photo->int32(u"width");
        album.Height = photo->int32(u"height");
        album.Photo75 = photo->str(u"photo_75");
        album.Photo130 = photo->str(u"photo_130");
        album.Photo604 = photo->str(u"photo_604");
        album.Photo807 = photo->str(u"photo_807");
        album.Photo1280 = photo->str(u"photo_1280");
        album.Photo2560 = photo->str(u"photo_2560");
    }
}

// Visitor for the attachment variant. The overload follows from the alternative the record holds,
// so the reader always fits the record's type. An alternative added to the variant needs an
// overload here, or std::visit will not compile. Obj is a reference, so the visitor must not
// outlive the JSON object.
struct KindReader {
    const JsonValue &Obj;
    // Needed because std::visit wants an overload for each alternative; Parse_Attachments returns
    // before visiting an attachment of no kind.
    void operator()(std::monostate &) const {}
    void operator()(TAttachPhoto &r) const { TClientVK::Parse_Photo(Obj, r); }
    void operator()(TAttachVideo &r) const { TClientVK::Parse_Video(Obj, r); }
    void operator()(TAttachAudio &r) const { TClientVK::Parse_Audio(Obj, r); }
    void operator()(TAttachDoc &r) const { TClientVK::Parse_Doc(Obj, r); }
    void operator()(TAttachWall &r) const { readWall(Obj, r); }
    void operator()(TAttachWallReply &r) const { readWallReply(Obj, r); }
    void operator()(TAttachSticker &r) const { readSticker(Obj, r); }
    void operator()(TAttachLink &r) const { readLink(Obj, r); }
    void operator()(TAttachGift &r) const { readGift(Obj, r); }
    void operator()(TAttachMarket &r) const { readMarket(Obj, r); }
    void operator()(TAttachMarketAlbum &r) const { readMarketAlbum(Obj, r); }
};

} // namespace

void TClientVK::Parse_Attachments(const JsonValue &obj, TMessageVK &msg)
{
    const JsonValue *type = obj.find(u"type");
    // Without a type nothing is appended and no flag is set, unlike an unknown type, which still
    // gets an entry below.
    if (!type)
        return;
    const uint8_t kind = AttachTypeToKind(type->text());
    // Appended before its data is read, so an attachment of an unknown kind, or one whose object
    // is missing, still keeps its place in the message. The reference stays valid because nothing
    // more is appended during this call.
    TAttachmentVK &att = msg.Attachments.emplace_back(NewAttachment(kind));
    msg.Flags |= AttachKindToMsgFlag(kind);
    if (kind == kAttachNone)
        return;
    // A known kind's word is plain ASCII, so lower-casing gives the key of its object.
    if (const JsonValue *data = obj.findObject(type->text().toLower()))
        std::visit(KindReader{*data}, att.Data);
}

void TClientVK::Parse_Photo(const JsonValue &obj, TAttachPhoto &photo)
{
    photo.Id = obj.int64(u"id");
    photo.AlbumId = obj.int64(u"album_id");
    photo.OwnerId = obj.int64(u"owner_id");
    photo.UserId = obj.int64(u"user_id");
    photo.Date = obj.int64(u"date");
    photo.Width = obj.int32(u"width");
    photo.Height = obj.int32(u"height");
    photo.AccessKey = obj.str(u"access_key");
    photo.Text = obj.str(u"text");
    photo.Photo75 = obj.str(u"photo_75");
    photo.Photo130 = obj.str(u"photo_130");
    photo.Photo604 = obj.str(u"photo_604");
    photo.Photo807 = obj.str(u"photo_807");
    photo.Photo1280 = obj.str(u"photo_1280");
    photo.Photo2560 = obj.str(u"photo_2560");
    // Read last on purpose: an address found in the list replaces the flat one, and its size
    // replaces the photo's width and height.
    if (const JsonValue *sizes = obj.findArray(u"sizes"))
        Parse_PhotoSizes(*sizes, photo);
}

void TClientVK::Parse_Video(const JsonValue &obj, TAttachVideo &video)
{
    video.Id = obj.int64(u"id");
    video.OwnerId = obj.int64(u"owner_id");
    video.Duration = obj.int64(u"duration");
    video.Date = obj.int64(u"date");
    video.AddingDate = obj.int64(u"adding_date");
    video.Views = obj.int64(u"views");
    video.Comments = obj.int64(u"comments");
    video.AccessKey = obj.str(u"access_key");
    video.Title = obj.str(u"title");
    video.Description = obj.str(u"description");
    video.Photo130 = obj.str(u"photo_130");
    video.Photo320 = obj.str(u"photo_320");
    video.Photo640 = obj.str(u"photo_640");
    video.Photo800 = obj.str(u"photo_800");
    // Either flag means that the service is still working on the file. FileUrl is then left empty
    // in the zeroed record, although the title and previews are already filled.
    video.Processing = obj.int64(u"processing") != 0 || obj.int64(u"converting") != 0;
    if (video.Processing)
        return;
    // Takes the first address in the order of the list: with only the 480 and 240 files present,
    // the 480 one is used. The "external" address is the last resort, and if that is missing too,
    // FileUrl ends up empty.
    if (const JsonValue *files = obj.findObject(u"files")) {
        // The 720 file plays well enough and loads faster than the 1080 one.
        for (const char16_t *key :
             {u"mp4_720", u"mp4_1080", u"mp4_480", u"mp4_360", u"mp4_240", u"external"}) {
            video.FileUrl = files->str(key);
            if (!video.FileUrl.isEmpty())
                break;
        }
    }
}

void TClientVK::Parse_Audio(const JsonValue &obj, TAttachAudio &audio)
{
    audio.Id = obj.int64(u"id");
    audio.OwnerId = obj.int64(u"owner_id");
    audio.Duration = obj.int64(u"duration");
    audio.LyricsId = obj.int64(u"lyrics_id");
    audio.AlbumId = obj.int64(u"album_id");
    audio.GenreId = obj.int64(u"genre_id");
    audio.Artist = obj.str(u"artist");
    audio.Title = obj.str(u"title");
    audio.Url = obj.str(u"url");
}

void TClientVK::Parse_Doc(const JsonValue &obj, TAttachDoc &doc)
{
    doc.Id = obj.int64(u"id");
    doc.OwnerId = obj.int64(u"owner_id");
    doc.Size = obj.int64(u"size");
    doc.AccessKey = obj.str(u"access_key");
    doc.Title = obj.str(u"title");
    doc.Ext = obj.str(u"ext");
    doc.Url = obj.str(u"url");
    doc.Photo100 = obj.str(u"photo_100");
    doc.Photo130 = obj.str(u"photo_130");
    doc.Photo604 = obj.str(u"photo_604");
    doc.Photo807 = obj.str(u"photo_807");
    doc.Photo1280 = obj.str(u"photo_1280");
    // The sizes lie three levels down, in preview, photo, sizes. If any level is missing, the flat
    // addresses above stand.
    if (const JsonValue *preview = obj.findObject(u"preview")) {
        if (const JsonValue *photo = preview->findObject(u"photo")) {
            if (const JsonValue *sizes = photo->findArray(u"sizes"))
                Parse_DocSizes(*sizes, doc);
        }
    }
}

bool TClientVK::FindPhotoSize(const JsonValue &sizes, uint8_t index, QString &url, int32_t &width,
                              int32_t &height)
{
    // Cleared up front, so a caller that reuses its variables never sees values of an earlier
    // search.
    url.clear();
    width = 0;
    height = 0;
    for (const JsonValue &size : sizes) {
        if (!size.isObject())
            continue;
        const JsonValue *type = size.find(u"type");
        if (!type || type->type() != JsonValue::Type::String)
            continue;
        // Entries without a string type were skipped before this, so each comparison is made on a
        // real size letter.
        if (PhotoSizeIndex(type->text()) != index)
            continue;
        url = size.find(u"src") ? size[u"src"].trimmedText() : QString();
        width = size.int32(u"width");
        height = size.int32(u"height");
        // The first entry of the wanted letter decides, even without an address: if the first "x"
        // has no "src" and a second one has, the result for index 3 is still false.
        break;
    }
    return !url.isEmpty();
}

void TClientVK::Parse_PhotoSizes(const JsonValue &sizes, TAttachPhoto &photo)
{
    // The order must follow the size indexes, since index n goes to element n - 1: s to Photo75, m
    // to Photo130, and so on up to w, index 6, to Photo2560.
    QString *const targets[] = {&photo.Photo75,  &photo.Photo130,  &photo.Photo604,
                                &photo.Photo807, &photo.Photo1280, &photo.Photo2560};
    for (uint8_t index = 1; index <= std::size(targets); ++index) {
        QString url;
        int32_t width = 0;
        int32_t height = 0;
        // A size the list lacks, or has without an address, keeps the flat address read before.
        if (!FindPhotoSize(sizes, index, url, width, height))
            continue;
        *targets[index - 1] = url;
        // Indexes rise, so the last size found with a positive width sets it. With m at 130 and x
        // at 604, Width passes through 130 and ends at 604. A size that gives no width leaves the
        // previous value, and height is handled on its own in the same way.
        if (width > 0)
            photo.Width = width;
        if (height > 0)
            photo.Height = height;
    }
}

void TClientVK::Parse_DocSizes(const JsonValue &sizes, TAttachDoc &doc)
{
    // A document has five preview fields, so the loop ends at index 5 (z) and a "w" size is not
    // kept.
    QString *const targets[] = {&doc.Photo100, &doc.Photo130, &doc.Photo604, &doc.Photo807,
                                &doc.Photo1280};
    for (uint8_t index = 1; index <= std::size(targets); ++index) {
        QString url;
        int32_t width = 0;
        int32_t height = 0;
        // Width and height are read only because FindPhotoSize returns them; they are dropped
        // here.
        if (FindPhotoSize(sizes, index, url, width, height))
            *targets[index - 1] = url;
    }
}

// Tries two sources in turn: the first copied post with a text that is not blank, then the first
// attachment whose kind has a text. With copies reading "" and "Hello", the result is "Hello".
QString TClientVK::WallPostText(const JsonValue &post)
{
    if (const JsonValue *history = post.findArray(u"copy_history")) {
        for (const JsonValue &copy : *history) {
            if (!copy.isObject() || !copy.has(u"text"))
                continue;
            const QString text = copy[u"text"].trimmedText();
            if (!text.isEmpty())
                return text;
        }
    }
    // A repost whose copies carry no text is still named by what it attaches.
    if (const JsonValue *attachments = post.findArray(u"attachments")) {
        // These are the attachments of the post itself; those inside the copies are not looked at.
        for (const JsonValue &att : *attachments) {
            if (!att.isObject() || !att.has(u"type"))
                continue;
            const QString text = AttachKindStringId(AttachTypeToKind(att[u"type"].text()));
            // A kind without a text does not end the search, so a later attachment can still name
            // the post.
            if (!text.isEmpty())
                return text;
        }
    }
    // An empty result means that neither source gave a text, and readWall then leaves the wall
    // text empty.
    return {};
}

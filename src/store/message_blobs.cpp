/*
 * Packs a message's action, place, attachments, forwarded messages and chat users into binary
 * blobs and reads them back. A blob is a frame of kind byte, entry count and payload length,
 * followed by the entries' fields with no names or tags, so encoder and decoder must agree on
 * field order and width. Absent or empty values become empty bytes. Forwarded messages hold
 * further frames as length-prefixed blobs, down to a fixed depth. Decoding can also queue
 * previews, video details and unknown authors for fetching; lists keep the entries read before
 * damage.
 */
#include "store/message_blobs.h"

#include "foundation/message_ops.h"
#include "foundation/velto_stream.h"
#include "store/store_requests.h"

#include <limits>
#include <type_traits>

namespace
{

// Smallest encoded size of one entry of each kind; a count that the payload can't hold is
// rejected before anything is allocated for it.
constexpr int32_t kMinActionBytes = 4 + 8 + 4 + 4;
// Two doubles, then three strings that take at least their four-byte length each.
constexpr int32_t kMinGeoBytes = 8 + 8 + 4 + 4 + 4;
// Only the kind: an attachment whose record is std::monostate stores no fields.
constexpr int32_t kMinAttachmentBytes = 4;
// Three 64-bit fields, the flags, the body's length and the lengths of three nested blobs: 44
// bytes when all of them are empty.
constexpr int32_t kMinForwardBytes = 8 + 8 + 8 + 4 + 4 + 4 + 4 + 4;
constexpr int32_t kMinChatUserBytes = 8 + 8 + 4;

class BlobWriter
{
public:
    // The comma fold runs left to right, so the argument order is the stored order. The overload
    // of One, and with it the stored width, follows from the C++ type of the field: changing a
    // member from int32_t to int64_t changes the format.
    template <class... F> void operator()(const F &...fields) { (One(fields), ...); }

    void One(int64_t v) { Stream.WriteInt64(v); }
    void One(int32_t v) { Stream.WriteInt(v); }
    void One(double v) { Stream.WriteDouble(v); }
    void One(bool v) { Stream.WriteByte(v ? 1 : 0); }
    void One(const QString &v) { Stream.WriteString(v); }
    // A nested blob, preceded by its length.
    void Nested(const QByteArray &blob)
    {
        Stream.WriteLen(static_cast<int32_t>(blob.size()));
        Stream.Write(blob.constData(), blob.size());
    }

    // The frame around what was written so far; nothing when the payload can't be framed.
    QByteArray Frame(uint8_t kind, int32_t count) const
    {
        // The frame's length field is 32 bits wide. The empty result reads back as an absent
        // value, not as a damaged one.
        if (Stream.Size() > std::numeric_limits<int32_t>::max())
            return QByteArray();
        TVeltoStream out;
        out.WriteBlock(kind, count, Stream.Bytes().constData(),
                       static_cast<int32_t>(Stream.Size()));
        return out.Bytes();
    }

    TVeltoStream Stream;
};

// Reads over the caller's bytes; a read that needs more bytes than remain marks the data as
// ended and yields zeros from then on, so a damaged blob never produces fields read out of place.
class BlobReader
{
public:
    explicit BlobReader(const QByteArray &bytes) : Stream(bytes) {}

    // Fields are filled left to right, and reading goes on after a failure with zeros and empty
    // strings; callers test Ok once after a group instead of after each field.
    template <class... F> void operator()(F &...fields) { (One(fields), ...); }

    void One(int64_t &v) { v = Need(8) ? Stream.ReadInt64() : 0; }
    void One(int32_t &v) { v = Need(4) ? Stream.ReadInt() : 0; }
    void One(double &v) { v = Need(8) ? Stream.ReadDouble() : 0; }
    void One(bool &v) { v = Need(1) && Stream.ReadByte() != 0; }
    void One(QString &v)
    {
        // Cleared first because an empty, overlong or cut-off string leaves by a path that assigns
        // nothing.
        v.clear();
        const int32_t n = Int();
        if (n <= 0)
            return;
        // An overlong string is stepped over and left empty, which keeps the fields after it
        // readable; only running out of data clears Ok.
        if (n > TVeltoStream::kMaxStringBytes)
            Skip(n);
        else if (Need(n))
            v = QString::fromUtf8(Take(n));
    }

    uint8_t Byte() { return Need(1) ? Stream.ReadByte() : 0; }
    int32_t Int()
    {
        int32_t v = 0;
        One(v);
        return v;
    }

    // A nested blob preceded by its length: empty when absent or too long to be read, false when
    // the data ends inside it.
    bool Nested(QByteArray &blob)
    {
        blob.clear();
        const int32_t n = Int();
        // A length of zero or less is an empty blob and a success; a length that could not be read
        // is a failure.
        if (!Ok || n <= 0)
            return Ok;
        if (n > kMaxNestedBlobBytes)
            Skip(n);
        else if (Need(n))
            blob = Take(n);
        return Ok;
    }

    // The entry count of a frame of the kind when the rest of the data is exactly its payload and
    // can hold that many entries; 0 otherwise.
    int32_t OpenFrame(uint8_t kind, int32_t minEntryBytes)
    {
        if (Byte() != kind)
            return 0;
        const int32_t count = Int();
        if (count < 1)
            return 0;
        const int32_t length = Int();
        // Dividing instead of multiplying keeps a huge count from overflowing. With chat users of
        // at least 20 bytes, a length of 50 admits 50 / 20 = 2 entries, so a count of 3 is
        // refused.
        if (!Ok || !Stream.RemainIs(length) || count > length / minEntryBytes)
            return 0;
        return count;
    }

    // Once false it stays false: no read sets it back.
    bool Ok = true;

private:
    int64_t Remain() const { return Stream.Size() - Stream.Position(); }
    bool Need(int64_t n)
    {
        if (Ok && Remain() < n)
            Ok = false;
        return Ok;
    }
    void Skip(int64_t n)
    {
        // Need(0) asks for no bytes; it is there to clear Ok when the new position lies past the
        // end, where the remainder is negative.
        Stream.SetPosition(Stream.Position() + n);
        Need(0);
    }
    QByteArray Take(int32_t n)
    {
        // The buffer starts uninitialised, so callers check Need(n) before taking n bytes.
        QByteArray bytes(n, Qt::Uninitialized);
        Stream.Read(bytes.data(), n);
        return bytes;
    }

    TVeltoStream Stream;
};

// The stored fields of each attachment record, in their stored order; one list serves the writer
// and the reader.
template <class IO, class R> void AttachFields(IO &io, R &r)
{
    using T = std::remove_const_t<R>;
    // The writer passes a const record and the reader a mutable one; with const removed both reach
    // the same branch. Stored attachments carry only their kind, so a field inserted, removed or
    // moved here makes existing blobs read wrongly, from that field on through the attachments
    // behind it.
    if constexpr (std::is_same_v<T, TAttachPhoto>) {
        io(r.Id, r.AlbumId, r.OwnerId, r.UserId, r.Date, r.Width, r.Height, r.AccessKey, r.Text,
           r.Photo75, r.Photo130, r.Photo604, r.Photo807, r.Photo1280, r.Photo2560);
    } else if constexpr (std::is_same_v<T, TAttachVideo>) {
        io(r.Id, r.OwnerId, r.Duration, r.Date, r.AddingDate, r.Views, r.Comments, r.AccessKey,
           r.Title, r.Description, r.FileUrl, r.Photo130, r.Photo320, r.Photo640, r.Photo800,
           r.Processing);
    } else if constexpr (std::is_same_v<T, TAttachAudio>) {
        io(r.Id, r.OwnerId, r.Duration, r.LyricsId, r.AlbumId, r.GenreId, r.Artist, r.Title, r.Url);
    } else if constexpr (std::is_same_v<T, TAttachDoc>) {
        io(r.Id, r.OwnerId, r.Size, r.AccessKey, r.Title, r.Ext, r.Url, r.Photo100, r.Photo130,
           r.Photo604, r.Photo807, r.Photo1280);
    } else if constexpr (std::is_same_v<T, TAttachWall>) {
        io(r.Id, r.ToId, r.Date, r.Likes, r.Reposts, r.Comments, r.Text);
    } else if constexpr (std::is_same_v<T, TAttachWallReply>) {
        io(r.Id, r.OwnerId, r.Date, r.Likes, r.Text);
    } else if constexpr (std::is_same_v<T, TAttachSticker>) {
        io(r.Id, r.ProductId, r.Width, r.Height, r.Photo64, r.Photo128, r.Photo256, r.Photo352,
           r.Photo512);
    } else if constexpr (std::is_same_v<T, TAttachLink>) {
        io(r.Title, r.Description, r.ImageSrc, r.Url);
    } else if constexpr (std::is_same_v<T, TAttachGift>) {
        io(r.Id, r.Thumb48, r.Thumb96, r.Thumb256);
    } else if constexpr (std::is_same_v<T, TAttachMarket>) {
        io(r.Id, r.OwnerId, r.Title, r.Description, r.Price, r.ThumbPhoto, r.Date, r.Availability);
    } else if constexpr (std::is_same_v<T, TAttachMarketAlbum>) {
        io(r.Id, r.OwnerId, r.Title, r.Count, r.UpdatedTime, r.Width, r.Height, r.Photo75,
           r.Photo130, r.Photo604, r.Photo807, r.Photo1280, r.Photo2560);
    } else {
        // A record type added to the attachment variant without a branch above stops the build
        // here. std::monostate itself is skipped by the callers.
        static_assert(std::is_same_v<T, std::monostate>);
    }
}

bool WantsPreviews(const TBlobPreviews &p)
{
    return p.Previews && p.Queue != nullptr;
}

void QueuePreview(const TBlobPreviews &p, uint32_t msgFlag, const QString &url)
{
    // Uses the queue unchecked: callers test WantsPreviews first.
    if (!url.isEmpty())
        p.Queue->AddPreview(p.MsgId, msgFlag, url, p.PreviewFlag);
}

void QueueAttachmentMedia(const TBlobPreviews &p, const TAttachmentVK &att)
{
    // These kinds queue nothing. A video may queue twice: a request for its details and the
    // preview image below.
    const uint8_t kind = att.Kind();
    if (kind == kAttachAudio || kind == kAttachWall || kind == kAttachWallReply)
        return;
    // A video still being converted, or known without its file, needs its details fetched.
    if (const TAttachVideo *v = att.As<TAttachVideo>()) {
        if (v->Processing || v->FileUrl.isEmpty())
            p.Queue->AddVideoRequest(p.MsgId, v->OwnerId, v->Id, v->AccessKey);
    }
    QueuePreview(p, AttachKindToMsgFlag(kind), GetImageUrl(att));
}

QByteArray EncodeForwardsAt(const TMessageVK::TMsgs &forwards, int depth)
{
    // Depth is 1 for the outermost list. Messages at kMaxForwardDepth are still written, but their
    // own forwards become an empty blob, whose length is stored all the same because the reader
    // expects three nested blobs per message.
    if (forwards.empty())
        return QByteArray();
    BlobWriter w;
    for (const TMessageVK &m : forwards) {
        // The flags go through int32_t bit for bit and are cast back on reading, so the top bit
        // survives.
        w(m.Id, m.UserId, m.Date, static_cast<int32_t>(m.Flags), m.Body);
        w.Nested(EncodeGeo(m.Geo));
        w.Nested(EncodeAttachments(m.Attachments));
        w.Nested(depth < kMaxForwardDepth ? EncodeForwardsAt(m.Forwards, depth + 1) : QByteArray());
    }
    return w.Frame(kBlobForwards, static_cast<int32_t>(forwards.size()));
}

TMessageVK::TMsgs DecodeForwardsAt(const QByteArray &bytes, const TBlobPreviews &previews,
                                   const TForwardNameFunc &nameFunc, int depth)
{
    TMessageVK::TMsgs out;
    if (bytes.isEmpty())
        return out;
    BlobReader r(bytes);
    const int32_t count = r.OpenFrame(kBlobForwards, kMinForwardBytes);
    // A refused frame gives a count of 0, so nothing is reserved and the loop doesn't run. An
    // accepted count is bounded by the payload size.
    out.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        TMessageVK m;
        int32_t flags = 0;
        r(m.Id, m.UserId, m.Date, flags, m.Body);
        m.Flags = static_cast<uint32_t>(flags);
        if (!r.Ok)
            break;
        // The sender's name isn't stored; it is looked up at each decoding. An unknown author is
        // requested whenever there is a queue, even with previews turned off, under the id that
        // authorId holds after the lookup.
        if (m.UserId != 0 && nameFunc) {
            int64_t authorId = m.UserId;
            m.SenderName = nameFunc(m.UserId, m.Flags, authorId);
            if (m.SenderName == QStringView(kUnknownSenderName) && previews.Queue)
                previews.Queue->AddUserRequest(authorId);
        }
        QByteArray geo, attachs, fwds;
        // The three blobs are taken out in stored order before any is decoded. Damage inside one
        // then stays there: its length has already carried the reader to the next, and the message
        // is kept with what could be decoded.
        if (!r.Nested(geo) || !r.Nested(attachs) || !r.Nested(fwds))
            break;
        m.Geo = DecodeGeo(geo, previews);
        m.Attachments = DecodeAttachments(attachs, previews);
        // The limit holds for reading as well, so the recursion is bounded however deeply the data
        // is nested.
        if (depth < kMaxForwardDepth)
            m.Forwards = DecodeForwardsAt(fwds, previews, nameFunc, depth + 1);
        out.push_back(std::move(m));
    }
    return out;
}

} // namespace

QByteArray EncodeAction(const std::optional<TChatActionVK> &action)
{
    if (!action)
        return QByteArray();
    BlobWriter w;
    w(int32_t(action->Kind), action->MemberId, action->Text, action->Email);
    return w.Frame(kBlobAction, 1);
}

std::optional<TChatActionVK> DecodeAction(const QByteArray &bytes)
{
    // Empty bytes mean no action. Bytes that can't be read give a default action instead, so the
    // caller still sees that there was one.
    if (bytes.isEmpty())
        return std::nullopt;
    TChatActionVK action;
    BlobReader r(bytes);
    if (r.OpenFrame(kBlobAction, kMinActionBytes) != 1)
        return action;
    int32_t kind = 0;
    r(kind, action.MemberId, action.Text, action.Email);
    // A fresh value, because the fields before the break may already be filled in.
    if (!r.Ok)
        return TChatActionVK();
    // The range is checked on the full 32 bits before narrowing: 257 cast straight to uint8_t
    // would pass for kind 1.
    action.Kind = kind >= 0 && kind <= kActionPhotoRemove ? uint8_t(kind) : uint8_t(kActionUnknown);
    return action;
}

QByteArray EncodeGeo(const std::optional<TGeoDataVK> &geo)
{
    if (!geo)
        return QByteArray();
    BlobWriter w;
    w(geo->Latitude, geo->Longitude, geo->City, geo->Country, geo->Title);
    return w.Frame(kBlobGeo, 1);
}

std::optional<TGeoDataVK> DecodeGeo(const QByteArray &bytes, const TBlobPreviews &previews)
{
    if (bytes.isEmpty())
        return std::nullopt;
    TGeoDataVK geo;
    BlobReader r(bytes);
    if (r.OpenFrame(kBlobGeo, kMinGeoBytes) != 1)
        return geo;
    r(geo.Latitude, geo.Longitude, geo.City, geo.Country, geo.Title);
    if (!r.Ok)
        return TGeoDataVK();
    // Reached only when all the fields were read, so no map is requested for zeros standing in for
    // lost coordinates.
    if (WantsPreviews(previews))
        QueuePreview(previews, kMsgHasGeo, StaticMapUrl(geo.Latitude, geo.Longitude));
    return geo;
}

QByteArray EncodeAttachments(const TAttachmentsVK &attachments)
{
    if (attachments.empty())
        return QByteArray();
    BlobWriter w;
    for (const TAttachmentVK &att : attachments) {
        // The kind goes first because the reader needs it to choose the record whose fields
        // follow.
        w(int32_t(att.Kind()));
        std::visit(
            [&w](const auto &rec) {
                if constexpr (!std::is_same_v<std::decay_t<decltype(rec)>, std::monostate>)
                    AttachFields(w, rec);
            },
            att.Data);
    }
    return w.Frame(kBlobAttachments, static_cast<int32_t>(attachments.size()));
}

TAttachmentsVK DecodeAttachments(const QByteArray &bytes, const TBlobPreviews &previews)
{
    TAttachmentsVK out;
    if (bytes.isEmpty())
        return out;
    BlobReader r(bytes);
    const int32_t count = r.OpenFrame(kBlobAttachments, kMinAttachmentBytes);
    out.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const int32_t kind = r.Int();
        // The fields of a kind this client doesn't know can't be stepped over.
        if (!r.Ok || kind < 0 || kind > kAttachMarketAlbum)
            break;
        // The new attachment already holds the record type of its kind, so the visit reads the
        // fields that the writer stored for it.
        TAttachmentVK att = NewAttachment(static_cast<uint8_t>(kind));
        std::visit(
            [&r](auto &rec) {
                if constexpr (!std::is_same_v<std::decay_t<decltype(rec)>, std::monostate>)
                    AttachFields(r, rec);
            },
            att.Data);
        // An attachment cut short is dropped before it can queue anything; those ahead of it are
        // kept.
        if (!r.Ok)
            break;
        if (WantsPreviews(previews))
            QueueAttachmentMedia(previews, att);
        out.push_back(std::move(att));
    }
    return out;
}

QByteArray EncodeForwards(const TMessageVK::TMsgs &forwards)
{
    return EncodeForwardsAt(forwards, 1);
}

TMessageVK::TMsgs DecodeForwards(const QByteArray &bytes, const TBlobPreviews &previews,
                                 const TForwardNameFunc &nameFunc)
{
    return DecodeForwardsAt(bytes, previews, nameFunc, 1);
}

QByteArray EncodeChatUsers(const TChatUsersVK &users)
{
    if (users.empty())
        return QByteArray();
    BlobWriter w;
    for (const TChatUserVK &u : users)
        w(u.UserId, u.InvitedBy, u.Text);
    return w.Frame(kBlobChatUsers, static_cast<int32_t>(users.size()));
}

TChatUsersVK DecodeChatUsers(const QByteArray &bytes)
{
    TChatUsersVK out;
    if (bytes.isEmpty())
        return out;
    BlobReader r(bytes);
    const int32_t count = r.OpenFrame(kBlobChatUsers, kMinChatUserBytes);
    out.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        TChatUserVK u;
        r(u.UserId, u.InvitedBy, u.Text);
        // A user cut short ends the list, and the users before it are returned.
        if (!r.Ok)
            break;
        out.push_back(std::move(u));
    }
    return out;
}

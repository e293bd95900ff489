/*
 * Checks that message parts survive being encoded to blobs and decoded again, that the stored
 * bytes stay as they are, and that damaged blobs give empty or zeroed results. A blob is a 9-byte
 * header (kind, count, payload length) followed by its entries; Frame builds one by hand and
 * Payload takes the header off. Decoding also has a side effect: it queues requests for pictures,
 * video details and unknown authors, which FakeStoreRequests records. Each test makes its own data
 * and queue, so they can run in any order.
 */
#include "store/message_blobs.h"

#include "fake_store_requests.h"
#include "foundation/message_ops.h"
#include "foundation/velto_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace
{

// Every field of every kind gets a value of its own, so a field read from the wrong place shows.
TAttachmentsVK AllKinds()
{
    // The order matters: entry k has the stored kind k + 1 and the last one has kind 0. Other
    // tests take all[0] for the photo and all[6] for the sticker, and
    // AttachmentFieldsInStoredOrder walks its layouts in step with this list.
    TAttachmentsVK list;
    auto add = [&list](auto rec) { list.push_back(TAttachmentVK{rec}); };
    add(TAttachPhoto{11, 12, 13, 14, 15, 16, 17, "pk", "ptext", "http://p/75", "http://p/130",
                     "http://p/604", "http://p/807", "http://p/1280", "http://p/2560"});
    add(TAttachVideo{21, 22, 23, 24, 25, 26, 27, "vk", "vtitle", "vdesc", "http://v/file",
                     "http://v/130", "http://v/320", "http://v/640", "http://v/800", true});
    add(TAttachAudio{31, 32, 33, 34, 35, 36, "artist", "atitle", "http://a/url"});
    add(TAttachDoc{41, 42, 43, "dk", "dtitle", "pdf", "http://d/url", "http://d/100",
                   "http://d/130", "http://d/604", "http://d/807", "http://d/1280"});
    add(TAttachWall{51, 52, 53, 54, 55, 56, "wall text"});
    add(TAttachWallReply{61, 62, 63, 64, "reply text"});
    add(TAttachSticker{71, 72, 73, 74, "http://s/64", "http://s/128", "http://s/256",
                       "http://s/352", "http://s/512"});
    add(TAttachLink{"ltitle", "ldesc", "http://l/img", "http://l/url"});
    add(TAttachGift{91, "http://g/48", "http://g/96", "http://g/256"});
    add(TAttachMarket{101, 102, "mtitle", "mdesc", "10 $", "http://m/thumb", 103, 104});
    add(TAttachMarketAlbum{111, 112, "atitle", 113, 114, 115, 116, "http://ma/75", "http://ma/130",
                           "http://ma/604", "http://ma/807", "http://ma/1280", "http://ma/2560"});
    list.push_back(TAttachmentVK{}); // kind 0
    return list;
}

// The values follow from the id, so two messages can't be mistaken for each other: id 2 is dated
// 1500000002. Flag bit 31 and the Cyrillic text would show a lost sign bit or a wrong text
// encoding. A userId of 0 means no author.
TMessageVK Forwarded(int64_t id, int64_t userId)
{
    TMessageVK m;
    m.Id = id;
    m.UserId = userId;
    m.Date = 1500000000 + id;
    m.Flags = kMsgHasGeo | kMsgAttachPhoto | 0x80000000u;
    m.Body = QString("body %1 \u043f\u0440\u0438\u0432\u0435\u0442").arg(id);
    m.Geo = TGeoDataVK{55.75, 37.62, "Moscow", "Russia", "Square"};
    TAttachPhoto photo;
    photo.Id = id;
    photo.Width = 6;
    photo.Photo75 = "http://x/75";
    photo.Photo604 = "http://x/604";
    m.Attachments = {TAttachmentVK{photo}};
    return m;
}

QString NameOf(int64_t userId)
{
    return QString("user %1").arg(userId);
}

// Names every author; the one with id 0 is never asked, id 13 is unknown and must be fetched
// as user 1300.
TForwardNameFunc Names()
{
    // authorId is set only for id 13 and otherwise left as the caller had it. Setting it makes the
    // decoder request that user, here 1300 and not 13.
    return [](int64_t userId, uint32_t, int64_t &authorId) {
        if (userId == 13) {
            authorId = 1300;
            return QStringView(kUnknownSenderName).toString();
        }
        return NameOf(userId);
    };
}

// What a forwarded message keeps through its blob.
TMessageVK Stored(TMessageVK m)
{
    // The chat id, the action and the sender's name are not in the blob; the name is looked up
    // again at decoding. Don't use this for user 13: it would expect "user 13" where Names gives
    // the unknown sender's name.
    m.ChatId = 0;
    m.Action.reset();
    m.ActionText.clear();
    m.SenderName = m.UserId != 0 ? NameOf(m.UserId) : QString();
    // Nested forwards lose the same fields, so they are reduced in the same way, level by level.
    for (TMessageVK &f : m.Forwards)
        f = Stored(f);
    return m;
}

// A frame built by hand: kind, count, length, payload.
QByteArray Frame(uint8_t kind, int32_t count, int32_t length, const QByteArray &payload)
{
    // The length is passed apart from the payload, so a test can make the two disagree.
    TVeltoStream s;
    s.WriteByte(kind);
    s.WriteInt(count);
    s.WriteInt(length);
    s.Write(payload.constData(), payload.size());
    return s.Bytes();
}

QByteArray Payload(const QByteArray &blob)
{
    // The header is 1 + 4 + 4 = 9 bytes. A blob no longer than that gives an empty payload.
    return blob.mid(9);
}

TChatUsersVK Members(int n)
{
    TChatUsersVK users;
    // Members 0, 3, 6 and so on get a text and the others an empty one, so entries differ in
    // length and a reader that assumes a fixed size goes wrong.
    for (int i = 0; i < n; ++i)
        users.push_back({1000 + i, 7, i % 3 ? QString() : QString("m%1").arg(i)});
    return users;
}

TEST(MessageBlobs, AbsentPartsAreZeroBytes)
{
    EXPECT_TRUE(EncodeAction(std::nullopt).isEmpty());
    EXPECT_TRUE(EncodeGeo(std::nullopt).isEmpty());
    EXPECT_TRUE(EncodeAttachments({}).isEmpty());
    EXPECT_TRUE(EncodeForwards({}).isEmpty());
    EXPECT_TRUE(EncodeChatUsers({}).isEmpty());

    FakeStoreRequests q;
    // In order: the message id the requests are filed under, whether previews are queued, whether
    // they are urgent, and the queue. Previews are on here, so an empty queue at the end shows
    // that absent parts ask for nothing.
    const TBlobPreviews previews{1, true, true, &q};
    EXPECT_FALSE(DecodeAction({}).has_value());
    EXPECT_FALSE(DecodeGeo({}, previews).has_value());
    EXPECT_TRUE(DecodeAttachments({}, previews).empty());
    EXPECT_TRUE(DecodeForwards({}, previews, Names()).empty());
    EXPECT_TRUE(DecodeChatUsers({}).empty());
    EXPECT_TRUE(q.Previews.empty());
}

TEST(MessageBlobs, RoundTrips)
{
    const TChatActionVK action{kActionInviteUser, 12345678901LL, "new title", "a@b.c"};
    EXPECT_EQ(DecodeAction(EncodeAction(action)), action);
    // An action with empty texts is not an absent one: it still gets a frame and decodes to a
    // value.
    const TChatActionVK emptyTexts{kActionPhotoRemove, -5, "", ""};
    EXPECT_EQ(DecodeAction(EncodeAction(emptyTexts)), emptyTexts);

    const TGeoDataVK geo{-33.8688, 151.2093, "Sydney", "Australia", "Opera \u2014 house"};
    EXPECT_EQ(DecodeGeo(EncodeGeo(geo)), geo);

    const TAttachmentsVK all = AllKinds();
    EXPECT_EQ(DecodeAttachments(EncodeAttachments(all)), all);
    // Each kind alone, so a record that eats the next entry's bytes can't hide behind the others.
    for (const TAttachmentVK &att : all)
        EXPECT_EQ(DecodeAttachments(EncodeAttachments({att})), TAttachmentsVK{att}) << att.Kind();

    // 255 and 256 lie on either side of what one byte can count: a count cut to a byte would turn
    // 256 into 0 and 1000 into 232.
    for (int n : {1, 255, 256, 1000}) {
        const TChatUsersVK users = Members(n);
        EXPECT_EQ(DecodeChatUsers(EncodeChatUsers(users)), users) << n;
    }
    TAttachmentsVK many(300, all[6]);
    EXPECT_EQ(DecodeAttachments(EncodeAttachments(many)), many);
}

// The count is bounded by what the payload can hold, not by a fixed number.
TEST(MessageBlobs, CountMustFitThePayload)
{
    // A member with an empty text takes 8 + 8 + 4 = 20 bytes, so 255 of them take 5100. A count of
    // 256 would need 5120, and the whole list is then refused, not shortened to 255.
    const QByteArray members = Payload(EncodeChatUsers(TChatUsersVK(255, {1, 2, ""})));
    EXPECT_EQ(DecodeChatUsers(Frame(kBlobChatUsers, 255, members.size(), members)).size(), 255u);
    EXPECT_TRUE(DecodeChatUsers(Frame(kBlobChatUsers, 256, members.size(), members)).empty());
}

TEST(MessageBlobs, ForwardsTwoLevelsDeepKeepPlacesAndPhotos)
{
    TMessageVK inner = Forwarded(2, 20);
    // The chat id and the action set here are not stored for a forward, so they must come back as
    // 0 and absent.
    inner.ChatId = 7;
    inner.Action = TChatActionVK{kActionChatCreate, 1, "t", ""};
    TMessageVK outer = Forwarded(1, 10);
    // The decoder has to replace this with "user 10" from the name function.
    outer.SenderName = "stale";
    // The second forward has no author. Names would answer "user 0" if asked, so its empty name
    // shows that the decoder did not ask.
    outer.Forwards = {inner, Forwarded(3, 0)};
    outer.Attachments = AllKinds();
    const TMessageVK::TMsgs fwds = {outer, Forwarded(4, 40)};

    const TMessageVK::TMsgs back = DecodeForwards(EncodeForwards(fwds), {}, Names());
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0], Stored(outer));
    EXPECT_EQ(back[1], Stored(fwds[1]));
    ASSERT_EQ(back[0].Forwards.size(), 2u);
    EXPECT_EQ(back[0].Forwards[0].ChatId, 0);
    EXPECT_FALSE(back[0].Forwards[0].Action.has_value());
    EXPECT_EQ(back[0].Forwards[0].SenderName, "user 20");
    EXPECT_TRUE(back[0].Forwards[1].SenderName.isEmpty());
}

// The stored bytes are what other versions of the client read: pin them down once.
TEST(MessageBlobs, ByteLayout)
{
    // Numbers are stored with the lowest byte first. A string's length counts UTF-8 bytes, not
    // characters: the one letter here takes two. The payload is 8 + 8 + 4 + 2 = 22 bytes, which is
    // 0x16.
    const QByteArray members = EncodeChatUsers({{0x0102030405060708LL, -2, "\u044f"}});
    const QByteArray expected = QByteArray::fromHex("05"       // kind
                                                    "01000000" // count
                                                    "16000000" // payload length 22
                                                    "0807060504030201"
                                                    "feffffffffffffff"
                                                    "02000000"
                                                    "d18f");
    EXPECT_EQ(members.toHex(), expected.toHex());

    // The empty text still takes its four length bytes, so the payload is 4 + 8 + 4 + 4 + 1 = 21
    // bytes, or 0x15.
    const QByteArray action = EncodeAction(TChatActionVK{kActionKickUser, 9, "", "e"});
    EXPECT_EQ(action.toHex(), QByteArray("01"
                                         "01000000"
                                         "15000000"
                                         "04000000"
                                         "0900000000000000"
                                         "00000000"
                                         "0100000065"));

    TAttachVideo video;
    video.Processing = true;
    const QByteArray videoBlob = EncodeAttachments({TAttachmentVK{video}, TAttachmentVK{}});
    // kind, 7 numbers, 8 empty strings, the processing byte, then the kind-0 entry.
    EXPECT_EQ(videoBlob.size(), 9 + 4 + 7 * 8 + 8 * 4 + 1 + 4);
    // This is byte 101 of 106; only the four bytes of the kind-0 entry come after it.
    EXPECT_EQ(videoBlob.at(9 + 4 + 56 + 32), 1);

    TMessageVK m;
    m.Id = 5;
    const QByteArray fwd = EncodeForwards({m});
    // Three absent nested blobs are three zero lengths.
    EXPECT_EQ(fwd.size(), 9 + 8 * 3 + 4 + 4 + 3 * 4);
    // They are the lengths of the geo, attachments and forwards blobs, in that order. An absent
    // nested blob has no header of its own, only this length of 0.
    EXPECT_EQ(fwd.right(12), QByteArray(12, '\0'));
}

// Each attachment entry as stored: its kind, then its fields as q (Int64), i (Int32), b (byte) or
// s (string) followed by the value.
TEST(MessageBlobs, AttachmentFieldsInStoredOrder)
{
    // Tokens are split at spaces, so an underscore stands for a space inside a value: s10_$ is the
    // string "10 $".
    const char *layouts[] = {
        "i1 q11 q12 q13 q14 q15 i16 i17 spk sptext shttp://p/75 shttp://p/130 shttp://p/604 "
        "shttp://p/807 shttp://p/1280 shttp://p/2560",
        "i2 q21 q22 q23 q24 q25 q26 q27 svk svtitle svdesc shttp://v/file shttp://v/130 "
        "shttp://v/320 shttp://v/640 shttp://v/800 b1",
        "i3 q31 q32 q33 q34 q35 q36 sartist satitle shttp://a/url",
        "i4 q41 q42 q43 sdk sdtitle spdf shttp://d/url shttp://d/100 shttp://d/130 shttp://d/604 "
        "shttp://d/807 shttp://d/1280",
        "i5 q51 q52 q53 q54 q55 q56 swall_text",
        "i6 q61 q62 q63 q64 sreply_text",
        "i7 q71 q72 i73 i74 shttp://s/64 shttp://s/128 shttp://s/256 shttp://s/352 shttp://s/512",
        "i8 sltitle sldesc shttp://l/img shttp://l/url",
        "i9 q91 shttp://g/48 shttp://g/96 shttp://g/256",
        "i10 q101 q102 smtitle smdesc s10_$ shttp://m/thumb q103 i104",
        "i11 q111 q112 satitle i113 q114 i115 i116 shttp://ma/75 shttp://ma/130 shttp://ma/604 "
        "shttp://ma/807 shttp://ma/1280 shttp://ma/2560",
        "i0",
    };
    const TAttachmentsVK all = AllKinds();
    // Stops the test here if a kind was added to one list only, as the loop uses the same index
    // for both.
    ASSERT_EQ(std::size(layouts), all.size());
    for (size_t k = 0; k < all.size(); ++k) {
        const QByteArray blob = EncodeAttachments({all[k]});
        TVeltoStream s(Payload(blob));
        for (const QString &token : QString(layouts[k]).split(' ')) {
            const QString want = token.mid(1).replace('_', ' ');
            QString got;
            switch (token[0].toLatin1()) {
            case 'q':
                got = QString::number(s.ReadInt64());
                break;
            case 'i':
                got = QString::number(s.ReadInt());
                break;
            case 'b':
                got = QString::number(s.ReadByte());
                break;
            default:
                got = s.ReadString();
            }
            // A field read with the wrong width shifts all that follow it, so the first mismatch
            // reported for a layout is the one to look at.
            EXPECT_EQ(got, want) << layouts[k];
        }
        // Bytes left over mean that the encoder wrote a field the layout doesn't list.
        EXPECT_TRUE(s.RemainIs(0)) << layouts[k];
    }
}

TEST(MessageBlobs, MalformedFramesGiveZeroedRecordsOrNothing)
{
    const QByteArray action = EncodeAction(TChatActionVK{kActionTitleUpdate, 3, "text", "mail"});
    const QByteArray geo = EncodeGeo(TGeoDataVK{1, 2, "c", "d", "e"});
    const QByteArray attachs = EncodeAttachments(AllKinds());
    const QByteArray fwds = EncodeForwards({Forwarded(1, 10), Forwarded(2, 20)});
    const QByteArray users = EncodeChatUsers(Members(3));

    struct Case {
        const char *name;
        std::function<QByteArray(const QByteArray &)> damage;
    };
    // Writes a new header with count 1 and the true payload length moved by delta. The negative
    // case passes -size - 5, which gives size - 9 - size - 5 = -14 for a blob of any size.
    auto length = [](const QByteArray &b, int delta) {
        return Frame(uint8_t(b[0]), 1, int32_t(b.size() - 9 + delta), Payload(b));
    };
    // Each case runs on all five blobs, so each must hold for single records and lists alike. Kind
    // 9 belongs to none of the five decoders. The last three cut the blob itself and leave its
    // header bytes as they were.
    const Case cases[] = {
        {"length one more", [&](const QByteArray &b) { return length(b, 1); }},
        {"length one less", [&](const QByteArray &b) { return length(b, -1); }},
        {"negative length", [&](const QByteArray &b) { return length(b, -int(b.size()) - 5); }},
        {"count 0", [](const QByteArray &b) { return Frame(b[0], 0, b.size() - 9, Payload(b)); }},
        {"count -1", [](const QByteArray &b) { return Frame(b[0], -1, b.size() - 9, Payload(b)); }},
        {"count the payload can't hold",
         [](const QByteArray &b) { return Frame(b[0], 0x7fffffff, b.size() - 9, Payload(b)); }},
        {"wrong kind", [](const QByteArray &b) { return Frame(9, 1, b.size() - 9, Payload(b)); }},
        {"header only", [](const QByteArray &b) { return b.left(5); }},
        {"one byte", [](const QByteArray &b) { return b.left(1); }},
        {"payload cut", [](const QByteArray &b) { return b.left(b.size() - 1); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A damaged action or geo is present but zeroed: an optional equals a plain value only
        // when it holds one. Absence is kept for blobs of zero bytes, as AbsentPartsAreZeroBytes
        // shows.
        EXPECT_EQ(DecodeAction(c.damage(action)), TChatActionVK());
        EXPECT_EQ(DecodeGeo(c.damage(geo)), TGeoDataVK());
        EXPECT_TRUE(DecodeAttachments(c.damage(attachs)).empty());
        EXPECT_TRUE(DecodeForwards(c.damage(fwds), {}, Names()).empty());
        EXPECT_TRUE(DecodeChatUsers(c.damage(users)).empty());
    }
}

TEST(MessageBlobs, EntriesThatRunPastTheirPayloadAreDropped)
{
    // A count the payload could hold, but the last entry's string claims more than is there.
    TVeltoStream p;
    p.WriteInt64(1);
    p.WriteInt64(2);
    p.WriteString("ok");
    p.WriteInt64(3);
    p.WriteInt64(4);
    // Claims 100 bytes of text where 3 + 8 = 11 follow. The entry is dropped together with the two
    // ids already read from it, while the whole entry before it is kept.
    p.WriteInt(100);
    p.Write("abc", 3);
    p.WriteInt64(5); // filler so that the count of 2 fits the payload's size
    const QByteArray users = Frame(kBlobChatUsers, 2, p.Size(), p.Bytes());
    EXPECT_EQ(DecodeChatUsers(users), (TChatUsersVK{{1, 2, "ok"}}));

    // The same for a forwarded message whose nested blob is longer than the rest of the data.
    TVeltoStream f;
    f.WriteInt64(1);
    f.WriteInt64(0);
    f.WriteInt64(0);
    f.WriteInt(0);
    f.WriteString("");
    f.WriteInt(0);
    f.WriteInt(1000); // attachments blob, but only 20 bytes follow
    f.Write(QByteArray(20, 'x').constData(), 20);
    // The forward is dropped entirely, not kept without its attachments, since the place where its
    // next field starts can't be known. Its user id is 0, so the empty name function is not
    // called.
    EXPECT_TRUE(DecodeForwards(Frame(kBlobForwards, 1, f.Size(), f.Bytes()), {}, {}).empty());
}

TEST(MessageBlobs, ChatActionKindOutsideTheKnownOnesIsZero)
{
    for (int32_t kind : {7, 255, -1, 1000}) {
        TVeltoStream p;
        p.WriteInt(kind);
        p.WriteInt64(42);
        p.WriteString("text");
        p.WriteString("mail");
        const auto action = DecodeAction(Frame(kBlobAction, 1, p.Size(), p.Bytes()));
        ASSERT_TRUE(action.has_value());
        // Only the kind is replaced. The id and the texts sit at the same places for each kind, so
        // they can still be read.
        EXPECT_EQ(*action, (TChatActionVK{kActionUnknown, 42, "text", "mail"})) << kind;
    }
}

TEST(MessageBlobs, UnknownAttachmentKindEndsTheList)
{
    const TAttachmentsVK all = AllKinds();
    // 12 is the first number after the last kind. The low byte of 0x01000001 is 1, so a decoder
    // that cut the kind to a byte would take the entry for a photo.
    for (int32_t bad : {12, -1, 0x01000001}) {
        TVeltoStream p;
        const QByteArray first = Payload(EncodeAttachments({all[0], all[6]}));
        p.Write(first.constData(), first.size());
        p.WriteInt(bad);
        // What would follow: a sticker whose fields must not be taken for the unknown entry's.
        const QByteArray rest = Payload(EncodeAttachments({all[6]}));
        p.Write(rest.constData(), rest.size());
        FakeStoreRequests q;
        // The count of 4 covers the photo, the sticker, the unknown entry and the sticker after
        // it. An entry carries no length, so an unknown one can't be stepped over: reading stops
        // there and keeps the two before it.
        const TAttachmentsVK back = DecodeAttachments(
            Frame(kBlobAttachments, 4, p.Size(), p.Bytes()), {9, true, false, &q});
        EXPECT_EQ(back, (TAttachmentsVK{all[0], all[6]})) << bad;
    }
}

TEST(MessageBlobs, LongStringsAndNestedBlobsAreSkipped)
{
    // A string longer than the stream allows is stepped over and reads as empty.
    TVeltoStream p;
    p.WriteInt64(1);
    p.WriteInt64(2);
    // One byte over the limit, but all of its bytes are in the payload. That is why the reader can
    // go on to the next member, unlike with a length that runs past the end.
    p.WriteInt(TVeltoStream::kMaxStringBytes + 1);
    p.Write(QByteArray(TVeltoStream::kMaxStringBytes + 1, 'a').constData(),
            TVeltoStream::kMaxStringBytes + 1);
    p.WriteInt64(3);
    p.WriteInt64(4);
    p.WriteString("next");
    EXPECT_EQ(DecodeChatUsers(Frame(kBlobChatUsers, 2, p.Size(), p.Bytes())),
              (TChatUsersVK{{1, 2, ""}, {3, 4, "next"}}));

    // A nested attachments blob over 1 MiB is skipped; the forwards after it still read.
    const QByteArray inner = EncodeForwards({Forwarded(7, 70)});
    TVeltoStream f;
    f.WriteInt64(1);
    f.WriteInt64(10);
    f.WriteInt64(100);
    f.WriteInt(0);
    f.WriteString("outer");
    f.WriteInt(0);
    // An attachment of kind 0 takes 4 bytes, so this many come to 1048580, and the header makes it
    // 1048589, just over the limit of 1048576.
    const QByteArray huge = EncodeAttachments(TAttachmentsVK(kMaxNestedBlobBytes / 4 + 1));
    ASSERT_GT(huge.size(), kMaxNestedBlobBytes);
    f.WriteInt(int32_t(huge.size()));
    f.Write(huge.constData(), huge.size());
    f.WriteInt(int32_t(inner.size()));
    f.Write(inner.constData(), inner.size());
    const auto back = DecodeForwards(Frame(kBlobForwards, 1, f.Size(), f.Bytes()), {}, Names());
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].Body, "outer");
    EXPECT_TRUE(back[0].Attachments.empty());
    EXPECT_EQ(back[0].Forwards, TMessageVK::TMsgs{Stored(Forwarded(7, 70))});
}

int Depth(const TMessageVK::TMsgs &fwds)
{
    int depth = 0;
    // Follows only the first forward of each level, which is enough for chains with one message a
    // level. An empty list has depth 0.
    for (const TMessageVK::TMsgs *level = &fwds; !level->empty(); level = &level->front().Forwards)
        ++depth;
    return depth;
}

TEST(MessageBlobs, ForwardsNestAtMost64Deep)
{
    TMessageVK::TMsgs chain;
    for (int i = 0; i < 70; ++i) {
        TMessageVK m;
        m.Id = i;
        // Each pass wraps the chain made so far, so the message made last is the outermost of 70
        // levels.
        m.Forwards = chain;
        chain = {m};
    }
    EXPECT_EQ(Depth(DecodeForwards(EncodeForwards(chain), {}, {})), kMaxForwardDepth);

    // A blob written deeper than that by hand is cut at the same depth, not followed.
    QByteArray blob;
    // Built from the inside out. The first pass writes a forwards length of 0, each later one
    // embeds the frame made before it, and the last gives the outermost message the id 70.
    for (int i = 0; i < 70; ++i) {
        TVeltoStream p;
        p.WriteInt64(i + 1);
        p.WriteInt64(0);
        p.WriteInt64(0);
        p.WriteInt(0);
        p.WriteString("");
        p.WriteInt(0);
        p.WriteInt(0);
        p.WriteInt(int32_t(blob.size()));
        p.Write(blob.constData(), blob.size());
        blob = Frame(kBlobForwards, 1, p.Size(), p.Bytes());
    }
    const TMessageVK::TMsgs back = DecodeForwards(blob, {}, {});
    EXPECT_EQ(Depth(back), kMaxForwardDepth);
    // The cut falls at the deep end. Ids go down by one a level, so 70 to 7 are kept and 6 to 1
    // are lost.
    EXPECT_EQ(back[0].Id, 70);
}

// Every prefix and every single-byte change of a full blob decodes without harm.
TEST(MessageBlobs, DamagedBlobsNeverBreakTheDecoders)
{
    // Author 13 is the unknown one, so the damaged blobs also pass through the code that requests
    // a user.
    TMessageVK outer = Forwarded(1, 13);
    outer.Attachments = AllKinds();
    outer.Forwards = {Forwarded(2, 20)};
    const QByteArray blobs[] = {
        EncodeForwards({outer}),
        EncodeAttachments(AllKinds()),
        EncodeChatUsers(Members(4)),
        EncodeAction(TChatActionVK{1, 2, "x", "y"}),
        EncodeGeo(TGeoDataVK{1, 2, "a", "b", "c"}),
    };
    FakeStoreRequests q;
    const TBlobPreviews previews{1, true, false, &q};
    // Each blob goes to all five decoders, so each of them also meets frames of the other kinds.
    // The results are not looked at: a failure here is a crash, a hang or a sanitizer's report.
    auto decodeAll = [&](const QByteArray &b) {
        DecodeForwards(b, previews, Names());
        DecodeAttachments(b, previews);
        DecodeChatUsers(b);
        DecodeAction(b);
        DecodeGeo(b, previews);
    };
    for (const QByteArray &blob : blobs) {
        for (qsizetype n = 0; n < blob.size(); ++n)
            decodeAll(blob.left(n));
        for (qsizetype i = 0; i < blob.size(); ++i) {
            // The three masks flip the lowest bit, the highest bit and all bits. In the top byte
            // of a length or count, 0x80 changes its sign; in the lowest byte, 0x01 moves it by
            // one.
            for (char x : {char(0x01), char(0x80), char(0xff)}) {
                QByteArray b = blob;
                b[i] = char(b[i] ^ x);
                decodeAll(b);
            }
        }
    }
    // The whole blob still decodes after all that.
    EXPECT_EQ(DecodeForwards(blobs[0], {}, Names()).size(), 1u);
}

TEST(MessageBlobs, DecodingQueuesPreviewsForTheStoredMessage)
{
    const TGeoDataVK geo{10.5, 20.25, "", "", ""};
    FakeStoreRequests q;
    // Geo has no id to send along, so the request carries the message id and the geo flag, which
    // tells what the picture is for.
    DecodeGeo(EncodeGeo(geo), {77, true, true, &q});
    EXPECT_EQ(q.Previews, (std::vector<FakeStoreRequests::Preview>{
                              {77, kMsgHasGeo, StaticMapUrl(10.5, 20.25), true}}));

    const TAttachmentsVK all = AllKinds();
    FakeStoreRequests off;
    // Turning previews off also stops the request for video details, though the video here is
    // still processing and would otherwise need them.
    DecodeAttachments(EncodeAttachments(all), {77, false, true, &off});
    DecodeGeo(EncodeGeo(geo), {77, false, true, &off});
    EXPECT_TRUE(off.Previews.empty());
    EXPECT_TRUE(off.Videos.empty());

    FakeStoreRequests on;
    DecodeAttachments(EncodeAttachments(all), {78, true, false, &on});
    // The expected list is worked out with GetImageUrl and not written down, because the picture
    // size chosen can depend on the screen. It follows the stored order of the attachments, as the
    // queue must.
    std::vector<FakeStoreRequests::Preview> expected;
    for (const TAttachmentVK &att : all) {
        const uint8_t k = att.Kind();
        // No preview is queued for these kinds, so they are left out before their address is asked
        // for.
        if (k == kAttachNone || k == kAttachAudio || k == kAttachWall || k == kAttachWallReply)
            continue;
        if (!GetImageUrl(att).isEmpty())
            expected.push_back({78, AttachKindToMsgFlag(k), GetImageUrl(att), false});
    }
    EXPECT_EQ(on.Previews, expected);
    // Kinds that always have a picture address whatever the screen.
    for (uint32_t flag : {kMsgAttachSticker, kMsgAttachDoc, kMsgAttachGift})
        EXPECT_TRUE(std::any_of(on.Previews.begin(), on.Previews.end(), [flag](const auto &p) {
            return p.Id2 == flag;
        })) << flag;
}

TEST(MessageBlobs, VideoDetailsAreFetchedUnlessReadyWithAFile)
{
    // Details are fetched when the video is still processing or has no file address. Only the last
    // case, ready and with a file, needs nothing.
    const struct {
        bool processing;
        const char *file;
        bool fetched;
    } cases[] = {
        {true, "http://v/file", true},
        {false, "", true},
        {true, "", true},
        {false, "http://v/file", false},
    };
    for (const auto &c : cases) {
        TAttachVideo v;
        v.Id = 5;
        v.OwnerId = -6;
        v.AccessKey = "key";
        v.Processing = c.processing;
        v.FileUrl = c.file;
        v.Photo320 = "http://v/320";
        FakeStoreRequests q;
        DecodeAttachments(EncodeAttachments({TAttachmentVK{v}}), {9, true, true, &q});
        // The owner comes before the video's own id. Both are 64-bit numbers, so swapped arguments
        // would compile, and only the different values -6 and 5 show them.
        const std::vector<FakeStoreRequests::Video> want =
            c.fetched ? std::vector<FakeStoreRequests::Video>{{9, -6, 5, "key"}}
                      : std::vector<FakeStoreRequests::Video>{};
        EXPECT_EQ(q.Videos, want) << c.processing << c.file;
        // The preview depends only on there being a picture address, not on whether details were
        // fetched.
        EXPECT_EQ(q.Previews.size(), GetImageUrl(TAttachmentVK{v}).isEmpty() ? 0u : 1u);
    }
}

TEST(MessageBlobs, ForwardsQueueUnknownAuthorsAndTheirMediaUnderTheOuterMessage)
{
    TMessageVK unknown = Forwarded(2, 13);
    unknown.Attachments = {
        TAttachmentVK{TAttachSticker{1, 2, 3, 4, "http://s/64", "", "", "", ""}}};
    TMessageVK outer = Forwarded(1, 10);
    outer.Forwards = {unknown};
    const QByteArray blob = EncodeForwards({outer});

    FakeStoreRequests q;
    const auto back = DecodeForwards(blob, {500, false, false, &q}, Names());
    EXPECT_EQ(back[0].Forwards[0].SenderName, QStringView(kUnknownSenderName));
    // Authors are requested even with previews off. User 10 has a name and is not asked for; 13
    // was turned into 1300 by the name function.
    EXPECT_EQ(q.UserRequests, std::vector<int64_t>{1300});
    EXPECT_TRUE(q.Previews.empty());

    FakeStoreRequests p;
    DecodeForwards(blob, {500, true, true, &p}, Names());
    // Without this the loop below would pass on an empty list.
    ASSERT_FALSE(p.Previews.empty());
    for (const auto &preview : p.Previews)
        EXPECT_EQ(preview.Id, 500);
    // One map for the outer message and one for the nested one. Both are filed under 500, the
    // stored message, and not under the forwards' own ids 1 and 2.
    EXPECT_EQ(std::count_if(p.Previews.begin(), p.Previews.end(),
                            [](const auto &x) { return x.Id2 == kMsgHasGeo; }),
              2);
    EXPECT_TRUE(std::any_of(p.Previews.begin(), p.Previews.end(),
                            [](const auto &x) { return x.Id2 == kMsgAttachSticker; }));
}

} // namespace

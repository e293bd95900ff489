#include "foundation/message_ops.h"

#include "foundation/display_format.h"
#include "foundation/lang_strings.h"
#include "foundation/text_lexer.h"
#include "foundation/time_utils.h"
#include "foundation/work_record.h"
#include "platform/dpi_scale.h"
#include "platform/resource_pack.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTemporaryDir>

#include <map>
#include <tuple>

namespace
{

const QString B(QChar(0x0001));
const QString I(QChar(0x0002));

// Interface texts of a small language file, short enough to read in the expectations.
const std::map<uint16_t, QString> kTexts = {
    {1, "xx"},
    {133, "<"},
    {134, ">"},
    {135, "%s made %s"},
    {136, "%s made(f) %s"},
    {137, "%s renamed to %s"},
    {138, "%s renamed(f) to %s"},
    {139, "%s invited %s"},
    {140, "%s invited(f) %s"},
    {141, "%s removed %s"},
    {142, "%s removed(f) %s"},
    {143, "%s set photo"},
    {144, "%s set(f) photo"},
    {145, "%s %s removed photo"}, // a translation that wants more than it gets
    {146, "%s removed(f) photo"},
    {147, "Photo"},
    {148, "Video"},
    {149, "Audio"},
    {150, "Doc"},
    {151, "Wall"},
    {152, "Comment"},
    {153, "Sticker"},
    {154, "Link"},
    {155, "Gift"},
    {156, "Fwd"},
    {157, "Place"},
    {158, "Attachment"},
    {170, "%s left"},
    {171, "%s left(f)"},
    {172, "%s returned"},
    {173, "%s returned(f)"},
    {209, "Deleted"},
    {210, "Spam"},
    {342, "Product"},
    {343, "Collection"},
};

class MessageOpsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ResourcePackWriter writer;
        for (const auto &[id, text] : kTexts)
            writer.addString(id, text);
        ASSERT_TRUE(writer.save(dir.filePath("Test.uil")));
        lang = std::make_unique<TLangMan>(dir.path());
        ASSERT_TRUE(lang->LoadLanguage("Test.uil"));
        savedLang = LangMan;
        LangMan = lang.get();
        savedFmt = VeltoWork.FmtSettings;
        VeltoWork.FmtSettings.ShortDateFormat = "yyyy-MM-dd";
        VeltoWork.FmtSettings.LongTimeFormat = "HH:mm:ss";
        SetTimeZoneSource([](int64_t) { return 0; });
    }
    void TearDown() override
    {
        LangMan = savedLang;
        VeltoWork.FmtSettings = savedFmt;
        SetTimeZoneSource({});
    }

    QTemporaryDir dir;
    std::unique_ptr<TLangMan> lang;
    TLangMan *savedLang = nullptr;
    TFormatSettings savedFmt;
};

TAttachmentVK Photo(int64_t id, int64_t owner = 5)
{
    TAttachmentVK att = NewAttachment(kAttachPhoto);
    att.As<TAttachPhoto>()->Id = id;
    att.As<TAttachPhoto>()->OwnerId = owner;
    return att;
}

TAttachmentVK Video(int64_t id, const QString &key)
{
    TAttachmentVK att = NewAttachment(kAttachVideo);
    att.As<TAttachVideo>()->Id = id;
    att.As<TAttachVideo>()->AccessKey = key;
    return att;
}

TEST_F(MessageOpsTest, PreviewTexts)
{
    struct Case {
        QString body, action;
        uint32_t flags;
        bool keep;
        QString expected;
    };
    const Case cases[] = {
        {"x", "", kMsgDeleted | kMsgAttachPhoto, true, I + "Deleted" + I},
        {"x", "", kMsgDeleted | kMsgSpam, false, "Deleted"},
        {"x", "", kMsgSpam, false, "Spam"},
        {"Title\r\nText", "", kMsgHasTitle, true, B + "Title" + B},
        {"Title\r\nText", "", kMsgHasTitle, false, "Title"},
        {"Title\r\nText", "", 0, false, "Title\r\nText"},
        {"\rText", "", kMsgHasTitle, false, "\rText"},
        {"a" + B + "b" + B, "", 0, false, "ab"},
        {"", "joined", kMsgHasAction | kMsgAttachPhoto, false, "joined"},
        {"", "", kMsgHasGeo | kMsgHasForwards, false, "Fwd"},
        {"", "", kMsgAttachVideo | kMsgAttachPhoto, true, B + "Photo" + B},
        {"", "", kMsgAttachMarket, false, "Product"},
        {"", "", kMsgAttachMarketAlbum, false, "Collection"},
        {"", "", kMsgHasGeo, false, "Place"},
        {"", "", kMsgUnread, false, "<?>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(GetMsgPreview(c.body, c.action, c.flags, c.keep), c.expected)
            << c.body.toStdString() << " " << std::hex << c.flags;
}

TEST_F(MessageOpsTest, ClipboardTextOfAMessageTree)
{
    TMessageVK msg;
    msg.SenderName = "Ann";
    msg.Date = 86400 + 3661;
    msg.Body = "a";
    msg.Attachments.push_back(Photo(7));
    EXPECT_EQ(MessageToText(msg, true),
              "Ann (1970-01-02 01:01:01)\r\na\r\nPhoto: https://vk.com/photo5_7\r\n\r\n");

    TMessageVK fwd;
    fwd.SenderName = "Bob";
    fwd.Body = "y  \r\n";
    msg.Attachments.clear();
    msg.Body = "x";
    msg.Forwards.push_back(fwd);
    // Forwarded messages count only with their flag.
    EXPECT_EQ(MessageToText(msg, false), "x\r\n\r\n");
    msg.Flags |= kMsgHasForwards;
    EXPECT_EQ(MessageToText(msg, false), "x\r\ny\r\n\r\n");
    EXPECT_EQ(MessageToText(msg, true), "Ann (1970-01-02 01:01:01)\r\nx\r\nFwd:\r\n"
                                        "Bob (1970-01-01 00:00:00)\r\ny\r\n\r\n");

    TMessageVK action;
    action.Flags = kMsgHasAction;
    action.Body = "ignored";
    action.ActionText = B + "Bob" + B + " left";
    EXPECT_EQ(MessageToText(action, false), "Bob left\r\n\r\n");
    EXPECT_EQ(MessageToText(TMessageVK(), false), "");

    TMessageVK place;
    place.Flags = kMsgHasGeo;
    place.Geo = TGeoDataVK{1.5, 2.5, "", "", "Park"};
    EXPECT_EQ(MessageToText(place, false), GeoToText(*place.Geo) + "\r\n\r\n");
}

TEST_F(MessageOpsTest, PlaceText)
{
    const QString coords = FormatCoordinate(55.75, true) + ", " + FormatCoordinate(-37.5, false);
    struct Case {
        QString city, country, title, expected;
    };
    const Case cases[] = {
        {"Moscow", "Russia", " Cafe ", "Cafe\r\nMoscow, Russia\r\n" + coords},
        {"Moscow", "Russia", "moscow, RUSSIA", "moscow, RUSSIA\r\n" + coords},
        {"", "Russia", "Cafe", "Cafe\r\nRussia\r\n" + coords},
        {"Moscow", "", "Cafe", "Cafe\r\nMoscow\r\n" + coords},
        {"Moscow", "", "", "Moscow\r\n" + coords},
        {"", "", "", coords},
    };
    for (const Case &c : cases) {
        const TGeoDataVK geo{55.75, -37.5, c.city, c.country, c.title};
        EXPECT_EQ(GeoToText(geo), "Place:\r\n" + c.expected) << c.title.toStdString();
    }
}

TEST_F(MessageOpsTest, ChatActionTexts)
{
    TUserVK he;
    he.Id = 1;
    he.FirstName = "Al";
    he.LastName = "B";
    TUserVK she = he;
    she.Gender = 1;
    TUserNameVK other{2, 3, "Cy", "D"};
    TUserNameVK self{1, 3, "Al", "B"};
    auto action = [](uint8_t kind, int64_t member, QString email = {}) {
        return TChatActionVK{kind, member, "Chat", email};
    };
    struct Case {
        TUserVK actor;
        TUserNameVK member;
        TChatActionVK action;
        bool highlight;
        QString expected;
    };
    const Case cases[] = {
        {he, other, action(kActionChatCreate, 0), false, "Al B made <Chat>"},
        {she, other, action(kActionChatCreate, 0), true,
         B + "Al B" + B + " made(f) " + B + "<Chat>" + B},
        {he, other, action(kActionTitleUpdate, 0), false, "Al B renamed to <Chat>"},
        {he, other, action(kActionInviteUser, 2), false, "Al B invited Cy D"},
        {she, other, action(kActionInviteUser, 2), true,
         B + "Al B" + B + " invited(f) " + B + "Cy D" + B},
        {he, self, action(kActionInviteUser, 1), false, "Al B returned"},
        {she, self, action(kActionKickUser, 1), false, "Al B left(f)"},
        {he, self, action(kActionKickUser, 1), false, "Al B left"},
        {he, other, action(kActionKickUser, 2), false, "Al B removed Cy D"},
        {he, TUserNameVK(), action(kActionInviteUser, 0, "x@y.z"), false, "Al B invited x@y.z"},
        // The e-mail form never counts as the actor coming back, even for an unknown actor.
        {TUserVK(), TUserNameVK(), action(kActionKickUser, -5, ""), true,
         B + " " + B + " removed "},
        {she, other, action(kActionPhotoUpdate, 0), false, "Al B set(f) photo"},
        {he, other, action(kActionPhotoRemove, 0), false, ""},
        {she, other, action(kActionPhotoRemove, 0), false, "Al B removed(f) photo"},
        {he, other, action(kActionUnknown, 0), false, ""},
        {he, other, action(7, 0), false, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FormatChatAction(c.actor, c.member, c.action, c.highlight), c.expected)
            << int(c.action.Kind);
}

TEST_F(MessageOpsTest, SenderNamesOfTheWholeTree)
{
    TMessageVK msg;
    msg.UserId = 1;
    msg.SenderName = "...";
    TMessageVK known;
    known.SenderName = "Known";
    known.UserId = 1;
    TMessageVK missing;
    missing.UserId = 2;
    missing.SenderName = "...";
    known.Forwards.push_back(missing);
    msg.Forwards.push_back(known);
    std::vector<int64_t> asked;
    const bool left = FillSenderNames(msg, [&](int64_t id, uint32_t) {
        asked.push_back(id);
        return id == 1 ? QString("Ann") : QString("...");
    });
    EXPECT_TRUE(left);
    EXPECT_EQ(asked, (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(msg.SenderName, "Ann");
    EXPECT_EQ(msg.Forwards[0].SenderName, "Known");
    EXPECT_FALSE(FillSenderNames(msg.Forwards[0].Forwards[0],
                                 [](int64_t, uint32_t) { return QString("Cy"); }));
}

TEST_F(MessageOpsTest, SelectedTextAcrossForwardedMessages)
{
    TMessageVK msg;
    msg.Body = "Hello big world";
    msg.SelFirst = 3;
    msg.SelLast = 5;
    TMessageVK fwd;
    fwd.Body = "fwd text";
    fwd.SelFirst = 1;
    fwd.SelLast = 1;
    TMessageVK unselected;
    unselected.Body = "nothing";
    msg.Forwards = {unselected, fwd};
    EXPECT_EQ(GetSelectedText(msg), "big world\r\nfwd");

    msg.SelFirst = 0;
    EXPECT_EQ(GetSelectedText(msg), "fwd");

    // A deleted message shows its marked notice; the marker costs a token number.
    TMessageVK deleted;
    deleted.Body = "secret";
    deleted.Flags = kMsgDeleted;
    deleted.SelFirst = 1;
    deleted.SelLast = 9;
    EXPECT_EQ(GetSelectedText(deleted), "Deleted");
}

class TwoUnitEmoji : public TEmojiMatcher
{
public:
    bool MatchEmoji(const char16_t *text, int32_t &len, TEmoji &emoji) const override
    {
        if (text[0] != 0xD83D || text[1] != 0xDE00)
            return false;
        len = 2;
        emoji = MakeEmoji(0, 0, 1, 0);
        return true;
    }
};

TEST_F(MessageOpsTest, LexerIsPreparedForTheShownText)
{
    const QString grin = QString::fromUcs4(U"\U0001F600");
    struct Case {
        QString body, action;
        uint32_t flags;
        bool emojiEnabled, emojiOnly;
        QString firstToken;
    };
    const Case cases[] = {
        {grin + grin, "", 0, true, true, grin},
        {grin + " and more", "", 0, false, false, grin},
        {grin + " and more", "", kMsgHasEmoji, true, false, grin},
        {"", "text " + grin, kMsgHasAction, true, false, "text"},
        {grin, "", kMsgSpam, false, false, "Spam"},
        {grin, "", kMsgDeleted, false, false, "Deleted"},
    };
    TwoUnitEmoji matcher;
    for (const Case &c : cases) {
        TMessageVK msg;
        msg.Body = c.body;
        msg.ActionText = c.action;
        msg.Flags = c.flags;
        TVeltoLexer lexer(&matcher);
        bool emojiOnly = !c.emojiOnly;
        PrepareMsgLexer(lexer, msg, emojiOnly);
        EXPECT_EQ(lexer.EmojiEnabled, c.emojiEnabled) << c.body.toStdString();
        EXPECT_EQ(emojiOnly, c.emojiOnly) << c.body.toStdString();
        lexer.Next();
        EXPECT_EQ(lexer.TokenText(), c.firstToken) << c.body.toStdString();
    }
}

TEST_F(MessageOpsTest, Queries)
{
    EXPECT_FALSE(HasAttachments(kMsgHasGeo, false));
    EXPECT_TRUE(HasAttachments(kMsgHasGeo, true));
    EXPECT_TRUE(HasAttachments(kMsgAttachMarketAlbum, false));
    EXPECT_FALSE(HasAttachments(kMsgHasForwards | kMsgUnread, true));
    EXPECT_TRUE(IsDeletedOrSpam(kMsgSpam));
    EXPECT_FALSE(IsDeletedOrSpam(kMsgImportant));

    TMessageVK msg;
    EXPECT_FALSE(IsStickerOrGiftOnly(nullptr));
    EXPECT_FALSE(IsStickerOrGiftOnly(&msg));
    msg.Attachments.push_back(NewAttachment(kAttachGift));
    EXPECT_TRUE(IsStickerOrGiftOnly(&msg));
    msg.Attachments[0] = NewAttachment(kAttachSticker);
    EXPECT_TRUE(IsStickerOrGiftOnly(&msg));
    msg.Attachments.push_back(NewAttachment(kAttachSticker));
    EXPECT_FALSE(IsStickerOrGiftOnly(&msg));

    TMessageVK inner;
    inner.Attachments.push_back(Photo(1));
    inner.SelLast = 4;
    msg.Forwards.push_back(inner);
    EXPECT_FALSE(HasForwarded(msg));
    msg.Flags = kMsgHasForwards;
    EXPECT_TRUE(HasForwarded(msg));
    EXPECT_FALSE(HasPhoto(msg, false));
    EXPECT_TRUE(HasPhoto(msg, true));
    EXPECT_TRUE(HasSelection(msg));
    EXPECT_TRUE(ClearSelection(msg));
    EXPECT_FALSE(HasSelection(msg));
    EXPECT_FALSE(ClearSelection(msg));

    TChatVK chat;
    chat.Users = {{7, 1, "x"}};
    EXPECT_FALSE(ChatHasMember(chat, 7)); // its members were never read
    chat.Flags = kChatFullInfoRead;
    EXPECT_TRUE(ChatHasMember(chat, 7));
    EXPECT_FALSE(ChatHasMember(chat, 8));
}

TEST_F(MessageOpsTest, PhotosOfATreeInOrder)
{
    TMessageVK msg;
    msg.Attachments = {Photo(1), NewAttachment(kAttachAudio), Photo(2)};
    TMessageVK fwd1;
    fwd1.Attachments = {Photo(3)};
    TMessageVK nested;
    nested.Attachments = {Photo(4, 99)};
    fwd1.Forwards = {nested};
    TMessageVK fwd2;
    fwd2.Attachments = {Photo(5)};
    msg.Forwards = {fwd1, fwd2};

    std::vector<int64_t> ids;
    CollectPhotoIds(msg, ids);
    EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 3, 4, 5}));
    TAttachPhoto photo;
    ASSERT_TRUE(FindPhoto(msg, 4, photo));
    EXPECT_EQ(photo.OwnerId, 99);
    EXPECT_FALSE(FindPhoto(msg, 6, photo));

    struct Case {
        int64_t from;
        bool backward, found;
        int64_t id;
    };
    const Case cases[] = {{0, false, true, 1}, {0, true, true, 5}, {5, false, false, 0},
                          {1, true, false, 0}, {3, true, true, 2}, {3, false, true, 4},
                          {9, false, false, 0}};
    for (const Case &c : cases) {
        int64_t id = -1;
        EXPECT_EQ(GetAdjacentPhoto(msg, c.from, c.backward, id), c.found) << c.from;
        if (c.found) {
            EXPECT_EQ(id, c.id) << c.from;
        }
    }
    int64_t id = 0;
    EXPECT_FALSE(GetAdjacentPhoto(TMessageVK(), 0, false, id));
}

TEST_F(MessageOpsTest, UpdateVideoKeepsEachCopysKey)
{
    TMessageVK msg;
    msg.Attachments = {Video(10, "a"), Video(11, "other")};
    TMessageVK fwd;
    fwd.Attachments = {Video(10, "b")};
    msg.Forwards = {fwd};
    TAttachVideo fresh;
    fresh.Id = 10;
    fresh.Title = "New";
    fresh.FileUrl = "https://x/v.mp4";
    fresh.AccessKey = "fresh";
    ASSERT_TRUE(UpdateVideo(msg, fresh));
    EXPECT_EQ(msg.Attachments[0].As<TAttachVideo>()->Title, "New");
    EXPECT_EQ(msg.Attachments[0].As<TAttachVideo>()->AccessKey, "a");
    EXPECT_EQ(msg.Attachments[1].As<TAttachVideo>()->Title, "");
    EXPECT_EQ(msg.Forwards[0].Attachments[0].As<TAttachVideo>()->FileUrl, "https://x/v.mp4");
    EXPECT_EQ(msg.Forwards[0].Attachments[0].As<TAttachVideo>()->AccessKey, "b");
    fresh.Id = 12;
    EXPECT_FALSE(UpdateVideo(msg, fresh));
}

TEST_F(MessageOpsTest, CopiesAreIndependentAndClearedRecordsEmpty)
{
    TMessageVK src;
    src.Body = "b";
    src.Geo = TGeoDataVK{1, 2, "c", "d", "t"};
    src.Attachments = {Photo(1)};
    src.Forwards = {src};
    TMessageVK copy;
    copy.Body = "old";
    CopyMessage(src, copy);
    EXPECT_EQ(copy, src);
    copy.Forwards[0].Attachments[0].As<TAttachPhoto>()->Id = 2;
    copy.Geo->City = "x";
    EXPECT_EQ(src.Forwards[0].Attachments[0].As<TAttachPhoto>()->Id, 1);
    EXPECT_EQ(src.Geo->City, "c");
    ClearMessage(copy);
    EXPECT_EQ(copy, TMessageVK());
    TAttachmentVK att = Photo(3);
    ClearAttachment(att);
    EXPECT_EQ(att.Kind(), kAttachNone);
}

TEST_F(MessageOpsTest, ComparisonForTheMessageWriter)
{
    TAttachmentsVK stored = {Photo(1), Video(2, "k")};
    stored[1].As<TAttachVideo>()->FileUrl = "https://x/v.mp4";
    TAttachmentsVK fresh = {Photo(1), Video(2, "k")};
    EXPECT_FALSE(AttachmentsDiffer(fresh, stored));
    EXPECT_EQ(fresh[1].As<TAttachVideo>()->FileUrl, "https://x/v.mp4");

    fresh[0].As<TAttachPhoto>()->Photo604 = "https://x/p.jpg";
    EXPECT_TRUE(AttachmentsDiffer(fresh, stored));
    TAttachmentsVK shorter = {Photo(1)};
    EXPECT_TRUE(AttachmentsDiffer(shorter, stored));
    TAttachmentsVK otherKind = {Photo(1), NewAttachment(kAttachDoc)};
    EXPECT_TRUE(AttachmentsDiffer(otherKind, stored));

    EXPECT_FALSE(GeoDiffers(std::nullopt, std::nullopt));
    EXPECT_TRUE(GeoDiffers(TGeoDataVK(), std::nullopt));
    EXPECT_TRUE(GeoDiffers(TGeoDataVK{1, 2, "", "", ""}, TGeoDataVK{1, 2.5, "", "", ""}));
    EXPECT_FALSE(GeoDiffers(TGeoDataVK{1, 2, "a", "", ""}, TGeoDataVK{1, 2, "a", "", ""}));

    TMessageVK a;
    a.Body = "one";
    a.Flags = kMsgHasForwards;
    TMessageVK b = a;
    b.Body = "two";
    b.Date = 5;
    TMessageVK::TMsgs freshFwd = {a}, storedFwd = {b};
    EXPECT_FALSE(ForwardedDiffer(freshFwd, storedFwd));
    freshFwd[0].Forwards = {TMessageVK()};
    EXPECT_TRUE(ForwardedDiffer(freshFwd, storedFwd));
    freshFwd = {a};
    freshFwd[0].Flags |= kMsgImportant;
    EXPECT_TRUE(ForwardedDiffer(freshFwd, storedFwd));
    freshFwd = {a};
    freshFwd[0].Attachments = {Photo(1)};
    EXPECT_TRUE(ForwardedDiffer(freshFwd, storedFwd));

    EXPECT_FALSE(ChatUsersDiffer({}, {}));
    EXPECT_TRUE(ChatUsersDiffer({{1, 2, "t"}}, {{1, 2, "T"}}));
    EXPECT_FALSE(ChatUsersDiffer({{1, 2, "t"}}, {{1, 2, "t"}}));
    EXPECT_TRUE(ChatUsersDiffer({{1, 2, "t"}}, {}));
}

TEST_F(MessageOpsTest, Codes)
{
    const std::pair<QString, uint8_t> types[] = {
        {"photo", 1},
        {"PHOTO", 1},
        {"video", 2},
        {"audio", 3},
        {"doc", 4},
        {"wall", 5},
        {"wall_reply", 6},
        {"sticker", 7},
        {"link", 8},
        {"gift", 9},
        {"market", 10},
        {"Market_Album", 11},
        {"", 0},
        {"photos", 0},
        {QString::fromUtf8("\u017Fticker"), 0}, // a long s folds to "s" only outside ASCII rules
    };
    for (const auto &[type, kind] : types)
        EXPECT_EQ(AttachTypeToKind(type), kind) << type.toStdString();
    const std::pair<QString, uint8_t> actions[] = {
        {"chat_create", 1},      {"CHAT_TITLE_UPDATE", 2}, {"chat_invite_user", 3},
        {"chat_kick_user", 4},   {"chat_photo_update", 5}, {"chat_photo_remove", 6},
        {"chat_pin_message", 0},
    };
    for (const auto &[action, code] : actions)
        EXPECT_EQ(ChatActionToCode(action), code) << action.toStdString();

    EXPECT_EQ(AttachKindToMsgFlag(0), 0u);
    EXPECT_EQ(AttachKindToMsgFlag(1), 0x1000u);
    EXPECT_EQ(AttachKindToMsgFlag(7), 0x40000u);
    EXPECT_EQ(AttachKindToMsgFlag(11), 0x400000u);
    EXPECT_EQ(AttachKindToMsgFlag(12), 0u);
    EXPECT_EQ(AttachKindStringId(1), "Photo");
    EXPECT_EQ(AttachKindStringId(9), "Gift");
    EXPECT_EQ(AttachKindStringId(10), "Product");
    EXPECT_EQ(AttachKindStringId(11), "Collection");
    EXPECT_EQ(AttachKindStringId(0), "Attachment");
    EXPECT_EQ(AttachKindStringId(12), "Attachment");

    // kind: upload name, upload tag, uploadable, linkable, card
    const std::tuple<uint8_t, const char *, int32_t, bool, bool, bool> kinds[] = {
        {0, "doc", 10003, false, false, false},  {1, "photo", 10000, true, true, false},
        {2, "video", 10001, true, true, true},   {3, "audio", 10002, true, true, true},
        {4, "doc", 10003, true, true, true},     {5, "doc", 10003, false, true, true},
        {6, "doc", 10003, false, true, true},    {7, "doc", 10003, false, false, false},
        {8, "doc", 10003, false, true, true},    {9, "doc", 10003, false, false, true},
        {10, "doc", 10003, false, true, true},   {11, "doc", 10003, false, true, true},
        {12, "doc", 10003, false, false, false},
    };
    for (const auto &[kind, name, tag, upload, linkable, card] : kinds) {
        EXPECT_EQ(UploadTypeName(kind), name) << int(kind);
        EXPECT_EQ(UploadTag(kind), tag) << int(kind);
        EXPECT_EQ(IsUploadKind(kind), upload) << int(kind);
        EXPECT_EQ(IsLinkableKind(kind), linkable) << int(kind);
        EXPECT_EQ(IsCardKind(kind), card) << int(kind);
    }
    EXPECT_EQ(UploadFieldName(10000), "photo");
    EXPECT_EQ(UploadFieldName(10001), "video_file");
    EXPECT_EQ(UploadFieldName(10002), "file");
    for (uint32_t flag = 0x1000; flag <= 0x400000; flag <<= 1) {
        const bool text = flag == 0x4000 || flag == 0x8000 || flag == 0x10000 || flag == 0x20000 ||
                          flag == 0x80000;
        EXPECT_EQ(IsTextCardFlag(flag), text) << std::hex << flag;
    }
}

TEST_F(MessageOpsTest, PictureAddresses)
{
    TAttachmentVK only2560 = Photo(1);
    only2560.As<TAttachPhoto>()->Photo2560 = "https://x/2560";
    only2560.As<TAttachPhoto>()->Photo604 = "ftp://x/604";
    for (int32_t width : {800, 1300, 1700})
        EXPECT_EQ(GetImageUrlFor(only2560, width, 96), "https://x/2560") << width;
    EXPECT_EQ(GetImageUrlFor(only2560, 0, 96), "");
    EXPECT_EQ(GetImageUrlFor(Photo(1), 1700, 96), "");

    TAttachmentVK full = Photo(1);
    TAttachPhoto &p = *full.As<TAttachPhoto>();
    p.Photo75 = "http://x/75";
    p.Photo130 = "http://x/130";
    p.Photo604 = "HTTP://x/604";
    p.Photo807 = "https://x/807";
    p.Photo1280 = "https://x/1280";
    p.Photo2560 = "https://x/2560";
    EXPECT_EQ(GetImageUrlFor(full, 1600, 96), "https://x/1280");
    EXPECT_EQ(GetImageUrlFor(full, 1599, 96), "https://x/807");
    EXPECT_EQ(GetImageUrlFor(full, 1200, 96), "https://x/807");
    EXPECT_EQ(GetImageUrlFor(full, 1199, 96), "HTTP://x/604");
    EXPECT_EQ(GetLargestImageUrl(full), "https://x/2560");

    TAttachmentVK sticker = NewAttachment(kAttachSticker);
    TAttachSticker &s = *sticker.As<TAttachSticker>();
    s.Photo64 = "https://s/64";
    s.Photo256 = "https://s/256";
    s.Photo352 = "https://s/352";
    s.Photo512 = "https://s/512";
    EXPECT_EQ(GetImageUrlFor(sticker, 0, 120), "https://s/256");
    EXPECT_EQ(GetImageUrlFor(sticker, 0, 144), "https://s/352");
    EXPECT_EQ(GetImageUrlFor(sticker, 0, 145), "https://s/512");

    TAttachmentVK video = Video(1, "");
    video.As<TAttachVideo>()->Photo130 = "https://v/130";
    video.As<TAttachVideo>()->Photo800 = "https://v/800";
    EXPECT_EQ(GetImageUrlFor(video, 0, 96), "https://v/800");
    TAttachmentVK market = NewAttachment(kAttachMarket);
    market.As<TAttachMarket>()->ThumbPhoto = "https://m/t";
    EXPECT_EQ(GetImageUrlFor(market, 0, 96), "https://m/t");
    EXPECT_EQ(GetLargestImageUrl(market), "");
    EXPECT_EQ(GetImageUrlFor(NewAttachment(kAttachWall), 1700, 96), "");
    EXPECT_EQ(FirstHttpUrl({"", "mailto:x", "https://a"}), "https://a");
    EXPECT_EQ(FirstHttpUrl({}), "");
}

TEST_F(MessageOpsTest, DisplayBoxes)
{
    struct Case {
        uint32_t flag;
        int32_t widths[4];
    };
    const Case cases[] = {
        {kMsgAttachPhoto, {302, 376, 452, 604}},  {kMsgAttachMarketAlbum, {302, 376, 452, 604}},
        {kMsgAttachVideo, {320, 384, 460, 640}},  {kMsgAttachSticker, {256, 256, 352, 512}},
        {kMsgAttachGift, {288, 352, 416, 544}},   {kMsgHasGeo, {300, 375, 450, 600}},
        {kMsgAttachMarket, {300, 375, 450, 600}}, {kMsgAttachDoc, {50, 63, 75, 100}},
        {kMsgAttachLink, {50, 63, 75, 100}},      {kMsgAttachAudio, {0, 0, 0, 0}},
    };
    const int32_t ppis[4] = {96, 120, 144, 192};
    for (const Case &c : cases)
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(MediaMaxWidthFor(c.flag, ppis[i]), c.widths[i]) << std::hex << c.flag;

    auto box = [](const TAttachmentVK &att) {
        int32_t w = -1, h = -1;
        const bool ok = GetThumbBox(att, w, h);
        return std::make_tuple(ok, w, h);
    };
    TAttachmentVK photo = Photo(1);
    EXPECT_EQ(box(photo), std::make_tuple(true, 320, 240));
    photo.As<TAttachPhoto>()->Width = 100;
    EXPECT_EQ(box(photo), std::make_tuple(true, 320, 240));
    photo.As<TAttachPhoto>()->Height = 50;
    EXPECT_EQ(box(photo), std::make_tuple(true, 100, 50));
    TAttachmentVK album = NewAttachment(kAttachMarketAlbum);
    album.As<TAttachMarketAlbum>()->Width = 250;
    album.As<TAttachMarketAlbum>()->Height = 200;
    EXPECT_EQ(box(album), std::make_tuple(true, 320, 240));
    album.As<TAttachMarketAlbum>()->Width = 400;
    EXPECT_EQ(box(album), std::make_tuple(true, 400, 200));
    {
        // A picture's pixels and the fallback box are 96-DPI sizes: at 192 DPI both are twice as
        // large, so that the picture keeps its 96-DPI look.
        const int32_t savedPpi = ScreenPixelsPerInch();
        SetScreenPixelsPerInch(192);
        EXPECT_EQ(box(album), std::make_tuple(true, 800, 400));
        EXPECT_EQ(box(photo), std::make_tuple(true, 200, 100));
        album.As<TAttachMarketAlbum>()->Width = 0;
        EXPECT_EQ(box(album), std::make_tuple(true, 640, 480));
        EXPECT_EQ(box(Photo(2)), std::make_tuple(true, 640, 480));
        SetScreenPixelsPerInch(savedPpi);
    }
    EXPECT_EQ(box(NewAttachment(kAttachVideo)), std::make_tuple(true, 640, 480));
    const int32_t sticker = MediaMaxWidth(kMsgAttachSticker);
    EXPECT_EQ(box(NewAttachment(kAttachSticker)), std::make_tuple(true, sticker, sticker));
    EXPECT_EQ(box(NewAttachment(kAttachDoc)), std::make_tuple(false, 0, 0));
}

TEST_F(MessageOpsTest, WebLinksAndIdentifiers)
{
    auto att = [](uint8_t kind, auto fill) {
        TAttachmentVK a = NewAttachment(kind);
        std::visit(
            [&](auto &rec) {
                if constexpr (std::is_invocable_v<decltype(fill), decltype(rec)>)
                    fill(rec);
            },
            a.Data);
        return a;
    };
    auto ids = [](auto &r) {
        if constexpr (requires { r.OwnerId; })
            r.OwnerId = -5;
        if constexpr (requires { r.ToId; })
            r.ToId = 8;
        if constexpr (requires { r.Id; })
            r.Id = 7;
    };
    struct Case {
        TAttachmentVK att;
        QString link;
    };
    const Case cases[] = {
        {att(kAttachPhoto, ids), "https://vk.com/photo-5_7"},
        {att(kAttachVideo, ids), "https://vk.com/video-5_7"},
        {att(kAttachDoc, ids), "https://vk.com/doc-5_7"},
        {att(kAttachWall, ids), "https://vk.com/wall8_7"},
        {att(kAttachWallReply, ids), "https://vk.com/wall-5_7"},
        {att(kAttachMarket, ids), "https://vk.com/market-5?w=product-5_7"},
        {att(kAttachMarketAlbum, ids), "https://vk.com/market-5?section=album_7"},
        {att(kAttachAudio,
             [](TAttachAudio &a) {
                 a.Artist = QString::fromUtf8(" Кино");
                 a.Title = "Blood type ";
             }),
         "https://vk.com/audio?q=%D0%9A%D0%B8%D0%BD%D0%BE%20Blood%20type"},
        {att(kAttachSticker, [](TAttachSticker &s) { s.Photo256 = "https://s/256"; }),
         "https://s/256"},
        {att(kAttachLink, [](TAttachLink &l) { l.Url = "https://l"; }), "https://l"},
        {att(kAttachGift, [](TAttachGift &g) { g.Thumb256 = "https://g"; }), "https://g"},
        {TAttachmentVK(), ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(GetAttachWebLink(c.att), c.link) << int(c.att.Kind());

    TAttachmentVK photo = att(kAttachPhoto, ids);
    EXPECT_EQ(AttachmentIdStr(photo), "photo-5_7");
    photo.As<TAttachPhoto>()->AccessKey = "k";
    EXPECT_EQ(AttachmentIdStr(photo), "photo-5_7_k");
    TAttachmentVK audio = att(kAttachAudio, [](TAttachAudio &a) {
        a.OwnerId = 3;
        a.Id = 4;
    });
    EXPECT_EQ(AttachmentIdStr(audio), "audio3_4");
    TAttachmentVK doc = att(kAttachDoc, ids);
    doc.As<TAttachDoc>()->AccessKey = "d";
    EXPECT_EQ(AttachmentIdStr(doc), "doc-5_7_d");
    EXPECT_EQ(AttachmentIdStr(att(kAttachWall, ids)), "");
}

// A plain picture of the point over HTTPS, from a service that needs no key.
TEST_F(MessageOpsTest, StaticMapAddress)
{
    const QString savedLang = VeltoWork.UILang;
    const QString size = QString::number(ScaleByDpi(300)) + "," + QString::number(ScaleByDpi(220));
    const std::pair<const char *, const char *> langs[] = {
        {"en", "en_US"}, {"ru", "ru_RU"}, {"UK", "uk_UA"}, {"de", "en_US"}, {"", "en_US"}};
    for (const auto &[ui, map] : langs) {
        VeltoWork.UILang = ui;
        EXPECT_EQ(StaticMapUrl(55.7558, -0.125),
                  "https://static-maps.yandex.ru/1.x/?ll=-0.125,55.7558&z=16&l=map&size=" + size +
                      "&pt=-0.125,55.7558,pm2blm&lang=" + map)
            << ui;
    }
    VeltoWork.UILang = savedLang;
}

class FakeMediaQueue : public TMsgMediaQueue
{
public:
    bool IsPreviewCached(const QString &url) const override { return cached.contains(url); }
    void AddPreview(int64_t id, int64_t id2, const QString &url, bool urgent) override
    {
        previews.push_back({id, id2, url, urgent});
    }
    void AddVideoRequest(int64_t msgId, int64_t ownerId, int64_t videoId,
                         const QString &accessKey) override
    {
        videos.push_back({msgId, ownerId, videoId, accessKey});
    }

    QStringList cached;
    std::vector<std::tuple<int64_t, int64_t, QString, bool>> previews;
    std::vector<std::tuple<int64_t, int64_t, int64_t, QString>> videos;
};

TEST_F(MessageOpsTest, MediaRequestsOfATree)
{
    TMessageVK msg;
    msg.Id = 100;
    TAttachmentVK video = Video(2, "vk");
    video.As<TAttachVideo>()->OwnerId = 9;
    video.As<TAttachVideo>()->Processing = true;
    video.As<TAttachVideo>()->Photo320 = "https://v/320";
    TAttachmentVK cachedDoc = NewAttachment(kAttachDoc);
    cachedDoc.As<TAttachDoc>()->Photo100 = "https://d/100";
    TAttachmentVK audio = NewAttachment(kAttachAudio);
    audio.As<TAttachAudio>()->Url = "https://a/track.mp3";
    msg.Attachments = {video, cachedDoc, audio};
    TMessageVK fwd;
    fwd.Id = 200;
    TAttachmentVK sticker = NewAttachment(kAttachSticker);
    sticker.As<TAttachSticker>()->Photo64 = "https://s/64";
    fwd.Attachments = {sticker};
    msg.Forwards = {fwd};

    FakeMediaQueue queue;
    queue.cached = {"https://d/100"};
    EXPECT_TRUE(RequestMsgMedia(msg, queue));
    using Preview = std::tuple<int64_t, int64_t, QString, bool>;
    EXPECT_EQ(queue.previews, (std::vector<Preview>{{100, 0x2000, "https://v/320", true},
                                                    {200, 0x40000, "https://s/64", true}}));
    using VideoReq = std::tuple<int64_t, int64_t, int64_t, QString>;
    EXPECT_EQ(queue.videos, (std::vector<VideoReq>{{100, 9, 2, "vk"}}));

    FakeMediaQueue all;
    all.cached = {"https://v/320", "https://d/100", "https://s/64"};
    msg.Attachments[0].As<TAttachVideo>()->Processing = false;
    EXPECT_FALSE(RequestMsgMedia(msg, all));
    EXPECT_TRUE(all.previews.empty());
}

} // namespace

/*
 * Checks how the client turns the service's JSON into attachment records. Literal JSON is parsed,
 * handed to the client's static readers, and the resulting records are compared field by field or
 * as a whole. Malformed input is as important here as good input: a value of the wrong type or
 * range must leave its field at the default without spoiling its neighbours. The wall texts also
 * depend on the global language manager, so their fixture loads a small string pack of its own and
 * puts the old manager back afterwards.
 */
#include "client/client_vk.h"

#include "foundation/lang_strings.h"
#include "platform/resource_pack.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace
{

// Text that does not parse marks the test as failed, but a default value is returned so the test
// can run on to its end.
JsonValue parse(const char *json)
{
    std::optional<JsonValue> value = ParseJson(QByteArray(json));
    EXPECT_TRUE(value.has_value()) << json;
    return value.value_or(JsonValue());
}

// All elements go into one message, so its attachments keep the order of the list and its flags
// add up over the whole list.
TMessageVK readAttachments(const char *json)
{
    TMessageVK msg;
    const JsonValue list = parse(json);
    for (const JsonValue &element : list)
        TClientVK::Parse_Attachments(element, msg);
    return msg;
}

TEST(AttachmentReader, KindsFlagsAndUnknownWords)
{
    const TMessageVK msg = readAttachments(R"([
        {"type": "Photo", "photo": {"id": 7}},
        {"no_type": "photo", "photo": {"id": 8}},
        {"type": "podcast", "podcast": {"id": 9}},
        {"type": "sticker"},
        {"type": "market_album", "market_album": "not an object"},
        {"type": {"nested": 1}}
    ])");
    // Six elements give five attachments. The one without a type is skipped, while an unknown word
    // and a type that is no string each add an entry of kind none. "Photo" with a capital is still
    // recognised.
    ASSERT_EQ(msg.Attachments.size(), 5u);
    EXPECT_EQ(msg.Attachments[0].Kind(), kAttachPhoto);
    EXPECT_EQ(msg.Attachments[0].As<TAttachPhoto>()->Id, 7);
    EXPECT_EQ(msg.Attachments[1].Kind(), kAttachNone);
    // A kind whose object is missing or mistyped still shows as that kind, with a zeroed record.
    EXPECT_EQ(msg.Attachments[2].Data, TAttachData(TAttachSticker()));
    EXPECT_EQ(msg.Attachments[3].Data, TAttachData(TAttachMarketAlbum()));
    EXPECT_EQ(msg.Attachments[4].Kind(), kAttachNone);
    // The two entries of kind none add no flag of their own.
    EXPECT_EQ(msg.Flags, uint32_t(kMsgAttachPhoto | kMsgAttachSticker | kMsgAttachMarketAlbum));
}

TEST(AttachmentReader, EveryKindReadsItsKeys)
{
    // Some values are chosen for their edges: the document size does not fit in 32 bits, the
    // artist has blanks that must be kept, the wall's comments are a plain number where likes and
    // reposts are objects, and the second market gives its price as a string instead of an object.
    const TMessageVK msg = readAttachments(R"([
        {"type": "video", "video": {"id": 1, "owner_id": -2, "duration": 3, "date": 4,
            "adding_date": 5, "views": 6, "comments": 7, "access_key": "k", "title": "t",
            "description": "d", "photo_130": "a", "photo_320": "b", "photo_640": "c",
            "photo_800": "e", "files": {"mp4_240": "f240"}}},
        {"type": "audio", "audio": {"id": 1, "owner_id": 2, "duration": 3, "lyrics_id": 4,
            "album_id": 5, "genre_id": 6, "artist": " A ", "title": "T", "url": "u"}},
        {"type": "doc", "doc": {"id": 1, "owner_id": 2, "size": 9000000000, "access_key": "k",
            "title": "T", "ext": "pdf", "url": "u", "photo_100": "p1", "photo_130": "p2",
            "photo_604": "p3", "photo_807": "p4", "photo_1280": "p5"}},
        {"type": "wall", "wall": {"id": 1, "to_id": -2, "date": 3, "text": "hi",
            "likes": {"count": 4}, "reposts": {"count": 5}, "comments": 6}},
        {"type": "wall_reply", "wall_reply": {"id": 1, "owner_id": 2, "date": 3, "text": "r",
            "likes": {"count": 4}}},
        {"type": "sticker", "sticker": {"id": 1, "product_id": 2, "width": 128, "height": 64,
            "photo_64": "a", "photo_128": "b", "photo_256": "c", "photo_352": "d",
            "photo_512": "e"}},
        {"type": "link", "link": {"title": "T", "description": "D", "image_src": "I",
            "url": "U"}},
        {"type": "gift", "gift": {"id": 1, "thumb_48": "a", "thumb_96": "b", "thumb_256": "c"}},
        {"type": "market", "market": {"id": 1, "owner_id": -2, "title": "T",
            "description": "D", "price": {"text": "5 $"}, "thumb_photo": "p", "date": 3,
            "availability": 1}},
        {"type": "market", "market": {"id": 2, "price": "5 $"}},
        {"type": "market_album", "market_album": {"id": 1, "owner_id": -2, "title": "T",
            "count": 3, "updated_time": 4, "photo": {"width": 10, "height": 20,
            "photo_75": "a", "photo_130": "b", "photo_604": "c", "photo_807": "d",
            "photo_1280": "e", "photo_2560": "f"}}}
    ])");
    // The records are filled by position, so changing the order of their fields changes what is
    // compared here. The wall's 0 is its comment count, which is not read from a plain number, and
    // the second market keeps an empty price for the same kind of reason.
    const std::vector<TAttachData> expected = {
        TAttachVideo{1, -2, 3, 4, 5, 6, 7, "k", "t", "d", "f240", "a", "b", "c", "e", false},
        TAttachAudio{1, 2, 3, 4, 5, 6, " A ", "T", "u"},
        TAttachDoc{1, 2, 9000000000, "k", "T", "pdf", "u", "p1", "p2", "p3", "p4", "p5"},
        TAttachWall{1, -2, 3, 4, 5, 0, "hi"},
        TAttachWallReply{1, 2, 3, 4, "r"},
        TAttachSticker{1, 2, 128, 64, "a", "b", "c", "d", "e"},
        TAttachLink{"T", "D", "I", "U"},
        TAttachGift{1, "a", "b", "c"},
        TAttachMarket{1, -2, "T", "D", "5 $", "p", 3, 1},
        TAttachMarket{2, 0, "", "", "", "", 0, 0},
        TAttachMarketAlbum{1, -2, "T", 3, 4, 10, 20, "a", "b", "c", "d", "e", "f"},
    };
    // The sizes must agree before the loop indexes both lists.
    ASSERT_EQ(msg.Attachments.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(msg.Attachments[i].Data == expected[i]) << "entry " << i;
}

TEST(AttachmentReader, HostileValuesLeaveFieldsZero)
{
    // The id is too large for 64 bits, 4294967296 is 2^32 and too large for a 32-bit width, and
    // the others are a fraction, a list, a word and objects where plain values belong. Each leaves
    // its own field alone and reading goes on.
    TAttachPhoto photo;
    TClientVK::Parse_Photo(parse(R"({"id": 99999999999999999999999, "album_id": "12",
        "owner_id": 1.5, "date": [1], "width": 4294967296, "height": "x", "text": {"a": 1},
        "sizes": {"type": "x"}})"),
                           photo);
    TAttachPhoto expected;
    expected.AlbumId = 12; // a number sent as a string still reads
    EXPECT_EQ(photo, expected);

    TAttachVideo video;
    TClientVK::Parse_Video(parse(R"({"files": [1, 2], "processing": "many"})"), video);
    EXPECT_EQ(video, TAttachVideo());
}

// A size entry counts only with a known letter and an address. Letters ignore case, addresses are
// trimmed, and the first entry of a letter wins, so "second x" is ignored.
TEST(AttachmentReader, PhotoSizesTakeTheLargestLetterWithAnAddress)
{
    TAttachPhoto photo;
    TClientVK::Parse_Photo(parse(R"({"width": 1, "height": 2, "photo_2560": "old",
        "sizes": [
            "junk", {"type": 5, "src": "numeric type"},
            {"type": "S", "src": " small ", "width": 75, "height": 50},
            {"type": "x", "src": "big", "width": 604, "height": 400},
            {"type": "x", "src": "second x", "width": 999, "height": 999},
            {"type": "w", "src": "", "width": 2560, "height": 1700},
            {"type": "z", "src": "no dims"}
        ]})"),
                           photo);
    EXPECT_EQ(photo.Photo75, "small");
    EXPECT_EQ(photo.Photo130, "");
    EXPECT_EQ(photo.Photo604, "big");
    EXPECT_EQ(photo.Photo1280, "no dims");
    // The w entry has an empty address, so the value of the older photo_2560 key stays.
    EXPECT_EQ(photo.Photo2560, "old");
    // z is the largest size with an address but has no dimensions, so they come from x, the next
    // one that has both, and replace the 1 by 2 given outside the list.
    EXPECT_EQ(photo.Width, 604);
    EXPECT_EQ(photo.Height, 400);

    QString url = "stale";
    int32_t width = 7, height = 7;
    // The only entry has no address, so the search fails. The results are cleared and do not keep
    // what the caller had in them, so a stale address cannot be used by mistake.
    EXPECT_FALSE(TClientVK::FindPhotoSize(parse(R"([{"type": "m"}])"), 2, url, width, height));
    EXPECT_EQ(url, "");
    EXPECT_EQ(width, 0);
}

TEST(AttachmentReader, DocPreviewSizesReplacePicturesOnly)
{
    TAttachDoc doc;
    TClientVK::Parse_Doc(parse(R"({"photo_100": "old", "photo_604": "keep",
        "preview": {"photo": {"sizes": [
            {"type": "s", "src": "s1", "width": 100, "height": 75},
            {"type": "z", "src": "z1"}, {"type": "w", "src": "w1"}]}}})"),
                         doc);
    // Sizes replace the flat keys one by one: s overrides photo_100, and photo_604 stays because
    // the list has no x.
    EXPECT_EQ(doc.Photo100, "s1");
    EXPECT_EQ(doc.Photo604, "keep");
    // A document has no field for the w size, so the largest one kept is z.
    EXPECT_EQ(doc.Photo1280, "z1");

    TAttachDoc flat;
    // Here photo is a list where an object belongs, so the preview is passed over and the record
    // stays empty.
    TClientVK::Parse_Doc(parse(R"({"preview": {"photo": [{"sizes": []}]}})"), flat);
    EXPECT_EQ(flat, TAttachDoc());
}

TEST(AttachmentReader, VideoFileChoice)
{
    struct Case {
        const char *Json;
        const char *FileUrl;
        bool Processing;
    };
    // The 720 file is preferred even to 1080; when its address is empty, 1080 comes before 480,
    // and an external address serves when it stands alone. While a video is processing or
    // converting no file is chosen, even if one is listed.
    const Case cases[] = {
        {R"({"files": {"mp4_1080": "hd", "mp4_720": "sd"}})", "sd", false},
        {R"({"files": {"mp4_720": "", "mp4_1080": "hd", "mp4_480": "lo"}})", "hd", false},
        {R"({"files": {"external": "ext"}})", "ext", false},
        {R"({"processing": 1, "files": {"mp4_720": "sd"}})", "", true},
        {R"({"processing": 0, "converting": 1, "files": {"mp4_720": "sd"}})", "", true},
        {R"({"files": "mp4_720"})", "", false},
    };
    for (const Case &c : cases) {
        TAttachVideo video;
        TClientVK::Parse_Video(parse(c.Json), video);
        EXPECT_EQ(video.FileUrl, c.FileUrl) << c.Json;
        EXPECT_EQ(video.Processing, c.Processing) << c.Json;
    }
}

// Writes a language pack with just the three words the tests expect, so they do not depend on the
// program's own language files.
class WallTextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ResourcePackWriter writer;
        writer.addString(147, "Photo");
        writer.addString(148, "Video");
        writer.addString(158, "Attachment");
        ASSERT_TRUE(writer.save(dir.filePath("Test.uil")));
        lang = std::make_unique<TLangMan>(dir.path());
        ASSERT_TRUE(lang->LoadLanguage("Test.uil"));
        savedLang = LangMan;
        LangMan = lang.get();
    }
    // Runs before the members are destroyed, so the global no longer points to this manager when
    // it goes.
    void TearDown() override { LangMan = savedLang; }

    // Declared before the language manager and so destroyed after it: the folder outlives the
    // manager that loaded from it.
    QTemporaryDir dir;
    std::unique_ptr<TLangMan> lang;
    TLangMan *savedLang = nullptr;
};

TEST_F(WallTextTest, TextComesFromCopiesThenAttachments)
{
    struct Case {
        const char *Json;
        const char *Text;
    };
    // The sources are tried in order: the post's own text, the first copy with a text that is not
    // blank, then the word for the first attachment that has a type. Entries that are no objects
    // or lack a type are passed over. A poll has no word of its own here and gets the general one,
    // and a copy history that is no list counts as absent.
    const Case cases[] = {
        {R"({"text": "own", "copy_history": [{"text": "copy"}]})", "own"},
        {R"({"text": "", "copy_history": [{"text": "  "}, 3, {"text": " second "}],
             "attachments": [{"type": "photo"}]})",
         "second"},
        {R"({"attachments": ["x", {"kind": "video"}, {"type": "photo"}, {"type": "video"}]})",
         "Photo"},
        {R"({"attachments": [{"type": "poll"}]})", "Attachment"},
        {R"({"copy_history": [{"text": ""}], "attachments": [{"type": "VIDEO"}]})", "Video"},
        {R"({"copy_history": {"text": "not a list"}})", ""},
        {R"({"text": 42})", "42"},
    };
    for (const Case &c : cases) {
        TMessageVK msg;
        // Wrapping each case as a whole wall attachment sends it through the same entry point as a
        // message's attachments.
        const QByteArray json = "{\"type\": \"wall\", \"wall\": " + QByteArray(c.Json) + "}";
        TClientVK::Parse_Attachments(parse(json.constData()), msg);
        ASSERT_EQ(msg.Attachments.size(), 1u);
        const TAttachWall *wall = msg.Attachments[0].As<TAttachWall>();
        ASSERT_NE(wall, nullptr);
        EXPECT_EQ(wall->Text, c.Text) << c.Json;
    }
}

} // namespace

/*
 * Checks the readers that take an attachment through its upload: the answer with the upload
 * address, the answer to the upload itself and the answer with the saved record. Parse_Upload
 * joins the steps: it moves the attachment from uploading to saving and queues a save request, or
 * marks it failed and queues nothing. The other readers raise OnUploadServer or OnAttachSaved with
 * the peer and attachment ids they were called with. Attachments live in attachMan, which the
 * client is pointed at, and queued requests are collected by SentRequests and read through sent.
 */
#include "attach_fixture.h"
#include "client/client_vk.h"
#include "sent_requests.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QUrlQuery>

#include <optional>

namespace
{

using torva::test::AttachFixture;
using torva::test::SentRequests;

// Text that does not parse fails the test and is shown in the message; the reader then gets a
// default value, since a function with a result cannot use ASSERT.
JsonValue parse(const char *json)
{
    std::optional<JsonValue> value = ParseJson(QByteArray(json));
    EXPECT_TRUE(value.has_value()) << json;
    return value.value_or(JsonValue());
}

// Percent escapes are undone, so f%7C1 compares equal to f|1. QUrlQuery leaves a plus sign as it
// is, so a space has to be sent as %20 to match. A missing name gives an empty string.
QString param(const TRequestInfo &req, const char *name)
{
    return QUrlQuery(req.Params).queryItemValue(QLatin1String(name), QUrl::FullyDecoded);
}

// The readers on a parser whose attachments live in a real manager; the requests the readers
// queue go to a fake transport.
class UploadAnswersTest : public ::testing::Test, protected AttachFixture
{
protected:
    UploadAnswersTest() { client.AttachMan = &attachMan; }

    // A file attached to peer 5 and brought to the given state; its attachment id.
    int64_t attached(const QString &name, uint8_t state, const TMediaDets *dets = nullptr)
    {
        attachMan.AddFiles(kPeer, {writeFile(name)});
        const int64_t id = attachMan.LastAttachId();
        // Only a video brings an identity, and StartUpload is what hands it to the attachment. The
        // call comes before SetState so that the state the test asked for is the one that remains.
        if (dets)
            attachMan.StartUpload(kPeer, id, QStringLiteral("https://pu.vk.com/up"), dets);
        attachMan.SetState(kPeer, id, state);
        // Drops whatever the preparation queued, so sent reports only the work of the reader under
        // test.
        requests.drain();
        return id;
    }

    // Empties the queue as it reads, so a second call returns only what was queued since the
    // first.
    std::vector<TRequestInfo> sent()
    {
        std::vector<TRequestInfo> list;
        for (const auto &s : requests.drain())
            list.push_back(s.Request);
        return list;
    }

    // Expects the peer to hold this one attachment, which is why the loops below remove the peer
    // after each case. When there is none the test has already failed, and 0xFF is returned only
    // to avoid a null pointer.
    uint8_t state(int64_t id) const
    {
        const TSendAttach *attach = only(kPeer);
        EXPECT_TRUE(attach && attach->Id == id);
        return attach ? attach->State : 0xFF;
    }

    static constexpr int64_t kPeer = 5;
    SentRequests requests;
    TClientVK client;
};

// The event has to come once for each answer, even one without a usable address, since the
// attachment would otherwise wait for good.
TEST_F(UploadAnswersTest, UploadServerAnswersRaiseTheAddressAndAVideosIdentity)
{
    using Reader = void (TClientVK::*)(const JsonValue &, int64_t, int64_t);
    struct Case {
        const char *Name;
        Reader Read;
        const char *Answer;
        QString Url;
        // Empty means that the handler must get a null pointer; a default TMediaDets means that it
        // must get a record with nothing filled in.
        std::optional<TMediaDets> Dets;
    };
    // Values are read leniently. The photo address loses its outer spaces, the number 12345
    // becomes its text, and an object or a list counts as no address. The owner "-7" is read from
    // a string, while a video id too large for 64 bits and fields of the wrong type leave the
    // defaults.
    const Case cases[] = {
        {"photo", &TClientVK::Parse_PhotosGetUploadServer,
         R"({"upload_url": " https://pu.vk.com/c1/upload.php?act=do_add ", "album_id": 1})",
         "https://pu.vk.com/c1/upload.php?act=do_add", std::nullopt},
        {"audio as a number", &TClientVK::Parse_AudioGetUploadServer, R"({"upload_url": 12345})",
         "12345", std::nullopt},
        {"document of another type", &TClientVK::Parse_DocsGetUploadServer,
         R"({"upload_url": {"href": "https://x"}})", "", std::nullopt},
        {"no address", &TClientVK::Parse_DocsGetUploadServer, R"({"upload": true})", "",
         std::nullopt},
        {"video", &TClientVK::Parse_VideoSave,
         R"({"upload_url": "https://cs1.vk.com/upload.php", "owner_id": "-7",
             "video_id": 456239017, "access_key": "ak", "title": "t"})",
         "https://cs1.vk.com/upload.php", TMediaDets{-7, 456239017, "ak"}},
        {"hostile video", &TClientVK::Parse_VideoSave,
         R"({"upload_url": [1], "owner_id": {"id": 3}, "video_id": 99999999999999999999,
             "access_key": false})",
         "", TMediaDets{}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        int calls = 0;
        // Holds c and calls by reference, so it is good for this pass only; the next pass replaces
        // it before it calls a reader.
        client.OnUploadServer = [&](TClientVK *sender, int64_t peerId, int64_t attachId,
                                    const QString &url, const TMediaDets *dets) {
            ++calls;
            EXPECT_EQ(sender, &client);
            EXPECT_EQ(peerId, 2000000001);
            EXPECT_EQ(attachId, 42);
            EXPECT_EQ(url, c.Url);
            // Leaves the handler when the two disagree, which keeps an empty optional from being
            // dereferenced below.
            ASSERT_EQ(dets != nullptr, c.Dets.has_value());
            if (dets) {
                EXPECT_EQ(*dets, *c.Dets);
            }
        };
        (client.*c.Read)(parse(c.Answer), 2000000001, 42);
        // Without this count a reader that raises nothing would pass, because the checks inside
        // the handler would not run.
        EXPECT_EQ(calls, 1);
    }
}

TEST_F(UploadAnswersTest, UploadAnswersAskTheSaveOfTheirKind)
{
    // The save of a video is built from this identity and not from the upload's answer: owner -7,
    // id 77 and key ak are joined to -7_77_ak. The answer only has to name the same video id, here
    // as the string "77".
    const TMediaDets video{-7, 77, "ak"};
    struct Case {
        const char *Name;
        QString File;
        int32_t UploadType;
        const char *Answer;
        int32_t SaveMethod;
        std::vector<std::pair<const char *, QString>> Params;
    };
    // Numbers and strings both go on as text, so 620 and "7" are treated alike. The photo field
    // holds JSON text of its own, which has to be passed on unchanged and not parsed.
    const Case cases[] = {
        {"photo",
         "shot.jpg",
         kUploadPhoto,
         R"({"server": 620, "photo": "[{\"photo\":\"a1\"}]", "hash": "h1"})",
         701,
         {{"photo", R"([{"photo":"a1"}])"}, {"server", "620"}, {"hash", "h1"}}},
        {"audio",
         "song.mp3",
         kUploadAudio,
         R"({"server": "7", "audio": "au", "hash": 99})",
         901,
         {{"audio", "au"}, {"server", "7"}, {"hash", "99"}}},
        // The title is the file's name without its folders.
        {"document",
         "sub/notes v2.txt",
         kUploadDocument,
         R"({"file": "f|1"})",
         1001,
         {{"file", "f|1"}, {"title", "notes v2.txt"}}},
        {"video",
         "clip.mp4",
         kUploadVideo,
         R"({"video_id": "77", "size": 100})",
         800,
         {{"videos", "-7_77_ak"}}},
    };
    // The document case writes its file into this folder, which has to exist by then.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const int64_t id =
            attached(c.File, kAttachUploading, c.UploadType == kUploadVideo ? &video : nullptr);
        client.Parse_Upload(parse(c.Answer), kPeer, id, c.UploadType, nullptr);
        EXPECT_EQ(state(id), kAttachSaving);
        const std::vector<TRequestInfo> list = sent();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].Tag, c.SaveMethod);
        // The peer and attachment ids travel with the request, so that its answer can find the
        // attachment again.
        EXPECT_EQ(list[0].Data1, kPeer);
        EXPECT_EQ(list[0].Data2, id);
        for (const auto &[name, value] : c.Params)
            EXPECT_EQ(param(list[0], name), value) << name;
        // The next case attaches its own file to the same peer, and state expects to find just
        // one.
        attachMan.RemovePeer(kPeer);
    }
}

TEST_F(UploadAnswersTest, APreviewReplacesTheThumbnailOnlyWhenItHasPixels)
{
    const int64_t id = attached(QStringLiteral("a.png"), kAttachUploading);
    Bitmap preview(6, 4, pf24bit);
    client.Parse_Upload(parse(R"({"photo": "p"})"), kPeer, id, kUploadPhoto, &preview);
    // Stops the test before the pointer is used below.
    ASSERT_NE(only(kPeer), nullptr);
    EXPECT_EQ(only(kPeer)->Thumb.width(), 6);
    EXPECT_EQ(only(kPeer)->Thumb.height(), 4);

    // Passed as a real pointer to a bitmap without pixels, so a check for null alone would wipe
    // the thumbnail.
    Bitmap empty;
    client.Parse_Upload(parse(R"({"file": "f"})"), kPeer, id, kUploadDocument, &empty);
    EXPECT_EQ(only(kPeer)->Thumb.width(), 6);
    // Both answers were accepted, one as a photo and one as a document, and each queued its save.
    EXPECT_EQ(sent().size(), 2u);
}

TEST_F(UploadAnswersTest, AnUploadThatCannotBecomeTheAttachmentStopsTheChain)
{
    struct Case {
        const char *Name;
        const char *Answer;
        std::optional<TMediaDets> Dets;
        // Runs between the attaching and the answer, and gets the path of the attached file.
        std::function<void(const QString &path)> Meanwhile;
    };
    // The first answer names video 78 while the attachment holds 77. In the last two the ids
    // agree, so only the changed or missing file can stop the chain.
    const Case cases[] = {
        {"another video id", R"({"video_id": 78})", TMediaDets{-7, 77, "ak"}, {}},
        // A video.save answer without an id must not match an upload answer without one.
        {"no ids at all", R"({})", TMediaDets{}, {}},
        {"file rewritten during the upload", R"({"video_id": 77})", TMediaDets{-7, 77, ""},
         [](const QString &path) {
             // The file is closed, and its new text written out, when this function returns, which
             // is before the answer is read.
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write("more");
         }},
        {"file deleted during the upload", R"({"video_id": 77})", TMediaDets{-7, 77, ""},
         [](const QString &path) { ASSERT_TRUE(QFile::remove(path)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const int64_t id =
            attached(QStringLiteral("clip.avi"), kAttachUploading, c.Dets ? &*c.Dets : nullptr);
        // Calling an empty std::function throws, and the cases about ids leave it empty.
        if (c.Meanwhile)
            c.Meanwhile(attachMan.GetFilePath(kPeer, id));
        client.Parse_Upload(parse(c.Answer), kPeer, id, kUploadVideo, nullptr);
        EXPECT_EQ(state(id), kAttachFailed);
        EXPECT_TRUE(sent().empty());
        attachMan.RemovePeer(kPeer);
    }

    // The attachment was removed while its file was on the way.
    const int64_t id = attached(QStringLiteral("gone.jpg"), kAttachUploading);
    attachMan.RemoveAttach(kPeer, id);
    client.Parse_Upload(parse(R"({"photo": "p", "server": 1, "hash": "h"})"), kPeer, id,
                        kUploadPhoto, nullptr);
    EXPECT_TRUE(sent().empty());
    // With nothing left to mark as failed, the answer must not bring the peer back either.
    EXPECT_FALSE(attachMan.HasPeer(kPeer));
}

// A save answer hands over its first object, or an attachment of no kind when it holds none, so
// that the attachment waiting to be saved always hears of it.
TEST_F(UploadAnswersTest, SaveAnswersHandOverTheirFirstObjectOrNothing)
{
    using Reader = void (TClientVK::*)(const JsonValue &, int64_t, int64_t);
    struct Case {
        const char *Name;
        Reader Read;
        const char *Answer;
        TAttachmentVK Expected;
    };
    // Only the fields that the answers carry are set, so the comparison also shows that the others
    // keep their defaults.
    TAttachPhoto photo;
    photo.Id = 457239017;
    photo.OwnerId = 1;
    photo.Photo604 = "https://sun9.userapi.com/p604.jpg";
    TAttachVideo video;
    video.Id = 77;
    video.OwnerId = -7;
    video.Title = "clip";
    TAttachAudio audio;
    audio.Id = 9;
    audio.Artist = "A";
    TAttachDoc doc;
    doc.Id = 3;
    doc.Title = "notes.txt";
    // Larger than 32 bits can hold, so a size cut to that width would not compare equal.
    doc.Size = 9000000000;
    // Only the first element counts: a list of "x" and an object with id 2 gives no attachment
    // instead of moving on to id 2.
    const Case cases[] = {
        {"photo", &TClientVK::Parse_PhotosSave,
         R"([{"id": 457239017, "owner_id": 1, "photo_604": "https://sun9.userapi.com/p604.jpg"},
             {"id": 2}])",
         TAttachmentVK{photo}},
        {"photos none", &TClientVK::Parse_PhotosSave, "[]", TAttachmentVK{}},
        {"photo not an object", &TClientVK::Parse_PhotosSave, R"(["x", {"id": 2}])",
         TAttachmentVK{}},
        {"video", &TClientVK::Parse_VideoGet_Attach,
         R"({"count": 1, "items": [{"id": 77, "owner_id": -7, "title": "clip"}]})",
         TAttachmentVK{video}},
        {"video item not an object", &TClientVK::Parse_VideoGet_Attach,
         R"({"count": 2, "items": [7, {"id": 77}]})", TAttachmentVK{}},
        {"video items not a list", &TClientVK::Parse_VideoGet_Attach, R"({"items": {"id": 77}})",
         TAttachmentVK{}},
        {"audio", &TClientVK::Parse_AudioSave, R"({"id": 9, "artist": "A"})", TAttachmentVK{audio}},
        {"document", &TClientVK::Parse_DocsSave,
         R"([{"id": 3, "title": "notes.txt", "size": 9000000000}])", TAttachmentVK{doc}},
        {"documents none", &TClientVK::Parse_DocsSave, "[]", TAttachmentVK{}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<TAttachmentVK> raised;
        client.OnAttachSaved = [&](TClientVK *, int64_t peerId, int64_t attachId,
                                   TAttachmentVK &attach, bool &taken) {
            EXPECT_EQ(peerId, kPeer);
            EXPECT_EQ(attachId, 12);
            EXPECT_FALSE(taken);
            // The record is copied because attach is a reference, and taken is left false, so the
            // handler claims nothing.
            raised.push_back(attach);
        };
        (client.*c.Read)(parse(c.Answer), kPeer, 12);
        // Guards the access to the first element as well as the count.
        ASSERT_EQ(raised.size(), 1u);
        EXPECT_EQ(raised[0], c.Expected);
    }
}

TEST_F(UploadAnswersTest, AReceiverThatTakesTheSavedRecordOwnsIt)
{
    // The attachment has to be in the saving state for the manager to take the record; once it is
    // ready the same call leaves taken false.
    const int64_t id = attached(QStringLiteral("report.pdf"), kAttachSaving);
    bool takenSeen = false;
    client.OnAttachSaved = [&](TClientVK *, int64_t peerId, int64_t attachId, TAttachmentVK &attach,
                               bool &taken) {
        attachMan.AttachSaved(peerId, attachId, attach, taken);
        // Copied out because taken is a reference that belongs to the reader's call.
        takenSeen = taken;
    };
    client.Parse_DocsSave(parse(R"([{"id": 31, "owner_id": 2, "title": "report.pdf"}])"), kPeer,
                          id);
    EXPECT_TRUE(takenSeen);
    ASSERT_NE(only(kPeer), nullptr);
    EXPECT_EQ(state(id), kAttachReady);
    const TAttachDoc *doc = only(kPeer)->Attach.As<TAttachDoc>();
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->Id, 31);
    EXPECT_EQ(doc->Title, "report.pdf");
    EXPECT_FALSE(attachMan.HasPendingUploads(kPeer));

    // A second answer for the same attachment finds it ready and is left to the reader.
    client.Parse_DocsSave(parse(R"([{"id": 32}])"), kPeer, id);
    EXPECT_FALSE(takenSeen);
    // The record with id 32 was not taken, so the first one is still in place.
    EXPECT_EQ(only(kPeer)->Attach.As<TAttachDoc>()->Id, 31);
}

} // namespace

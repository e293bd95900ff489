/*
 * Checks the attachment manager at two levels. The AttachManTest cases call it directly, play the
 * service's part by hand through StartUpload, SetState and AttachSaved, and read back the requests
 * it queued. The UploadRoadTest cases let the transport talk to a loopback service, and the parsed
 * answers reach the manager through the client's callbacks, so one AddFiles call runs through
 * asking for an address, uploading and saving. Both fixtures stand on AttachFixture and on
 * process-wide hooks that have to be put back after each test. Requests carry the conversation in
 * Data1 and the attachment id in Data2, which is how an answer finds its attachment again.
 */
#include "attach_fixture.h"
#include "client/client_vk.h"
#include "foundation/display_format.h"
#include "sent_requests.h"
#include "support/qt_printers.h"
#include "transport_fixture.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QUrlQuery>

#include <atomic>
#include <mutex>

namespace
{

using torva::test::AttachFixture;
using torva::test::Completion;
using torva::test::SentRequests;
using torva::test::TransportFixture;

// Takes one value out of the request's parameter string, or an empty string when the name is
// absent.
QString param(const TRequestInfo &req, const char *name)
{
    // Full decoding turns %20 back into a space, so a file name such as "clip one.mp4" can be
    // compared as it was written on disk.
    return QUrlQuery(req.Params).queryItemValue(QLatin1String(name), QUrl::FullyDecoded);
}

// The kind comes from the extension alone, with its dot; letter case and surrounding blanks do not
// matter. A gif goes as a document and not as a photo, an ogg as a document and not as audio, and
// an extension that is unknown, empty or a bare dot falls back to document too.
TEST(AttachKinds, ExtensionsGiveTheKindAFileIsSentAs)
{
    const std::pair<const char *, uint8_t> cases[] = {
        {".jpg", kAttachPhoto}, {".JPEG", kAttachPhoto},   {".png", kAttachPhoto},
        {".bmp", kAttachPhoto}, {".gif", kAttachDoc},      {".mp4", kAttachVideo},
        {".MKV", kAttachVideo}, {" .webm ", kAttachVideo}, {".mp3", kAttachAudio},
        {".ogg", kAttachDoc},   {".pdf", kAttachDoc},      {"", kAttachDoc},
        {" ", kAttachDoc},      {".", kAttachDoc},
    };
    for (const auto &[ext, kind] : cases)
        EXPECT_EQ(TAttachMan::KindFromExt(QString::fromUtf8(ext)), kind) << ext;
}

// The manager with its requests going to a fake transport.
class AttachManTest : public ::testing::Test, protected AttachFixture
{
protected:
    // Empties the recorder, so the result holds what was requested since the previous call. Tests
    // also call it just to discard requests they are not interested in.
    std::vector<TRequestInfo> sent()
    {
        std::vector<TRequestInfo> list;
        for (const auto &s : requests.drain())
            list.push_back(s.Request);
        return list;
    }

    // Names run f0, f1 and so on in the fixture's folder. Two calls with the same extension
    // therefore give the same paths again, and the manager would see them as the same files; tests
    // pass another extension when they need new ones.
    QStringList files(int count, const char *ext = ".jpg")
    {
        QStringList list;
        for (int i = 0; i < count; ++i)
            list << writeFile(QStringLiteral("f%1%2").arg(i).arg(QLatin1String(ext)));
        return list;
    }

    // Paths in strip order, the newest first. An empty result does not mean that the conversation
    // has no entry: one that holds nothing but forwards gives an empty list as well, so HasPeer
    // has to be asked for that.
    std::vector<QString> pathsOf(int64_t peerId) const
    {
        std::vector<QString> paths;
        if (const TPeerAttaches *entry = attachMan.FindPeer(peerId)) {
            for (const TSendAttach &a : entry->Attaches)
                paths.push_back(a.FilePath);
        }
        return paths;
    }

    // Gives null once the attachment or its conversation is gone. The pointer leads into the
    // manager's own list, so it is looked up afresh after each step instead of being kept.
    const TSendAttach *find(int64_t peerId, int64_t attachId) const
    {
        if (const TPeerAttaches *entry = attachMan.FindPeer(peerId)) {
            for (const TSendAttach &a : entry->Attaches) {
                if (a.Id == attachId)
                    return &a;
            }
        }
        return nullptr;
    }

    // An attachment of peer 5 whose upload server was asked; its id.
    int64_t asked(const QString &name)
    {
        attachMan.AddFiles(5, {writeFile(name)});
        // Drops the question for the upload server, so that the next sent() shows just what the
        // test itself sets off.
        sent();
        return attachMan.LastAttachId();
    }

    SentRequests requests;
};

// Each file goes in at the front of the strip while the requests leave in drop order, so the two
// orders are opposite: the first file dropped has id 1 and the first request, but the last place
// in the strip.
TEST_F(AttachManTest, DroppedFilesGoFirstInTheStripAndAskTheUploadServerOfTheirKind)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Videos")));
    struct Case {
        QString Name;
        int32_t Method;
        QString VideoName; // the name video.save is given
    };
    // Both the gif and the file without an extension share the document request 1000. The video
    // lies in a subfolder and has a space in its name, which shows that the service is given the
    // bare file name and that the space survives encoding.
    const Case cases[] = {
        {"photo.JPG", 700, ""}, {"Videos/clip one.mp4", 801, "clip one.mp4"},
        {"song.mp3", 900, ""},  {"anim.gif", 1000, ""},
        {"README", 1000, ""},
    };
    QStringList drop;
    for (const Case &c : cases)
        drop << writeFile(c.Name);
    attachMan.AddFiles(2000000004, drop);

    std::vector<QString> newestFirst(drop.rbegin(), drop.rend());
    EXPECT_EQ(pathsOf(2000000004), newestFirst);
    const std::vector<TRequestInfo> list = sent();
    ASSERT_EQ(list.size(), std::size(cases));
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(cases[i].Name.toStdString());
        EXPECT_EQ(list[i].Tag, cases[i].Method);
        EXPECT_EQ(list[i].Data1, 2000000004);
        // Ids count up from 1 in drop order, so request i belongs to attachment i + 1.
        EXPECT_EQ(list[i].Data2, int64_t(i + 1));
        if (cases[i].Method == 801) {
            EXPECT_EQ(param(list[i], "name"), cases[i].VideoName);
            EXPECT_EQ(param(list[i], "is_private"), "1");
        }
        const TSendAttach *attach = find(2000000004, int64_t(i + 1));
        ASSERT_NE(attach, nullptr);
        EXPECT_EQ(attach->State, kAttachServerAsked);
    }
    // An attachment counts as pending from the moment its server is asked, before a byte is
    // uploaded.
    EXPECT_TRUE(attachMan.HasPendingUploads(2000000004));
    EXPECT_TRUE(alerts.size() == 1 && alerts[0].Text == text(341)); // the audio notice
}

// A refused drop is refused whole: good files next to a bad one are not added either, no entry is
// created, no request goes out and a single alert is shown.
TEST_F(AttachManTest, DropsThatBreakALimitAddNothingAndAskNothing)
{
    const QString big = writeFile(QStringLiteral("big.bin"));
    // Resizing gives the file its length without the test having to write that much content. One
    // byte over the limit is the smallest size that must be refused.
    ASSERT_TRUE(QFile::resize(big, kMaxAttachFileSize + 1));
    const QString largest = writeFile(QStringLiteral("largest.bin"));
    ASSERT_TRUE(QFile::resize(largest, kMaxAttachFileSize));
    const QString refused =
        text(335).replace(QLatin1String("%s"), FormatFileSize(kMaxAttachFileSize, false));
    const QString tooMany = text(262).replace(QLatin1String("%d"), QLatin1String("10"));
    // Guards the expected text itself: if the placeholder had not been filled in, the comparisons
    // below could match a text that names no limit.
    ASSERT_TRUE(refused.contains(QLatin1String("200")));

    struct Case {
        const char *Name;
        QStringList Drop;
        QString Alert;
        bool Force;
    };
    // Eleven files are one more than a message holds and give an unforced alert. A program and an
    // oversized file share the other text, and theirs is forced. The upper case SETUP.EXE shows
    // that the program check ignores letter case.
    const Case cases[] = {
        {"eleven files", files(11), tooMany, false},
        {"a program among photos",
         {writeFile("a.jpg"), writeFile("SETUP.EXE"), writeFile("b.jpg")},
         refused,
         true},
        {"a file above the size limit", {writeFile("c.jpg"), big}, refused, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        alerts.clear();
        attachMan.AddFiles(7, c.Drop);
        EXPECT_FALSE(attachMan.HasPeer(7));
        EXPECT_TRUE(sent().empty());
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].Text, c.Alert);
        EXPECT_EQ(alerts[0].Force, c.Force);
    }

    alerts.clear();
    // A file of exactly the limit is accepted, so the limit is inclusive.
    attachMan.AddFiles(7, {largest});
    EXPECT_EQ(pathsOf(7), std::vector<QString>{largest});
    EXPECT_TRUE(alerts.empty());
}

// A message has ten places, and its forwards together take one of them however many they are. The
// cases go through a full strip, a strip with forwards and a strip that is partly filled.
TEST_F(AttachManTest, TenPlacesPerMessageAndForwardsTakeOne)
{
    const QStringList ten = files(10);
    attachMan.AddFiles(1, ten);
    EXPECT_EQ(pathsOf(1).size(), 10u);
    EXPECT_EQ(pathsOf(1).front(), ten.back());
    EXPECT_EQ(sent().size(), 10u);
    EXPECT_TRUE(alerts.empty());
    // A full strip refuses a forward, and a drop that adds nothing new is not refused.
    EXPECT_FALSE(attachMan.AddForward(1, 500));
    ASSERT_EQ(alerts.size(), 1u);
    attachMan.AddFiles(1, {ten[3]});
    EXPECT_EQ(alerts.size(), 1u);

    // With forwards the drop may hold nine files.
    ASSERT_TRUE(attachMan.AddForward(2, 500));
    // Ten files and the place of the forwards make 11, so the whole drop is refused; the nine
    // files below make exactly 10.
    attachMan.AddFiles(2, files(10, ".png"));
    EXPECT_TRUE(pathsOf(2).empty());
    EXPECT_EQ(alerts.size(), 2u);
    attachMan.AddFiles(2, files(9, ".png"));
    EXPECT_EQ(pathsOf(2).size(), 9u);
    EXPECT_TRUE(attachMan.AddForward(2, 501)); // forwards keep their one place

    // A drop that fits only partly adds files until the strip is full.
    attachMan.AddFiles(3, files(8, ".txt"));
    alerts.clear();
    const QStringList three = {writeFile("x.txt"), writeFile("y.txt"), writeFile("z.txt")};
    // Eight places are taken, so x and y fill the strip to ten and z is left out with one alert.
    // The file added last stands in front, hence y at index 0. This differs from a drop that is
    // too large by itself, which adds nothing.
    attachMan.AddFiles(3, three);
    EXPECT_EQ(pathsOf(3).size(), 10u);
    EXPECT_EQ(pathsOf(3)[0], three[1]);
    EXPECT_EQ(alerts.size(), 1u);
}

TEST_F(AttachManTest, AFileAlreadyAttachedIsNotAskedAgain)
{
    const QString photo = writeFile("p.jpg");
    attachMan.AddFiles(4, {photo});
    EXPECT_EQ(sent().size(), 1u);
    const QString other = writeFile("q.jpg");
    // One file is in the strip already and the other comes twice in the same drop, so three paths
    // lead to one new attachment and one request.
    attachMan.AddFiles(4, {photo, other, other});
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ((pathsOf(4)), (std::vector<QString>{other, photo}));
    EXPECT_EQ(sent().size(), 1u);
}

// The flag belongs to the manager and not to a conversation: three audio files in two
// conversations still give one alert.
TEST_F(AttachManTest, TheAudioNoticeShowsOnceInTheManagersLife)
{
    attachMan.AddFiles(1, {writeFile("a.mp3"), writeFile("b.MP3")});
    attachMan.AddFiles(2, {writeFile("c.mp3")});
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].Text, text(341));
    EXPECT_FALSE(alerts[0].Force);
    EXPECT_TRUE(attachMan.AudioNoticeShown());
}

TEST_F(AttachManTest, ForwardsMoveBetweenEntriesAndLeaveNoEmptyOnes)
{
    // Picked while no conversation was open, then given to one without an entry.
    EXPECT_TRUE(attachMan.AddForward(0, 11));
    EXPECT_TRUE(attachMan.AddForward(0, 12));
    // Picking a message a second time reports success but adds nothing; the list below stays at
    // 11, 12 in the order they were picked.
    EXPECT_TRUE(attachMan.AddForward(0, 11));
    attachMan.ForwardToPeer(9);
    EXPECT_FALSE(attachMan.HasPeer(0));
    ASSERT_TRUE(attachMan.HasPeer(9));
    EXPECT_EQ(attachMan.FindPeer(9)->Forwards, (std::vector<int64_t>{11, 12}));

    // Given to a conversation with a full strip: refused, and the picked ones are dropped.
    attachMan.AddFiles(8, files(10));
    EXPECT_TRUE(attachMan.AddForward(0, 13));
    // Entry 0 is emptied even though conversation 8 has no place, so message 13 ends up in neither
    // of them.
    attachMan.ForwardToPeer(8);
    EXPECT_FALSE(attachMan.HasPeer(0));
    EXPECT_FALSE(attachMan.IsForwarded(8, 13));
    EXPECT_EQ(alerts.size(), 1u);

    // A message deleted from every strip: an entry left empty goes.
    EXPECT_TRUE(attachMan.AddForward(7, 12));
    attachMan.AddFiles(7, {writeFile("keep.jpg")});
    // Delivers the notices of the setup steps, so that the count below belongs to the removal
    // alone.
    takeChangedNotices();
    attachMan.RemoveForwardedMessage(12);
    EXPECT_FALSE(attachMan.IsForwarded(9, 12));
    EXPECT_FALSE(attachMan.IsForwarded(7, 12));
    EXPECT_TRUE(attachMan.IsForwarded(9, 11));
    EXPECT_TRUE(attachMan.HasPeer(7));
    EXPECT_EQ(removedNotices, 0);
    // Message 12 sat in two entries, 9 and 7, yet its removal brings one change notice and not one
    // for each entry.
    EXPECT_EQ(takeChangedNotices(), 1);
    attachMan.RemoveForwardedMessage(11);
    // Message 11 was the last thing entry 9 held, so the entry goes with it.
    EXPECT_FALSE(attachMan.HasPeer(9));
    takeChangedNotices();
    // This counter is not reset by takeChangedNotices, so 1 stands for the whole test: entry 9
    // losing its last message counted, while emptying entry 0 by ForwardToPeer did not.
    EXPECT_EQ(removedNotices, 1);
    attachMan.RemoveForwardedMessage(11);
    // A message that no strip holds changes nothing, so no notice is sent.
    EXPECT_EQ(takeChangedNotices(), 0);

    // Clearing the forwards keeps an entry that still has files.
    EXPECT_TRUE(attachMan.AddForward(7, 14));
    attachMan.ClearForwards(7);
    EXPECT_TRUE(attachMan.HasPeer(7));
    EXPECT_FALSE(attachMan.IsForwarded(7, 14));
    // The last id handed out is that of keep.jpg. With the forwards cleared, removing this file
    // leaves the entry empty and it disappears.
    attachMan.RemoveAttach(7, attachMan.LastAttachId());
    EXPECT_FALSE(attachMan.HasPeer(7));
}

// Between asking for the server and getting the address the file on disk may change. StartUpload
// compares it with what was attached and refuses one that was altered or deleted, so that other
// content is not sent under the same name.
TEST_F(AttachManTest, AnUploadStartsOnlyForTheFileThatWasAttached)
{
    struct Case {
        const char *Name;
        QString Url;
        // Runs after the server was asked and before its answer comes, with the path of the
        // attached file; empty where nothing happens in between.
        std::function<void(const QString &path)> Meanwhile;
        bool Started;
        bool Alert;
    };
    // A missing address fails the attachment silently, while a changed or deleted file also shows
    // an alert. The rewritten file grows from the 4 bytes of "data" to 13.
    const Case cases[] = {
        {"unchanged", "https://pu.vk.com/up", {}, true, false},
        {"no address", "", {}, false, false},
        {"rewritten", "https://pu.vk.com/up",
         [](const QString &path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             file.write("other content");
         },
         false, true},
        {"deleted", "https://pu.vk.com/up",
         [](const QString &path) { ASSERT_TRUE(QFile::remove(path)); }, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        alerts.clear();
        // The file is written anew for each case, so the changes made by an earlier case do not
        // carry over.
        const int64_t id = asked(QStringLiteral("A rather long name of a holiday photo.png"));
        if (c.Meanwhile)
            c.Meanwhile(attachMan.GetFilePath(5, id));
        EXPECT_EQ(attachMan.StartUpload(5, id, c.Url, nullptr), c.Started);
        EXPECT_EQ(find(5, id)->State, c.Started ? kAttachUploading : kAttachFailed);
        const std::vector<TRequestInfo> list = sent();
        ASSERT_EQ(list.size(), c.Started ? 1u : 0u);
        if (c.Started) {
            EXPECT_EQ(list[0].Kind, rkUpload);
            EXPECT_EQ(list[0].Tag, kUploadPhoto);
            EXPECT_EQ(list[0].Url, c.Url);
            EXPECT_EQ(list[0].FilePath, attachMan.GetFilePath(5, id));
            // Only this bit is compared; the request may carry other flags as well.
            EXPECT_EQ(list[0].Flags & rfMakePreview, uint32_t(rfMakePreview));
            EXPECT_EQ(list[0].Data1, 5);
            EXPECT_EQ(list[0].Data2, id);
            // A second answer for the same attachment starts nothing.
            EXPECT_FALSE(attachMan.StartUpload(5, id, c.Url, nullptr));
            EXPECT_TRUE(sent().empty());
        }
        ASSERT_EQ(alerts.size(), c.Alert ? 1u : 0u);
        if (c.Alert) {
            // The name has 41 characters and is shortened in the middle to at most 24, so the
            // alert still shows its beginning and its extension.
            const QString shortName =
                EllipsizeMiddle(QStringLiteral("A rather long name of a holiday photo.png"), 24);
            EXPECT_LE(shortName.size(), 24);
            EXPECT_EQ(alerts[0].Text, QString(text(269)).replace(QLatin1String("%s"), shortName));
            EXPECT_FALSE(alerts[0].Force);
        }
        // The next case attaches the same path again, which would be skipped as a duplicate if the
        // conversation still held it.
        attachMan.RemovePeer(5);
    }
}

// Walks one video through its states: asked, uploading, failed, asked again, saving and ready. The
// steps build on each other, so their order matters, and drained requests or notices mark where a
// new count begins.
TEST_F(AttachManTest, StatesProgressAndRetry)
{
    const int64_t id = asked(QStringLiteral("clip.mp4"));
    takeChangedNotices();
    const TMediaDets dets{-7, 77, "ak"};
    // The details announced for a video are kept with the attachment, since they are what GetDets
    // gives back afterwards.
    ASSERT_TRUE(attachMan.StartUpload(5, id, QStringLiteral("https://v.vk.com/up"), &dets));
    EXPECT_EQ(*attachMan.GetDets(5, id), dets);
    sent();

    attachMan.SetProgress(5, id, 40);
    EXPECT_EQ(find(5, id)->Progress, 40);
    // Retrying an upload that is still running does nothing.
    attachMan.RetryUpload(5, id);
    EXPECT_EQ(find(5, id)->State, kAttachUploading);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(takeChangedNotices(), 2); // uploading, progress

    // Failing resets the progress to 0, but the attachment still counts as pending because it has
    // not become ready.
    attachMan.SetState(5, id, kAttachFailed);
    EXPECT_EQ(find(5, id)->Progress, 0);
    EXPECT_TRUE(attachMan.HasPendingUploads(5));
    attachMan.RetryUpload(5, id);
    EXPECT_EQ(find(5, id)->State, kAttachServerAsked);
    const std::vector<TRequestInfo> again = sent();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].Tag, 801);

    // A retry sends the file as it is now, but a file that is gone stays failed.
    const QString path = attachMan.GetFilePath(5, id);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("longer now");
    // Closing writes out the buffered bytes, so the retry sees the new length of the file on disk.
    file.close();
    attachMan.SetState(5, id, kAttachFailed);
    // The retry takes note of the file as it is now. Without that, StartUpload would still compare
    // with the 4 bytes attached first and refuse the file, as it does for a rewritten one.
    attachMan.RetryUpload(5, id);
    EXPECT_TRUE(attachMan.StartUpload(5, id, QStringLiteral("https://v.vk.com/up"), &dets));
    sent();
    attachMan.SetState(5, id, kAttachFailed);
    ASSERT_TRUE(QFile::remove(path));
    alerts.clear();
    // With the file gone there is nothing to ask a server for: the state stays failed, no request
    // is sent and the user is told once.
    attachMan.RetryUpload(5, id);
    EXPECT_EQ(find(5, id)->State, kAttachFailed);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(alerts.size(), 1u);

    // A save whose answer held nothing fails the attachment being saved.
    attachMan.SetState(5, id, kAttachSaving);
    TAttachmentVK nothing;
    bool taken = false;
    attachMan.AttachSaved(5, id, nothing, taken);
    EXPECT_FALSE(taken);
    EXPECT_EQ(find(5, id)->State, kAttachFailed);

    // Saved records of another kind are not taken.
    attachMan.SetState(5, id, kAttachSaving);
    TAttachmentVK photo = NewAttachment(kAttachPhoto);
    // The attachment is a video, so a photo record does not fit it. The refusal does not end the
    // save either: the video below is accepted without the state being set again.
    attachMan.AttachSaved(5, id, photo, taken);
    EXPECT_FALSE(taken);
    TAttachmentVK video = NewAttachment(kAttachVideo);
    video.As<TAttachVideo>()->Id = 77;
    attachMan.AttachSaved(5, id, video, taken);
    EXPECT_TRUE(taken);
    EXPECT_EQ(find(5, id)->Attach.As<TAttachVideo>()->Id, 77);
    // A late empty answer leaves the saved attachment as it is.
    attachMan.AttachSaved(5, id, nothing, taken);
    EXPECT_EQ(find(5, id)->State, kAttachReady);
    EXPECT_FALSE(attachMan.HasPendingUploads(5));
    EXPECT_TRUE(sent().empty()); // a video has no preview to fetch

    // Whatever arrives for an attachment that is gone is dropped.
    attachMan.RemovePeer(5);
    // Clears the notices of the removal, so that the zero at the end speaks for the late calls
    // alone.
    takeChangedNotices();
    EXPECT_FALSE(attachMan.SetIcon(5, id, std::make_shared<Bitmap>(4, 4, pf32bit)));
    attachMan.SetState(5, id, kAttachReady);
    attachMan.SetThumb(5, id, Bitmap(2, 2, pf24bit));
    EXPECT_EQ(attachMan.GetDets(5, id), nullptr);
    EXPECT_EQ(attachMan.GetFilePath(5, id), QString());
    EXPECT_EQ(takeChangedNotices(), 0);
}

// Encodes a picture of one colour in memory, so the same bytes can serve as the attached file, as
// the expected upload and as the body the service sends back.
QByteArray png(int width, int height, QColor color)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

// The whole road of a file over HTTPS to the loopback service: the answers go through the
// answer parser to the manager the way the controller hands them on.
class UploadRoadTest : public TransportFixture, protected AttachFixture
{
protected:
    void SetUp() override
    {
        TransportFixture::SetUp();
        // The transport pointer is saved here but replaced in Start, because the transport it
        // should point to exists only after StartAll.
        savedMan = HttpsMan;
        savedMonitor = VeltoWork.GetMainWndMonitor;
        VeltoWork.GetMainWndMonitor = [] { return QGuiApplication::primaryScreen(); };
        options.AccessToken = QStringLiteral("TOKEN");
        client.AttachMan = &attachMan;
        // These two callbacks close the circle: a parsed server address starts the upload, and a
        // parsed save answer hands its record to the manager, which reports through taken whether
        // it kept it.
        client.OnUploadServer = [this](TClientVK *, int64_t peerId, int64_t attachId,
                                       const QString &url, const TMediaDets *dets) {
            attachMan.StartUpload(peerId, attachId, url, dets);
        };
        client.OnAttachSaved = [this](TClientVK *, int64_t peerId, int64_t attachId,
                                      TAttachmentVK &attach, bool &taken) {
            attachMan.AttachSaved(peerId, attachId, attach, taken);
        };
    }

    void TearDown() override
    {
        // Put back before the base class tears down, so the global no longer points at this
        // fixture's transport while that goes away.
        HttpsMan = savedMan;
        VeltoWork.GetMainWndMonitor = savedMonitor;
        TransportFixture::TearDown();
    }

    // Starts the service with the routes added so far, the controller's handling on top.
    void Start()
    {
        StartAll();
        HttpsMan = man.get();
        man->OnMethod = [this](THttpsMan *, int32_t tag, const QByteArray &body,
                               const THttpsError &error, const TRequestInfo &req, Bitmap *preview) {
            int32_t apiError = 0;
            // A body is parsed only when the transport succeeded; otherwise apiError stays 0 and
            // the transport error alone decides below.
            if (error.Code == 0) {
                QString msg, redirect;
                client.Parse_Response(tag, body, apiError, msg, redirect, req, preview);
            }
            // Relies on the upload tags being consecutive, from photo to document.
            const bool upload = tag >= kUploadPhoto && tag <= kUploadDocument;
            // An error reported by the service fails the attachment at whichever step it comes, a
            // transport error only when the upload itself was under way.
            if (apiError != 0 || (upload && error.Code != 0))
                attachMan.SetState(req.Data1, req.Data2, kAttachFailed);
            if (upload && (req.Flags & rfMakePreview) && req.Icon)
                attachMan.SetIcon(req.Data1, req.Data2, req.Icon);
            completions.push_back(Make('m', tag, body, error, req));
        };
    }

    void Answer(const std::string &path, std::string json)
    {
        // The text is captured by value because the route answers long after this call has
        // returned.
        server->Post(path, [json](const httplib::Request &, httplib::Response &res) {
            res.set_content(json, "application/json");
        });
    }

    // Waits until the attachment reaches one of the final states.
    uint8_t Settled(int64_t peerId, int64_t attachId)
    {
        // Looks at the front attachment, so it suits conversations with a single one. The value
        // 0xFF stands for no attachment and is not a final state, so the wait goes on.
        const auto state = [&] {
            const TPeerAttaches *entry = attachMan.FindPeer(peerId);
            return entry && !entry->Attaches.empty() ? entry->Attaches.front().State
                                                     : uint8_t(0xFF);
        };
        // If the time runs out, the state reached so far is returned and the caller's comparison
        // fails. After a retry the old failed state cannot end the wait at once, since RetryUpload
        // moves the attachment to asked before it returns.
        torva::test::processEventsUntil(
            [&] {
                const uint8_t s = state();
                return s == kAttachReady || s == kAttachFailed;
            },
            20000);
        EXPECT_EQ(attachMan.LastAttachId(), attachId);
        return state();
    }

    // The conversation must exist and hold an attachment, as neither is checked here; the tests
    // call it after Settled.
    const TSendAttach &Front(int64_t peerId) const
    {
        return attachMan.FindPeer(peerId)->Attaches.front();
    }

    std::vector<Completion> Images() const
    {
        std::vector<Completion> list;
        for (const Completion &c : completions) {
            if (c.Kind == 'i')
                list.push_back(c);
        }
        return list;
    }

    THttpsMan *savedMan = nullptr;
    TFuncGetWndMonitor savedMonitor;
    TClientVK client;
    // Route handlers run on the service's own threads while the test reads from its thread, so the
    // uploaded values are written and read under this lock.
    std::mutex uploadMutex;
    std::string uploadedField; // the multipart field the file arrived in
    std::string uploadedName;
    std::string uploadedContent;
    // Counted by two routes on the service's threads and read by the test, hence atomic.
    std::atomic<int> serverCalls{0};
};

TEST_F(UploadRoadTest, APhotoIsUploadedSavedAndItsPreviewFetched)
{
    Answer(
        "/method/photos.getMessagesUploadServer",
        R"({"response": {"upload_url": "https://pu.userapi.com/upload/photo", "album_id": -3}})");
    server->Post("/upload/photo", [this](const httplib::Request &req, httplib::Response &res) {
        std::lock_guard lock(uploadMutex);
        const httplib::MultipartFormData file = req.get_file_value("photo");
        uploadedName = file.filename;
        uploadedContent = file.content;
        // The photo value is itself JSON text inside a JSON string. It has to reach the save
        // request unescaped once and otherwise unchanged, which the form check further down
        // compares.
        res.set_content(R"({"server": 620, "photo": "[{\"photo\":\"ab\"}]", "hash": "h1"})",
                        "text/html");
    });
    // The three sizes share one address, so the preview is fetched from the same route whichever
    // size is chosen.
    Answer("/method/photos.saveMessagesPhoto",
           R"({"response": [{"id": 457, "owner_id": 1, "width": 300, "height": 200,
               "photo_604": "https://sun9.userapi.com/p604.png",
               "photo_807": "https://sun9.userapi.com/p604.png",
               "photo_1280": "https://sun9.userapi.com/p604.png"}]})");
    const QByteArray picture = png(120, 80, Qt::red);
    server->Get("/p604.png", [picture](const httplib::Request &, httplib::Response &res) {
        res.set_content(picture.toStdString(), "image/png");
    });
    Start();

    attachMan.AddFiles(2000000003, {writeFile("Holiday.png", picture)});
    ASSERT_EQ(Settled(2000000003, 1), kAttachReady);
    const TSendAttach &attach = Front(2000000003);
    const TAttachPhoto *photo = attach.Attach.As<TAttachPhoto>();
    ASSERT_NE(photo, nullptr);
    EXPECT_EQ(photo->Id, 457);
    // 300 comes from the saved record; the uploaded picture is 120 wide.
    EXPECT_EQ(photo->Width, 300);
    EXPECT_FALSE(attach.Thumb.empty()); // the preview the upload made
    EXPECT_EQ(attach.Progress, 100);
    EXPECT_FALSE(attachMan.HasPendingUploads(2000000003));
    {
        std::lock_guard lock(uploadMutex);
        EXPECT_EQ(uploadedName, "Holiday.png");
        EXPECT_EQ(QByteArray::fromStdString(uploadedContent), picture);
    }

    // Without this flag the loop would pass even if no save request had been made.
    bool saveSeen = false;
    for (const torva::test::RecordedRequest &r : server->Requests()) {
        if (r.Path != "/method/photos.saveMessagesPhoto")
            continue;
        saveSeen = true;
        const QUrlQuery form(QString::fromStdString(r.Body));
        EXPECT_EQ(form.queryItemValue("photo", QUrl::FullyDecoded), R"([{"photo":"ab"}])");
        EXPECT_EQ(form.queryItemValue("server"), "620");
        EXPECT_EQ(form.queryItemValue("hash"), "h1");
    }
    EXPECT_TRUE(saveSeen);

    // The preview is fetched after the attachment is ready, so it needs a wait of its own.
    torva::test::processEventsUntil([&] { return !Images().empty(); }, 10000);
    const std::vector<Completion> images = Images();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].Tag, kImagePreview);
    EXPECT_EQ(images[0].Req.Url, "https://sun9.userapi.com/p604.png");
    // Unlike the requests above, this one names no conversation and no attachment: Data1 is -1 and
    // Data2 holds the photo flag.
    EXPECT_EQ(images[0].Req.Data1, -1);
    EXPECT_EQ(images[0].Req.Data2, int64_t(kMsgAttachPhoto));
    // 45 is 32 + 8 + 4 + 1. The comparison holds only if these four bits are all set, whatever
    // other bits the request has.
    EXPECT_EQ(images[0].Req.Flags & 45u, 45u);
    EXPECT_EQ(images[0].Error.Code, 0);
}

TEST_F(UploadRoadTest, AGifGoesAsADocumentTitledByItsFileName)
{
    Answer("/method/docs.getWallUploadServer",
           R"({"response": {"upload_url": "https://pu.userapi.com/upload/doc"}})");
    server->Post("/upload/doc", [this](const httplib::Request &req, httplib::Response &res) {
        std::lock_guard lock(uploadMutex);
        uploadedContent = req.get_file_value("file").content;
        res.set_content(R"({"file": "2|0|0|abc"})", "text/html");
    });
    Answer("/method/docs.save",
           R"({"response": [{"id": 3, "owner_id": 1, "title": "anim.gif", "ext": "gif"}]})");
    Start();

    // The content is no real gif, which shows that the extension alone sends it down the document
    // road.
    attachMan.AddFiles(8, {writeFile("anim.gif", "GIF89a-not-really")});
    ASSERT_EQ(Settled(8, 1), kAttachReady);
    const TAttachDoc *doc = Front(8).Attach.As<TAttachDoc>();
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->Id, 3);
    {
        std::lock_guard lock(uploadMutex);
        EXPECT_EQ(uploadedContent, "GIF89a-not-really");
    }
    // Id 3 above can only come from the answer of docs.save, so that request is known to have been
    // made and the loop just checks what it carried.
    for (const torva::test::RecordedRequest &r : server->Requests()) {
        if (r.Path == "/method/docs.save") {
            const QUrlQuery form(QString::fromStdString(r.Body));
            EXPECT_EQ(form.queryItemValue("file", QUrl::FullyDecoded), "2|0|0|abc");
            EXPECT_EQ(form.queryItemValue("title"), "anim.gif");
        }
        EXPECT_NE(r.Path, "/method/photos.getMessagesUploadServer");
    }
}

// The upload answer holds no full record of the video, so the manager's record comes from
// video.get, asked with the owner, id and key that video.save announced before the upload.
TEST_F(UploadRoadTest, AVideoIsFetchedByTheIdItsUploadServerAnnounced)
{
    Answer("/method/video.save",
           R"({"response": {"upload_url": "https://pu.userapi.com/upload/video",
        "owner_id": -7, "video_id": 77, "access_key": "ak"}})");
    server->Post("/upload/video", [](const httplib::Request &req, httplib::Response &res) {
        // A file sent in a field of another name gets an empty object instead of the video's id.
        res.set_content(req.has_file("video_file") ? R"({"video_id": 77, "size": 5})" : "{}",
                        "text/html");
    });
    Answer("/method/video.get",
           R"({"response": {"count": 1, "items": [{"id": 77, "owner_id": -7, "title": "clip"}]}})");
    Start();

    attachMan.AddFiles(8, {writeFile("clip.mp4", "video")});
    ASSERT_EQ(Settled(8, 1), kAttachReady);
    const TAttachVideo *video = Front(8).Attach.As<TAttachVideo>();
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->Title, "clip");
    bool fetched = false;
    for (const torva::test::RecordedRequest &r : server->Requests()) {
        if (r.Path == "/method/video.get") {
            fetched = true;
            EXPECT_EQ(QUrlQuery(QString::fromStdString(r.Body)).queryItemValue("videos"),
                      "-7_77_ak");
        }
    }
    EXPECT_TRUE(fetched);
}

TEST_F(UploadRoadTest, AFailedStepLeavesTheAttachmentFailedUntilARetrySucceeds)
{
    // Both routes share one counter. Call 1 refuses the server, 2 gives an address, 3 fails the
    // upload, 4 gives an address again and 5 accepts the upload; the retries below depend on this
    // order.
    server->Post("/method/photos.getMessagesUploadServer", [this](const httplib::Request &,
                                                                  httplib::Response &res) {
        res.set_content(++serverCalls == 1
                            ? R"({"error": {"error_code": 100, "error_msg": "bad"}})"
                            : R"({"response": {"upload_url": "https://pu.userapi.com/up"}})",
                        "application/json");
    });
    server->Post("/up", [this](const httplib::Request &, httplib::Response &res) {
        if (++serverCalls == 3) {
            res.status = 500;
            return;
        }
        res.set_content(R"({"server": 1, "photo": "p", "hash": "h"})", "text/html");
    });
    Answer("/method/photos.saveMessagesPhoto", R"({"response": [{"id": 9}]})");
    Start();

    attachMan.AddFiles(6, {writeFile("a.jpg")});
    EXPECT_EQ(Settled(6, 1), kAttachFailed); // the service refused the upload server
    EXPECT_TRUE(attachMan.HasPendingUploads(6));

    attachMan.RetryUpload(6, 1);
    EXPECT_EQ(Settled(6, 1), kAttachFailed); // the upload itself failed
    EXPECT_EQ(Front(6).Progress, 0);

    attachMan.RetryUpload(6, 1);
    ASSERT_EQ(Settled(6, 1), kAttachReady);
    EXPECT_EQ(Front(6).Attach.As<TAttachPhoto>()->Id, 9);
    // Five calls also show that nothing was repeated by itself: each further attempt came from a
    // RetryUpload.
    EXPECT_EQ(serverCalls, 5);
}

} // namespace

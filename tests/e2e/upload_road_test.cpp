/*
 * Runs the whole road of an attachment against the service double: a file from a temporary
 * directory is given to the attachment manager, uploaded, saved on the service and sent with a
 * message. The tests drive the event loop with RunUntil and follow the front attachment of one
 * peer until it is ready or failed. Then they compare what the service recorded with what the
 * client holds in memory and in its database. Faults are injected before the request they are
 * meant to hit, and the failure tests also check that nothing went further than it should.
 */
#include "core_fixture.h"

#include <QBuffer>
#include <QFile>
#include <QImage>

namespace torva::test
{
namespace
{

// The same number is the user's id, the peer the message is sent to and the key under which the
// attachment manager is asked for pending files.
constexpr int64_t kAnna = 201;

class UploadRoad : public CoreFixture
{
protected:
    void SetUp() override
    {
        // The base set-up has to run first, because the next lines already use the service. The
        // user and the message are in place before a test signs in and syncs.
        CoreFixture::SetUp();
        service->AddUser({kAnna, "Anna", "Petrova", "", 1});
        service->AddMessage({0, kAnna, kAnna, 0, false, false, "send me the photo", "", 0, 0});
    }

    // A real picture, so that the service's copy can be downloaded and decoded again.
    QString WritePhoto(QByteArray &bytes)
    {
        // The 64 by 48 size is what the photo test expects from the decoded preview at its end, so
        // both places change together. The encoded bytes go back to the caller, to be compared
        // with what the service received.
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(QColor(200, 120, 40));
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return WriteFile(QStringLiteral("cat.png"), bytes);
    }

    QString WriteFile(const QString &name, const QByteArray &bytes)
    {
        // An empty result means that the file did not open or was written short. On success the
        // QFile is closed on leaving the function, so buffered bytes are on disk before the path
        // is used.
        const QString path = dir_.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        return path;
    }

    const TSendAttach *Pending() const
    {
        // Gives null when the peer is unknown or has no attachments left, which is why the wait
        // conditions test the pointer before they read the state.
        const TPeerAttaches *peer = Exchanger->AttachMan->FindPeer(kAnna);
        return peer && !peer->Attaches.empty() ? &peer->Attaches.front() : nullptr;
    }

private:
    // The directory and its files are deleted with the fixture, so they last as long as a test may
    // still upload from them.
    QTemporaryDir dir_;
};

TEST_F(UploadRoad, APhotoIsUploadedSavedAndSentWithTheMessage)
{
    // A stall is given up within seconds, and the polls are held for less than that.
    stallSec = 2;
    // The injected stall below lasts 4 seconds, twice the 2-second limit, so the first picture
    // request has to time out, while a poll held for 1 second stays under the limit.
    service->SetLongPollHold(std::chrono::seconds(1));
    ASSERT_TRUE(Reopen());
    SignInAndSync();
    QByteArray bytes;
    const QString path = WritePhoto(bytes);
    ASSERT_FALSE(path.isEmpty());
    // The first download of the saved photo's picture stalls and is asked again.
    service->InjectFault("picture", ServiceFault::Stalled(std::chrono::seconds(4)));

    Exchanger->AttachMan->AddFiles(kAnna, {path});
    // The attachment is listed as soon as AddFiles returns, before the event loop has run and
    // anything could be uploaded.
    ASSERT_NE(Pending(), nullptr);
    ASSERT_TRUE(RunUntil([&] { return Pending() && Pending()->State == kAttachReady; }));

    // The file went up as one multipart part, whole.
    const std::vector<ServiceUpload> uploads = service->Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].Kind, "photo");
    EXPECT_EQ(uploads[0].FieldName, "photo");
    EXPECT_EQ(uploads[0].FileName, "cat.png");
    EXPECT_EQ(uploads[0].ContentType, "image/png");
    EXPECT_EQ(uploads[0].Data, bytes.toStdString());
    ASSERT_EQ(service->CountOf("photos.saveMessagesPhoto"), 1u);
    // Taking the first element relies on the count asserted just above. Only the presence of the
    // hash is checked, not its value.
    const ServiceCall save = service->CallsOf("photos.saveMessagesPhoto")[0];
    EXPECT_FALSE(save.Param("hash").empty());

    // Once ready, the attachment is a photo with an owner and an id. The id is needed again below
    // for the sent parameter, the stored message and the picture's request count.
    const TAttachPhoto *saved = Pending()->Attach.As<TAttachPhoto>();
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->OwnerId, kSelf);
    EXPECT_GT(saved->Id, 0);

    TQueuedParts parts;
    parts.Attachments.push_back(Pending()->Attach);
    ClientVK->SendQueue->AddMessage(kAnna, QStringLiteral("here it is"), false, &parts);
    ASSERT_TRUE(RunUntil([&] { return Window().sent.size() == 1; }));

    const std::vector<ServiceCall> sends = service->CallsOf("execute.sendMsg");
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].Param("msg"), "here it is");
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // check. With owner 5 and id 9, "photo5_9_key" would give 0 and "x,photo5_9" would give npos.
    // Text after the id is therefore allowed.
    EXPECT_EQ(sends[0].Param("att").rfind(
                  "photo" + std::to_string(kSelf) + "_" + std::to_string(saved->Id), 0),
              0u)
        << sends[0].Param("att");
    TMessageVK msg;
    // The id the window was told of is used to read the message back from the local database,
    // which shows that the attachment was stored along with the text.
    ASSERT_TRUE(BaseSQL->GetMessage(Window().sent[0], msg, false, false));
    EXPECT_EQ(msg.Body, QStringLiteral("here it is"));
    ASSERT_EQ(msg.Attachments.size(), 1u);
    const TAttachPhoto *photo = msg.Attachments[0].As<TAttachPhoto>();
    ASSERT_NE(photo, nullptr);
    EXPECT_EQ(photo->Id, saved->Id);

    // The preview of the saved photo came down after one retry, decoded at its size.
    ASSERT_TRUE(RunUntil([&] { return !images.empty() && images.back().Error == 0; }));
    // Two results are expected, the timed-out attempt and the good one. The wait above ends only
    // on a last result without error, so it does not stop at the first.
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].Error, 28); // the stalled attempt timed out
    EXPECT_EQ(images[1].Url, images[0].Url);
    EXPECT_EQ(images[1].Width, 64);
    EXPECT_EQ(images[1].Height, 48);
    // The picture requests are counted under the photo's id, and the stalled one counts too, since
    // it did reach the service.
    EXPECT_EQ(service->CountOf(std::to_string(saved->Id)), 2u);
}

TEST_F(UploadRoad, ADocumentIsUploadedSavedUnderItsFileNameAndSent)
{
    SignInAndSync();
    const QByteArray text = "minutes of the meeting\n";
    const QString path = WriteFile(QStringLiteral("minutes.txt"), text);
    ASSERT_FALSE(path.isEmpty());
    Exchanger->AttachMan->AddFiles(kAnna, {path});
    ASSERT_TRUE(RunUntil([&] { return Pending() && Pending()->State == kAttachReady; }));

    const std::vector<ServiceUpload> uploads = service->Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    // The same AddFiles call takes the document road for a text file: the multipart field is
    // "file" instead of "photo", and docs.save is called instead of the photo method.
    EXPECT_EQ(uploads[0].Kind, "doc");
    EXPECT_EQ(uploads[0].FieldName, "file");
    EXPECT_EQ(uploads[0].Data, text.toStdString());
    const std::vector<ServiceCall> saves = service->CallsOf("docs.save");
    ASSERT_EQ(saves.size(), 1u);
    // The title is the bare file name, without the temporary directory in front of it.
    EXPECT_EQ(saves[0].Param("title"), "minutes.txt");
    const TAttachDoc *doc = Pending()->Attach.As<TAttachDoc>();
    ASSERT_NE(doc, nullptr);

    TQueuedParts parts;
    parts.Attachments.push_back(Pending()->Attach);
    ClientVK->SendQueue->AddMessage(kAnna, QString(), false, &parts);
    ASSERT_TRUE(RunUntil([&] { return Window().sent.size() == 1; }));
    const std::vector<ServiceCall> sends = service->CallsOf("execute.sendMsg");
    ASSERT_EQ(sends.size(), 1u);
    // The message was queued with an empty text, and then the parameter is left out altogether
    // instead of being sent empty.
    EXPECT_FALSE(sends[0].Has("msg"));
    EXPECT_EQ(sends[0].Param("att").rfind(
                  "doc" + std::to_string(kSelf) + "_" + std::to_string(doc->Id), 0),
              0u)
        << sends[0].Param("att");
}

// A refused upload server leaves the attachment failed; nothing is uploaded or sent.
TEST_F(UploadRoad, AnUploadServerErrorFailsTheAttachment)
{
    SignInAndSync();
    QByteArray bytes;
    const QString path = WritePhoto(bytes);
    // Set after the sign-in and before AddFiles, so that the attachment's own request for an
    // upload server meets the error.
    service->InjectFault("photos.getMessagesUploadServer", ServiceFault::Error(100));
    Exchanger->AttachMan->AddFiles(kAnna, {path});
    ASSERT_TRUE(RunUntil([&] { return Pending() && Pending()->State == kAttachFailed; }));
    // The zero counts below prove something only when no request is still on its way, so this has
    // to come before them.
    ASSERT_TRUE(AllAnswered());
    EXPECT_TRUE(service->Uploads().empty());
    EXPECT_EQ(service->CountOf("photos.saveMessagesPhoto"), 0u);
}

// A file attached while the service is away fails at once rather than waiting for the session,
// whether the service refuses every connection or refuses the session's start and answers the
// upload server with something that is no JSON; tried again once the session runs, it is
// uploaded and saved.
TEST_F(UploadRoad, AFileAttachedWhileTheServiceIsAwayFailsAndIsUploadedWhenTriedAgain)
{
    // Signing in once leaves a stored session, so after Reopen in the loop the client starts its
    // session without another sign-in.
    SignInAndSync();
    QByteArray bytes;
    const QString path = WritePhoto(bytes);
    struct Case {
        const char *Name;
        bool RefusesConnections;
    };
    const std::vector<Case> cases = {
        {"every connection refused", true},
        {"the session refused and the upload server's answer no JSON", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // The service keeps its records across both cases, so the expected counts are taken
        // relative to the state at the start of the case.
        const size_t uploads = service->Uploads().size();
        const size_t saves = service->CountOf("photos.saveMessagesPhoto");
        if (c.RefusesConnections) {
            service->Refuse();
        } else {
            // Both faults have to be set before Reopen, because the start of the session asks for
            // the account info by itself.
            service->InjectFault("execute.getAccInfo", ServiceFault::Error(10));
            service->InjectFault("photos.getMessagesUploadServer", ServiceFault::BadJson());
        }
        ASSERT_TRUE(Reopen());
        Exchanger->AttachMan->AddFiles(kAnna, {path});
        if (c.RefusesConnections) {
            // Checked straight after AddFiles, before the loop runs: the upload's request must not
            // have been parked to wait for the connection.
            EXPECT_EQ(HttpsMan->WaitingCount(), 0u);
        }
        ASSERT_TRUE(RunUntil([&] { return Pending() && Pending()->State == kAttachFailed; }));
        // The session is still not up when the failure shows, which proves that the attachment did
        // not wait for it.
        EXPECT_FALSE(VeltoWork.SessionReady);

        if (c.RefusesConnections) {
            ASSERT_TRUE(service->Resume());
        }
        // In the second case nothing is undone by hand; the client has to bring the session up by
        // a later try of its own.
        ASSERT_TRUE(RunUntil([&] { return VeltoWork.SessionReady; }));
        // The retry is asked for explicitly and names the attachment by its id, so the failed
        // entry must still be in the list.
        Exchanger->AttachMan->RetryUpload(kAnna, Pending()->Id);
        ASSERT_TRUE(RunUntil([&] { return Pending() && Pending()->State == kAttachReady; }));
        // The failed try left no upload behind, so the retry accounts for exactly one upload and
        // one save.
        EXPECT_EQ(service->Uploads().size(), uploads + 1);
        EXPECT_EQ(service->CountOf("photos.saveMessagesPhoto"), saves + 1);
    }
}

} // namespace
} // namespace torva::test

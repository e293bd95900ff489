/*
 * Runs the photo viewer inside the real main window, from a click or ShowPhoto through the
 * download to the drawn surface, and checks navigation, failures, keys, saving, the menu and the
 * maximized mode. A test stores messages whose photos point at pictures registered with the
 * service double, shows one and waits until loading ends, because the viewer ignores input while
 * it loads. Events go straight to the form, and the result is read from its fields and its
 * surface. Menu, save dialog and alerts are replaced by callbacks that record the call and give
 * the fixture's prepared answer. Closing leaves the form in place until the main window has
 * processed it, so Form() can be null afterwards.
 */
#include "view_fixture.h"

#include "conversation/photo_viewer.h"
#include "conversation/photo_window.h"
#include "conversation/popup_menus.h"
#include "foundation/lang_strings.h"
#include "foundation/message_ops.h"
#include "foundation/paths.h"
#include "foundation/picture_files.h"
#include "foundation/vk_constants.h"
#include "platform/dpi_scale.h"
#include "store/velto_opts.h"

#include <QAction>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>

#include <initializer_list>
#include <vector>

namespace torva::test
{
namespace
{

// The name a picture is registered under with the service double is appended to this prefix to
// form its address.
const QString kPics = QStringLiteral("https://sun1.userapi.com/pics/");

// JPEG is lossy, so the tests compare a decoded colour with wide limits and not with the exact
// value passed here.
QByteArray JpegOf(int width, int height, QRgb color)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes;
}

// A JPEG whose header claims a picture of the given size over the few bytes of a small one.
QByteArray JpegClaiming(int width, int height)
{
    QByteArray bytes = JpegOf(16, 16, 0xFF808080);
    // FF C0 opens the baseline frame header. Two bytes of length and one of precision follow the
    // marker, so the height stands at offset 5 and the width at offset 7, high byte first: 30000
    // is written as 0x75, 0x30.
    const int sof = int(bytes.indexOf(QByteArray("\xFF\xC0", 2)));
    if (sof < 0)
        return QByteArray();
    bytes[sof + 5] = char(height >> 8);
    bytes[sof + 6] = char(height & 0xFF);
    bytes[sof + 7] = char(width >> 8);
    bytes[sof + 8] = char(width & 0xFF);
    return bytes;
}

// Pixels of R that are light, as the viewer's texts and icons are on its dark frame.
int LightPixels(const QImage &image, const QRect &r)
{
    int count = 0;
    // Clipping keeps pixel() inside the image when a caller's rectangle reaches beyond it. The red
    // of the served photos, D02020, has a grey value of 92, so the photo itself does not count as
    // light at the limit of 170.
    const QRect within = r.intersected(image.rect());
    for (int y = within.top(); y <= within.bottom(); ++y)
        for (int x = within.left(); x <= within.right(); ++x)
            if (qGray(image.pixel(x, y)) > 170)
                ++count;
    return count;
}

// Turns a menu into one comparable string: the command numbers in order, without separators, the
// disabled ones in parentheses. "(1) (2) 3" means that only command 3 can be chosen.
QString DescribeMenu(const QMenu &menu)
{
    QStringList parts;
    for (const QAction *action : menu.actions()) {
        if (action->isSeparator())
            continue;
        const QString n = QString::number(action->data().toInt());
        parts << (action->isEnabled() ? n : "(" + n + ")");
    }
    return parts.join(' ');
}

} // namespace

// The photo viewer of the real main window: messages with photos in the local store, pictures
// served by the service double, menus and the save dialog answered by the test.
class PhotoViewer : public ViewFixture
{
protected:
    // A picture that stalls is given up within seconds, and the polls are held for less than
    // that.
    PhotoViewer()
    {
        // Set in the constructor, so the value is in place before any SetUp code runs.
        stallSec = 2;
        service->SetLongPollHold(std::chrono::seconds(1));
    }

    // The default size lets a test that does not care about it name a photo by its id alone, as in
    // {{101}, {102}}.
    struct Pic {
        int64_t Id;
        int Width = 640;
        int Height = 480;
    };

    void SetUp() override
    {
        ViewFixture::SetUp();
        // Saved after the base SetUp and put back before the base TearDown, so the base class
        // finds the handler it left. The callbacks installed here capture this fixture and must be
        // gone before it is destroyed.
        savedAlert = VeltoWork.ShowAlert;
        VeltoWork.ShowAlert = [this](const QString &text, bool) { alerts.push_back(text); };
        // The description is taken while the menu exists, before the answer is returned. The
        // answer 0 matches none of the command numbers 1 to 3.
        SetMenuChooser([this](QMenu &menu, const QPoint &) {
            menus.push_back(DescribeMenu(menu));
            return menuAnswer;
        });
        TfrmPhoto::SetSaveDialog([this](QWidget *, const QString &, const QString &name) {
            suggested.push_back(name);
            return saveAnswer;
        });
    }

    void TearDown() override
    {
        // Removed in the reverse order of SetUp, while the members that the callbacks write to are
        // still alive.
        TfrmPhoto::SetSaveDialog(nullptr);
        SetMenuChooser(nullptr);
        VeltoWork.ShowAlert = savedAlert;
        ViewFixture::TearDown();
    }

    static TAttachmentVK PhotoAttach(int64_t id, const QString &url)
    {
        TAttachmentVK att = NewAttachment(kAttachPhoto);
        TAttachPhoto &p = *att.As<TAttachPhoto>();
        p.Id = id;
        p.OwnerId = kPeer;
        // All six sizes get the same address, so a test does not depend on which of them the
        // viewer downloads. A test that needs to tell them apart overwrites one afterwards.
        for (QString *size :
             {&p.Photo75, &p.Photo130, &p.Photo604, &p.Photo807, &p.Photo1280, &p.Photo2560})
            *size = url;
        return att;
    }

    // Photo N is served as picture "pN" in one colour of the given size.
    TAttachmentVK ServedPhoto(const Pic &pic)
    {
        const QString name = QStringLiteral("p") + QString::number(pic.Id);
        service->AddPicture(name.toStdString(),
                            JpegOf(pic.Width, pic.Height, 0xFFD02020).toStdString());
        return PhotoAttach(pic.Id, kPics + name);
    }

    TMessageVK PhotoMessage(int64_t id, std::initializer_list<Pic> pics, uint32_t flags = 0)
    {
        TMessageVK msg;
        msg.Id = id;
        msg.UserId = kPeer;
        // The date grows with the id, so ordering messages by date or by id gives the same
        // sequence.
        msg.Date = kFirstDay + id;
        // The photo flag is set only when pictures are passed; a test that adds attachments later
        // has to set it itself.
        msg.Flags = flags | (pics.size() ? uint32_t(kMsgAttachPhoto) : 0u);
        for (const Pic &pic : pics)
            msg.Attachments.push_back(ServedPhoto(pic));
        return msg;
    }

    void Store(TMessageVK msg)
    {
        // Local ids go to the queue table, others to the message table. A failed ASSERT here
        // leaves only this helper, and the calling test runs on with the failure recorded.
        ASSERT_TRUE(BaseSQL->SaveMessage(
            msg.Id, msg, IsLocalMsgId(msg.Id) ? TBaseSQL::kTableQueue : TBaseSQL::kTableMessages));
    }

    TPhotoViewer &Viewer() { return static_cast<TPhotoViewer &>(*window->Areas.PhotoViewer); }
    // Null before the first photo is shown and again once a closed form is freed, so a reference
    // to the form must not be kept across closing and Settle().
    TfrmPhoto *Form() { return Viewer().Form(); }

    bool WaitLoaded()
    {
        // The null test comes first because the form may not exist yet. A photo that fails also
        // ends loading, so success here does not mean that there is a picture.
        return RunUntil([&] { return Form() != nullptr && !Form()->Loading; });
    }

    void Show(int64_t msgId, int64_t photoId)
    {
        // ShowPhoto is ignored while another photo loads; waiting here lets the next call or key
        // take effect.
        Viewer().ShowPhoto(kPeer, msgId, photoId);
        ASSERT_TRUE(WaitLoaded());
    }

    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        // Sent directly to the form, so the test needs no keyboard focus and the handler has run
        // when this returns.
        QKeyEvent press(QEvent::KeyPress, key, mods);
        QCoreApplication::sendEvent(Form(), &press);
    }

    void PhotoMouse(QEvent::Type type, QPoint at, Qt::MouseButton button)
    {
        // Qt's buttons argument is the state after the event: none for a release, the button
        // itself for a press or double-click.
        QMouseEvent event(type, at, Form()->mapToGlobal(at), button,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton
                                                             : Qt::MouseButtons(button),
                          Qt::NoModifier);
        QCoreApplication::sendEvent(Form(), &event);
    }

    // The real pointer does not move, so entering and leaving the window are reported to the form
    // by hand.
    void Enter()
    {
        QEnterEvent event(QPointF(5, 5), QPointF(5, 5), Form()->mapToGlobal(QPointF(5, 5)));
        QCoreApplication::sendEvent(Form(), &event);
    }

    void Leave()
    {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(Form(), &event);
    }

    // Reads the form's own drawing surface, which works before the window is visible and shows
    // what was last rendered.
    QImage Picture() { return Form()->Surface.toImage(); }

    static QRect Monitor() { return QGuiApplication::primaryScreen()->geometry(); }

    TProcShowAlert savedAlert;
    std::vector<QString> alerts;
    std::vector<QString> menus;
    int32_t menuAnswer = 0;
    std::vector<QString> suggested;
    // An empty path stands for a cancelled dialog.
    QString saveAnswer;
};

TEST_F(PhotoViewer, ClickOnAPhotoOpensItDownloadedAndCentredOnTheMonitor)
{
    StoreMessages(5);
    Store(PhotoMessage(6, {{61, 640, 480}}));
    Open();
    EXPECT_EQ(Form(), nullptr) << "the window is made on first use";

    // Searches the row in steps of 4 pixels for the place where the cursor turns into a hand, so
    // the test does not rely on where the layout puts the photo.
    const QRect row = List().GetDisplayRect(RowOf(6));
    std::optional<QPoint> onPhoto;
    for (int y = row.top() + 2; y < row.bottom() && !onPhoto; y += 4)
        for (int x = row.left() + 2; x < row.right() && !onPhoto; x += 4) {
            Mouse(QEvent::MouseMove, {x, y}, Qt::NoButton, Qt::NoButton);
            if (List().cursor().shape() == Qt::PointingHandCursor)
                onPhoto = QPoint(x, y);
        }
    ASSERT_TRUE(onPhoto.has_value());
    Mouse(QEvent::MouseButtonPress, *onPhoto, Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, *onPhoto, Qt::LeftButton, Qt::NoButton);

    // The release creates the form at once, but the download is still running, so the state before
    // the picture can be checked here.
    ASSERT_NE(Form(), nullptr);
    EXPECT_TRUE(Form()->Loading);
    EXPECT_FALSE(Form()->isVisible()) << "nothing to show before the picture or the spinner";
    ASSERT_TRUE(WaitLoaded());
    TfrmPhoto &form = *Form();
    EXPECT_EQ(QSize(form.Photo.width(), form.Photo.height()), QSize(640, 480));
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.MsgId, 6);
    EXPECT_EQ(form.MsgDate, kFirstDay + 6);
    EXPECT_EQ(form.windowTitle(), LangText(385));
    const QSize fitted = PhotoFittedSize({640, 480}, Monitor(), ScreenPixelsPerInch());
    EXPECT_EQ(form.size(), PhotoWindowSize(fitted, Monitor(), false, form.Frame()));
    // Halving odd sizes rounds, so the two centres may lie a pixel or so apart.
    EXPECT_LE((form.geometry().center() - Monitor().center()).manhattanLength(), 2);
    EXPECT_TRUE(form.InfoLine().endsWith(QStringLiteral(", 640\u00D7480")))
        << form.InfoLine().toStdString();

    // The picture fills the middle; with the mouse over the window the info bar and the name show.
    Enter();
    const QImage shown = Picture();
    // The served colour has red 208 and green 32; the limits 180 and 70 leave room for the JPEG
    // loss.
    const QRgb middle = shown.pixel(shown.rect().center());
    EXPECT_GT(qRed(middle), 180);
    EXPECT_LT(qGreen(middle), 70);
    // The three buttons at the right end, each S wide, are cut off so that their icons cannot pass
    // for the text.
    const QRect bar = PhotoInfoBarRect(form.size(), form.Frame(), false);
    EXPECT_GT(LightPixels(shown, bar.adjusted(0, 0, -3 * form.Frame().S, 0)), 20)
        << "conversation name and date";
    // Leaves a copy of the drawn window beside the test program for looking at. The result of
    // saving is not checked, so a directory that cannot be written does not fail the test.
    const QString review = QDir(QCoreApplication::applicationDirPath())
                               .filePath(QStringLiteral("photo_viewer_review.png"));
    shown.save(review);
}

TEST_F(PhotoViewer, NextAndPreviousStepThroughPhotosOfMessagesForwardsAndTheQueue)
{
    // An older deleted message and a service message with photos are never shown.
    Store(PhotoMessage(9, {{91}}, kMsgDeleted));
    Store(PhotoMessage(10, {{101}, {102}, {103}}));
    StoreMessage(11);
    TMessageVK textForward = PhotoMessage(12, {}, kMsgHasForwards);
    // A forward without photos: the message has the forwards flag but gives the viewer nothing to
    // stop at.
    textForward.Forwards.push_back(StoreMessage(5));
    Store(textForward);
    TMessageVK forward = PhotoMessage(13, {}, kMsgHasForwards);
    TMessageVK inner = PhotoMessage(3, {{131}});
    // A day before the first day, so the later date check can tell the inner message's date from
    // that of message 13, which holds it.
    inner.Date = kFirstDay - 86400;
    forward.Forwards.push_back(inner);
    Store(forward);
    // An id above LocalMsgIdBase puts the message in the queue table, and navigation is expected
    // to reach it after the stored messages.
    const int64_t queued = LocalMsgIdBase + 1;
    Store(PhotoMessage(queued, {{141}}, kMsgLocal | kMsgOutgoing));

    Show(10, 102);
    // Each row is the state after its key. At both ends the key is repeated: the photo must stay,
    // and the disabled arrow must agree. Photo 101 has no previous one although message 9 is
    // older, because that message is deleted.
    const struct {
        int key;
        int64_t msg;
        int64_t photo;
        bool previous;
        bool next;
    } steps[] = {
        {Qt::Key_Right, 10, 103, true, true},
        {Qt::Key_Right, 13, 131, true, true}, // past the text message and the text forward
        {Qt::Key_Right, queued, 141, true, false},
        {Qt::Key_Right, queued, 141, true, false}, // the newest photo: nothing further
        {Qt::Key_Left, 13, 131, true, true},
        {Qt::Key_Left, 10, 103, true, true},
        {Qt::Key_Left, 10, 102, true, true},
        {Qt::Key_Left, 10, 101, false, true},
        {Qt::Key_Left, 10, 101, false, true},
    };
    int n = 0;
    for (const auto &s : steps) {
        SCOPED_TRACE(++n);
        Key(s.key);
        ASSERT_TRUE(WaitLoaded());
        EXPECT_EQ(Form()->MsgId, s.msg);
        EXPECT_EQ(Form()->CurPhoto.Id, s.photo);
        EXPECT_EQ(Form()->Button(TfrmPhoto::kBtnPrevious).Disabled, !s.previous);
        EXPECT_EQ(Form()->Button(TfrmPhoto::kBtnNext).Disabled, !s.next);
        EXPECT_FALSE(Form()->Photo.empty());
    }

    // The forwarded photo carries the date of the message that holds it.
    Viewer().ShowPhoto(kPeer, 13, 131);
    ASSERT_TRUE(WaitLoaded());
    EXPECT_EQ(Form()->MsgDate, kFirstDay + 13);

    // Buttons 4 and 5 do what the keys do.
    Form()->DoButton(TfrmPhoto::kBtnNext);
    ASSERT_TRUE(WaitLoaded());
    EXPECT_EQ(Form()->CurPhoto.Id, 141);
    Form()->DoButton(TfrmPhoto::kBtnPrevious);
    ASSERT_TRUE(WaitLoaded());
    EXPECT_EQ(Form()->CurPhoto.Id, 131);
}

TEST_F(PhotoViewer, DisabledArrowsAreNotDrawnAndEnabledOnesAre)
{
    Store(PhotoMessage(10, {{101}, {102}}));
    Show(10, 101);
    Enter();
    const TPhotoFrame frame = Form()->Frame();
    const auto arrows = PhotoArrowRects(Form()->size(), frame, false);
    const QImage first = Picture();
    // The same window is drawn with and without controls. A disabled arrow leaves its rectangle
    // equal in both pictures, an enabled one makes it differ. Setting the field is followed by
    // Render() so that the surface is drawn anew.
    Form()->ControlsShown = false;
    Form()->Render();
    const QImage bare = Picture();
    EXPECT_EQ(first.copy(arrows[0]), bare.copy(arrows[0])) << "previous is disabled";
    EXPECT_NE(first.copy(arrows[1]), bare.copy(arrows[1])) << "next is drawn";
}

TEST_F(PhotoViewer, FailedOrMissingPicturesEndLoadingWithTheFailureText)
{
    // A photo that the service does not have (404), one without any picture address, and one
    // whose header claims more pixels than the program decodes.
    Store(PhotoMessage(10, {{101}}));
    TMessageVK msg = PhotoMessage(11, {});
    // PhotoMessage got no pictures and so left the photo flag clear, but attachments are added by
    // hand below.
    msg.Flags |= kMsgAttachPhoto;
    msg.Attachments.push_back(PhotoAttach(111, kPics + "gone"));
    msg.Attachments.push_back(PhotoAttach(112, QString()));
    // 30000 x 30000 is 900 million pixels, 3.6 GB at four bytes each, claimed by a file of a 16x16
    // picture.
    service->AddPicture("huge", JpegClaiming(30000, 30000).toStdString());
    msg.Attachments.push_back(PhotoAttach(113, kPics + "huge"));
    Store(msg);

    for (int64_t photo : {111, 112, 113}) {
        SCOPED_TRACE(photo);
        Show(11, photo);
        TfrmPhoto &form = *Form();
        EXPECT_TRUE(form.Photo.empty());
        EXPECT_TRUE(form.isVisible());
        // Without a picture the window falls back to its smallest size, a square of MinSide.
        EXPECT_EQ(form.size(), QSize(form.MinSide, form.MinSide));
        const QImage shown = Picture();
        // A band 20 pixels high across the middle, away from the info bar, so only the failure
        // text and the arrows beside it can be light.
        const QRect middle(0, shown.height() / 2 - 10, shown.width(), 20);
        EXPECT_GT(LightPixels(shown, middle), 30) << "text 381 in the middle";
        // Copy and save have nothing to work on; the menu says so, and navigation still works.
        menuAnswer = 0;
        form.ShowMenu(false);
        ASSERT_FALSE(menus.empty());
        EXPECT_EQ(menus.back(), QStringLiteral("(1) (2) 3"));
        Key(Qt::Key_S, Qt::ControlModifier);
        EXPECT_TRUE(suggested.empty());
        // MenuOpen stays set for a while after ShowMenu returns, so the next round starts only
        // once it has cleared or a second has passed.
        RunUntil([&] { return !form.MenuOpen; }, 1000);
    }
    // Navigation starts from a failed photo, which shows that its message and id are still known
    // to the viewer.
    Show(11, 111);
    Key(Qt::Key_Left);
    ASSERT_TRUE(WaitLoaded());
    EXPECT_EQ(Form()->CurPhoto.Id, 101);
    EXPECT_FALSE(Form()->Photo.empty());
}

TEST_F(PhotoViewer, APictureThatNeverArrivesIsGivenUpAndWhileLoadingInputIsIgnored)
{
    Store(PhotoMessage(10, {{101}, {102}}));
    // A stall of 5 s outlasts every step below, so loading cannot end because the picture arrived.
    service->InjectFault("picture", ServiceFault::Stalled(std::chrono::seconds(5)), 3);
    Viewer().ShowPhoto(kPeer, 10, 101);
    TfrmPhoto &form = *Form();
    ASSERT_TRUE(form.Loading);

    // While loading: another photo, the keys, the menu and saving change nothing.
    Viewer().ShowPhoto(kPeer, 10, 102);
    Key(Qt::Key_Right);
    form.ShowMenu(false);
    Key(Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(form.CurPhoto.Id, 101);
    EXPECT_TRUE(menus.empty());
    EXPECT_TRUE(suggested.empty());

    // The spinner appears only after its first quarter second, and the window with it.
    const QRect centre = QRect(QPoint(0, 0), form.size()).adjusted(150, 150, -150, -150);
    EXPECT_FALSE(form.isVisible());
    const QImage quiet = Picture();
    ASSERT_TRUE(RunUntil([&] { return form.isVisible(); }));
    // Ticked by hand so that a spinner frame is certainly on the surface when it is compared with
    // the quiet picture.
    form.SpinnerTick();
    EXPECT_NE(Picture().copy(centre), quiet.copy(centre)) << "spinner frame";

    // Shortened to 300 ms. The wait below ends at 4 s, before the stalled answer at 5 s, so only
    // the deadline can end loading in time.
    form.SetLoadDeadline(300);
    // The stalled picture would come after 5 s.
    ASSERT_TRUE(RunUntil([&] { return !form.Loading; }, 4000))
        << "given up long before the transport's own time-out and retries";
    EXPECT_TRUE(form.Photo.empty());
    EXPECT_GT(LightPixels(Picture(), centre), 30) << "text 381";
}

TEST_F(PhotoViewer, AnswersForAnotherAddressOrPhotoAreIgnored)
{
    Store(PhotoMessage(10, {{101, 300, 200}}));
    Show(10, 101);
    TfrmPhoto &form = *Form();
    // A size unlike the loaded 300x200 tells by the width alone whether an answer was accepted.
    // The first call has a wrong address, the second a wrong photo id, and only the third matches
    // in both.
    Bitmap other(50, 40, pf32bit);
    Viewer().PhotoLoaded(form.PhotoUrl + "x", 101, &other);
    Viewer().PhotoLoaded(form.PhotoUrl, 102, &other);
    EXPECT_EQ(form.Photo.width(), 300);
    Viewer().PhotoLoaded(form.PhotoUrl, 101, &other);
    EXPECT_EQ(form.Photo.width(), 50);
}

TEST_F(PhotoViewer, KeysCloseSaveAndCopyOnlyWithTheirExactModifiers)
{
    Store(PhotoMessage(10, {{101, 320, 240}}));
    const QRegularExpression defaultName(
        QStringLiteral("^photo_\\d{4}-\\d\\d-\\d\\d_\\d\\d_\\d\\d_\\d\\d\\.jpg$"));
    // Space closes even with Shift held, while W and S need Ctrl without Shift, and C needs Ctrl
    // without Alt. The rows with all three results false must leave the window open and do
    // nothing.
    const struct {
        int key;
        Qt::KeyboardModifiers mods;
        bool closes;
        bool saves;
        bool copies;
    } cases[] = {
        {Qt::Key_Escape, Qt::NoModifier, true, false, false},
        {Qt::Key_Space, Qt::ShiftModifier, true, false, false},
        {Qt::Key_W, Qt::ControlModifier, true, false, false},
        {Qt::Key_W, Qt::NoModifier, false, false, false},
        {Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier, false, false, false},
        {Qt::Key_S, Qt::ControlModifier, false, true, false},
        {Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier, false, false, false},
        {Qt::Key_S, Qt::NoModifier, false, false, false},
        {Qt::Key_C, Qt::ControlModifier, false, false, true},
        {Qt::Key_C, Qt::ControlModifier | Qt::AltModifier, false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key << " modifiers " << int(c.mods));
        // Shown anew for each row, because a closing key in the row before has freed the form.
        Show(10, 101);
        suggested.clear();
        // Emptied so that a copy from an earlier row is not counted; a clipboard without an image
        // gives a null image of size 0x0.
        QGuiApplication::clipboard()->clear();
        Key(c.key, c.mods);
        // The form is only marked closed and hidden at this point, so its fields can still be
        // read; it goes away in Settle() below.
        EXPECT_EQ(Form()->Closed, c.closes);
        EXPECT_EQ(Form()->isVisible(), !c.closes);
        ASSERT_EQ(suggested.size(), c.saves ? 1u : 0u);
        if (c.saves) {
            EXPECT_TRUE(defaultName.match(suggested[0]).hasMatch()) << suggested[0].toStdString();
        }
        const QImage copied = QGuiApplication::clipboard()->image();
        EXPECT_EQ(copied.size(), c.copies ? QSize(320, 240) : QSize(0, 0));
        if (c.closes) {
            Settle();
            EXPECT_EQ(Form(), nullptr) << "freed once the main window hears it closed";
        }
    }
}

TEST_F(PhotoViewer, SavingWritesTheDownloadedFileAndKeepsTheOldOneWhenItFails)
{
    Store(PhotoMessage(10, {{101, 320, 240}}));
    Show(10, 101);
    QByteArray served;
    // The expected bytes come from the download cache, so the saved file has to be the downloaded
    // one byte for byte and not a newly compressed picture.
    ASSERT_TRUE(LoadFileToStream(GetPhotoCachePath(Form()->PhotoUrl), served));
    ASSERT_FALSE(served.isEmpty());

    QTemporaryDir dir;
    const auto path = [&](const QString &name) { return dir.filePath(name); };
    const auto contents = [](const QString &file) {
        QFile f(file);
        // A file that cannot be opened reads as empty. The served bytes are asserted not to be
        // empty, so a missing file cannot match them.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    {
        QFile old(path("older.jpg"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("the old picture");
    }
    // The name gets ".jpg" unless it already ends so in any case: "a.png" becomes "a.png.jpg",
    // while "b.JPG" stays.
    const struct {
        QString chosen;
        QString written;
    } names[] = {
        {path("a.png"), path("a.png.jpg")},
        {path("b.JPG"), path("b.JPG")},
        {path("c"), path("c.jpg")},
        {path("older.jpg"), path("older.jpg")}, // replaced as the user agreed in the dialog
    };
    for (const auto &n : names) {
        SCOPED_TRACE(n.chosen.toStdString());
        saveAnswer = n.chosen;
        Form()->SavePhoto();
        EXPECT_EQ(contents(n.written), served);
        EXPECT_FALSE(Form()->DialogOpen);
    }
    EXPECT_FALSE(QFile::exists(path("a.png")));
    EXPECT_TRUE(alerts.empty());

    // A read-only file, and a cached download that has gone: the old file stays, the user hears.
    {
        QFile keep(path("keep.jpg"));
        ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
        keep.write("keep me");
    }
    // This replaces the whole set of permissions, so the owner keeps reading but loses writing.
    QFile::setPermissions(path("keep.jpg"), QFile::ReadOwner);
    saveAnswer = path("keep.jpg");
    Form()->SavePhoto();
    EXPECT_EQ(contents(path("keep.jpg")), QByteArray("keep me"));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], LangText(398));

    // older.jpg holds the served bytes since the loop above. With the cached source gone, it must
    // keep them and a second alert must come.
    ASSERT_TRUE(QFile::remove(GetPhotoCachePath(Form()->PhotoUrl)));
    saveAnswer = path("older.jpg");
    Form()->SavePhoto();
    EXPECT_EQ(contents(path("older.jpg")), served);
    EXPECT_EQ(alerts.size(), 2u);

    // Cancelled: nothing written, nothing said.
    saveAnswer.clear();
    Form()->SavePhoto();
    EXPECT_EQ(alerts.size(), 2u);
}

TEST_F(PhotoViewer, MenuCommandsCopySaveAndOpenTheLargestPictureInTheBrowser)
{
    TMessageVK msg = PhotoMessage(10, {{101, 320, 240}});
    service->AddPicture("big101", JpegOf(320, 240, 0xFF2020D0).toStdString());
    // Only the largest size gets an address of its own, so the address opened in the browser shows
    // which size was taken. Both pictures are 320x240, so the clipboard check holds for either.
    msg.Attachments[0].As<TAttachPhoto>()->Photo2560 = kPics + "big101";
    Store(msg);
    Show(10, 101);

    // Command 1 copies, 2 saves, and 3 opens the browser and closes the viewer.
    menuAnswer = 1;
    QGuiApplication::clipboard()->clear();
    Form()->ShowMenu(true);
    EXPECT_EQ(menus.back(), QStringLiteral("1 2 3"));
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(320, 240));
    EXPECT_TRUE(Form()->MenuOpen) << "no redraw right after the menu";
    ASSERT_TRUE(RunUntil([&] { return !Form()->MenuOpen; }, 1000));

    menuAnswer = 2;
    // The dialog is cancelled; the recorded name is enough to show that the command reached it.
    saveAnswer.clear();
    Form()->ShowMenu(false);
    EXPECT_EQ(suggested.size(), 1u);
    RunUntil([&] { return !Form()->MenuOpen; }, 1000);

    menuAnswer = 3;
    Form()->ShowMenu(false);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], kPics + "big101");
    EXPECT_TRUE(Form()->Closed);
    Settle();
    EXPECT_EQ(Form(), nullptr);
}

TEST_F(PhotoViewer, DoubleClickOutsideTheControlsTogglesAndPinsThem)
{
    Store(PhotoMessage(10, {{101}}));
    Show(10, 101);
    TfrmPhoto &form = *Form();
    Enter();
    ASSERT_TRUE(form.ControlsShown);
    // The middle lies below the info bar and between the arrows, so a double-click there hits no
    // control.
    const QPoint middle = QRect(QPoint(0, 0), form.size()).center();
    const QPoint inBar = PhotoInfoBarRect(form.size(), form.Frame(), false).center();

    // Qt reports the second press of a double-click as MouseButtonDblClick in place of a press,
    // and its release follows.
    PhotoMouse(QEvent::MouseButtonDblClick, inBar, Qt::LeftButton);
    PhotoMouse(QEvent::MouseButtonRelease, inBar, Qt::LeftButton);
    EXPECT_TRUE(form.ControlsShown) << "a double-click on the bar changes nothing";
    EXPECT_FALSE(form.ControlsPinned);

    PhotoMouse(QEvent::MouseButtonDblClick, middle, Qt::LeftButton);
    PhotoMouse(QEvent::MouseButtonRelease, middle, Qt::LeftButton);
    EXPECT_FALSE(form.ControlsShown);
    EXPECT_TRUE(form.ControlsPinned);
    // Entering normally shows the controls, as at the start of this test. After the double-click
    // they keep their state, first hidden and then shown, whatever the mouse does.
    Leave();
    Enter();
    EXPECT_FALSE(form.ControlsShown) << "pinned hidden";
    PhotoMouse(QEvent::MouseButtonDblClick, middle, Qt::LeftButton);
    PhotoMouse(QEvent::MouseButtonRelease, middle, Qt::LeftButton);
    EXPECT_TRUE(form.ControlsShown);
    Leave();
    EXPECT_TRUE(form.ControlsShown) << "pinned shown";
}

TEST_F(PhotoViewer, TheCloseButtonRunsOnReleaseInsideIt)
{
    Store(PhotoMessage(10, {{101}}));
    Show(10, 101);
    Enter();
    const QRect close = PhotoBarButtonRects(Form()->size(), Form()->Frame(), false)[2];
    PhotoMouse(QEvent::MouseButtonPress, close.center(), Qt::LeftButton);
    EXPECT_TRUE(Form()->Button(TfrmPhoto::kBtnClose).Pressed);
    // One button height below the centre is half a height outside the button, so the press must be
    // dropped without closing.
    PhotoMouse(QEvent::MouseButtonRelease, close.center() + QPoint(0, close.height()),
               Qt::LeftButton);
    EXPECT_FALSE(Form()->Closed) << "released outside";
    PhotoMouse(QEvent::MouseButtonPress, close.center(), Qt::LeftButton);
    PhotoMouse(QEvent::MouseButtonRelease, close.center(), Qt::LeftButton);
    EXPECT_TRUE(Form()->Closed);
    EXPECT_FALSE(Form()->isVisible());
}

TEST_F(PhotoViewer, MaximizedModeCoversTheMonitorOnTopAndRestoringCentresAgain)
{
    // The second photo enables the next arrow, whose strip is tested under the mouse below.
    Store(PhotoMessage(10, {{101, 400, 300}, {102}}));
    Show(10, 101);
    TfrmPhoto &form = *Form();
    Enter();
    form.DoButton(TfrmPhoto::kBtnMaximize);
    EXPECT_TRUE(VeltoOpts->Opts.PhotoMaxed.Value);
    EXPECT_EQ(form.geometry(), Monitor());
    // Flags are read from the native window, which must exist before it is dereferenced.
    ASSERT_NE(form.windowHandle(), nullptr);
    EXPECT_TRUE(form.windowHandle()->flags() & Qt::WindowStaysOnTopHint);
    Leave();
    EXPECT_TRUE(form.ControlsShown) << "leaving keeps the controls in maximized mode";
    // The arrows are full-height strips that darken under the mouse.
    const auto strips = PhotoArrowRects(form.size(), form.Frame(), true);
    EXPECT_EQ(strips[1].height(), Monitor().height() - form.Frame().S);
    const QImage before = Picture();
    // Five pixels in from the strip's lower left corner, far from the arrow in its middle, so the
    // background itself is measured.
    PhotoMouse(QEvent::MouseMove, strips[1].bottomLeft() + QPoint(5, -5), Qt::NoButton);
    EXPECT_TRUE(form.Button(TfrmPhoto::kBtnNext).Hot);
    // Adding 1 allows an equal value, since a pixel that is already black cannot get darker; the
    // comparison of the whole strip then requires a change.
    EXPECT_LT(qGray(Picture().pixel(strips[1].bottomLeft() + QPoint(5, -5))),
              qGray(before.pixel(strips[1].bottomLeft() + QPoint(5, -5))) + 1);
    EXPECT_NE(Picture().copy(strips[1]), before.copy(strips[1]));

    form.DoButton(TfrmPhoto::kBtnMaximize);
    EXPECT_FALSE(VeltoOpts->Opts.PhotoMaxed.Value);
    EXPECT_FALSE(form.windowHandle()->flags() & Qt::WindowStaysOnTopHint);
    // The mouse left while the window was maximized, so the controls that stayed then are hidden
    // on restoring.
    EXPECT_FALSE(form.ControlsShown);
    EXPECT_EQ(form.size(),
              PhotoWindowSize(PhotoFittedSize({400, 300}, Monitor(), ScreenPixelsPerInch()),
                              Monitor(), false, form.Frame()));
    EXPECT_LE((form.geometry().center() - Monitor().center()).manhattanLength(), 2);
}

TEST_F(PhotoViewer, AHugePictureIsDecodedAndShownReducedToTheMonitor)
{
    Store(PhotoMessage(10, {{101, 6000, 4000}}));
    Show(10, 101);
    TfrmPhoto &form = *Form();
    // 24 million pixels are still decoded, and Photo keeps the full size; only the size on the
    // screen is reduced.
    ASSERT_EQ(QSize(form.Photo.width(), form.Photo.height()), QSize(6000, 4000));
    const QSize fitted = form.GetFittedSize();
    EXPECT_LE(fitted.width(), Monitor().width());
    EXPECT_LE(fitted.height(), Monitor().height());
    EXPECT_EQ(form.size(), PhotoWindowSize(fitted, Monitor(), false, form.Frame()));
    EXPECT_GT(qRed(Picture().pixel(Picture().rect().center())), 180);
}

} // namespace torva::test

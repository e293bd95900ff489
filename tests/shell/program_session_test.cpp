#include "program_fixture.h"

#include "support/proxy_relay.h"
#include "support/test_ca.h"

#include "foundation/file_checks.h"
#include "foundation/paths.h"
#include "platform/resource_pack.h"
#include "shell/service_redirect.h"
#include "shell/updater.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QFileInfo>
#include <QUrl>

#include <X11/Xlib.h>

#include <vector>

namespace torva::test
{
namespace
{

constexpr int kSmileX = 617;      // the composer's emoji button
constexpr int kFirstSmileX = 324; // the first emoji of the open picker
constexpr int kFirstSmileY = 182;

// The desktop's portal with a file chooser that answers every call at once with the files it
// was given, as a user who picks them does; it keeps the calls.
class FakeFileChooserPortal : public QDBusVirtualObject
{
public:
    FakeFileChooserPortal(QDBusConnection bus, QStringList files)
        : bus_(std::move(bus)), files_(std::move(files))
    {
    }
    ~FakeFileChooserPortal() override { bus_.unregisterObject(kPath); }

    bool Start()
    {
        return bus_.registerService(QStringLiteral("org.freedesktop.portal.Desktop")) &&
               bus_.registerVirtualObject(kPath, this);
    }

    QString introspect(const QString &) const override { return QString(); }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.interface() != QLatin1String("org.freedesktop.portal.FileChooser"))
            return false;
        calls.append(message);
        const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().value(2));
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString request = kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') +
                                options.value(QStringLiteral("handle_token")).toString();
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        QStringList uris;
        for (const QString &file : files_)
            uris << QUrl::fromLocalFile(file).toString();
        QDBusMessage response = QDBusMessage::createSignal(
            request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        response << 0u << QVariantMap{{QStringLiteral("uris"), uris}};
        connection.send(response);
        return true;
    }

    QList<QDBusMessage> calls;

private:
    const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
    QDBusConnection bus_;
    QStringList files_;
};

// The user's session through the running program over a longer stretch: what the composer sends
// beyond plain text, the service lost and back while the session runs, and a new version
// offered and installed.
class ProgramSession : public ProgramFixture
{
protected:
    // The installation's ui.dll with these blocks in place of its own of the same ids, or beside
    // them.
    bool PutUiBlocks(const QMap<uint32_t, QByteArray> &blocks)
    {
        const QString path = install.UiDir() + QStringLiteral("/ui.dll");
        ResourcePack current;
        if (!current.load(path))
            return false;
        ResourcePackWriter writer;
        for (uint32_t id : current.dataIds()) {
            if (!blocks.contains(id))
                writer.addDataBlock(id, current.dataBlock(id));
        }
        for (auto it = blocks.begin(); it != blocks.end(); ++it)
            writer.addDataBlock(it.key(), it.value());
        return writer.save(path);
    }

    // Connections of the installation go to this port on 127.0.0.1 instead of the service's.
    bool ConnectThrough(int port)
    {
        return PutUiBlocks(
            {{kTestInstallationResId, QByteArray(kTestInstallationMarker) +
                                          "\n::127.0.0.1:" + QByteArray::number(port) + '\n'}});
    }

    static int ServicePort(const ServiceDouble &service)
    {
        const QString connectTo = service.ConnectTo();
        return connectTo.mid(connectTo.lastIndexOf(u':') + 1).toInt();
    }

    // The display's keyboard gets a key for a character that is not on it, as a keyboard layout
    // with that character has one; its key code, 0 when there is no free one. A running program
    // is told of the change and reads the layout again; the display must have a client at the
    // time, or it resets its keyboard when the last one leaves.
    int AddKeyFor(char32_t character)
    {
        Display *display = XOpenDisplay(xvfb.Display().toLatin1().constData());
        if (!display)
            return 0;
        int minCode = 0;
        int maxCode = 0;
        XDisplayKeycodes(display, &minCode, &maxCode);
        int perCode = 0;
        KeySym *map =
            XGetKeyboardMapping(display, KeyCode(minCode), maxCode - minCode + 1, &perCode);
        int unused = 0;
        for (int code = maxCode; code >= minCode && unused == 0; --code) {
            const KeySym *syms = map + (code - minCode) * perCode;
            if (std::all_of(syms, syms + perCode, [](KeySym s) { return s == NoSymbol; }))
                unused = code;
        }
        XFree(map);
        if (unused != 0) {
            // Unicode characters have key symbols of their own above 0x1000000.
            KeySym symbol = KeySym(0x1000000 | character);
            XChangeKeyboardMapping(display, unused, 1, &symbol, 1);
            XSync(display, False);
        }
        XCloseDisplay(display);
        return unused;
    }

    // The ids of the shown windows with this title (a regular expression).
    QList<QByteArray> ShownWindows(const QString &title)
    {
        QByteArray out;
        if (OnDisplay(QStringLiteral("xdotool"),
                      {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                       QStringLiteral("--name"), title},
                      &out) != 0)
            return {};
        return out.trimmed().split('\n');
    }

    // A shown window of the program other than its main window; empty when none shows.
    QByteArray DialogWindow()
    {
        const QList<QByteArray> main = ShownWindows(QStringLiteral("^Torva Messenger$"));
        for (const QByteArray &id : ShownWindows(QStringLiteral("."))) {
            if (!main.contains(id))
                return id;
        }
        return {};
    }

    // Pixels of the main button's square in the window's header that are clearly blue, as the
    // install button is and the menu button is not.
    int64_t BlueOfMainButton(const QImage &screen)
    {
        return CountPixels(screen,
                           QRect(kMenuX - 18, kMenuY - 18, 36, 36).translated(window.topLeft()),
                           [](QRgb pixel) { return qBlue(pixel) - qRed(pixel) > 60; });
    }

    // Light pixels in a rectangle of the screen: the display's own background is black, and a
    // window on it is light.
    static int64_t LightOnScreen(const QImage &screen, const QRect &area)
    {
        return CountPixels(screen, area, [](QRgb pixel) { return qGray(pixel) > 200; });
    }

    // The progress bar of an upload in the composer's attachment strip shows.
    bool UploadBarShows()
    {
        const QImage screen = Screen();
        const QPoint bar = window.topLeft() + QPoint(310, 470);
        return screen.rect().contains(bar) && screen.pixel(bar) == qRgb(61, 125, 216);
    }

    // A friend's conversation of three messages, open in the program on the stored session.
    void StartInAConversation()
    {
        service.AddUser({kFriend, "Boris", "Friend", "", 2});
        AddHistory(kFriend, 3, "history ", UnixNow() - 60);
        StoreSession();
        ASSERT_NO_FATAL_FAILURE(StartSignedIn());
        OpenFirstConversation();
    }

    // The connection indicator at the right of the header, left of the window's buttons.
    QRect Indicator() const { return QRect(window.width() - 119 - 34, 10, 34, 44); }
};

// Text with an emoji reaches the service as it stood in the composer, the emoji typed on a
// keyboard that has it on a key, or picked from the emoji button's picker between typed words.
TEST_F(ProgramSession, SendsTextWithEmojiTypedAndPicked)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    ASSERT_NO_FATAL_FAILURE(StartInAConversation());

    // The emoji's key is pressed by its code. Typed as text, the tool would bind the emoji to a
    // spare key for a moment and take it away again, and a program that reads the changed layout
    // after that gets no emoji.
    const int emojiKey = AddKeyFor(U'\U0001F600');
    ASSERT_NE(emojiKey, 0);
    Type(QStringLiteral("see you "));
    Key(QString::number(emojiKey));
    Type(QStringLiteral(" soon"));
    Key(QStringLiteral("Return"));
    EXPECT_TRUE(ServiceGets(kFriend, "see you \xF0\x9F\x98\x80 soon"))
        << service.MessagesOf(kFriend).back().Body;
    GrabScreen(QStringLiteral("session_typed_emoji.png"));

    Type(QStringLiteral("picked "));
    ClickAt(kSmileX, kComposerY);
    // The picker opens above the composer on its first page, the smileys: the first one is
    // clicked once it is drawn.
    ASSERT_TRUE(processEventsUntil([&] {
        return Yellow(Screen(), QRect(kFirstSmileX - 9, kFirstSmileY - 9, 18, 18)) > 60;
    })) << "the picker did not open";
    GrabScreen(QStringLiteral("session_picker.png"));
    ClickAt(kFirstSmileX, kFirstSmileY);
    ASSERT_TRUE(processEventsUntil([&] { return Yellow(Screen(), kComposerText) > 60; }))
        << "the picked emoji did not show in the composer";
    Type(QStringLiteral(" here"));
    Key(QStringLiteral("Return"));
    EXPECT_TRUE(ServiceGets(kFriend, "picked \xF0\x9F\x98\x80 here"))
        << service.MessagesOf(kFriend).back().Body;

    // The long poll brings the service's copies back in place of the sent ones. They are marked
    // as holding emoji, so both emoji stay drawn from the sheet, in colour.
    const size_t polls = service.CountOf("a_check");
    ASSERT_TRUE(processEventsUntil([&] { return service.CountOf("a_check") > polls; }));
    // An emoji of the small sheet is 18 pixels across, most of it yellow.
    EXPECT_TRUE(processEventsUntil([&] {
        return Yellow(Screen(), QRect(252, 120, 446, 330)) >= 2 * 120;
    })) << "the two emoji are not drawn in colour";
    GrabScreen(QStringLiteral("session_picked_emoji.png"));
}

// A photo and a document picked in the file chooser go up to the service's upload servers, and
// the message that follows carries them.
TEST_F(ProgramSession, SendsAPhotoAndADocumentPickedInTheFileChooser)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    const QString photo = QDir(install.Dir()).filePath(QStringLiteral("holiday.png"));
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(QColor(0x30, 0x90, 0x60));
    ASSERT_TRUE(picture.save(photo));
    const QString document = QDir(install.Dir()).filePath(QStringLiteral("notes.txt"));
    {
        QFile file(document);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the notes of the meeting\n");
    }
    ASSERT_NO_FATAL_FAILURE(StartInAConversation());

    struct Case {
        QString Path;
        std::string Kind;       // the upload server the file goes to
        std::string Save;       // the method that keeps the upload
        std::string Attachment; // the kind of attachment the message carries
    };
    const Case cases[] = {{photo, "photo", "photos.saveMessagesPhoto", "\"photo\""},
                          {document, "doc", "docs.save", "\"doc\""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Kind);
        const size_t uploads = service.Uploads().size();
        const size_t saves = service.CountOf(c.Save);
        ClickAt(kAttachX, kComposerY);
        QByteArray chooser;
        ASSERT_TRUE(processEventsUntil([&] { return !(chooser = DialogWindow()).isEmpty(); }));
        GrabScreen(QStringLiteral("session_chooser_%1.png").arg(QString::fromStdString(c.Kind)));
        // The display has no window manager to give the chooser the keyboard as it opens: the
        // user's click on it does.
        ASSERT_EQ(OnDisplay(QStringLiteral("xdotool"),
                            {QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                             QString::fromLatin1(chooser)}),
                  0);
        Type(c.Path);
        Key(QStringLiteral("Return"));
        ASSERT_TRUE(processEventsUntil([&] { return DialogWindow().isEmpty(); }));
        ASSERT_TRUE(FocusWindow());
        // The composer refuses to send while an upload runs: the user waits for its bar to go.
        ASSERT_TRUE(processEventsUntil(
            [&] { return service.CountOf(c.Save) == saves + 1 && !UploadBarShows(); }));
        GrabScreen(QStringLiteral("session_attached_%1.png").arg(QString::fromStdString(c.Kind)));
        Key(QStringLiteral("Return"));
        ASSERT_TRUE(processEventsUntil([&] {
            const std::vector<ServiceMessage> messages = service.MessagesOf(kFriend);
            return !messages.empty() &&
                   messages.back().AttachmentsJson.find(c.Attachment) != std::string::npos;
        })) << first.readAllStandardError().toStdString();
        const std::vector<ServiceUpload> all = service.Uploads();
        ASSERT_EQ(all.size(), uploads + 1);
        EXPECT_EQ(all.back().Kind, c.Kind);
        EXPECT_EQ(QString::fromStdString(all.back().FileName), QFileInfo(c.Path).fileName());
    }
    GrabScreen(QStringLiteral("session_sent_attachments.png"));
}

// Where the desktop offers its own file chooser, the composer's attach button opens it, over the
// program's window, for several files; the file picked there goes up to the service, and no
// chooser of the program's own shows.
TEST_F(ProgramSession, AttachesAFilePickedInTheDesktopsChooser)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    if (!StartSessionBus())
        GTEST_SKIP() << "no dbus-daemon";
    const QString document = QDir(install.Dir()).filePath(QStringLiteral("minutes.txt"));
    {
        QFile file(document);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the minutes of the meeting\n");
    }
    FakeFileChooserPortal portal(bus->Connect(QStringLiteral("portal")), {document});
    ASSERT_TRUE(portal.Start());
    ASSERT_NO_FATAL_FAILURE(StartInAConversation());
    const size_t saves = service.CountOf("docs.save");
    ClickAt(kAttachX, kComposerY);
    ASSERT_TRUE(processEventsUntil([&] { return !portal.calls.isEmpty(); }))
        << "the desktop's chooser was not asked";
    const QDBusMessage call = portal.calls.constFirst();
    EXPECT_EQ(call.member(), QStringLiteral("OpenFile"));
    EXPECT_TRUE(call.arguments().value(0).toString().startsWith(QStringLiteral("x11:")));
    EXPECT_EQ(call.arguments().value(1).toString(), QStringLiteral("Attach files"));
    const QVariantMap options = qdbus_cast<QVariantMap>(call.arguments().value(2));
    EXPECT_TRUE(options.value(QStringLiteral("multiple")).toBool());
    EXPECT_TRUE(options.value(QStringLiteral("modal")).toBool());
    ASSERT_TRUE(processEventsUntil([&] {
        return service.CountOf("docs.save") == saves + 1 && !UploadBarShows();
    })) << first.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromStdString(service.Uploads().back().FileName),
              QStringLiteral("minutes.txt"));
    EXPECT_TRUE(DialogWindow().isEmpty()) << "a chooser of the program's own showed";
    GrabScreen(QStringLiteral("session_portal_attached.png"));
}

// The service lost while the session runs: the header shows the broken connection and the
// program keeps trying by itself; a message sent meanwhile fails after its retries and is marked
// so. When the service is back the long poll brings news again, the failed message goes out
// from its menu, and a new one goes out as typed.
TEST_F(ProgramSession, TheServiceLostAndBackWhileTheSessionRuns)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    ProxyRelay link(ProxyRelay::Direct, ServicePort(service));
    ASSERT_TRUE(ConnectThrough(link.Port()));
    ASSERT_NO_FATAL_FAILURE(StartInAConversation());
    const int64_t healthyMarks = Marks(Screen(), Indicator());

    link.Cut();
    ASSERT_TRUE(
        processEventsUntil([&] { return Marks(Screen(), Indicator()) > healthyMarks + 30; }));
    Type(QStringLiteral("sent while away"));
    Key(QStringLiteral("Return"));
    // The send and the long poll knock again on their own.
    const int knocks = link.Refused();
    ASSERT_TRUE(processEventsUntil([&] { return link.Refused() >= knocks + 3; }));
    EXPECT_GT(Marks(Screen(), Indicator()), healthyMarks + 30);
    WaitForStillWindow();
    GrabScreen(QStringLiteral("session_service_lost.png"));

    link.Restore();
    ASSERT_TRUE(processEventsUntil([&] { return service.HeldPolls() > 0; }));
    EXPECT_FALSE(ServiceHas(kFriend, "sent while away"));
    // The mark goes with the long poll's first answer.
    DeliverFromFriend("good to have you back");
    EXPECT_TRUE(
        processEventsUntil([&] { return Marks(Screen(), Indicator()) <= healthyMarks + 30; }));
    ASSERT_TRUE(WaitForStillWindow()) << "the window kept changing";
    GrabScreen(QStringLiteral("session_service_back.png"));
    // The failed message is the fourth bubble; its menu sends it again.
    ASSERT_NO_FATAL_FAILURE(ChooseFromOwnMessageMenu(QPoint(kFourthBubbleX, kFourthBubbleY), 1));
    EXPECT_TRUE(ServiceGets(kFriend, "sent while away"));
    ClickAt(kViewX, kComposerY);
    Type(QStringLiteral("and this one at once"));
    Key(QStringLiteral("Return"));
    EXPECT_TRUE(ServiceGets(kFriend, "and this one at once"));
    WaitForStillWindow();
    GrabScreen(QStringLiteral("session_service_resent.png"));
    Quit(first);
    EXPECT_EQ(StoredValue(QStringLiteral("SELECT COUNT(*) FROM messages WHERE peer_id = %1 AND "
                                         "body = 'good to have you back'")
                              .arg(kFriend)),
              QStringLiteral("1"));
}

// A newer version offered by the service: the program downloads its installer and checks it,
// the main button turns into the install button, and pressing it starts the installer on the
// program's folder and ends the program, so that the installer can put the new files in place.
TEST_F(ProgramSession, ANewerVersionIsOfferedDownloadedAndInstalled)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    TestCa publisher(QStringLiteral("Torva Update Signing CA"));
    ASSERT_TRUE(PutUiBlocks(
        {{kUpdateAnchorsResId, MakeRootsBlock({{publisher.CommonName(), publisher.CertPem()}})}}));
    // The new version's installer: it waits for the running program to let go of its folder,
    // then puts the new version there.
    const QByteArray script = "#!/bin/sh\n"
                              "lock=\n"
                              "dir=\n"
                              "for arg in \"$@\"; do\n"
                              "  case \"$prev\" in /UPDMUTEX) lock=$arg ;; esac\n"
                              "  case \"$arg\" in /DIR=*) dir=${arg#/DIR=} ;; esac\n"
                              "  prev=$arg\n"
                              "done\n"
                              "flock -w 60 \"$lock\" true || exit 1\n"
                              "printf '1.3.3\\n' > \"$dir/installed-version\"\n"
                              "exit 0\n";
    service.OfferVersion(1, 3, 3);
    service.SetInstaller(
        MakeInstaller(script, 1, 3, 3, 0, publisher.IssueSigner(ExpectedPublisher()))
            .toStdString());
    StoreSession();
    moreEnvironment.insert(QStringLiteral("TORVA_TEST_TEN_MINUTE_JOB_EVERY_S"),
                           QStringLiteral("3"));
    ASSERT_NO_FATAL_FAILURE(StartSignedIn());
    // Before the offer, when the job has not asked yet: the menu button, and no notice at the
    // screen's top right.
    const QImage before = Screen();
    const QRect notices(window.right() + 1, 0, 390, window.top());
    if (service.CountOf("execute.getVerInfo") == 0) {
        EXPECT_LT(BlueOfMainButton(before), 50);
        EXPECT_EQ(LightOnScreen(before, notices), 0);
    }

    // The notice stays while the pointer rests where it shows: a loaded machine may picture the
    // screen more slowly than the notice goes by itself.
    PointAt(notices.center());
    const std::string download = QUrl(UpdateDownloadUrl()).path().toStdString();
    ASSERT_TRUE(processEventsUntil([&] { return service.CountOf(download) >= 1; }));
    // The menu button becomes the install button, and a notice says the update is ready.
    ASSERT_TRUE(processEventsUntil([&] { return BlueOfMainButton(Screen()) > 400; }));
    EXPECT_TRUE(processEventsUntil([&] { return LightOnScreen(Screen(), notices) > 5000; }));
    GrabScreen(QStringLiteral("session_update_ready.png"));
    EXPECT_EQ(service.CountOf("execute.getVerInfo"), 1u);
    EXPECT_FALSE(QFileInfo::exists(install.Dir() + QStringLiteral("/installed-version")));

    ClickAt(kMenuX, kMenuY);
    ASSERT_TRUE(first.waitForFinished(kLeastWaitMs));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    QFile installed(install.Dir() + QStringLiteral("/installed-version"));
    ASSERT_TRUE(processEventsUntil([&] { return installed.exists(); }));
    ASSERT_TRUE(installed.open(QIODevice::ReadOnly));
    EXPECT_EQ(installed.readAll(), "1.3.3\n");
    EXPECT_EQ(service.CountOf(download), 1u);
}

} // namespace
} // namespace torva::test

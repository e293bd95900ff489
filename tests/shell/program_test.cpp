#include "program_fixture.h"

#include "foundation/dpi_metrics.h"
#include "platform/resource_pack.h"

#include <QUrl>

#include <csignal>

namespace torva::test
{
namespace
{

class Program : public ProgramFixture
{
protected:
    // Whether the program's log, which the stored options switch on, shows the service's answer
    // that names kFriend. The program takes the answer in right after it logs it: a message
    // from him that comes later finds him known.
    bool SenderAnswerLogged()
    {
        return TodaysLog().contains(
            QStringLiteral("[users.get] Result: {\"response\":[{\"id\":%1,").arg(kFriend));
    }
};

// The installed program resumes the stored session against the service, keeps polling, and a
// SIGTERM ends it in order with status 0.
TEST_F(Program, ResumesTheStoredSessionAndEndsInOrderOnSigterm)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    StoreSession();
    Launch(first, QStringLiteral("xcb"));
    ASSERT_TRUE(processEventsUntil([&] { return service.HeldPolls() > 0; }))
        << first.readAllStandardError().toStdString();
    EXPECT_EQ(service.CountOf("execute.getAccInfo"), 1u);
    const std::vector<ServiceCall> polls = service.CallsOf("a_check");
    ASSERT_FALSE(polls.empty());
    EXPECT_EQ(polls[0].Param("key"), service.LongPollKey());

    kill(pid_t(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(kLeastWaitMs));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
}

// A hint showing when the program is told to end goes in the program's own order: the program
// still ends with status 0.
TEST_F(Program, EndsInOrderWhileAHintShows)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    StoreSession();
    StartSignedIn();
    // The program's mapped windows: the main window, and the hint window while one shows.
    const auto windows = [&] {
        QByteArray out;
        OnDisplay(QStringLiteral("xdotool"),
                  {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                   QStringLiteral("--pid"), QString::number(first.processId())},
                  &out);
        return out.trimmed().split('\n').size();
    };
    const qsizetype alone = windows();
    // The pointer rests on the main button, which has a hint.
    ASSERT_EQ(OnDisplay(QStringLiteral("xdotool"),
                        {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                         QStringLiteral("--name"), QStringLiteral("^Torva Messenger$"),
                         QStringLiteral("mousemove"), QStringLiteral("--window"),
                         QStringLiteral("%1"), QString::number(kMenuX), QString::number(kMenuY)}),
              0);
    ASSERT_TRUE(processEventsUntil([&] { return windows() > alone; })) << "no hint showed";
    Quit(first);
}

// A second start from the same folder hands over to the running copy and ends at once.
TEST_F(Program, ASecondStartEndsWithinASecond)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    StoreSession();
    // What any start costs on this machine now: one that ends at its first step of the
    // controller, for want of the decoding library (headless, where no box waits for a click).
    const QString decoder = install.DecoderPath();
    ASSERT_TRUE(QFile::rename(decoder, decoder + QStringLiteral(".away")));
    QElapsedTimer clock;
    clock.start();
    Launch(second, QStringLiteral("offscreen"));
    ASSERT_TRUE(second.waitForFinished(kLeastWaitMs));
    const qint64 plainStart = clock.elapsed();
    ASSERT_EQ(second.exitCode(), 1);
    ASSERT_TRUE(QFile::rename(decoder + QStringLiteral(".away"), decoder));

    Launch(first, QStringLiteral("xcb"));
    ASSERT_TRUE(processEventsUntil([&] { return service.HeldPolls() > 0; }));
    // Within a second on an idle machine; on a busy one no slower than twice a plain start, which
    // a hand-over that waited out its time-out would be. The fastest of a few starts is taken, so
    // that a burst of load on a shared machine is not read as a slow hand-over.
    qint64 fastest = std::numeric_limits<qint64>::max();
    for (int attempt = 0; attempt < 3; ++attempt) {
        clock.restart();
        Launch(second, QStringLiteral("xcb"));
        ASSERT_TRUE(second.waitForFinished(kLeastWaitMs));
        fastest = std::min(fastest, clock.elapsed());
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_EQ(first.state(), QProcess::Running);
    }
    EXPECT_LE(fastest, std::max<qint64>(1000, 2 * plainStart)) << plainStart;
    EXPECT_EQ(service.CountOf("execute.getAccInfo"), 1u);

    // Handing over needs no display: a start from a shell without one still reaches the copy.
    QProcessEnvironment headless = install.Environment(QStringLiteral("xcb"), xvfb.Display());
    headless.remove(QStringLiteral("DISPLAY"));
    second.setProcessEnvironment(headless);
    second.start();
    ASSERT_TRUE(second.waitForFinished(kLeastWaitMs));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().constData();
    EXPECT_EQ(first.state(), QProcess::Running);
}

// The running program carries no part of the toolkit's network module, nor what that pulls in
// at every start (the proxy library): a second start reaches it over a plain local socket.
TEST_F(Program, LoadsNoNetworkModuleOfTheToolkit)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    StoreSession();
    Launch(first, QStringLiteral("xcb"));
    ASSERT_TRUE(WindowShows(20000)) << first.readAllStandardError().toStdString();
    QFile maps(QStringLiteral("/proc/%1/maps").arg(first.processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    ASSERT_TRUE(mapped.contains("libQt6Core")) << "not the program's map";
    EXPECT_FALSE(mapped.contains("libQt6Network"));
    EXPECT_FALSE(mapped.contains("libproxy"));
    Launch(second, QStringLiteral("xcb"));
    ASSERT_TRUE(second.waitForFinished(kLeastWaitMs));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
}

// The main window of a signed-in profile maps on the display and stays there while the session
// runs.
TEST_F(Program, ShowsItsWindowForAStoredSession)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    StoreSession();
    Launch(first, QStringLiteral("xcb"));
    ASSERT_TRUE(WindowShows(20000)) << first.readAllStandardError().toStdString();
    ASSERT_TRUE(processEventsUntil([&] { return service.HeldPolls() > 0; }));
    GrabScreen(QStringLiteral("main_window_session.png"));
    EXPECT_EQ(first.state(), QProcess::Running);
}

// Started by the desktop's autostart the window stays hidden; a second start brings it up.
TEST_F(Program, ASecondStartBringsTheHiddenWindowForward)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    StoreSession([] { VeltoOpts->SetCloseMinimize(false); });
    Launch(first, QStringLiteral("xcb"), {QStringLiteral("-startup")});
    // A window that shows comes before the session runs.
    ASSERT_TRUE(processEventsUntil([&] { return service.HeldPolls() > 0; }));
    EXPECT_FALSE(WindowVisible());
    Launch(second, QStringLiteral("xcb"));
    ASSERT_TRUE(second.waitForFinished(kLeastWaitMs));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(WindowShows(5000));
    EXPECT_EQ(first.state(), QProcess::Running);
}

// The global key of the main window brings a hidden window up from wherever the focus is.
TEST_F(Program, TheGlobalKeyBringsTheHiddenWindowUp)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    StoreSession([] {
        VeltoOpts->SetCloseMinimize(false);
        TOptsHotKeys keys = VeltoOpts->Opts.HotKeys;
        keys.MainSwitch = true;
        VeltoOpts->SetHotKeys(keys);
    });
    Launch(first, QStringLiteral("xcb"), {QStringLiteral("-startup")});
    // A window that shows comes before the session runs.
    ASSERT_TRUE(processEventsUntil([&] { return service.HeldPolls() > 0; }));
    EXPECT_FALSE(WindowVisible());
    EXPECT_EQ(OnDisplay(QStringLiteral("xdotool"),
                        {QStringLiteral("key"), QStringLiteral("ctrl+shift+m")}),
              0);
    EXPECT_TRUE(WindowShows(5000));
}

// A message that the long poll brings from a known sender, while the window is not looking at
// its conversation, opens the notification gate. The first message from a sender never seen
// before only makes the program ask the service who it is.
TEST_F(Program, AMessagePushedByTheLongPollOpensTheNotificationGate)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    service.AddUser({kFriend, "Boris", "Friend", "", 2});
    StoreSession([] { VeltoOpts->SetWriteLog(true); });
    Launch(first, QStringLiteral("xcb"));
    ASSERT_TRUE(processEventsUntil([&] { return service.HeldPolls() > 0; }));
    const auto opened = [&](int64_t id) {
        return TodaysLog().contains(
            QStringLiteral("Notify: message %1 of %2").arg(id).arg(kFriend));
    };
    // The gate decides on a message before the program asks who sent it.
    const int64_t unknown = DeliverFromFriend("who is this?");
    ASSERT_TRUE(processEventsUntil([&] { return SenderAnswerLogged(); }))
        << TodaysLog().toStdString();
    EXPECT_FALSE(opened(unknown));
    const int64_t known = DeliverFromFriend("it is Boris");
    EXPECT_TRUE(processEventsUntil([&] { return opened(known); }))
        << "no notification was let through\n"
        << TodaysLog().toStdString();
}

// Without an account the window opens on the login page; a login and password typed there sign
// in, and the session runs with the token the service granted.
TEST_F(Program, SignsInWithAPasswordTypedIntoItsWindow)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    ASSERT_NO_FATAL_FAILURE(StartWithoutAccount());
    ASSERT_NO_FATAL_FAILURE(TypeLogin(QStringLiteral("pass")));
    GrabScreen(QStringLiteral("sign_in_login_page.png"));
    Key(QStringLiteral("Return"));
    ASSERT_TRUE(processEventsUntil([&] { return service.HeldPolls() > 0; }))
        << first.readAllStandardError().toStdString();
    const std::vector<ServiceCall> tokens = service.CallsOf("token");
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].Param("username"), "+79001234567");
    const std::vector<ServiceCall> account = service.CallsOf("execute.getAccInfo");
    ASSERT_FALSE(account.empty());
    EXPECT_EQ(account[0].Param("access_token"), kToken);
    GrabScreen(QStringLiteral("sign_in_done.png"));
}

// A wrong password starts no session and leaves the page to type the password again, which then
// signs in.
TEST_F(Program, AWrongPasswordIsRefusedAndTheRightOneSignsIn)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    ASSERT_NO_FATAL_FAILURE(StartWithoutAccount());
    ASSERT_NO_FATAL_FAILURE(TypeLogin(QStringLiteral("wrong horse")));
    Key(QStringLiteral("Return"));
    ASSERT_TRUE(processEventsUntil([&] { return service.CountOf("token") == 1; }));
    // The refused password is gone and its box has the focus.
    const QRect password = WaitForEmptyBox(2, 1);
    GrabScreen(QStringLiteral("sign_in_wrong_password.png"));
    ASSERT_FALSE(password.isEmpty()) << "the password stayed";
    EXPECT_EQ(service.CountOf("execute.getAccInfo"), 0u);
    EXPECT_EQ(service.HeldPolls(), 0);
    ASSERT_NO_FATAL_FAILURE(TypeIntoBox(password, QStringLiteral("pass")));
    Key(QStringLiteral("Return"));
    ASSERT_TRUE(processEventsUntil([&] { return service.HeldPolls() > 0; }))
        << first.readAllStandardError().toStdString();
    const std::vector<ServiceCall> tokens = service.CallsOf("token");
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0].Param("password"), "wrong horse");
    EXPECT_EQ(tokens[1].Param("password"), "pass");
}

// The road of a signed-in user: the conversation list fills from the service, a click opens a
// conversation with its history, and a message typed into the composer and sent with Return
// reaches the service.
TEST_F(Program, OpensAConversationFromTheListAndSendsAMessage)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    service.AddUser({kFriend, "Boris", "Friend", "", 2});
    for (int i = 0; i < 3; ++i) {
        ServiceMessage message;
        message.PeerId = kFriend;
        message.FromId = i == 1 ? service.SelfId() : kFriend;
        message.Out = i == 1;
        message.Unread = false;
        message.Date = UnixNow() - 3600 + i * 60;
        message.Body = "history line " + std::to_string(i);
        service.AddMessage(message);
    }
    StoreSession();
    ASSERT_NO_FATAL_FAILURE(StartSignedIn());
    ASSERT_TRUE(WaitForRow(0)) << "the list did not show";
    GrabScreen(QStringLiteral("conversation_list.png"));

    ASSERT_NO_FATAL_FAILURE(OpenFirstConversation());
    ASSERT_TRUE(processEventsUntil([&] { return IncomingBubbles(Screen()) == 2; }))
        << "the history did not show";
    GrabScreen(QStringLiteral("conversation_open.png"));

    Type(QStringLiteral("hello from the window"));
    Key(QStringLiteral("Return"));
    const bool sent =
        processEventsUntil([&] { return ServiceHas(kFriend, "hello from the window"); });
    GrabScreen(QStringLiteral("conversation_sent.png"));
    EXPECT_TRUE(sent) << first.readAllStandardError().toStdString();
}

// A message that the long poll brings is shown as a desktop notification by the notification
// server on the session bus, with the sender as its title and the text as its body.
TEST_F(Program, AMessagePushedByTheLongPollIsShownAsADesktopNotification)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    if (!StartSessionBus())
        GTEST_SKIP() << "no dbus-daemon";
    service.AddUser({kFriend, "Boris", "Friend", "", 2});
    StoreSession([] { VeltoOpts->SetWriteLog(true); });
    Launch(first, QStringLiteral("xcb"));
    ASSERT_TRUE(processEventsUntil([&] { return service.HeldPolls() > 0; }));
    // The first message from a sender not met before only makes the program ask who it is. A
    // notification of it would have gone out before the question, and before the next one's.
    DeliverFromFriend("who is this?");
    ASSERT_TRUE(processEventsUntil([&] { return SenderAnswerLogged(); }))
        << TodaysLog().toStdString();
    DeliverFromFriend("it is Boris");
    ASSERT_TRUE(notifications->WaitForCalls(QStringLiteral("Notify"), 1, kLeastWaitMs));
    const QList<QJsonObject> shown = notifications->CallsOf(QStringLiteral("Notify"));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].value(QStringLiteral("summary")).toString(), QStringLiteral("Boris Friend"));
    EXPECT_EQ(shown[0].value(QStringLiteral("body")).toString(), QStringLiteral("it is Boris"));
    // With the sender's picture: Boris has no photo, so the placeholder's, written for toasts.
    const QString image = shown[0]
                              .value(QStringLiteral("hints"))
                              .toObject()
                              .value(QStringLiteral("image-path"))
                              .toObject()
                              .value(QStringLiteral("value"))
                              .toString();
    EXPECT_FALSE(QImage(QUrl(image).toLocalFile()).isNull()) << image.toStdString();
}

// Without a data file it cannot do without, the program says which and ends with status 1.
TEST_F(Program, AMissingDataFileStopsItWithItsMessage)
{
    ASSERT_TRUE(QFile::remove(install.UiDir() + QStringLiteral("/ui.dll")));
    Launch(first, QStringLiteral("offscreen"));
    ASSERT_TRUE(first.waitForFinished(kLeastWaitMs));
    EXPECT_EQ(first.exitCode(), 1);
    EXPECT_EQ(first.readAllStandardError().trimmed().split('\n').last().toStdString(),
              "Oops! Can't load ui.dll!");
    EXPECT_TRUE(service.Calls().empty());
}

// A byte changed inside a small block of ui.dll (a logo, held in memory from the start) makes
// the file as unusable as a missing one: nothing of it is shown, and the program ends the same.
TEST_F(Program, ADamagedUiDllStopsItLikeAMissingOne)
{
    const QString path = install.UiDir() + QStringLiteral("/ui.dll");
    ResourcePack pack;
    ASSERT_TRUE(pack.load(path));
    const QByteArray logo = pack.dataBlock(uint32_t(LogoResId(false)));
    ASSERT_GT(logo.size(), 100);
    ASSERT_LE(logo.size(), ResourcePack::kLargeBlock);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const qsizetype at = file.readAll().indexOf(logo);
    ASSERT_GE(at, 0);
    ASSERT_TRUE(file.seek(at + logo.size() / 2));
    char byte = 0;
    ASSERT_TRUE(file.getChar(&byte));
    ASSERT_TRUE(file.seek(at + logo.size() / 2));
    ASSERT_TRUE(file.putChar(char(byte ^ 0x20)));
    file.close();

    Launch(first, QStringLiteral("offscreen"));
    ASSERT_TRUE(first.waitForFinished(kLeastWaitMs));
    EXPECT_EQ(first.exitCode(), 1);
    EXPECT_EQ(first.readAllStandardError().trimmed().split('\n').last().toStdString(),
              "Oops! Can't load ui.dll!");
    EXPECT_TRUE(service.Calls().empty());
}

} // namespace
} // namespace torva::test

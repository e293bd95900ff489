#include "program_fixture.h"

#include "conversation/message_view.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <optional>

namespace torva::test
{
namespace
{

// The roads a user takes through the running program, each through the real binary against the
// service double, typed and clicked as a user would.
class ProgramRoad : public ProgramFixture
{
protected:
    // The pixels of the icon the program shows in the desktop's tray, as the tray reads them;
    // empty while it shows none.
    QByteArray TrayIcon(FakeDesktop &desktop)
    {
        const QList<QJsonObject> items =
            desktop.CallsOf(QStringLiteral("RegisterStatusNotifierItem"));
        if (items.isEmpty())
            return {};
        if (!trayReader)
            trayReader = bus->Connect(QStringLiteral("tray-reader"));
        QDBusMessage get = QDBusMessage::createMethodCall(
            items.back().value(QStringLiteral("service")).toString(),
            items.back().value(QStringLiteral("path")).toString(),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("IconPixmap");
        const QDBusMessage reply = trayReader->call(get, QDBus::Block, 3000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        const QDBusArgument pixmaps =
            reply.arguments().front().value<QDBusVariant>().variant().value<QDBusArgument>();
        QByteArray pixels;
        pixmaps.beginArray();
        while (!pixmaps.atEnd()) {
            int width = 0;
            int height = 0;
            QByteArray data;
            pixmaps.beginStructure();
            pixmaps >> width >> height >> data;
            pixmaps.endStructure();
            pixels += data;
        }
        pixmaps.endArray();
        return pixels;
    }

    std::optional<QDBusConnection> trayReader;
};

// With two-factor sign-in the service asks for a code after the password: the code page takes
// the code typed into it, and the session starts with the token granted for it.
TEST_F(ProgramRoad, SignsInWithATwoFactorCode)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    service.RequireTwoFactor("40412");
    ASSERT_NO_FATAL_FAILURE(StartWithoutAccount());
    ASSERT_NO_FATAL_FAILURE(TypeLogin(QStringLiteral("pass")));
    Key(QStringLiteral("Return"));
    ASSERT_TRUE(processEventsUntil([&] { return service.CountOf("token") == 1; }));
    // The login page waits for the answer with its boxes shut: the code goes into the code
    // page's one box.
    const QRect code = WaitForEmptyBox(1, 0);
    GrabScreen(QStringLiteral("road_two_factor_page.png"));
    ASSERT_FALSE(code.isEmpty()) << "the code page did not show";
    EXPECT_EQ(service.CountOf("execute.getAccInfo"), 0u);
    ASSERT_NO_FATAL_FAILURE(TypeIntoBox(code, QStringLiteral("40412")));
    Key(QStringLiteral("Return"));
    ASSERT_TRUE(processEventsUntil([&] { return service.HeldPolls() > 0; }))
        << first.readAllStandardError().toStdString();
    const std::vector<ServiceCall> tokens = service.CallsOf("token");
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_FALSE(tokens[0].Has("code"));
    EXPECT_EQ(tokens[1].Param("code"), "40412");
    EXPECT_EQ(tokens[1].Param("password"), "pass");
}

// A sign-in that the service sends to its security check: the program draws the check itself,
// the missing digits typed there confirm it, and the token it ends with starts the session.
TEST_F(ProgramRoad, SignsInThroughTheSecurityCheck)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    service.RequireSecurityCheck("00123");
    ASSERT_NO_FATAL_FAILURE(StartWithoutAccount());
    ASSERT_NO_FATAL_FAILURE(TypeLogin(QStringLiteral("pass")));
    Key(QStringLiteral("Return"));
    ASSERT_TRUE(processEventsUntil([&] { return service.CountOf("security_check") == 1; }));
    // The digits go into the check's one box, not into the login page that waited for it.
    const QRect digits = WaitForEmptyBox(1, 0);
    GrabScreen(QStringLiteral("road_security_check.png"));
    ASSERT_FALSE(digits.isEmpty()) << "the security check did not show";
    EXPECT_EQ(service.HeldPolls(), 0);
    ASSERT_NO_FATAL_FAILURE(TypeIntoBox(digits, QStringLiteral("00123")));
    Key(QStringLiteral("Return"));
    ASSERT_TRUE(processEventsUntil([&] { return service.HeldPolls() > 0; }))
        << first.readAllStandardError().toStdString();
    const std::vector<ServiceCall> account = service.CallsOf("execute.getAccInfo");
    ASSERT_FALSE(account.empty());
    EXPECT_EQ(account[0].Param("access_token"), kToken);
}

// The first sync of a signed-in profile fills the list from the service: its rows show names,
// scrolling to its end asks for the next page, and what came is in the profile after the end.
TEST_F(ProgramRoad, TheFirstSyncFillsTheListPageByPage)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    constexpr int kFriends = 45;
    AddFriends(kFriends);
    StoreSession([] { VeltoOpts->SetCurPts(0); });
    ASSERT_NO_FATAL_FAILURE(StartSignedIn());
    ASSERT_TRUE(WaitForRow(5)) << "the list's first page did not show";
    GrabScreen(QStringLiteral("road_first_sync.png"));
    ASSERT_GE(service.CountOf("execute.getDlgsMore"), 1u);
    const QImage screen = Screen();
    for (int row = 0; row < 6; ++row) {
        SCOPED_TRACE(row);
        EXPECT_GT(InkIn(screen, RowName(row)), 20);
    }

    ClickAt(kListX, 300, QStringLiteral("5"), 40);
    ASSERT_TRUE(processEventsUntil([&] { return service.CountOf("execute.getDlgsMore") >= 2; }));
    // The page is kept a moment after the service answered it: the end waits for that.
    ASSERT_TRUE(
        WaitForStored(QStringLiteral("SELECT COUNT(*) FROM latest"), QString::number(kFriends)));
    Quit(first);
    EXPECT_EQ(StoredValue(QStringLiteral("SELECT COUNT(*) FROM latest")),
              QString::number(kFriends));
    EXPECT_EQ(StoredValue(QStringLiteral("SELECT COUNT(*) FROM users WHERE user_id >= 1000")),
              QString::number(kFriends));
}

// An open conversation shows its newest page; scrolling up past its top asks the service for
// the page before the oldest message shown, and those messages are kept.
TEST_F(ProgramRoad, AConversationPagesBackThroughItsHistory)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    service.AddUser({kFriend, "Boris", "Friend", "", 2});
    AddHistory(kFriend, 150, "line ", UnixNow() - 60);
    StoreSession();
    ASSERT_NO_FATAL_FAILURE(StartSignedIn());
    ASSERT_NO_FATAL_FAILURE(OpenFirstConversation());
    // For the record: the program's memory with its list and one conversation open.
    RecordProperty("resident_kb_conversation_open", std::to_string(ResidentKb(first)));

    // The view shows what the store has and asks the service for the page below it.
    const auto startIds = [&] {
        std::vector<int64_t> ids;
        for (const ServiceCall &call : service.CallsOf("messages.getHistory")) {
            if (call.Has("start_message_id"))
                ids.push_back(std::stoll(call.Param("start_message_id")));
        }
        return ids;
    };
    ASSERT_TRUE(processEventsUntil([&] { return !startIds().empty(); }));
    const int64_t firstStart = startIds().front();
    // The wheel pages back from the page drawn, not from the one message the list brought.
    ASSERT_TRUE(processEventsUntil([&] { return IncomingBubbles(Screen()) >= 3; }))
        << "the history's page did not show";
    processEventsUntil([&] {
        if (startIds().size() < 2)
            ClickAt(kViewX, kViewY, QStringLiteral("4"), 25);
        return startIds().size() >= 2;
    });
    GrabScreen(QStringLiteral("road_paged_back.png"));
    const std::vector<int64_t> starts = startIds();
    ASSERT_GE(starts.size(), 2u);
    // The next page starts at the oldest message the first one brought.
    const int64_t start = starts[1];
    EXPECT_LT(start, firstStart);
    EXPECT_GE(start, firstStart - TViewerHelper::kPageSize + 1);
    // The older page is kept beside the newest one, a moment after the service answered it.
    const QString older = QStringLiteral("SELECT COUNT(*) > 0 FROM messages WHERE peer_id = %1 AND "
                                         "msg_id < %2")
                              .arg(kFriend)
                              .arg(start);
    ASSERT_TRUE(WaitForStored(older, QStringLiteral("1")));
    Quit(first);
    EXPECT_EQ(StoredValue(older), QStringLiteral("1"));
}

// Text typed in the composer reaches the service as typed.
TEST_F(ProgramRoad, SendsTypedText)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    service.AddUser({kFriend, "Boris", "Friend", "", 2});
    AddHistory(kFriend, 3, "history ", UnixNow() - 60);
    StoreSession();
    ASSERT_NO_FATAL_FAILURE(StartSignedIn());
    ASSERT_NO_FATAL_FAILURE(OpenFirstConversation());

    Type(QStringLiteral("see you soon"));
    Key(QStringLiteral("Return"));
    EXPECT_TRUE(ServiceGets(kFriend, "see you soon"))
        << (service.MessagesOf(kFriend).empty() ? std::string()
                                                : service.MessagesOf(kFriend).back().Body);
    GrabScreen(QStringLiteral("road_sent_text.png"));
}

// A message the long poll brings while the user looks elsewhere: a desktop notification, the
// unread count on the tray icon and the launcher; opening the conversation marks it read at the
// service and the count goes.
TEST_F(ProgramRoad, AMessageFromTheLongPollIsAnnouncedCountedAndMarkedRead)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    if (!StartSessionBus())
        GTEST_SKIP() << "no dbus-daemon";
    FakeDesktop desktop(*bus);
    ASSERT_TRUE(desktop.Start());
    service.AddUser({kFriend, "Boris", "Friend", "", 2});
    AddHistory(kFriend, 2, "earlier ", UnixNow() - 600);
    StoreSession();
    ASSERT_NO_FATAL_FAILURE(StartSignedIn());

    ASSERT_TRUE(processEventsUntil([&] { return !TrayIcon(desktop).isEmpty(); }));
    const QByteArray quietIcon = TrayIcon(desktop);

    const int64_t id = DeliverFromFriend("are you there?");
    ASSERT_TRUE(notifications->WaitForCalls(QStringLiteral("Notify"), 1, kLeastWaitMs));
    const QJsonObject shown = notifications->CallsOf(QStringLiteral("Notify")).front();
    EXPECT_EQ(shown.value(QStringLiteral("summary")).toString(), QStringLiteral("Boris Friend"));
    EXPECT_EQ(shown.value(QStringLiteral("body")).toString(), QStringLiteral("are you there?"));
    const auto lastCount = [&]() -> std::pair<qint64, bool> {
        const QList<QJsonObject> updates = desktop.CallsOf(QStringLiteral("Update"));
        if (updates.isEmpty())
            return {-1, false};
        return {updates.back().value(QStringLiteral("count")).toInteger(),
                updates.back().value(QStringLiteral("visible")).toBool()};
    };
    EXPECT_TRUE(processEventsUntil([&] { return lastCount() == std::make_pair(qint64(1), true); }))
        << lastCount().first;
    // The tray's icon carries the count.
    EXPECT_TRUE(processEventsUntil([&] { return TrayIcon(desktop) != quietIcon; }));
    GrabScreen(QStringLiteral("road_unread.png"));
    EXPECT_EQ(service.CountOf("messages.markAsRead"), 0u);

    ASSERT_NO_FATAL_FAILURE(OpenFirstConversation());
    ASSERT_TRUE(processEventsUntil([&] { return service.CountOf("messages.markAsRead") >= 1; }));
    const ServiceCall read = service.CallsOf("messages.markAsRead").front();
    EXPECT_EQ(read.Param("peer_id"), std::to_string(kFriend));
    EXPECT_EQ(read.Param("message_ids"), std::to_string(id));
    EXPECT_TRUE(processEventsUntil([&] { return lastCount() == std::make_pair(qint64(0), false); }))
        << lastCount().first;
    EXPECT_TRUE(processEventsUntil([&] { return TrayIcon(desktop) == quietIcon; }));
}

// Searching from the search box asks the service for matching conversations with the typed
// text.
TEST_F(ProgramRoad, TheSearchBoxSearchesTheService)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    service.AddUser({kFriend, "Boris", "Friend", "", 2});
    AddHistory(kFriend, 2, "earlier ", UnixNow() - 600);
    StoreSession();
    ASSERT_NO_FATAL_FAILURE(StartSignedIn());
    ClickAt(kListX, 85);
    Type(QStringLiteral("Bori"));
    ASSERT_TRUE(processEventsUntil([&] { return service.CountOf("messages.searchDialogs") >= 1; }));
    WaitForStillWindow();
    GrabScreen(QStringLiteral("road_search.png"));
    EXPECT_EQ(service.CallsOf("messages.searchDialogs").back().Param("q"), "Bori");
}

// What a run stored stays for the next: after a message sent and a quit from the main menu, the
// next start shows the conversation from the profile and asks the service only for what lies
// below it.
TEST_F(ProgramRoad, QuitAndStartAgainKeepsEverything)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    service.AddUser({kFriend, "Boris", "Friend", "", 2});
    AddHistory(kFriend, 3, "history ", UnixNow() - 600);
    StoreSession();
    ASSERT_NO_FATAL_FAILURE(StartSignedIn());
    ASSERT_NO_FATAL_FAILURE(OpenFirstConversation());
    Type(QStringLiteral("kept across starts"));
    Key(QStringLiteral("Return"));
    ASSERT_TRUE(ServiceGets(kFriend, "kept across starts"));
    // The program keeps the message under the service's id once the send's answer is in.
    const QString kept = QStringLiteral("SELECT COUNT(*) FROM messages WHERE peer_id = %1 AND "
                                        "body = 'kept across starts'")
                             .arg(kFriend);
    ASSERT_TRUE(WaitForStored(kept, QStringLiteral("1")));
    // Quit from the main menu: its last item.
    ChooseFromMenuAt(kMenuX, kMenuY, QStringLiteral("1"), 1);
    ASSERT_TRUE(first.waitForFinished(kLeastWaitMs));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    EXPECT_EQ(StoredValue(kept), QStringLiteral("1"));
    EXPECT_EQ(StoredValue(
                  QStringLiteral("SELECT COUNT(*) FROM messages WHERE peer_id = %1").arg(kFriend)),
              QStringLiteral("4"));

    // The next start takes the list from the profile: no first sync again.
    const int64_t newest = service.MessagesOf(kFriend).back().Id;
    const size_t pagesBefore = service.CountOf("execute.getDlgsMore");
    const size_t pollsBefore = service.CountOf("a_check");
    Launch(second, QStringLiteral("xcb"));
    ASSERT_TRUE(WindowShows(20000));
    ASSERT_TRUE(processEventsUntil([&] { return service.CountOf("a_check") > pollsBefore; }));
    ASSERT_FALSE(WindowRect().isEmpty());
    EXPECT_TRUE(WaitForRow(0)) << "the stored list did not show";
    GrabScreen(QStringLiteral("road_second_start.png"));
    // The list only asks what lies below the stored conversations.
    const std::vector<ServiceCall> pages = service.CallsOf("execute.getDlgsMore");
    for (size_t i = pagesBefore; i < pages.size(); ++i)
        EXPECT_EQ(pages[i].Param("start_message_id"), std::to_string(newest));
}

// A message of the user's deleted from its menu: the menu's delete item, then the confirmation's
// OK button, and the service deletes it.
TEST_F(ProgramRoad, AMessageIsDeletedFromItsMenu)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    service.AddUser({kFriend, "Boris", "Friend", "", 2});
    AddHistory(kFriend, 3, "history ", UnixNow() - 600);
    const int64_t own = service.MessagesOf(kFriend)[1].Id;
    StoreSession();
    ASSERT_NO_FATAL_FAILURE(StartSignedIn());
    ASSERT_NO_FATAL_FAILURE(OpenFirstConversation());
    // The user's own message is the second bubble, on the right, once the history's page has
    // come. Its menu's last item selects; the one above it deletes.
    ASSERT_NO_FATAL_FAILURE(ChooseFromOwnMessageMenu(QPoint(kOwnBubbleX, kOwnBubbleY), 2,
                                                     QStringLiteral("road_message_menu.png")));
    EXPECT_EQ(service.CountOf("messages.delete"), 0u);
    ASSERT_NO_FATAL_FAILURE(
        ClickOkWhenShown(QPoint(kMsgBoxOkX, kMsgBoxOkY), QStringLiteral("road_delete_confirm.png")));
    ASSERT_TRUE(processEventsUntil([&] { return service.CountOf("messages.delete") >= 1; }));
    EXPECT_EQ(service.CallsOf("messages.delete").front().Param("message_ids"), std::to_string(own));
    EXPECT_TRUE(processEventsUntil([&] { return !ServiceHas(kFriend, "history 1"); }));
    WaitForStillWindow();
    GrabScreen(QStringLiteral("road_deleted.png"));
}

} // namespace
} // namespace torva::test

#include "program_fixture.h"

#include "support/edited_answer.h"

namespace torva::test
{
namespace
{

// The running program under faults of the service, of the process and of its files.
class ProgramFault : public ProgramFixture
{
protected:
    // The red of the marks of a message that failed to send, in the message view where its time
    // would be and on its conversation's row; nothing else in the window is red.
    int64_t FailureMarks(const QImage &screen, const QRect &inWindow)
    {
        return CountPixels(screen, inWindow.translated(window.topLeft()), [](QRgb pixel) {
            return qRed(pixel) > 180 && qGreen(pixel) < 120 && qBlue(pixel) < 120;
        });
    }

    // The message view below the conversation's header, where WindowRect found the window.
    QRect MessageArea() const { return QRect(250, 110, window.width() - 250, 340); }

    // The conversation with Boris opened once in a session, so that its history of three
    // messages is stored; then the program started again, while the service is as `away` leaves
    // it (refusing every connection unless it says otherwise), until its window shows.
    void StartAwayFromAStoredConversation(const std::function<void()> &away = {})
    {
        service.AddUser({kFriend, "Boris", "Friend", "", 2});
        AddHistory(kFriend, 3, "stored line ", UnixNow() - 60);
        StoreSession();
        ASSERT_NO_FATAL_FAILURE(StartSignedIn());
        // The list's page may come after the session started: a click before it finds no row.
        ASSERT_TRUE(WaitForRow(0)) << "the list did not show Boris";
        ClickAt(kListX, kFirstRowY);
        ASSERT_TRUE(processEventsUntil([&] {
            return service.CountOf("messages.getHistory") >= 1 && IncomingBubbles(Screen()) == 2;
        })) << "the history did not show";
        GrabScreen(QStringLiteral("fault_session_conversation.png"));
        Quit(first);

        if (away)
            away();
        else
            service.Refuse();
        QElapsedTimer sinceLaunch;
        sinceLaunch.start();
        Launch(second, QStringLiteral("xcb"));
        ASSERT_TRUE(WindowShows(20000)) << second.readAllStandardError().toStdString();
        windowAfterMs = sinceLaunch.elapsed();
    }

    // How long the window of the last start took to show: what a start costs on this machine
    // now.
    qint64 windowAfterMs = 0;

    // Once the stored list shows, a click opens the conversation with its stored messages.
    void OpenTheStoredConversation()
    {
        ASSERT_TRUE(FocusWindow());
        ASSERT_FALSE(WindowRect().isEmpty());
        ASSERT_TRUE(WaitForRow(0)) << "the stored list did not show";
        ClickAt(kListX, kFirstRowY);
        ASSERT_TRUE(processEventsUntil([&] { return IncomingBubbles(Screen()) == 2; }))
            << "the stored messages did not show";
    }

    // The program started on the stored session while the service answers every call of the
    // method edited; its window shown, taking the keys.
    void StartWithEveryAnswerEdited(const std::string &method, ServiceFault edited)
    {
        StoreSession();
        service.InjectFault(method, std::move(edited), kEveryTime);
        Launch(first, QStringLiteral("xcb"));
        ASSERT_TRUE(WindowShows(20000)) << first.readAllStandardError().toStdString();
        ASSERT_TRUE(FocusWindow());
        ASSERT_FALSE(WindowRect().isEmpty());
    }

    // With one conversation listed, a message from Boris that the service delivers now, which
    // only the long poll brings, shows at once on a row of its own.
    void ExpectALiveMessageOnASecondRow(const QString &grab)
    {
        ASSERT_TRUE(processEventsUntil([&] { return service.HeldPolls() > 0; }))
            << "the long poll did not start";
        ASSERT_TRUE(WaitForStillWindow());
        ASSERT_LE(InkIn(Screen(), RowName(1)), 20) << "a second row before the message came";
        DeliverFromFriend("while the session runs");
        const bool arrived = WaitForRow(1);
        GrabScreen(grab);
        EXPECT_TRUE(arrived) << "the delivered message did not show";
    }

    // Waits until the open conversation's composer, which has the focus, has changed this many
    // times from now where its caret blinks: on and off counted apart, each one seen by a
    // screen that differs there from the one before. The caret blinks every half second on the
    // program's own clock.
    bool CaretBlinked(int times)
    {
        const QRect caret = QRect(300, 458, 30, 30).translated(window.topLeft());
        QImage last = Screen().copy(caret);
        int blinks = 0;
        return processEventsUntil([&] {
            QImage now = Screen().copy(caret);
            blinks += now != last ? 1 : 0;
            last = std::move(now);
            return blinks >= times;
        });
    }

    void ShowWhatTheOpenChatAskedForOffline(bool refusedAsTooManyAtFirst);
};

// The service out of reach at the start: the header shows the broken connection, the program
// tries again by itself, and once the service answers the session runs and the mark goes.
TEST_F(ProgramFault, TheServiceOutOfReachAndBack)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    StoreSession();
    service.InjectFault("execute.getAccInfo", ServiceFault::Drop(), 2);
    Launch(first, QStringLiteral("xcb"));
    ASSERT_TRUE(WindowShows(20000));
    ASSERT_FALSE(WindowRect().isEmpty());
    // The indicator sits at the right of the header, left of the window's buttons.
    const QRect indicator(window.width() - 119 - 34, 10, 34, 44);
    QImage broken;
    EXPECT_TRUE(processEventsUntil([&] {
        broken = Screen();
        return service.CountOf("execute.getAccInfo") >= 1 && Marks(broken, indicator) > 30;
    })) << "calls "
        << service.CountOf("execute.getAccInfo") << ", marks " << Marks(broken, indicator);
    GrabScreen(QStringLiteral("fault_unreachable.png"));
    ASSERT_TRUE(processEventsUntil([&] { return service.HeldPolls() > 0; }))
        << first.readAllStandardError().toStdString();
    EXPECT_EQ(service.CountOf("execute.getAccInfo"), 3u);
    QImage healthy;
    EXPECT_TRUE(processEventsUntil([&] {
        healthy = Screen();
        return Marks(broken, indicator) > Marks(healthy, indicator) + 30;
    })) << Marks(broken, indicator)
        << " " << Marks(healthy, indicator);
    GrabScreen(QStringLiteral("fault_reconnected.png"));
}

// Started again while the service refuses every connection, the program shows the stored
// conversations as soon as its window is there, and a click opens one with its stored messages;
// once the service is back the session starts by itself and a new message arrives in the open
// conversation, which marks it read.
TEST_F(ProgramFault, TheStoredConversationsShowAtOnceWhileTheServiceIsAway)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    AddFriends(4);
    ASSERT_NO_FATAL_FAILURE(StartAwayFromAStoredConversation());
    QElapsedTimer sinceShown;
    sinceShown.start();
    ASSERT_FALSE(WindowRect().isEmpty());
    // The time of the first screen that shows the list: it was there when that screen was taken.
    qint64 listAt = -1;
    ASSERT_TRUE(processEventsUntil([&] {
        const qint64 at = sinceShown.elapsed();
        if (InkIn(Screen(), RowName(0)) <= 20)
            return false;
        listAt = at;
        return true;
    })) << "the stored list did not show";
    // Within a second on an idle machine; on a busy one no slower than the window itself took to
    // come.
    EXPECT_LT(listAt, std::max<qint64>(1000, windowAfterMs)) << windowAfterMs;
    GrabScreen(QStringLiteral("fault_stored_list.png"));
    // Five conversations: the fifth row has its name too.
    EXPECT_GT(InkIn(Screen(), RowName(4)), 20);

    ASSERT_TRUE(FocusWindow());
    ClickAt(kListX, kFirstRowY);
    EXPECT_TRUE(processEventsUntil([&] { return IncomingBubbles(Screen()) == 2; }))
        << "the stored messages did not show";
    GrabScreen(QStringLiteral("fault_stored_conversation.png"));
    EXPECT_EQ(service.CountOf("execute.getAccInfo"), 1u);

    ASSERT_TRUE(service.Resume());
    ASSERT_TRUE(processEventsUntil([&] { return service.HeldPolls() > 0; }))
        << second.readAllStandardError().toStdString();
    // A move of the mouse: the user is at the screen, so what shows counts as read.
    ASSERT_NO_FATAL_FAILURE(PointAt(window.topLeft() + QPoint(kViewX, kViewY)));
    const int64_t id = DeliverFromFriend("live again");
    EXPECT_TRUE(processEventsUntil([&] {
        for (const ServiceCall &call : service.CallsOf("messages.markAsRead"))
            if (call.Param("message_ids") == std::to_string(id))
                return true;
        return false;
    }));
    GrabScreen(QStringLiteral("fault_stored_then_live.png"));
}

// Started while the service refuses every connection, a group chat whose members the store
// lacks is opened: what the header and the list need from the service waits for the session, and
// once it runs the header shows the members' pictures and the list marks the users who are online,
// without waiting for the five-minute job.
TEST_F(ProgramFault, WhatTheOpenChatAskedForOfflineComesWhenTheSessionStarts)
{
    ShowWhatTheOpenChatAskedForOffline(false);
}

// The same when the service, asked for all of it at once beside the session's own start, first
// refuses the chat and the online marks as too many requests: they are asked again.
TEST_F(ProgramFault, WhatTheOpenChatAskedForOfflineComesWhenTheServiceFirstRefusesItAsTooMany)
{
    ShowWhatTheOpenChatAskedForOffline(true);
}

void ProgramFault::ShowWhatTheOpenChatAskedForOffline(bool refusedAsTooManyAtFirst)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    constexpr int64_t kChatId = 7;
    constexpr QRgb kMemberColor = 0xFFC02020;
    const std::string pics = "https://sun1.userapi.com/pics/";
    service.AddPicture("member", PictureOf("JPG", 100, 100, kMemberColor).toStdString());
    std::vector<int64_t> members = {kSelf};
    for (int64_t id = 2001; id <= 2003; ++id) {
        service.AddUser({id, "Member", std::to_string(id), pics + "member", 1});
        members.push_back(id);
    }
    service.AddChat({kChatId, "Reading circle", kSelf, members, ""});
    AddFriends(4);
    AddOwnMessage(ServiceDouble::kChatBase + kChatId, "see you there", UnixNow() - 60);
    // The list from the top: the chat, then the friends from the newest, Number3 first.
    const auto avatarOfRow = [](int row) { return QRect(0, kRowTop + row * kRowHeight, 68, 62); };
    service.SetOnline(kFirstFriend + 3, true);
    service.SetOnline(kFirstFriend + 1, true);
    StoreSession();
    ASSERT_NO_FATAL_FAILURE(StartSignedIn());
    // The list's page may come after the session started: the run ends once it is stored.
    ASSERT_TRUE(WaitForRow(4)) << "the first run's list did not show";
    Quit(first);
    // As a run left it that ended before the chat's members came.
    WithProfile([] {
        ASSERT_TRUE(BaseSQL->Connection.exec("UPDATE chats SET flags=flags&~1, users=NULL;"));
    });

    service.Refuse();
    Launch(second, QStringLiteral("xcb"));
    ASSERT_TRUE(WindowShows(20000)) << second.readAllStandardError().toStdString();
    ASSERT_TRUE(FocusWindow());
    ASSERT_FALSE(WindowRect().isEmpty());
    ASSERT_TRUE(WaitForRow(4)) << "the stored list did not show";
    ClickAt(kListX, kFirstRowY);
    // The header's title shows at once; its look-ups go 200 ms later, while the service is away.
    const QRect headerStrip(250, 63, window.width() - 250, 60);
    const QRect title(320, 70, 150, 24);
    ASSERT_TRUE(processEventsUntil([&] { return InkIn(Screen(), title) > 20; }));
    // The look-ups are due 200 ms after the conversation opened, on the program's own clock,
    // which the composer's caret shows: they have gone by the time it blinked a few times more,
    // however slowly a loaded machine ran the program.
    ASSERT_TRUE(CaretBlinked(4)) << "the composer's caret did not blink";
    const QImage offline = Screen();
    GrabScreen(QStringLiteral("fault_chat_offline.png"));
    EXPECT_EQ(PixelsNear(offline, headerStrip.translated(window.topLeft()), kMemberColor), 0);

    // The pixels of a row's picture that changed since the service was away: its online mark.
    const auto changedInRow = [&](const QImage &now, int row) {
        const QRect area = avatarOfRow(row).translated(window.topLeft()).intersected(now.rect());
        int64_t changed = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                changed += now.pixel(x, y) != offline.pixel(x, y) ? 1 : 0;
        return changed;
    };
    if (refusedAsTooManyAtFirst) {
        service.InjectFault("messages.getChat", ServiceFault::Error(6));
        service.InjectFault("execute.getOnlineInfo", ServiceFault::Error(6));
    }
    ASSERT_TRUE(service.Resume());
    ASSERT_TRUE(processEventsUntil([&] { return service.HeldPolls() > 0; }))
        << second.readAllStandardError().toStdString();
    QImage now;
    const bool complete = processEventsUntil([&] {
        now = Screen();
        return PixelsNear(now, headerStrip.translated(window.topLeft()), kMemberColor) > 200 &&
               changedInRow(now, 1) > 10 && changedInRow(now, 3) > 10;
    });
    GrabScreen(refusedAsTooManyAtFirst ? QStringLiteral("fault_chat_session_refused.png")
                                       : QStringLiteral("fault_chat_session.png"));
    EXPECT_TRUE(complete) << "member pictures "
                          << PixelsNear(now, headerStrip.translated(window.topLeft()), kMemberColor)
                          << ", online marks " << changedInRow(now, 1) << " "
                          << changedInRow(now, 3);
    // Users who are offline keep their rows as they were.
    EXPECT_EQ(changedInRow(now, 2), 0);
    EXPECT_EQ(changedInRow(now, 4), 0);
}

// A token the service revoked during the session: the message being sent fails, the program
// asks for the password again, and after signing in the message's menu sends it with the new
// token.
TEST_F(ProgramFault, ARevokedTokenAsksToSignInAgainAndTheFailedMessageCanBeSent)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    service.AddUser({kFriend, "Boris", "Friend", "", 2});
    AddHistory(kFriend, 3, "old line ", UnixNow() - 600);
    // Without typing notices the message is the first call to meet the revoked token, whenever
    // the keys arrive.
    StoreSession([] { VeltoOpts->SetTypingNotifs(false); });
    Launch(first, QStringLiteral("xcb"));
    ASSERT_TRUE(WindowShows(20000));
    ASSERT_TRUE(processEventsUntil([&] { return service.HeldPolls() > 0; }));
    ASSERT_TRUE(FocusWindow());
    ASSERT_FALSE(WindowRect().isEmpty());
    ASSERT_TRUE(WaitForRow(0)) << "the list did not show";
    const size_t historyAsked = service.CountOf("messages.getHistory");
    ClickAt(kListX, kFirstRowY);
    // The conversation opens with its history asked for and shown; the text goes into its
    // composer, and Return is pressed once it shows there.
    ASSERT_TRUE(processEventsUntil([&] {
        return service.CountOf("messages.getHistory") > historyAsked &&
               IncomingBubbles(Screen()) == 2;
    }));

    ASSERT_TRUE(TypeIntoComposer(QStringLiteral("sent after all")));
    service.RevokeToken();
    Key(QStringLiteral("Return"));
    ASSERT_TRUE(processEventsUntil([&] { return service.CountOf("execute.sendMsg") >= 1; }));
    ASSERT_TRUE(ReachLoginPage());
    GrabScreen(QStringLiteral("fault_revoked.png"));
    EXPECT_FALSE(ServiceHas(kFriend, "sent after all"));

    const size_t pagesBefore = service.CountOf("execute.getDlgsMore");
    ASSERT_NO_FATAL_FAILURE(TypeLogin(QStringLiteral("pass")));
    Key(QStringLiteral("Return"));
    // Signing in again empties the list and fills it from the service: its row is clicked once
    // the new first page has come and the start of its name shows (the loading row's spinner
    // lies right of it).
    ASSERT_TRUE(
        processEventsUntil([&] { return service.CountOf("execute.getDlgsMore") > pagesBefore; }));
    WindowRect();
    const QRect nameStart = kRowName.translated(0, kRowTop).adjusted(0, 0, -55, 0);
    ASSERT_TRUE(processEventsUntil([&] { return InkIn(Screen(), nameStart) > 20; }));
    // The message failed with the session; once the conversation shows it so, its menu sends it
    // again.
    ClickAt(kListX, kFirstRowY);
    EXPECT_TRUE(processEventsUntil([&] {
        const QImage screen = Screen();
        return IncomingBubbles(screen) == 2 && FailureMarks(screen, MessageArea()) > 20;
    }));
    GrabScreen(QStringLiteral("fault_failed_message.png"));
    ASSERT_NO_FATAL_FAILURE(ChooseFromOwnMessageMenu(QPoint(kFourthBubbleX, kFourthBubbleY), 1,
                                                     QStringLiteral("fault_resend_menu.png")));
    const bool sent = processEventsUntil([&] { return ServiceHas(kFriend, "sent after all"); });
    GrabScreen(QStringLiteral("fault_resent.png"));
    ASSERT_TRUE(sent) << first.readAllStandardError().toStdString();
    const std::vector<ServiceCall> sends = service.CallsOf("execute.sendMsg");
    EXPECT_EQ(sends.back().Param("access_token"), service.Token());
}

// Started while the service refuses every connection, a message typed into a stored conversation
// goes out at once instead of waiting for a session: within seconds it shows its failure mark in
// place of its time, and its conversation's row shows one too. It does not go out by itself when
// the service is back; its menu sends it then, with the session's token, and the marks go.
TEST_F(ProgramFault, AMessageSentWhileTheServiceIsAwayFailsAndItsMenuSendsItOnceItIsBack)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    ASSERT_NO_FATAL_FAILURE(StartAwayFromAStoredConversation());
    ASSERT_NO_FATAL_FAILURE(OpenTheStoredConversation());
    const QRect view = MessageArea();
    const QRect row(0, kRowTop, 250, kRowHeight);
    ASSERT_EQ(FailureMarks(Screen(), QRect(QPoint(0, 0), window.size())), 0);

    ASSERT_TRUE(TypeIntoComposer(QStringLiteral("sent while away")));
    Key(QStringLiteral("Return"));
    QImage failed;
    const bool marked = processEventsUntil([&] {
        failed = Screen();
        return FailureMarks(failed, view) > 20 && FailureMarks(failed, row) > 20;
    });
    GrabScreen(QStringLiteral("fault_offline_send_failed.png"));
    ASSERT_TRUE(marked) << "marks in the view " << FailureMarks(failed, view) << ", on the row "
                        << FailureMarks(failed, row);
    // The mark stands where the message's time would, at the bottom right of its bubble.
    EXPECT_GT(FailureMarks(failed, QRect(kFourthBubbleX, kFourthBubbleY - 15, 50, 30)), 20);

    ASSERT_TRUE(service.Resume());
    ASSERT_TRUE(processEventsUntil([&] { return service.HeldPolls() > 0; }))
        << second.readAllStandardError().toStdString();
    EXPECT_EQ(service.CountOf("execute.sendMsg"), 0u);
    EXPECT_GT(FailureMarks(Screen(), view), 20);
    ASSERT_NO_FATAL_FAILURE(ChooseFromOwnMessageMenu(
        QPoint(kFourthBubbleX, kFourthBubbleY), 1, QStringLiteral("fault_offline_resend_menu.png")));
    ASSERT_TRUE(ServiceGets(kFriend, "sent while away"))
        << second.readAllStandardError().toStdString();
    const std::vector<ServiceCall> sends = service.CallsOf("execute.sendMsg");
    EXPECT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends.back().Param("access_token"), service.Token());
    EXPECT_TRUE(processEventsUntil(
        [&] { return FailureMarks(Screen(), QRect(QPoint(0, 0), window.size())) == 0; }));
    GrabScreen(QStringLiteral("fault_offline_send_resent.png"));
}

// Started while the service refuses the session's start, two messages typed into a stored
// conversation go out without waiting for a session. The first one's answer is no JSON: that is a
// failed transfer, so it is sent again, and the second follows it. Both reach the service once,
// in order, and none is left on its way or failed.
TEST_F(ProgramFault, MessagesSentBeforeTheSessionEndWhenAnAnswerIsNoJson)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    ASSERT_NO_FATAL_FAILURE(StartAwayFromAStoredConversation([&] {
        service.InjectFault("execute.getAccInfo", ServiceFault::Error(10), 1000);
        service.InjectFault("execute.sendMsg", ServiceFault::BadJson());
        // The log tells when the program has the answers: it notes each before acting on it.
        WithProfile([] { VeltoOpts->SetWriteLog(true); });
    }));
    ASSERT_NO_FATAL_FAILURE(OpenTheStoredConversation());
    const int64_t emptyComposer = InkIn(Screen(), kComposerText);
    const std::vector<std::string> texts = {"first before the session",
                                            "second before the session"};
    for (const std::string &text : texts) {
        ASSERT_TRUE(TypeIntoComposer(QString::fromStdString(text)));
        Key(QStringLiteral("Return"));
        // The composer empties once the message is queued; the next text goes in after that.
        ASSERT_TRUE(processEventsUntil(
            [&] { return InkIn(Screen(), kComposerText) <= emptyComposer + 20; }));
    }

    const QString answered = QStringLiteral("[execute.sendMsg] Result: ");
    const bool arrived = processEventsUntil(
        [&] { return ServiceHas(kFriend, texts[1]) && TodaysLog().count(answered) == 3; });
    GrabScreen(QStringLiteral("fault_refused_session_sent.png"));
    ASSERT_TRUE(arrived) << TodaysLog().toStdString();
    EXPECT_EQ(TodaysLog().count(QStringLiteral("BAD METHOD JSON RCVD")), 1);
    const std::vector<ServiceMessage> onService = service.MessagesOf(kFriend);
    ASSERT_GE(onService.size(), 2u);
    EXPECT_EQ(onService[onService.size() - 2].Body, texts[0]);
    EXPECT_EQ(onService.back().Body, texts[1]);
    // The first twice: its first answer could not be read.
    EXPECT_EQ(service.CountOf("execute.sendMsg"), 3u);
    EXPECT_EQ(service.HeldPolls(), 0) << "the session started";
    EXPECT_EQ(FailureMarks(Screen(), QRect(QPoint(0, 0), window.size())), 0);
    Quit(second);
    EXPECT_EQ(StoredValue(QStringLiteral("SELECT COUNT(*) FROM mqueue")), QStringLiteral("0"));
}

// The service's procedures put false in place of a part of the account answer that a call
// inside them could not make: the program reads the rest, and the session starts on the one
// answer. The parts of each case, and whether the answer leaves the user to join the program's
// community before the session goes on.
struct AccountAnswerCase {
    const char *Name;
    std::vector<AnswerEdit> Parts;
    bool AsksToJoin;
    // The long-poll server asked for on its own, where the answer did not give it.
    size_t ServersAsked;
};

void PrintTo(const AccountAnswerCase &c, std::ostream *out)
{
    *out << c.Name;
}

const AccountAnswerCase kAccountAnswerCases[] = {
    {"WithoutItsStickersResetMutesAndServer",
     {{{"st"}, "false"}, {{"rc"}, "false"}, {{"ps"}, "false"}, {{"lp"}, "false"}},
     false,
     1},
    {"WithoutItsMembership", {{{"gm"}, "false"}}, true, 0},
};

class ProgramAccountAnswer : public ProgramFault,
                             public ::testing::WithParamInterface<AccountAnswerCase>
{
protected:
    // The user joins where the session's start asks him to: the join page shows its two blue
    // buttons right of the list, and Return goes to its focused one, Join.
    void JoinWhenAsked()
    {
        const QRect page =
            QRect(250, 63, window.width() - 250, window.height() - 63).translated(window.topLeft());
        ASSERT_TRUE(processEventsUntil([&] {
            return PixelsNear(Screen(), page, kButtonBlue) > 2 * 250 * 34;
        })) << "the join page did not show";
        GrabScreen(QStringLiteral("fault_account_join.png"));
        for (int attempt = 0; attempt < 6 && service.CountOf("execute.join") == 0; ++attempt) {
            Key(QStringLiteral("Return"));
            TryUntil([&] { return service.CountOf("execute.join") > 0; }, 3000);
        }
        ASSERT_EQ(service.CountOf("execute.join"), 1u) << "the join page took no key";
    }
};

// Every account answer of the run comes with the case's parts false: the session starts on the
// first (the user who is asked to join joins), the list shows its conversation, and a message
// the service delivers then, which only the long poll brings, shows at once on a row of its own.
TEST_P(ProgramAccountAnswer, TheSessionStartsTheListShowsAndMessagesArriveLive)
{
    const AccountAnswerCase &c = GetParam();
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    service.AddUser({kFriend, "Boris", "Friend", "", 2});
    service.AddUser({kFirstFriend, "Vera", "Older", "", 1});
    AddHistory(kFirstFriend, 2, "earlier ", UnixNow() - 600);
    ASSERT_NO_FATAL_FAILURE(StartWithEveryAnswerEdited("execute.getAccInfo", Edited(c.Parts)));
    if (c.AsksToJoin) {
        ASSERT_NO_FATAL_FAILURE(JoinWhenAsked());
    }

    const bool listed = WaitForRow(0);
    GrabScreen(QStringLiteral("fault_account_%1.png").arg(QLatin1String(c.Name)));
    ASSERT_TRUE(listed) << "the list did not show; account answers asked for "
                        << service.CountOf("execute.getAccInfo");
    ASSERT_NO_FATAL_FAILURE(ExpectALiveMessageOnASecondRow(
        QStringLiteral("fault_account_%1_live.png").arg(QLatin1String(c.Name))));
    EXPECT_EQ(service.CountOf("execute.getAccInfo"), 1u);
    EXPECT_EQ(service.CountOf("messages.getLongPollServer"), c.ServersAsked);
}

INSTANTIATE_TEST_SUITE_P(Parts, ProgramAccountAnswer, ::testing::ValuesIn(kAccountAnswerCases),
                         [](const ::testing::TestParamInfo<AccountAnswerCase> &info) {
                             return std::string(info.param.Name);
                         });

// Every page of the conversation list comes with its users, names and communities false and
// its newest item without its message: the list shows the conversation it can read (under no
// name: the page that had it failed to bring it), the long poll starts, and a message the
// service delivers then brings the other conversation on a row of its own.
TEST_F(ProgramFault, AListPageWithPartsItCouldNotMakeShowsTheRestAndTheLongPollStarts)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    service.AddUser({kFriend, "Boris", "Friend", "", 2});
    service.AddUser({kFirstFriend, "Vera", "Older", "", 1});
    AddHistory(kFirstFriend, 2, "earlier ", UnixNow() - 600);
    AddHistory(kFriend, 1, "the page's newest ", UnixNow() - 60);
    ASSERT_NO_FATAL_FAILURE(StartWithEveryAnswerEdited(
        "execute.getDlgsMore", Edited({{{"users"}, "false"},
                                       {{"names"}, "false"},
                                       {{"groups"}, "false"},
                                       {{"dialogs", "items", "0", "message"}, nullptr}})));

    const bool listed = WaitForRow(0);
    GrabScreen(QStringLiteral("fault_list_page_parts.png"));
    ASSERT_TRUE(listed) << "the list did not show; pages asked for "
                        << service.CountOf("execute.getDlgsMore");
    ASSERT_NO_FATAL_FAILURE(
        ExpectALiveMessageOnASecondRow(QStringLiteral("fault_list_page_parts_live.png")));
    EXPECT_EQ(service.CountOf("execute.getDlgsMore"), 1u);
}

// The program killed at moments of its first sync: each next start opens the profile whole,
// keeps what was stored and goes on, and the end leaves the whole list.
TEST_F(ProgramFault, KilledDuringTheFirstSyncTheNextStartResumes)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    constexpr int kFriends = 40;
    AddFriends(kFriends);
    StoreSession([] { VeltoOpts->SetCurPts(0); });
    // Killed at moments after the first page was asked for, before, while and after it is
    // stored: where each falls on a loaded machine does not matter, since every one must leave
    // the profile whole. The last one waits for the page in the store, told by a name only that
    // page brings: the newest friend renamed himself while the program was away.
    constexpr int kStored = -1;
    for (const int afterMs : {0, 40, 150, kStored}) {
        SCOPED_TRACE(afterMs);
        const size_t pages = service.CountOf("execute.getDlgsMore");
        if (afterMs == kStored)
            service.AddUser({kFirstFriend + kFriends - 1, "Renamed", "Friend", "", 1});
        Launch(first, QStringLiteral("xcb"));
        ASSERT_TRUE(processEventsUntil([&] {
            return service.CountOf("execute.getDlgsMore") > pages;
        })) << first.readAllStandardError().toStdString();
        if (afterMs == kStored)
            ASSERT_TRUE(WaitForStored(
                QStringLiteral("SELECT COUNT(*) FROM users WHERE first_name = 'Renamed'"),
                QStringLiteral("1")));
        else
            processEventsFor(afterMs);
        first.kill();
        ASSERT_TRUE(first.waitForFinished(kLeastWaitMs));
        EXPECT_EQ(StoredValue(QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    }
    Launch(first, QStringLiteral("xcb"));
    ASSERT_TRUE(WindowShows(20000));
    ASSERT_TRUE(processEventsUntil([&] { return service.HeldPolls() > 0; }));
    ASSERT_TRUE(FocusWindow());
    ASSERT_FALSE(WindowRect().isEmpty());
    ASSERT_TRUE(WaitForRow(0)) << "the list did not show";
    // Down the list to its end, which asks for the rest; the end waits for it in the store.
    ClickAt(kListX, 300, QStringLiteral("5"), 40);
    ASSERT_TRUE(
        WaitForStored(QStringLiteral("SELECT COUNT(*) FROM latest"), QString::number(kFriends)));
    Quit(first);
    EXPECT_EQ(StoredValue(QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    EXPECT_EQ(StoredValue(QStringLiteral("SELECT COUNT(*) FROM latest")),
              QString::number(kFriends));
    EXPECT_EQ(StoredValue(QStringLiteral("SELECT COUNT(*) FROM messages")),
              QString::number(kFriends));
}

// A profile file that is no database under the program's key is set aside whole, and the
// program starts on a fresh profile: the sign-in, then a first sync.
TEST_F(ProgramFault, AProfileThatIsNoDatabaseIsSetAsideAndAFreshOneStarts)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    service.AddUser({kFriend, "Boris", "Friend", "", 2});
    AddHistory(kFriend, 2, "old line ", UnixNow() - 600);
    ASSERT_TRUE(QDir().mkpath(install.ProfileDir()));
    const QString profile = install.ProfileDir() + QStringLiteral("/profile.tdb");
    QByteArray noise(64 * 1024, '\0');
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919) >> 3);
    {
        QFile file(profile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(noise);
    }
    Launch(first, QStringLiteral("xcb"));
    ASSERT_TRUE(WindowShows(20000)) << first.readAllStandardError().toStdString();
    ASSERT_TRUE(ReachLoginPage());
    ASSERT_NO_FATAL_FAILURE(TypeLogin(QStringLiteral("pass")));
    Key(QStringLiteral("Return"));
    ASSERT_TRUE(processEventsUntil([&] { return service.HeldPolls() > 0; }));
    ASSERT_TRUE(processEventsUntil([&] { return service.CountOf("execute.getDlgsMore") >= 1; }));
    // The list shows its row once the page is stored.
    ASSERT_FALSE(WindowRect().isEmpty());
    ASSERT_TRUE(WaitForRow(0)) << "the list did not show";
    Quit(first);
    QFile aside(profile + QStringLiteral(".bad"));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), noise);
    EXPECT_EQ(StoredValue(QStringLiteral("SELECT COUNT(*) FROM latest")), QStringLiteral("1"));
}

// A header the engine refuses (here its block holding the schema's format number garbled) is the
// file's own damage: it is set aside like a file that is no database, and the program starts.
TEST_F(ProgramFault, AProfileWithADamagedHeaderIsSetAsideAndTheProgramStarts)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    StoreSession();
    const QString profile = install.ProfileDir() + QStringLiteral("/profile.tdb");
    QByteArray bytes;
    {
        QFile file(profile);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        bytes = file.readAll();
        ASSERT_GT(bytes.size(), 64);
        bytes[40] = char(bytes.at(40) ^ 1);
        ASSERT_TRUE(file.seek(0));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    Launch(first, QStringLiteral("xcb"));
    ASSERT_TRUE(WindowShows(20000)) << first.readAllStandardError().toStdString();
    Quit(first);
    QFile aside(profile + QStringLiteral(".bad"));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), bytes);
    EXPECT_EQ(StoredValue(QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
}

// Told to end while the box that says why it can't start is up, the program ends.
TEST_F(ProgramFault, EndsOnSigtermWhileItSaysWhyItCannotStart)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    const QString profile = install.ProfileDir() + QStringLiteral("/profile.tdb");
    ASSERT_TRUE(QDir().mkpath(profile + QStringLiteral("/inside")));
    Launch(first, QStringLiteral("xcb"));
    ASSERT_TRUE(processEventsUntil([&] {
        return OnDisplay(QStringLiteral("xdotool"),
                         {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                          QStringLiteral("--name"), QStringLiteral("^Torva")}) == 0;
    })) << first.readAllStandardError().toStdString();
    kill(pid_t(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(kLeastWaitMs));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 1);
}

// Any other failure to open the profile keeps it as it is and says why the program ends.
TEST_F(ProgramFault, AProfileThatCannotBeOpenedIsKeptAndTheProgramSaysSo)
{
    const QString profile = install.ProfileDir() + QStringLiteral("/profile.tdb");
    ASSERT_TRUE(QDir().mkpath(profile + QStringLiteral("/inside")));
    Launch(first, QStringLiteral("offscreen"));
    ASSERT_TRUE(first.waitForFinished(kLeastWaitMs));
    EXPECT_EQ(first.exitCode(), 1);
    EXPECT_EQ(first.readAllStandardError().trimmed().split('\n').last().toStdString(),
              "Oops! Can't load profile!");
    EXPECT_TRUE(QFileInfo(profile + QStringLiteral("/inside")).isDir());
    EXPECT_FALSE(QFileInfo::exists(profile + QStringLiteral(".bad")));
    EXPECT_TRUE(service.Calls().empty());
    // The log says why, in the engine's words.
    QString log;
    const QDir folder(install.ProfileDir());
    for (const QString &name : folder.entryList({QStringLiteral("log*.txt")})) {
        QFile file(folder.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            log += QString::fromUtf8(file.readAll());
    }
    EXPECT_TRUE(log.contains(QStringLiteral("can't open ") + profile +
                             QStringLiteral(": 14, unable to open database file")))
        << log.toStdString();
}

} // namespace
} // namespace torva::test

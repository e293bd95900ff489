#include "fake_areas.h"

#include "support/core_harness.h"
#include "support/event_loop.h"
#include "support/private_bus.h"
#include "support/qt_printers.h"

#include "client/exchanger.h"
#include "client/user_cache.h"
#include "controls/mirn_button.h"
#include "controls/mirn_panel.h"
#include "conversation/popup_menus.h"
#include "foundation/identity.h"
#include "foundation/lang_strings.h"
#include "foundation/message_bus.h"
#include "foundation/text_utils.h"
#include "platform/message_target.h"
#include "shell/controller.h"
#include "shell/main_window.h"
#include "shell/new_message_gate.h"
#include "shell/taskbar_helper.h"
#include "shell/tray_helper.h"
#include "shell/window_geometry.h"
#include "store/base_sql.h"
#include "store/velto_opts.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QStyle>
#include <QTest>
#include <QWindow>

namespace torva::test
{
namespace
{

// The real main window on the program's controller, its areas played by logging fakes.
class MainWindowFixture : public ::testing::Test, public CoreHarness
{
protected:
    void SetUp() override
    {
        withWindow = false;
        ASSERT_TRUE(Start()) << fatalText.toStdString();
        window = std::make_unique<TfrmVelto>();
        frmVelto = window.get();
        window->ApplySkin();
        window->ApplyLanguage();
        TMainWindowAreas &a = window->Areas;
        a.Dialogs = std::make_unique<FakeDialogs>(log);
        a.DlgInfo = std::make_unique<FakeDlgInfo>(log);
        a.Viewer = std::make_unique<FakeViewer>(log);
        a.Editor = std::make_unique<FakeEditor>(log);
        a.AttachHelper = std::make_unique<FakeAttach>(log);
        a.Finder = std::make_unique<FakeFinder>(log);
        a.Smiles = std::make_unique<FakeSmiles>(log);
        a.MsgBox = std::make_unique<FakeMsgBox>(log);
        a.SignBox = std::make_unique<FakeSignBox>(log);
        a.AuthHelper = std::make_unique<FakeAuth>(log);
        a.ConInfo = std::make_unique<FakeConInfo>(log);
        a.Toasts = std::make_unique<FakeToasts>(log);
        a.Tray = std::make_unique<FakeTray>(log);
        a.Sound = std::make_unique<FakeSound>(log);
        a.Settings = std::make_unique<FakeSettings>(log);
        a.PhotoViewer = std::make_unique<FakePhotoViewer>(log);
        // What the window asks of the controller is recorded here instead.
        VeltoWork.GetHostWnd = [this] { return host.handle(); };
        // A menu is dismissed unless a test chooses from it.
        SetMenuChooser([](QMenu &, const QPoint &) { return 0; });
    }

    void TearDown() override
    {
        SetMenuChooser({});
        frmVelto = nullptr;
        window.reset();
        VeltoWork.MsgBoxKind = 0;
        VeltoWork.GetHostWnd = [] { return frmMain ? frmMain->Handle() : TWndHandle(0); };
    }

    FakeDialogs &Dialogs() { return static_cast<FakeDialogs &>(*window->Areas.Dialogs); }
    FakeViewer &Viewer() { return static_cast<FakeViewer &>(*window->Areas.Viewer); }
    FakeDlgInfo &DlgInfo() { return static_cast<FakeDlgInfo &>(*window->Areas.DlgInfo); }
    FakeTray &Tray() { return static_cast<FakeTray &>(*window->Areas.Tray); }

    // A message of the conversation with kPeer as the store keeps it.
    int64_t StoreMessage(int64_t id, uint32_t flags, int64_t chatId = 0)
    {
        TMessageVK msg;
        msg.Id = id;
        msg.UserId = kPeer;
        msg.ChatId = chatId;
        msg.Date = 1700000000;
        msg.Flags = flags;
        msg.Body = QStringLiteral("hello there");
        EXPECT_TRUE(BaseSQL->SaveMessage(id, msg));
        return id;
    }

    void KnowSender()
    {
        TUserVK user;
        user.Id = kPeer;
        user.FirstName = QStringLiteral("Boris");
        Exchanger->UserCache->PutUser(user);
    }

    static constexpr int64_t kPeer = 200;
    static inline const QString kDesktopId = QStringLiteral("com.torva.messengerTEST0001");

    CallLog log;
    std::unique_ptr<TfrmVelto> window;
    std::vector<std::pair<uint32_t, uint64_t>> toHost;
    MessageTarget host{[this](AppMessage &m) {
        toHost.emplace_back(m.Msg, m.WParam);
        return int64_t(0);
    }};
};

// Each application message and what the window makes of it: the calls on its areas, in order.
TEST_F(MainWindowFixture, DispatchesEachApplicationMessageToItsAreas)
{
    struct Row {
        uint32_t Msg;
        uint64_t WParam;
        int64_t MsgPeer;
        int64_t MsgParam;
        CallLog Calls;
    };
    const uint64_t replayedKey = (uint64_t(0x1F600) << 32) | (uint64_t(4) << 16) | 'A';
    const std::vector<Row> rows = {
        {AM_SHOWSIGNBOX,
         3,
         0,
         0,
         {"Auth.ClosePages()", "SignBox.ShowButtons(1)", "SignBox.Show(3)"}},
        {AM_SIGNEDIN, 0, 0, 0, {"Auth.ClosePages()", "SignBox.Hide()"}},
        {AM_SIGNBOXACTION, 1, 0, 0, {"SignBox.ShowButtons(0)", "Auth.ShowLoginPage()"}},
        {AM_SIGNBOXACTION, 7, 0, 0, {"SignBox.ShowButtons(0)"}},
        {AM_CLOSEMSGBOX, 0, 0, 0, {"MsgBox.Close()"}},
        {AM_MSGBOXCONFIRMED, 4, 0, 0, {"Dialogs.MsgBoxConfirmed(4)", "Viewer.MsgBoxConfirmed(4)"}},
        {AM_CONNECTIONSTATE, 0x102, 0, 0, {"ConInfo.SetState(2)"}},
        {AM_SIGNBOXVISIBLE, 1, 0, 0, {"Viewer.SetOverlayPaused(1)"}},
        {AM_AVATARCHANGED,
         0,
         77,
         0,
         {"Dialogs.AvatarChanged(77)", "DlgInfo.AvatarChanged(77)", "Viewer.AvatarChanged(77)",
          "Finder.AvatarChanged(77)", "Toasts.AvatarChanged(77)"}},
        {AM_DIALOGSLOADING, 1, 0, 0, {"Dialogs.SetLoading(1)"}},
        {3039, 0, 0, 0, {}},
        {AM_CHECKLOADDIALOGS, 0, 0, 0, {"Dialogs.CheckLoadMore()"}},
        {AM_SELECTDIALOG, 0, 42, 0, {"Dialogs.SelectDialog(42,1)"}},
        {AM_RELOADDIALOG, 0, 42, 0, {"Dialogs.ReloadDialog(42)"}},
        {AM_REFRESHHEADER, 1, 0, 0, {"DlgInfo.SetPeer(0,1)"}},
        {AM_CHECKLOADMESSAGES, 0, 0, 0, {"Viewer.CheckLoadMore()"}},
        {AM_BACKGROUNDCHANGED, 1, 0, 0, {"Viewer.BackgroundChanged(1)"}},
        {AM_DEFAULTAVATARSCHANGED, 0, 0, 0, {"Dialogs.Repaint()", "DlgInfo.Repaint()"}},
        {AM_TYPINGANIMATION, 0, 0, 0, {"DlgInfo.SetTypingAnimation(0)"}},
        {AM_FOCUSEDITOR,
         replayedKey,
         0,
         0,
         {"Editor.FocusEditor(" + std::to_string(replayedKey) + ")"}},
        {AM_VIEWERKEY, 0x40026, 0, 0, {"Viewer.ScrollByKey(262182)"}},
        {AM_HIDEPICKER, 0, 0, 0, {"Smiles.Hide()"}},
        {AM_EMOJIPICKED, 0, 0, 0, {"Editor.InsertEmoji(128512)"}},
        {AM_HEADERCOMMAND, 5, 0, 0, {"Viewer.ExecuteHeaderCommand(5)"}},
        {AM_HIDEATTACHER, 0, 0, 0, {"Attach.StopAnimation()"}},
        {AM_ATTACHMENTSCHANGED, 0, 0, 0, {"Attach.Repaint()"}},
        {AM_ATTACHMENTREMOVED, 0, 0, 0, {"Attach.UpdateStrip()"}},
        {AM_SEARCHSTARTED, 0, 0, 0, {"Finder.ShowList()", "Dialogs.HideList()"}},
        {AM_SEARCHENDED, 0, 0, 0, {"Dialogs.ShowList()", "Finder.HideList()"}},
        {AM_SEARCHRESULTCHOSEN, 0, 42, 0, {"Dialogs.OpenDialog(42)"}},
        {AM_TOASTCLOSED, 0, 0, 0, {"Toasts.PurgeClosed()"}},
        {AM_PLAYSOUND, 0x303, 0, 0, {"Sound.Play(3)"}},
        {AM_PAUSEOVERLAY, 1, 0, 0, {"Viewer.SetOverlayPaused(1)"}},
        {AM_PAUSEOVERLAY, 0, 0, 0, {"Viewer.SetOverlayPaused(0)"}},
        {AM_PAUSEOVERLAY, 2, 0, 0, {}},
        {AM_SETTINGSCLOSED, 0, 0, 0, {"Settings.FreeForm()"}},
        {AM_VIEWOPTIONSCHANGED, 0, 0, 0, {"Viewer.ApplyViewOptions()"}},
        {AM_FLOATINGDATECHANGED, 0, 0, 0, {"Viewer.UpdateFloatingDate()"}},
        {AM_MESSAGERESENT, 0, 42, 9000000001, {"Dialogs.MarkResending(9000000001,42)"}},
        {AM_SIGNBOXBUTTONS, 1, 0, 0, {"SignBox.SetButtonsEnabled(1)"}},
        {AM_PICKERDONE, 0, 0, 0, {"Smiles.Hide()"}},
        {AM_STICKERPACKSCHANGED, 0, 0, 0, {"Smiles.PacksChanged()"}},
        {AM_PACKICONLOADED, 0, 0, 0, {"Smiles.RepaintPackTabs()"}},
        {AM_STICKERLOADED, 0, (int64_t(1) << 32) | 55, 7, {"Smiles.StickerLoaded(7,55)"}},
        {AM_MUTECHANGED,
         0,
         0,
         0,
         {"Dialogs.Repaint()", "DlgInfo.Repaint()", "Dialogs.UpdateUnreadCounters()"}},
        {AM_REPLYLAST, 0, 0, 0, {"Viewer.ReplyToLastMessage()"}},
        {AM_PHOTOVIEWERCLOSED, 0, 0, 0, {"PhotoViewer.FreeClosedForm()"}},
        {AM_PHOTOVIEWERCLOSED + 1, 0, 0, 0, {}},
        {0x7FFF, 0, 0, 0, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Msg);
        log.clear();
        VeltoWork.MsgPeer = row.MsgPeer;
        VeltoWork.MsgParam = row.MsgParam;
        SendToMainWnd(row.Msg, row.WParam);
        EXPECT_EQ(log, row.Calls);
    }
}

// Messages of the application range that are not the program's own, and everything while the
// program closes, reach no area.
TEST_F(MainWindowFixture, ForeignAndLateMessagesReachNoArea)
{
    const TWndHandle handle = window->Handle();
    SendAppMessage(handle, AppMessage{AM_CHECKLOADDIALOGS, 0, VeltoWork.MsgCookie + 1, {}});
    VeltoWork.Closing = true;
    SendToMainWnd(AM_CHECKLOADDIALOGS, 0);
    VeltoWork.Closing = false;
    EXPECT_TRUE(log.empty());
    SendToMainWnd(AM_CHECKLOADDIALOGS, 0);
    EXPECT_EQ(log, CallLog{"Dialogs.CheckLoadMore()"});
}

// A missing area is skipped; rows that need several areas wait for all of them, except the own
// user's picture, which the window draws itself.
TEST_F(MainWindowFixture, RowsSkipAreasThatDoNotExist)
{
    window->Areas.Toasts.reset();
    window->Areas.SignBox.reset();
    for (uint32_t msg : {AM_AVATARCHANGED, AM_SHOWSIGNBOX, AM_SIGNEDIN, AM_SIGNBOXACTION,
                         AM_SIGNBOXRESIZE, AM_SIGNBOXBUTTONS, AM_UPDATEREADY})
        SendToMainWnd(msg, 1);
    EXPECT_TRUE(log.empty());
    window->Areas = TMainWindowAreas();
    for (uint32_t msg = AM_SAVEPLACEMENT; msg <= AM_PHOTOVIEWERCLOSED; ++msg) {
        if (msg != AM_SHOWMAINWINDOW && msg != AM_SHOWMSGBOX && msg != AM_HOTKEYSCHANGED)
            SendToMainWnd(msg, 1);
    }
}

// The message-box panel disables the whole window except for the forward-target box, which
// leaves the conversation list usable.
TEST_F(MainWindowFixture, AMessageBoxDisablesWhatItCovers)
{
    SendToMainWnd(AM_MSGBOXSHOWN, 1);
    EXPECT_FALSE(window->PanelRight->isEnabled());
    EXPECT_TRUE(window->PanelLeft->isEnabled());
    SendToMainWnd(AM_MSGBOXCLOSED, 1);
    SendToMainWnd(AM_MSGBOXSHOWN, 7);
    EXPECT_FALSE(window->PanelContainer->isEnabled());
    SendToMainWnd(AM_MSGBOXCLOSED, 7);
    EXPECT_TRUE(window->PanelContainer->isEnabled());
    EXPECT_TRUE(window->PanelRight->isEnabled());
}

// While the sign box shows, the list and the chat take no input, but the main button still opens
// the main menu (its settings may be needed to reach the service); afterwards all works again.
TEST_F(MainWindowFixture, TheSignBoxLeavesOnlyTheMainMenuUsable)
{
    int menus = 0;
    SetMenuChooser([&](QMenu &, const QPoint &) {
        ++menus;
        return 0;
    });
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 30000));
    // A control of the list's area holds the keys (the fake list has none of its own).
    QLineEdit inList(window->PanelContDlgs);
    inList.show();
    inList.setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(inList.hasFocus());
    SendToMainWnd(AM_SIGNBOXVISIBLE, 1);
    EXPECT_TRUE(window->BtnMain->isEnabled());
    // The keys leave the pane with the control that had them, also past the main button, so that
    // Return answers the sign box.
    EXPECT_FALSE(window->PanelLeft->isAncestorOf(QApplication::focusWidget()))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                        : "none");
    for (QWidget *covered : std::initializer_list<QWidget *>{
             window->PanelContDlgs, window->EditSrch, window->PanelContChat})
        EXPECT_FALSE(covered->isEnabled()) << covered->metaObject()->className();
    QTest::mouseClick(window->BtnMain, Qt::LeftButton, {}, window->BtnMain->rect().center());
    EXPECT_EQ(menus, 1);
    // Tab walks the sign box's buttons and never reaches the main button, so that Return always
    // answers the sign box.
    window->PanelSignBox->show();
    const auto tabReaches = [&](QWidget *target) {
        bool reached = false;
        for (int i = 0; i < 12; ++i) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget()
                                                        : static_cast<QWidget *>(window.get()),
                            Qt::Key_Tab);
            reached = reached || QApplication::focusWidget() == target;
        }
        return reached;
    };
    EXPECT_FALSE(tabReaches(window->BtnMain));
    EXPECT_TRUE(tabReaches(window->BtnSignOK));

    SendToMainWnd(AM_SIGNBOXVISIBLE, 0);
    window->PanelSignBox->hide();
    for (QWidget *again : std::initializer_list<QWidget *>{window->PanelContDlgs, window->EditSrch,
                                                           window->PanelContChat, window->BtnMain})
        EXPECT_TRUE(again->isEnabled()) << again->metaObject()->className();
    EXPECT_TRUE(tabReaches(window->BtnMain));
}

// A box shown while the window sits hidden or minimized brings the window back first.
TEST_F(MainWindowFixture, AMessageBoxBringsTheWindowBack)
{
    window->hide();
    SendToMainWnd(AM_SHOWMSGBOX, 5);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
    EXPECT_EQ(log.back(), "MsgBox.Show(5)");
}

// The first announcement of a ready installer turns the main button into the install button
// and tells the user once; a second changes nothing.
TEST_F(MainWindowFixture, AnInstallerIsAnnouncedOnce)
{
    SendToMainWnd(AM_UPDATEREADY, 0);
    SendToMainWnd(AM_UPDATEREADY, 0);
    EXPECT_TRUE(window->InUpdateMode());
    EXPECT_EQ(log, CallLog{"Toasts.ShowInfo(Torva Messenger)"});
}

// The main button and F1 open the main menu below the button's right edge and carry out the
// chosen command; while an installer waits the button installs it instead of opening a menu.
TEST_F(MainWindowFixture, MainMenuCarriesOutTheChosenCommand)
{
    int32_t choice = 0;
    int shown = 0;
    QPoint shownAt;
    bool shareEnabled = false;
    SetMenuChooser([&](QMenu &menu, const QPoint &at) {
        ++shown;
        shownAt = at;
        for (const QAction *action : menu.actions()) {
            if (action->data().toInt() == 3)
                shareEnabled = action->isEnabled();
        }
        return choice;
    });
    // The settings window opens across the middle of the whole window, not of the chat area
    // beside the list, with its top where the chat area begins.
    window->move(40, 30);
    const QRect frame = window->frameGeometry();
    const int chatTop =
        window->PanelHeadRight->mapToGlobal(QPoint(0, window->PanelHeadRight->height())).y();
    struct Row {
        int32_t Choice;
        std::string Call;
    };
    const Row rows[] = {
        {0, ""},
        {1, "Settings.ShowAt(" + std::to_string(frame.left() + frame.width() / 2) + "," +
                std::to_string(chatTop) + ")"},
        {3, "MsgBox.Show(9)"},
        {4, "MsgBox.Show(7)"},
    };
    AccData.User.Id = kSelf;
    for (const Row &row : rows) {
        log.clear();
        choice = row.Choice;
        window->BtnMainClick();
        if (!row.Call.empty())
            EXPECT_TRUE(!log.empty() && log.back() == row.Call)
                << row.Choice << ": " << (log.empty() ? std::string() : log.back());
        else
            EXPECT_TRUE(log.empty());
    }
    EXPECT_EQ(shown, 4);
    EXPECT_TRUE(shareEnabled);
    EXPECT_TRUE(VeltoWork.MsgBoxText.endsWith(GetRecommendText(false)));
    AccData.User.Id = 0;
    window->BtnMainClick();
    EXPECT_FALSE(shareEnabled);
    const QPoint corner =
        window->BtnMain->mapToGlobal(QPoint(window->BtnMain->width(), window->BtnMain->height()));
    // Right-aligned: the menu ends at the corner.
    EXPECT_EQ(shownAt.y(), corner.y());
    EXPECT_LT(shownAt.x(), corner.x());

    choice = 0;
    QTest::keyClick(window.get(), Qt::Key_F1);
    EXPECT_EQ(shown, 6);

    SendToMainWnd(AM_UPDATEREADY, 0);
    window->BtnMainClick();
    EXPECT_EQ(shown, 6);
    EXPECT_FALSE(window->InUpdateMode());
}

// The recommendation confirmed in its box is posted on the user's wall within a session only;
// without one nothing is posted and the user hears why: an account that is stored but not
// connected is told that the server can't be reached, a program with no account that the user
// is not signed in.
TEST_F(MainWindowFixture, TheRecommendationIsPostedOnlyWithinASession)
{
    const TProcShowAlert savedAlert = VeltoWork.ShowAlert;
    std::vector<QString> alerts;
    VeltoWork.ShowAlert = [&](const QString &text, bool) { alerts.push_back(text); };
    struct Case {
        const char *Name;
        bool Ready;
        bool Account;
        std::vector<QString> Told;
    };
    const Case cases[] = {
        {"account stored, not connected", false, true, {LangText(176)}},
        {"no account", false, false, {LangText(263)}},
        {"session ready", true, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        VeltoOpts->SetUserId(c.Account ? 100 : 0);
        VeltoOpts->SetAccessToken(c.Account ? QStringLiteral("t0ken") : QString());
        VeltoWork.SessionReady = c.Ready;
        alerts.clear();
        SendToMainWnd(AM_MSGBOXCONFIRMED, 9);
        EXPECT_EQ(alerts, c.Told);
    }
    VeltoWork.ShowAlert = savedAlert;
    // A post the first cases let out went before the last case's, and has reached the service
    // by the time the program has that one's answer.
    ASSERT_TRUE(RunUntil([&] { return AnswersTo("wall.post") >= 1; }));
    EXPECT_EQ(service->CountOf("wall.post"), 1u);
    VeltoWork.SessionReady = false;
    VeltoOpts->SetUserId(0);
    VeltoOpts->SetAccessToken(QString());
}

// The progress record of an upload goes with its message on every road: read by the window,
// dropped while the program closes, or posted after the window is gone.
TEST_F(MainWindowFixture, TheUploadProgressRecordIsReleasedOnEveryRoad)
{
    auto record = std::make_shared<TUploadProgress>();
    const std::weak_ptr<TUploadProgress> watch = record;
    PostToMainWnd(AM_UPLOADPROGRESS, 0, TUploadProgress{kPeer, 5, 40});
    PostToMainWnd(AM_UPLOADPROGRESS, 0, record);
    ASSERT_TRUE(handlePostedMessages());
    EXPECT_EQ(watch.use_count(), 1);

    VeltoWork.Closing = true;
    PostToMainWnd(AM_UPLOADPROGRESS, 0, record);
    ASSERT_TRUE(handlePostedMessages());
    VeltoWork.Closing = false;
    EXPECT_EQ(watch.use_count(), 1);

    const TWndHandle gone = window->Handle();
    frmVelto = nullptr;
    window.reset();
    EXPECT_FALSE(
        PostAppMessage(gone, AppMessage{AM_UPLOADPROGRESS, 0, VeltoWork.MsgCookie, record}));
    record.reset();
    EXPECT_TRUE(watch.expired());
}

// A new message goes to the list, then the view; the gate decides on the notification; the
// record lives on only where the view took it.
TEST_F(MainWindowFixture, ANewMessageReachesListAndViewAndTheGate)
{
    VeltoWork.SessionReady = true;
    KnowSender();
    struct Case {
        const char *Name;
        uint32_t Flags;
        bool ViewTakes;
        bool Notified;
    };
    int64_t id = 500;
    for (const Case c :
         {Case{"incoming", 0x2, false, true}, Case{"taken by the view", 0x2, true, true},
          Case{"outgoing", 0x3, false, false}, Case{"chat service", 0x42, false, false}}) {
        SCOPED_TRACE(c.Name);
        log.clear();
        Viewer().takes = c.ViewTakes;
        Viewer().taken.clear();
        StoreMessage(++id, c.Flags);
        window->NewMessage(id);
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log[0], "Dialogs.AddNewMessage(" + std::to_string(id) + ")");
        EXPECT_EQ(log[1], "Viewer.AddNewMessage(" + std::to_string(id) + ")");
        EXPECT_EQ(log.back() == "Toasts.ShowMessage(200,200,hello there)", c.Notified);
        EXPECT_EQ(Viewer().taken.size(), c.ViewTakes ? 1u : 0u);
    }
    log.clear();
    window->NewMessage(9999);
    EXPECT_TRUE(log.empty());
}

// The sender of a message the user has never met gets no notification, now or later.
TEST_F(MainWindowFixture, AnUnknownSenderIsNotNotified)
{
    VeltoWork.SessionReady = true;
    window->NewMessage(StoreMessage(600, 0x2));
    EXPECT_EQ(log.back(), "Viewer.AddNewMessage(600)");
    ASSERT_TRUE(handlePostedMessages());
    EXPECT_NE(std::find(toHost.begin(), toHost.end(),
                        std::make_pair(uint32_t(AC_FETCHUSERS), uint64_t(0))),
              toHost.end());
}

// The list knows the peer has read past a message just sent: the stored copy loses its unread
// mark as well, and the view gets the corrected record.
TEST_F(MainWindowFixture, ASentMessageReadPastIsStoredRead)
{
    StoreMessage(700, 0x3);
    Dialogs().readPast = true;
    window->MessageSent(9000000001, kPeer, 700);
    EXPECT_EQ(log.back(), "Viewer.ConfirmSentMessage(9000000001,200,700,1)");
    TMessageVK stored;
    ASSERT_TRUE(BaseSQL->GetMessage(700, stored, false, false));
    EXPECT_EQ(stored.Flags & 0x2, 0u);
}

// Opening a conversation: the header first, then those who read it from the header; the
// notification of the conversation is taken back. Closing hides the chat and takes nothing back.
TEST_F(MainWindowFixture, OpeningAConversationTellsTheHeaderFirst)
{
    VeltoWork.MsgPeer = kPeer;
    SendToMainWnd(AM_OPENCONVERSATION, 0);
    EXPECT_EQ(log, (CallLog{"DlgInfo.SetPeer(200,0)", "Viewer.ConversationChanged()",
                            "Editor.ConversationChanged()", "Attach.ConversationChanged()",
                            "Toasts.RemoveToastsOf(200)"}));
    EXPECT_TRUE(window->PanelContChat->isVisibleTo(window.get()));
    log.clear();
    VeltoWork.MsgPeer = 0;
    SendToMainWnd(AM_OPENCONVERSATION, 0);
    EXPECT_EQ(log, (CallLog{"DlgInfo.SetPeer(0,0)", "Viewer.ConversationChanged()",
                            "Editor.ConversationChanged()", "Attach.ConversationChanged()"}));
    EXPECT_FALSE(window->PanelContChat->isVisibleTo(window.get()));
}

// A clicked notification opens its conversation (cancelling a box) only during a session, and
// only for a click.
TEST_F(MainWindowFixture, AClickedNotificationOpensItsConversation)
{
    struct Case {
        const char *Name;
        uint8_t Kind;
        uint8_t Reason;
        bool Ready;
        CallLog Calls;
    };
    for (const Case &c :
         {Case{"message", 1, 1, true, {"MsgBox.Cancel()", "Dialogs.OpenDialog(200)"}},
          Case{"after the session", 1, 1, false, {}}, Case{"dismissed", 1, 2, true, {}},
          Case{"information", 0, 1, true, {}}}) {
        SCOPED_TRACE(c.Name);
        log.clear();
        VeltoWork.SessionReady = c.Ready;
        VeltoWork.ToastClick = TToastInfo();
        VeltoWork.ToastClick.Kind = c.Kind;
        VeltoWork.ToastClick.Reason = c.Reason;
        VeltoWork.ToastClick.PeerId = kPeer;
        SendToMainWnd(AM_TOASTCLICKED, 0);
        EXPECT_EQ(log, c.Calls);
    }
}

// The desktop's close button, Alt+F4 and a minimize where the window has no taskbar button
// follow the options; with the tray icon wanted but no tray host on the desktop the window only
// goes down to the taskbar, so that it can always come back.
TEST_F(MainWindowFixture, ClosingAndMinimizingFollowTheOptionsAndTheTray)
{
    enum Outcome { Minimized, Hidden, Quit };
    struct Case {
        const char *Name;
        uint32_t Command;
        bool TrayIcon;
        bool TaskbarBtn;
        bool CloseMinimize;
        bool TrayHost;
        Outcome Result;
    };
    for (const Case &c : {
             Case{"close, tray", SC_CLOSE, true, true, false, true, Hidden},
             Case{"close minimizes", SC_CLOSE, true, true, true, true, Minimized},
             Case{"close without tray icon", SC_CLOSE, false, true, false, true, Quit},
             Case{"close, no tray host", SC_CLOSE, true, true, false, false, Minimized},
             Case{"minimize, taskbar", SC_MINIMIZE, true, true, false, true, Minimized},
             Case{"minimize without button", SC_MINIMIZE, true, false, false, true, Hidden},
             Case{"minimize without button or host", SC_MINIMIZE, true, false, false, false,
                  Minimized},
             Case{"minimize without button or icon", SC_MINIMIZE, false, false, false, true, Quit},
         }) {
        SCOPED_TRACE(c.Name);
        VeltoOpts->SetTrayIcon(c.TrayIcon);
        VeltoOpts->SetTaskbarBtn(c.TaskbarBtn);
        VeltoOpts->SetCloseMinimize(c.CloseMinimize);
        Tray().available = c.TrayHost;
        window->ShowMainWindow(false, false);
        toHost.clear();
        window->SysCommand(c.Command);
        ASSERT_TRUE(handlePostedMessages());
        const bool quit = !toHost.empty() && toHost.back().first == WM_CLOSE;
        EXPECT_EQ(quit, c.Result == Quit);
        EXPECT_EQ(window->isMinimized(), c.Result == Minimized);
        EXPECT_EQ(window->isVisible(), c.Result == Minimized);
        window->showNormal();
    }
}

// A control that takes the focus, by Tab or by code, tells the search, whose compact drop-down
// closes when the focus leaves it; the focus coming back from a control's own popup does not.
TEST_F(MainWindowFixture, FocusChangesReachTheSearch)
{
    QWidget *edit = window->EditSrch->InnerEdit();
    edit->setObjectName(QStringLiteral("search box"));
    struct Case {
        Qt::FocusReason Reason;
        bool Told;
    };
    for (const Case &c :
         {Case{Qt::TabFocusReason, true}, Case{Qt::OtherFocusReason, true},
          Case{Qt::ActiveWindowFocusReason, true}, Case{Qt::PopupFocusReason, false}}) {
        log.clear();
        QFocusEvent focus(QEvent::FocusIn, c.Reason);
        QCoreApplication::sendEvent(edit, &focus);
        EXPECT_EQ(log, c.Told ? CallLog{"Finder.CollapseSearchIfOutside(search box)"} : CallLog{})
            << c.Reason;
    }
    // On their way to the control input passes a window handle, and a focus change the style:
    // neither is a place outside the search.
    log.clear();
    QFocusEvent focus(QEvent::FocusIn, Qt::OtherFocusReason);
    QCoreApplication::sendEvent(edit->style(), &focus);
    QWindow handle;
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(&handle, &key);
    EXPECT_EQ(log, CallLog{});
}

// A key or a press reaches the search once, with the control it was meant for, however far up Qt
// carries what that control does not take, and whether a widget or the window system delivers it.
TEST_F(MainWindowFixture, InputReachesTheSearchOnceWithItsControl)
{
    auto *field = new QLineEdit(window->PanelTopDlgs);
    field->setObjectName(QStringLiteral("field"));
    field->setGeometry(0, 0, 20, 20);
    window->PanelTopDlgs->setObjectName(QStringLiteral("search bar"));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 30000));
    field->show();
    field->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == field; }));
    // Inside the bar, clear of the field and the search box.
    const QPoint bar = window->PanelTopDlgs->mapTo(window.get(), QPoint(30, 2));
    const struct {
        const char *way;
        std::function<void()> act;
        CallLog calls;
    } ways[] = {
        // Shift alone is not taken by the field and climbs to the window.
        {"a key to the widget",
         [&] { QTest::keyClick(field, Qt::Key_Shift); },
         {"Finder.CollapseSearchIfOutside(field)"}},
        {"a key from the window system",
         [&] { QTest::keyClick(window->windowHandle(), Qt::Key_Shift); },
         {"Finder.CollapseSearchIfOutside(field)"}},
        {"a press from the window system",
         [&] { QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, bar); },
         {"Finder.CollapseSearchIfOutside(search bar)"}},
    };
    for (const auto &way : ways) {
        log.clear();
        way.act();
        CallLog told;
        std::copy_if(log.begin(), log.end(), std::back_inserter(told),
                     [](const std::string &call) { return call.rfind("Finder.", 0) == 0; });
        EXPECT_EQ(told, way.calls) << way.way;
    }
    QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, bar);
}

// The first hide to the tray is noted, and nothing but the icon itself is asked of the tray.
TEST_F(MainWindowFixture, TheFirstHideToTheTrayIsNotedQuietly)
{
    VeltoOpts->SetTrayInformed(false);
    VeltoOpts->SetCloseMinimize(false);
    for (int i = 0; i < 2; ++i) {
        window->ShowMainWindow(false, false);
        window->SysCommand(SC_CLOSE);
    }
    for (const std::string &call : log)
        EXPECT_TRUE(call.rfind("Tray.", 0) != 0 || call.rfind("Tray.Show(", 0) == 0) << call;
    EXPECT_TRUE(VeltoOpts->Opts.TrayInformed.Value);
}

// The window knows the taskbar option it was made with: only a change of the option brings the
// settings window, where the change was made, back to the front.
TEST_F(MainWindowFixture, OnlyAChangedTaskbarOptionBringsTheSettingsForward)
{
    for (const bool button : {true, false}) {
        SCOPED_TRACE(button);
        VeltoOpts->SetTaskbarBtn(button);
        auto made = std::make_unique<TfrmVelto>();
        made->Areas.Settings = std::make_unique<FakeSettings>(log);
        for (const bool changed : {false, true}) {
            log.clear();
            VeltoOpts->SetTaskbarBtn(changed ? !button : button);
            made->ApplyTrayOptions();
            EXPECT_EQ(std::count(log.begin(), log.end(), "Settings.BringFormToFront()"),
                      changed ? 1 : 0)
                << "changed " << changed;
        }
    }
}

// The dock's count follows the unread count the window shows, and goes with the taskbar button
// and with the window.
// The tray menu is built once for the tray host; a language loaded later reaches its texts.
TEST_F(MainWindowFixture, TheTrayMenuSpeaksTheLanguageLoadedLast)
{
    ASSERT_TRUE(LangMan->LoadLanguage(QStringLiteral("ru.uil")));
    auto tray = std::make_unique<TTrayHelper>([](bool) {}, [] {});
    QMenu &menu = tray->Menu();
    window->Areas.Tray = std::move(tray);
    const auto texts = [&menu] {
        QStringList shown;
        for (QAction *action : menu.actions())
            if (!action->isSeparator())
                shown << action->text();
        return shown;
    };
    const QStringList russian = texts();
    ASSERT_EQ(russian, (QStringList{LangText(259), LangText(103)}));
    ASSERT_TRUE(LangMan->LoadLanguage(QStringLiteral("en.uil")));
    window->ApplyLanguage();
    EXPECT_EQ(texts(), (QStringList{LangText(259), LangText(103)}));
    EXPECT_NE(texts(), russian);
    ASSERT_TRUE(LangMan->LoadLanguage(QStringLiteral("ru.uil")));
    window->ApplyLanguage();
    EXPECT_EQ(texts(), russian);
}

TEST_F(MainWindowFixture, TheLauncherCountFollowsTheUnreadCount)
{
    if (!PrivateBus::IsInstalled())
        GTEST_SKIP() << "no dbus-daemon";
    PrivateBus bus;
    ASSERT_TRUE(bus.Start());
    FakeDesktop desktop(bus);
    ASSERT_TRUE(desktop.Start());
    window->Areas.TaskBar =
        std::make_unique<TTaskBarHelper>(bus.Connect(QStringLiteral("program")), kDesktopId);
    VeltoOpts->SetTaskbarBtn(true);
    VeltoOpts->SetCountDlgs(false);
    const auto unread = [](uint32_t messages) {
        VeltoWork.UnreadMessages = messages;
        VeltoWork.UnreadDialogs = messages > 0 ? 1 : 0;
        SendToMainWnd(AM_UNREADCHANGED, 0);
    };
    unread(4);
    unread(0);
    unread(2);
    VeltoOpts->SetTaskbarBtn(false);
    SendToMainWnd(AM_TRAYOPTIONSCHANGED, 0);
    VeltoOpts->SetTaskbarBtn(true);
    SendToMainWnd(AM_TRAYOPTIONSCHANGED, 0);
    window->Areas.TaskBar.reset();
    ASSERT_TRUE(desktop.WaitForCalls(QStringLiteral("Update"), 6));
    std::vector<std::pair<qint64, bool>> updates;
    for (const QJsonObject &call : desktop.CallsOf(QStringLiteral("Update")))
        updates.emplace_back(call.value("count").toInteger(), call.value("visible").toBool());
    const std::vector<std::pair<qint64, bool>> expected = {{4, true},  {0, false}, {2, true},
                                                           {0, false}, {2, true},  {0, false}};
    EXPECT_EQ(updates, expected);
    VeltoWork.UnreadMessages = 0;
    VeltoWork.UnreadDialogs = 0;
}

// Minimize and restore: the overlay of the view pauses while the window is down.
TEST_F(MainWindowFixture, MinimizeAndRestore)
{
    VeltoOpts->SetTaskbarBtn(true);
    window->ShowMainWindow(true, false);
    window->BtnMinClick();
    EXPECT_TRUE(window->isMinimized());
    EXPECT_FALSE(window->IsShownNormal());
    log.clear();
    SendToMainWnd(AM_SHOWMAINWINDOW, 0);
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->IsShownNormal());
    EXPECT_NE(std::find(log.begin(), log.end(), "Viewer.SetOverlayPaused(0)"), log.end());
}

// The hand-over of a second start: only the program's own texts of the known kinds, within the
// size limit, and only while the tray icon is wanted.
TEST_F(MainWindowFixture, AHandOverIsTakenOnlyInItsOwnForm)
{
    // The view's overlay resumes whenever the window shows: not what this test is about.
    window->Areas.Viewer.reset();
    const QByteArray prefix = QByteArray(kProductPrefix.data(), kProductPrefix.size());
    struct Case {
        const char *Name;
        uint32_t Kind;
        QByteArray Text;
        bool TrayAdded;
        int64_t Result;
        CallLog Calls;
    };
    const std::vector<Case> cases = {
        {"second start", 1, prefix + "torva messenger", true, 1, {}},
        {"other product", 1, "com.other.app" + QByteArray("Torva Messenger"), true, 0, {}},
        {"no tray icon", 1, prefix + "Torva Messenger", false, 0, {}},
        {"kind 2", 2, prefix + "Torva Messenger", true, 1, {}},
        {"kind 2 other case", 2, prefix + "torva messenger", true, 0, {}},
        {"toast with peer",
         3,
         prefix + "\"x\" -toasts -peer:200",
         true,
         1,
         {"Dialogs.OpenDialog(200)"}},
        {"toast with zero peer", 3, prefix + "-toasts -peer:0", true, 1, {}},
        {"toast with bad peer", 3, prefix + "-toasts -peer:abc", true, 1, {}},
        {"kind 3 without -toasts", 3, prefix + "-peer:200", true, 1, {}},
        {"too long", 2, prefix + QByteArray(2049 - prefix.size(), 'x'), true, 0, {}},
        {"unknown kind", 7, prefix + "Torva Messenger", true, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        log.clear();
        Tray().added = c.TrayAdded;
        window->hide();
        const int64_t result = SendAppMessage(
            window->Handle(), AppMessage{WM_COPYDATA, 0, c.Kind, TCopyData{c.Kind, c.Text}});
        EXPECT_EQ(result, c.Result);
        EXPECT_EQ(log, c.Calls);
        EXPECT_EQ(window->isVisible(),
                  c.Result == 1 && !(c.Kind == 3 && !c.Text.contains("-toasts")));
    }
}

// The window's own keys, before any widget sees them.
TEST_F(MainWindowFixture, KeysOfTheWindow)
{
    constexpr uint8_t kCtrl = 4, kShift = 1;
    struct Case {
        const char *Name;
        int Key;
        uint8_t Shift;
        bool Down;
        int32_t BoxKind;
        int64_t Open;
        bool Taken;
        CallLog Calls;
    };
    AccData.User.Id = kSelf;
    for (const Case &c : {
             Case{"ctrl+tab down", 0x09, kCtrl, true, 0, 0, true, {}},
             Case{"ctrl+tab up", 0x09, kCtrl, false, 0, 0, true, {"Dialogs.SelectNextDialog(0)"}},
             Case{"ctrl+shift+tab up",
                  0x09,
                  kCtrl | kShift,
                  false,
                  0,
                  0,
                  true,
                  {"Dialogs.SelectNextDialog(1)"}},
             Case{"ctrl+tab over a box", 0x09, kCtrl, false, 2, 0, true, {}},
             Case{"ctrl+f", 'F', kCtrl, true, 0, 0, true, {"Finder.StartSearch()"}},
             Case{"ctrl+f over a box",
                  'F',
                  kCtrl,
                  true,
                  4,
                  0,
                  true,
                  {"MsgBox.Close()", "Finder.StartSearch()"}},
             Case{"ctrl+f over the forward box",
                  'F',
                  kCtrl,
                  true,
                  1,
                  0,
                  true,
                  {"Finder.StartSearch()"}},
             Case{"plain f", 'F', 0, true, 0, 0, false, {}},
             Case{"f3", 0x72, 0, true, 2, 0, true, {"MsgBox.Close()", "Finder.StartSearch()"}},
             Case{"f1", 0x70, 0, true, 7, 0, true, {"MsgBox.Close()"}},
             Case{"ctrl+w in a conversation",
                  'W',
                  kCtrl,
                  true,
                  0,
                  200,
                  true,
                  {"Dialogs.SelectDialog(0,1)", "Finder.StartSearch()"}},
         }) {
        SCOPED_TRACE(c.Name);
        log.clear();
        VeltoWork.MsgBoxKind = c.BoxKind;
        DlgInfo().openPeer = c.Open;
        EXPECT_EQ(window->HandleShortcut(c.Key, c.Shift, c.Down), c.Taken);
        EXPECT_EQ(log, c.Calls);
    }
    AccData.User.Id = 0;
    // Without an open conversation Ctrl+W and Esc put the window away.
    VeltoOpts->SetTaskbarBtn(true);
    for (int key : {int('W'), 0x1B}) {
        window->ShowMainWindow(false, false);
        DlgInfo().openPeer = 0;
        EXPECT_TRUE(window->HandleShortcut(key, key == 'W' ? kCtrl : 0, true));
        EXPECT_TRUE(window->isMinimized());
    }
}

// Each key reaches the window's own keys once, however far up Qt carries it, whether a widget
// or the window system delivers it; a press and its release in the same millisecond are two
// keys (Ctrl+Tab acts on the release).
TEST_F(MainWindowFixture, EachKeyReachesTheWindowOnce)
{
    auto *field = new QLineEdit(window->EditSrch->parentWidget());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 30000));
    field->show();
    field->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == field; }));
    auto &finder = static_cast<FakeFinder &>(*window->Areas.Finder);
    finder.searching = true;
    const struct {
        const char *way;
        std::function<void(Qt::Key, Qt::KeyboardModifiers)> click;
    } ways[] = {
        {"to the widget",
         [&](Qt::Key key, Qt::KeyboardModifiers mods) { QTest::keyClick(field, key, mods); }},
        {"from the window system",
         [&](Qt::Key key, Qt::KeyboardModifiers mods) {
             QTest::keyClick(window->windowHandle(), key, mods);
         }},
    };
    const auto calls = [&](const char *call) { return std::count(log.begin(), log.end(), call); };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.way);
        log.clear();
        way.click(Qt::Key_Tab, Qt::ControlModifier);
        EXPECT_EQ(calls("Dialogs.SelectNextDialog(0)"), 1);
        // Esc after a search is not taken: it climbs from the field to the window.
        way.click(Qt::Key_Escape, Qt::NoModifier);
        EXPECT_EQ(calls("Finder.CancelSearch()"), 1);
    }
}

// Where the gate lets a message through to a notification. The open conversation is 200.
TEST(NotifyGate, DecidesInItsOrder)
{
    struct Case {
        const char *Name;
        TNotifyGateState State;
        int64_t Peer;
        bool Foreground;
        bool MonitorBusy;
        bool Silenced;
        bool SenderKnown;
        bool Notify;
    };
    const TNotifyGateState ready{false, true, 0, false, false};
    const std::vector<Case> cases = {
        {"another conversation", ready, 300, true, false, false, true, true},
        {"closing", {true, true, 0, false, false}, 300, false, false, false, true, false},
        {"no session", {false, false, 0, false, false}, 300, false, false, false, true, false},
        {"open and in view", ready, 200, true, false, false, true, false},
        {"open, window behind", ready, 200, false, false, false, true, true},
        {"open, box over it", {false, true, 3, false, false}, 200, true, false, false, true, true},
        {"open, user idle", {false, true, 0, true, false}, 200, true, false, false, true, true},
        {"full-screen program", ready, 300, false, true, false, true, false},
        {"full-screen, wanted", {false, true, 0, false, true}, 300, false, true, false, true, true},
        {"muted", ready, 300, false, false, true, true, false},
        {"unknown sender", ready, 300, false, false, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        TMessageVK msg;
        msg.UserId = c.Peer;
        std::vector<std::string> asked;
        TNotifyGateLookups lookups;
        lookups.OpenPeer = [&] { return int64_t(200); };
        lookups.Foreground = [&] { return c.Foreground; };
        lookups.MonitorBusy = [&] {
            asked.push_back("monitor");
            return c.MonitorBusy;
        };
        lookups.Silenced = [&](int64_t) {
            asked.push_back("silenced");
            return c.Silenced;
        };
        lookups.SenderKnown = [&](int64_t) {
            asked.push_back("sender");
            return c.SenderKnown;
        };
        EXPECT_EQ(MayNotifyNewMessage(msg, c.State, lookups), c.Notify);
        // A test that failed ends the gate: nothing after it is asked.
        if (c.State.Closing || !c.State.SessionReady) {
            EXPECT_TRUE(asked.empty());
        }
        if (c.MonitorBusy && !c.State.OverFullScreen) {
            EXPECT_EQ(asked, std::vector<std::string>{"monitor"});
        }
    }
}

// A chat message's conversation is the chat, not its author.
TEST(NotifyGate, AChatMessageIsInViewWhenItsChatIsOpen)
{
    TMessageVK msg;
    msg.UserId = 5;
    msg.ChatId = 7;
    TNotifyGateLookups lookups;
    lookups.OpenPeer = [] { return int64_t(2000000007); };
    lookups.Foreground = [] { return true; };
    lookups.MonitorBusy = [] { return false; };
    lookups.Silenced = [](int64_t) { return false; };
    lookups.SenderKnown = [](int64_t) { return true; };
    EXPECT_FALSE(MayNotifyNewMessage(msg, {false, true, 0, false, false}, lookups));
}

// The stored place of a frameless window keeps its header on the work area.
TEST(WindowGeometry, TheHeaderStaysOnTheWorkArea)
{
    const QRect work(1920, 30, 1280, 994); // a monitor right of the primary, a panel on top
    struct Case {
        const char *Name;
        QRect Window;
        QRect Fitted;
    };
    for (const Case &c : {
             Case{"inside", QRect(2000, 100, 700, 500), QRect(2000, 100, 700, 500)},
             Case{"above the top", QRect(2000, -200, 700, 500), QRect(2000, 30, 700, 500)},
             Case{"taller than the area", QRect(2000, -50, 700, 1400), QRect(2000, 30, 700, 994)},
             Case{"past the bottom right", QRect(3000, 900, 700, 500), QRect(2500, 524, 700, 500)},
             Case{"left of the area", QRect(1500, 100, 700, 500), QRect(1920, 100, 700, 500)},
         }) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(FitToWorkArea(c.Window, work), c.Fitted);
    }
}

// A sign-in page that wants more room grows the window about its centre, within the work area.
TEST(WindowGeometry, GrowingForASignInPageStaysOnTheMonitor)
{
    const QRect work(1920, 0, 1280, 1024);
    struct Case {
        const char *Name;
        QRect Window;
        int DW, DH;
        QRect Grown;
    };
    for (const Case &c : {
             Case{"room around", QRect(2200, 200, 700, 500), 100, 60, QRect(2150, 170, 800, 560)},
             Case{"at the left edge", QRect(1930, 200, 700, 500), 100, 0,
                  QRect(1920, 200, 800, 500)},
             Case{"at the right edge", QRect(2500, 200, 700, 500), 100, 0,
                  QRect(2400, 200, 800, 500)},
             Case{"larger than the area", QRect(2000, 100, 700, 500), 900, 900,
                  QRect(1920, 0, 1280, 1024)},
         }) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(GrowWithinWorkArea(c.Window, c.DW, c.DH, work), c.Grown);
    }
}

} // namespace
} // namespace torva::test

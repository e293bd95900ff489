#include "support/qt_printers.h"
#include "view_fixture.h"

#include "client/attach_man.h"
#include "client/exchanger.h"
#include "controls/mirn_button.h"
#include "conversation/dialog_list.h"
#include "conversation/overlay_text.h"
#include "conversation/popup_menus.h"
#include "foundation/lang_strings.h"
#include "foundation/message_bus.h"
#include "foundation/time_utils.h"
#include "foundation/vk_constants.h"
#include "platform/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>

#include <chrono>

namespace torva::test
{
namespace
{

class MessageViewCommands : public ViewFixture
{
protected:
    void TearDown() override
    {
        SetMenuChooser(nullptr);
        ViewFixture::TearDown();
    }

    // Right-clicks the middle of a message's row and picks Command from the menu it shows.
    void RunMenu(int64_t id, int32_t command, bool local = false)
    {
        TVirtualNode *row = local ? View().FindRowByLocalId(id) : RowOf(id);
        ASSERT_NE(row, nullptr);
        List().ScrollIntoView(row);
        const QRect r = List().GetDisplayRect(row);
        SetMenuChooser([&, command](QMenu &menu, const QPoint &) {
            shown.clear();
            for (QAction *a : menu.actions())
                if (!a->isSeparator() && a->isVisible())
                    shown.push_back(a->data().toInt());
            return command;
        });
        bool handled = false;
        List().OnContextPopup(&List(), QPoint(r.left() + 3, r.center().y()), handled);
        EXPECT_TRUE(handled);
        Settle();
    }

    // A message of the user's that is still queued and failed to go, shown in the view.
    bool AddFailedQueuedMessage(int64_t localId)
    {
        auto queued = std::make_unique<TMessageVK>();
        queued->Id = localId;
        queued->UserId = kPeer;
        queued->Date = kFirstDay + 3 * 86400;
        queued->Flags = kMsgOutgoing | kMsgLocal | kMsgFailed;
        queued->Body = QStringLiteral("did not go");
        return View().AddQueuedMessage(queued);
    }

    std::vector<int> shown;
};

TEST_F(MessageViewCommands, CopyAndCopyWithAuthorAndDate)
{
    StoreMessages(30);
    Open();
    RunMenu(30, 1);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("message number 30"));
    RunMenu(30, 2);
    const QString withHeader = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(withHeader.endsWith(QStringLiteral("message number 30")));
    EXPECT_GT(withHeader.size(), QStringLiteral("message number 30").size());
}

TEST_F(MessageViewCommands, ReplyAttachesToThisConversationAndForwardToNone)
{
    StoreMessages(30);
    Open();
    RunMenu(29, 3);
    EXPECT_TRUE(Exchanger->AttachMan->IsForwarded(kPeer, 29));
    RunMenu(28, 4);
    EXPECT_TRUE(Exchanger->AttachMan->IsForwarded(0, 28));
    EXPECT_FALSE(Exchanger->AttachMan->IsForwarded(kPeer, 28));
}

TEST_F(MessageViewCommands, DeleteAsksAndSendsTheDeletion)
{
    StoreMessages(30);
    Open();
    RunMenu(30, 5);
    EXPECT_EQ(VeltoWork.MsgBoxText, LangText(235));
    View().MsgBoxConfirmed(4);
    ASSERT_TRUE(RunUntil([&] { return service->CountOf("messages.delete") == 1; }));
    EXPECT_EQ(service->CallsOf("messages.delete")[0].Param("message_ids"), "30");
}

TEST_F(MessageViewCommands, SelectMakesTheRowTheOnlySelectedOne)
{
    StoreMessages(30);
    Open();
    RunMenu(27, 6);
    EXPECT_EQ(View().SelectedRowCount(), 1);
    EXPECT_TRUE(TViewerHelper::Rec(RowOf(27))->Selected);
}

TEST_F(MessageViewCommands, RestoreAskedOnlyForADeletedMessage)
{
    StoreMessages(29);
    StoreMessage(30, kMsgDeleted);
    Open();
    RunMenu(30, 7);
    EXPECT_EQ(std::vector<int>({7}), shown);
    ASSERT_TRUE(RunUntil([&] { return service->CountOf("messages.restore") == 1; }));
}

// Without a ready session the service's messages are neither deleted nor restored, and the user
// hears why over the view, after the question has closed: an account that is stored but not
// connected is told that the server can't be reached, a program with no account that the user
// is not signed in. A message that is still waiting to be sent is deleted all the same, which
// needs no word.
TEST_F(MessageViewCommands, DeleteAndRestoreWithoutASessionAreRefusedWithTheReason)
{
    StoreMessages(29);
    StoreMessage(30, kMsgDeleted);
    Open();
    TOverlayText &notice = *View().Overlay();
    // The notice shown since the last look, empty for none.
    auto told = [&] {
        const QString text = notice.Shown() ? notice.Text : QString();
        notice.HideNow();
        return text;
    };
    const QString token = VeltoOpts->Opts.AccessToken.Value;
    for (const bool account : {true, false}) {
        SCOPED_TRACE(account ? "account stored" : "no account");
        VeltoOpts->SetAccessToken(account ? token : QString());
        VeltoWork.SessionReady = false;
        const QString reason = LangText(account ? 176 : 263);
        told();
        RunMenu(30, 7);
        EXPECT_EQ(told(), reason) << "restore";
        RunMenu(29, 5);
        ASSERT_EQ(VeltoWork.MsgBoxKind, 4);
        EXPECT_EQ(told(), QString()) << "told before the question was answered";
        window->BtnMsgBoxOK->Click();
        EXPECT_EQ(VeltoWork.MsgBoxKind, 0);
        EXPECT_EQ(told(), reason) << "delete";
    }

    ASSERT_TRUE(AddFailedQueuedMessage(LocalMsgIdBase + 5));
    RunMenu(LocalMsgIdBase + 5, 5, true);
    window->BtnMsgBoxOK->Click();
    EXPECT_EQ(View().FindRowByLocalId(LocalMsgIdBase + 5), nullptr);
    EXPECT_EQ(told(), QString());

    VeltoOpts->SetAccessToken(token);
    VeltoWork.SessionReady = true;
    RunUntil([] { return false; }, 300);
    EXPECT_EQ(service->CountOf("messages.restore"), 0u);
    EXPECT_EQ(service->CountOf("messages.delete"), 0u);
}

TEST_F(MessageViewCommands, ResendOfAFailedQueuedMessage)
{
    StoreMessages(30);
    Open();
    ASSERT_TRUE(AddFailedQueuedMessage(LocalMsgIdBase + 5));
    RunMenu(LocalMsgIdBase + 5, 8, true);
    const TMessageVK &m = *TViewerHelper::Rec(View().FindRowByLocalId(LocalMsgIdBase + 5))->Msg;
    EXPECT_TRUE(m.Flags & kMsgQueueBusy);
    EXPECT_FALSE(m.Flags & kMsgFailed);
    EXPECT_EQ(VeltoWork.MsgParam, LocalMsgIdBase + 5);
}

// A message that could not go shows the time it was written, however much later its row is read
// again: by the conversation's first page, which comes once the service is back, by "Send again"
// that fails again, and by the catch-up that reads the view anew. Once sent, it is the service's
// message and shows the service's time, in the view and in the list alike, as they show it when
// read again.
TEST_F(MessageViewCommands, AFailedMessageShowsTheTimeItWasWrittenUntilItIsSent)
{
    // The minutes between the steps pass on the program's clock alone.
    int64_t minutesOn = 0;
    struct OwnClock {
        ~OwnClock() { SetClockSource({}); }
    } ownClock;
    SetClockSource([&minutesOn] {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() +
               minutesOn * 60000;
    });
    // Only the service holds the conversation, its messages numbered from 1 and dated by the
    // service, as every later one is: years before the program's clock.
    for (int i = 0; i < 3; ++i)
        service->AddMessage({0, kPeer, kPeer, 0, false, false, "before", "", 0, 0});

    // Lost mid-session: the first page does not come and the message fails.
    service->Refuse();
    Open();
    ASSERT_TRUE(View().HistoryRequested());
    const int64_t local =
        ClientVK->SendQueue->AddMessage(kPeer, QStringLiteral("lost"), false, nullptr);
    VeltoWork.MsgPeer = local;
    SendToMainWnd(AM_MESSAGEQUEUED, 0);
    const auto shown = [&]() -> const TMessageVK * {
        TVirtualNode *row = View().FindRowByLocalId(local);
        return row != nullptr ? TViewerHelper::Rec(row)->Msg.get() : nullptr;
    };
    const auto failed = [&] { return shown() != nullptr && (shown()->Flags & kMsgFailed) != 0; };
    ASSERT_TRUE(RunUntil(failed));
    TMessageVK queued;
    ASSERT_TRUE(BaseSQL->GetMessage(local, queued, false, false, TBaseSQL::kTableQueue));
    const int64_t written = queued.Date;
    EXPECT_EQ(shown()->Date, written);

    minutesOn = 1;
    ASSERT_TRUE(service->Resume());
    ASSERT_TRUE(RunUntil([&] { return RowOf(1) != nullptr && !View().HistoryRequested(); }));
    ASSERT_TRUE(failed());
    EXPECT_EQ(shown()->Date, written) << "the first page";
    ExpectRowsSound("the first page");

    minutesOn = 2;
    service->InjectFault("execute.sendMsg", ServiceFault::Drop(), 3);
    RunMenu(local, 8, true);
    ASSERT_TRUE(RunUntil(failed));
    EXPECT_EQ(shown()->Date, written) << "sent again and failed again";

    minutesOn = 3;
    const size_t catchUps = service->CountOf("messages.getLongPollHistory");
    service->ExpireLongPollKey();
    const int64_t reply =
        service->DeliverMessage({0, kPeer, kPeer, 0, false, true, "meanwhile", "", 0, 0});
    ASSERT_TRUE(RunUntil([&] {
        return RowOf(reply) != nullptr &&
               service->CountOf("messages.getLongPollHistory") > catchUps;
    }));
    ASSERT_TRUE(failed());
    EXPECT_EQ(shown()->Date, written) << "the catch-up";

    minutesOn = 4;
    RunMenu(local, 8, true);
    ASSERT_TRUE(RunUntil([&] { return shown() == nullptr; }));
    const std::vector<ServiceMessage> onService = service->MessagesOf(kPeer);
    ASSERT_EQ(onService.back().Body, "lost");
    const int64_t sent = onService.back().Id;
    TMessageVK stored;
    ASSERT_TRUE(BaseSQL->GetMessage(sent, stored, false, false));
    ASSERT_NE(stored.Date, written);
    auto &dialogs = static_cast<TDialogsHelper &>(*window->Areas.Dialogs);
    const auto expectShown = [&](const char *when) {
        SCOPED_TRACE(when);
        ASSERT_NE(RowOf(sent), nullptr);
        EXPECT_EQ(TViewerHelper::Rec(RowOf(sent))->Msg->Date, stored.Date) << "the bubble";
        const TDialogRow *row = dialogs.FindRow(kPeer);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->MsgId, sent);
        EXPECT_EQ(row->Date, stored.Date) << "the list";
        ExpectRowsSound(when);
    };
    expectShown("sent");

    window->OpenConversation(0);
    Open();
    dialogs.Reload();
    expectShown("read again");
}

TEST_F(MessageViewCommands, ARowFreedWhileTheMenuIsOpenIsNotTouchedAfterwards)
{
    StoreMessages(30);
    Open();
    TVirtualNode *row = RowOf(30);
    List().ScrollIntoView(row);
    const QRect r = List().GetDisplayRect(row);
    SetMenuChooser([&](QMenu &, const QPoint &) {
        // The long poll deletes the conversation view's rows meanwhile.
        window->OpenConversation(0);
        return 6;
    });
    bool handled = false;
    List().OnContextPopup(&List(), QPoint(r.left() + 3, r.center().y()), handled);
    EXPECT_EQ(View().SelectedRowCount(), 0);
}

TEST_F(MessageViewCommands, MenuStateTable)
{
    StoreMessages(24);
    StoreMessage(25, kMsgDeleted);
    StoreMessage(26, kMsgSpam);
    StoreMessage(27, kMsgHasAction);
    Open();
    struct Case {
        std::vector<int64_t> ids;
        std::array<uint8_t, 8> flags;
    };
    const std::vector<Case> cases = {
        {{24}, {0, 1, 1, 1, 1, 0, 1, 0}}, {{23, 24}, {1, 1, 1, 1, 1, 0, 0, 0}},
        {{25}, {0, 0, 0, 0, 0, 1, 0, 0}}, {{26}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {{27}, {0, 1, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        TSomeIdList ids;
        for (int64_t id : c.ids)
            ids.AddUnique(id);
        EXPECT_EQ(View().GetMenuState(ids), c.flags) << c.ids.back();
    }
}

TEST_F(MessageViewCommands, WebPageOfEachKindOfConversation)
{
    struct Case {
        int64_t peer;
        QString tail;
    };
    for (const Case &c :
         {Case{kPeer, "id200"}, Case{-55, "club55"}, Case{2000000007, "im?sel=c7"}}) {
        window->OpenConversation(c.peer);
        opened.clear();
        View().ExecuteHeaderCommand(1);
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_TRUE(opened[0].endsWith(c.tail)) << opened[0].toStdString();
    }
}

TEST_F(MessageViewCommands, CtrlQTwiceAttachesTheNewestMessageOnce)
{
    StoreMessages(30);
    Open();
    View().ReplyToLastMessage();
    View().ReplyToLastMessage();
    EXPECT_TRUE(Exchanger->AttachMan->IsForwarded(kPeer, 30));
}

} // namespace
} // namespace torva::test

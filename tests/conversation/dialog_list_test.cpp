#include "dialog_list_fixture.h"
#include "emoji_sheet_gate.h"
#include "support/qt_printers.h"
#include "support/review_folder.h"

#include "client/chat_cache.h"
#include "client/methods_vk.h"
#include "client/send_queue.h"
#include "client/silence_cache.h"
#include "client/user_cache.h"
#include "controls/skin.h"
#include "foundation/lang_strings.h"
#include "foundation/message_bus.h"
#include "foundation/time_utils.h"
#include "foundation/vk_constants.h"
#include "platform/dpi_scale.h"
#include "render/avatars.h"
#include "render/emoji_man.h"
#include "store/base_sql.h"


#include <functional>

namespace torva::test
{
namespace
{

using DialogList = DialogListFixture;

std::vector<int64_t> UsersFrom(int64_t first, int count)
{
    std::vector<int64_t> peers;
    for (int i = 0; i < count; ++i)
        peers.push_back(first + i);
    return peers;
}

// The first page comes from the service into an empty store, the rest page by page as the user
// scrolls, and a second run of the program shows its first page from the store at once.
TEST_F(DialogList, PagesFromTheServiceToTheEndAndFromTheStoreAtTheNextStart)
{
    SeedConversations(75);
    SignInAndLoad();
    EXPECT_EQ(service->CountOf("execute.getDlgsMore"), 1u);
    ASSERT_TRUE(ScrollToTheEnd())
        << list->ConversationCount() << " rows, cursor " << list->Cursor() << " end of base "
        << list->EndOfBase() << " server " << list->ServerLoading() << " calls "
        << service->CountOf("execute.getDlgsMore") << " last from "
        << service->CallsOf("execute.getDlgsMore").back().Param("start_message_id");
    EXPECT_EQ(Order(), UsersFrom(kFirstUser, 75));
    TVirtualNode *end = list->EndRow();
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(TDialogsHelper::RowOf(end)->Kind, kDialogRowTotal);
    EXPECT_GE(service->CountOf("execute.getDlgsMore"), 3u);
    // A press in the scroll strip beside the end row keeps the open conversation.
    TVirtualNode *open = list->List()->GetFirst();
    list->List()->SetFocusedNode(open);
    list->List()->OnNonClientMouseDown(list->List(), list->List()->GetDisplayRect(end).center(),
                                       mbLeft);
    EXPECT_EQ(list->List()->FocusedNode(), open);

    DropWindow();
    ASSERT_TRUE(Reopen());
    MakeWindow();
    const size_t serverPages = service->CountOf("execute.getDlgsMore");
    ASSERT_TRUE(RunUntil([&] { return list->ConversationCount() >= 30; }));
    EXPECT_EQ(service->CountOf("execute.getDlgsMore"), serverPages);
    const std::vector<int64_t> shown = Order();
    EXPECT_EQ(std::vector<int64_t>(shown.begin(), shown.begin() + 30), UsersFrom(kFirstUser, 30));
}

// The start draws the list from the store without the small emoji sheet, which nothing decoded
// before: the row's emoji is left out, the window's thread waits for no decoding, and when the
// worker hands the sheet over the list repaints by itself with the emoji in its place.
TEST_F(DialogList, AnEmojiOfAPreviewShowsWhenTheSmallSheetArrivesAfterTheStart)
{
    service->AddUser({kFirstUser, "User0", "Test", "", 1});
    service->AddMessage({0, kFirstUser, kFirstUser, kBaseDate, false, false,
                         "see you \xF0\x9F\x98\x80 there", "", 0, 0});
    SignInAndLoad();
    DropWindow();
    ASSERT_TRUE(Reopen());
    SmallSheetGate gate;
    MakeWindow();
    window->show();
    ASSERT_TRUE(RunUntil([&] { return list->ConversationCount() == 1; }));
    const QImage loading = list->List()->grab().toImage();
    ASSERT_TRUE(gate.WaitEntered());
    EXPECT_FALSE(gate.EnteredOnMainThread());
    EXPECT_FALSE(EmojiMan->IsSmallSheetDecoded());
    EXPECT_TRUE(SmallSheetGate::BlueSquares(loading).empty());

    PaintCount paints(list->List());
    gate.Open();
    ASSERT_TRUE(RunUntil([&] { return EmojiMan->IsSmallSheetDecoded() && paints.Count > 0; }));
    const QImage arrived = list->List()->grab().toImage();
    const std::vector<QRect> squares = SmallSheetGate::BlueSquares(arrived);
    ASSERT_EQ(squares.size(), 1u);
    EXPECT_EQ(squares[0].size(), EmojiMan->GetEmojiSize(0, true));
    const QRect row = list->List()
                          ->GetDisplayRect(list->List()->GetFirst())
                          .translated(list->List()->ClientOrigin());
    EXPECT_TRUE(row.contains(squares[0]));
}

TEST_F(DialogList, AnEmptyAccountEndsWithNoRowsAndNoEndRow)
{
    SignIn();
    ASSERT_TRUE(RunUntil([&] { return list->NoMore() && LongPoll->Running(); }));
    EXPECT_EQ(list->List()->TotalCount(), 0u);
    EXPECT_EQ(service->CountOf("execute.getDlgsMore"), 1u);
}

TEST_F(DialogList, ANewMessageMovesItsConversationToTheTopAndCountsItUnread)
{
    SeedConversations(40);
    SignInAndLoad();
    const int64_t peer = kFirstUser + 20;
    ASSERT_NE(list->FindRow(peer), nullptr);

    service->DeliverMessage({0, peer, peer, kBaseDate + 10, false, true, "first", "", 0, 0});
    ASSERT_TRUE(RunUntil([&] { return TopPeer() == peer && list->FindRow(peer)->Unread == 1; }));
    EXPECT_EQ(VeltoWork.UnreadMessages, 1);
    EXPECT_EQ(VeltoWork.UnreadDialogs, 1);
    const int64_t second =
        service->DeliverMessage({0, peer, peer, kBaseDate + 20, false, true, "second", "", 0, 0});
    ASSERT_TRUE(RunUntil([&] { return list->FindRow(peer)->Unread == 2; }));
    EXPECT_EQ(VeltoWork.UnreadMessages, 2);
    EXPECT_EQ(VeltoWork.UnreadDialogs, 1);
    EXPECT_EQ(list->FindRow(peer)->Body, QStringLiteral("second"));

    // A stranger's message adds a row at the top; the user, busy over the list, keeps the view.
    const int64_t stranger = kFirstUser + 500;
    service->AddUser({stranger, "New", "Person", "", 2});
    list->List()->SetOffsetY(-200);
    pointerInside = true;
    service->DeliverMessage({0, stranger, stranger, kBaseDate + 30, false, true, "hi", "", 0, 0});
    ASSERT_TRUE(RunUntil([&] { return TopPeer() == stranger; }));
    EXPECT_EQ(list->List()->OffsetY(), -200);
    EXPECT_EQ(VeltoWork.UnreadDialogs, 2);
    pointerInside = false;
    service->DeliverMessage({0, stranger, stranger, kBaseDate + 40, false, true, "hey", "", 0, 0});
    ASSERT_TRUE(RunUntil([&] { return list->FindRow(stranger)->Unread == 2; }));
    EXPECT_EQ(list->List()->OffsetY(), 0);

    // Read marks: one below the last message leaves it unread, the last one clears it.
    VeltoWork.MsgPeer = peer;
    VeltoWork.MsgParam = second - 1;
    SendToMainWnd(AM_MARKREAD, 0);
    EXPECT_EQ(list->FindRow(peer)->Unread, 1);
    EXPECT_NE(list->FindRow(peer)->Flags & kMsgUnread, 0u);
    VeltoWork.MsgPeer = peer;
    VeltoWork.MsgParam = second;
    SendToMainWnd(AM_MARKREAD, 0);
    EXPECT_EQ(list->FindRow(peer)->Unread, 0);
    EXPECT_EQ(list->FindRow(peer)->Flags & kMsgUnread, 0u);
    EXPECT_EQ(VeltoWork.UnreadMessages, 2);
    EXPECT_EQ(VeltoWork.UnreadDialogs, 1);
}

// Dates are whole seconds: among rows of one second the one whose message came last is on top,
// whatever the names, and a row finds its place among them again when its queued message is
// sent and takes the service's id.
TEST_F(DialogList, RowsOfOneSecondGoByTheirNewestMessage)
{
    SeedConversations(3);
    SignInAndLoad();
    // Their names sort in this order.
    const int64_t a = kFirstUser;
    const int64_t b = kFirstUser + 1;
    const int64_t c = kFirstUser + 2;
    const int64_t stranger = kFirstUser + 900; // found by search, without messages
    const int64_t local = LocalMsgIdBase + 7;

    enum Kind { Arrives, Queued, Sent, Opened };
    struct Event {
        Kind What;
        int64_t Peer;
        int64_t Id; // of the message; the service's id for Sent
    };
    struct Case {
        const char *Name;
        std::vector<Event> Events;
        std::vector<int64_t> Top;
    };
    const Case cases[] = {
        {"the later message goes above",
         {{Arrives, a, 901}, {Arrives, c, 902}, {Arrives, b, 903}},
         {b, c, a}},
        {"a queued message above those that came before",
         {{Arrives, a, 901}, {Queued, c, local}},
         {c, a}},
        {"a queued message above one the service numbered",
         {{Queued, c, local}, {Arrives, a, 902}},
         {c, a}},
        {"the sent message moves below a later one",
         {{Queued, a, local}, {Arrives, c, 902}, {Sent, a, 901}},
         {c, a}},
        {"the sent message stays above an earlier one",
         {{Queued, c, local}, {Arrives, a, 902}, {Sent, c, 903}},
         {c, a}},
        {"a conversation opened that second goes above",
         {{Arrives, c, 901}, {Opened, stranger, 0}},
         {stranger, c}},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.Name);
        list->Reload();
        const int64_t second = UnixNow();
        for (const Event &e : test.Events) {
            TMessageVK msg;
            msg.Id = e.Id;
            msg.UserId = e.Peer;
            msg.Date = second;
            msg.Body = QStringLiteral("now");
            switch (e.What) {
            case Arrives:
                list->AddNewMessage(msg);
                break;
            case Queued:
                msg.Flags = kMsgOutgoing | kMsgUnread | kMsgLocal | kMsgQueueBusy;
                list->AddQueuedMessage(msg);
                break;
            case Sent: {
                msg.Flags = kMsgOutgoing | kMsgUnread;
                bool read = false;
                list->ConfirmSentMessage(local, e.Peer, msg, read);
                break;
            }
            case Opened:
                list->OpenDialog(e.Peer);
                break;
            }
        }
        const std::vector<int64_t> order = Order();
        ASSERT_GE(order.size(), test.Top.size());
        EXPECT_EQ(std::vector<int64_t>(order.begin(), order.begin() + ptrdiff_t(test.Top.size())),
                  test.Top);
    }
}

// A sent message whose copy was stored only after newer messages of its conversation, while its
// row still showed it waiting, does not take the row back from them: the row shows the newest.
TEST_F(DialogList, ACopyStoredAfterNewerMessagesLeavesTheRowOnTheNewest)
{
    SeedConversations(3);
    SignInAndLoad();
    const int64_t peer = kFirstUser + 1;
    const int64_t local = Write(peer, QStringLiteral("on my way"));
    ASSERT_EQ(list->FindRow(peer)->MsgId, local);

    TMessageVK sent;
    sent.Id = 9001;
    sent.UserId = peer;
    sent.Date = UnixNow();
    sent.Flags = kMsgOutgoing | kMsgUnread;
    sent.Body = QStringLiteral("on my way");
    TMessageVK reply = sent;
    reply.Id = 9002;
    reply.Flags = kMsgUnread;
    reply.Body = QStringLiteral("got it");
    ASSERT_TRUE(BaseSQL->SaveMessage(sent.Id, sent, TBaseSQL::kTableMessages));
    ASSERT_TRUE(BaseSQL->SaveMessage(reply.Id, reply, TBaseSQL::kTableMessages));
    ASSERT_TRUE(BaseSQL->SetLatest(peer, reply.Id));
    ASSERT_TRUE(ClientVK->SendQueue->DeleteMessage(local));
    bool read = false;
    list->ConfirmSentMessage(local, peer, sent, read);
    ASSERT_NE(list->FindRow(peer), nullptr);
    EXPECT_EQ(list->FindRow(peer)->MsgId, reply.Id);
    EXPECT_EQ(TopPeer(), peer);
}

// The queued message shows in its row at once; the peer's read mark from before the service's
// answer survives the row being read again from the store, so the sent message shows read.
TEST_F(DialogList, QueuedMessagesShowInTheirRowAndKeepTheReadMarkThroughAReread)
{
    SeedConversations(3);
    SignInAndLoad();
    const int64_t peer = kFirstUser + 2;
    const int64_t local = Write(peer, QStringLiteral("on my way"));
    const TDialogRow *row = list->FindRow(peer);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->MsgId, local);
    EXPECT_EQ(row->Body, QStringLiteral("on my way"));
    EXPECT_NE(row->Flags & kMsgLocal, 0u);
    EXPECT_EQ(TopPeer(), peer);

    // The peer reads everything (a long-poll read event), then the row is read again.
    window->MessagesRead(peer, 1000000, true);
    VeltoWork.MsgPeer = peer;
    SendToMainWnd(AM_RELOADDIALOG, 0);
    ASSERT_EQ(list->FindRow(peer)->OutRead, 1000000);

    ASSERT_TRUE(RunUntil([&] { return !IsLocalMsgId(list->FindRow(peer)->MsgId); }));
    EXPECT_EQ(list->FindRow(peer)->Flags & (kMsgUnread | kMsgLocal), 0u);

    // The sent message is found by its new id when its flags change.
    const int64_t sent = list->FindRow(peer)->MsgId;
    ASSERT_TRUE(BaseSQL->ChangeMessageFlags(sent, kMsgImportant, false));
    window->FlagsChanged(sent, kMsgOutgoing | kMsgImportant);
    EXPECT_EQ(list->FindRow(peer)->Flags, uint32_t(kMsgOutgoing | kMsgImportant));
}

// A conversation the list has no row of when the user writes there (past the pages read), or no
// longer has when what he wrote is sent (the list emptied to be filled again), is listed with his
// message at the top.
TEST_F(DialogList, AMessageWrittenOrSentWhereTheListHasNoRowListsItsConversation)
{
    SeedConversations(40);
    SignInAndLoad();
    const int64_t peer = kFirstUser + 35;
    for (const bool rowGoesWhileSent : {false, true}) {
        SCOPED_TRACE(rowGoesWhileSent ? "the row goes while the message is sent"
                                      : "no row when the message is written");
        ASSERT_EQ(rowGoesWhileSent, list->FindRow(peer) != nullptr);
        const int64_t local = Write(peer, QStringLiteral("hello there"));
        ASSERT_NE(list->FindRow(peer), nullptr);
        EXPECT_EQ(list->FindRow(peer)->MsgId, local);
        EXPECT_EQ(TopPeer(), peer);
        if (rowGoesWhileSent)
            list->Reset();

        ASSERT_TRUE(AllAnswered());
        ASSERT_EQ(service->CountOf("execute.sendMsg"), 1u + rowGoesWhileSent);
        const TDialogRow *row = list->FindRow(peer);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->MsgId, service->MessagesOf(peer).back().Id);
        EXPECT_EQ(row->Body, QStringLiteral("hello there"));
        EXPECT_EQ(TopPeer(), peer);
    }
}

// Messages that failed and are sent again after a later one of the conversation went through
// find its row showing that later message, not theirs: sent, they still take the row to the top,
// the last of them shown.
TEST_F(DialogList, MessagesSentAgainAfterALaterOneTakeTheirRowToTheTop)
{
    SeedConversations(3);
    SignInAndLoad();
    const int64_t peer = kFirstUser + 2;
    const int64_t other = kFirstUser + 1;
    const auto write = [&](const char *text) { return Write(peer, QString::fromUtf8(text)); };
    const auto inQueue = [&](int64_t local) {
        TMessageVK queued;
        // Table 2 is the outgoing queue.
        return BaseSQL->GetMessage(local, queued, false, false, 2) ? queued.Flags : 0u;
    };
    // The first send fails, and every message of the conversation with it.
    service->InjectFault("execute.sendMsg", ServiceFault::Error(7));
    const int64_t first = write("first");
    const int64_t second = write("second");
    ASSERT_TRUE(RunUntil([&] {
        return (inQueue(first) & kMsgFailed) != 0 && (inQueue(second) & kMsgFailed) != 0;
    }));
    const int64_t later = write("later");
    ASSERT_TRUE(RunUntil([&] { return inQueue(later) == 0; }));
    ASSERT_FALSE(IsLocalMsgId(list->FindRow(peer)->MsgId));
    service->DeliverMessage({0, other, other, 0, false, true, "meanwhile", "", 0, 0});
    ASSERT_TRUE(RunUntil([&] { return TopPeer() == other; }));

    for (const int64_t local : {first, second}) {
        ClientVK->SendQueue->Resend(local);
        VeltoWork.MsgParam = local;
        VeltoWork.MsgPeer = peer;
        SendToMainWnd(AM_MESSAGERESENT, 0);
    }
    ASSERT_TRUE(AllAnswered());
    ASSERT_TRUE(RunUntil([&] { return inQueue(first) == 0 && inQueue(second) == 0; }));
    const TDialogRow *row = list->FindRow(peer);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->MsgId, service->MessagesOf(peer).back().Id);
    EXPECT_EQ(row->Body, QStringLiteral("second"));
    EXPECT_EQ(TopPeer(), peer);
}

TEST_F(DialogList, AFailedSendMarksTheRowAndAResendTakesTheMarkAway)
{
    SeedConversations(2);
    SignInAndLoad();
    const int64_t peer = kFirstUser + 1;
    service->InjectFault("execute.sendMsg", ServiceFault::Error(7));
    const int64_t local = Write(peer, QStringLiteral("lost"));
    ASSERT_TRUE(RunUntil([&] { return (list->FindRow(peer)->Flags & kMsgFailed) != 0; }));
    VeltoWork.MsgParam = local;
    VeltoWork.MsgPeer = peer;
    SendToMainWnd(AM_MESSAGERESENT, 0);
    EXPECT_EQ(list->FindRow(peer)->Flags & kMsgFailed, 0u);
    EXPECT_NE(list->FindRow(peer)->Flags & kMsgQueueBusy, 0u);
}

// A conversation's list time is its newest message's, a failed one counting with the time it
// was written: neither the list read again minutes later nor a retry that fails again moves it.
TEST_F(DialogList, AFailedMessageKeepsTheTimeItWasWrittenInTheList)
{
    SeedConversations(2);
    SignInAndLoad();
    const int64_t peer = kFirstUser;
    // The first send and its two retries.
    service->InjectFault("execute.sendMsg", ServiceFault::Error(7), 3);
    const int64_t local = Write(peer, QStringLiteral("lost"));
    const auto failed = [&] {
        const TDialogRow *row = list->FindRow(peer);
        return row != nullptr && row->MsgId == local && (row->Flags & kMsgFailed) != 0;
    };
    ASSERT_TRUE(RunUntil(failed));
    TMessageVK queued;
    // Table 2 is the outgoing queue.
    ASSERT_TRUE(BaseSQL->GetMessage(local, queued, false, false, 2));
    const int64_t written = queued.Date;
    EXPECT_EQ(list->FindRow(peer)->Date, written);

    for (const int64_t later : {written + 150, written + 270}) {
        SCOPED_TRACE(later - written);
        SetClockSource([later] { return later * 1000; });
        list->Reload();
        ASSERT_TRUE(RunUntil(failed));
        EXPECT_EQ(list->FindRow(peer)->Date, written);
        // Tried again, and failed again.
        ClientVK->SendQueue->Resend(local);
        VeltoWork.MsgParam = local;
        VeltoWork.MsgPeer = peer;
        SendToMainWnd(AM_MESSAGERESENT, 0);
        ASSERT_TRUE(RunUntil(failed));
        EXPECT_EQ(list->FindRow(peer)->Date, written);
    }
    SetClockSource({});
}

TEST_F(DialogList, MuteCommandsReachTheServiceAndTheMutedCount)
{
    SeedConversations(3);
    SignInAndLoad();
    const int64_t peer = kFirstUser + 1;
    service->DeliverMessage({0, peer, peer, kBaseDate + 5, false, true, "ping", "", 0, 0});
    ASSERT_TRUE(RunUntil([&] { return list->FindRow(peer)->Unread == 1; }));

    ChooseFromMenu(peer, 24);
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(menus[0], (std::set<int>{1, 21, 22, 23, 24, 25, 26}));
    ASSERT_EQ(service->CountOf("execute.setSilence"), 0u) << "sent before the loop ran";
    ASSERT_TRUE(RunUntil([&] { return Exchanger->SilenceCache->IsSilenced(peer); }));
    const std::vector<ServiceCall> calls = service->CallsOf("execute.setSilence");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Param("peer_id"), std::to_string(peer));
    EXPECT_EQ(calls[0].Param("time"), "28800");
    ASSERT_TRUE(RunUntil([&] { return VeltoWork.UnreadMuted == 1; }));
    EXPECT_EQ(VeltoWork.UnreadDialogs, 1);

    ChooseFromMenu(peer, 4);
    EXPECT_EQ(menus.back(), (std::set<int>{1, 4}));
    ASSERT_TRUE(RunUntil([&] { return !Exchanger->SilenceCache->IsSilenced(peer); }));
    EXPECT_EQ(service->CallsOf("execute.setSilence").back().Param("time"), "0");

    // Empty space and the end row have no menu.
    const size_t shown = menus.size();
    list->ShowRowMenu(QPoint(10, list->List()->ClientHeight() - 2));
    if (TVirtualNode *end = list->EndRow())
        list->ShowRowMenu(list->List()->GetDisplayRect(end).center());
    EXPECT_EQ(menus.size(), shown);
}

// Without a ready session no change goes to the service, and the user hears why, after the
// question when there is one: an account that is stored but not connected is told that the
// server can't be reached; only a program with no account says that the user is not signed in.
TEST_F(DialogList, ChangesWithoutASessionAreRefusedWithTheReason)
{
    SeedConversations(2);
    const int64_t joined = ChatPeerBase + 7;
    const int64_t left = ChatPeerBase + 8;
    service->AddChat({7, "Team", kSelf, {kSelf, kFirstUser}, ""});
    service->AddChat({8, "Old team", kSelf, {kSelf, kFirstUser}, ""});
    service->AddMessage({0, joined, kFirstUser, kBaseDate + 50, false, false, "hi", "", 0, 0});
    service->AddMessage({0, left, kFirstUser, kBaseDate + 40, false, false, "bye", "", 0, 0});
    SignInAndLoad();
    ASSERT_NE(list->FindRow(left), nullptr);
    TChatVK chat;
    Exchanger->ChatCache->TryGet(8, chat);
    chat.ChatId = 8;
    chat.Flags = kChatFullInfoRead | kChatUserLeft;
    Exchanger->ChatCache->PutChat(chat, true);
    const int64_t muted = kFirstUser + 1;
    Exchanger->SilenceCache->SetSilence(muted, -1, true);
    std::vector<QString> alerts;
    VeltoWork.ShowAlert = [&](const QString &text, bool) { alerts.push_back(text); };
    const QString token = VeltoOpts->Opts.AccessToken.Value;

    struct Case {
        const char *Name;
        int64_t Peer;
        int32_t Command;
        int32_t Box; // the question answered OK, 0 for none
    };
    const Case cases[] = {
        {"mute", kFirstUser, 21, 0},      {"mute for 8 hours", kFirstUser, 24, 0},
        {"unmute", muted, 4, 0},          {"return to the chat", left, 3, 0},
        {"leave the chat", joined, 2, 6}, {"delete the conversation", kFirstUser, 1, 5},
    };
    for (const bool account : {true, false}) {
        VeltoOpts->SetAccessToken(account ? token : QString());
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (account ? ", account stored" : ", no account"));
            alerts.clear();
            VeltoWork.SessionReady = false;
            ChooseFromMenu(c.Peer, c.Command);
            if (c.Box != 0) {
                EXPECT_TRUE(alerts.empty()) << "told before the question was answered";
                SendToMainWnd(AM_MSGBOXCONFIRMED, uint64_t(c.Box));
            }
            EXPECT_EQ(alerts, std::vector<QString>{LangText(account ? 176 : 263)});
        }
    }
    VeltoOpts->SetAccessToken(token);
    VeltoWork.SessionReady = true;
    RunUntil([] { return false; }, 300);
    for (const char *method : {"execute.setSilence", "messages.addChatUser",
                               "messages.removeChatUser", "execute.delDialog"})
        EXPECT_EQ(service->CountOf(method), 0u) << method;
    EXPECT_NE(list->FindRow(kFirstUser), nullptr);
}

// A store emptied since it held the service's top may hold scattered conversations before the
// list loads again (here an old message fetched, as a change caught up on it has it): the list
// pages from the service's top, not on from them, and from the store again once the top came.
TEST_F(DialogList, AStoreEmptiedSinceItHeldTheTopIsPagedFromTheServicesTop)
{
    SeedConversations(40);
    SignInAndLoad();
    ASSERT_TRUE(BaseSQL->DropAll(true));
    ASSERT_TRUE(BaseSQL->CreateTables());
    const int64_t oldMessage = service->MessagesOf(kFirstUser + 35).back().Id;
    TMethodsVK::MessagesGetById(oldMessage, 0);
    ASSERT_TRUE(RunUntil([&] { return BaseSQL->CountDialogs(0, 30).value_or(0) == 1; }));

    list->Reload();
    ASSERT_TRUE(ScrollToTheEnd());
    EXPECT_EQ(Order(), UsersFrom(kFirstUser, 40));
    EXPECT_NE(BaseSQL->ListReach(), TBaseSQL::kListReachOwed);

    const size_t pagesAsked = service->CountOf("execute.getDlgsMore");
    list->Reload();
    EXPECT_EQ(TopPeer(), kFirstUser);
    EXPECT_EQ(service->CountOf("execute.getDlgsMore"), pagesAsked);
}

// While the store owes the service's top, the list reads the scattered conversations it holds
// (here more than a page of older ones fetched again) when an earlier copy of the top page is
// given up. The top page asked meanwhile comes while the list waits for none: the list reads it
// from the top, not on from the last scattered row, and scrolled to its end shows every
// conversation in order.
TEST_F(DialogList, ATopPageThatComesAfterTheListReadScatteredRowsIsReadFromTheTop)
{
    SeedConversations(70);
    SignInAndLoad();
    ASSERT_TRUE(BaseSQL->DropAll(true));
    ASSERT_TRUE(BaseSQL->CreateTables());
    for (int i = 35; i < 70; ++i)
        TMethodsVK::MessagesGetById(service->MessagesOf(kFirstUser + i).back().Id, 0);
    ASSERT_TRUE(RunUntil([&] { return BaseSQL->CountDialogs(0, 100).value_or(0) == 35; }));
    service->InjectFault("execute.getDlgsMore", ServiceFault::Delayed());
    list->Reload();
    ASSERT_TRUE(RunUntil([&] { return service->LateAnswers() == 1; }));

    list->PageGivenUp();
    ASSERT_EQ(TopPeer(), kFirstUser + 35);
    const size_t pagesAsked = service->CountOf("execute.getDlgsMore");
    service->ReleaseLate();
    ASSERT_TRUE(RunUntil([&] { return list->FindRow(kFirstUser) != nullptr; }));
    EXPECT_EQ(service->CountOf("execute.getDlgsMore"), pagesAsked);
    ASSERT_TRUE(ScrollToTheEnd());
    EXPECT_EQ(Order(), UsersFrom(kFirstUser, 70));
}

// After a store emptied, another device deletes the newest message of a conversation of the
// service's first page whose older message the store holds: its row moves below the store's
// reach, among the scattered ones. The list is read again from the store (as after a catch-up)
// while the page below the reach is on its way: the rows read and asked next still start at the
// reach, not at that row, and scrolled to its end the list skips no conversation.
TEST_F(DialogList, ARowMovedBelowTheReachWhileItsNextPageIsOnItsWayLeavesNoGap)
{
    const int64_t moved = kFirstUser + 10;
    int64_t older = 0;
    for (int i = 44; i >= 0; --i) {
        const int64_t user = kFirstUser + i;
        service->AddUser({user, "User" + std::to_string(i), "Test", "", 1});
        service->AddMessage(
            {0, user, user, kBaseDate - i * 100, false, false, "message", "", 0, 0});
        if (i == 36)
            older = service->AddMessage(
                {0, moved, moved, kBaseDate - 3550, false, false, "older", "", 0, 0});
    }
    SignInAndLoad();
    ASSERT_TRUE(BaseSQL->DropAll(true));
    ASSERT_TRUE(BaseSQL->CreateTables());
    list->Reload();
    ASSERT_TRUE(
        RunUntil([&] { return list->FindRow(moved) != nullptr && !list->ServerLoading(); }));
    TMethodsVK::MessagesGetById(older, 0);
    ASSERT_TRUE(RunUntil([&] { return BaseSQL->MessageExists(older); }));

    service->DeleteElsewhere(service->MessagesOf(moved).back().Id);
    ASSERT_TRUE(RunUntil([&] { return list->FindRow(moved)->MsgId == older; }));
    service->InjectFault("execute.getDlgsMore", ServiceFault::Delayed());
    ASSERT_TRUE(RunUntil([&] {
        list->List()->ScrollToBottom();
        list->CheckLoadMore();
        return service->LateAnswers() == 1;
    }));
    // Read again at the top, the list asks nothing more before the page comes.
    const std::optional<int64_t> reach = BaseSQL->ListReach();
    list->Reload();
    list->List()->ScrollToTop();
    service->ReleaseLate();
    ASSERT_TRUE(RunUntil([&] { return BaseSQL->ListReach() != reach; }));
    ASSERT_TRUE(ScrollToTheEnd());

    std::vector<int64_t> expected;
    for (int i = 0; i < 45; ++i) {
        if (kFirstUser + i != moved)
            expected.push_back(kFirstUser + i);
        if (i == 35)
            expected.push_back(moved);
    }
    EXPECT_EQ(Order(), expected);
}

// A list page whose answers stay a network's own page is given up: the list shows what the store
// holds (nothing, after a reset) and the long poll starts. The list asks for the page again, and
// is filled once the service answers.
TEST_F(DialogList, AListPageGivenUpIsAskedAgainUntilTheServiceAnswers)
{
    SeedConversations(5);
    SignInAndLoad();
    service->SetLastingFault("execute.getDlgsMore",
                             ServiceFault::Answer("<html><body>Sign in to the hotel</body></html>"));
    ASSERT_TRUE(Controller().StartAgainFromTheTop());
    ASSERT_TRUE(RunUntil([&] { return LongPoll->Running(); }, 60000)) << "the page was not given up";
    EXPECT_EQ(list->ConversationCount(), 0);
    const size_t asked = service->CountOf("execute.getDlgsMore");
    ASSERT_TRUE(RunUntil([&] { return service->CountOf("execute.getDlgsMore") > asked; }));

    service->EndLastingFault("execute.getDlgsMore");
    EXPECT_TRUE(RunUntil([&] { return list->ConversationCount() == 5; }, 60000));
    EXPECT_EQ(Order(), UsersFrom(kFirstUser, 5));
}

// A start from the top empties the store and fills the list again from the service's first page,
// while the conversation stays open: its row is marked as the open one once a page brings it, and
// a sign-out closes the conversation whether or not the list has come to its row.
TEST_F(DialogList, TheListFilledAgainMarksTheOpenConversationAndASignOutClosesIt)
{
    SeedConversations(40);
    SignInAndLoad();
    struct Case {
        const char *name;
        int64_t peer;
        bool onTheFirstPage;
    };
    const Case cases[] = {{"on the first page", kFirstUser + 2, true},
                          {"past the first page", kFirstUser + 35, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!VeltoWork.SessionReady)
            SignInAndLoad();
        ASSERT_TRUE(ScrollToTheEnd());
        list->SelectDialog(c.peer, true);
        ASSERT_EQ(Header().openPeer, c.peer);

        ASSERT_TRUE(Controller().StartAgainFromTheTop());
        ASSERT_TRUE(RunUntil([&] {
            return list->IsLoaded() && !list->ServerLoading() && LongPoll->Running() &&
                   list->ConversationCount() > 0;
        }));
        EXPECT_EQ(Header().openPeer, c.peer);
        const TDialogRow *focused = TDialogsHelper::RowOf(list->List()->FocusedNode());
        if (c.onTheFirstPage) {
            ASSERT_NE(focused, nullptr);
            EXPECT_EQ(focused->PeerId, c.peer);
        } else {
            EXPECT_EQ(focused, nullptr);
        }

        SendToHostWnd(AC_LOGOFF, 0);
        EXPECT_EQ(Header().openPeer, 0);
        EXPECT_EQ(list->List()->FocusedNode(), nullptr);
    }
}

// The question is about the row the user clicked, even when another sender reuses the shared
// argument before the answer comes.
TEST_F(DialogList, DeleteAsksFirstAndRemovesTheRowTheServiceCleared)
{
    SeedConversations(4);
    SignInAndLoad();
    const int64_t peer = kFirstUser + 2;
    list->SelectDialog(peer, true);
    ASSERT_EQ(Header().openPeer, peer);

    ChooseFromMenu(peer, 1);
    EXPECT_TRUE(Logged("MsgBox.Show(5)"));
    EXPECT_EQ(VeltoWork.MsgBoxText, LangText(248));
    EXPECT_EQ(VeltoWork.MsgParam, peer);
    VeltoWork.MsgParam = 42; // a sticker picture arriving meanwhile
    SendToMainWnd(AM_MSGBOXCONFIRMED, 5);
    ASSERT_TRUE(RunUntil([&] { return list->FindRow(peer) == nullptr; }));
    const std::vector<ServiceCall> calls = service->CallsOf("execute.delDialog");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Param("peer_id"), std::to_string(peer));
    EXPECT_EQ(Header().openPeer, 0);

    // A second confirmation without a question deletes nothing.
    SendToMainWnd(AM_MSGBOXCONFIRMED, 5);
    RunUntil([] { return false; }, 300);
    EXPECT_EQ(service->CountOf("execute.delDialog"), 1u);

    // A conversation opened from search has no message: its row goes at once.
    const int64_t found = kFirstUser + 900;
    list->OpenDialog(found);
    EXPECT_EQ(TopPeer(), found);
    ChooseFromMenu(found, 1);
    SendToMainWnd(AM_MSGBOXCONFIRMED, 5);
    EXPECT_EQ(list->FindRow(found), nullptr);
    ASSERT_TRUE(RunUntil([&] { return service->CountOf("execute.delDialog") == 2; }));
}

// The rows follow what the store lists, the open conversation what the user did: a conversation
// found by the search past the pages the list read stays open once its history came, though the
// store lists nothing of it yet and its row goes; deleted at the service it closes, row or not.
TEST_F(DialogList, AConversationFoundByTheSearchStaysOpenUntilItIsGone)
{
    SeedConversations(40);
    SignInAndLoad();
    const int64_t found = kFirstUser + 35;
    ASSERT_EQ(list->FindRow(found), nullptr);
    list->OpenDialog(found);
    ASSERT_EQ(Header().openPeer, found);

    // As the view asks for the history of the conversation it shows.
    TMethodsVK::MessagesGetHistory(found, 0, 20);
    ASSERT_TRUE(RunUntil([&] { return service->CountOf("messages.getHistory") == 1; }));
    ASSERT_TRUE(AllAnswered());
    EXPECT_EQ(Header().openPeer, found);

    TMethodsVK::ExecuteDelDialog(found);
    ASSERT_TRUE(RunUntil([&] { return service->CountOf("execute.delDialog") == 1; }));
    ASSERT_TRUE(AllAnswered());
    EXPECT_EQ(Header().openPeer, 0);
    EXPECT_EQ(list->FindRow(found), nullptr);
}

// A conversation the user found by the search, which holds nothing, has a row while it is open
// and none once the user leaves it, for another found one, a listed one or nothing; one the store
// lists something of by then keeps its row.
TEST_F(DialogList, TheRowOfAFoundConversationGoesWhenTheUserLeavesIt)
{
    SeedConversations(3);
    SignInAndLoad();
    const int64_t listed = kFirstUser;
    const int64_t first = kFirstUser + 900;
    const int64_t second = kFirstUser + 901;
    const struct {
        const char *Leaves;
        std::function<void()> Leave;
    } cases[] = {
        {"for another found", [&] { list->OpenDialog(second); }},
        {"for a listed one", [&] { list->SelectDialog(listed, true); }},
        {"for nothing", [&] { list->SelectDialog(0, false); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Leaves);
        list->OpenDialog(first);
        ASSERT_NE(list->FindRow(first), nullptr);
        c.Leave();
        EXPECT_EQ(list->FindRow(first), nullptr);
        list->SelectDialog(0, false);
        EXPECT_EQ(list->FindRow(second), nullptr);
    }

    list->OpenDialog(first);
    service->AddUser({first, "Found", "Later", "", 1});
    service->DeliverMessage({0, first, first, 0, false, true, "hello", "", 0, 0});
    ASSERT_TRUE(RunUntil([&] {
        const TDialogRow *row = list->FindRow(first);
        return row != nullptr && row->MsgId != 0;
    }));
    list->SelectDialog(listed, true);
    EXPECT_NE(list->FindRow(first), nullptr);
}

// A row shows its conversation's newest message the user can see and sorts by it, as the service
// lists it: another device deleting that message moves the row back to the one before it (asked
// of the service when the store holds none) and takes its unread mark away; restoring it brings
// the row back to the top, unread again.
TEST_F(DialogList, ARowGoesByItsNewestVisibleMessageAsOtherDevicesDeleteAndRestore)
{
    SeedConversations(3, 2);
    SignInAndLoad();
    const int64_t last = kFirstUser + 2;
    const int64_t middle = kFirstUser + 1;
    const std::vector<int64_t> seeded = {kFirstUser, middle, last};
    ASSERT_EQ(Order(), seeded);
    const int64_t lastShown = list->FindRow(last)->MsgId;
    // The row of a peer as a pair (message shown, unread count); (0, -1) while it has none.
    const auto shown = [&](int64_t peer) {
        const TDialogRow *row = list->FindRow(peer);
        return row != nullptr ? std::pair<int64_t, int32_t>(row->MsgId, row->Unread)
                              : std::pair<int64_t, int32_t>(0, -1);
    };

    const int64_t news =
        service->DeliverMessage({0, last, last, kBaseDate + 10, false, true, "news", "", 0, 0});
    ASSERT_TRUE(RunUntil([&] { return TopPeer() == last && shown(last).second == 1; }));

    struct Step {
        const char *what;
        std::function<void()> change;
        std::vector<int64_t> order;
        int64_t lastShows;
        int32_t lastUnread;
    };
    const Step steps[] = {
        {"deleted", [&] { service->DeleteElsewhere(news); }, seeded, lastShown, 0},
        {"restored", [&] { service->RestoreElsewhere(news); }, {last, kFirstUser, middle}, news,
         1},
        {"deleted as code 0", [&] { service->DeleteElsewhere(news, true); }, seeded, lastShown,
         0},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_TRUE(RunUntil([&] {
            return Order() == step.order &&
                   shown(last) == std::pair<int64_t, int32_t>(step.lastShows, step.lastUnread);
        })) << "the row shows " << shown(last).first << " with " << shown(last).second
            << " unread";
        EXPECT_EQ(VeltoWork.UnreadMessages, step.lastUnread);
    }

    // The store holds only the newest message of the middle conversation, from the list's page:
    // deleted, the one before it comes from the service.
    const std::vector<ServiceMessage> middles = service->MessagesOf(middle);
    ASSERT_EQ(middles.size(), 2u);
    ASSERT_EQ(shown(middle).first, middles[1].Id);
    service->DeleteElsewhere(middles[1].Id);
    EXPECT_TRUE(RunUntil([&] { return shown(middle).first == middles[0].Id; }))
        << "the row shows " << shown(middle).first;
    EXPECT_EQ(Order(), seeded);
}

TEST_F(DialogList, LeaveAndReturnFollowTheChatFlags)
{
    SeedConversations(1);
    const int64_t chatId = 7;
    const int64_t chatPeer = ChatPeerBase + chatId;
    service->AddChat({chatId, "Team", kSelf, {kSelf, kFirstUser}, ""});
    service->AddMessage(
        {0, chatPeer, kFirstUser, kBaseDate + 50, false, false, "hi all", "", 0, 0});
    SignInAndLoad();
    ASSERT_NE(list->FindRow(chatPeer), nullptr);
    std::vector<QString> alerts;
    VeltoWork.ShowAlert = [&](const QString &text, bool) { alerts.push_back(text); };

    ChooseFromMenu(chatPeer, 2);
    EXPECT_EQ(menus.back(), (std::set<int>{1, 2, 21, 22, 23, 24, 25, 26}));
    EXPECT_TRUE(Logged("MsgBox.Show(6)"));
    EXPECT_EQ(VeltoWork.MsgBoxText, LangText(249));
    SendToMainWnd(AM_MSGBOXCONFIRMED, 6);
    ASSERT_TRUE(RunUntil([&] { return service->CountOf("messages.removeChatUser") == 1; }));
    EXPECT_EQ(service->CallsOf("messages.removeChatUser")[0].Param("chat_id"), "7");
    EXPECT_EQ(service->CallsOf("messages.removeChatUser")[0].Param("user_id"),
              std::to_string(kSelf));

    struct Case {
        int32_t Flags;
        int32_t Command;
        bool Ready;
        size_t Adds;   // messages.addChatUser calls afterwards
        size_t Alerts; // the session is not ready
        size_t Boxes;  // leave questions
    };
    const Case cases[] = {
        {kChatFullInfoRead | kChatUserLeft, 3, true, 1, 0, 1},
        {kChatFullInfoRead | kChatUserLeft, 3, false, 1, 1, 1},
        {kChatFullInfoRead | kChatUserLeft, 2, true, 1, 1, 1},
        {kChatFullInfoRead | kChatUserKicked, 3, true, 1, 1, 1},
        {kChatFullInfoRead | kChatUserKicked, 2, true, 1, 1, 1},
    };
    for (const Case &c : cases) {
        TChatVK chat;
        Exchanger->ChatCache->TryGet(chatId, chat);
        chat.ChatId = chatId;
        chat.Flags = c.Flags;
        Exchanger->ChatCache->PutChat(chat, true);
        VeltoWork.SessionReady = c.Ready;
        ChooseFromMenu(chatPeer, c.Command);
        VeltoWork.SessionReady = true;
        EXPECT_EQ(menus.back().count(2), 0u);
        EXPECT_EQ(menus.back().count(3), (c.Flags & kChatUserLeft) != 0 ? 1u : 0u);
        ASSERT_TRUE(RunUntil([&] { return service->CountOf("messages.addChatUser") == c.Adds; }));
        EXPECT_EQ(alerts.size(), c.Alerts) << c.Flags << " " << c.Command;
        EXPECT_EQ(std::count(log.begin(), log.end(), "MsgBox.Show(6)"), ptrdiff_t(c.Boxes));
    }
    EXPECT_EQ(alerts, std::vector<QString>{LangText(176)});
}

TEST_F(DialogList, ChatActionsReachTheRowAndTheOpenHeader)
{
    SeedConversations(1);
    const int64_t chatId = 9;
    const int64_t chatPeer = ChatPeerBase + chatId;
    service->AddChat({chatId, "Old name", kSelf, {kSelf, kFirstUser}, ""});
    service->AddMessage({0, chatPeer, kFirstUser, kBaseDate - 500, false, false, "x", "", 0, 0});
    SignInAndLoad();
    list->SelectDialog(chatPeer, true);
    ASSERT_EQ(Header().openPeer, chatPeer);

    struct Case {
        const char *Action;
        const char *Refresh; // what the header is told
    };
    const Case cases[] = {
        {"chat_title_update", "DlgInfo.SetPeer(2000000009,0)"},
        {"chat_photo_update", "DlgInfo.SetPeer(2000000009,0)"},
        {"chat_photo_remove", "DlgInfo.SetPeer(2000000009,0)"},
        {"chat_invite_user", "DlgInfo.SetPeer(2000000009,1)"},
    };
    int64_t date = kBaseDate + 100;
    for (const Case &c : cases) {
        log.clear();
        ServiceMessage action{0, chatPeer, kFirstUser, date++, false, true, "", "", 0, 0};
        action.Action = c.Action;
        action.ActionText = "New name";
        action.ActionMid = kFirstUser;
        if (std::string(c.Action) == "chat_title_update")
            service->AddChat({chatId, "New name", kSelf, {kSelf, kFirstUser}, ""});
        const int64_t id = service->DeliverMessage(action);
        ASSERT_TRUE(RunUntil([&] {
            return list->FindRow(chatPeer)->MsgId == id && Logged(c.Refresh);
        })) << c.Action;
        const TDialogRow *row = list->FindRow(chatPeer);
        EXPECT_TRUE(row->Action.has_value()) << c.Action;
        EXPECT_NE(row->Flags & kMsgHasAction, 0u) << c.Action;
        if (std::string(c.Action) == "chat_photo_remove") {
            EXPECT_EQ(row->Avatar, nullptr);
        }
    }
    EXPECT_EQ(Exchanger->GetPeerName(chatPeer), QStringLiteral("New name"));
}

TEST_F(DialogList, OnlineUsersAreAskedForAndTheirRowsRepainted)
{
    SeedConversations(3);
    SignInAndLoad();
    const int64_t peer = kFirstUser + 1;
    service->SetOnline(peer, true);
    list->RequestUsers(false);
    Exchanger->FlushOnlineRequests(false);
    TUserCacheItem item;
    ASSERT_TRUE(RunUntil(
        [&] { return Exchanger->UserCache->TryGet(peer, item, false) && item.Online.Online; }));
    EXPECT_GE(service->CountOf("execute.getOnlineInfo"), 1u);
}

// The real window's list on a screen of a given DPI: the controller loads the skin at it.
class DialogListAtDpi : public DialogListFixture, public ::testing::WithParamInterface<int32_t>
{
protected:
    void SetUp() override
    {
        SetScreenPixelsPerInch(GetParam());
        ClearDpiCache();
        DialogListFixture::SetUp();
    }

    void TearDown() override
    {
        DialogListFixture::TearDown();
        SetScreenPixelsPerInch(96);
        ClearDpiCache();
    }
};

// A conversation with unread messages, as the list shows it: the bar behind the preview ends the
// row's scaled bottom inset above the row's bottom.
TEST_P(DialogListAtDpi, TheUnreadBarKeepsTheRowsScaledBottomInset)
{
    const int64_t peer = kFirstUser;
    service->AddUser({peer, "Vera", "Unread", "", 1});
    service->AddMessage({0, peer, peer, kBaseDate, false, true, "are you there?", "", 0, 0});
    SignInAndLoad();
    window->show();
    TVeltoViewer &view = *list->List();
    TVirtualNode *node = nullptr;
    ASSERT_TRUE(RunUntil([&] {
        node = view.GetFirst();
        return node && TDialogsHelper::RowOf(node)->Kind == kDialogRowConversation &&
               TDialogsHelper::RowOf(node)->Unread > 0;
    }));
    const QImage shot = view.grab().toImage();
    shot.save(ReviewFolder() + QStringLiteral("/dialog_list_%1dpi.png").arg(GetParam()));

    const QRect row = view.GetDisplayRect(node).translated(view.ClientOrigin());
    ASSERT_EQ(row.height(), ScaleByDpi(62));
    const QRgb fill = ToQRgb(MirnSkin->ListUnreadFill) & 0xFFFFFF;
    int lowest = -1;
    for (int y = row.top(); y <= row.bottom(); ++y)
        for (int x = row.left(); x <= row.right(); ++x)
            if ((shot.pixel(x, y) & 0xFFFFFF) == fill)
                lowest = y;
    ASSERT_GE(lowest, 0) << "no unread bar";
    EXPECT_EQ(row.bottom() - lowest, ScaleByDpi(6));
}

INSTANTIATE_TEST_SUITE_P(Dpi, DialogListAtDpi, ::testing::Values(96, 192));

} // namespace
} // namespace torva::test

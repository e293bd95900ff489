#include "view_fixture.h"

#include "client/exchanger.h"
#include "conversation/popup_menus.h"
#include "foundation/message_bus.h"
#include "foundation/vk_constants.h"

#include <QGuiApplication>

#include <sqlite3.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace torva::test
{
namespace
{

class MessageView : public ViewFixture
{
protected:
    // Messages of the conversation with kPeer that only the service holds, a second apart.
    void AddServiceMessages(int count)
    {
        for (int i = 0; i < count; ++i) {
            ServiceMessage m;
            m.PeerId = kPeer;
            m.FromId = kPeer;
            m.Date = kFirstDay + i;
            m.Body = "from the service " + std::to_string(i);
            service->AddMessage(m);
        }
    }

    // A message of the user's that failed to go, as it waits in the queue.
    static TMessageVK FailedMessage(int64_t localId, int64_t date)
    {
        TMessageVK msg;
        msg.Id = localId;
        msg.UserId = kPeer;
        msg.Date = date;
        msg.Flags = kMsgOutgoing | kMsgLocal | kMsgFailed;
        msg.Body = QStringLiteral("did not go at first");
        return msg;
    }

    void TearDown() override
    {
        SetMenuChooser(nullptr);
        ViewFixture::TearDown();
    }

    // "Send again" from the menu of the row of the failed message LocalId.
    void SendAgain(int64_t localId)
    {
        TVirtualNode *row = View().FindRowByLocalId(localId);
        ASSERT_NE(row, nullptr);
        List().ScrollIntoView(row);
        const QRect r = List().GetDisplayRect(row);
        SetMenuChooser([](QMenu &, const QPoint &) { return 8; });
        bool handled = false;
        List().OnContextPopup(&List(), QPoint(r.left() + 3, r.center().y()), handled);
        ASSERT_TRUE(handled);
        ASSERT_FALSE(TViewerHelper::Rec(row)->Msg->Flags & kMsgFailed);
    }

    // The rows of the view from the top: "loading" (with the day it stands in for), "day N" for
    // the date row of the Nth day from kFirstDay's, "#id" for a sent message and "queued" for one
    // that waits.
    std::vector<std::string> Rows()
    {
        const auto dayName = [](TDateTime day) {
            const TDateTime first = TViewerHelper::DayOf(kFirstDay);
            return "day " + std::to_string(int(std::lround(day - first)));
        };
        std::vector<std::string> rows;
        for (TVirtualNode *n = List().GetFirst(); n != nullptr; n = List().GetNext(n)) {
            const TViewerNodeRec *rec = TViewerHelper::Rec(n);
            if (rec->Kind == kRowLoadMore)
                rows.push_back(rec->RestoreAsDate ? "loading " + dayName(rec->Day) : "loading");
            else if (rec->Kind == kRowDate)
                rows.push_back(dayName(rec->Day));
            else if (rec->Msg->Flags & kMsgLocal)
                rows.push_back("queued");
            else
                rows.push_back("#" + std::to_string(rec->Msg->Id));
        }
        return rows;
    }
};

TEST_F(MessageView, OpensAtTheNewestPageAndPagesBackThroughFiveHundredWithoutJumping)
{
    StoreMessages(500);
    Open();
    ExpectRowsSound("first page");
    std::vector<int64_t> ids = LoadedIds();
    ASSERT_EQ(ids.size(), 30u);
    EXPECT_EQ(ids.front(), 471);
    EXPECT_EQ(ids.back(), 500);
    EXPECT_TRUE(List().IsAtBottom());
    EXPECT_NE(View().FindLoadingRow(), nullptr);
    EXPECT_TRUE(View().IsReadTimerOn());

    // Scrolling to the top reads the next page; the rows in view stay where they were.
    for (int pages = 1; View().FindLoadingRow() != nullptr && pages <= 40; ++pages) {
        List().SetOffsetY(0);
        TVirtualNode *anchor = RowOf(LoadedIds().front());
        const int32_t before = List().GetDisplayRect(anchor).top();
        View().CheckLoadMore();
        ASSERT_TRUE(RunUntil([&] { return !View().HistoryRequested(); }));
        Settle();
        ExpectRowsSound(("page " + std::to_string(pages)).c_str());
        if (View().FindLoadingRow() != nullptr) {
            EXPECT_EQ(List().GetDisplayRect(anchor).top(), before) << "page " << pages;
        }
    }
    ids = LoadedIds();
    ASSERT_EQ(ids.size(), 500u);
    EXPECT_EQ(ids.front(), 1);
    // The store ran out, the service was asked once and had nothing older: the end.
    EXPECT_EQ(service->CountOf("messages.getHistory"), 1u);
    EXPECT_TRUE(View().ServerEnd());
    EXPECT_EQ(View().FindLoadingRow(), nullptr);
    // Ids 1 to 500 fall on 51 days: a date row each.
    EXPECT_EQ(List().TotalCount(), 551u);
}

TEST_F(MessageView, ConversationWithNothingStoredAsksTheServiceAndEndsOnAShortAnswer)
{
    AddServiceMessages(3);
    // Held until the view is looked at: a quick answer would otherwise end the wait first.
    service->InjectFault("messages.getHistory", ServiceFault::Delayed());
    Open();
    EXPECT_NE(View().FindLoadingRow(), nullptr);
    EXPECT_TRUE(View().HistoryRequested());
    ASSERT_TRUE(RunUntil([&] { return service->LateAnswers() == 1; }, 30000));
    service->ReleaseLate();
    // The short answer ends the history: its rows in, the loading row gone.
    ASSERT_TRUE(RunUntil(
        [&] {
            return LoadedIds().size() == 3 && View().ServerEnd() &&
                   View().FindLoadingRow() == nullptr;
        },
        30000));
    ExpectRowsSound("after the answer");
    EXPECT_EQ(service->CountOf("messages.getHistory"), 1u);
}

// While it lives, every statement that counts fails, as on a failing disk.
class FailedCounts
{
public:
    FailedCounts() { sqlite3_set_authorizer(BaseSQL->Connection.handle(), check, nullptr); }
    ~FailedCounts() { sqlite3_set_authorizer(BaseSQL->Connection.handle(), nullptr, nullptr); }
    FailedCounts(const FailedCounts &) = delete;
    FailedCounts &operator=(const FailedCounts &) = delete;

private:
    static int check(void *, int action, const char *, const char *function, const char *,
                     const char *)
    {
        return action == SQLITE_FUNCTION && function && std::string(function) == "count"
                   ? SQLITE_DENY
                   : SQLITE_OK;
    }
};

// A page of history arrives while the store can't count what it holds below it: that is not
// the end of the history, and the older pages are asked for as the user scrolls on.
TEST_F(MessageView, APageCountThatFailedDoesNotEndTheHistory)
{
    AddServiceMessages(45);
    Open();
    {
        FailedCounts failed;
        ASSERT_TRUE(RunUntil([&] { return !View().HistoryRequested(); }));
        Settle();
    }
    EXPECT_FALSE(View().ServerEnd());
    ASSERT_NE(View().FindLoadingRow(), nullptr);
    for (int pages = 1; View().FindLoadingRow() != nullptr && pages <= 5; ++pages) {
        List().SetOffsetY(0);
        View().CheckLoadMore();
        ASSERT_TRUE(RunUntil([&] { return !View().HistoryRequested(); }));
        Settle();
    }
    EXPECT_EQ(LoadedIds().size(), 45u);
    EXPECT_TRUE(View().ServerEnd());
}

TEST_F(MessageView, ThreeQuickSwitchesLoadOnlyTheLast)
{
    StoreMessages(40);
    window->OpenConversation(300);
    window->OpenConversation(301);
    window->OpenConversation(kPeer);
    EXPECT_EQ(List().TotalCount(), 0u);
    View().DeferredLoadTick();
    EXPECT_EQ(LoadedIds().size(), 30u);
    EXPECT_EQ(service->CountOf("messages.getHistory"), 0u);
}

// A stored session that is still resuming shows the stored history without asking the service;
// signed out, nothing loads. A conversation the store lacks waits with its loading row until the
// session's paging check asks the service.
TEST_F(MessageView, StoredHistoryShowsWhileTheSessionResumesAndNothingWhileSignedOut)
{
    StoreMessages(10);
    const QString token = VeltoOpts->Opts.AccessToken.Value;
    struct Case {
        const char *Name;
        bool Ready;
        bool TokenStored;
        size_t Loaded;
    };
    for (const Case c : {Case{"ready", true, true, 10}, Case{"resuming", false, true, 10},
                         Case{"signed out", false, false, 0}}) {
        SCOPED_TRACE(c.Name);
        window->OpenConversation(0);
        VeltoWork.SessionReady = c.Ready;
        VeltoOpts->SetAccessToken(c.TokenStored ? token : QString());
        Open();
        EXPECT_EQ(LoadedIds().size(), c.Loaded);
        EXPECT_EQ(View().IsReadTimerOn(), c.Loaded != 0);
        // Within a session the store's short history makes the view ask for older messages.
        if (!c.Ready) {
            EXPECT_FALSE(View().HistoryRequested());
        }
        ExpectRowsSound(c.Name);
        VeltoWork.SessionReady = true;
        VeltoOpts->SetAccessToken(token);
    }

    window->OpenConversation(0);
    VeltoWork.SessionReady = false;
    Open(kPeer + 1);
    EXPECT_NE(View().FindLoadingRow(), nullptr);
    EXPECT_FALSE(View().HistoryRequested());
    VeltoWork.SessionReady = true;
    View().CheckLoadMore();
    EXPECT_TRUE(View().HistoryRequested());
    // The ready case's request for older messages may still be on its way: wait for this one.
    EXPECT_TRUE(RunUntil([&] {
        for (const auto &call : service->CallsOf("messages.getHistory")) {
            if (call.Param("user_id") == std::to_string(kPeer + 1))
                return true;
        }
        return false;
    }));
}

TEST_F(MessageView, LeavingWhileScrolledUpAndComingBackShowsTheSameTopMessage)
{
    StoreMessages(100);
    Open();
    List().SetOffsetY(List().OffsetY() + 150);
    const int32_t offset = List().OffsetY();
    const int64_t top = LoadedIds().front();
    window->OpenConversation(300);
    View().DeferredLoadTick();
    window->OpenConversation(kPeer);
    View().DeferredLoadTick();
    EXPECT_EQ(LoadedIds().front(), top);
    EXPECT_EQ(List().OffsetY(), offset);
    ExpectRowsSound("restored");
}

TEST_F(MessageView, MessagesArrivingByLongPollGoToTheBottom)
{
    StoreMessages(60);
    // The service numbers its messages from 1: the ones stored here take those numbers first.
    for (int i = 0; i < 60; ++i)
        service->AddMessage({0, 300, 300, kFirstDay, false, false, "elsewhere", "", 0, 0});
    Open();
    ASSERT_TRUE(List().IsAtBottom());

    ServiceMessage m;
    m.PeerId = kPeer;
    m.FromId = kPeer;
    m.Body = "fresh at the bottom";
    const int64_t id = service->DeliverMessage(m);
    ASSERT_TRUE(RunUntil([&] { return RowOf(id) != nullptr; }))
        << id << " stored " << Scalar(QStringLiteral("SELECT COUNT(*) FROM messages")) << " last "
        << LoadedIds().back();
    EXPECT_EQ(LoadedIds().back(), id);
    EXPECT_TRUE(List().IsAtBottom());
    ExpectRowsSound("at the bottom");

    // Scrolled up, the new message is added below and the view stays where the user is.
    List().SetOffsetY(List().OffsetY() + 300);
    const int32_t offset = List().OffsetY();
    const int64_t topId = TViewerHelper::Rec(List().GetNodeAt(0, 0))->Msg
                              ? TViewerHelper::Rec(List().GetNodeAt(0, 0))->Msg->Id
                              : 0;
    m.Body = "while reading older ones";
    const int64_t second = service->DeliverMessage(m);
    ASSERT_TRUE(RunUntil([&] { return RowOf(second) != nullptr; }));
    EXPECT_EQ(LoadedIds().back(), second);
    EXPECT_EQ(List().OffsetY(), offset);
    EXPECT_FALSE(List().IsAtBottom());
    if (topId != 0) {
        EXPECT_EQ(TViewerHelper::Rec(List().GetNodeAt(0, 0))->Msg->Id, topId);
    }
    // The same message reported again is not shown twice.
    std::unique_ptr<TMessageVK> again =
        std::make_unique<TMessageVK>(*TViewerHelper::Rec(RowOf(second))->Msg);
    EXPECT_FALSE(View().AddNewMessage(again));
    EXPECT_NE(again, nullptr);
    // Nor is one of another conversation.
    std::unique_ptr<TMessageVK> other = std::make_unique<TMessageVK>(*again);
    other->UserId = 999;
    other->Id = 99999;
    EXPECT_FALSE(View().AddNewMessage(other));
}

TEST_F(MessageView, AppendingToALongViewTrimsTheTopWithoutHoles)
{
    StoreMessages(300);
    // Deleted messages where the trimming walk stops: they lie between the last message it
    // keeps and the rows that stay.
    for (int64_t id = 70; id <= 100; ++id)
        StoreMessage(id, kMsgDeleted);
    Open();
    // Read everything into the view, then go back to the bottom.
    for (int i = 0; i < 20 && View().FindLoadingRow() != nullptr && !View().BaseEnd(); ++i) {
        List().SetOffsetY(0);
        View().CheckLoadMore();
    }
    ASSERT_TRUE(RunUntil([&] { return !View().HistoryRequested(); }));
    ASSERT_GT(List().TotalCount(), TViewerHelper::kKeptRows);
    // A deleted message just above the part that stays must not vanish from between the rows.
    List().ScrollToBottom();
    const size_t before = List().TotalCount();
    std::unique_ptr<TMessageVK> msg = std::make_unique<TMessageVK>(StoreMessage(301));
    ASSERT_TRUE(View().AddNewMessage(msg));
    ExpectRowsSound("after trimming");
    EXPECT_LT(List().TotalCount(), before);
    EXPECT_NE(View().FindLoadingRow(), nullptr);
    const std::vector<int64_t> ids = LoadedIds();
    EXPECT_EQ(View().OldestLoadedId(), ids.front());
    // What stays is one unbroken run of ids up to the new message.
    for (size_t i = 1; i < ids.size(); ++i)
        ASSERT_EQ(ids[i], ids[i - 1] + 1) << "hole after " << ids[i - 1];
    EXPECT_EQ(ids.front(), 69) << "the newest message kept that is neither deleted nor spam";
    EXPECT_TRUE(List().IsAtBottom());
    // Paging back fills exactly what was dropped.
    List().SetOffsetY(0);
    View().CheckLoadMore();
    ExpectRowsSound("paged back");
}

TEST_F(MessageView, ReadMarksGoOutForWhatWasSeenAfterASecond)
{
    // Old unread messages far above the view, two unread ones at the bottom.
    BaseSQL->StartTransaction();
    for (int64_t id = 1; id <= 60; ++id)
        StoreMessage(id, (id <= 10 || id >= 59) ? uint32_t(kMsgUnread) : 0u);
    BaseSQL->Commit();
    Open();
    List().ScrollToBottom();
    ASSERT_TRUE(List().IsNodeVisible(RowOf(60), true));

    struct Case {
        const char *name;
        std::function<void()> set;
        std::function<void()> reset;
    };
    const std::vector<Case> blocked = {
        {"idle", [] { VeltoWork.UserIdle = true; }, [] { VeltoWork.UserIdle = false; }},
        {"message box", [] { VeltoWork.MsgBoxKind = 4; }, [] { VeltoWork.MsgBoxKind = 0; }},
        {"background", [] { VeltoWork.IsMainWndForeground = [] { return false; }; },
         [] { VeltoWork.IsMainWndForeground = [] { return true; }; }},
    };
    // The view's own 200 ms timer runs passes too whenever events are handled: the passes here
    // are counted from a known dwell, with no event handled in between.
    TViewerNodeRec *last = TViewerHelper::Rec(RowOf(60));
    for (const Case &c : blocked) {
        const int32_t before = last->Dwell;
        c.set();
        for (int i = 0; i < 6; ++i)
            View().MarkVisibleRead(false);
        c.reset();
        EXPECT_EQ(last->Dwell, before) << c.name;
    }
    TViewerHelper::Rec(RowOf(59))->Dwell = 0;
    last->Dwell = 0;
    for (int i = 0; i < 4; ++i)
        View().MarkVisibleRead(false);
    EXPECT_EQ(last->Dwell, 800) << "not marked before a second";
    EXPECT_TRUE(last->Msg->Flags & kMsgUnread);
    View().MarkVisibleRead(false);
    EXPECT_EQ(last->Dwell, 0);
    ASSERT_TRUE(RunUntil([&] { return service->CountOf("messages.markAsRead") > 0; }));
    const std::vector<ServiceCall> calls = service->CallsOf("messages.markAsRead");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Param("message_ids"), "59,60");
    // The window marks the conversation read in the store and the view.
    ASSERT_TRUE(
        RunUntil([&] { return !(TViewerHelper::Rec(RowOf(60))->Msg->Flags & kMsgUnread); }));
}

TEST_F(MessageView, AMessageEditedAndDeletedWhileVisibleChangesInPlace)
{
    StoreMessages(30);
    Open();
    TVirtualNode *row = RowOf(29);
    const int32_t oldHeight = List().NodeHeight(row);

    std::unique_ptr<TMessageVK> edited =
        std::make_unique<TMessageVK>(*TViewerHelper::Rec(row)->Msg);
    edited->Body =
        QString(QStringLiteral("a much longer text that wraps over several lines ")).repeated(8);
    EXPECT_TRUE(View().ReplaceMessage(edited));
    EXPECT_EQ(RowOf(29), row);
    EXPECT_GT(List().GetActualNodeHeight(row), oldHeight);
    EXPECT_TRUE(List().IsAtBottom());

    View().UpdateMessageFlags(29, kMsgDeleted);
    EXPECT_EQ(RowOf(29), row);
    EXPECT_LT(List().GetActualNodeHeight(row), List().NodeHeight(RowOf(28)) * 3);
    ExpectRowsSound("after the delete");
}

TEST_F(MessageView, DeletingTheOldestLoadedMessageMovesTheCursorToTheNearestRemaining)
{
    StoreMessages(100);
    Open();
    ASSERT_EQ(View().OldestLoadedId(), 71);
    StoreMessage(71, kMsgDeleted);
    StoreMessage(72, kMsgDeleted);
    View().UpdateMessageFlags(71, kMsgDeleted);
    EXPECT_EQ(View().OldestLoadedId(), 73);
    List().SetOffsetY(0);
    View().CheckLoadMore();
    ExpectRowsSound("next page");
    // The page below the cursor, not the newest messages read again.
    EXPECT_EQ(LoadedIds().front(), 44);
}

// A failed message is sent again while the conversation is open; other messages may have come
// meanwhile. Stored messages and those that come are dated by StoreMessage: ten a day. Without
// the service the history never comes and the loading row stays on top; another failed message,
// written a second later, may wait below it.
struct SentAgainCase {
    const char *Name;
    std::vector<int64_t> Stored;
    int64_t WrittenAfter; // seconds after kFirstDay at which the failed message was written
    std::vector<int64_t> Arrived;
    int64_t SentId; // its id at the service, which dates it as StoreMessage does
    enum { Alone, WithoutService, AnotherWaits } Besides;
    std::vector<std::string> Rows;
    // Older than it, but shown only once it was confirmed: their fetches took longer.
    std::vector<int64_t> ArrivedAfter = {};
};

void PrintTo(const SentAgainCase &c, std::ostream *os)
{
    *os << c.Name;
}

class MessageSentAgain : public MessageView, public ::testing::WithParamInterface<SentAgainCase>
{
protected:
    void Arrive(int64_t id)
    {
        auto msg = std::make_unique<TMessageVK>(StoreMessage(id));
        ASSERT_TRUE(View().AddNewMessage(msg));
    }

    // Opens the conversation and waits for the history the service has, when it is there.
    void OpenSettled(bool offline)
    {
        Open();
        if (!offline) {
            ASSERT_TRUE(RunUntil(
                [&] { return !View().HistoryRequested() && View().FindLoadingRow() == nullptr; }));
        }
        Settle();
    }
};

// Confirmed, the message sent again is the service's message at the service's time: it moves to
// where that time puts it, past the messages that came while it waited, and stands under its
// day's date row; a day it leaves without messages loses its date row. The conversation read
// again from the store shows the same rows, and a view at its end stays there.
TEST_P(MessageSentAgain, StandsWhereItsNewTimePutsIt)
{
    const SentAgainCase &c = GetParam();
    BaseSQL->StartTransaction();
    for (int64_t id : c.Stored)
        StoreMessage(id);
    BaseSQL->Commit();
    const bool offline = c.Besides == SentAgainCase::WithoutService;
    if (offline)
        service->Refuse();
    OpenSettled(offline);

    constexpr int64_t local = LocalMsgIdBase + 5;
    auto failed = std::make_unique<TMessageVK>(FailedMessage(local, kFirstDay + c.WrittenAfter));
    ASSERT_TRUE(View().AddQueuedMessage(failed));
    ASSERT_NO_FATAL_FAILURE(SendAgain(local));
    if (c.Besides == SentAgainCase::AnotherWaits) {
        TMessageVK waiting = FailedMessage(local + 1, kFirstDay + c.WrittenAfter + 1);
        ASSERT_TRUE(BaseSQL->SaveMessage(waiting.Id, waiting, TBaseSQL::kTableQueue));
        auto shown = std::make_unique<TMessageVK>(waiting);
        ASSERT_TRUE(View().AddQueuedMessage(shown));
    }
    for (int64_t id : c.Arrived)
        Arrive(id);
    ASSERT_TRUE(List().IsAtBottom());

    // What the store holds once the service took it: the queued copy is gone.
    const TMessageVK sent =
        StoreMessage(c.SentId, kMsgOutgoing, QStringLiteral("did not go at first"));
    ASSERT_TRUE(View().ConfirmQueued(local, kPeer, sent));
    for (int64_t id : c.ArrivedAfter)
        Arrive(id);
    EXPECT_EQ(View().FindRowByLocalId(local), nullptr);
    ASSERT_NE(RowOf(c.SentId), nullptr);
    EXPECT_EQ(TViewerHelper::Rec(RowOf(c.SentId))->Msg->Date, sent.Date);
    EXPECT_EQ(Rows(), c.Rows);
    ExpectRowsSound("confirmed");
    EXPECT_TRUE(List().IsAtBottom());

    window->OpenConversation(0);
    OpenSettled(offline);
    EXPECT_EQ(Rows(), c.Rows) << "read again";
    if (offline) {
        EXPECT_TRUE(service->Resume());
    }
}

const SentAgainCase kSentAgainCases[] = {
    {"ALaterDayThatLeavesItsOwnDayEmpty",
     {1, 2, 3},
     86400 + 5,
     {21, 22},
     23,
     SentAgainCase::Alone,
     {"day 0", "#1", "#2", "#3", "day 2", "#21", "#22", "#23"}},
    {"ALaterDayWhileItsOwnDayKeepsMessages",
     {1, 2, 3, 11},
     86400 + 5,
     {21, 22},
     23,
     SentAgainCase::Alone,
     {"day 0", "#1", "#2", "#3", "day 1", "#11", "day 2", "#21", "#22", "#23"}},
    {"TheSameDayPastNewerMessages",
     {1, 2},
     3,
     {4, 5},
     6,
     SentAgainCase::Alone,
     {"day 0", "#1", "#2", "#4", "#5", "#6"}},
    {"BelowMessagesShownAfterIt",
     {1, 2},
     3,
     {},
     6,
     SentAgainCase::Alone,
     {"day 0", "#1", "#2", "#4", "#5", "#6"},
     {5, 4}},
    {"TheFirstOfItsDayPastNewerMessagesOfThatDay",
     {1, 2},
     86400 + 1,
     {12, 13},
     14,
     SentAgainCase::Alone,
     {"day 0", "#1", "#2", "day 1", "#12", "#13", "#14"}},
    {"ALaterDayWithNothingNewer",
     {1, 2, 3},
     5,
     {},
     11,
     SentAgainCase::Alone,
     {"day 0", "#1", "#2", "#3", "day 1", "#11"}},
    {"ALaterDayUnderTheLoadingRow",
     {},
     5,
     {},
     11,
     SentAgainCase::WithoutService,
     {"loading day 1", "#11"}},
    {"ALaterDayAboveAMessageOfItsFormerDayThatWaits",
     {},
     5,
     {},
     11,
     SentAgainCase::AnotherWaits,
     {"day 1", "#11", "day 0", "queued"}},
    {"ALaterDayAboveAWaitingMessageOfADayShownAbove",
     {1, 2, 3},
     5,
     {},
     11,
     SentAgainCase::AnotherWaits,
     {"day 0", "#1", "#2", "#3", "day 1", "#11", "queued"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, MessageSentAgain, ::testing::ValuesIn(kSentAgainCases),
                         [](const ::testing::TestParamInfo<SentAgainCase> &info) {
                             return std::string(info.param.Name);
                         });

// Read from further up, the view does not move under the reader when the message sent again
// leaves the rows above for its place below.
TEST_F(MessageView, AMessageSentAgainLeavesTheRowsInViewWhereTheyAre)
{
    StoreMessages(3);
    Open();
    ASSERT_TRUE(
        RunUntil([&] { return !View().HistoryRequested() && View().FindLoadingRow() == nullptr; }));
    constexpr int64_t local = LocalMsgIdBase + 5;
    auto failed = std::make_unique<TMessageVK>(FailedMessage(local, kFirstDay + 86400 + 5));
    ASSERT_TRUE(View().AddQueuedMessage(failed));
    ASSERT_NO_FATAL_FAILURE(SendAgain(local));
    for (int64_t id = 21; id <= 59; ++id) {
        auto msg = std::make_unique<TMessageVK>(StoreMessage(id));
        ASSERT_TRUE(View().AddNewMessage(msg));
    }
    // The first message that came stands at the top of the view; the failed one above it.
    List().SetTopNode(RowOf(21));
    ASSERT_FALSE(List().IsAtBottom());
    ASSERT_LT(List().GetDisplayRect(View().FindRowByLocalId(local)).bottom(), 0);
    const int32_t top = List().GetDisplayRect(RowOf(21)).top();

    ASSERT_TRUE(View().ConfirmQueued(local, kPeer, StoreMessage(60, kMsgOutgoing)));
    ExpectRowsSound("confirmed");
    EXPECT_EQ(LoadedIds().back(), 60);
    EXPECT_EQ(View().FindDateRow(TViewerHelper::DayOf(kFirstDay + 86400)), nullptr);
    EXPECT_EQ(List().GetDisplayRect(RowOf(21)).top(), top);
    EXPECT_FALSE(List().IsAtBottom());
}

// After the cache started again from the top (the catch-up refused), the conversation that was
// open asks the service for its history again and shows it to its newest message.
TEST_F(MessageView, TheOpenConversationIsShownAgainAfterTheCacheStartedAgain)
{
    AddServiceMessages(5);
    const int64_t newest = service->MessagesOf(kPeer).back().Id;
    Open();
    ASSERT_TRUE(RunUntil([&] { return RowOf(newest) != nullptr; }));
    const size_t histories = service->CountOf("messages.getHistory");

    ASSERT_TRUE(Controller().StartAgainFromTheTop());
    EXPECT_EQ(RowOf(newest), nullptr);
    ASSERT_TRUE(RunUntil([&] {
        return LongPoll->Running() && service->CountOf("messages.getHistory") > histories &&
               RowOf(newest) != nullptr;
    })) << "the open conversation stays blank";
    EXPECT_EQ(window->OpenPeer(), kPeer);
    EXPECT_EQ(LoadedIds().size(), 5u);
    ExpectRowsSound("shown again");
}

// A message sent straight away stays the newest row when the service dates it before the rows
// shown, as a service whose clock is behind does; only one sent again takes its time's place.
TEST_F(MessageView, AMessageSentStraightAwayStaysAtTheBottom)
{
    BaseSQL->StartTransaction();
    for (int64_t id : {11, 12})
        StoreMessage(id);
    BaseSQL->Commit();
    Open();
    ASSERT_TRUE(
        RunUntil([&] { return !View().HistoryRequested() && View().FindLoadingRow() == nullptr; }));
    Settle();
    constexpr int64_t local = LocalMsgIdBase + 5;
    TMessageVK written = FailedMessage(local, kFirstDay + 86400 + 5);
    written.Flags &= ~uint32_t(kMsgFailed);
    auto queued = std::make_unique<TMessageVK>(written);
    ASSERT_TRUE(View().AddQueuedMessage(queued));
    ASSERT_TRUE(List().IsAtBottom());

    // The service numbers it after the rows shown, and dates it before them.
    TMessageVK sent = written;
    sent.Id = 23;
    sent.Date = kFirstDay + 86400;
    sent.Flags = kMsgOutgoing;
    ASSERT_TRUE(BaseSQL->SaveMessage(sent.Id, sent));
    ASSERT_TRUE(View().ConfirmQueued(local, kPeer, sent));
    EXPECT_EQ(List().GetLast(), RowOf(23));
    ExpectRowsSound("confirmed");
    EXPECT_TRUE(List().IsAtBottom());
}

} // namespace
} // namespace torva::test

#include "core_fixture.h"

#include "foundation/message_records.h"
#include "foundation/vk_constants.h"

namespace torva::test
{
namespace
{

constexpr int64_t kStranger = 401;

// An answer the service made before a change it then told comes late: the store keeps the
// change. The answers are held back (Delayed) from the moment they are made.
class OlderAnswers : public CoreFixture
{
protected:
    TMessageVK Stored(int64_t msgId)
    {
        TMessageVK msg;
        BaseSQL->GetMessage(msgId, msg, false, false);
        return msg;
    }

    // The live poll answered all the service told so far, and polls on.
    bool PollCaughtUp()
    {
        return LongPoll->Running() && AccData.LongPollSrv.Ts == service->LongPollTs() &&
               service->HeldPolls() > 0;
    }

    bool AllSettled(int64_t msgId)
    {
        return BaseSQL->MessageExists(msgId) && !Exchanger->IsFetching() &&
               service->LateAnswers() == 0 && VeltoOpts->Opts.CurPts.Value == service->Pts() &&
               PollCaughtUp();
    }
};

// A stranger's message, read on the phone while the fetch's answer that brings it is on its way:
// the answer stores it read, the list counts nothing unread, and the position reaches the
// service's.
TEST_F(OlderAnswers, AFetchedMessageReadElsewhereMeanwhileStaysRead)
{
    service->AddUser({kStranger, "Stranger", "Unknown", "", 0});
    SignInAndSync();
    service->InjectFault("messages.getById", ServiceFault::Delayed());
    const int64_t msgId =
        service->DeliverMessage({0, kStranger, kStranger, 0, false, true, "hi", "", 0, 0});
    ASSERT_TRUE(RunUntil([&] { return service->LateAnswers() > 0 && PollCaughtUp(); }));

    service->ReadElsewhere(kStranger, msgId);
    ASSERT_TRUE(RunUntil([&] { return PollCaughtUp(); })) << "the read was not polled";
    service->ReleaseLate();
    ASSERT_TRUE(RunUntil([&] { return AllSettled(msgId); }));

    EXPECT_EQ(Stored(msgId).Flags & kMsgUnread, 0u);
    EXPECT_EQ(BaseSQL->CountUnread(kStranger), std::optional<int32_t>(0));
    ASSERT_TRUE(RunUntil([&] { return Window().DialogList().FindRow(kStranger) != nullptr; }));
    EXPECT_EQ(Window().DialogList().FindRow(kStranger)->Unread, 0);
}

// A history page made before the message was deleted on the phone comes after the deletion:
// the message stays deleted.
TEST_F(OlderAnswers, AHistoryPageMadeBeforeADeletionKeepsTheMessageDeleted)
{
    service->AddUser({kStranger, "Stranger", "Unknown", "", 1});
    // Something stays at the service: a conversation left with nothing would be dropped.
    service->AddMessage({0, kStranger, kStranger, 0, false, false, "older", "", 0, 0});
    const int64_t msgId =
        service->AddMessage({0, kStranger, kStranger, 0, false, false, "old", "", 0, 0});
    SignInAndSync();
    ASSERT_TRUE(RunUntil([&] { return BaseSQL->MessageExists(msgId); }));

    service->InjectFault("messages.getHistory", ServiceFault::Delayed());
    TMethodsVK::MessagesGetHistory(kStranger, 0, 30);
    ASSERT_TRUE(RunUntil([&] { return service->LateAnswers() > 0; }));
    service->DeleteElsewhere(msgId);
    ASSERT_TRUE(RunUntil([&] { return (Stored(msgId).Flags & kMsgDeleted) != 0; }));
    const int histories = Window().histories;
    service->ReleaseLate();
    ASSERT_TRUE(RunUntil([&] { return Window().histories > histories; }));

    EXPECT_NE(Stored(msgId).Flags & kMsgDeleted, 0u);
}

// A message deleted and restored on the phone around a history page that reaches below it: the
// page, made while the message was deleted, lacks it and comes after the restore, which the
// store could not place then, as it held only the conversation's newest. Once the page is stored
// the message is fetched into its place, and the history has no hole.
TEST_F(OlderAnswers, AMessageRestoredWhileAPageMadeWithoutItIsOnItsWayIsStored)
{
    service->AddUser({kStranger, "Stranger", "Unknown", "", 1});
    const int64_t older =
        service->AddMessage({0, kStranger, kStranger, 0, false, false, "older", "", 0, 0});
    const int64_t msgId =
        service->AddMessage({0, kStranger, kStranger, 0, false, false, "old", "", 0, 0});
    const int64_t newest =
        service->AddMessage({0, kStranger, kStranger, 0, false, false, "newest", "", 0, 0});
    SignInAndSync();
    ASSERT_TRUE(RunUntil([&] { return BaseSQL->MessageExists(newest) && PollCaughtUp(); }));
    ASSERT_FALSE(BaseSQL->MessageExists(msgId));

    service->DeleteElsewhere(msgId);
    ASSERT_TRUE(RunUntil([&] { return PollCaughtUp(); })) << "the deletion was not polled";
    service->InjectFault("messages.getHistory", ServiceFault::Delayed());
    TMethodsVK::MessagesGetHistory(kStranger, 0, 30);
    ASSERT_TRUE(RunUntil([&] { return service->LateAnswers() > 0; }));
    service->RestoreElsewhere(msgId);
    ASSERT_TRUE(RunUntil([&] { return PollCaughtUp(); })) << "the restore was not polled";
    const int histories = Window().histories;
    service->ReleaseLate();
    ASSERT_TRUE(RunUntil([&] { return Window().histories > histories; }));
    ASSERT_TRUE(BaseSQL->MessageExists(older));

    EXPECT_TRUE(RunUntil([&] { return AllSettled(msgId); }));
    EXPECT_EQ(Stored(msgId).Flags & kMsgDeleted, 0u);
}

// The store holds one message of a stranger's conversation, and another device deletes it while
// the answer that brings it is on its way, made before the deletion: the check of a conversation
// left showing nothing, or the fetch of a message just written. Stored deleted, the copy leaves
// the conversation showing nothing, while the service shows an older message of it: the list
// shows the conversation by that one.
class OlderAnswerHiddenMeanwhile : public OlderAnswers, public ::testing::WithParamInterface<bool>
{
};

TEST_P(OlderAnswerHiddenMeanwhile, LeavesTheConversationListedByWhatIsLeft)
{
    const bool fetched = GetParam();
    service->AddUser({kStranger, "Stranger", "Unknown", "", 0});
    // Written before the sign-in, it is on the list's page; after it, only in the service's
    // history.
    if (fetched)
        SignInAndSync();
    const int64_t older =
        service->AddMessage({0, kStranger, kStranger, 0, false, false, "older", "", 0, 0});
    int64_t copied = 0;
    if (fetched) {
        service->InjectFault("messages.getById", ServiceFault::Delayed());
        copied = service->DeliverMessage({0, kStranger, kStranger, 0, false, true, "hi", "", 0, 0});
    } else {
        copied = service->AddMessage({0, kStranger, kStranger, 0, false, false, "mid", "", 0, 0});
        const int64_t newest =
            service->AddMessage({0, kStranger, kStranger, 0, false, false, "new", "", 0, 0});
        SignInAndSync();
        ASSERT_TRUE(RunUntil([&] { return BaseSQL->MessageExists(newest); }));
        ASSERT_FALSE(BaseSQL->MessageExists(copied));
        service->InjectFault("messages.getHistory", ServiceFault::Delayed());
        service->DeleteElsewhere(newest);
    }
    ASSERT_TRUE(RunUntil([&] { return service->LateAnswers() > 0 && PollCaughtUp(); }));

    service->DeleteElsewhere(copied);
    ASSERT_TRUE(RunUntil([&] { return PollCaughtUp(); })) << "the deletion was not polled";
    service->ReleaseLate();
    ASSERT_TRUE(RunUntil([&] { return BaseSQL->MessageExists(copied); }));
    EXPECT_NE(Stored(copied).Flags & kMsgDeleted, 0u);
    EXPECT_TRUE(RunUntil([&] {
        const TDialogRow *row = Window().DialogList().FindRow(kStranger);
        return row != nullptr && row->MsgId == older;
    })) << "the conversation is not listed by its older message";
}

INSTANTIATE_TEST_SUITE_P(ByTheCheckOrAFetch, OlderAnswerHiddenMeanwhile, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "AFetchsAnswer" : "TheChecksAnswer";
                         });

} // namespace
} // namespace torva::test

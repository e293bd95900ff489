#include "core_fixture.h"

#include "foundation/message_records.h"
#include "foundation/vk_constants.h"

namespace torva::test
{
namespace
{

constexpr int64_t kVera = 321;

struct ToldWhileClosed {
    const char *name;
    // The newest message is marked unread after the whole conversation is read, or before.
    bool unreadAfterTheRead;
    bool newerUnread;
    int unreadCount;
};

// Reads and unread marks made on another device while the program was closed reach it in one
// catch-up: the store and the list end as the last of them left the conversation.
class CatchUpReadMarks : public CoreFixture, public ::testing::WithParamInterface<ToldWhileClosed>
{
protected:
    void SetUp() override
    {
        CoreFixture::SetUp();
        service->AddUser({kVera, "Vera", "Orlova", "", 1});
        older_ = service->AddMessage({0, kVera, kVera, 0, false, true, "older", "", 0, 0});
        newer_ = service->AddMessage({0, kVera, kVera, 0, false, true, "newer", "", 0, 0});
    }

    bool Settled()
    {
        return LongPoll->Running() && service->HeldPolls() > 0 &&
               AccData.LongPollSrv.Ts == service->LongPollTs() && !Exchanger->IsFetching() &&
               VeltoOpts->Opts.CurPts.Value == service->Pts();
    }

    std::optional<bool> StoredUnread(int64_t msgId)
    {
        TMessageVK msg;
        if (!BaseSQL->GetMessage(msgId, msg, false, false))
            return std::nullopt;
        return (msg.Flags & kMsgUnread) != 0;
    }

    int64_t older_ = 0;
    int64_t newer_ = 0;
};

TEST_P(CatchUpReadMarks, TheLastMarkOfEachMessageHolds)
{
    const ToldWhileClosed &told = GetParam();
    SignInAndSync();
    ASSERT_TRUE(RunUntil([&] { return StoredUnread(newer_).has_value() && Settled(); }));
    DestroyCore();
    if (told.unreadAfterTheRead) {
        service->ReadElsewhere(kVera, newer_);
        service->MarkUnreadElsewhere(newer_);
    } else {
        service->MarkUnreadElsewhere(newer_);
        service->ReadElsewhere(kVera, newer_);
    }

    ASSERT_TRUE(CreateCore());
    ASSERT_TRUE(RunUntil([&] { return Settled(); }));
    EXPECT_EQ(StoredUnread(newer_), std::optional<bool>(told.newerUnread));
    EXPECT_EQ(BaseSQL->CountUnread(kVera), std::optional<int32_t>(told.unreadCount));
    ASSERT_TRUE(RunUntil([&] { return Window().DialogList().FindRow(kVera) != nullptr; }));
    EXPECT_EQ(Window().DialogList().FindRow(kVera)->Unread, told.unreadCount);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, CatchUpReadMarks,
    ::testing::Values(ToldWhileClosed{"UnreadAfterTheRead", true, true, 1},
                      ToldWhileClosed{"UnreadBeforeTheRead", false, false, 0}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace torva::test

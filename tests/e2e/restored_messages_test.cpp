#include "core_fixture.h"

#include "foundation/message_records.h"
#include "foundation/vk_constants.h"

namespace torva::test
{
namespace
{

constexpr int64_t kVera = 311;
constexpr int64_t kGleb = 312;

// How the store lost its copy of a message before it was restored elsewhere.
enum class LostCopy {
    // The catch-up hid the only message the store held of the conversation, and the service
    // told the conversation empty.
    DeletedWhileClosedAsTheOnlyOneStored,
    // The catch-up's messages leave out a message deleted by then: it was never stored.
    WrittenAndDeletedWhileClosed,
    // The conversation went into the trash, which the next start of the program empties.
    DroppedWithItsConversationBeforeARestart,
};

std::string RoadName(LostCopy road)
{
    switch (road) {
    case LostCopy::DeletedWhileClosedAsTheOnlyOneStored:
        return "DeletedWhileClosedAsTheOnlyOneStored";
    case LostCopy::WrittenAndDeletedWhileClosed:
        return "WrittenAndDeletedWhileClosed";
    case LostCopy::DroppedWithItsConversationBeforeARestart:
        return "DroppedWithItsConversationBeforeARestart";
    }
    return {};
}

// A message deleted on another device and brought back there is in the store again, however the
// store lost its copy meanwhile, and is its conversation's latest.
class RestoredMessages : public CoreFixture, public ::testing::WithParamInterface<LostCopy>
{
protected:
    void SetUp() override
    {
        CoreFixture::SetUp();
        service->AddUser({kVera, "Vera", "Orlova", "", 1});
        service->AddUser({kGleb, "Gleb", "Sokolov", "", 1});
        // Gleb's conversation lies below Vera's in the list.
        service->AddMessage({0, kGleb, kGleb, 0, false, false, "from Gleb", "", 0, 0});
    }

    int64_t Write(const char *body)
    {
        return service->AddMessage({0, kVera, kVera, 0, false, false, body, "", 0, 0});
    }

    // The message is stored in the history, not deleted.
    bool Shown(int64_t msgId)
    {
        TMessageVK msg;
        return BaseSQL->GetMessage(msgId, msg, false, false) && (msg.Flags & kMsgDeleted) == 0;
    }

    // The live poll answered all the service told so far, nothing is still being fetched, and
    // the position reached the service's.
    bool Settled()
    {
        return LongPoll->Running() && service->HeldPolls() > 0 &&
               AccData.LongPollSrv.Ts == service->LongPollTs() && !Exchanger->IsFetching() &&
               VeltoOpts->Opts.CurPts.Value == service->Pts();
    }

    // Deletes a message of Vera's elsewhere the road's way, with the program closed at the
    // end; returns the message.
    int64_t DeleteAndClose(LostCopy road)
    {
        const int64_t seen = Write("seen");
        SignInAndSync();
        EXPECT_TRUE(RunUntil([&] { return Shown(seen) && Settled(); }));
        switch (road) {
        case LostCopy::DeletedWhileClosedAsTheOnlyOneStored:
            DestroyCore();
            service->DeleteElsewhere(seen);
            return seen;
        case LostCopy::WrittenAndDeletedWhileClosed: {
            DestroyCore();
            const int64_t away = Write("written while away");
            service->DeleteElsewhere(away);
            return away;
        }
        case LostCopy::DroppedWithItsConversationBeforeARestart:
            service->DeleteElsewhere(seen);
            EXPECT_TRUE(RunUntil([&] {
                return BaseSQL->MessageExists(seen, TBaseSQL::kTableTrash) && Settled();
            })) << "the conversation was not dropped";
            DestroyCore();
            return seen;
        }
        return 0;
    }
};

TEST_P(RestoredMessages, AMessageRestoredElsewhereIsStoredAgain)
{
    const int64_t msgId = DeleteAndClose(GetParam());
    ASSERT_TRUE(CreateCore());
    ASSERT_TRUE(RunUntil([&] { return Settled(); }));

    service->RestoreElsewhere(msgId);
    ASSERT_TRUE(RunUntil([&] { return Shown(msgId) && Settled(); }))
        << "the restored message is not in the store";
    TLatestVK latest;
    ASSERT_TRUE(BaseSQL->GetLatest(kVera, latest));
    EXPECT_EQ(latest.MsgId, msgId);
}

void PrintTo(LostCopy road, std::ostream *out)
{
    *out << RoadName(road);
}

INSTANTIATE_TEST_SUITE_P(LostCopies, RestoredMessages,
                         ::testing::Values(LostCopy::DeletedWhileClosedAsTheOnlyOneStored,
                                           LostCopy::WrittenAndDeletedWhileClosed,
                                           LostCopy::DroppedWithItsConversationBeforeARestart),
                         [](const auto &info) { return RoadName(info.param); });

} // namespace
} // namespace torva::test

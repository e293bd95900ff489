#include "core_fixture.h"

#include "foundation/message_records.h"
#include "foundation/vk_constants.h"

#include <algorithm>
#include <tuple>
#include <vector>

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
    // Deleted while closed; the service refused the next start's catch-up as too old, so the
    // store started again from the list's top, which did not list the conversation.
    DeletedWhileClosedAndTheStoreStartedOver,
};

// Where the conversation of the message lies in the service's list before it is deleted.
enum class Place {
    AboveAnother,
    // Its message is the oldest of the list's latest ones.
    AtTheListsEnd,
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
    case LostCopy::DeletedWhileClosedAndTheStoreStartedOver:
        return "DeletedWhileClosedAndTheStoreStartedOver";
    }
    return {};
}

std::string PlaceName(Place place)
{
    return place == Place::AboveAnother ? "AboveAnother" : "AtTheListsEnd";
}

// A message deleted on another device and brought back there is in the store again, however the
// store lost its copy meanwhile, and is its conversation's latest; the list, read down to the
// service's end, shows the conversation where the service lists it, also when that is the end.
class RestoredMessages : public CoreFixture,
                         public ::testing::WithParamInterface<std::tuple<LostCopy, Place>>
{
protected:
    void SetUp() override
    {
        CoreFixture::SetUp();
        service->AddUser({kVera, "Vera", "Orlova", "", 1});
        service->AddUser({kGleb, "Gleb", "Sokolov", "", 1});
    }

    void AddGlebsConversation()
    {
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

    // The list read down to the end of the service's list.
    bool ListAtItsEnd()
    {
        TDialogsHelper &list = Window().DialogList();
        return RunUntil([&] {
            list.List()->ScrollToBottom();
            list.CheckLoadMore();
            return list.NoMore() && !list.ServerLoading() && !HttpsMan->HoldsRequests();
        });
    }

    // The conversations as the service lists them, newest first.
    std::vector<int64_t> ServicesList()
    {
        std::vector<int64_t> peers;
        for (const int64_t peer : {kVera, kGleb}) {
            if (!service->MessagesOf(peer).empty())
                peers.push_back(peer);
        }
        std::sort(peers.begin(), peers.end(), [&](int64_t a, int64_t b) {
            return service->MessagesOf(a).back().Id > service->MessagesOf(b).back().Id;
        });
        return peers;
    }

    // Deletes a message of Vera's elsewhere the road's way, with the program closed at the
    // end; returns the message.
    int64_t DeleteAndClose(LostCopy road, Place place)
    {
        if (place == Place::AboveAnother)
            AddGlebsConversation();
        const int64_t seen = Write("seen");
        if (place == Place::AtTheListsEnd)
            AddGlebsConversation();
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
        case LostCopy::DeletedWhileClosedAndTheStoreStartedOver:
            DestroyCore();
            service->DeleteElsewhere(seen);
            service->InjectFault("messages.getLongPollHistory", ServiceFault::Error(907));
            return seen;
        }
        return 0;
    }
};

TEST_P(RestoredMessages, AMessageRestoredElsewhereIsStoredAndListedAgain)
{
    const auto [road, place] = GetParam();
    const int64_t msgId = DeleteAndClose(road, place);
    ASSERT_TRUE(CreateCore());
    ASSERT_TRUE(RunUntil([&] { return Settled(); }));
    ASSERT_TRUE(ListAtItsEnd());

    service->RestoreElsewhere(msgId);
    ASSERT_TRUE(RunUntil([&] { return Shown(msgId) && Settled(); }))
        << "the restored message is not in the store";
    TLatestVK latest;
    ASSERT_TRUE(BaseSQL->GetLatest(kVera, latest));
    EXPECT_EQ(latest.MsgId, msgId);
    EXPECT_EQ(Window().ListedPeers(), ServicesList());
    EXPECT_TRUE(Window().DialogList().NoMore());
}

void PrintTo(LostCopy road, std::ostream *out)
{
    *out << RoadName(road);
}

void PrintTo(Place place, std::ostream *out)
{
    *out << PlaceName(place);
}

INSTANTIATE_TEST_SUITE_P(
    LostCopies, RestoredMessages,
    ::testing::Combine(::testing::Values(LostCopy::DeletedWhileClosedAsTheOnlyOneStored,
                                         LostCopy::WrittenAndDeletedWhileClosed,
                                         LostCopy::DroppedWithItsConversationBeforeARestart,
                                         LostCopy::DeletedWhileClosedAndTheStoreStartedOver),
                       ::testing::Values(Place::AboveAnother, Place::AtTheListsEnd)),
    [](const auto &info) {
        return RoadName(std::get<0>(info.param)) + "_" + PlaceName(std::get<1>(info.param));
    });

} // namespace
} // namespace torva::test

#include "core_fixture.h"

#include "foundation/service_records.h"
#include "support/edited_answer.h"

#include <algorithm>
#include <atomic>
#include <string>

namespace torva::test
{
namespace
{

constexpr char kProxyPage[] = "<html><body>Sign in to the hotel network</body></html>";

// Messages from strangers, whom the program does not know: each is fetched. The answers to the
// fetch of one of them are a proxy's page for as long as it is stuck.
class FetchRoad : public CoreFixture
{
protected:
    void SetUp() override
    {
        CoreFixture::SetUp();
        service->InjectFault("messages.getById",
                             ServiceFault::Edited([this](const std::string &body) {
                                 const int64_t id = stuck.load();
                                 return id != 0 && body.find("\"id\":" + std::to_string(id) +
                                                             ",") != std::string::npos
                                            ? std::string(kProxyPage)
                                            : body;
                             }),
                             kEveryTime);
    }

    bool Stored(int64_t msgId)
    {
        TMessageVK msg;
        return BaseSQL->GetMessage(msgId, msg, false, false);
    }

    int64_t FromStranger(const char *text)
    {
        const int64_t stranger = ++lastStranger;
        service->AddUser({stranger, "Stranger", std::to_string(stranger), "", 0});
        return service->DeliverMessage({0, stranger, stranger, 0, false, true, text, "", 0, 0});
    }

    size_t FetchesOf(int64_t msgId) const
    {
        const std::vector<ServiceCall> calls = service->CallsOf("messages.getById");
        return size_t(std::count_if(calls.begin(), calls.end(), [msgId](const ServiceCall &call) {
            return call.Param("message_ids") == std::to_string(msgId);
        }));
    }

    // Runs until done, noting the highest stored position seen on the way.
    bool RunNotingPosition(const std::function<bool()> &done, int timeoutMs = 60000)
    {
        return RunUntil(
            [&] {
                highestPosition = std::max(highestPosition, VeltoOpts->Opts.CurPts.Value);
                return done();
            },
            timeoutMs);
    }

    // The message whose fetch answers a proxy's page; 0 for none.
    std::atomic<int64_t> stuck{0};
    int64_t lastStranger = 300;
    int64_t highestPosition = 0;
};

// A fetch unreadable for minutes of the retry clock is asked again all the while; the messages
// that arrive meanwhile are fetched and stored, and the stored position stays before the stuck
// message until the service answers it, then moves to the service's.
TEST_F(FetchRoad, AFetchUnreadableForMinutesHoldsThePositionButNoLaterFetch)
{
    SignInAndSync();
    const int64_t before = VeltoOpts->Opts.CurPts.Value;
    stuck = FromStranger("stuck behind a proxy");
    ASSERT_TRUE(RunNotingPosition([&] { return FetchesOf(stuck) > 1; }));

    const int64_t later = FromStranger("arrives meanwhile");
    ASSERT_TRUE(RunNotingPosition([&] { return Stored(later); }));
    // Past a minute of the retry clock: 1 s, five times 5 s, then 15 s each.
    ASSERT_TRUE(RunNotingPosition([&] { return FetchesOf(stuck) > 10; }));
    const int64_t last = FromStranger("arrives later still");
    ASSERT_TRUE(RunNotingPosition([&] { return Stored(last); }));
    EXPECT_FALSE(Stored(stuck));
    EXPECT_EQ(highestPosition, before);
    EXPECT_EQ(FetchesOf(later), 1u);
    EXPECT_EQ(FetchesOf(last), 1u);

    const int64_t stuckId = stuck;
    stuck = 0;
    ASSERT_TRUE(RunNotingPosition(
        [&] { return Stored(stuckId) && VeltoOpts->Opts.CurPts.Value == service->Pts(); }));
    EXPECT_FALSE(Exchanger->IsFetching());
}

// A session that ends while a fetch is stuck leaves the stored position before the message: the
// next start's catch-up brings it.
TEST_F(FetchRoad, AFetchStuckAtTheSessionsEndIsBroughtByTheNextCatchUp)
{
    SignInAndSync();
    stuck = FromStranger("stuck behind a proxy");
    const int64_t stuckId = stuck;
    ASSERT_TRUE(RunUntil([&] { return FetchesOf(stuckId) > 1; }));
    const int64_t later = FromStranger("arrives meanwhile");
    ASSERT_TRUE(RunUntil([&] { return Stored(later); }));
    DestroyCore();
    const size_t fetches = FetchesOf(stuckId);

    stuck = 0;
    const size_t catchUps = service->CountOf("messages.getLongPollHistory");
    ASSERT_TRUE(CreateCore());
    ASSERT_TRUE(RunUntil([&] {
        return Stored(stuckId) && VeltoOpts->Opts.CurPts.Value == service->Pts() &&
               LongPoll->Running();
    }));
    EXPECT_GT(service->CountOf("messages.getLongPollHistory"), catchUps);
    EXPECT_EQ(FetchesOf(stuckId), fetches);
}

} // namespace
} // namespace torva::test

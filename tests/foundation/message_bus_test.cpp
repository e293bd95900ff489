#include "foundation/message_bus.h"
#include "foundation/work_record.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using torva::test::processEventsFor;
using torva::test::processEventsUntil;

// Installs a main window and a controller target for one test and removes them afterwards.
class BusFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::mt19937 random(12345);
        VeltoWork.MsgCookie = DrawMsgCookie(random);
        VeltoWork.Closing = false;
        mainWnd = std::make_unique<MessageTarget>([this](AppMessage &m) {
            if (ClassifyMainWndMessage(m.Msg, m.LParam) != TReceiveAction::Dispatch)
                return int64_t(0);
            received.push_back(m.Msg);
            return int64_t(m.WParam) + 1;
        });
        hostWnd = std::make_unique<MessageTarget>([this](AppMessage &m) {
            hostActions.push_back(ClassifyHostMessage(m.Msg, m.LParam));
            return int64_t(7);
        });
        VeltoWork.GetMainWnd = [this] { return mainWnd ? mainWnd->handle() : TWndHandle(0); };
        VeltoWork.GetHostWnd = [this] { return hostWnd ? hostWnd->handle() : TWndHandle(0); };
    }

    void TearDown() override
    {
        VeltoWork.GetMainWnd = nullptr;
        VeltoWork.GetHostWnd = nullptr;
        VeltoWork.Closing = false;
    }

    std::unique_ptr<MessageTarget> mainWnd;
    std::unique_ptr<MessageTarget> hostWnd;
    std::vector<uint32_t> received;
    std::vector<TReceiveAction> hostActions;
};

TEST(MsgCookie, IsAPositiveMultipleOf255InRange)
{
    std::mt19937 random(1);
    for (int i = 0; i < 2000; ++i) {
        const int32_t cookie = DrawMsgCookie(random);
        EXPECT_EQ(cookie % 255, 0);
        EXPECT_GE(cookie, 65535 * 255);
        EXPECT_LE(cookie, (65534 * 2 + 65535) * 255);
    }
}

TEST_F(BusFixture, ReceiversCheckRangeCookieAndClosing)
{
    const int64_t cookie = VeltoWork.MsgCookie;
    struct Case {
        uint32_t msg;
        int64_t lParam;
        bool closing;
        TReceiveAction main;
        TReceiveAction host;
    };
    const Case cases[] = {
        {AM_SELECTDIALOG, cookie, false, TReceiveAction::Dispatch, TReceiveAction::Dispatch},
        {AM_SELECTDIALOG, 0, false, TReceiveAction::Default, TReceiveAction::Drop},
        {AM_SELECTDIALOG, cookie + 255, false, TReceiveAction::Default, TReceiveAction::Drop},
        {WM_USER, cookie, false, TReceiveAction::Dispatch, TReceiveAction::Dispatch},
        {WM_USER - 1, cookie, false, TReceiveAction::Default, TReceiveAction::Default},
        {0x7FFF, cookie, false, TReceiveAction::Dispatch, TReceiveAction::Dispatch},
        {0x8000, cookie, false, TReceiveAction::Default, TReceiveAction::Default},
        {AC_LOGOFF, cookie, true, TReceiveAction::Default, TReceiveAction::Default},
        {AM_SELECTDIALOG, 0, true, TReceiveAction::Default, TReceiveAction::Default},
    };
    for (const Case &c : cases) {
        VeltoWork.Closing = c.closing;
        EXPECT_EQ(ClassifyMainWndMessage(c.msg, c.lParam), c.main) << c.msg << " " << c.lParam;
        EXPECT_EQ(ClassifyHostMessage(c.msg, c.lParam), c.host) << c.msg << " " << c.lParam;
    }
}

TEST_F(BusFixture, SendCarriesTheCookieAndClosingSilencesTheMainWindow)
{
    EXPECT_EQ(SendToMainWnd(AM_SELECTDIALOG, 41), 42);
    EXPECT_EQ(received, std::vector<uint32_t>{AM_SELECTDIALOG});

    VeltoWork.Closing = true;
    EXPECT_EQ(SendToMainWnd(AM_SELECTDIALOG, 41), 0);
    EXPECT_EQ(received.size(), 1u);

    VeltoWork.Closing = false;
    EXPECT_EQ(SendToHostWnd(AC_FETCHUSERS, 0), 7);
    ASSERT_EQ(hostActions.size(), 1u);
    EXPECT_EQ(hostActions[0], TReceiveAction::Dispatch);
}

TEST_F(BusFixture, NothingReachesADestroyedWindow)
{
    const TWndHandle oldHandle = mainWnd->handle();
    mainWnd.reset();
    EXPECT_FALSE(PostToMainWnd(AM_UNREADCHANGED, 0));
    EXPECT_EQ(SendToMainWnd(AM_UNREADCHANGED, 0), 0);
    EXPECT_FALSE(IsTargetAlive(oldHandle));

    // A new window never inherits the old handle.
    mainWnd = std::make_unique<MessageTarget>([](AppMessage &) { return int64_t(1); });
    EXPECT_NE(mainWnd->handle(), oldHandle);
    EXPECT_FALSE(PostAppMessage(oldHandle, AppMessage{AM_UNREADCHANGED, 0, 0, {}}));
}

// Counts live payloads, to prove that undelivered ones are released.
struct PayloadProbe {
    explicit PayloadProbe(std::atomic<int> &live) : live(&live) { ++live; }
    PayloadProbe(const PayloadProbe &other) : live(other.live) { ++*live; }
    ~PayloadProbe() { --*live; }
    std::atomic<int> *live;
};

TEST_F(BusFixture, UndeliverablePayloadsAreReleased)
{
    std::atomic<int> live{0};
    ASSERT_TRUE(PostToMainWnd(AM_UPLOADPROGRESS, 0, PayloadProbe(live)));
    EXPECT_EQ(live, 1);
    // The window goes away before the message is delivered.
    mainWnd.reset();
    processEventsFor(50);
    EXPECT_EQ(live, 0);

    EXPECT_FALSE(PostToMainWnd(AM_UPLOADPROGRESS, 0, PayloadProbe(live)));
    EXPECT_EQ(live, 0);
}

TEST_F(BusFixture, PostsFromSeveralThreadsArriveOnceEachInSenderOrder)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 5000;
    std::vector<std::vector<int>> seen(kThreads);
    int total = 0;
    auto counter = std::make_unique<MessageTarget>([&](AppMessage &m) {
        seen[m.WParam >> 32].push_back(int(m.WParam & 0xffffffff));
        ++total;
        return int64_t(0);
    });
    const TargetHandle target = counter->handle();

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, target] {
            for (int i = 0; i < kPerThread; ++i)
                PostAppMessage(target, AppMessage{AM_UPLOADPROGRESS, (uint64_t(t) << 32) | uint64_t(i),
                                                  0, {}});
        });
    }
    for (auto &thread : threads)
        thread.join();
    ASSERT_TRUE(processEventsUntil([&] { return total == kThreads * kPerThread; }));
    processEventsFor(20);
    EXPECT_EQ(total, kThreads * kPerThread);
    for (const auto &fromOne : seen) {
        ASSERT_EQ(fromOne.size(), size_t(kPerThread));
        for (int i = 0; i < kPerThread; ++i)
            ASSERT_EQ(fromOne[i], i);
    }
}

TEST_F(BusFixture, AHandlerMayDestroyItsOwnTarget)
{
    int calls = 0;
    std::unique_ptr<MessageTarget> selfDestroying;
    selfDestroying = std::make_unique<MessageTarget>([&](AppMessage &) {
        ++calls;
        selfDestroying.reset();
        return int64_t(0);
    });
    const TargetHandle handle = selfDestroying->handle();
    PostAppMessage(handle, AppMessage{AM_CLOSEMSGBOX, 0, 0, {}});
    PostAppMessage(handle, AppMessage{AM_CLOSEMSGBOX, 0, 0, {}});
    processEventsFor(50);
    EXPECT_EQ(calls, 1);
}

} // namespace

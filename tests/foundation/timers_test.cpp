#include "foundation/timers.h"
#include "support/event_loop.h"

#include <QElapsedTimer>
#include <QTimerEvent>

#include <string>

#include <gtest/gtest.h>

namespace {

using torva::test::processEventsFor;
using torva::test::processEventsUntil;

TEST(MultiTimers, IdsAreTheLowestFreeNumber)
{
    TMultiTimers timers;
    EXPECT_EQ(timers.Add(nullptr, 10), 1);
    EXPECT_EQ(timers.Add(nullptr, 10), 2);
    EXPECT_EQ(timers.Add(nullptr, 10), 3);
    EXPECT_TRUE(timers.Remove(2));
    EXPECT_FALSE(timers.Remove(2));
    EXPECT_EQ(timers.Add(nullptr, 10), 2);
    EXPECT_EQ(timers.Add(nullptr, 10), 4);

    EXPECT_FALSE(timers.Enable(99, true));
    EXPECT_FALSE(timers.SetInterval(99, 5));
    EXPECT_FALSE(timers.IsEnabled(99));
    EXPECT_EQ(timers.GetInterval(99), 0u);
}

TEST(MultiTimers, ZeroIntervalKeepsATimerDisabled)
{
    TMultiTimers timers;
    int ticks = 0;
    const int64_t id = timers.Add([&](TMultiTimers *) { ++ticks; }, 0);
    EXPECT_TRUE(timers.Enable(id, true));
    EXPECT_FALSE(timers.IsEnabled(id));
    EXPECT_TRUE(timers.SetInterval(id, 5));
    EXPECT_FALSE(timers.IsEnabled(id));
    processEventsFor(30);
    EXPECT_EQ(ticks, 0);

    EXPECT_TRUE(timers.Enable(id, true));
    EXPECT_TRUE(processEventsUntil([&] { return ticks >= 2; }, 2000));
    // An enabled timer set to 0 ends up disabled.
    EXPECT_TRUE(timers.SetInterval(id, 0));
    EXPECT_FALSE(timers.IsEnabled(id));
}

TEST(MultiTimers, ACallbackMayRemoveItsOwnTimer)
{
    TMultiTimers timers;
    int ticks = 0;
    std::string seenAfterRemove;
    int64_t id = 0;
    id = timers.Add(
        [&, marker = std::string("still alive")](TMultiTimers *sender) {
            ++ticks;
            EXPECT_EQ(sender, &timers);
            EXPECT_TRUE(sender->Remove(id));
            // The captured state must survive its own removal.
            seenAfterRemove = marker;
        },
        1);
    timers.Enable(id, true);
    ASSERT_TRUE(processEventsUntil([&] { return ticks == 1; }, 2000));
    processEventsFor(30);
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(seenAfterRemove, "still alive");
    EXPECT_FALSE(timers.IsEnabled(id));
}

TEST(MultiTimers, OneShotTimersDisableThemselves)
{
    TMultiTimers timers;
    int ticks = 0;
    int64_t id = 0;
    id = timers.Add(
        [&](TMultiTimers *sender) {
            ++ticks;
            sender->Enable(id, false);
        },
        1);
    timers.Enable(id, true);
    ASSERT_TRUE(processEventsUntil([&] { return ticks == 1; }, 2000));
    processEventsFor(30);
    EXPECT_EQ(ticks, 1);
    // Enabling again restarts it.
    timers.Enable(id, true);
    EXPECT_TRUE(processEventsUntil([&] { return ticks == 2; }, 2000));
}

// On a given clock a timer runs only as that clock passes its interval, whatever the machine's
// clock does: in the order the timers fall due, the lowest id first among those due together,
// and a timer enabled or set anew counts from the given clock's moment.
TEST(MultiTimers, OnAGivenClockTimersRunAsThatClockPassesTheirIntervals)
{
    TMultiTimers timers;
    std::string runs; // each timer's letter as it runs
    int64_t quarter = 0;
    int64_t second = 0;
    int64_t late = 0;
    quarter = timers.Add([&](TMultiTimers *) { runs += 'q'; }, 250);
    second = timers.Add(
        [&](TMultiTimers *sender) {
            runs += 's';
            sender->Enable(late, true);
        },
        1000);
    late = timers.Add(
        [&](TMultiTimers *sender) {
            runs += 'l';
            sender->Enable(late, false);
        },
        300);
    timers.Enable(quarter, true);
    timers.UseGivenClock();
    timers.Enable(second, true);
    processEventsFor(300);
    EXPECT_EQ(runs, "") << "a timer ran on the machine's clock";

    const auto runTo = [&](int64_t ms) {
        runs.clear();
        while (timers.RunNextDue(ms)) {
        }
        return runs;
    };
    // The quarter at 250, 500, 750 and 1000, before the second, due at 1000 too.
    EXPECT_EQ(runTo(1000), "qqqqs");
    // The late one, enabled at 1000, at 1300, between the quarters.
    EXPECT_EQ(runTo(1500), "qlq");
    // A new interval counts from the clock's moment: the quarter's next run is at 2500, after
    // the second at 2000 and the late one it enabled again.
    timers.SetInterval(quarter, 1000);
    EXPECT_EQ(runTo(2499), "sl");
    EXPECT_EQ(runTo(2500), "q");
    EXPECT_EQ(runTo(2500), "");
}

TEST(MediaTimer, ClampsTheIntervalAndKeepsRunning)
{
    TMediaTimer timer;
    EXPECT_EQ(timer.Interval(), 1000u);
    timer.SetInterval(0);
    EXPECT_EQ(timer.Interval(), TMediaTimer::MinPeriod);
    int ticks = 0;
    timer.SetOnTimer([&](TMediaTimer *sender) {
        EXPECT_EQ(sender, &timer);
        ++ticks;
    });
    processEventsFor(20);
    EXPECT_EQ(ticks, 0) << "a disabled timer must not tick";
    timer.SetEnabled(true);
    EXPECT_TRUE(processEventsUntil([&] { return ticks >= 5; }, 2000));
    timer.SetEnabled(false);
    const int stoppedAt = ticks;
    processEventsFor(20);
    EXPECT_EQ(ticks, stoppedAt);
}

class TickRecorder : public QObject {
public:
    std::vector<int> ids;

protected:
    void timerEvent(QTimerEvent *event) override { ids.push_back(event->timerId()); }
};

TEST(WndTimer, DeliversTimerEventsWithItsIdAndRestartsOnSetInterval)
{
    TickRecorder window;
    TWndTimer timer;
    timer.Start(&window, 77, 1);
    EXPECT_TRUE(timer.Active);
    ASSERT_TRUE(processEventsUntil([&] { return window.ids.size() >= 2; }, 2000));
    EXPECT_EQ(window.ids.front(), 77);

    timer.Stop();
    EXPECT_FALSE(timer.Active);
    const size_t stoppedAt = window.ids.size();
    processEventsFor(20);
    EXPECT_EQ(window.ids.size(), stoppedAt);

    // Setting the interval of a stopped timer starts it again.
    timer.SetInterval(2);
    EXPECT_TRUE(timer.Active);
    EXPECT_TRUE(processEventsUntil([&] { return window.ids.size() > stoppedAt; }, 2000));
}

} // namespace

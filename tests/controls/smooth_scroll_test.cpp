/*
 * Runs TSmoothScroll on a clock the test moves itself, so the glide of a wheel notch can be
 * checked step by step without waiting. AddWheel queues a pulse, Step reports the pixels due at
 * the current time through OnScroll, and Glide collects them. The tests then compare the sum, the
 * duration and the queue, including how quick notches grow and how a turn drops what is left.
 */
#include "controls/smooth_scroll.h"

#include "foundation/ticks.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

// A scroller on a hand-driven clock that records every step.
struct Glide {
    int64_t now = 1'000'000;
    std::unique_ptr<TSmoothScroll> scroller;
    std::vector<QPoint> steps;

    Glide()
    {
        // The clock goes in before the scroller is built, so a time read during construction is
        // already the test's. The callbacks hold this, which is why the destructor takes the
        // source out again and a Glide must stay where it was made.
        SetTicksSource([this] { return now; });
        scroller = std::make_unique<TSmoothScroll>();
        scroller->OnScroll = [this](TSmoothScroll *, QPoint delta) { steps.push_back(delta); };
    }
    ~Glide() { SetTicksSource({}); }

    // Runs steps every 7 ms until the queue is empty (or a limit), returning the summed delta.
    QPoint RunOut(int maxSteps = 100)
    {
        QPoint sum;
        for (int i = 0; i < maxSteps && scroller->Vars().Pending; ++i) {
            now += TSmoothScroll::StepInterval;
            // Reads the entry this very step added, so a Step with a pulse pending has to raise
            // OnScroll even if no whole pixel is due.
            const size_t before = steps.size();
            scroller->Step();
            sum += steps[before];
        }
        return sum;
    }
};

TEST(SmoothScroll, CurveFollowsItsSamplesAndEndsAtOne)
{
    struct Sample {
        int ms;
        double position;
    };
    const Sample samples[] = {{0, 0},        {7, 0.0072},   {28, 0.1028},
                              {57, 0.3669},  {100, 0.7025}, {200, 0.9496},
                              {300, 0.9925}, {400, 1},      {1000, 1}};
    for (const Sample &s : samples)
        EXPECT_NEAR(TSmoothScroll::Pulse(s.ms / 400.0), s.position, 0.0001) << s.ms << " ms";
}

TEST(SmoothScroll, OneNotchGlidesExactly120PixelsUpAndLeavesAt400Ms)
{
    Glide glide;
    glide.scroller->AddWheel(120, 1);
    EXPECT_TRUE(glide.scroller->TimerEnabled());
    const int64_t start = glide.now;
    const QPoint sum = glide.RunOut();
    EXPECT_EQ(sum, QPoint(0, -120));
    EXPECT_GE(glide.now - start, 400);
    // Steps come every 7 ms, so the first one at or past 400 ms is the 58th, at 406.
    EXPECT_LT(glide.now - start, 400 + 7);
    EXPECT_FALSE(glide.scroller->Vars().Pending);
    EXPECT_FALSE(glide.scroller->TimerEnabled());
    // The first 100 ms move most of the way, the rest creeps.
    int early = 0;
    // The integer division gives 14 steps, which is 98 ms.
    for (size_t i = 0; i < 100 / 7; ++i)
        early += glide.steps[i].y();
    EXPECT_NEAR(early, -84, 4);
}

TEST(SmoothScroll, QuickNotchesAccelerateTouchpadStepsDoNot)
{
    struct Case {
        int32_t delta;
        int gapMs;
        int32_t second;
    };
    // The grown values fit min(3, (1 + 50 / gap) / 2), cut to whole pixels, for gaps below 20 ms:
    // 16 ms gives 2.0625 * 120 = 247, and 8 ms would give 3.625 but stops at 3, so 360. The sign
    // is opposite to the wheel delta.
    const Case cases[] = {
        {120, 1, -360},
        {120, 8, -360},
        {120, 16, -247},
        {120, 19, -217},
        {120, 20, -120},
        {120, 30, -120},
        // Sub-notch deltas from a touchpad arrive every few ms and keep their size.
        {15, 8, -15},
        {-40, 2, 40},
    };
    for (const Case &c : cases) {
        Glide glide;
        glide.now += 100; // the first pulse is not accelerated against construction
        glide.scroller->AddWheel(c.delta, 1);
        glide.now += c.gapMs;
        glide.scroller->AddWheel(c.delta, 1);
        SCOPED_TRACE(testing::Message() << c.delta << " after " << c.gapMs << " ms");
        EXPECT_EQ(glide.scroller->Vars().LastY, c.second);
        EXPECT_EQ(glide.RunOut().y(), -c.delta + c.second);
    }
}

TEST(SmoothScroll, ZeroDeltaScrollsNothing)
{
    Glide glide;
    glide.scroller->AddWheel(0, 1);
    glide.scroller->AddWheel(120, 2); // no axis
    EXPECT_FALSE(glide.scroller->Vars().Pending);
    EXPECT_TRUE(glide.scroller->Vars().Queue.empty());
}

TEST(SmoothScroll, TurningBackDropsTheRestAndStartsUnaccelerated)
{
    Glide glide;
    glide.now += 100;
    glide.scroller->AddWheel(120, 1);
    glide.now += 7;
    glide.scroller->Step();
    const int moved = glide.steps.back().y();
    glide.now += 5;
    glide.scroller->AddWheel(-120, 1);
    ASSERT_EQ(glide.scroller->Vars().Queue.size(), 1u);
    EXPECT_EQ(glide.scroller->Vars().LastY, 120); // 5 ms after, yet not tripled
    // Only what the first step had already moved remains of the upward notch; the rest of its 120
    // pixels is never reported.
    EXPECT_EQ(moved + glide.RunOut().y(), moved + 120);
}

TEST(SmoothScroll, AnAxisWithoutMovementCountsAsNegative)
{
    Glide glide;
    glide.now += 100;
    // Axis value 0 means horizontal, 1 vertical and 3 both. The gaps of 50 ms keep the pulses from
    // being accelerated.
    glide.scroller->AddWheel(120, 0); // pulse (−120, 0)
    glide.now += 50;
    glide.scroller->AddWheel(120, 1); // pulse (0, −120): same directions, the queue runs on
    EXPECT_EQ(glide.scroller->Vars().Queue.size(), 2u);
    glide.now += 50;
    glide.scroller->AddWheel(-120, 1); // (0, +120): a new direction
    EXPECT_EQ(glide.scroller->Vars().Queue.size(), 1u);
    // No step ran before the turn, so nothing of the two dropped pulses shows up in the sum.
    EXPECT_EQ(glide.RunOut(), QPoint(0, 120));
}

TEST(SmoothScroll, BothAxesGlideTogether)
{
    Glide glide;
    glide.scroller->AddWheel(-240, 3);
    EXPECT_EQ(glide.RunOut(), QPoint(240, 240));
}

} // namespace

#pragma once

#include "foundation/timers.h"

#include <QPoint>

#include <functional>
#include <vector>

// One queued wheel movement: its whole distance and what it has delivered so far.
struct TSmoothQue {
    int32_t X = 0;
    int32_t Y = 0;
    double DeliveredX = 0;
    double DeliveredY = 0;
    int64_t Start = 0;
    bool Finished = false;
};

struct TSmoothVars {
    bool Pending = false;
    int32_t DirectionX = 0;
    int32_t DirectionY = 0;
    int64_t LastScroll = 0;
    int32_t LastX = 0;
    int32_t LastY = 0;
    std::vector<TSmoothQue> Queue;
};

// Turns wheel movements into pixel steps that glide over 400 ms along an easing curve, every
// 7 ms, for a list to subtract from its offsets. Quick successive notches accelerate; a turn of
// the wheel the other way drops what is still gliding. Main thread only.
class TSmoothScroll
{
public:
    static constexpr int32_t FrameRate = 150;
    static constexpr int32_t AnimationTime = 400;
    static constexpr int32_t StepSize = 120;
    static constexpr double PulseScale = 7;
    static constexpr int32_t AccelerationDelta = 20;
    static constexpr double AccelerationMax = 3;
    static constexpr uint32_t StepInterval = 1000 / FrameRate + 1;

    TSmoothScroll();

    // Called once per step with that step's pixels; negative Y scrolls towards the top.
    std::function<void(TSmoothScroll *sender, QPoint delta)> OnScroll;

    // Delta as the wheel gives it (120 a notch, positive away from the user); Direction 0 is the
    // horizontal axis, 1 the vertical one, 3 both.
    void AddWheel(int32_t delta, uint8_t direction);
    // One step of every queued pulse; the timer runs it every StepInterval ms.
    void Step();

    const TSmoothVars &Vars() const { return vars_; }
    bool TimerEnabled() const { return timer_.Enabled(); }

    // The easing curve: 0 at 0, 1 at 1 and beyond.
    static double Pulse(double x);

private:
    void addPulse(int32_t x, int32_t y, bool notch);
    void startTimer();

    TMediaTimer timer_;
    TSmoothVars vars_;
};

#include "controls/smooth_scroll.h"

#include "foundation/ticks.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{

constexpr int32_t kNotch = 120;

double PulseRaw(double x, double normalize)
{
    x *= TSmoothScroll::PulseScale;
    const double v = x < 1 ? x + std::exp(-x) - 1
                           : std::exp(-1.0) + (1 - std::exp(-(x - 1))) * (1 - std::exp(-1.0));
    return v * normalize;
}

// The factor that makes the curve end at exactly 1.
const double PulseNormalize = 1.0 / PulseRaw(1, 1.0);

int32_t Sign(int32_t v)
{
    return v > 0 ? 1 : -1;
}

} // namespace

double TSmoothScroll::Pulse(double x)
{
    if (x >= 1)
        return 1;
    if (x <= 0)
        return 0;
    return PulseRaw(x, PulseNormalize);
}

TSmoothScroll::TSmoothScroll()
{
    timer_.SetInterval(StepInterval);
    timer_.SetOnTimer([this](TMediaTimer *) { Step(); });
    vars_.LastScroll = GetTicks64();
}

void TSmoothScroll::AddWheel(int32_t delta, uint8_t direction)
{
    // Touchpads send many events; one that carries no movement scrolls nothing.
    if (delta == 0 || (direction != 0 && direction != 1 && direction != 3))
        return;
    // In double: the product may pass 32 bits before the division.
    const int32_t pixels = int32_t(std::trunc(double(delta) * StepSize / kNotch));
    const int32_t x = direction == 0 || direction == 3 ? pixels : 0;
    const int32_t y = direction == 1 || direction == 3 ? pixels : 0;
    addPulse(-x, -y, std::abs(delta) >= kNotch);
}

void TSmoothScroll::addPulse(int32_t x, int32_t y, bool notch)
{
    if (Sign(x) != vars_.DirectionX || Sign(y) != vars_.DirectionY) {
        vars_.DirectionX = Sign(x);
        vars_.DirectionY = Sign(y);
        vars_.Queue.clear();
        vars_.LastScroll = 0;
    }
    // Quick successive notches count more; sub-notch touchpad events never do.
    const int64_t now = GetTicks64();
    const int64_t elapsed = std::max<int64_t>(now - vars_.LastScroll, 1);
    if (notch && elapsed < AccelerationDelta) {
        const double factor = (50.0 / double(elapsed) + 1) / 2;
        if (factor > 1) {
            const double f = std::min(factor, AccelerationMax);
            x = int32_t(std::trunc(x * f));
            y = int32_t(std::trunc(y * f));
        }
    }
    vars_.LastScroll = now;
    vars_.LastX = x;
    vars_.LastY = y;
    TSmoothQue pulse;
    pulse.X = x;
    pulse.Y = y;
    // Starting just short of zero against the pulse's sign makes its steps add up to exactly
    // its distance by the step in which it finishes.
    pulse.DeliveredX = x < 0 ? 0.99 : -0.99;
    pulse.DeliveredY = y < 0 ? 0.99 : -0.99;
    pulse.Start = now;
    vars_.Queue.push_back(pulse);
    if (!vars_.Pending)
        startTimer();
}

void TSmoothScroll::startTimer()
{
    vars_.Pending = true;
    timer_.SetEnabled(true);
}

void TSmoothScroll::Step()
{
    timer_.SetEnabled(false);
    const int64_t now = GetTicks64();
    int32_t sumX = 0, sumY = 0;
    for (TSmoothQue &pulse : vars_.Queue) {
        const int64_t elapsed = now - pulse.Start;
        pulse.Finished = elapsed >= AnimationTime;
        const double position = Pulse(pulse.Finished ? 1 : double(elapsed) / AnimationTime);
        const int32_t dx = int32_t(std::trunc(pulse.X * position - pulse.DeliveredX));
        const int32_t dy = int32_t(std::trunc(pulse.Y * position - pulse.DeliveredY));
        sumX += dx;
        sumY += dy;
        pulse.DeliveredX += dx;
        pulse.DeliveredY += dy;
    }
    std::erase_if(vars_.Queue, [](const TSmoothQue &pulse) { return pulse.Finished; });
    if (OnScroll)
        OnScroll(this, QPoint(sumX, sumY));
    if (!vars_.Queue.empty())
        startTimer();
    else
        vars_.Pending = false;
}

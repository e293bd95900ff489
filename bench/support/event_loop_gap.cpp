#include "event_loop_gap.h"

#include <QEventLoop>

#include <algorithm>
#include <ctime>

namespace
{

double ThreadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

} // namespace

EventLoopGap::EventLoopGap()
{
    turn_.setInterval(0);
    QObject::connect(&turn_, &QTimer::timeout, [this] {
        const double gap = double(clock_.nsecsElapsed()) / 1e6;
        clock_.restart();
        gaps_.push_back(gap);
        longestMs_ = std::max(longestMs_, gap);
        const double cpu = ThreadCpuMs();
        longestCpuMs_ = std::max(longestCpuMs_, cpu - lastCpuMs_);
        lastCpuMs_ = cpu;
    });
    clock_.start();
    lastCpuMs_ = ThreadCpuMs();
    turn_.start();
}

double EventLoopGap::medianMs() const
{
    if (gaps_.empty())
        return 0;
    std::vector<double> sorted = gaps_;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    return sorted[sorted.size() / 2];
}

void RunInTurns(const std::function<bool()> &step)
{
    QEventLoop loop;
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, [&] {
        if (!step()) {
            turn.stop();
            loop.quit();
        }
    });
    turn.start();
    loop.exec();
}

/*
 * Measures event loop turns by differences: each timeout of a zero-interval timer compares the
 * wall clock, processor time and switch counts with those left by the timeout before. RunInTurns
 * feeds work to a nested loop on the same thread, which serves that timer too.
 */
#include "event_loop_gap.h"

#include <QEventLoop>

#include <algorithm>
#include <ctime>
#include <sys/resource.h>

namespace
{

double ThreadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

void ThreadSwitches(long &waits, long &preemptions)
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    waits = usage.ru_nvcsw;
    preemptions = usage.ru_nivcsw;
}

} // namespace

EventLoopGap::EventLoopGap()
{
    turn_.setInterval(0);
    QObject::connect(&turn_, &QTimer::timeout, [this] {
        const double gap = double(clock_.nsecsElapsed()) / 1e6;
        clock_.restart();
        gaps_.push_back(gap);
        long waits = 0;
        long preemptions = 0;
        ThreadSwitches(waits, preemptions);
        // Must run before longestMs_ is raised below, or no gap would exceed it and both counts
        // would stay 0.
        if (gap > longestMs_) {
            waitsInLongest_ = waits - lastWaits_;
            preemptionsInLongest_ = preemptions - lastPreemptions_;
        }
        lastWaits_ = waits;
        lastPreemptions_ = preemptions;
        longestMs_ = std::max(longestMs_, gap);
        const double cpu = ThreadCpuMs();
        longestCpuMs_ = std::max(longestCpuMs_, cpu - lastCpuMs_);
        lastCpuMs_ = cpu;
    });
    clock_.start();
    // Baselines, so the first gap is not charged with the thread's earlier life.
    lastCpuMs_ = ThreadCpuMs();
    ThreadSwitches(lastWaits_, lastPreemptions_);
    turn_.start();
}

double EventLoopGap::medianMs() const
{
    if (gaps_.empty())
        return 0;
    std::vector<double> sorted = gaps_;
    // Reorders, hence the copy; an even count yields the upper middle: 1, 2, 3, 9 gives 3.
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

#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <functional>
#include <vector>

// How long the event loop of the thread that made it goes between two of its turns: a timer of
// no interval is served once a turn, so the time between two of its calls is what one turn took,
// the work it ran and any wait inside that work. Made on the window's thread, it tells the
// longest the window could not repaint or take input.
class EventLoopGap
{
public:
    EventLoopGap();

    // The longest time between two turns since the start, in milliseconds.
    double longestMs() const { return longestMs_; }
    // The most processor time the thread spent between two turns: unlike the time on the clock,
    // it leaves out waits, and the other programs of a busy machine that kept the thread off.
    double longestCpuMs() const { return longestCpuMs_; }
    // Within the longest gap: how often the thread waited (a lock, a file), and how often other
    // work took the processor from it.
    long waitsInLongest() const { return waitsInLongest_; }
    long preemptionsInLongest() const { return preemptionsInLongest_; }
    // The middle of the times between turns: what a turn of this work usually takes.
    double medianMs() const;
    int turns() const { return int(gaps_.size()); }

private:
    QTimer turn_;
    QElapsedTimer clock_;
    std::vector<double> gaps_;
    double longestMs_ = 0;
    double lastCpuMs_ = 0;
    double longestCpuMs_ = 0;
    long lastWaits_ = 0;
    long lastPreemptions_ = 0;
    long waitsInLongest_ = 0;
    long preemptionsInLongest_ = 0;
};

// Calls step once per turn of a local event loop of the calling thread until it returns false,
// so that the work runs in turns as the program's handlers do; an EventLoopGap made before
// measures it.
void RunInTurns(const std::function<bool()> &step);

#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TMultiTimers;
using TProcTimer = std::function<void(TMultiTimers *sender)>;

struct TTimerItem {
    int64_t Id = 0;
    uint32_t Interval = 0;
    bool Enabled = false;
    // Shared so that a callback that removes its own timer keeps running on a live object.
    std::shared_ptr<TProcTimer> Callback;
    int QtTimerId = 0;
    // On a given clock: when the timer runs next, in its milliseconds.
    int64_t DueAt = 0;
};

// Numbered periodic timers calling a function on the main thread. Ids are the lowest free
// number from 1; one-shot users disable their timer inside the callback. Main thread only.
class TMultiTimers : public QObject {
public:
    TMultiTimers();
    ~TMultiTimers() override;

    int64_t Add(TProcTimer callback, uint32_t interval);
    bool Enable(int64_t id, bool on);
    bool SetInterval(int64_t id, uint32_t interval);
    bool Remove(int64_t id);
    bool IsEnabled(int64_t id) const;
    uint32_t GetInterval(int64_t id) const;

    // For a test that plays time itself: from now on no timer runs on the machine's clock. The
    // test moves a clock of its own, counted in milliseconds from this call, and RunNextDue runs
    // the timers as that clock passes their intervals, so that when each runs is a function of
    // that clock alone.
    void UseGivenClock();
    // Runs the timer that falls due first at or before the given clock's ms, the lowest id first
    // among those due together; false when none is due, the clock then standing at ms. A timer
    // runs again an interval after it fell due, however late it was run.
    bool RunNextDue(int64_t ms);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    TTimerItem *find(int64_t id);
    const TTimerItem *find(int64_t id) const;
    void start(TTimerItem &item);
    void stop(TTimerItem &item);

    std::vector<TTimerItem> Items;
    bool GivenClock = false;
    int64_t GivenNow = 0;
};

extern TMultiTimers *MultiTimers;

// A periodic timer with a fine interval for smooth scrolling; ticks arrive on the main thread.
class TMediaTimer {
public:
    using TNotify = std::function<void(TMediaTimer *sender)>;

    TMediaTimer();
    ~TMediaTimer();

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool on);
    uint32_t Interval() const { return interval_; }
    // Clamped to the device's period range.
    void SetInterval(uint32_t interval);
    void SetOnTimer(TNotify onTimer);

    // The range of periods this machine's timer supports; a Qt precise timer has no known upper
    // limit below a day, and 1 ms is the finest it offers.
    static constexpr uint32_t MinPeriod = 1;
    static constexpr uint32_t MaxPeriod = 86'400'000;

private:
    void reconfigure();

    bool enabled_ = false;
    uint32_t interval_ = 1000;
    TNotify onTimer_;
    QTimer timer_;
};

// One timer of a given window: each tick is delivered to the window as a timer event with the
// chosen id, as a window timer would be.
struct TWndTimer {
    bool Active = false;
    QObject *Wnd = nullptr;
    uint32_t Interval = 0;
    int Id = 0;

    void Start(QObject *wnd, int id, uint32_t interval);
    void Stop();
    void SetInterval(uint32_t interval);

    ~TWndTimer();

private:
    std::unique_ptr<QTimer> timer_;
};

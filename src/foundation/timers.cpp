/*
 * Runs repeating timers on Qt's event loop in three forms: a numbered list, a single precise timer
 * with a callback, and one that passes its ticks to another object as timer events. In the list,
 * items are switched through start and stop, and ticks come back through timerEvent. After
 * UseGivenClock, start records a due time instead of asking Qt for a timer, and callbacks run from
 * RunNextDue, called until it returns false.
 */
#include "foundation/timers.h"

#include "foundation/log.h"

#include <QCoreApplication>
#include <QTimerEvent>

#include <algorithm>

TMultiTimers *MultiTimers = nullptr;

TMultiTimers::TMultiTimers() = default;

TMultiTimers::~TMultiTimers()
{
    for (TTimerItem &item : Items)
        stop(item);
}

TTimerItem *TMultiTimers::find(int64_t id)
{
    for (TTimerItem &item : Items)
        if (item.Id == id)
            return &item;
    return nullptr;
}

const TTimerItem *TMultiTimers::find(int64_t id) const
{
    return const_cast<TMultiTimers *>(this)->find(id);
}

void TMultiTimers::start(TTimerItem &item)
{
    item.Enabled = true;
    if (GivenClock) {
        // With the clock at 500 and an interval of 200 the timer falls due at 700. QtTimerId stays
        // 0, so stop finds nothing to kill.
        item.DueAt = GivenNow + item.Interval;
        return;
    }
    // startTimer takes a signed int: without the cap 3000000000 would turn negative.
    item.QtTimerId = startTimer(int(std::min<uint32_t>(item.Interval, INT32_MAX)));
    if (item.QtTimerId == 0)
        WriteErrorLog(QStringLiteral("TMultiTimers error: no timers available"));
}

void TMultiTimers::stop(TTimerItem &item)
{
    if (item.QtTimerId != 0)
        killTimer(item.QtTimerId);
    item.QtTimerId = 0;
    item.Enabled = false;
}

int64_t TMultiTimers::Add(TProcTimer callback, uint32_t interval)
{
    // With 1 and 3 taken the new timer gets 2. A removed id is given out again, so a caller must
    // forget it after Remove. The timer stays off until Enable.
    int64_t id = 1;
    while (find(id))
        ++id;
    TTimerItem item;
    item.Id = id;
    item.Interval = interval;
    item.Callback = std::make_shared<TProcTimer>(std::move(callback));
    Items.push_back(std::move(item));
    return id;
}

bool TMultiTimers::Enable(int64_t id, bool on)
{
    TTimerItem *item = find(id);
    if (!item)
        return false;
    if (item->Enabled == on)
        return true;
    if (item->Enabled)
        stop(*item);
    if (on && item->Interval != 0)
        start(*item);
    return true;
}

bool TMultiTimers::SetInterval(int64_t id, uint32_t interval)
{
    TTimerItem *item = find(id);
    if (!item)
        return false;
    if (item->Interval == interval)
        return true;
    item->Interval = interval;
    if (item->Enabled) {
        stop(*item);
        // stop has cleared Enabled, so a change to 0 leaves the timer off, and a later interval
        // above 0 doesn't bring it back without Enable.
        if (interval != 0)
            start(*item);
    }
    return true;
}

bool TMultiTimers::Remove(int64_t id)
{
    for (auto it = Items.begin(); it != Items.end(); ++it) {
        if (it->Id == id) {
            stop(*it);
            Items.erase(it);
            return true;
        }
    }
    return false;
}

bool TMultiTimers::IsEnabled(int64_t id) const
{
    const TTimerItem *item = find(id);
    return item && item->Enabled;
}

uint32_t TMultiTimers::GetInterval(int64_t id) const
{
    const TTimerItem *item = find(id);
    return item ? item->Interval : 0;
}

void TMultiTimers::UseGivenClock()
{
    GivenClock = true;
    GivenNow = 0;
    for (TTimerItem &item : Items) {
        if (item.Enabled) {
            stop(item);
            start(item);
        }
    }
}

bool TMultiTimers::RunNextDue(int64_t ms)
{
    TTimerItem *due = nullptr;
    for (TTimerItem &item : Items) {
        if (item.Enabled && item.DueAt <= ms &&
            (!due || item.DueAt < due->DueAt || (item.DueAt == due->DueAt && item.Id < due->Id)))
            due = &item;
    }
    if (!due) {
        GivenNow = std::max(GivenNow, ms);
        return false;
    }
    // The clock stands at the due moment while the callback runs: a 50 ms timer it enables at 300
    // falls due at 350, even if ms is 1000.
    GivenNow = std::max(GivenNow, due->DueAt);
    // Moved on before the callback, which may erase the item or grow the list and leave due
    // dangling.
    due->DueAt += due->Interval;
    // The callback may remove its timer, or others: it runs on a copy.
    const std::shared_ptr<TProcTimer> callback = due->Callback;
    if (callback && *callback)
        (*callback)(this);
    return true;
}

void TMultiTimers::timerEvent(QTimerEvent *event)
{
    for (const TTimerItem &item : Items) {
        if (item.QtTimerId == event->timerId()) {
            const std::shared_ptr<TProcTimer> callback = item.Callback;
            if (callback && *callback)
                (*callback)(this);
            // The callback may have changed Items, so the loop must not go on.
            return;
        }
    }
    QObject::timerEvent(event);
}

TMediaTimer::TMediaTimer()
{
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        if (onTimer_)
            onTimer_(this);
    });
}

TMediaTimer::~TMediaTimer()
{
    onTimer_ = nullptr;
    timer_.stop();
}

void TMediaTimer::SetEnabled(bool on)
{
    if (on == enabled_)
        return;
    enabled_ = on;
    reconfigure();
}

void TMediaTimer::SetInterval(uint32_t interval)
{
    const uint32_t clamped = std::clamp(interval, MinPeriod, MaxPeriod);
    if (clamped == interval_)
        return;
    interval_ = clamped;
    reconfigure();
}

void TMediaTimer::SetOnTimer(TNotify onTimer)
{
    onTimer_ = std::move(onTimer);
    reconfigure();
}

void TMediaTimer::reconfigure()
{
    timer_.stop();
    // Each setter ends here, so the timer starts once the flag and the callback are both set, in
    // either order.
    if (interval_ == 0 || !enabled_ || !onTimer_)
        return;
    timer_.start(int(interval_));
    if (!timer_.isActive())
        WriteErrorLog(QStringLiteral("TMediaTimer error: no timers available"));
}

void TWndTimer::Start(QObject *wnd, int id, uint32_t interval)
{
    // Drops the earlier connection too; otherwise each restart would add one more event per tick.
    Stop();
    Wnd = wnd;
    Id = id;
    Interval = interval;
    if (!wnd || interval == 0)
        return;
    if (!timer_)
        timer_ = std::make_unique<QTimer>();
    // With wnd as the context object Qt drops the connection when wnd is destroyed.
    QObject::connect(timer_.get(), &QTimer::timeout, wnd, [wnd, id] {
        QTimerEvent tick(id);
        QCoreApplication::sendEvent(wnd, &tick);
    });
    timer_->start(int(std::min<uint32_t>(interval, INT32_MAX)));
    Active = timer_->isActive();
}

void TWndTimer::Stop()
{
    // The timer object is kept: Stop may run inside its own tick.
    if (timer_) {
        timer_->stop();
        QObject::disconnect(timer_.get(), nullptr, nullptr, nullptr);
    }
    Active = false;
}

void TWndTimer::SetInterval(uint32_t interval)
{
    Interval = interval;
    // An interval of 0 stops the ticks but keeps Wnd and Id, so a later one above 0 starts them
    // again.
    Start(Wnd, Id, interval);
}

TWndTimer::~TWndTimer() { Stop(); }

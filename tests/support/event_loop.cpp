#include "support/event_loop.h"

#include "platform/message_target.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>

namespace torva::test {

namespace {

// Counts what the main thread delivers while it lives, but for timer ticks: periodic timers tick
// whether or not anything waits, and what they start is seen by itself.
class DeliveryCount : public QObject {
public:
    DeliveryCount() { QCoreApplication::instance()->installEventFilter(this); }
    ~DeliveryCount() override { QCoreApplication::instance()->removeEventFilter(this); }

    int delivered = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::Timer)
            ++delivered;
        return false;
    }
};

bool timerDue(const QObject *timers)
{
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    if (!timers || !dispatcher)
        return false;
    const QList<QAbstractEventDispatcher::TimerInfo> registered =
        dispatcher->registeredTimers(const_cast<QObject *>(timers));
    return std::any_of(registered.begin(), registered.end(), [&](const auto &timer) {
        return dispatcher->remainingTime(timer.timerId) == 0;
    });
}

} // namespace

bool processEventsUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() >= timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents();
        QThread::usleep(200);
    }
    return true;
}

void processEventsFor(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(200);
    }
}

bool handlePostedMessages(int timeoutMs)
{
    // Posted messages keep one queue whatever their target: one of the test's own, posted now,
    // is handled after all of them.
    bool handled = false;
    const MessageTarget marker([&](AppMessage &) -> int64_t {
        handled = true;
        return 0;
    });
    if (!PostAppMessage(marker.handle(), AppMessage{}))
        return false;
    return processEventsUntil([&] { return handled; }, timeoutMs);
}

bool nothingWasWaiting(const QObject *timers, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    DeliveryCount count;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (!handlePostedMessages(int(std::max<qint64>(0, timeoutMs - clock.elapsed()))))
        return false;
    // What the marker's batch posted on its way out: a message behind the marker wakes the queue
    // again.
    QCoreApplication::sendPostedEvents();
    // The marker's own delivery is the one expected.
    return count.delivered == 1 && !timerDue(timers);
}

} // namespace torva::test

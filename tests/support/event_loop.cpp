#include "support/event_loop.h"

#include "platform/message_target.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace torva::test {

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

} // namespace torva::test

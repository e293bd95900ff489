#include "platform/message_target.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <atomic>
#include <deque>
#include <mutex>
#include <unordered_map>

// Posted messages go into one queue; the router wakes itself with a single Qt event whenever the
// queue turns non-empty and then drains a bounded batch, so a flood of posts costs one lock per
// message instead of one heap event each, and other events still get their turn.
class MessageRouter : public QObject {
public:
    static MessageRouter &instance()
    {
        static auto *router = new MessageRouter;
        return *router;
    }

    TargetHandle add(MessageTarget::Handler handler)
    {
        std::lock_guard lock(mutex_);
        const TargetHandle handle = ++lastHandle_;
        targets_.emplace(handle, std::make_shared<const MessageTarget::Handler>(std::move(handler)));
        return handle;
    }

    void remove(TargetHandle handle)
    {
        std::lock_guard lock(mutex_);
        targets_.erase(handle);
    }

    bool alive(TargetHandle handle)
    {
        std::lock_guard lock(mutex_);
        return targets_.count(handle) != 0;
    }

    bool post(TargetHandle handle, AppMessage &&message)
    {
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            if (targets_.count(handle) == 0)
                return false;
            queue_.push_back({handle, std::move(message)});
            if (!wakePending_) {
                wakePending_ = true;
                wake = true;
            }
        }
        if (wake)
            QCoreApplication::postEvent(this, new QEvent(kWakeEvent));
        return true;
    }

    int64_t send(TargetHandle handle, AppMessage &message)
    {
        const HandlerPtr handler = handlerOf(handle);
        return handler && *handler ? (*handler)(message) : 0;
    }

protected:
    bool event(QEvent *e) override
    {
        if (e->type() != kWakeEvent)
            return QObject::event(e);
        drain();
        return true;
    }

private:
    static constexpr QEvent::Type kWakeEvent = QEvent::Type(QEvent::User + 701);
    static constexpr int kBatch = 4096;

    struct Queued {
        TargetHandle target;
        AppMessage message;
    };

    MessageRouter() { moveToThread(QCoreApplication::instance()->thread()); }

    // A handler may destroy its own target; the shared pointer keeps it alive while it runs.
    using HandlerPtr = std::shared_ptr<const MessageTarget::Handler>;

    HandlerPtr handlerOf(TargetHandle handle)
    {
        std::lock_guard lock(mutex_);
        auto it = targets_.find(handle);
        return it == targets_.end() ? nullptr : it->second;
    }

    void drain()
    {
        std::deque<Queued> batch;
        {
            std::lock_guard lock(mutex_);
            const size_t n = std::min<size_t>(queue_.size(), kBatch);
            batch.insert(batch.end(), std::make_move_iterator(queue_.begin()),
                         std::make_move_iterator(queue_.begin() + n));
            queue_.erase(queue_.begin(), queue_.begin() + n);
        }
        for (Queued &q : batch) {
            // A target destroyed after the post no longer gets it; the payload dies with q.
            const HandlerPtr handler = handlerOf(q.target);
            if (handler && *handler)
                (*handler)(q.message);
        }
        bool more = false;
        {
            std::lock_guard lock(mutex_);
            more = !queue_.empty();
            wakePending_ = more;
        }
        if (more)
            QCoreApplication::postEvent(this, new QEvent(kWakeEvent));
    }

    std::mutex mutex_;
    std::unordered_map<TargetHandle, HandlerPtr> targets_;
    std::deque<Queued> queue_;
    TargetHandle lastHandle_ = 0;
    bool wakePending_ = false;
};

MessageTarget::MessageTarget(Handler handler)
    : handle_(MessageRouter::instance().add(std::move(handler)))
{
}

MessageTarget::~MessageTarget() { MessageRouter::instance().remove(handle_); }

bool PostAppMessage(TargetHandle target, AppMessage message)
{
    if (target == 0)
        return false;
    return MessageRouter::instance().post(target, std::move(message));
}

int64_t SendAppMessage(TargetHandle target, AppMessage message)
{
    if (target == 0)
        return 0;
    return MessageRouter::instance().send(target, message);
}

bool IsTargetAlive(TargetHandle target)
{
    return target != 0 && MessageRouter::instance().alive(target);
}

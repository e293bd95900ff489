#pragma once

#include <any>
#include <cstdint>
#include <functional>

// A receiver of application messages under a 64-bit handle that is never reused, so a message
// posted to a destroyed receiver can't reach a newer one. Posting works from any thread and
// keeps the order of each sender; delivery and Send happen on the main thread.

using TargetHandle = uint64_t;

struct AppMessage {
    uint32_t Msg = 0;
    uint64_t WParam = 0;
    int64_t LParam = 0;
    // Data owned by the message (a progress record, say). It is released with the message
    // whether or not the message is delivered.
    std::any Payload;
};

class MessageTarget {
public:
    using Handler = std::function<int64_t(AppMessage &message)>;

    // Must be created on the main thread.
    explicit MessageTarget(Handler handler);
    ~MessageTarget();
    MessageTarget(const MessageTarget &) = delete;
    MessageTarget &operator=(const MessageTarget &) = delete;

    TargetHandle handle() const { return handle_; }

private:
    TargetHandle handle_;
};

// Queues the message for the target; false (and the payload released) when the handle names no
// living target.
bool PostAppMessage(TargetHandle target, AppMessage message);

// Calls the target's handler at once; main thread only. 0 when the handle names no target.
int64_t SendAppMessage(TargetHandle target, AppMessage message);

bool IsTargetAlive(TargetHandle target);

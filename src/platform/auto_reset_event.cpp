/*
 * Keeps a flag under a mutex, so a set() that comes before the wait is remembered; several calls
 * before one wait count as one.
 */
#include "platform/auto_reset_event.h"

void AutoResetEvent::set()
{
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    signal_.notify_one();
}

void AutoResetEvent::wait()
{
    std::unique_lock lock(mutex_);
    signal_.wait(lock, [this] { return set_; });
    set_ = false;
}

bool AutoResetEvent::waitFor(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    if (!signal_.wait_for(lock, timeout, [this] { return set_; }))
        return false;
    set_ = false;
    return true;
}

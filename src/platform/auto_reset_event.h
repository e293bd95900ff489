#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// An event that wakes one waiter and clears itself, as worker threads wait for their next job.
class AutoResetEvent
{
public:
    void set();
    // Waits until the event is set and clears it.
    void wait();
    // False when the time ran out without the event being set.
    bool waitFor(std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable signal_;
    bool set_ = false;
};

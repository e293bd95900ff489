#pragma once

#include "platform/bitmap.h"
#include "platform/message_target.h"
#include "render/avatar_thread.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class TAvatarsMan;

// Raised on the main thread for every finished job; the result is valid only during the call.
using TAvatarDoneEvent = std::function<void(TAvatarsMan *sender, const TAvatarResult &result)>;

// Turns avatar jobs into finished pictures off the main thread: a first-in, first-out queue of
// jobs, one worker and a message target through which the worker reports. Main thread only.
class TAvatarsMan
{
public:
    TAvatarsMan();
    // Stops the worker (a job under way is finished and dropped), then frees the waiting jobs.
    ~TAvatarsMan();
    TAvatarsMan(const TAvatarsMan &) = delete;
    TAvatarsMan &operator=(const TAvatarsMan &) = delete;

    TAvatarDoneEvent OnDone;

    // Queues a job: a peer's photo (Kind 0), unless one for the peer is already waiting or the
    // store knows no photo address for it; or a default picture (Kind 1..5), which the worker
    // draws from the skin's element.
    void AddJob(int64_t peerId, uint8_t kind, const TSkinRect *element);
    // True when a waiting job (of any kind) has that peer; a job being worked on does not count.
    bool IsQueued(int64_t peerId) const;
    // Hands the oldest waiting job to an idle worker.
    void StartNext();
    // Forgets every job given so far: waiting ones are freed, and what a worker is doing now is
    // not reported.
    void ClearQueue();

    size_t QueuedCount() const { return Queue.size(); }
    bool IsBusy() const;

private:
    struct TWorkerSlot {
        std::unique_ptr<TAvatarThread> Thread;
        bool Busy = false;
        // The queue generation the job under way belongs to.
        uint64_t Generation = 0;
    };

    int64_t WndProc(AppMessage &message);
    void JobDone(uint64_t index, const TAvatarResult *result);

    std::deque<std::unique_ptr<TAvatarInfo>> Queue;
    bool Destroying = false;
    uint64_t Generation = 0;
    std::unique_ptr<MessageTarget> Wnd;
    std::vector<TWorkerSlot> Threads;
};

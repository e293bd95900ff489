/*
 * Queues avatar jobs and hands them one at a time to a worker thread. AddJob looks up the photo
 * address and queues the job, StartNext wakes an idle worker with the oldest one, and the worker's
 * message comes back through WndProc to JobDone, which raises OnDone and starts the next. Busy and
 * Generation tie a report to its job: ClearQueue raises the generation, so a picture begun before
 * it is dropped.
 */
#include "render/avatars_man.h"

#include "store/base_sql.h"

#include <algorithm>

namespace
{

constexpr int kWorkerCount = 1;

} // namespace

TAvatarsMan::TAvatarsMan()
    : Wnd(std::make_unique<MessageTarget>([this](AppMessage &m) { return WndProc(m); }))
{
    for (int i = 0; i < kWorkerCount; ++i)
        Threads.push_back({std::make_unique<TAvatarThread>(i, Wnd->handle()), false, 0});
}

TAvatarsMan::~TAvatarsMan()
{
    // The worker goes before the message target, since it holds that target's handle for its
    // report; Destroying makes WndProc ignore a report that still gets through.
    Destroying = true;
    Threads.clear();
    ClearQueue();
    Wnd.reset();
}

void TAvatarsMan::AddJob(int64_t peerId, uint8_t kind, const TSkinRect *element)
{
    if (kind == 0 && IsQueued(peerId))
        return;
    auto job = std::make_unique<TAvatarInfo>();
    job->Kind = kind;
    job->PeerId = peerId;
    job->Element = element;
    if (element == nullptr && kind == 0) {
        TPeerPhotoVK photo;
        if (BaseSQL == nullptr || !BaseSQL->GetPeerPhoto(peerId, photo) || photo.Url.isEmpty())
            return;
        job->Url = photo.Url;
    }
    Queue.push_back(std::move(job));
    StartNext();
}

bool TAvatarsMan::IsQueued(int64_t peerId) const
{
    return std::any_of(Queue.begin(), Queue.end(),
                       [peerId](const auto &job) { return job->PeerId == peerId; });
}

bool TAvatarsMan::IsBusy() const
{
    return std::any_of(Threads.begin(), Threads.end(), [](const auto &t) { return t.Busy; });
}

void TAvatarsMan::StartNext()
{
    if (Queue.empty())
        return;
    for (TWorkerSlot &slot : Threads) {
        if (slot.Busy)
            continue;
        slot.Busy = true;
        slot.Generation = Generation;
        std::unique_ptr<TAvatarInfo> job = std::move(Queue.front());
        Queue.pop_front();
        slot.Thread->Wake(std::move(job));
        return;
    }
}

void TAvatarsMan::ClearQueue()
{
    Queue.clear();
    // Busy stays set for a job under way: its worker gets new work after it has reported, even
    // though that result is dropped.
    ++Generation;
}

int64_t TAvatarsMan::WndProc(AppMessage &message)
{
    if (message.Msg != WM_AVATARDONE || Destroying)
        return 0;
    const auto *result = std::any_cast<std::shared_ptr<TAvatarResult>>(&message.Payload);
    JobDone(message.WParam, result != nullptr ? result->get() : nullptr);
    return 0;
}

void TAvatarsMan::JobDone(uint64_t index, const TAvatarResult *result)
{
    if (index >= Threads.size())
        return;
    TWorkerSlot &slot = Threads[index];
    if (!slot.Busy)
        return;
    // Released before the event, so that a handler that queues a job gets it started at once.
    slot.Busy = false;
    if (result != nullptr && slot.Generation == Generation && OnDone)
        OnDone(this, *result);
    StartNext();
}

#pragma once

#include "foundation/service_records.h"
#include "foundation/string_hash.h"

#include <QString>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>

// Which queued request runs next and on which worker, when a delayed request becomes ready, and
// which requests are refused as duplicates. Main thread only.

enum TThreadClass : uint8_t {
    tcApi = 0,
    tcLongPoll = 1,
    tcUpload = 2,
    tcGeneral = 3,
    tcCache = 4,
};

inline constexpr int32_t kHttpsThreadCount = 9;
inline constexpr int32_t kThreadClassCount = 5;

// Worker 0 runs the long poll, 1 and 2 sign-in and API calls, 3 uploads, 4 and 5 disk-cache
// lookups, 6 to 8 every other download.
TThreadClass ThreadClassOfIndex(int32_t index);
// The class of worker that takes the request.
TThreadClass ThreadClassFor(const TRequestInfo &request);

using TRequestQueue = std::deque<std::unique_ptr<TRequestInfo>>;
// Per thread class: whether one of its workers is idle.
using TIdleClasses = std::array<bool, kThreadClassCount>;

// The position in the queue of the request to run next, or -1. Only ready requests (Delay 0)
// whose class has an idle worker count. They rank: cache-first pictures; then sign-in, API,
// long-poll and upload requests; then urgent pictures; then the rest; the oldest wins within a
// rank. A busy class never holds back a request that another worker could run.
int32_t PickRequest(const TRequestQueue &queue, const TIdleClasses &idle);

// One tick of the delay timer over the queue; true when a request became ready. A delay of 2
// runs out on the first tick, like a delay of 1, so that the first two calls of a staggered
// batch go out together.
bool TickDelays(TRequestQueue &queue);

// Sign-in requests, long polls and uploads always queue; other kinds are refused while an
// equal one is queued or running.
bool IsDedupKind(TRequestKind kind);
// The identity of a request for the duplicate filter. Fields are delimited so that different
// requests never run together into the same text.
QString DedupKey(const TRequestInfo &request);

// The requests of the filtered kinds that are queued or running, compared by their whole key
// text: a hash collision must not drop a different request, such as a message being sent.
class TDedupFilter
{
public:
    // False for a duplicate. Otherwise the request is registered (its DedupHash set) until
    // Release; requests of other kinds pass unregistered. A read refused while its equal is
    // running was asked because something may have changed since that one left: with
    // askAgainAfterRunning the refusal is remembered, and Release of the running one tells.
    bool Admit(TRequestInfo &request, bool askAgainAfterRunning = false);
    // The registered request left the queue for a worker.
    void Running(const TRequestInfo &request);
    // Unregisters the request, if it was; from then on an equal request is admitted again. True
    // when an equal read was refused while it ran: its answer may predate what that one was
    // asked for, so the caller asks once more.
    bool Release(const TRequestInfo &request);
    size_t Count() const { return keys_.size(); }

private:
    struct TEntry {
        bool Running = false;
        bool AskedAgain = false;
    };
    std::unordered_map<QString, TEntry, TStrEqualityComparer, TStrEqualityComparer> keys_;
    // A record keeps its address from queue to worker to completion; its key is remembered
    // here because the worker changes the fields it was made of (final address, cache flag).
    std::unordered_map<const TRequestInfo *, QString> owners_;
};

/*
 * Decides when a queued request may run, in which order and on which class of worker, and keeps
 * equal requests from running twice. TickDelays counts waiting requests down to 0, where
 * PickRequest begins to consider them by idle class and rank. TDedupFilter follows a request
 * through Admit, Running and Release, and finds it again by its address, so the record must not
 * move in between.
 */
#include "client/request_scheduler.h"

namespace
{

// A lower rank runs first. Cache-first is tested before urgent, so a picture with both flags has
// rank 0.
int32_t rankOf(const TRequestInfo &request)
{
    switch (request.Kind) {
    case rkImage:
        if (request.Flags & rfCacheFirst)
            return 0;
        return (request.Flags & rfUrgent) ? 2 : 3;
    case rkAuth:
    case rkMethod:
    case rkLongPoll:
    case rkUpload:
        return 1;
    default:
        return 3;
    }
}

void addNumber(QString &key, qint64 value)
{
    key += QString::number(value);
    key += QLatin1Char(';');
}

void addUnsigned(QString &key, uint32_t value)
{
    key += QString::number(value);
    key += QLatin1Char(';');
}

// The length in front keeps neighbouring texts apart: "a" and "bc" give "1:a2:bc", while "ab" and
// "c" give "2:ab1:c".
void addText(QString &key, const QString &value)
{
    key += QString::number(value.size());
    key += QLatin1Char(':');
    key += value;
}

} // namespace

// The cases must agree with kHttpsThreadCount: a worker added at the end falls into the general
// class.
TThreadClass ThreadClassOfIndex(int32_t index)
{
    switch (index) {
    case 0:
        return tcLongPoll;
    case 1:
    case 2:
        return tcApi;
    case 3:
        return tcUpload;
    case 4:
    case 5:
        return tcCache;
    default:
        return tcGeneral;
    }
}

TThreadClass ThreadClassFor(const TRequestInfo &request)
{
    switch (request.Kind) {
    case rkLongPoll:
        return tcLongPoll;
    case rkAuth:
    case rkMethod:
        return tcApi;
    case rkUpload:
        return tcUpload;
    case rkImage:
        // The flag decides the class here and the rank in rankOf; a picture without it needs a
        // general worker and has rank 2 or 3.
        return (request.Flags & rfCacheFirst) ? tcCache : tcGeneral;
    default:
        return tcGeneral;
    }
}

int32_t PickRequest(const TRequestQueue &queue, const TIdleClasses &idle)
{
    int32_t best = -1;
    // One more than the worst rank, so the first request that can run is always taken.
    int32_t bestRank = 4;
    for (size_t i = 0; i < queue.size(); ++i) {
        const TRequestInfo &request = *queue[i];
        if (request.Delay != 0 || !idle[ThreadClassFor(request)])
            continue;
        const int32_t rank = rankOf(request);
        // Only a strictly better rank replaces the choice, which keeps the earliest of equals.
        if (rank < bestRank) {
            best = int32_t(i);
            bestRank = rank;
            if (rank == 0)
                break;
        }
    }
    return best;
}

bool TickDelays(TRequestQueue &queue)
{
    bool released = false;
    for (const std::unique_ptr<TRequestInfo> &request : queue) {
        if (request->Delay == 0)
            continue;
        // A delay of 1 or 2 ends on this tick; 3 becomes 2 and ends on the next one.
        request->Delay = request->Delay == 2 ? 0 : request->Delay - 1;
        if (request->Delay == 0)
            released = true;
    }
    return released;
}

bool IsDedupKind(TRequestKind kind)
{
    return kind == rkMethod || kind == rkImage || kind == rkFile;
}

QString DedupKey(const TRequestInfo &request)
{
    QString key;
    addUnsigned(key, request.Kind);
    addUnsigned(key, uint32_t(request.Tag));
    switch (request.Kind) {
    case rkMethod:
    case rkImage:
        addNumber(key, request.Data1);
        addText(key, request.Url);
        addUnsigned(key, request.Flags);
        addNumber(key, request.Data2);
        if (request.Kind == rkMethod) {
            addUnsigned(key, request.Method);
            addText(key, request.Params);
            // A call made for an emptied cache is no duplicate of the same call made for the
            // cache before: that one's answer is dropped.
            addNumber(key, int64_t(request.CacheGeneration));
        }
        break;
    case rkFile:
        addText(key, request.Url);
        addText(key, request.FilePath);
        break;
    default:
        break;
    }
    return key;
}

bool TDedupFilter::Admit(TRequestInfo &request, bool askAgainAfterRunning)
{
    if (!IsDedupKind(request.Kind))
        return true;
    QString key = DedupKey(request);
    // The map copies the key, so the text is still there for the hash and for owners_. When an
    // equal key exists, nothing is inserted and entry is the one already registered.
    const auto [entry, added] = keys_.try_emplace(key);
    if (!added) {
        // An equal request still queued has not left yet: its answer is as new as this one's.
        if (askAgainAfterRunning && entry->second.Running)
            entry->second.AskedAgain = true;
        return false;
    }
    request.DedupHash = StrHash(key);
    owners_[&request] = std::move(key);
    return true;
}

void TDedupFilter::Running(const TRequestInfo &request)
{
    // Requests that Admit passed unregistered have no owner entry, so nothing happens for them.
    const auto owner = owners_.find(&request);
    if (owner != owners_.end())
        keys_[owner->second].Running = true;
}

bool TDedupFilter::Release(const TRequestInfo &request)
{
    const auto owner = owners_.find(&request);
    if (owner == owners_.end())
        return false;
    const auto entry = keys_.find(owner->second);
    // Read before the entry is erased, since the mark goes with it.
    const bool askedAgain = entry != keys_.end() && entry->second.AskedAgain;
    if (entry != keys_.end())
        keys_.erase(entry);
    owners_.erase(owner);
    return askedAgain;
}

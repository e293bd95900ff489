#pragma once

#include "foundation/service_records.h"
#include "foundation/string_hash.h"

#include <cstdint>
#include <unordered_map>
#include <unordered_set>

class TMultiTimers;

// Where the user cache queues applications whose names are to be fetched; the exchanger
// collects them and sends one apps.get for all.
class TAppRequestQueue
{
public:
    virtual ~TAppRequestQueue() = default;
    virtual void AddAppRequest(int64_t appId) = 0;
};

// Users and communities (under their negative ids, the name as first name) with their online
// state, current application and typing indicator, so that painting needs no database read.
// Main thread only.
class TUserCache
{
public:
    static constexpr uint8_t kTypingTicks = 10;
    static constexpr uint32_t kTypingInterval = 1000;
    // An application's name is fetched again once it is this old.
    static constexpr int64_t kAppInfoAge = 1209601;
    static constexpr int32_t kStaleBatch = 30;
    static constexpr int32_t kStaleAge = 10800;

    // The typing timer lives on timers; apps may be null, and then nothing is queued.
    TUserCache(TMultiTimers &timers, TAppRequestQueue *apps);
    ~TUserCache();
    TUserCache(const TUserCache &) = delete;
    TUserCache &operator=(const TUserCache &) = delete;

    // Disabled until a typing indicator is set.
    int64_t TypingTimer = 0;

    // An existing entry keeps its online and typing parts.
    void PutUser(const TUserVK &user);
    // The typing part is kept.
    void PutUserOnline(const TUserVK &user, const TOnlineInfo &online);
    // An absent entry is created with only the id.
    void SetOnline(int64_t userId, const TOnlineInfo &online);
    void SetTyping(int64_t userId, const TTypingInfo &typing);
    void StopTyping(int64_t userId);

    // With needName the entry must also carry a first or last name. When false, item is empty.
    bool TryGet(int64_t userId, TUserCacheItem &item, bool needName) const;
    bool Contains(int64_t userId) const;
    bool IsFriend(int64_t userId) const;
    void Clear();
    size_t Count() const { return Items.size(); }

    void SetAllOffline();
    // Asks the service again for the users whose stored rows are oldest.
    void RefreshStale();
    // Queues the item's application for apps.get when its name is unknown or old.
    void CheckAppInfo(const TUserCacheItem &item);
    // One step of every running typing indicator.
    void TypingTick();

private:
    TUserCacheItem &Entry(int64_t userId);
    bool AnyTyping() const;

    TMultiTimers &Timers;
    TAppRequestQueue *Apps;
    std::unordered_map<int64_t, TUserCacheItem, TInt64EqualityComparer> Items;
    // Users whose indicator was off (or in another conversation) when typing was last set: their
    // next tick starts the header's animation. A repeated event of a running indicator is not a
    // change the header needs to hear of.
    std::unordered_set<int64_t, TInt64EqualityComparer> Began;
};

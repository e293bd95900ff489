/*
 * Keeps one map entry per user, filled piecemeal: user data, online state and typing arrive by
 * separate calls, and whichever comes first creates the entry. Typing is a countdown: SetTyping
 * stores the ticks and starts the timer, TypingTick takes one off each running entry and keeps the
 * timer on while ticks are left. Storing an online state or typing also checks whether the
 * application's name must be fetched.
 */
#include "client/user_cache.h"

#include "client/methods_vk.h"
#include "foundation/message_bus.h"
#include "foundation/record_lists.h"
#include "foundation/time_utils.h"
#include "foundation/timers.h"
#include "store/base_sql.h"

#include <algorithm>

TUserCache::TUserCache(TMultiTimers &timers, TAppRequestQueue *apps) : Timers(timers), Apps(apps)
{
    TypingTimer = Timers.Add([this](TMultiTimers *) { TypingTick(); }, kTypingInterval);
}

TUserCache::~TUserCache()
{
    // The timer's callback holds this object, so it must not outlive it.
    Timers.Remove(TypingTimer);
}

TUserCacheItem &TUserCache::Entry(int64_t userId)
{
    // Creates a missing entry. The reference survives later insertions, but not the removal of the
    // entry.
    TUserCacheItem &item = Items[userId];
    item.User.Id = userId;
    return item;
}

void TUserCache::PutUser(const TUserVK &user)
{
    Entry(user.Id).User = user;
}

void TUserCache::PutUserOnline(const TUserVK &user, const TOnlineInfo &online)
{
    TUserCacheItem &item = Entry(user.Id);
    item.User = user;
    item.Online = online;
    CheckAppInfo(item);
}

void TUserCache::SetOnline(int64_t userId, const TOnlineInfo &online)
{
    TUserCacheItem &item = Entry(userId);
    item.Online = online;
    CheckAppInfo(item);
}

void TUserCache::SetTyping(int64_t userId, const TTypingInfo &typing)
{
    TUserCacheItem &item = Entry(userId);
    // Compared before the fields are overwritten below; afterwards the old conversation and count
    // would be lost.
    if (item.TypingCount == 0 || item.TypingPeer != typing.Peer)
        Began.insert(userId);
    item.TypingPeer = typing.Peer;
    item.TypingCount = typing.Count;
    CheckAppInfo(item);
    if (!Timers.IsEnabled(TypingTimer))
        Timers.Enable(TypingTimer, true);
}

void TUserCache::StopTyping(int64_t userId)
{
    const auto it = Items.find(userId);
    if (it == Items.end() || it->second.TypingPeer == 0 || it->second.TypingCount == 0)
        return;
    it->second.TypingCount = 0;
    Began.erase(userId);
    // The header stops animating only when told that nothing runs any more: the timer may still
    // be on for the indicator just stopped, and its next tick announces nothing.
    SendToMainWnd(AM_TYPINGANIMATION, AnyTyping() ? 1 : 0);
}

bool TUserCache::AnyTyping() const
{
    return std::any_of(Items.begin(), Items.end(), [](const auto &entry) {
        return entry.second.TypingPeer != 0 && entry.second.TypingCount > 0;
    });
}

bool TUserCache::TryGet(int64_t userId, TUserCacheItem &item, bool needName) const
{
    const auto it = Items.find(userId);
    if (it == Items.end() ||
        (needName && it->second.User.FirstName.isEmpty() && it->second.User.LastName.isEmpty())) {
        item = TUserCacheItem();
        return false;
    }
    item = it->second;
    return true;
}

bool TUserCache::Contains(int64_t userId) const
{
    return Items.find(userId) != Items.end();
}

bool TUserCache::IsFriend(int64_t userId) const
{
    const auto it = Items.find(userId);
    return it != Items.end() && it->second.User.FriendStatus == kFriendStatusFriend;
}

void TUserCache::Clear()
{
    // The timer is left as it is: a tick over the empty map switches it off.
    Items.clear();
    Began.clear();
}

void TUserCache::SetAllOffline()
{
    for (auto &[id, item] : Items) {
        item.Online.Online = false;
        item.Online.Mobile = false;
        item.Online.AppId = 0;
    }
}

void TUserCache::RefreshStale()
{
    if (!BaseSQL)
        return;
    TSomeIdList ids;
    if (BaseSQL->LoadStaleUsers(ids, kStaleBatch, kStaleAge) && ids.Count() > 0)
        TMethodsVK::GetPeersInfo(&ids);
}

void TUserCache::CheckAppInfo(const TUserCacheItem &item)
{
    const int64_t appId = item.Online.AppId;
    if (appId <= 0)
        return;
    TAppInfoVK app;
    // Only a stored row younger than kAppInfoAge ends the check; without a database the name
    // counts as unknown.
    if (BaseSQL && BaseSQL->GetApp(appId, app) && UnixNow() - app.Time < kAppInfoAge)
        return;
    if (Apps)
        Apps->AddAppRequest(appId);
    PostToHostWnd(AC_FETCHAPPS, 0);
}

void TUserCache::TypingTick()
{
    // Switched on again at the end only while a count is left, so the timer stops by itself.
    Timers.Enable(TypingTimer, false);
    bool running = false;
    bool changed = false;
    for (auto &[id, item] : Items) {
        if (item.TypingPeer == 0 || item.TypingCount == 0)
            continue;
        --item.TypingCount;
        if (item.TypingCount > 0)
            running = true;
        // With a count of 10, the first tick reports the start through Began, the next eight are
        // silent and the tenth reports the end.
        if (item.TypingCount == 0 || Began.count(id) > 0)
            changed = true;
    }
    Began.clear();
    if (changed)
        SendToMainWnd(AM_TYPINGANIMATION, running ? 1 : 0);
    if (running)
        Timers.Enable(TypingTimer, true);
}

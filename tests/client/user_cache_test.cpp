/*
 * Checks the cache's typing indicators, presence, lookups and its requests for missing or old
 * data. Time is under the tests' control: runTicks calls TypingTick itself while the typing timer
 * is enabled, and the fixture's now serves as the clock for ages. What the cache posts is read
 * with takeMain and takeHost, and the application ids it asks for land in AppQueue.
 */
#include "client/user_cache.h"

#include "cache_fixture.h"
#include "foundation/timers.h"
#include "foundation/vk_constants.h"
#include "sent_requests.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace
{

// Keeps the ids in the order they were asked for, repeats included.
class AppQueue : public TAppRequestQueue
{
public:
    void AddAppRequest(int64_t appId) override { ids.push_back(appId); }
    std::vector<int64_t> ids;
};

class UserCacheTest : public CacheFixture
{
protected:
    // Starts with the full count of ticks. With chat 0 the peer is the user, so (0, 5) gives 5,
    // while (3, 5) gives ChatPeerBase + 3.
    TTypingInfo typing(int64_t chatId, int64_t userId)
    {
        return {MakePeerId(chatId, userId), TUserCache::kTypingTicks};
    }

    bool timerOn() const { return timers.IsEnabled(cache.TypingTimer); }

    // Runs ticks 1..count while the timer is on, calling before(tick) ahead of each; returns the
    // typing messages by the tick that sent them.
    std::map<int, std::vector<uint64_t>> runTicks(int count,
                                                  const std::function<void(int)> &before = {})
    {
        // A tick that sends nothing gets no entry, so comparing the whole map also checks the
        // silent ticks.
        std::map<int, std::vector<uint64_t>> sent;
        for (int tick = 1; tick <= count; ++tick) {
            if (before)
                before(tick);
            // Tested after the callback, so an event set there counts; the run ends early once the
            // cache has switched the timer off.
            if (!timerOn())
                break;
            cache.TypingTick();
            // Messages caused by the callback are counted under the same tick.
            for (const auto &[msg, wParam] : takeMain())
                if (msg == AM_TYPINGANIMATION)
                    sent[tick].push_back(wParam);
        }
        return sent;
    }

    // The timers and the queue are declared before the cache because its initializer uses them.
    TMultiTimers timers;
    AppQueue apps;
    TUserCache cache{timers, &apps};
};

using Sends = std::map<int, std::vector<uint64_t>>;

TEST_F(UserCacheTest, ATypingIndicatorStartsAtTheFirstTickAndEndsTenTicksLater)
{
    EXPECT_FALSE(timerOn());
    cache.SetTyping(5, typing(0, 5));
    EXPECT_TRUE(timerOn());
    // The parameter is 1 while somebody types and 0 when nobody does any more. Ticks 2 to 9 are
    // silent, and after tick 10 the timer is off, so ticks 11 and 12 never run.
    EXPECT_EQ(runTicks(12), (Sends{{1, {1}}, {10, {0}}}));
    EXPECT_FALSE(timerOn());
}

TEST_F(UserCacheTest, ARepeatedEventRestartsTheCountWithoutAnnouncingIt)
{
    cache.SetTyping(5, typing(0, 5));
    const Sends sent = runTicks(20, [&](int tick) {
        // The count is full again before tick 6, so the end moves from tick 10 to tick 15.
        if (tick == 6) // after five ticks
            cache.SetTyping(5, typing(0, 5));
    });
    EXPECT_EQ(sent, (Sends{{1, {1}}, {15, {0}}}));
}

// A move to another conversation is announced like a new start, unlike a repeat in the same one.
// The end of 6 sends 1 because 5 is still typing; only the last end sends 0.
TEST_F(UserCacheTest, EachIndicatorThatBeginsOrEndsAmongOthersIsAnnounced)
{
    cache.SetTyping(5, typing(9, 5));
    const Sends sent = runTicks(20, [&](int tick) {
        if (tick == 4)
            cache.SetTyping(6, typing(9, 6));
        if (tick == 7) // the same user, now in another conversation
            cache.SetTyping(5, typing(0, 5));
    });
    // 6 begins at 4, 5 moves at 7 (still running) and ends at 16, 6 ends at 13.
    EXPECT_EQ(sent, (Sends{{1, {1}}, {4, {1}}, {7, {1}}, {13, {1}}, {16, {0}}}));
    TUserCacheItem item;
    ASSERT_TRUE(cache.TryGet(5, item, false));
    // An ended indicator keeps its peer, so the count, and not the peer, tells whether the user is
    // typing.
    EXPECT_EQ(item.TypingPeer, 5);
    EXPECT_EQ(item.TypingCount, 0);
}

TEST_F(UserCacheTest, StopTypingAnnouncesOnlyARunningIndicator)
{
    cache.StopTyping(5); // not cached
    cache.PutUser(User(5, "Ann", "Lee", 0));
    cache.StopTyping(5); // cached, not typing
    EXPECT_TRUE(takeMain().empty());

    cache.SetTyping(5, typing(0, 5));
    cache.SetTyping(6, typing(0, 6));
    // A stop is announced at once without waiting for a tick, and the parameter tells whether
    // anybody else still types.
    cache.StopTyping(5);
    EXPECT_EQ(takeMain(), (Received{{AM_TYPINGANIMATION, 1}})); // 6 still types
    cache.StopTyping(5);
    EXPECT_TRUE(takeMain().empty());
    cache.StopTyping(6);
    EXPECT_EQ(takeMain(), (Received{{AM_TYPINGANIMATION, 0}}));
    // The stopped indicator neither restarts nor ends again at the next tick.
    EXPECT_TRUE(runTicks(3).empty());
    EXPECT_FALSE(timerOn());
}

// Presence, typing and the user record are written by separate calls in mixed order, and each must
// leave the others' parts alone. No tick runs here, so the typing count stays full.
TEST_F(UserCacheTest, PutsKeepThePartsTheyDoNotCarry)
{
    cache.SetOnline(5, {true, true, 0});
    cache.SetTyping(5, typing(3, 5));
    cache.PutUser(User(5, "Ann", "Lee", kFriendStatusFriend));
    TUserCacheItem item;
    ASSERT_TRUE(cache.TryGet(5, item, true));
    EXPECT_EQ(item.User, User(5, "Ann", "Lee", kFriendStatusFriend));
    EXPECT_TRUE(item.Online.Online);
    EXPECT_TRUE(item.Online.Mobile);
    EXPECT_EQ(item.TypingPeer, ChatPeerBase + 3);
    EXPECT_EQ(item.TypingCount, TUserCache::kTypingTicks);

    cache.PutUserOnline(User(5, "Anna", "Lee", 0), {false, false, 0});
    ASSERT_TRUE(cache.TryGet(5, item, true));
    EXPECT_EQ(item.User.FirstName, "Anna");
    EXPECT_FALSE(item.Online.Online);
    EXPECT_EQ(item.TypingCount, TUserCache::kTypingTicks);
    // The second record carried status 0, and the friendship goes with it.
    EXPECT_FALSE(cache.IsFriend(5));

    cache.PutUser(User(-7, "Club", "", 0));
    ASSERT_TRUE(cache.TryGet(-7, item, true));
    EXPECT_FALSE(item.Online.Online);
    EXPECT_EQ(item.TypingPeer, 0);
}

TEST_F(UserCacheTest, LookupsOfMissingOrNamelessEntriesGiveAnEmptyRecord)
{
    // Creates an entry that has presence but no name. The last argument of TryGet decides whether
    // such an entry is found: with false it is, with true it is refused.
    cache.SetOnline(8, {true, false, 0});
    TUserCacheItem item;
    ASSERT_TRUE(cache.TryGet(8, item, false));
    EXPECT_EQ(item.User.Id, 8);
    EXPECT_TRUE(item.Online.Online);

    // Old values are planted so that a failed lookup is seen to clear the caller's record instead
    // of leaving it as it was.
    item.User.FirstName = "stale";
    EXPECT_FALSE(cache.TryGet(8, item, true));
    EXPECT_EQ(item.User, TUserVK());
    EXPECT_FALSE(item.Online.Online);
    item.User.Id = 3;
    EXPECT_FALSE(cache.TryGet(9, item, false));
    EXPECT_EQ(item.User.Id, 0);
    EXPECT_TRUE(cache.Contains(8));
    EXPECT_FALSE(cache.Contains(9));
    EXPECT_FALSE(cache.IsFriend(9));

    // Found by the stricter lookup although its first name is empty.
    cache.PutUser(User(10, "", "Lee", kFriendStatusFriend));
    EXPECT_TRUE(cache.TryGet(10, item, true));
    EXPECT_TRUE(cache.IsFriend(10));
    cache.Clear();
    EXPECT_FALSE(cache.Contains(10));
}

// The names and the running indicator have to survive, and the application id goes together with
// the online and mobile flags.
TEST_F(UserCacheTest, SetAllOfflineClearsPresenceOnly)
{
    cache.PutUserOnline(User(5, "Ann", "Lee", 0), {true, true, 0});
    cache.SetTyping(5, typing(0, 5));
    cache.SetOnline(6, {true, false, 0});
    cache.SetAllOffline();
    for (const int64_t id : {5, 6}) {
        TUserCacheItem item;
        ASSERT_TRUE(cache.TryGet(id, item, false));
        EXPECT_FALSE(item.Online.Online) << id;
        EXPECT_FALSE(item.Online.Mobile) << id;
        EXPECT_EQ(item.Online.AppId, 0) << id;
    }
    TUserCacheItem item;
    ASSERT_TRUE(cache.TryGet(5, item, true));
    EXPECT_EQ(item.User.FirstName, "Ann");
    EXPECT_EQ(item.TypingCount, TUserCache::kTypingTicks);
}

TEST_F(UserCacheTest, AnApplicationIsFetchedWhenUnknownOrTwoWeeksOld)
{
    struct Case {
        const char *Name;
        int64_t StoredAgo; // -1: no row
        // Cases with an application use different ids, so a row stored for one cannot answer for
        // another.
        int64_t AppId;
        bool Fetched;
    };
    // The limit itself counts as old: a row aged kAppInfoAge is fetched again, one a second
    // younger is not. Id 0 means no application and is never asked for.
    const Case cases[] = {
        {"no row", -1, 44, true},
        {"a second short of the age", TUserCache::kAppInfoAge - 1, 45, false},
        {"at the age", TUserCache::kAppInfoAge, 46, true},
        {"fresh", 0, 47, false},
        {"no application", -1, 0, false},
    };
    const int64_t start = now;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        apps.ids.clear();
        // The row is stored with the clock at the start, and the clock is then moved on by the age
        // wanted.
        now = start;
        if (c.StoredAgo >= 0) {
            TAppInfoVK app{c.AppId, "Player", 0};
            ASSERT_TRUE(base->SetApp(c.AppId, app));
            now = start + c.StoredAgo;
        }
        cache.SetOnline(5, {true, false, c.AppId});
        const std::vector<int64_t> queued =
            c.Fetched ? std::vector<int64_t>{c.AppId} : std::vector<int64_t>{};
        EXPECT_EQ(apps.ids, queued);
        const Received posted = c.Fetched ? Received{{AC_FETCHAPPS, 0}} : Received{};
        EXPECT_EQ(takeHost(), posted);
    }
}

TEST_F(UserCacheTest, EveryPutThatBringsAnApplicationChecksIt)
{
    cache.PutUserOnline(User(5, "Ann", "Lee", 0), {true, false, 44});
    cache.SetTyping(5, typing(0, 5));
    cache.PutUser(User(5, "Ann", "Lee", 0));
    // The same id is queued twice, so the cache does not filter out repeats while a request is
    // waiting.
    EXPECT_EQ(apps.ids, (std::vector<int64_t>{44, 44}));
    EXPECT_EQ(takeHost().size(), 2u);
}

TEST_F(UserCacheTest, RefreshStaleAsksForAtMostThirtyOfTheOldestUsers)
{
    torva::test::SentRequests requests;
    // With no stored users there is nothing to ask for, and no empty request is sent.
    cache.RefreshStale();
    EXPECT_TRUE(requests.drain().empty());

    const int64_t written = now;
    // Stores 35 users, more than one batch holds, all with the same time.
    for (int64_t id = 100; id < 135; ++id) {
        TUserVK user = User(id, "U", QString::number(id), 0);
        ASSERT_TRUE(base->SetUser(id, user, true));
    }
    // Exactly kStaleAge is not yet stale; it takes one second more, unlike the application age,
    // where the limit itself is enough.
    now = written + TUserCache::kStaleAge;
    cache.RefreshStale();
    EXPECT_TRUE(requests.drain().empty());

    now = written + TUserCache::kStaleAge + 1;
    cache.RefreshStale();
    const auto sent = requests.drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Request.Tag, 1302);
    const QString params = sent[0].Request.Params;
    // The 9 is the length of "user_ids=". The commas between the ids are sent as %2C, so splitting
    // there counts the ids, and a full batch out of 35 shows the cap.
    const qsizetype from = params.indexOf("user_ids=") + 9;
    const QString ids = params.mid(from, params.indexOf('&', from) - from);
    EXPECT_EQ(ids.split("%2C").size(), TUserCache::kStaleBatch) << ids.toStdString();
}

} // namespace

/*
 * Checks when a mute in the cache stops holding, when the main window is told, and which lapsed
 * mutes are sent to the service for lifting. The fixture joins the cache to a request manager on a
 * fake transport and installs its own client object in ClientVK. The tests move the clock, let
 * IsSilenced notice the expiry, then call ResetExpired and read the queued requests back through
 * resets().
 */
#include "client/silence_cache.h"

#include "cache_fixture.h"
#include "client/client_vk.h"
#include "sent_requests.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{

class SilenceCacheTest : public CacheFixture
{
protected:
    void SetUp() override
    {
        CacheFixture::SetUp();
        savedClient_ = ClientVK;
        ClientVK = &client_;
    }

    void TearDown() override
    {
        ClientVK = savedClient_;
        CacheFixture::TearDown();
    }

    // The peers of the mute resets that went out, in order.
    std::vector<int64_t> resets()
    {
        std::vector<int64_t> peers;
        for (const auto &sent : requests.drain()) {
            EXPECT_EQ(sent.Request.Tag, 209);
            const QString params = sent.Request.Params;
            EXPECT_TRUE(params.contains("&time=0&")) << params.toStdString();
            // Steps over the eight characters of "peer_id=", so the value ends at the next '&':
            // "peer_id=5&time=0&" gives 5.
            const qsizetype from = params.indexOf("peer_id=") + 8;
            peers.push_back(params.mid(from, params.indexOf('&', from) - from).toLongLong());
        }
        return peers;
    }

    torva::test::SentRequests requests;
    TSilenceCache cache;

private:
    TClientVK client_;
    TClientVK *savedClient_ = nullptr;
};

TEST_F(SilenceCacheTest, AMuteHoldsUntilItsTimeAndIsAnnouncedOnceWhenItRunsOut)
{
    cache.SetSilence(1, TSilenceCache::kForever, true);
    const int64_t until = now + 60;
    cache.SetSilence(2, until, false);
    for (const int64_t at : {now, until - 1}) {
        now = at;
        EXPECT_TRUE(cache.IsSilenced(1));
        EXPECT_TRUE(cache.IsSilenced(2));
    }
    EXPECT_FALSE(cache.IsSilenced(3));
    EXPECT_TRUE(takeMain().empty());

    // The end time itself is already outside the mute: it held at until - 1 and is over at until.
    now = until;
    EXPECT_FALSE(cache.IsSilenced(2));
    EXPECT_EQ(takeMain(), (Received{{AM_MUTECHANGED, 0}}));
    EXPECT_FALSE(cache.IsSilenced(2));
    EXPECT_TRUE(takeMain().empty());
    // Expiry does not remove the entry; it stays with its third field turned true.
    TSilenceCacheItem item;
    ASSERT_TRUE(cache.TryGet(2, item));
    EXPECT_EQ(item, (TSilenceCacheItem{2, until, true, false}));

    now += 100000000;
    EXPECT_TRUE(cache.IsSilenced(1));
    EXPECT_TRUE(takeMain().empty());
}

TEST_F(SilenceCacheTest, SetSilenceReplacesOrRemovesAnEntry)
{
    cache.SetSilence(4, 0, true); // nothing to remove
    TSilenceCacheItem item;
    // Dirties the item, so the check below proves that a failed TryGet resets it.
    item.PeerId = 9;
    EXPECT_FALSE(cache.TryGet(4, item));
    EXPECT_EQ(item, TSilenceCacheItem());
    EXPECT_EQ(cache.Count(), 0u);

    cache.SetSilence(4, now - 1, true);
    EXPECT_FALSE(cache.IsSilenced(4));
    cache.SetSilence(4, now + 10, false); // a new mute is no longer expired
    ASSERT_TRUE(cache.TryGet(4, item));
    EXPECT_EQ(item, (TSilenceCacheItem{4, now + 10, false, false}));
    EXPECT_TRUE(cache.IsSilenced(4));

    cache.SetSilence(4, 0, false);
    EXPECT_FALSE(cache.TryGet(4, item));
    EXPECT_FALSE(cache.IsSilenced(4));
}

TEST_F(SilenceCacheTest, ExpiredMutesAreResetThreeAtATime)
{
    for (int64_t peer = 1; peer <= 5; ++peer)
        cache.SetSilence(peer, now + peer, true);
    cache.SetSilence(6, TSilenceCache::kForever, true);
    cache.ResetExpired();
    EXPECT_TRUE(resets().empty()); // nothing has run out yet

    now += 10;
    // The results are ignored; the calls let the cache notice that peers 1 to 5 ran out, while
    // peer 6 is muted forever.
    for (int64_t peer = 1; peer <= 6; ++peer)
        cache.IsSilenced(peer);
    cache.ResetExpired();
    const std::vector<int64_t> first = resets();
    ASSERT_EQ(first.size(), 3u);

    // The service's answer brings the list without the mutes it lifted.
    for (const int64_t peer : first)
        cache.SetSilence(peer, 0, false);
    cache.ResetExpired();
    // Which three go first is not fixed, so both batches are joined and sorted before comparing.
    std::vector<int64_t> all = resets();
    ASSERT_EQ(all.size(), 2u);
    all.insert(all.end(), first.begin(), first.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<int64_t>{1, 2, 3, 4, 5}));
}

TEST_F(SilenceCacheTest, NothingIsResetWithoutTheAnswerParser)
{
    cache.SetSilence(1, now - 1, true);
    cache.IsSilenced(1);
    // TearDown puts the saved pointer back, so this needs no undoing.
    ClientVK = nullptr;
    cache.ResetExpired();
    EXPECT_TRUE(resets().empty());
}

} // namespace

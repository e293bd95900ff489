/*
 * Tests how requests are matched to worker threads, picked from the queue, held back by delays and
 * kept from being queued twice. The functions are called directly on plain request records, with
 * no worker or network involved. Picking depends on a request's rank, its delay and whether its
 * thread class is idle, while ticks are what bring a delay down to zero. The duplicate filter
 * carries state from Admit to Release: Admit marks the request it accepts, and Release later takes
 * that same request to free its entry.
 */
#include "client/request_scheduler.h"

#include <gtest/gtest.h>

#include <unordered_map>

namespace
{

// Returns a heap object because TRequestQueue owns its entries through unique_ptr. Flags and delay
// default to a plain request that is ready at once.
std::unique_ptr<TRequestInfo> request(TRequestKind kind, uint32_t flags = 0, int32_t delay = 0)
{
    auto req = std::make_unique<TRequestInfo>();
    req->Kind = kind;
    req->Flags = flags;
    req->Delay = delay;
    return req;
}

// Returned by value so that the filter tests can copy a request and change one field. Data2 comes
// last in the parameters, after the flags, unlike Data1.
TRequestInfo image(int32_t tag, int64_t data1, const QString &url, uint32_t flags, int64_t data2)
{
    TRequestInfo req;
    req.Kind = rkImage;
    req.Method = kHttpGet;
    req.Tag = tag;
    req.Data1 = data1;
    req.Url = url;
    req.Flags = flags;
    req.Data2 = data2;
    return req;
}

constexpr TIdleClasses kAllIdle{true, true, true, true, true};

// Starts from a copy of kAllIdle and clears the listed classes. The thread class itself is the
// array index, so TIdleClasses must keep one slot per class in enum order.
TIdleClasses idleExcept(std::initializer_list<TThreadClass> busy)
{
    TIdleClasses idle = kAllIdle;
    for (TThreadClass c : busy)
        idle[c] = false;
    return idle;
}

TEST(ThreadClasses, FollowTheWorkerIndexAndTheRequest)
{
    // The table ties each worker index to its class: 0 is the long poll, 1 and 2 are API, 3 is
    // upload, 4 and 5 are cache, 6 to 8 are general. A smaller kHttpsThreadCount stops this from
    // compiling, and a larger one needs new entries here.
    const TThreadClass byIndex[kHttpsThreadCount] = {
        tcLongPoll, tcApi, tcApi, tcUpload, tcCache, tcCache, tcGeneral, tcGeneral, tcGeneral};
    for (int32_t i = 0; i < kHttpsThreadCount; ++i)
        EXPECT_EQ(ThreadClassOfIndex(i), byIndex[i]) << i;

    EXPECT_EQ(ThreadClassFor(*request(rkLongPoll)), tcLongPoll);
    EXPECT_EQ(ThreadClassFor(*request(rkAuth)), tcApi);
    EXPECT_EQ(ThreadClassFor(*request(rkMethod)), tcApi);
    EXPECT_EQ(ThreadClassFor(*request(rkUpload)), tcUpload);
    // Cache-first outweighs urgent: with both flags the picture belongs to the cache workers, with
    // urgent alone to the general ones.
    EXPECT_EQ(ThreadClassFor(*request(rkImage, rfCacheFirst | rfUrgent)), tcCache);
    EXPECT_EQ(ThreadClassFor(*request(rkImage, rfUrgent)), tcGeneral);
    EXPECT_EQ(ThreadClassFor(*request(rkFile)), tcGeneral);
}

struct Queued {
    TRequestKind kind;
    uint32_t flags;
    int32_t delay;
};

struct PickCase {
    const char *name;
    std::vector<Queued> queue;
    TIdleClasses idle;
    // Position in the queue of the request to pick, counted from 0 with the oldest first, or -1
    // when none can start.
    int32_t expected;
};

TEST(PickRequest, TakesTheBestRankedReadyRequestThatCanStart)
{
    const Queued plainImage{rkImage, 0, 0};
    const Queued urgentImage{rkImage, rfUrgent, 0};
    const Queued cacheImage{rkImage, rfCacheFirst, 0};
    const Queued method{rkMethod, 0, 0};
    const Queued file{rkFile, 0, 0};
    // Rank decides first, then age, and requests whose class is busy are passed over. In the
    // waiting upload case the upload at 0 is the oldest service request but has no idle worker, so
    // the method at 2 wins over the older plain picture at 1.
    const PickCase cases[] = {
        {"cache-first pictures come first",
         {plainImage, urgentImage, method, cacheImage},
         kAllIdle,
         3},
        {"then requests of the service", {plainImage, urgentImage, method, file}, kAllIdle, 2},
        {"oldest of the service requests",
         {plainImage, {rkUpload, 0, 0}, {rkLongPoll, 0, 0}, {rkAuth, 0, 0}},
         kAllIdle,
         1},
        {"then urgent pictures", {file, plainImage, urgentImage}, kAllIdle, 2},
        {"then the oldest of the rest", {file, plainImage}, kAllIdle, 0},
        {"an urgent cache-first picture is a cache lookup",
         {method, {rkImage, 0x22, 0}},
         kAllIdle,
         1},
        {"delayed requests are invisible",
         {{rkMethod, 0, 1}, {rkImage, rfCacheFirst, 2}, file},
         kAllIdle,
         2},
        {"nothing ready", {{rkMethod, 0, 1}, {rkFile, 0, 3}}, kAllIdle, -1},
        {"empty queue", {}, kAllIdle, -1},
        {"busy cache workers do not hold back the rest",
         {cacheImage, cacheImage, urgentImage},
         idleExcept({tcCache}),
         2},
        {"a waiting upload does not hold back API calls or pictures",
         {{rkUpload, 0, 0}, plainImage, method},
         idleExcept({tcUpload}),
         2},
        {"busy API workers leave pictures free",
         {method, method, plainImage, file},
         idleExcept({tcApi}),
         2},
        {"every class busy",
         {method, file, cacheImage},
         idleExcept({tcApi, tcGeneral, tcCache, tcUpload, tcLongPoll}),
         -1},
    };
    for (const PickCase &c : cases) {
        TRequestQueue queue;
        for (const Queued &q : c.queue)
            queue.push_back(request(q.kind, q.flags, q.delay));
        EXPECT_EQ(PickRequest(queue, c.idle), c.expected) << c.name;
    }
}

TEST(TickDelays, TwoRunsOutOnTheFirstTick)
{
    TRequestQueue queue;
    for (int32_t delay : {1, 2, 3, 5, 0})
        queue.push_back(request(rkMethod, 0, delay));
    // One row per tick for starting delays 1, 2, 3, 5, 0. A delay of 1 or 2 becomes 0 and a larger
    // one drops by one, so 5 goes 4, 3, 2, 0 and is ready on the fourth tick.
    const std::vector<std::vector<int32_t>> afterTick = {
        {0, 0, 2, 4, 0}, {0, 0, 0, 3, 0}, {0, 0, 0, 2, 0}, {0, 0, 0, 0, 0}};
    // True when a tick brings some delay to zero. The third tick only moves 3 to 2, so it releases
    // nothing.
    const bool released[] = {true, true, false, true};
    for (size_t tick = 0; tick < afterTick.size(); ++tick) {
        EXPECT_EQ(TickDelays(queue), released[tick]) << "tick " << tick + 1;
        std::vector<int32_t> delays;
        for (const auto &req : queue)
            delays.push_back(req->Delay);
        EXPECT_EQ(delays, afterTick[tick]) << "tick " << tick + 1;
    }
    // Requests already at zero don't count as released again.
    EXPECT_FALSE(TickDelays(queue));
}

TEST(DedupFilter, RefusesOnlyEqualRequestsOfTheFilteredKinds)
{
    const TRequestInfo base =
        image(kImageAvatar, 42, QStringLiteral("https://pp.example/a.jpg"), rfDecode, 7);
    TDedupFilter filter;
    // Admit writes DedupHash into its argument, so base is copied each time and stays unmarked.
    TRequestInfo first = base;
    ASSERT_TRUE(filter.Admit(first));
    EXPECT_NE(first.DedupHash, 0u);
    TRequestInfo same = base;
    EXPECT_FALSE(filter.Admit(same));

    struct Variant {
        const char *name;
        std::function<void(TRequestInfo &)> change;
    };
    const Variant variants[] = {
        {"tag", [](TRequestInfo &r) { r.Tag = kImagePreview; }},
        {"data1", [](TRequestInfo &r) { r.Data1 = 43; }},
        {"data2", [](TRequestInfo &r) { r.Data2 = -7; }},
        {"flags", [](TRequestInfo &r) { r.Flags |= rfUrgent; }},
        {"url case", [](TRequestInfo &r) { r.Url = QStringLiteral("https://pp.example/A.jpg"); }},
    };
    // Admitted variants stay in the filter, so each must differ from base and from the variants
    // before it.
    for (const Variant &v : variants) {
        TRequestInfo other = base;
        v.change(other);
        EXPECT_TRUE(filter.Admit(other)) << v.name;
        // This copy already carries the hash from the first admission, and it must be refused all
        // the same.
        TRequestInfo again = other;
        EXPECT_FALSE(filter.Admit(again)) << v.name;
    }

    // Released when its completion begins: an equal request is admitted again.
    filter.Release(first);
    TRequestInfo afterwards = base;
    EXPECT_TRUE(filter.Admit(afterwards));
}

TEST(DedupFilter, KeysOfMethodsAndFiles)
{
    TDedupFilter filter;
    auto method = [](const char *params, int64_t data1) {
        TRequestInfo r;
        r.Kind = rkMethod;
        r.Method = kHttpPost;
        r.Tag = 402;
        r.Url = QStringLiteral("https://api.example/method/messages.getHistory");
        r.Params = QString::fromLatin1(params);
        r.Data1 = data1;
        return r;
    };
    TRequestInfo m1 = method("user_id=1&count=20", 1);
    TRequestInfo m2 = method("user_id=1&count=20", 1);
    TRequestInfo m3 = method("user_id=1&count=21", 1);
    // Only Data1 differs from m1, and that is enough for a method to pass; for files, below, it is
    // not.
    TRequestInfo m4 = method("user_id=1&count=20", 2);
    EXPECT_TRUE(filter.Admit(m1));
    EXPECT_FALSE(filter.Admit(m2));
    EXPECT_TRUE(filter.Admit(m3));
    EXPECT_TRUE(filter.Admit(m4));

    auto file = [](const char *path, int64_t data1) {
        TRequestInfo r;
        r.Kind = rkFile;
        r.Tag = kFileTagInstaller;
        r.Url = QStringLiteral("https://upd.example/setup");
        r.FilePath = QString::fromLatin1(path);
        r.Data1 = data1;
        return r;
    };
    TRequestInfo f1 = file("/tmp/a", 0);
    TRequestInfo f2 = file("/tmp/a", 5); // Data values are no part of a file's identity
    TRequestInfo f3 = file("/tmp/b", 0);
    EXPECT_TRUE(filter.Admit(f1));
    EXPECT_FALSE(filter.Admit(f2));
    EXPECT_TRUE(filter.Admit(f3));
}

TEST(DedupFilter, SignInLongPollAndUploadAlwaysPass)
{
    TDedupFilter filter;
    for (TRequestKind kind : {rkAuth, rkLongPoll, rkUpload}) {
        TRequestInfo a;
        a.Kind = kind;
        a.Url = QStringLiteral("https://x.example/");
        TRequestInfo b = a;
        EXPECT_TRUE(filter.Admit(a));
        EXPECT_TRUE(filter.Admit(b));
        EXPECT_EQ(a.DedupHash, 0u);
    }
    // These kinds leave no entry behind, which is why equal ones can't block each other.
    EXPECT_EQ(filter.Count(), 0u);
}

// Written one after another without delimiters, flags 5 with data 37 and flags 53 with data 7
// would be the same text.
TEST(DedupFilter, AdjacentNumbersDoNotRunTogether)
{
    TDedupFilter filter;
    TRequestInfo a = image(1, 2, QStringLiteral("u"), 5, 37);
    TRequestInfo b = image(1, 2, QStringLiteral("u"), 53, 7);
    // This pair checks tag and Data1: 12 followed by 3 and 1 followed by 23 would both read 123.
    TRequestInfo c = image(12, 3, QStringLiteral("u"), 5, 37);
    TRequestInfo d = image(1, 23, QStringLiteral("u"), 5, 37);
    EXPECT_TRUE(filter.Admit(a));
    EXPECT_TRUE(filter.Admit(b));
    EXPECT_TRUE(filter.Admit(c));
    EXPECT_TRUE(filter.Admit(d));
    EXPECT_NE(DedupKey(a), DedupKey(b));
}

TEST(DedupFilter, DifferentRequestsWithTheSameKeyHashBothQueue)
{
    // Find two picture requests whose keys collide in the 32-bit hash.
    std::unordered_map<uint32_t, int> seen;
    int first = -1;
    int second = -1;
    // With an evenly spread 32-bit hash the first collision is expected after roughly 82,000
    // addresses, so two million tries leave a wide margin. The loop ends at the first pair found.
    for (int i = 0; i < 2'000'000 && second < 0; ++i) {
        const TRequestInfo req =
            image(1, 9, QStringLiteral("https://p.example/") + QString::number(i), 0, 0);
        // On a repeated hash emplace keeps the older entry, so at->second is the earlier number
        // and i the later one.
        const auto [at, inserted] = seen.emplace(StrHash(DedupKey(req)), i);
        if (!inserted) {
            first = at->second;
            second = i;
        }
    }
    ASSERT_GE(second, 0) << "no collision found";
    // Both requests must be built exactly as in the search loop, or their keys would no longer
    // collide.
    TRequestInfo a =
        image(1, 9, QStringLiteral("https://p.example/") + QString::number(first), 0, 0);
    TRequestInfo b =
        image(1, 9, QStringLiteral("https://p.example/") + QString::number(second), 0, 0);
    ASSERT_EQ(StrHash(DedupKey(a)), StrHash(DedupKey(b)));
    TDedupFilter filter;
    EXPECT_TRUE(filter.Admit(a));
    // Passes only if the filter compares more than the hash.
    EXPECT_TRUE(filter.Admit(b));
    // Releasing one leaves the other registered.
    filter.Release(a);
    TRequestInfo bAgain = b;
    EXPECT_FALSE(filter.Admit(bAgain));
}

TEST(DedupFilter, ReleaseUsesTheKeyTheRequestWasAdmittedWith)
{
    TDedupFilter filter;
    TRequestInfo req = image(1, 1, QStringLiteral("https://p.example/old"), rfCacheFirst, 0);
    // Copied before Admit, so it keeps the old address and flags and no mark from the filter.
    const TRequestInfo original = req;
    ASSERT_TRUE(filter.Admit(req));
    // What a worker changes during the transfer.
    req.Url = QStringLiteral("https://p.example/new");
    req.Flags |= rfFromCache;
    // A key built anew from the changed address and flags would not match the entry, which would
    // stay and block later equal requests.
    filter.Release(req);
    EXPECT_EQ(filter.Count(), 0u);
    TRequestInfo again = original;
    EXPECT_TRUE(filter.Admit(again));

    // Never admitted, so releasing it must leave the one entry, that of again, in place.
    TRequestInfo stranger = image(1, 1, QStringLiteral("https://p.example/x"), 0, 0);
    filter.Release(stranger);
    EXPECT_EQ(filter.Count(), 1u);
}

} // namespace

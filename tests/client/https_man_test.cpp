/*
 * Drives THttpsMan with a fake transport and checks which worker gets which request, in what
 * order, and which event comes back. A test adds requests, reads the hand-overs from the shared
 * journal, then ends a job with finish(), which posts the completion and runs the event loop. The
 * manager's callback stores an Event and may call the test's afterEvent hook, and a freed worker
 * can get the next queued request before finish() returns. Delays are counted in calls of Tick(),
 * so no test sleeps.
 */
#include "client/https_man.h"

#include "fake_transport.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/vk_constants.h"
#include "foundation/work_record.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

namespace
{

using torva::test::FakeTransport;
using torva::test::FakeWorker;
using torva::test::TransportJournal;

// One callback of the manager in a common form. What a callback does not carry keeps a neutral
// value: Tag is 0 for a long poll, Body is empty for pictures and files. The bitmap is noted as
// present or not, so no pointer is kept beyond the callback.
struct Event {
    char Kind = 0; // 'a'uth, 'm'ethod, 'i'mage, 'l'ong poll, 'f'ile
    int32_t Tag = 0;
    QByteArray Body;
    THttpsError Error;
    TRequestInfo Req;
    bool HadBitmap = false;
};

// Worker indexes by class.
constexpr int32_t kLongPollWorker = 0;
// Two API workers let two calls run at once; tests that need a call to stay queued fill both first
// or give it a delay.
constexpr int32_t kApiWorker1 = 1;
constexpr int32_t kApiWorker2 = 2;
constexpr int32_t kUploadWorker = 3;
constexpr int32_t kCacheWorker1 = 4;
constexpr int32_t kCacheWorker2 = 5;
constexpr int32_t kGeneralWorker1 = 6;
// A third general worker follows with index 8, which has no name here; the test of busy classes
// writes the number.
constexpr int32_t kGeneralWorker2 = 7;

// Owns a manager that begins paused, so a test calls Start() when it wants hand-overs. The five
// callbacks all end in record(), which makes events the one place to look for what was reported.
class ManFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // VeltoWork is global and outlives the fixture, so the values are kept for TearDown;
        // otherwise one test's language or SSL choice would leak into the next.
        savedLang = VeltoWork.ApiLang;
        savedIgnore = VeltoWork.IgnoreSslErrors;
        savedReady = VeltoWork.SessionReady;
        VeltoWork.ApiLang = QStringLiteral("en");
        journal = std::make_shared<TransportJournal>();
        man = std::make_unique<THttpsMan>(std::make_unique<FakeTransport>(journal));
        // Copies options at the moment of the call, so a test can change them between two requests
        // and the next reading sees the change.
        man->ReadOptions = [this] { return options; };
        man->OnAuth = [this](THttpsMan *, int32_t tag, const QByteArray &body,
                             const THttpsError &error, const TRequestInfo &req) {
            record({'a', tag, body, error, req, false});
        };
        man->OnMethod = [this](THttpsMan *, int32_t tag, const QByteArray &body,
                               const THttpsError &error, const TRequestInfo &req, Bitmap *preview) {
            record({'m', tag, body, error, req, preview != nullptr});
        };
        man->OnImage = [this](THttpsMan *, int32_t tag, const THttpsError &error,
                              const TRequestInfo &req, Bitmap *bitmap) {
            record({'i', tag, {}, error, req, bitmap != nullptr});
        };
        man->OnLongPoll = [this](THttpsMan *, const QByteArray &body, const THttpsError &error,
                                 const TRequestInfo &req) {
            record({'l', 0, body, error, req, false});
        };
        man->OnFile = [this](THttpsMan *, int32_t tag, const THttpsError &error,
                             const TRequestInfo &req) {
            record({'f', tag, {}, error, req, false});
        };
    }

    void TearDown() override
    {
        // The manager goes first, while the journal and the members its callbacks use still exist
        // and the settings are still the test's own.
        man.reset();
        VeltoWork.ApiLang = savedLang;
        VeltoWork.IgnoreSslErrors = savedIgnore;
        VeltoWork.SessionReady = savedReady;
    }

    void record(Event e)
    {
        // Stored before the hook runs, so the hook is given the entry held in events. The hook
        // runs inside the manager's callback, which lets tests add or requeue requests from within
        // a handler.
        events.push_back(e);
        if (afterEvent)
            afterEvent(events.back());
    }

    // Delivers every message posted so far.
    static void settle()
    {
        // The fake workers merely post their completion, so until this runs the manager has not
        // heard of it.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    // Usable while the manager lives: the journal's pointer is null once the worker is destroyed.
    FakeWorker &worker(int32_t index) { return *journal->Workers[index]; }

    void finish(int32_t index, int32_t code, const QByteArray &body = {}, bool bitmap = false,
                const TSslInfo &ssl = {})
    {
        // A failed ASSERT leaves just this helper, and the test body goes on. Without the check an
        // idle worker would post a completion that the manager ignores, and the test would fail
        // later with no hint of the cause.
        ASSERT_TRUE(worker(index).HasJob()) << "worker " << index << " is idle";
        worker(index).Finish(code, body, bitmap, ssl);
        settle();
    }

    // Workers and urls of the hand-overs since `from`.
    std::vector<std::pair<int32_t, QString>> handOvers(size_t from = 0) const
    {
        std::vector<std::pair<int32_t, QString>> result;
        for (size_t i = from; i < journal->HandOvers.size(); ++i)
            result.emplace_back(journal->HandOvers[i].Worker, journal->HandOvers[i].Request.Url);
        return result;
    }

    static QString url(const char *path) { return QStringLiteral("https://h.example/") + path; }

    // Shorthand for a call that needs the token and has no Data2. Delay is counted in ticks, and
    // params, unless empty, begin with an ampersand. False means the manager refused the request.
    bool addMethod(int32_t id, const char *params, int32_t delay = 0, int64_t data1 = 0)
    {
        return man->AddMethodRequest(id, QString::fromLatin1(params), true, data1, 0, delay);
    }

    static QString methodUrl(const char *name)
    {
        return QStringLiteral("https://api.vk.com/method/") + QLatin1String(name);
    }

    QString savedLang;
    bool savedIgnore = false;
    bool savedReady = false;
    THttpsOptions options;
    std::shared_ptr<TransportJournal> journal;
    std::unique_ptr<THttpsMan> man;
    std::vector<Event> events;
    // Empty unless a test sets it. Hooks that let a requeued copy run to its end check Retries ==
    // 0 first, since the copy's end calls them again and would otherwise requeue without limit.
    std::function<void(const Event &)> afterEvent;
};

TEST_F(ManFixture, HoldsRequestsUntilStartThenRunsEveryOneThatHasAWorker)
{
    // Classes are recorded in creation order, so place n in this list is worker n; the index
    // constants above rest on that.
    const std::vector<TThreadClass> classes = {tcLongPoll, tcApi,     tcApi,     tcUpload, tcCache,
                                               tcCache,    tcGeneral, tcGeneral, tcGeneral};
    EXPECT_EQ(journal->Classes, classes);

    EXPECT_TRUE(man->IsPaused());
    ASSERT_TRUE(man->AddImageRequest(kImageAvatar, 1, url("img"), 0, 0));
    ASSERT_TRUE(addMethod(201, "&count=1"));
    ASSERT_TRUE(addMethod(201, "&count=2"));
    ASSERT_TRUE(addMethod(201, "&count=3"));
    ASSERT_TRUE(
        man->AddLongPollRequest(QStringLiteral("lp.example/im"), QStringLiteral("k"), 1, 25));
    man->Tick();
    settle();
    EXPECT_TRUE(journal->HandOvers.empty());
    // One picture, three calls and a long poll: neither a tick nor the event loop starts anything
    // while the manager is paused.
    EXPECT_EQ(man->QueuedCount(), 5u);

    man->Start();
    EXPECT_FALSE(man->IsPaused());
    // The picture was added first yet leaves last, after the calls and the long poll, while the
    // calls keep the order they were added in. The third call finds both API workers taken, so of
    // five requests four go and one stays.
    const std::vector<std::pair<int32_t, QString>> expected = {
        {kApiWorker1, methodUrl("execute.getDlgsMore")},
        {kApiWorker2, methodUrl("execute.getDlgsMore")},
        {kLongPollWorker,
         QStringLiteral("https://lp.example/im?act=a_check&key=k&ts=1&wait=25&mode=234&version=1")},
        {kGeneralWorker1, url("img")},
    };
    EXPECT_EQ(handOvers(), expected);
    EXPECT_TRUE(journal->HandOvers[0].Request.Params.startsWith(QStringLiteral("count=1&")));
    EXPECT_TRUE(journal->HandOvers[1].Request.Params.startsWith(QStringLiteral("count=2&")));
    EXPECT_EQ(man->QueuedCount(), 1u);

    // The third call follows when an API worker is free again.
    finish(kApiWorker2, 0, "{}");
    // The completion alone brings the next hand-over; no tick is needed.
    ASSERT_EQ(journal->HandOvers.size(), 5u);
    EXPECT_EQ(journal->HandOvers[4].Worker, kApiWorker2);
    EXPECT_TRUE(journal->HandOvers[4].Request.Params.startsWith(QStringLiteral("count=3&")));
    EXPECT_EQ(man->QueuedCount(), 0u);
}

TEST_F(ManFixture, ABusyWorkerClassHoldsBackOnlyItsOwnRequests)
{
    man->Start();
    ASSERT_TRUE(man->AddUploadRequest(kUploadPhoto, 5, 1, url("up1"), QStringLiteral("/a.jpg"), 0));
    ASSERT_TRUE(man->AddUploadRequest(kUploadPhoto, 5, 2, url("up2"), QStringLiteral("/b.jpg"), 0));
    ASSERT_TRUE(man->AddImageRequest(kImagePreview, 1, url("p1"), 0, 0));
    ASSERT_TRUE(addMethod(203, "&peer_id=5"));
    ASSERT_TRUE(man->AddFileRequest(kFileTagInstaller, url("setup"), QStringLiteral("/tmp/s")));
    // rfCacheFirst sends a picture to the cache workers. With two of them, c1 and c2 go, and c3
    // has to wait although a general worker is still free.
    for (const char *picture : {"c1", "c2", "c3"})
        ASSERT_TRUE(man->AddImageRequest(kImageAvatar, 1, url(picture), rfCacheFirst, 0));
    // General workers 6 and 7 hold p1 and setup, so this one gets 8 and overtakes up2 and c3,
    // which wait for other classes.
    ASSERT_TRUE(man->AddImageRequest(kImageAvatar, 1, url("u1"), rfUrgent, 0));

    const std::vector<std::pair<int32_t, QString>> expected = {
        {kUploadWorker, url("up1")},
        {kGeneralWorker1, url("p1")},
        {kApiWorker1, methodUrl("execute.sendMsg")},
        {kGeneralWorker2, url("setup")},
        {kCacheWorker1, url("c1")},
        {kCacheWorker2, url("c2")},
        {8, url("u1")},
    };
    EXPECT_EQ(handOvers(), expected);
    EXPECT_EQ(man->QueuedCount(), 2u); // the second upload and the third cache lookup

    finish(kUploadWorker, 0, "{}");
    finish(kCacheWorker2, 0);
    // The freed workers take the waiting request of their own class; the offset below skips the
    // seven hand-overs already checked.
    const std::vector<std::pair<int32_t, QString>> next = {{kUploadWorker, url("up2")},
                                                           {kCacheWorker2, url("c3")}};
    EXPECT_EQ(handOvers(expected.size()), next);
}

// The delays used here, 1, 2, 3 and 5, end on ticks 1, 1, 2 and 4: from 2 upwards a call leaves on
// the tick before its number, and a delay of 1 still needs one tick.
TEST_F(ManFixture, DelaysRunOutWithTheTicks)
{
    man->Start();
    ASSERT_TRUE(addMethod(300, "&chat_ids=1", 1));
    ASSERT_TRUE(addMethod(301, "&user_ids=1", 2));
    ASSERT_TRUE(addMethod(302, "&group_ids=1", 3));
    ASSERT_TRUE(addMethod(404, "&videos=1", 5));
    EXPECT_TRUE(journal->HandOvers.empty());

    man->Tick();
    const std::vector<std::pair<int32_t, QString>> first = {
        {kApiWorker1, methodUrl("messages.getChat")}, {kApiWorker2, methodUrl("users.get")}};
    EXPECT_EQ(handOvers(), first);

    finish(kApiWorker1, 0, "{}");
    finish(kApiWorker2, 0, "{}");
    // Both API workers are idle now, yet the third call stays: a free worker does not shorten a
    // delay.
    EXPECT_EQ(journal->HandOvers.size(), 2u);
    man->Tick();
    ASSERT_EQ(journal->HandOvers.size(), 3u);
    EXPECT_EQ(journal->HandOvers[2].Request.Url, methodUrl("groups.getById"));

    // The third tick releases nothing, because the delay of 5 ends with the fourth.
    man->Tick();
    EXPECT_EQ(journal->HandOvers.size(), 3u);
    man->Tick();
    ASSERT_EQ(journal->HandOvers.size(), 4u);
    EXPECT_EQ(journal->HandOvers[3].Request.Url, methodUrl("video.get"));

    // A negative delay would never count down; it means no delay.
    finish(kApiWorker1, 0, "{}");
    ASSERT_TRUE(addMethod(208, "", -3));
    ASSERT_EQ(journal->HandOvers.size(), 5u);
    EXPECT_EQ(journal->HandOvers[4].Request.Url, methodUrl("execute.getSilence"));
}

TEST_F(ManFixture, EqualRequestsAreOneUntilTheFirstCompletes)
{
    man->Start();
    EXPECT_TRUE(man->AddImageRequest(kImageAvatar, 9, url("a"), rfDecode, 0));
    EXPECT_FALSE(man->AddImageRequest(kImageAvatar, 9, url("a"), rfDecode, 0));
    // Flags are part of the comparison: the same address with rfResize added counts as another
    // request.
    EXPECT_TRUE(man->AddImageRequest(kImageAvatar, 9, url("a"), rfDecode | rfResize, 0));
    EXPECT_TRUE(addMethod(405, "&message_ids=3", 0, 3));
    EXPECT_FALSE(addMethod(405, "&message_ids=3", 0, 3));
    // Sign-in requests, long polls and uploads are never refused.
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(man->AddAuthRequest(kAuthTagToken, url("token"), QString(), QString()));
        EXPECT_TRUE(man->AddLongPollRequest(QStringLiteral("lp"), QStringLiteral("k"), 1, 25));
        EXPECT_TRUE(
            man->AddUploadRequest(kUploadDocument, 1, 1, url("up"), QStringLiteral("/f"), 0));
    }

    // The handler may ask for the same picture again at once.
    bool readded = false;
    // Runs inside the image handler. The request has to leave the duplicate filter before the
    // event is raised, or this call would be refused and a handler could not ask for its picture
    // again.
    afterEvent = [&](const Event &e) {
        if (e.Kind == 'i' && e.Req.Flags == rfDecode)
            readded = man->AddImageRequest(kImageAvatar, 9, url("a"), rfDecode, 0);
    };
    finish(kGeneralWorker1, 0);
    EXPECT_TRUE(readded);
    // Refused now because of the copy the handler has just added.
    EXPECT_FALSE(man->AddImageRequest(kImageAvatar, 9, url("a"), rfDecode, 0));

    finish(kApiWorker1, 0, "{}");
    // Accepted, so the refused repeat above left nothing behind. The record reads in the next test
    // differ: a refused repeat of those goes out after the answer.
    EXPECT_TRUE(addMethod(405, "&message_ids=3", 0, 3));
}

// A record's read asked again while its equal is on its way goes out once more after that one's
// answer, which may predate what the read was asked again for (a chat renamed twice): however
// often it was asked meanwhile, and only after the first answer, so that the newer one is
// applied last. A read still queued has not left yet, and other reads (the catch-up, which keeps
// its own position), a call that changes something and a picture are asked once.
TEST_F(ManFixture, AReadAskedAgainWhileItsEqualRunsGoesOutOnceMoreAfterItsAnswer)
{
    // AskedAgain tells whether a refused repeat is remembered and sent once the running equal has
    // answered. Add returns false in both cases, so its result does not show the difference; the
    // number of hand-overs does.
    const struct {
        const char *Name;
        std::function<bool()> Add;
        bool AskedAgain;
    } cases[] = {
        {"a chat's title", [&] { return addMethod(300, "&chat_ids=7"); }, true},
        {"the list's users", [&] { return addMethod(1302, "&user_ids=3,4"); }, true},
        {"a catch-up", [&] { return addMethod(401, "&pts=5", 0, 5); }, false},
        {"a message sent", [&] { return addMethod(203, "&message=hi"); }, false},
        {"a picture",
         [&] { return man->AddImageRequest(kImageAvatar, 9, url("a"), rfDecode, 0); }, false},
    };
    man->Start();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const size_t before = journal->HandOvers.size();
        ASSERT_TRUE(c.Add());
        ASSERT_EQ(journal->HandOvers.size(), before + 1);
        const int32_t running = journal->HandOvers.back().Worker;
        EXPECT_FALSE(c.Add());
        EXPECT_FALSE(c.Add());
        EXPECT_EQ(man->QueuedCount(), 0u);
        EXPECT_EQ(journal->HandOvers.size(), before + 1);

        finish(running, 0, "{}");
        // With before = 10, a record's read gets to 12 here, not 13: the first request and one
        // repeat for two refused asks. The other kinds stay at 11.
        ASSERT_EQ(journal->HandOvers.size(), before + (c.AskedAgain ? 2 : 1));
        if (c.AskedAgain) {
            EXPECT_EQ(journal->HandOvers.back().Request.Params,
                      journal->HandOvers[before].Request.Params);
            // The repeat's own answer must not bring another one, or a read asked for twice would
            // go round without end.
            finish(journal->HandOvers.back().Worker, 0, "{}");
        }
        EXPECT_EQ(journal->HandOvers.size(), before + (c.AskedAgain ? 2 : 1));
        EXPECT_EQ(man->QueuedCount(), 0u);
        // Nothing of it stays in the filter.
        EXPECT_TRUE(c.Add());
        // Leaves the workers idle for the next case, which counts its hand-overs from a new start.
        finish(journal->HandOvers.back().Worker, 0, "{}");
    }

    // Still queued, it is asked once.
    const size_t before = journal->HandOvers.size();
    // The delay of 1 keeps the call in the queue, so its equal is refused without being noted for
    // a repeat: one tick, one hand-over.
    ASSERT_TRUE(addMethod(300, "&chat_ids=8", 1));
    EXPECT_FALSE(addMethod(300, "&chat_ids=8", 1));
    man->Tick();
    ASSERT_EQ(journal->HandOvers.size(), before + 1);
    finish(journal->HandOvers.back().Worker, 0, "{}");
    EXPECT_EQ(journal->HandOvers.size(), before + 1);

    // A copy its own handler queued asks it already; a session ended meanwhile wants none.
    afterEvent = [&](const Event &e) {
        // The first end has Retries 0 and is queued again; the copy has 1 and is left alone, which
        // stops the loop.
        if (e.Req.Retries == 0)
            man->Requeue(e.Req, 0, true);
    };
    ASSERT_TRUE(addMethod(300, "&chat_ids=9"));
    EXPECT_FALSE(addMethod(300, "&chat_ids=9"));
    finish(journal->HandOvers.back().Worker, 7);
    // Chat 8 was before + 1, the first request for chat 9 is + 2 and the handler's copy + 3. The
    // refused ask adds no fourth, since the copy leaves after it and so covers it.
    ASSERT_EQ(journal->HandOvers.size(), before + 3);
    EXPECT_EQ(journal->HandOvers.back().Request.Retries, 1);
    afterEvent = nullptr;
    EXPECT_FALSE(addMethod(300, "&chat_ids=9"));
    // The refused ask just above would be repeated after the running copy. Ending the session
    // cancels that, so the answer below brings no hand-over.
    man->EndSession();
    finish(journal->HandOvers.back().Worker, 0, "{}");
    EXPECT_EQ(journal->HandOvers.size(), before + 3);
    EXPECT_EQ(man->QueuedCount(), 0u);
}

TEST_F(ManFixture, ACacheMissComesBackFromTheNetworkWithoutAnEvent)
{
    man->Start();
    ASSERT_TRUE(
        man->AddImageRequest(kImageSticker, 4, url("s"), rfCacheFirst | rfDecode | rfUrgent, 8));
    ASSERT_EQ(handOvers().back().first, kCacheWorker1);
    // The test sets the flag in the worker's place. Together with kHttpsNotInCache it makes a
    // miss, with code 0 further down a hit.
    worker(kCacheWorker1).Job().Flags |= rfFromCache;
    finish(kCacheWorker1, kHttpsNotInCache);
    EXPECT_TRUE(events.empty());

    ASSERT_EQ(journal->HandOvers.size(), 2u);
    // The reference points into a vector and could dangle after the next hand-over, so it is read
    // before anything else is added.
    const TRequestInfo &again = journal->HandOvers[1].Request;
    EXPECT_EQ(journal->HandOvers[1].Worker, kGeneralWorker1);
    // rfCacheFirst has to go, or the picture would return to a cache worker and miss again;
    // rfFromCache goes with it. rfDecode, rfUrgent and both data values stay, and Retries stays 0
    // because a miss does not count as a retry.
    EXPECT_EQ(again.Flags, uint32_t(rfDecode | rfUrgent));
    EXPECT_EQ(again.Data1, 4);
    EXPECT_EQ(again.Data2, 8);
    EXPECT_EQ(again.Retries, 0);

    finish(kGeneralWorker1, 0, {}, true);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Kind, 'i');
    EXPECT_EQ(events[0].Tag, kImageSticker);
    EXPECT_TRUE(events[0].HadBitmap);

    // A hit raises the event straight from the cache worker.
    ASSERT_TRUE(man->AddImageRequest(kImageAvatar, 4, url("hit"), rfCacheFirst, 0));
    worker(kCacheWorker1).Job().Flags |= rfFromCache;
    finish(kCacheWorker1, 0);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].Req.Flags, uint32_t(rfCacheFirst | rfFromCache));
}

TEST_F(ManFixture, EachKindRaisesItsEventWithTheOutcome)
{
    // The field bitmap says whether the worker delivers one, passesBitmap whether the handler must
    // receive it. The method row has the first without the second: a call's bitmap is not passed
    // on, whereas an upload's reaches OnMethod as its preview.
    struct Case {
        const char *name;
        std::function<bool(THttpsMan &)> add;
        int32_t worker;
        bool bitmap;
        char event;
        int32_t tag;
        bool passesBody;
        bool passesBitmap;
    };
    const Case cases[] = {
        {"auth", [](THttpsMan &m) { return m.AddAuthRequest(kAuthTagToken, url("t"), {}, "a=1"); },
         kApiWorker1, false, 'a', kAuthTagToken, true, false},
        {"method", [](THttpsMan &m) { return m.AddMethodRequest(200, {}, true, 0, 0, 0); },
         kApiWorker1, true, 'm', 200, true, false},
        {"image",
         [](THttpsMan &m) { return m.AddImageRequest(kImagePreview, 1, url("i"), rfDecode, 0); },
         kGeneralWorker1, true, 'i', kImagePreview, false, true},
        {"long poll", [](THttpsMan &m) { return m.AddLongPollRequest("lp", "k", 5, 25); },
         kLongPollWorker, false, 'l', 0, true, false},
        {"upload",
         [](THttpsMan &m) {
             return m.AddUploadRequest(kUploadPhoto, 1, 2, url("u"), "/p.png", rfMakePreview);
         },
         kUploadWorker, true, 'm', kUploadPhoto, true, true},
        {"file", [](THttpsMan &m) { return m.AddFileRequest(kFileTagInstaller, url("f"), "/f"); },
         kGeneralWorker1, false, 'f', kFileTagInstaller, false, false},
    };
    man->Start();
    TSslInfo ssl;
    ssl.SslError = true;
    ssl.Chain = QStringLiteral("0#leaf\r\n");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        ASSERT_TRUE(c.add(*man));
        // The failure code must arrive together with the body and the SSL details, not instead of
        // them. Ending the job also frees the worker for the next row that names it.
        finish(c.worker, 503, "answer", c.bitmap, ssl);
        ASSERT_EQ(events.size(), 1u);
        const Event &e = events[0];
        // An upload reports through OnMethod, so its expected kind is 'm' with the upload's own
        // tag.
        EXPECT_EQ(e.Kind, c.event);
        EXPECT_EQ(e.Tag, c.tag);
        EXPECT_EQ(e.Error.Code, 503);
        EXPECT_TRUE(e.Error.SslInfo.SslError);
        EXPECT_EQ(e.Error.SslInfo.Chain, ssl.Chain);
        // Pictures and files have no body in their callbacks, so there is nothing to compare for
        // them.
        if (c.passesBody) {
            EXPECT_EQ(e.Body, QByteArray("answer"));
        }
        EXPECT_EQ(e.HadBitmap, c.passesBitmap);
    }
}

TEST_F(ManFixture, BuildsTheRequestsFromTheirArguments)
{
    // The space shows the encoding: the token goes into the body as T0k%20en, whereas params come
    // encoded already, and their a%20b is not encoded a second time.
    options.AccessToken = QStringLiteral("T0k en");
    man->Start();

    struct MethodCase {
        int32_t id;
        const char *params;
        bool needToken;
        const char *lang;
        const char *name;
        const char *body;
    };
    // Params lose their leading ampersand; token, version, https and language follow in that
    // order. The second row needs no token and has an empty language, and its body has neither
    // part.
    const MethodCase methods[] = {
        {200, "", true, "en", "execute.getAccInfo", "access_token=T0k%20en&v=5.62&https=1&lang=en"},
        {1200, "&sid=a%20b&voice=0", false, "", "auth.validatePhone",
         "sid=a%20b&voice=0&v=5.62&https=1"},
        {402, "&user_id=7&count=20&offset=0", true, "ru", "messages.getHistory",
         "user_id=7&count=20&offset=0&access_token=T0k%20en&v=5.62&https=1&lang=ru"},
    };
    // One call is finished before the next is added, so the first API worker gets them all.
    int32_t worker = kApiWorker1;
    for (const MethodCase &c : methods) {
        VeltoWork.ApiLang = QString::fromLatin1(c.lang);
        ASSERT_TRUE(
            man->AddMethodRequest(c.id, QString::fromLatin1(c.params), c.needToken, 11, 22, 0));
        const TRequestInfo &req = journal->HandOvers.back().Request;
        EXPECT_EQ(req.Kind, rkMethod);
        EXPECT_EQ(req.Method, kHttpPost);
        EXPECT_EQ(req.Tag, c.id);
        EXPECT_EQ(req.Data1, 11);
        EXPECT_EQ(req.Data2, 22);
        EXPECT_EQ(req.Url, methodUrl(c.name));
        EXPECT_EQ(req.Params, QString::fromLatin1(c.body));
        finish(worker, 0, "{}");
    }
    // The same arguments pass with id 200 in the log test, so the id alone gets these two refused.
    EXPECT_FALSE(man->AddMethodRequest(0, {}, true, 0, 0, 0));
    EXPECT_FALSE(man->AddMethodRequest(999, {}, true, 0, 0, 0));

    ASSERT_TRUE(man->AddAuthRequest(kAuthTagValidationPage, url("page"),
                                    QStringLiteral("Referer: x"), QString()));
    // An empty body makes a sign-in request a GET; the token request below has one and becomes a
    // POST.
    EXPECT_EQ(journal->HandOvers.back().Request.Method, kHttpGet);
    EXPECT_EQ(journal->HandOvers.back().Request.Headers, QStringLiteral("Referer: x"));
    finish(kApiWorker1, 0);
    ASSERT_TRUE(man->AddAuthRequest(kAuthTagToken, url("token"), {}, QStringLiteral("a=1")));
    EXPECT_EQ(journal->HandOvers.back().Request.Method, kHttpPost);
    EXPECT_EQ(journal->HandOvers.back().Request.Params, QStringLiteral("a=1"));

    // An empty address is refused for all four kinds tried here; comparing hand-overs and queue
    // shows that nothing was kept despite the false result.
    const size_t before = journal->HandOvers.size();
    EXPECT_FALSE(man->AddAuthRequest(kAuthTagToken, {}, {}, {}));
    EXPECT_FALSE(man->AddImageRequest(kImageAvatar, 1, {}, 0, 0));
    EXPECT_FALSE(man->AddFileRequest(kFileTagInstaller, {}, QStringLiteral("/f")));
    EXPECT_FALSE(man->AddUploadRequest(kUploadPhoto, 1, 1, {}, QStringLiteral("/f"), 0));
    EXPECT_EQ(journal->HandOvers.size(), before);
    EXPECT_EQ(man->QueuedCount(), 0u);
}

TEST_F(ManFixture, ARequeuedCopyGoesToTheFinalAddress)
{
    man->Start();
    afterEvent = [&](const Event &e) {
        if (e.Req.Retries == 0)
            man->Requeue(e.Req, 2, true);
    };
    ASSERT_TRUE(man->AddFileRequest(kFileTagInstaller, url("setup"), QStringLiteral("/tmp/s")));
    // Edits the running job into the state after a redirect: the address asked for moves to
    // OrigUrl and Url holds the one that answered.
    TRequestInfo &job = worker(kGeneralWorker1).Job();
    job.OrigUrl = job.Url;
    job.Url = url("mirror/setup");
    job.ContentType = QStringLiteral("application/octet-stream");
    job.ErrorText = QStringLiteral("Gateway Timeout");
    finish(kGeneralWorker1, 504);
    // The delay of 2 keeps the copy queued although the worker is free again; a single tick then
    // releases it.
    ASSERT_EQ(man->QueuedCount(), 1u);

    man->Tick();
    ASSERT_EQ(journal->HandOvers.size(), 2u);
    const TRequestInfo &copy = journal->HandOvers[1].Request;
    // The copy keeps the address the redirect led to and the target path, so it goes straight to
    // the mirror. The first answer's content type and error text are cleared, since they describe
    // an answer the copy has not had.
    EXPECT_EQ(copy.Url, url("mirror/setup"));
    EXPECT_EQ(copy.OrigUrl, url("setup"));
    EXPECT_EQ(copy.FilePath, QStringLiteral("/tmp/s"));
    EXPECT_TRUE(copy.ContentType.isEmpty());
    EXPECT_TRUE(copy.ErrorText.isEmpty());
    EXPECT_EQ(copy.Retries, 1);
    EXPECT_EQ(copy.Delay, 0);
}

// A call that makes something at the service (a post, a saved file, a joined community, a code
// sent by SMS, a sign-in post) is asked again only while it never left: once it went out, a copy
// could make it twice. Every other request goes again whatever became of the first.
TEST_F(ManFixture, ACallThatMakesSomethingIsRequeuedOnlyWhileItNeverLeft)
{
    man->Start();
    // Ids that must not be repeated once sent. The loop below runs over the whole MethodsVK table
    // and expects the remaining ids to be repeatable, so a new method that makes something has to
    // be listed here too.
    const std::vector<int32_t> once = {206, 701, 801, 901, 1001, 1100, 1200};
    std::optional<bool> requeued;
    afterEvent = [&](const Event &e) { requeued = man->Requeue(e.Req, 1, true); };
    // The request just handed to the worker ends without an answer, sent or not.
    const auto lost = [&](int32_t index, bool sent) {
        // Cleared so that the previous round's verdict cannot count for this one; if no event
        // comes, the result is false.
        requeued.reset();
        worker(index).Job().Sent = sent;
        finish(index, 52);
        const bool result = requeued.value_or(false);
        // An accepted copy waits with a delay of 1. Dropping it clears the queue and the duplicate
        // filter, so the next round can add the same call and find its worker idle.
        man->DropQueued();
        return result;
    };
    for (const TMethodVK &method : MethodsVK) {
        const bool makes = std::find(once.begin(), once.end(), method.Id) != once.end();
        for (const bool sent : {false, true}) {
            SCOPED_TRACE(std::string(method.Name) + " " + std::to_string(method.Id) +
                         (sent ? ", sent" : ", never left"));
            ASSERT_TRUE(man->AddMethodRequest(method.Id, QStringLiteral("&x=1"), true, 0, 0, 0));
            // For id 206 this expects true while the call never left and false once it was sent;
            // an id outside the list gives true both times.
            EXPECT_EQ(lost(kApiWorker1, sent), !(makes && sent));
        }
    }
    struct Other {
        const char *Name;
        std::function<bool()> Add;
        int32_t Worker;
        bool Makes;
    };
    // The validation page appears twice with the same tag. Without a body it is a plain page read
    // and may be repeated; with a posted code it may not be repeated once sent.
    const Other others[] = {
        {"a sign-in page",
         [&] { return man->AddAuthRequest(kAuthTagValidationPage, url("p"), {}, {}); }, kApiWorker1,
         false},
        {"a code typed on a sign-in page",
         [&] {
             return man->AddAuthRequest(kAuthTagValidationPage, url("p"), {},
                                        QStringLiteral("_ajax=1&code=1234"));
         },
         kApiWorker1, true},
        {"the token request",
         [&] {
             return man->AddAuthRequest(kAuthTagToken, url("token"), {}, QStringLiteral("a=1"));
         },
         kApiWorker1, true},
        {"an upload",
         [&] {
             return man->AddUploadRequest(kUploadPhoto, 1, 2, url("up"), QStringLiteral("/f"), 0);
         },
         kUploadWorker, false},
    };
    for (const Other &other : others) {
        for (const bool sent : {false, true}) {
            SCOPED_TRACE(std::string(other.Name) + (sent ? ", sent" : ", never left"));
            ASSERT_TRUE(other.Add());
            EXPECT_EQ(lost(other.Worker, sent), !(other.Makes && sent));
        }
    }

    // A copy goes out as a request of its own, not yet sent, of the same class.
    afterEvent = [&](const Event &e) {
        if (e.Req.Retries == 0)
            man->Requeue(e.Req, 0, true);
    };
    for (const int32_t id : {203, 1100}) {
        ASSERT_TRUE(man->AddMethodRequest(id, QStringLiteral("&message=hi"), true, 0, 0, 0));
        const int32_t index = journal->HandOvers.back().Worker;
        // 203 is marked sent and still goes again, as it is not among the ids above. 1100 is left
        // unsent, because once sent it would be refused and there would be no copy to look at.
        worker(index).Job().Sent = id == 203;
        finish(index, 7);
        // With a delay of 0 the copy takes the freed worker inside finish(), so the last hand-over
        // is already the copy. Its Sent is false even for 203, whose first request had gone out.
        const TRequestInfo &copy = journal->HandOvers.back().Request;
        EXPECT_EQ(copy.Tag, id);
        EXPECT_EQ(copy.Retries, 1);
        EXPECT_FALSE(copy.Sent);
        EXPECT_EQ(copy.Once, id == 1100);
        finish(journal->HandOvers.back().Worker, 0, "{}");
    }
}

// Clearing the view drops only the calls made for it, queued or on the retry clock; a chat, a
// user or a name asked for, a history check and the catch-up stay queued. The end of a session
// drops everything queued. Running requests are touched by neither.
TEST_F(ManFixture, ClearingTheViewDropsOnlyItsOwnCallsAndASessionsEndEverythingQueued)
{
    man->Start();
    ASSERT_TRUE(addMethod(402, "&user_id=1")); // running
    ASSERT_TRUE(addMethod(201, "&count=20"));  // running
    ASSERT_TRUE(addMethod(300, "&chat_ids=1", 5));
    ASSERT_TRUE(addMethod(403, "&user_ids=1", 5));
    ASSERT_TRUE(addMethod(501, "&user_ids=1", 1));
    ASSERT_TRUE(addMethod(404, "&videos=1"));
    ASSERT_TRUE(addMethod(402, "&user_id=2", 5));
    ASSERT_TRUE(addMethod(406, "&user_id=2"));
    ASSERT_TRUE(addMethod(401, "&pts=1"));
    // The first two calls hold both API workers; the other seven stay queued, with a delay or
    // without.
    ASSERT_EQ(man->QueuedCount(), 7u);

    man->DropViewCalls();
    // The two that go are 404 and the delayed 402 for user 2. The 402 for user 1 has the same id
    // but is running, so it stays.
    EXPECT_EQ(man->QueuedCount(), 5u);
    // The dropped requests left the duplicate filter; the running one and those kept did not.
    EXPECT_TRUE(addMethod(404, "&videos=1"));
    EXPECT_TRUE(addMethod(402, "&user_id=2"));
    EXPECT_FALSE(addMethod(402, "&user_id=1"));
    EXPECT_FALSE(addMethod(300, "&chat_ids=1", 5));
    EXPECT_FALSE(addMethod(403, "&user_ids=1", 5));
    EXPECT_FALSE(addMethod(501, "&user_ids=1", 1));
    EXPECT_FALSE(addMethod(406, "&user_id=2"));

    finish(kApiWorker1, 0, "{}");
    // The running view call was not cancelled and still reports to its handler.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Tag, 402);

    man->DropQueued();
    EXPECT_EQ(man->QueuedCount(), 0u);
    // The catch-up and the delayed chat read had both survived DropViewCalls. Being accepted again
    // shows that DropQueued removes such calls from the duplicate filter too.
    EXPECT_TRUE(addMethod(401, "&pts=1"));
    EXPECT_TRUE(addMethod(300, "&chat_ids=1", 5));
}

// While a session is being started, the reads the areas make wait for it and go out when it is
// ready, with the token of then; the session's own start, what changes something at the service
// (a message sent, an attachment's upload step, a mark) and calls without the token go at once.
TEST_F(ManFixture, WhileTheSessionStartsOnlyReadsWaitForIt)
{
    struct Case {
        int32_t Id;
        bool NeedToken;
        bool Waits;
    };
    const Case cases[] = {
        {200, true, false},  {203, true, false},  {700, true, false}, {701, true, false},
        {800, true, false},  {1001, true, false}, {408, true, false}, {407, true, false},
        {1200, false, false}, {201, true, true},  {202, true, true},  {300, true, true},
        {402, true, true},   {403, true, true},   {1300, true, true}, {502, true, true},
    };
    VeltoWork.SessionReady = false;
    man->CallsWaitForSession = true;
    man->Start();
    options.AccessToken = QStringLiteral("stored");
    size_t sent = 0;
    size_t waiting = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Id);
        ASSERT_TRUE(man->AddMethodRequest(c.Id, QStringLiteral("&n=1"), c.NeedToken, 0, 0, 0));
        waiting += c.Waits ? 1 : 0;
        sent += c.Waits ? 0 : 1;
        EXPECT_EQ(man->WaitingCount(), waiting);
        // Two API workers cannot run all that goes at once, and no job is finished in this loop,
        // so queue and journal are counted together. After the sixteen rows that is 2 running and
        // 7 queued, with 7 more waiting.
        EXPECT_EQ(man->QueuedCount() + journal->HandOvers.size(), sent);
    }

    options.AccessToken = QStringLiteral("fresh");
    VeltoWork.SessionReady = true;
    const size_t before = journal->HandOvers.size() + man->QueuedCount();
    man->SendWaiting();
    EXPECT_EQ(man->WaitingCount(), 0u);
    EXPECT_EQ(journal->HandOvers.size() + man->QueuedCount() - before, waiting);
    // Every waiting read goes with the token the session has when it is ready.
    while (man->QueuedCount() > 0 || worker(kApiWorker1).HasJob() || worker(kApiWorker2).HasJob())
        finish(worker(kApiWorker1).HasJob() ? kApiWorker1 : kApiWorker2, 0, "{}");
    size_t fresh = 0;
    for (const auto &handOver : journal->HandOvers)
        fresh += handOver.Request.Params.contains(QStringLiteral("access_token=fresh")) ? 1 : 0;
    // Exactly the seven waiting reads carry the new token. Calls already queued when it changed
    // keep the one they were built with, although they go out later.
    EXPECT_EQ(fresh, waiting);
}

// The reads that wait for the session were asked for the cache of then: once it was emptied,
// made when the session is ready, they would fill the new one with what lies far below its top.
TEST_F(ManFixture, ReadsWaitingForTheSessionGoWithTheCacheTheyWereAskedFor)
{
    VeltoWork.SessionReady = false;
    man->CallsWaitForSession = true;
    man->Start();
    ASSERT_TRUE(man->AddMethodRequest(403, QStringLiteral("&message_ids=7"), true, 0, 0, 0));
    ASSERT_TRUE(man->AddMethodRequest(402, QStringLiteral("&user_id=5"), true, 5, 0, 0));
    ASSERT_EQ(man->WaitingCount(), 2u);

    // Drops the waiting reads, so SendWaiting() below has nothing to send even though the session
    // is ready.
    man->NewCacheGeneration();
    EXPECT_EQ(man->WaitingCount(), 0u);
    VeltoWork.SessionReady = true;
    man->SendWaiting();
    EXPECT_EQ(man->QueuedCount(), 0u);
    EXPECT_TRUE(journal->HandOvers.empty());
    // Asked again for the new cache, they go out.
    EXPECT_TRUE(man->AddMethodRequest(402, QStringLiteral("&user_id=5"), true, 5, 0, 0));
    // The dropped read must be gone from the duplicate filter as well, or the same call would have
    // been refused.
    EXPECT_EQ(man->QueuedCount() + journal->HandOvers.size(), 1u);
}

TEST_F(ManFixture, EveryHandOverReadsTheCurrentSettings)
{
    man->Start();
    options.WriteLog = false;
    options.Proxy = {QStringLiteral("proxy.lan"), 3128, 2, QStringLiteral("u"),
                     QStringLiteral("p")};
    VeltoWork.IgnoreSslErrors = true;
    ASSERT_TRUE(man->AddImageRequest(kImageAvatar, 1, url("a"), 0, 0));
    // Changed while the first picture is still running. Its hand-over holds copies of the
    // settings, so the checks below find the old values there and the new ones with the second
    // picture.
    options.WriteLog = true;
    options.Proxy = {};
    VeltoWork.IgnoreSslErrors = false;
    ASSERT_TRUE(man->AddImageRequest(kImageAvatar, 1, url("b"), 0, 0));

    ASSERT_EQ(journal->HandOvers.size(), 2u);
    const auto &first = journal->HandOvers[0];
    EXPECT_FALSE(first.Logging);
    EXPECT_TRUE(first.IgnoreSslErrors);
    EXPECT_EQ(first.Proxy.Host, QStringLiteral("proxy.lan"));
    EXPECT_EQ(first.Proxy.Port, 3128);
    EXPECT_EQ(first.Proxy.Type, 2);
    EXPECT_EQ(first.Proxy.Pass, QStringLiteral("p"));
    const auto &second = journal->HandOvers[1];
    EXPECT_TRUE(second.Logging);
    EXPECT_FALSE(second.IgnoreSslErrors);
    EXPECT_TRUE(second.Proxy.Host.isEmpty());
}

TEST_F(ManFixture, CompletionsDuringDestructionAreDroppedAndFreed)
{
    man->Start();
    ASSERT_TRUE(addMethod(203, "&peer_id=1"));
    ASSERT_TRUE(man->AddImageRequest(kImageAvatar, 1, url("a"), 0, 0));
    ASSERT_TRUE(addMethod(201, "&count=1"));
    ASSERT_TRUE(addMethod(201, "&count=2")); // queued
    // Reported but not yet delivered when the manager goes.
    worker(kGeneralWorker1).Finish(0);
    // The picture's completion message is still pending here. settle() runs the event loop
    // afterwards, and no event may come of it.
    man.reset();
    settle();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(journal->WorkersDestroyed, kHttpsThreadCount);
    // Two calls and the picture were still with their workers. The fourth request sat in the
    // manager's queue, so the workers' counter does not include it.
    EXPECT_EQ(journal->RequestsFreedUnreported, 3);
}

TEST_F(ManFixture, StrayCompletionsAreIgnored)
{
    man->Start();
    ASSERT_TRUE(man->AddImageRequest(kImageAvatar, 1, url("a"), 0, 0));
    const TargetHandle window = man->WindowHandle();
    // First an index beyond the last worker, then a worker that has no job: the manager has to
    // check both before it touches a worker or a request.
    PostAppMessage(window, AppMessage{WM_REQUESTDONE, 99, 0, {}});
    PostAppMessage(window, AppMessage{WM_REQUESTDONE, uint64_t(kGeneralWorker2), 0, {}});
    settle();
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(worker(kGeneralWorker1).HasJob());

    // A worker that reports twice is delivered once.
    worker(kGeneralWorker1).Finish(0);
    worker(kGeneralWorker1).Finish(0);
    settle();
    // Handling the first message takes the request out of the worker; the second finds none and
    // raises nothing.
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(ManFixture, AFailingHandlerStillReleasesItsWorker)
{
    man->Start();
    // Replaces the recording handler, so this test judges by the hand-overs and not by events.
    man->OnMethod = [](THttpsMan *, int32_t, const QByteArray &, const THttpsError &,
                       const TRequestInfo &, Bitmap *) { throw std::runtime_error("boom"); };
    ASSERT_TRUE(addMethod(201, "&count=1"));
    ASSERT_TRUE(addMethod(201, "&count=2"));
    ASSERT_TRUE(addMethod(201, "&count=3"));
    finish(kApiWorker1, 0, "{}");
    ASSERT_EQ(journal->HandOvers.size(), 3u);
    // The third call on worker 1 shows that the exception neither kept the worker occupied nor
    // stopped the queue from moving on.
    EXPECT_EQ(journal->HandOvers[2].Worker, kApiWorker1);
}

// Adds a real log file to the fixture, kept in a temporary directory so that tests do not write
// into the user's own data.
class ManLogFixture : public ManFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // Set before logging is switched on and the manager is built, so that the log's path is
        // worked out under the temporary directory from the first line on.
        qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
        SetLoggingEnabled(true);
        ManFixture::SetUp();
        // Reaches the workers as the Logging flag of a hand-over, so it has to be set before a
        // test adds requests.
        options.WriteLog = true;
    }

    void TearDown() override
    {
        ManFixture::TearDown();
        SetLoggingEnabled(std::nullopt);
    }

    QString logText() const
    {
        QFile file(GetLogFileName());
        // A log that cannot be opened reads as empty: the checks for expected lines then fail,
        // while those for absent lines would pass on their own.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Removed together with the fixture object, after TearDown, so the log can be read throughout
    // the test.
    QTemporaryDir home;
};

TEST_F(ManLogFixture, WritesOneResultLineAndTheKindsLine)
{
    man->Start();
    ASSERT_TRUE(man->AddMethodRequest(200, {}, true, 0, 0, 0));
    TSslInfo ssl;
    ssl.SslBadHost = true;
    ssl.Chain = QStringLiteral("0#root\r\n18#leaf\r\n");
    // The token has sixteen letters; the log keeps the first eight and writes eight x for the
    // rest.
    finish(kApiWorker1, 0, R"({"access_token":"abcdefghijklmnop"})", false, ssl);
    ASSERT_TRUE(man->AddImageRequest(kImageAvatar, 77, url("a.jpg"), rfCacheFirst, 0));
    worker(kCacheWorker1).Job().Flags |= rfFromCache;
    finish(kCacheWorker1, 0);
    ASSERT_TRUE(man->AddLongPollRequest(QStringLiteral("lp"), QStringLiteral("k"), 1, 25));
    finish(kLongPollWorker, 28, "partial");

    const QString log = logText();
    // The number after R is the worker's index, here the first API worker. Line breaks inside the
    // chain become spaces, which keeps the result on one line.
    EXPECT_TRUE(log.contains(
        QStringLiteral("HT[R,1]: ErrCode = 0 (No Error), SslError: False, SslBadHost: True, "
                       "Chain: 0#root 18#leaf \r\n")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral(
        R"(Method[R,1]: [execute.getAccInfo] Result: {"access_token":"abcdefghxxxxxxxx"})")));
    // A picture served from the cache writes no general result line, just its own line marked
    // SKIPPED.
    EXPECT_FALSE(log.contains(QStringLiteral("HT[R,4]")));
    EXPECT_TRUE(log.contains(
        QStringLiteral("Image[R,4]: [1] ID=77 SKIPPED url=https://h.example/a.jpg\r\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("HT[R,0]: ErrCode = 28 (Failure)")));
    // The failed long poll has its result line, but the partial body gets no line of its own.
    EXPECT_FALSE(log.contains(QStringLiteral("LPoll[R,0]")));
}

} // namespace

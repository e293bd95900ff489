#include "controller_fixture.h"

#include "client/sticker_man.h"
#include "foundation/lang_strings.h"
#include "foundation/time_utils.h"
#include "foundation/timers.h"
#include "support/test_ca.h"

#include <sqlite3.h>

#include <new>
#include <string_view>
#include <utility>

namespace torva::test
{
namespace
{

using ControllerRetries = ControllerFixture;

uint32_t ReconnectInterval(TfrmMain &controller)
{
    return MultiTimers->GetInterval(controller.ReconnectTimer);
}

// A start that keeps failing is tried again after 3 s five times, then every 15 s; logging off
// ends the retries and the next failure starts from 3 s again.
TEST_F(ControllerRetries, ReconnectWaitsLongerAfterFiveFailuresUntilLogOff)
{
    std::vector<uint32_t> intervals;
    for (int i = 0; i < 7; ++i) {
        Controller().ScheduleReconnect();
        intervals.push_back(ReconnectInterval(Controller()));
        EXPECT_TRUE(MultiTimers->IsEnabled(Controller().ReconnectTimer));
    }
    EXPECT_EQ(intervals, (std::vector<uint32_t>{3000, 3000, 3000, 3000, 3000, 15000, 15000}));
    SendToHostWnd(AC_LOGOFF, 0);
    EXPECT_EQ(ReconnectInterval(Controller()), 3000u);
    EXPECT_FALSE(MultiTimers->IsEnabled(Controller().ReconnectTimer));
    EXPECT_EQ(Controller().ReconnectAttempts, 0);
}

// The service is gone when the stored session is resumed; once it is back, the reconnect
// starts the session again.
TEST_F(ControllerRetries, ASessionStartThatFailsIsStartedAgainByTheReconnect)
{
    StoreSession(kSelf, UnixNow(), 0);
    service->InjectFault("execute.getAccInfo", ServiceFault::Drop());
    ASSERT_TRUE(Reopen());
    ASSERT_TRUE(RunUntil([&] { return MultiTimers->IsEnabled(Controller().ReconnectTimer); }));
    EXPECT_FALSE(VeltoWork.SessionReady);
    EXPECT_TRUE(Window().Received(AM_CONNECTIONSTATE, 2));
    Controller().ReconnectTick();
    ASSERT_TRUE(RunUntil([&] { return VeltoWork.SessionReady; }));
    EXPECT_EQ(service->CountOf("execute.getAccInfo"), 2u);
    EXPECT_FALSE(MultiTimers->IsEnabled(Controller().ReconnectTimer));
}

// The service refuses the start of a stored session twice as too many requests: the reconnect
// timer asks again, waiting its interval each time, and the third answer starts the session.
TEST_F(ControllerRetries, ASessionStartRefusedForTooManyRequestsStartsOnTheThirdTry)
{
    StoreSession(kSelf, UnixNow(), 0);
    service->InjectFault("execute.getAccInfo", ServiceFault::Error(6), 2);
    ASSERT_TRUE(Reopen());
    ASSERT_TRUE(RunUntil([&] { return VeltoWork.SessionReady; }, 30000));
    EXPECT_EQ(service->CountOf("execute.getAccInfo"), 3u);
    EXPECT_EQ(Controller().ReconnectAttempts, 2);
    ASSERT_TRUE(RunUntil([&] { return Window().ListShown() && service->HeldPolls() > 0; }));
}

// Before the session is ready only its own start is retried by the reconnect timer; any other
// call failing then would start a second session beside the one on its way. A start answered
// without the account fails too, also one whose answer names no account, except for the refusals
// that end the session; none of them ends the stored session.
TEST_F(ControllerRetries, OnlyTheSessionStartFailingBeforeTheSessionIsReadyReconnects)
{
    struct Case {
        int32_t Tag;
        int32_t Transport;
        QByteArray Body;
        bool Reconnects;
    };
    const QByteArray tooMany = R"({"error":{"error_code":6,"error_msg":"Too many requests"}})";
    StoreSession(kSelf, UnixNow(), 0);
    for (const Case &c :
         {Case{200, 502, {}, true}, Case{200, 0, "not json", true}, Case{200, 0, tooMany, true},
          Case{200, 0, R"({"error":{"error_code":10}})", true},
          Case{200, 0, R"({"response":[1,2]})", true}, Case{200, 0, R"({"other":{}})", true},
          Case{200, 0, R"({"response":{"ac":false,"gm":1}})", true},
          Case{200, 0, R"({"error":{"error_code":5}})", false}, Case{208, 502, {}, false},
          Case{301, 0, "not json", false}, Case{301, 0, tooMany, false}}) {
        SCOPED_TRACE(testing::Message() << c.Tag << " " << c.Transport << " " << c.Body.data());
        SendToHostWnd(AC_LOGOFF, 0);
        TRequestInfo req;
        req.Tag = c.Tag;
        req.Session = HttpsMan->CurrentSession();
        req.CacheGeneration = HttpsMan->CurrentCacheGeneration();
        THttpsError error;
        error.Code = c.Transport;
        Controller().HttpsMethodDone(c.Tag, c.Body, error, req, nullptr);
        EXPECT_EQ(MultiTimers->IsEnabled(Controller().ReconnectTimer), c.Reconnects);
        EXPECT_EQ(VeltoOpts->Opts.UserId.Value, kSelf);
        EXPECT_FALSE(VeltoOpts->Opts.AccessToken.Value.isEmpty());
    }
}

// A call that fails in the session is given up with a text over the message view, or ends what
// the user waits for; outside the session nothing is shown. The numbers are those of the
// service's answer: a change that never reached the service is told in the words of a start
// without it, whatever the change.
TEST_F(ControllerRetries, FailedCallsTellTheUserWhatWasNotDone)
{
    SignInAndSync();
    struct Case {
        int32_t Tag;
        int32_t Transport;
        int32_t Api;
        QString Alert;
        uint32_t Retries = 0;
    };
    const QString unreachable = LangMan->GetString(176);
    const std::vector<Case> cases = {
        {204, 502, 0, LangMan->GetStringFmtD(265, 502)},
        {204, 7, 0, unreachable},
        {409, 0, 9, LangMan->GetStringFmtD(266, 9)},
        {409, 7, 0, unreachable},
        {410, 0, 9, LangMan->GetStringFmtD(267, 9)},
        {410, 0, 15, LangMan->GetString(268)},
        {410, 28, 0, unreachable},
        {209, 0, 3, LangMan->GetStringFmtDD(270, 209, 3)},
        {209, 7, 0, unreachable},
        {209, 503, 0, LangMan->GetStringFmtDD(270, 209, 503)},
        {412, 28, 0, unreachable},
        {413, 6, 0, unreachable},
        // The recommendation's post, refused, or lost once its two retries are spent.
        {1100, 0, 214, LangMan->GetStringFmtDD(270, 1100, 214)},
        {1100, 7, 0, unreachable, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Tag);
        ASSERT_FALSE(c.Alert.isEmpty());
        TRequestInfo req;
        req.Tag = c.Tag;
        req.Retries = c.Retries;
        for (bool ready : {false, true}) {
            Window().alerts.clear();
            VeltoWork.SessionReady = ready;
            Controller().MethodAnswered(req, c.Transport, c.Api, QString());
            EXPECT_EQ(Window().alerts,
                      ready ? std::vector<QString>{c.Alert} : std::vector<QString>{});
        }
    }

    // Until then a post that never left is asked again without a word; one that may have
    // reached the service is not posted again, and says so at once.
    TRequestInfo post;
    post.Kind = rkMethod;
    post.Tag = 1100;
    post.Once = true;
    post.Session = HttpsMan->CurrentSession();
    post.CacheGeneration = HttpsMan->CurrentCacheGeneration();
    post.Retries = 1;
    Window().alerts.clear();
    size_t queued = HttpsMan->QueuedCount();
    Controller().MethodAnswered(post, 7, 0, QString());
    EXPECT_EQ(HttpsMan->QueuedCount(), queued + 1);
    EXPECT_TRUE(Window().alerts.empty());
    post.Retries = 0;
    post.Sent = true;
    queued = HttpsMan->QueuedCount();
    Controller().MethodAnswered(post, 52, 0, QString());
    EXPECT_EQ(HttpsMan->QueuedCount(), queued);
    EXPECT_EQ(Window().alerts, std::vector<QString>{LangMan->GetStringFmtDD(270, 1100, 52)});

    TRequestInfo search;
    search.Tag = 411;
    search.Data2 = 7;
    Controller().MethodAnswered(search, 0, 1, QString());
    EXPECT_EQ(Window().searchFailures, 1);

    // A refused sticker load is asked again at the next minute job.
    Exchanger->StickerMan->LastRefresh = UnixNow();
    TRequestInfo stickers;
    stickers.Tag = 207;
    Controller().MethodAnswered(stickers, 0, 15, QString());
    EXPECT_EQ(Exchanger->StickerMan->LastRefresh, 0);
}

// A read the service answers with an error that passes (an unknown or internal error, too many
// requests, flood control, an error without a code) is asked again, later, as a lost transfer
// is; any other refusal of it is final, but for a fetch and a conversation's check, which are
// asked again on any error.
TEST_F(ControllerRetries, AReadAnsweredWithAPassingErrorIsAskedAgain)
{
    SignInAndSync();
    for (const int32_t tag : {201, 202, 207, 208, 300, 301, 302, 402, 403, 405, 406, 502, 1302}) {
        for (const int32_t apiError : {1, 6, 9, 10, kApiErrorUnreadable, 15, 100}) {
            SCOPED_TRACE(testing::Message() << tag << " refused with " << apiError);
            TRequestInfo req;
            req.Kind = rkMethod;
            req.Tag = tag;
            req.Params = QStringLiteral("&refused=%1").arg(apiError);
            req.Session = HttpsMan->CurrentSession();
            req.CacheGeneration = HttpsMan->CurrentCacheGeneration();
            // A fetch is asked again only while its message waits in the fetch chain.
            if (tag == 405) {
                req.Data1 = 4242;
                Exchanger->FetchList.AddUnique(req.Data1, VeltoOpts->Opts.CurPts.Value);
            }
            const bool passes = apiError != 15 && apiError != 100;
            const size_t queued = HttpsMan->QueuedCount();
            Controller().MethodAnswered(req, 0, apiError, QString());
            EXPECT_EQ(HttpsMan->QueuedCount() - queued,
                      passes || tag == 405 || tag == 406 ? 1u : 0u);
        }
    }
}

// An answer whose transaction the store refused counts as a lost transfer: a fetched message
// moves neither the fetch chain nor the stored pts and is asked for again after a wait, and its
// next answer, stored, moves them; the other answers are asked for again, or given up, as their
// lost transfers are.
TEST_F(ControllerRetries, AnAnswerTheStoreRefusedIsAskedAgainAsALostTransfer)
{
    SignInAndSync();
    const auto answer = [this](int32_t tag, int64_t data1, int64_t data2, const QByteArray &body) {
        TRequestInfo req;
        req.Kind = rkMethod;
        req.Tag = tag;
        req.Data1 = data1;
        req.Data2 = data2;
        req.Session = HttpsMan->CurrentSession();
        req.CacheGeneration = HttpsMan->CurrentCacheGeneration();
        Controller().HttpsMethodDone(tag, body, THttpsError(), req, nullptr);
    };
    const auto refused = [&](int32_t tag, int64_t data1, int64_t data2, const QByteArray &body) {
        const size_t queued = HttpsMan->QueuedCount();
        BaseSQL->Connection.refuseStatements(true);
        answer(tag, data1, data2, body);
        BaseSQL->Connection.refuseStatements(false);
        return HttpsMan->QueuedCount() - queued;
    };

    constexpr int64_t kFetched = 777;
    const QByteArray fetched = R"({"response": {"count": 1, "items": [
        {"id": 777, "user_id": 201, "date": 1700000777, "body": "fetched"}]}})";
    const int64_t stored = VeltoOpts->Opts.CurPts.Value;
    // The poll stood at the stored position when it announced the message, and has gone on since.
    Exchanger->FetchList.AddUnique(kFetched, stored);
    Exchanger->LongPollReached(stored + 5);
    EXPECT_EQ(refused(405, kFetched, 0, fetched), 1u);
    EXPECT_EQ(Exchanger->FetchList.Count(), 1);
    EXPECT_EQ(VeltoOpts->Opts.CurPts.Value, stored);
    EXPECT_FALSE(BaseSQL->MessageExists(kFetched, TBaseSQL::kTableMessages));
    answer(405, kFetched, 0, fetched);
    EXPECT_EQ(Exchanger->FetchList.Count(), 0);
    EXPECT_EQ(VeltoOpts->Opts.CurPts.Value, stored + 5);
    EXPECT_TRUE(BaseSQL->MessageExists(kFetched, TBaseSQL::kTableMessages));

    struct Case {
        int32_t Tag;
        int64_t Data1;
        QByteArray Body;
    };
    const QByteArray users = R"({"response": [{"id": 301, "first_name": "Bo"}]})";
    const QByteArray page = R"({"response": {"count": 1, "items": [
        {"id": 778, "user_id": 201, "date": 1700000778, "body": "page"}]}})";
    for (const Case &c :
         {Case{300, 0, R"({"response": [{"id": 4, "title": "Club"}]})"}, Case{301, 0, users},
          Case{502, 0, users}, Case{1302, 0, users},
          Case{406, 2000000004, R"({"response": {"count": 0, "items": []}})"}, Case{402, 201, page},
          Case{201, 0, R"({"response": {"dialogs": {"items": [{"message": {"id": 779,
              "user_id": 201, "date": 1700000779}}]}}})"},
          Case{401, 0, R"({"response": {"new_pts": 999999}})"}}) {
        SCOPED_TRACE(c.Tag);
        EXPECT_EQ(refused(c.Tag, c.Data1, 0, c.Body), 1u);
    }
    const int searchFailures = Window().searchFailures;
    EXPECT_EQ(refused(411, 0, 7, R"({"response": [{"type": "profile", "id": 301}]})"), 0u);
    EXPECT_EQ(Window().searchFailures, searchFailures + 1);
}

// A catch-up whose reading threw (allocating the report of a refused row failed) kept nothing:
// it is asked for again as an answer the store refused, and once kept it ends, and the long poll
// starts again.
TEST_F(ControllerRetries, ACatchUpWhoseReadingThrewIsAskedAgainAndEnds)
{
    SignInAndSync();
    LongPoll->Stop();
    const int64_t stored = VeltoOpts->Opts.CurPts.Value;
    TRequestInfo req;
    req.Kind = rkMethod;
    req.Tag = 401;
    req.Data1 = stored;
    req.Session = HttpsMan->CurrentSession();
    req.CacheGeneration = HttpsMan->CurrentCacheGeneration();
    const QByteArray body = QStringLiteral(R"({"response": {
        "history": [],
        "profiles": [{"id": 3901, "first_name": "Bo"}],
        "messages": {"count": 1, "items": [
            {"id": 7901, "user_id": 3901, "date": 1700007901, "body": "caught up"}]},
        "new_pts": %1}})")
                                .arg(stored + 7)
                                .toUtf8();
    TBaseSQL *store = BaseSQL;
    bool throwNext = true;
    store->Connection.setErrorHook([store, &throwNext](const SqlError &e) {
        if (std::exchange(throwNext, false))
            throw std::bad_alloc();
        store->LogError(e);
    });
    // The message's row is refused after the profile's was written.
    const auto denyMessages = [](void *, int action, const char *table, const char *, const char *,
                                 const char *) {
        return action == SQLITE_INSERT && table && std::string_view(table) == "messages"
                   ? SQLITE_DENY
                   : SQLITE_OK;
    };
    sqlite3_set_authorizer(store->Connection.handle(), denyMessages, nullptr);
    const size_t queued = HttpsMan->QueuedCount();
    Controller().HttpsMethodDone(401, body, THttpsError(), req, nullptr);
    sqlite3_set_authorizer(store->Connection.handle(), nullptr, nullptr);
    store->Connection.setErrorHook([store](const SqlError &e) { store->LogError(e); });
    EXPECT_FALSE(throwNext);
    EXPECT_EQ(HttpsMan->QueuedCount() - queued, 1u);
    EXPECT_FALSE(store->Connection.inTransaction());
    TUserVK user;
    EXPECT_FALSE(store->GetUser(3901, user));
    EXPECT_EQ(VeltoOpts->Opts.CurPts.Value, stored);
    EXPECT_FALSE(LongPoll->Running());

    Controller().HttpsMethodDone(401, body, THttpsError(), req, nullptr);
    EXPECT_TRUE(store->MessageExists(7901, TBaseSQL::kTableMessages));
    EXPECT_EQ(VeltoOpts->Opts.CurPts.Value, stored + 7);
    EXPECT_TRUE(LongPoll->Running());
}

// A transfer failure is asked again while the session lasts, never after it ended.
TEST_F(ControllerRetries, ATransferFailureIsAskedAgainOnlyInTheSession)
{
    SignInAndSync();
    service->InjectFault("users.get", ServiceFault::Status(502));
    TMethodsVK::UsersGet(QStringLiteral("201"), 301, 0);
    ASSERT_TRUE(RunUntil([&] { return service->CountOf("users.get") == 2; }));

    // Logging off keeps the token, so the call still goes out.
    SendToHostWnd(AC_LOGOFF, 0);
    const auto failures = [&] {
        return std::count(failedTransfers.begin(), failedTransfers.end(), 301);
    };
    const auto failedBefore = failures();
    service->InjectFault("users.get", ServiceFault::Status(502));
    TMethodsVK::UsersGet(QStringLiteral("202"), 301, 0);
    // Its failure reaches the program, and the request manager's clock passes the time a retry
    // would have waited: what it held back goes out then, before a round trip of the test's own.
    ASSERT_TRUE(RunUntil([&] { return failures() > failedBefore; }));
    TickRequests(10);
    ASSERT_TRUE(AllAnswered());
    EXPECT_EQ(service->CountOf("users.get"), 3u);
}

// The tick runs the minute job 60 s after start, the five-minute job after 5 min 1 s and the
// ten-minute job after 10 min 1 s; the database is compacted there only while the user is idle.
TEST_F(ControllerRetries, TheTickRunsEachJobOnItsSecond)
{
    for (int64_t idle : {int64_t(30000), int64_t(5000)}) {
        SCOPED_TRACE(idle);
        idleTime = [idle] { return idle; };
        ASSERT_TRUE(Reopen());
        BaseSQL->LastVacuum = 0;
        std::vector<int> minuteAt;
        std::vector<int> fiveAt;
        int vacuumAt = 0;
        for (int second = 1; second <= 601; ++second) {
            const int minutes = Window().minuteJobs;
            const int fives = Window().fiveMinuteJobs;
            Controller().SecondTick();
            if (Window().minuteJobs != minutes)
                minuteAt.push_back(second);
            if (Window().fiveMinuteJobs != fives)
                fiveAt.push_back(second);
            if (vacuumAt == 0 && BaseSQL->LastVacuum != 0)
                vacuumAt = second;
        }
        EXPECT_EQ(minuteAt, (std::vector<int>{60, 120, 180, 240, 300, 360, 420, 480, 540, 600}));
        EXPECT_EQ(fiveAt, (std::vector<int>{301, 601}));
        EXPECT_EQ(vacuumAt, idle >= 20000 ? 601 : 0);
        EXPECT_EQ(VeltoWork.UserIdle, idle >= 20000);
    }
}

// With presence shown, the account is marked online again at the first minute tick after
// 600 s; earlier ticks send nothing.
TEST_F(ControllerRetries, PresenceIsRenewedEveryTenMinutes)
{
    SignInAndSync();
    ASSERT_TRUE(RunUntil([&] { return service->CountOf("account.setOnline") == 1; }));
    const int64_t start = VeltoWork.LastOnline;
    for (const auto &[later, calls] :
         {std::pair<int64_t, size_t>{300, 1}, {599, 1}, {600, 2}, {900, 2}}) {
        SCOPED_TRACE(later);
        SetClockSource([at = start + later] { return at * 1000; });
        Controller().PresenceTick();
        ASSERT_TRUE(RunUntil(
            [&, calls = calls] { return service->CountOf("account.setOnline") >= calls; }));
        // A second mark would have gone out before a round trip of the test's own.
        ASSERT_TRUE(AllAnswered());
        EXPECT_EQ(service->CountOf("account.setOnline"), calls);
    }
    SetClockSource({});
}

// The own status follows the connection: the poll that finds the service gone (the reconnect
// spinner shows) makes the user offline, as on a start without the service, while the session
// goes on; once the service answers the poll again his presence is told anew, and its answer
// makes him online.
TEST_F(ControllerRetries, TheOwnStatusFollowsTheConnection)
{
    VeltoOpts->SetShowPresence(true);
    SignInAndSync();
    ASSERT_TRUE(RunUntil([] { return VeltoWork.OwnOnline; }));
    const size_t presence = service->CountOf("account.setOnline");
    Window().toMain.clear();

    service->Refuse();
    ASSERT_TRUE(RunUntil([&] { return Window().Received(AM_CONNECTIONSTATE, 2); }, 30000));
    EXPECT_FALSE(VeltoWork.OwnOnline);
    ASSERT_TRUE(RunUntil([&] { return Window().Received(AM_OWNSTATUSCHANGED, 0); }));
    EXPECT_TRUE(VeltoWork.SessionReady);

    ASSERT_TRUE(service->Resume());
    ASSERT_TRUE(RunUntil([] { return VeltoWork.OwnOnline; }, 60000));
    EXPECT_TRUE(Window().Received(AM_CONNECTIONSTATE, 0));
    EXPECT_EQ(service->CountOf("account.setOnline"), presence + 1);
}

// The token request meets a certificate outside the trusted roots: the user is asked, and
// going on sends the held request again at once, ignoring certificate problems from then on.
TEST_F(ControllerRetries, ASignInStoppedByTheCertificateWaitsForTheUser)
{
    DestroyCore();
    const TestCa stranger(QStringLiteral("Some Other Root"));
    TControllerSetup setup = RunSetup();
    setup.RootsBlock = MakeRootsBlock({{stranger.CommonName(), stranger.CertPem()}});
    auto controller = std::make_unique<TfrmMain>(setup);
    ASSERT_TRUE(controller->FormCreate());
    ClientVK->Auth->RequestToken(QString::fromLatin1(kLogin), QString::fromLatin1(kPassword),
                                 QString(), QString(), QString());
    ASSERT_TRUE(RunUntil([&] { return Window().Received(AM_SHOWMSGBOX, 3); }));
    ASSERT_TRUE(VeltoWork.HeldRequest);
    EXPECT_FALSE(VeltoWork.MsgBoxText.isEmpty());
    EXPECT_EQ(service->CountOf("token"), 0u);

    SendToHostWnd(AC_CERTIFICATEANSWER, 1);
    EXPECT_FALSE(VeltoWork.HeldRequest);
    EXPECT_TRUE(VeltoWork.IgnoreSslErrors);
    ASSERT_TRUE(RunUntil([&] { return Window().authAnswers == 1; }));
    EXPECT_EQ(Window().lastAuth.Result, 0);
    EXPECT_EQ(service->CountOf("token"), 1u);
    controller.reset();
}

} // namespace
} // namespace torva::test

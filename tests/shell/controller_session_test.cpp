#include "controller_fixture.h"

#include "support/edited_answer.h"
#include "support/test_pictures.h"

#include "client/user_cache.h"
#include "foundation/message_records.h"
#include "foundation/paths.h"
#include "foundation/time_utils.h"
#include "foundation/timers.h"
#include "render/avatars.h"

#include <QDir>
#include <QFile>

#include <sqlite3.h>

#include <string>

namespace torva::test
{
namespace
{

constexpr int64_t kAnna = 201;
constexpr int64_t kBoris = 202;
const std::string kPics = "https://sun1.userapi.com/pics/";

class ControllerSession : public ControllerFixture
{
protected:
    void SetUp() override
    {
        ControllerFixture::SetUp();
        service->AddUser({kAnna, "Anna", "Petrova", "", 1});
        service->AddMessage({0, kAnna, kAnna, 0, false, false, "hello", "", 0, 0});
    }
};

// The account answer names another user than the one whose session is stored: that session is
// not this account's, so it ends and the user is asked to sign in again.
TEST_F(ControllerSession, AnAccountAnswerForAnotherUserEndsTheSession)
{
    StoreSession(kSelf + 1, UnixNow(), 0);
    ASSERT_TRUE(Reopen());
    ASSERT_TRUE(RunUntil([&] { return Window().SignBoxPage() == 3; }));
    ASSERT_TRUE(handlePostedMessages());
    ASSERT_TRUE(AllAnswered());
    EXPECT_FALSE(VeltoWork.SessionReady);
    EXPECT_TRUE(VeltoOpts->Opts.AccessToken.Value.isEmpty());
    EXPECT_EQ(Window().accountReady, 0);
    EXPECT_EQ(service->CountOf("execute.getAccInfo"), 1u);
}

// The account answer names another user while a message is on its way and another waits behind
// it: the session ends as a log-off ends it. What was queued never goes out with the old token,
// both messages fail and wait for the user instead of keeping their conversation busy, and the
// list of the store the other account filled is emptied behind the sign box.
TEST_F(ControllerSession, ASessionDroppedForAnotherUserEndsAsALogOffDoes)
{
    SignInAndSync();
    ASSERT_GT(Window().DialogList().ConversationCount(), 0u);
    service->InjectFault("execute.sendMsg", ServiceFault::Delayed());
    ClientVK->SendQueue->AddMessage(kAnna, QStringLiteral("on its way"), false, nullptr);
    ClientVK->SendQueue->AddMessage(kAnna, QStringLiteral("behind it"), false, nullptr);
    ASSERT_TRUE(RunUntil([&] { return service->LateAnswers() == 1; }));
    TMethodsVK::UsersGet(QString::number(kAnna), 301, 30);
    ASSERT_GT(HttpsMan->QueuedCount(), 0u);

    service->SetAccount({kSelf + 1, "Other", "User", "", 1}, kLogin, kPassword, kToken);
    Controller().StartSession();
    ASSERT_TRUE(RunUntil([&] { return Window().SignBoxPage() == 3; }));
    EXPECT_FALSE(VeltoWork.SessionReady);
    EXPECT_EQ(HttpsMan->QueuedCount(), 0u);
    EXPECT_FALSE(LongPoll->Running());
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM mqueue")), 2);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM mqueue WHERE flags & %1 = 0")
                         .arg(kMsgFailed)),
              0);
    EXPECT_EQ(Window().DialogList().ConversationCount(), 0u);
    service->ReleaseLate();
}

// Calls made while no session is ready wait for it instead of failing against a service that
// is away; once the session runs each goes out once, however often it was asked for.
TEST_F(ControllerSession, CallsMadeBeforeTheSessionIsReadyGoOutOnceWhenItIs)
{
    SignInAndSync();
    service->Refuse();
    ASSERT_TRUE(Reopen());
    const size_t chats = service->CountOf("messages.getChat");
    const size_t online = service->CountOf("execute.getOnlineInfo");
    for (int i = 0; i < 2; ++i) {
        TMethodsVK::MessagesGetChat(QStringLiteral("7"), 300, 0);
        Exchanger->AddOnlineRequest(kAnna);
        Exchanger->FlushOnlineRequests(true);
    }
    ASSERT_TRUE(RunUntil([&] { return transportErrors.size() >= 2; }));
    EXPECT_EQ(transportErrors.size(), 2u) << "only the session's starts failed";
    EXPECT_EQ(HttpsMan->WaitingCount(), 2u);

    ASSERT_TRUE(service->Resume());
    ASSERT_TRUE(RunUntil([&] {
        return VeltoWork.SessionReady && service->CountOf("messages.getChat") > chats &&
               service->CountOf("execute.getOnlineInfo") > online;
    }));
    ASSERT_TRUE(RunUntil([&] { return service->HeldPolls() > 0; }));
    EXPECT_EQ(service->CountOf("messages.getChat") - chats, 1u);
    EXPECT_EQ(HttpsMan->WaitingCount(), 0u);
}

// The reads that waited go out beside the session's own start, and a service that refuses them
// then as too many requests gets each of them again: what they bring reaches the store, the
// caches and the window.
TEST_F(ControllerSession, WaitingReadsRefusedAsTooManyRequestsAreAskedAgain)
{
    constexpr int64_t kChat = 7;
    service->AddChat({kChat, "Reading circle", kSelf, {kSelf, kAnna, kBoris}, ""});
    service->SetOnline(kAnna, true);
    SignInAndSync();
    service->Refuse();
    ASSERT_TRUE(Reopen());
    TMethodsVK::MessagesGetChat(QString::number(kChat), 300, 0);
    TMethodsVK::MessagesGetHistory(kAnna, 0, 20);
    Exchanger->AddOnlineRequest(kAnna);
    Exchanger->FlushOnlineRequests(true);
    ASSERT_EQ(HttpsMan->WaitingCount(), 3u);
    const std::vector<const char *> reads = {"messages.getChat", "messages.getHistory",
                                             "execute.getOnlineInfo"};
    for (const char *method : reads)
        service->InjectFault(method, ServiceFault::Error(6));

    ASSERT_TRUE(service->Resume());
    const auto annaOnline = [] {
        TUserCacheItem item;
        return Exchanger->UserCache->TryGet(kAnna, item, false) && item.Online.Online;
    };
    TChatVK chat;
    EXPECT_TRUE(RunUntil([&] {
        return BaseSQL->GetChat(kChat, chat) && Window().histories > 0 && annaOnline();
    })) << "chat "
        << BaseSQL->GetChat(kChat, chat) << ", histories " << Window().histories << ", online "
        << annaOnline();
    EXPECT_EQ(std::count(serviceErrors.begin(), serviceErrors.end(), 6), 3);
    for (const char *method : reads)
        EXPECT_GE(service->CountOf(method), 2u) << method;
}

// The long poll starts from where the store stands: a stored position behind the service's
// catches up first, one in step (or none at all) polls at once. In every case the list shows the
// store from the start, and once the session runs it asks the service once for what lies below.
TEST_F(ControllerSession, TheLongPollStartsFromWhereTheStoreStands)
{
    SignInAndSync();
    const int64_t pts = service->Pts();
    struct Case {
        const char *Name;
        int64_t CurPts;
        size_t CatchUps;
    };
    for (const Case c :
         {Case{"nothing applied", 0, 0}, Case{"behind", pts - 1, 1}, Case{"in step", pts, 0}}) {
        SCOPED_TRACE(c.Name);
        VeltoOpts->SetCurPts(c.CurPts);
        const size_t pages = service->CountOf("execute.getDlgsMore");
        const size_t catchUps = service->CountOf("messages.getLongPollHistory");
        ASSERT_TRUE(Reopen());
        EXPECT_TRUE(Window().DialogsLoaded());
        ASSERT_TRUE(RunUntil([&] {
            return LongPoll->Running() && service->HeldPolls() > 0 &&
                   service->CountOf("execute.getDlgsMore") > pages;
        }));
        EXPECT_EQ(service->CountOf("execute.getDlgsMore") - pages, 1u);
        EXPECT_EQ(service->CountOf("messages.getLongPollHistory") - catchUps, c.CatchUps);
        EXPECT_EQ(VeltoOpts->Opts.CurPts.Value, pts);
    }
}

// Without a list that asks for its first page, a session with nothing applied yet polls at
// once.
TEST_F(ControllerSession, ASessionWithoutAConversationListStillPolls)
{
    StoreSession(kSelf, UnixNow(), 0);
    VeltoOpts->SetCurPts(0);
    withWindow = false;
    ASSERT_TRUE(Reopen());
    ASSERT_TRUE(RunUntil([&] { return LongPoll->Running() && service->HeldPolls() > 0; }));
    EXPECT_TRUE(VeltoWork.SessionReady);
    EXPECT_EQ(VeltoOpts->Opts.CurPts.Value, service->Pts());
    EXPECT_EQ(service->CountOf("execute.getDlgsMore"), 0u);
}

// A poll answered after the user logged off belongs to no session: it is dropped and polls
// nothing more.
TEST_F(ControllerSession, ALongPollAnswerAfterLogOffIsDroppedAndNotFollowed)
{
    SignInAndSync();
    SendToHostWnd(AC_LOGOFF, 0);
    EXPECT_FALSE(VeltoWork.SessionReady);
    const int64_t id =
        service->DeliverMessage({0, kAnna, kAnna, 0, false, true, "too late", "", 0, 0});
    ASSERT_TRUE(RunUntil([&] { return staleAnswers >= 1; }));
    const size_t polls = service->CountOf("a_check");
    // A poll that followed the dropped answer would have gone out as it was dropped.
    ASSERT_TRUE(AllAnswered());
    EXPECT_EQ(service->CountOf("a_check"), polls);
    TMessageVK msg;
    EXPECT_FALSE(BaseSQL->GetMessage(id, msg, false, false));
    EXPECT_TRUE(Window().newMessages.empty());
}

// The session is ready only once an account answer named the account. Until then neither a page
// of the list nor the catch-up starts the long poll, not even when an answer whose account part
// failed gave a server and its key, and the reconnect that asks again is pending: the poll and
// the presence would go out for a session the program does not know to be this account's.
TEST_F(ControllerSession, NothingButAReadySessionStartsTheLongPoll)
{
    VeltoOpts->SetShowPresence(true);
    service->InjectFault("execute.getAccInfo", Edited({{{"ac"}, "false"}}), kEveryTime);
    SignIn();
    ASSERT_TRUE(RunUntil([&] { return AnswersTo("execute.getAccInfo") > 0; }));
    ASSERT_TRUE(AllAnswered());
    ASSERT_FALSE(VeltoWork.SessionReady);
    ASSERT_TRUE(TLongPoll::HasServer());
    ASSERT_FALSE(VeltoOpts->Opts.AccessToken.Value.isEmpty());
    ASSERT_FALSE(LongPoll->Running());
    for (const auto &[name, arrived] :
         {std::pair<const char *, std::function<void()>>{"a page of the list",
                                                         [&] { Controller().ClientDlgsMore(); }},
          std::pair<const char *, std::function<void()>>{
              "the catch-up", [&] { Controller().ClientLongPollHistory(); }}}) {
        SCOPED_TRACE(name);
        arrived();
        EXPECT_FALSE(LongPoll->Running());
        ASSERT_TRUE(AllAnswered());
        EXPECT_EQ(service->CountOf("a_check"), 0u);
        EXPECT_EQ(service->CountOf("account.setOnline"), 0u);
    }
}

// A poll key is told apart from an older one exactly, not by its beginning.
TEST_F(ControllerSession, ALongPollAnswerCountsOnlyForItsOwnKey)
{
    SignInAndSync();
    const QString key = AccData.LongPollSrv.Key;
    const int64_t ts = AccData.LongPollSrv.Ts;
    const QByteArray body = QByteArrayLiteral(R"({"ts":)") + QByteArray::number(ts + 5) +
                            QByteArrayLiteral(R"(,"updates":[]})");
    for (const QString &other : {key + QStringLiteral("0"), key.left(key.size() - 1)}) {
        TRequestInfo req;
        req.Url = QStringLiteral("https://lp.vk.com/im7?act=a_check&key=") + other +
                  QStringLiteral("&ts=1&wait=25&mode=234&version=1");
        Controller().HttpsLongPollDone(body, THttpsError(), req);
        EXPECT_EQ(AccData.LongPollSrv.Ts, ts) << other.toStdString();
    }
    TRequestInfo own;
    own.Url = QStringLiteral("https://lp.vk.com/im7?act=a_check&key=") + key +
              QStringLiteral("&ts=1&wait=25&mode=234&version=1");
    Controller().HttpsLongPollDone(body, THttpsError(), own);
    EXPECT_EQ(AccData.LongPollSrv.Ts, ts + 5);
}

// Signing in again empties the cache, but the messages the user wrote and the service has not
// taken stay for that same user; another user's sign-in does not inherit them.
TEST_F(ControllerSession, ASignInOfTheSameUserKeepsTheUnsentMessages)
{
    struct Case {
        const char *Name;
        int64_t NextUser;
        bool Kept;
    };
    for (const Case c : {Case{"same user", kSelf, true}, Case{"another user", kSelf + 50, false}}) {
        SCOPED_TRACE(c.Name);
        service->SetAccount({kSelf, "Anna", "Self", "", 1}, kLogin, kPassword, kToken);
        SignInAndSync();
        service->InjectFault("execute.sendMsg", ServiceFault::Error(7));
        ClientVK->SendQueue->AddMessage(kAnna, QStringLiteral("keep me"), false, nullptr);
        ASSERT_TRUE(RunUntil([&] { return !Window().failedIds.empty(); }));
        const int64_t queued = Scalar(QStringLiteral("SELECT COUNT(*) FROM mqueue"));
        ASSERT_GE(queued, 1);

        SendToHostWnd(AC_LOGOFF, 0);
        service->SetAccount({c.NextUser, "Next", "User", "", 1}, kLogin, kPassword, kToken);
        Window().accountReady = 0;
        SignIn();
        ASSERT_TRUE(RunUntil([&] { return Window().accountReady == 1; }));
        EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM mqueue")), c.Kept ? queued : 0);
        ASSERT_TRUE(Reopen());
        VeltoOpts->Logout();
        ASSERT_TRUE(Reopen());
    }
}

// While it lives, the first statement that reads the settings fails, as a read of a failing
// disk does; the statements before and after it run.
class OneFailedSettingsRead
{
public:
    OneFailedSettingsRead() { sqlite3_set_authorizer(handle(), check, this); }
    ~OneFailedSettingsRead() { sqlite3_set_authorizer(handle(), nullptr, nullptr); }
    OneFailedSettingsRead(const OneFailedSettingsRead &) = delete;
    OneFailedSettingsRead &operator=(const OneFailedSettingsRead &) = delete;
    bool failed() const { return failed_ != 0; }

private:
    static sqlite3 *handle() { return BaseSQL->Connection.handle(); }
    static int check(void *self, int action, const char *table, const char *, const char *,
                     const char *)
    {
        auto &read = *static_cast<OneFailedSettingsRead *>(self);
        if (action == SQLITE_SELECT)
            ++read.statement_;
        if (action != SQLITE_READ || !table || std::string(table) != "settings")
            return SQLITE_OK;
        if (read.failed_ == 0)
            read.failed_ = read.statement_;
        return read.failed_ == read.statement_ ? SQLITE_DENY : SQLITE_OK;
    }

    int statement_ = 0;
    int failed_ = 0;
};

// The same user signs in again while the look at whose the store is fails: the store is not
// taken for another user's, so the messages not yet sent and the read marks on their way stay;
// the session starts once the store answers.
TEST_F(ControllerSession, ASignInWhoseStoreOwnerCannotBeReadKeepsTheUnsentMessages)
{
    SignInAndSync();
    service->InjectFault("execute.sendMsg", ServiceFault::Error(7));
    ClientVK->SendQueue->AddMessage(kAnna, QStringLiteral("keep me"), false, nullptr);
    ASSERT_TRUE(RunUntil([&] { return !Window().failedIds.empty(); }));
    const int64_t queued = Scalar(QStringLiteral("SELECT COUNT(*) FROM mqueue"));
    ASSERT_GE(queued, 1);
    const QString marks = QStringLiteral("%1:77").arg(kAnna);
    ASSERT_TRUE(BaseSQL->WriteString(QStringLiteral("ReadMarks"), marks));

    SendToHostWnd(AC_LOGOFF, 0);
    StoreSession(kSelf, UnixNow(), 0);
    VeltoOpts->Save();
    ASSERT_FALSE(VeltoOpts->IsModified());
    Window().accountReady = 0;
    {
        OneFailedSettingsRead failed;
        SendToHostWnd(AC_STARTSESSION, 0);
        ASSERT_TRUE(failed.failed());
    }
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM mqueue")), queued);
    EXPECT_EQ(BaseSQL->ReadString(QStringLiteral("ReadMarks"), QString()), marks);
    // The reset made once the owner is read keeps them for the same user.
    ASSERT_TRUE(RunUntil([&] { return Window().accountReady == 1; }));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM mqueue")), queued);
}

// The account is switched while the first list of the old one is still on its way, and it
// arrives once the new account's session runs: it is dropped unread, and the new account gets
// its own list and its live updates, with nothing of the old account in the store.
TEST_F(ControllerSession, AnAnswerForTheAccountBeforeASwitchIsNotStoredForTheNext)
{
    constexpr int64_t kOther = 300;
    constexpr int64_t kBoris = 301;
    stallSec = 30; // the old list is held back longer than a stall is allowed
    ASSERT_TRUE(Reopen());
    service->InjectFault("execute.getDlgsMore", ServiceFault::Delayed());
    SignIn();
    ASSERT_TRUE(RunUntil([&] { return service->LateAnswers() == 1; }));

    SwitchAccount(false);
    service->SetAccount({kOther, "Olga", "Other", "", 1}, "+79007654321", "other pass",
                        "other-token");
    service->ForgetConversations();
    service->AddUser({kBoris, "Boris", "Ivanov", "", 2});
    service->AddMessage({0, kBoris, kBoris, 0, false, false, "hi Olga", "", 0, 0});
    SignInAs(QStringLiteral("+79007654321"), QStringLiteral("other pass"));
    ASSERT_TRUE(RunUntil([&] { return VeltoWork.SessionReady && AccData.User.Id == kOther; }));
    service->ReleaseLate();
    const auto listAnswers = [&] {
        return std::count_if(methodResults.begin(), methodResults.end(),
                             [](const auto &result) { return result.first == 201; });
    };
    ASSERT_TRUE(RunUntil(
        [&] { return listAnswers() >= 2 && Window().ListShown() && service->HeldPolls() > 0; }));
    EXPECT_TRUE(VeltoWork.SessionReady);
    EXPECT_EQ(AccData.User.Id, kOther);
    EXPECT_TRUE(LongPoll->Running());
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM messages WHERE peer_id = %1").arg(kAnna)),
              0);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM users WHERE user_id = %1").arg(kAnna)),
              0);
    EXPECT_EQ(
        Scalar(QStringLiteral("SELECT COUNT(*) FROM messages WHERE peer_id = %1").arg(kBoris)), 1);
    // Every call after the switch went out with the new account's token.
    for (const ServiceCall &call : service->Calls()) {
        if (call.Endpoint == "method" && call.Has("access_token") &&
            call.Param("access_token") != kToken) {
            EXPECT_EQ(call.Param("access_token"), "other-token") << call.Method;
        }
    }

    const int64_t live =
        service->DeliverMessage({0, kBoris, kBoris, 0, false, true, "are you there?", "", 0, 0});
    ASSERT_TRUE(RunUntil([&] {
        return std::find(Window().newMessages.begin(), Window().newMessages.end(), live) !=
               Window().newMessages.end();
    }));
}

// Switching the account with the settings reset leaves nothing of the old one: the session,
// the options, the cache, the downloaded pictures and the temporary files.
TEST_F(ControllerSession, SwitchingTheAccountWithResetLeavesNothingBehind)
{
    SignInAndSync();
    VeltoOpts->SetTextSize(2);
    const QString photo = GetPhotosDir() + QStringLiteral("/avatar.jpg");
    const QString temp = GetTempDir() + QStringLiteral("/upload.tmp");
    for (const QString &path : {photo, temp}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    Window().toMain.clear();
    SendToHostWnd(AC_SWITCHACCOUNT, 1);
    EXPECT_EQ(Window().SignBoxPage(), 1);
    EXPECT_FALSE(VeltoWork.SessionReady);
    EXPECT_FALSE(LongPoll->Running());
    EXPECT_TRUE(VeltoOpts->Opts.AccessToken.Value.isEmpty());
    EXPECT_EQ(VeltoOpts->Opts.TextSize.Value, 0);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM messages")), 0);
    EXPECT_FALSE(QFile::exists(photo));
    EXPECT_FALSE(QFile::exists(temp));
}

// Started again while the service is out of reach, the program shows the stored conversations
// and the user's own picture before anything could answer; the failed starts are the session's
// alone (nothing else is asked without it); once the service is back the session starts, asks
// for what the shown list lacked and the long poll brings new messages.
TEST_F(ControllerSession, TheStoredListShowsAtOnceAndTheSessionTakesOverWhenTheServiceReturns)
{
    service->AddPicture("self", PictureOf("JPG", 100, 100, 0xFF2060C0).toStdString());
    service->SetAccount({kSelf, "Anna", "Self", kPics + "self", 1}, kLogin, kPassword, kToken);
    SignInAndSync();
    ASSERT_TRUE(RunUntil([&] { return AccData.OwnAvatar != nullptr; }));
    const size_t stored = Window().DialogList().ConversationCount();
    ASSERT_GT(stored, 0u);

    service->Refuse();
    ASSERT_TRUE(Reopen());
    // No event ran since the start, so no answer came.
    EXPECT_TRUE(Window().DialogsLoaded());
    EXPECT_EQ(Window().DialogList().ConversationCount(), stored);
    EXPECT_TRUE(RunUntil([&] { return AccData.OwnAvatar != nullptr; }));
    ASSERT_TRUE(RunUntil([&] { return transportErrors.size() >= 2; }));
    EXPECT_EQ(transportErrors.size(), 2u);
    EXPECT_EQ(Controller().ReconnectAttempts, 2);
    EXPECT_EQ(Window().DialogList().ConversationCount(), stored);

    const size_t onlineAsked = service->CountOf("execute.getOnlineInfo");
    ASSERT_TRUE(service->Resume());
    ASSERT_TRUE(RunUntil([&] { return VeltoWork.SessionReady && service->HeldPolls() > 0; }));
    EXPECT_TRUE(RunUntil([&] { return service->CountOf("execute.getOnlineInfo") > onlineAsked; }));
    const int64_t id =
        service->DeliverMessage({0, kAnna, kAnna, UnixNow(), false, true, "back", "", 0, 0});
    EXPECT_TRUE(RunUntil([&] {
        return std::count(Window().newMessages.begin(), Window().newMessages.end(), id) == 1;
    }));
}

// Photos of the listed peers are downloaded once the session runs and become their avatars;
// peers without one keep the placeholder; an account switch stops the polling and forgets every
// picture, the own one too, and the service's note of new pictures starts polling again.
TEST_F(ControllerSession, PhotosBecomeAvatarsAndAnAccountSwitchForgetsThem)
{
    service->AddPicture("anna", PictureOf("JPG", 100, 100, 0xFFC02020).toStdString());
    service->AddPicture("self", PictureOf("JPG", 100, 100, 0xFF2060C0).toStdString());
    service->SetAccount({kSelf, "Anna", "Self", kPics + "self", 1}, kLogin, kPassword, kToken);
    service->AddUser({kAnna, "Anna", "Petrova", kPics + "anna", 1});
    service->AddUser({kBoris, "Boris", "Ivanov", "", 2});
    service->AddMessage({0, kBoris, kBoris, 0, false, false, "hi", "", 0, 0});
    ASSERT_NE(VeltoAvatars, nullptr);
    SignInAndSync();
    ASSERT_TRUE(RunUntil([&] {
        return VeltoAvatars->FindAvatar(kAnna) != nullptr && AccData.OwnAvatar != nullptr;
    }));
    EXPECT_EQ(VeltoAvatars->FindAvatar(kBoris), nullptr);
    EXPECT_TRUE(MultiTimers->IsEnabled(VeltoAvatars->PollTimer()));

    SendToHostWnd(AC_SWITCHACCOUNT, 0);
    EXPECT_FALSE(MultiTimers->IsEnabled(VeltoAvatars->PollTimer()));
    EXPECT_EQ(VeltoAvatars->FindAvatar(kAnna), nullptr);
    EXPECT_EQ(VeltoAvatars->FindAvatar(kSelf), nullptr);
    EXPECT_EQ(AccData.OwnAvatar, nullptr);
    SendToHostWnd(AC_RELOADAVATARS, 0);
    EXPECT_TRUE(MultiTimers->IsEnabled(VeltoAvatars->PollTimer()));
}

} // namespace
} // namespace torva::test

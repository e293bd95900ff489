#include "core_fixture.h"

#include "foundation/vk_constants.h"

#include <QFile>

#include <algorithm>

namespace torva::test
{
namespace
{

constexpr int64_t kAnna = 201;
constexpr int64_t kBoris = 202;
constexpr int64_t kClub = -301;
constexpr int64_t kChatId = 7;
constexpr int64_t kChatPeer = ServiceDouble::kChatBase + kChatId;

class SessionRoad : public CoreFixture
{
protected:
    // Four conversations: a dialog, a community, a chat and another dialog, newest last.
    void SeedAccount()
    {
        service->AddUser({kAnna, "Anna", "Petrova", "https://sun1.userapi.com/pics/anna", 1});
        service->AddUser({kBoris, "Boris", "Ivanov", "", 2});
        service->AddUser({kClub, "Chess Club", "", "https://sun1.userapi.com/pics/club", 0});
        service->AddChat({kChatId, "Weekend plans", kAnna, {kSelf, kAnna, kBoris}, ""});
        service->AddMessage({0, kAnna, kAnna, 0, false, false, "hello from anna", "", 0, 0});
        service->AddMessage({0, kAnna, 0, 0, true, false, "hi anna", "", 0, 0});
        service->AddMessage({0, kClub, kClub, 0, false, true, "club news", "", 0, 0});
        service->AddMessage(
            {0, kChatPeer, kBoris, 0, false, true, "who brings the tent?", "", 0, 0});
        service->AddMessage({0, kBoris, kBoris, 0, false, true, "call me", "", 0, 0});
        service->MutePeer(kChatPeer, -1, true);
    }

    std::vector<TDialogVK> StoredDialogs()
    {
        std::vector<TDialogVK> list;
        BaseSQL->LoadDialogs(&list, 0, 100);
        return list;
    }
};

TEST_F(SessionRoad, PasswordSignInStoresTheSessionTheAccountAndTheConversationList)
{
    SeedAccount();
    SignInAndSync();

    // The session and the account.
    EXPECT_EQ(VeltoOpts->Opts.AccessToken.Value, QString::fromLatin1(kToken));
    EXPECT_EQ(VeltoOpts->Opts.UserId.Value, kSelf);
    EXPECT_EQ(AccData.User.Id, kSelf);
    EXPECT_EQ(AccData.User.FirstName, QStringLiteral("Anna"));
    EXPECT_TRUE(VeltoWork.SessionReady);
    EXPECT_EQ(AccData.LongPollSrv.Key, QString::fromStdString(service->LongPollKey()));
    EXPECT_EQ(AccData.LongPollSrv.Server, QStringLiteral("lp.vk.com/im7"));
    EXPECT_EQ(VeltoOpts->Opts.CurPts.Value, service->Pts());

    // The road the requests took, each call signed with the token it was granted.
    const std::vector<ServiceCall> calls = service->Calls();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0].Endpoint, "token");
    EXPECT_EQ(calls[0].Param("grant_type"), "password");
    EXPECT_EQ(calls[0].Param("username"), kLogin);
    EXPECT_EQ(calls[0].Param("password"), kPassword);
    EXPECT_EQ(calls[1].Method, "execute.getAccInfo");
    EXPECT_EQ(calls[2].Method, "execute.getDlgsMore");
    EXPECT_EQ(calls[2].Param("count"), "30");
    for (size_t i = 1; i <= 2; ++i)
        EXPECT_EQ(calls[i].Param("access_token"), kToken) << calls[i].Method;
    const std::vector<ServiceCall> polls = service->CallsOf("a_check");
    ASSERT_FALSE(polls.empty());
    EXPECT_EQ(polls[0].Param("key"), service->LongPollKey());
    EXPECT_EQ(polls[0].Param("ts"), std::to_string(service->LongPollTs()));

    // The conversation list, newest first, with its peers.
    const std::vector<TDialogVK> dialogs = StoredDialogs();
    ASSERT_EQ(dialogs.size(), 4u);
    EXPECT_EQ(dialogs[0].PeerId, kBoris);
    EXPECT_EQ(dialogs[0].MsgId, 5);
    EXPECT_EQ(dialogs[1].PeerId, kChatPeer);
    EXPECT_EQ(dialogs[2].PeerId, kClub);
    EXPECT_EQ(dialogs[3].PeerId, kAnna);
    EXPECT_EQ(dialogs[3].MsgId, 2);
    EXPECT_EQ(dialogs[3].Body, QStringLiteral("hi anna"));

    TUserVK user;
    ASSERT_TRUE(BaseSQL->GetUser(kAnna, user));
    EXPECT_EQ(user.LastName, QStringLiteral("Petrova"));
    ASSERT_TRUE(BaseSQL->GetUser(kClub, user));
    EXPECT_EQ(user.FirstName, QStringLiteral("Chess Club"));
    TChatVK chat;
    ASSERT_TRUE(BaseSQL->GetChat(kChatId, chat));
    EXPECT_EQ(chat.Title, QStringLiteral("Weekend plans"));
    TMessageVK msg;
    ASSERT_TRUE(BaseSQL->GetMessage(4, msg, false, false));
    EXPECT_EQ(msg.UserId, kBoris);
    EXPECT_EQ(msg.ChatId, kChatId);
    EXPECT_EQ(msg.Body, QStringLiteral("who brings the tent?"));

    // The account's mute list reaches the cache the views ask.
    TSilenceCacheItem mute;
    EXPECT_TRUE(RunUntil([&] { return Exchanger->SilenceCache->TryGet(kChatPeer, mute); }));
    EXPECT_EQ(mute.DisabledUntil, TSilenceCache::kForever);
    EXPECT_TRUE(mute.Sound);
}

// Error 5 and 17 end the session; 6 and 14 leave it as it is.
TEST_F(SessionRoad, ServiceErrorsOfAnApiCallEndTheSessionOnlyWhenTheyMust)
{
    SeedAccount();
    SignInAndSync();
    struct Case {
        int Code;
        bool SignsOut;
        int Page;
    };
    for (const Case c :
         {Case{6, false, 0}, Case{14, false, 0}, Case{17, true, 5}, Case{5, true, 3}}) {
        SCOPED_TRACE(c.Code);
        serviceErrors.clear();
        Window().toMain.clear();
        service->InjectFault("execute.getSilence",
                             ServiceFault::Error(c.Code, "https://m.vk.com/login?act=validate"));
        TMethodsVK::ExecuteGetSilence();
        ASSERT_TRUE(RunUntil([&] { return !serviceErrors.empty(); }));
        EXPECT_EQ(serviceErrors, std::vector<int32_t>{c.Code});
        EXPECT_EQ(VeltoWork.SessionReady, !c.SignsOut);
        EXPECT_NE(LongPoll->Running(), c.SignsOut);
        EXPECT_EQ(AccData.LongPollSrv.Key.isEmpty(), c.SignsOut);
        EXPECT_EQ(Window().SignBoxPage(), c.Page);
        if (c.Code == 17) {
            EXPECT_EQ(AccData.ValidationUrl, QStringLiteral("https://m.vk.com/login?act=validate"));
        }
        if (c.SignsOut) {
            // Signing in again starts the session anew.
            SignIn();
            ASSERT_TRUE(RunUntil([&] { return VeltoWork.SessionReady && LongPoll->Running(); }));
        }
    }
}

// A revoked token is noticed at the next call, which signs out and stops polling.
TEST_F(SessionRoad, ARevokedTokenSignsOut)
{
    SeedAccount();
    SignInAndSync();
    service->RevokeToken();
    TMethodsVK::ExecuteGetSilence();
    ASSERT_TRUE(RunUntil([&] { return !VeltoWork.SessionReady; }));
    EXPECT_EQ(serviceErrors, std::vector<int32_t>{5});
    EXPECT_FALSE(LongPoll->Running());
    EXPECT_EQ(Window().SignBoxPage(), 3);
    // Nothing more goes out for the ended session. Pictures the synced list asked for may still
    // come: they are public and carry no token.
    const auto sessionCalls = [&] {
        std::vector<std::string> calls;
        for (const ServiceCall &call : service->Calls()) {
            if (call.Endpoint != "picture")
                calls.push_back(call.Endpoint + " " + call.Method);
        }
        return calls;
    };
    const std::vector<std::string> before = sessionCalls();
    ASSERT_TRUE(AllAnswered());
    EXPECT_EQ(sessionCalls(), before);
}

// Messages that arrived while the program was not running are caught up at the next start from
// the stored position, without asking for the conversation list again.
TEST_F(SessionRoad, TheNextRunCatchesUpFromTheStoredPosition)
{
    SeedAccount();
    SignInAndSync();
    const int64_t before = VeltoOpts->Opts.CurPts.Value;
    DestroyCore();

    const int64_t first =
        service->AddMessage({0, kAnna, kAnna, 0, false, true, "while you were away", "", 0, 0});
    const int64_t second =
        service->AddMessage({0, kChatPeer, kAnna, 0, false, true, "tent is sorted", "", 0, 0});
    // The list may go on past what is stored (the store does not know that the list ends
    // there), but it never starts from its top again.
    const auto pagesFromTheTop = [&] {
        const std::vector<ServiceCall> pages = service->CallsOf("execute.getDlgsMore");
        return std::count_if(pages.begin(), pages.end(), [](const ServiceCall &page) {
            return page.Param("start_message_id") == "0";
        });
    };
    const auto fromTheTopBefore = pagesFromTheTop();
    // The stored session is resumed at start.
    ASSERT_TRUE(CreateCore());
    ASSERT_TRUE(RunUntil([&] { return LongPoll->Running() && service->HeldPolls() > 0; }));

    const std::vector<ServiceCall> catchUp = service->CallsOf("messages.getLongPollHistory");
    ASSERT_EQ(catchUp.size(), 1u);
    EXPECT_EQ(catchUp[0].Param("pts"), std::to_string(before));
    EXPECT_EQ(pagesFromTheTop(), fromTheTopBefore);
    EXPECT_EQ(VeltoOpts->Opts.CurPts.Value, service->Pts());
    TMessageVK msg;
    ASSERT_TRUE(BaseSQL->GetMessage(first, msg, false, false));
    EXPECT_EQ(msg.Body, QStringLiteral("while you were away"));
    msg = TMessageVK();
    ASSERT_TRUE(BaseSQL->GetMessage(second, msg, false, false));
    EXPECT_EQ(msg.ChatId, kChatId);
    TLatestVK latest;
    ASSERT_TRUE(BaseSQL->GetLatest(kChatPeer, latest));
    EXPECT_EQ(latest.MsgId, second);
    EXPECT_NE(std::find(Window().toMain.begin(), Window().toMain.end(),
                        std::pair<uint32_t, uint64_t>(AM_DIALOGSLOADING, 0)),
              Window().toMain.end());
}

// The profile after a run: the same key opens it again with what was synced, and the file on
// disk gives away no message text.
TEST_F(SessionRoad, TheProfileReopensWithWhatWasSyncedAndHoldsNoReadableText)
{
    SeedAccount();
    SignInAndSync();
    const std::vector<TDialogVK> before = StoredDialogs();
    ASSERT_EQ(before.size(), 4u);

    ASSERT_TRUE(Reopen());
    EXPECT_EQ(VeltoOpts->Opts.AccessToken.Value, QString::fromLatin1(kToken));
    EXPECT_EQ(VeltoOpts->Opts.UserId.Value, kSelf);
    EXPECT_EQ(VeltoOpts->Opts.CurPts.Value, service->Pts());
    EXPECT_EQ(StoredDialogs(), before);
    TUserVK user;
    ASSERT_TRUE(BaseSQL->GetUser(kBoris, user));
    EXPECT_EQ(user.FirstName, QStringLiteral("Boris"));
    const QString path = BaseSQL->DatabasePath();
    DestroyCore();

    // The database and every file the store left beside it: journals hold pages too. Only the
    // engine's 16-byte magic stays plain; the schema's text must not show.
    EXPECT_TRUE(QFile::exists(path));
    const QFileInfoList files = QDir(ProfileFolder()).entryInfoList(QDir::Files);
    ASSERT_FALSE(files.isEmpty());
    for (const QFileInfo &info : files) {
        QFile file(info.filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        for (const char *text : {"who brings the tent?", "hello from anna", "Weekend plans",
                                 "Petrova", kToken, "CREATE TABLE"})
            EXPECT_FALSE(bytes.contains(text)) << text << " in " << info.fileName().toStdString();
    }
    ASSERT_TRUE(CreateCore());
}

// Another account must find nothing of the first in the profile: the switch empties every
// table but the settings, and the second account's session fills them anew.
TEST_F(SessionRoad, AnAccountSwitchWipesTheProfilesTables)
{
    SeedAccount();
    SignInAndSync();
    const char *const tables[] = {"users", "messages", "chats", "latest"};
    for (const char *table : tables)
        ASSERT_GT(BaseSQL->RowCount(table), 0) << table;
    const int32_t settings = BaseSQL->RowCount("settings");
    ASSERT_GT(settings, 0);

    SwitchAccount(false);
    for (const char *table :
         {"users", "names", "messages", "chats", "latest", "apps", "mqueue", "xdmsgs", "xdchats"})
        EXPECT_EQ(BaseSQL->RowCount(table), 0) << table;
    EXPECT_EQ(BaseSQL->RowCount("settings"), settings);
    EXPECT_FALSE(VeltoWork.SessionReady);
    EXPECT_TRUE(StoredDialogs().empty());

    constexpr int64_t kVera = 400;
    service->SetAccount({kVera, "Vera", "Second", "", 1}, "+79007654321", "second pw", "tok2");
    SignInAs(QStringLiteral("+79007654321"), QStringLiteral("second pw"));
    ASSERT_TRUE(RunUntil([&] { return VeltoWork.SessionReady && Window().ListShown(); }));
    EXPECT_EQ(AccData.User.Id, kVera);
    EXPECT_EQ(VeltoOpts->Opts.UserId.Value, kVera);
    EXPECT_EQ(VeltoOpts->Opts.AccessToken.Value, QStringLiteral("tok2"));
    EXPECT_FALSE(StoredDialogs().empty());
}

} // namespace
} // namespace torva::test

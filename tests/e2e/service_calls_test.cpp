#include "core_fixture.h"

#include "foundation/lang_strings.h"
#include "foundation/text_utils.h"

#include <QFile>
#include <QImage>

#include <algorithm>
#include <optional>
#include <string>

namespace torva::test
{
namespace
{

constexpr int64_t kAnna = 201;
constexpr int64_t kBoris = 202;
constexpr int64_t kChatId = 7;
constexpr int64_t kApp = 6000;

// The calls the client makes beyond the sign-in, the list and messages, each answered by the
// double with what it does to the account.
class ServiceCalls : public CoreFixture
{
protected:
    void SetUp() override
    {
        CoreFixture::SetUp();
        service->AddUser({kAnna, "Anna", "Petrova", "", 1});
        service->AddUser({kBoris, "Boris", "Ivanov", "", 2});
        service->AddChat({kChatId, "Book club", kSelf, {kSelf, kAnna}, ""});
        service->AddApp(kApp, "Chess");
        annaMessage = service->AddMessage({0, kAnna, kAnna, 0, false, false, "hello", "", 0, 0});
        service->AddMessage({0, kBoris, kBoris, 0, false, false, "hi", "", 0, 0});
    }

    // The service error of the first answer to the method id.
    int32_t Answer(int32_t methodId)
    {
        std::optional<int32_t> error;
        RunUntil([&] {
            const auto found =
                std::find_if(methodResults.begin(), methodResults.end(),
                             [&](const auto &result) { return result.first == methodId; });
            if (found != methodResults.end())
                error = found->second;
            return error.has_value();
        });
        return error.value_or(-1);
    }

    bool HasMessage(int64_t peerId, int64_t id) const
    {
        const std::vector<ServiceMessage> messages = service->MessagesOf(peerId);
        return std::any_of(messages.begin(), messages.end(),
                           [&](const ServiceMessage &m) { return m.Id == id; });
    }

    // A new picture file each time: the same file is not attached twice.
    QString NewPhoto()
    {
        QImage image(32, 24, QImage::Format_RGB32);
        image.fill(QColor(40, 120, 200));
        const QString path = dir_.filePath(QStringLiteral("p%1.png").arg(++photos_));
        return image.save(path, "PNG") ? path : QString();
    }

    // A new document each time.
    QString NewDocument()
    {
        QFile file(dir_.filePath(QStringLiteral("d%1.txt").arg(++photos_)));
        return file.open(QIODevice::WriteOnly) && file.write("minutes") == 7 ? file.fileName()
                                                                             : QString();
    }

    // Attaches a new picture to Anna's conversation; what shows that its state, as the strip
    // shows it, ended at state.
    std::function<bool()> AttachPhotoEndingAs(uint8_t state)
    {
        return AttachEndingAs(NewPhoto(), state);
    }

    std::function<bool()> AttachEndingAs(const QString &path, uint8_t state)
    {
        Exchanger->AttachMan->AddFiles(kAnna, {path});
        const int64_t id = Exchanger->AttachMan->LastAttachId();
        return [id, state] {
            const TPeerAttaches *peer = Exchanger->AttachMan->FindPeer(kAnna);
            if (!peer)
                return false;
            const auto attach = std::find_if(peer->Attaches.begin(), peer->Attaches.end(),
                                             [id](const TSendAttach &a) { return a.Id == id; });
            return attach != peer->Attaches.end() && attach->State == state;
        };
    }

    std::function<bool()> AlertShown()
    {
        const size_t before = Window().alerts.size();
        return [this, before] { return Window().alerts.size() == before + 1; };
    }

    size_t Sent(uint32_t msg)
    {
        const auto &toMain = Window().toMain;
        return size_t(std::count_if(toMain.begin(), toMain.end(),
                                    [msg](const auto &m) { return m.first == msg; }));
    }

    int64_t annaMessage = 0;

private:
    QTemporaryDir dir_;
    int photos_ = 0;
};

TEST_F(ServiceCalls, EveryCallIsAnsweredAndActsOnTheAccount)
{
    SignInAndSync();
    const auto members = [&] { return service->ChatMembers(kChatId); };

    service->SetOnline(kAnna, true);
    Exchanger->AddOnlineRequest(kAnna);
    Exchanger->FlushOnlineRequests(true);
    EXPECT_EQ(Answer(202), 0);

    service->SetCommunityMember(false);
    TMethodsVK::ExecuteJoin();
    EXPECT_EQ(Answer(206), 0);
    EXPECT_TRUE(service->CommunityMember());

    TMethodsVK::ExecuteGetVerInfo();
    EXPECT_EQ(Answer(205), 0);

    TMethodsVK::ExecuteSetSilence(kAnna, -1);
    EXPECT_EQ(Answer(209), 0);
    EXPECT_EQ(service->MutedUntil(kAnna), -1);

    Exchanger->AddDeleteRequest(annaMessage);
    Exchanger->FlushDeleteRequests();
    EXPECT_EQ(Answer(409), 0);
    EXPECT_FALSE(HasMessage(kAnna, annaMessage));
    TMethodsVK::MessagesRestore(annaMessage);
    EXPECT_EQ(Answer(410), 0);
    EXPECT_TRUE(HasMessage(kAnna, annaMessage));

    TMethodsVK::MessagesSearchDialogs(QStringLiteral("bor"), 1);
    EXPECT_EQ(Answer(411), 0);

    TMethodsVK::MessagesAddChatUser(kChatId, kBoris);
    EXPECT_EQ(Answer(412), 0);
    EXPECT_EQ(members(), (std::vector<int64_t>{kSelf, kAnna, kBoris}));
    TMethodsVK::MessagesRemoveChatUser(kChatId, kAnna);
    EXPECT_EQ(Answer(413), 0);
    EXPECT_EQ(members(), (std::vector<int64_t>{kSelf, kBoris}));

    Exchanger->AddAppRequest(kApp);
    Exchanger->FlushAppRequests();
    EXPECT_EQ(Answer(600), 0);

    TMethodsVK::VideoSave(kAnna, 1, QStringLiteral("clip"), false);
    EXPECT_EQ(Answer(801), 0);
    const std::vector<ServiceCall> saves = service->CallsOf("video.save");
    ASSERT_EQ(saves.size(), 1u);
    TMethodsVK::VideoGet(kAnna, 1, MediaIdStr(kSelf, 456239501, QStringLiteral("vk456239501")));
    EXPECT_EQ(Answer(800), 0);

    TMethodsVK::AudioGetUploadServer(kAnna, 2);
    EXPECT_EQ(Answer(900), 0);
    // A save that names no upload of the account is refused as the service refuses it.
    TMethodsVK::AudioSave(kAnna, 2, QStringLiteral("up99"), QStringLiteral("1"),
                          QStringLiteral("h"));
    EXPECT_EQ(Answer(901), 100);

    TMethodsVK::WallPost(QStringLiteral("try it"), QString());
    EXPECT_EQ(Answer(1100), 0);

    TMethodsVK::ExecuteDelDialog(kBoris);
    EXPECT_EQ(Answer(204), 0);
    EXPECT_TRUE(service->MessagesOf(kBoris).empty());
    TLatestVK latest;
    EXPECT_TRUE(RunUntil([&] { return !BaseSQL->GetLatest(kBoris, latest); }));

    // The code of a pending two-factor check is sent again; the call goes without the token.
    service->RequireTwoFactor("654321");
    TMethodsVK::AuthValidatePhone(QStringLiteral("2fa_") + QString::number(kSelf));
    EXPECT_EQ(Answer(1200), 0);

    EXPECT_EQ(std::count(serviceErrors.begin(), serviceErrors.end(), 3), 0);
}

// The service answers a call with something that is neither an error nor what the call answers
// with: an object without "response", or a "response" of another shape. What the user waits for
// ends all the same, as after a lost transfer: asked again, or given up with the usual word. A
// call that makes something is given up: the service answered, so it may have made it.
TEST_F(ServiceCalls, WhatTheUserWaitsForEndsWhateverShapeTheAnswerHas)
{
    SignInAndSync();
    const std::string noResponse = R"({"ok":1})";
    struct Row {
        const char *Name;
        const char *Method; // where the double gives the answer
        std::vector<std::string> Bodies;
        // Makes the call the way the program does and gives what shows its end.
        std::function<std::function<bool()>()> Start;
    };
    const std::vector<Row> rows = {
        {"the community joined from the sign box",
         "execute.join",
         {noResponse, R"({"response":{"joined":1}})"},
         [&] {
             const size_t offered = Sent(AM_SIGNBOXBUTTONS);
             TMethodsVK::ExecuteJoin();
             return std::function<bool()>(
                 [this, offered] { return Sent(AM_SIGNBOXBUTTONS) == offered + 1; });
         }},
        {"the code sent again from the code page",
         "auth.validatePhone",
         {noResponse, R"({"response":[1]})"},
         [&] {
             service->RequireTwoFactor("654321");
             const size_t before = Window().phoneChecks.size();
             TMethodsVK::AuthValidatePhone(QStringLiteral("2fa_") + QString::number(kSelf));
             return std::function<bool()>([this, before] {
                 return Window().phoneChecks.size() == before + 1 && Window().phoneChecks.back();
             });
         }},
        {"a search of the service",
         "messages.searchDialogs",
         {noResponse, R"({"response":{"count":0}})"},
         [&] {
             const int before = Window().searchFailures;
             TMethodsVK::MessagesSearchDialogs(QStringLiteral("bor"), 5);
             return std::function<bool()>(
                 [this, before] { return Window().searchFailures == before + 1; });
         }},
        {"an older page of a conversation",
         "messages.getHistory",
         {noResponse, R"({"response":[]})"},
         [&] {
             const int before = Window().histories;
             TMethodsVK::MessagesGetHistory(kAnna, 0, 20);
             return std::function<bool()>([this, before] { return Window().histories > before; });
         }},
        {"messages marked read",
         "messages.markAsRead",
         {noResponse},
         [&] {
             const int64_t id =
                 service->DeliverMessage({0, kAnna, kAnna, 0, false, true, "unread", "", 0, 0});
             Exchanger->AddReadRequest(id);
             VeltoWork.MsgPeer = kAnna;
             VeltoWork.MsgParam = id;
             SendToMainWnd(AM_MARKREAD, 0);
             Exchanger->FlushReadRequests(kAnna);
             return std::function<bool()>([this, id] {
                 const std::vector<ServiceMessage> messages = service->MessagesOf(kAnna);
                 return std::any_of(messages.begin(), messages.end(),
                                    [id](const auto &m) { return m.Id == id && !m.Unread; });
             });
         }},
        {"a photo's upload server",
         "photos.getMessagesUploadServer",
         {noResponse, R"({"response":1})"},
         [&] { return AttachPhotoEndingAs(kAttachReady); }},
        {"a photo's upload",
         "upload",
         {R"({"response":{"photo":"x","server":1,"hash":"h"}})"},
         [&] { return AttachPhotoEndingAs(kAttachFailed); }},
        {"a photo's save",
         "photos.saveMessagesPhoto",
         {noResponse, R"({"response":{"id":1}})"},
         [&] { return AttachPhotoEndingAs(kAttachFailed); }},
        {"a photo's save that saved nothing",
         "photos.saveMessagesPhoto",
         {R"({"response":[]})", R"({"response":[7]})"},
         [&] { return AttachPhotoEndingAs(kAttachFailed); }},
        {"a conversation deleted",
         "execute.delDialog",
         {noResponse, R"({"response":0})"},
         [&] {
             auto shown = AlertShown();
             TMethodsVK::ExecuteDelDialog(kBoris);
             return shown;
         }},
        {"a conversation muted",
         "execute.setSilence",
         {noResponse, R"({"response":1})"},
         [&] {
             auto shown = AlertShown();
             TMethodsVK::ExecuteSetSilence(kAnna, -1);
             return shown;
         }},
        {"messages deleted",
         "messages.delete",
         {noResponse},
         [&] {
             auto shown = AlertShown();
             Exchanger->AddDeleteRequest(annaMessage);
             Exchanger->FlushDeleteRequests();
             return shown;
         }},
        {"a message restored",
         "messages.restore",
         {noResponse},
         [&] {
             auto shown = AlertShown();
             TMethodsVK::MessagesRestore(annaMessage);
             return shown;
         }},
        {"a member added to a chat",
         "messages.addChatUser",
         {noResponse},
         [&] {
             auto shown = AlertShown();
             TMethodsVK::MessagesAddChatUser(kChatId, kBoris);
             return shown;
         }},
    };
    for (const Row &row : rows) {
        for (const std::string &body : row.Bodies) {
            SCOPED_TRACE(std::string(row.Name) + ", answered " + body);
            service->InjectFault(row.Method, ServiceFault::Answer(body));
            const std::function<bool()> ended = row.Start();
            EXPECT_TRUE(RunUntil(ended));
        }
    }
}

// A fetch the areas leave to a posted message goes out when the message is handled, which may be
// after the call that posted it returned, or after another posted message passed it on. The
// wait until all is answered, on which the checks that nothing more was asked stand, sees it
// asked and answered however it was posted.
TEST_F(ServiceCalls, WhatAPostedMessageAsksForIsAnsweredBeforeAllIsAnswered)
{
    SignInAndSync();
    ASSERT_TRUE(AllAnswered());
    // Passes a message on, to itself while its WParam counts passes left, then to the controller,
    // as the handlers of the main window pass on what the areas post.
    TargetHandle relayHandle = 0;
    const MessageTarget relay([&relayHandle](AppMessage &message) -> int64_t {
        if (message.WParam > 0)
            PostAppMessage(relayHandle, AppMessage{message.Msg, message.WParam - 1, 0, {}});
        else
            PostToHostWnd(message.Msg, 0);
        return 0;
    });
    relayHandle = relay.handle();
    struct Row {
        const char *Name;
        const char *Method; // the double's name of the fetch
        const char *Param;  // and its parameter naming what is fetched
        int64_t Id;
        uint32_t Message;
        uint64_t PassedOn; // how often the message is passed on before the controller has it
    };
    for (const Row &row :
         {Row{"a user", "users.get", "user_ids", kBoris, AC_FETCHUSERS, 0},
          Row{"an app", "apps.get", "app_ids", kApp, AC_FETCHAPPS, 0},
          Row{"a user, passed on", "users.get", "user_ids", kAnna, AC_FETCHUSERS, 3}}) {
        SCOPED_TRACE(row.Name);
        const size_t asked = service->CountOf(row.Method);
        const size_t answered = AnswersTo(row.Method);
        if (row.Message == AC_FETCHUSERS)
            Exchanger->AddUserRequest(row.Id);
        else
            Exchanger->AddAppRequest(row.Id);
        if (row.PassedOn > 0)
            ASSERT_TRUE(
                PostAppMessage(relay.handle(), AppMessage{row.Message, row.PassedOn - 1, 0, {}}));
        else
            PostToHostWnd(row.Message, 0);
        ASSERT_TRUE(AllAnswered());
        ASSERT_EQ(service->CountOf(row.Method), asked + 1);
        EXPECT_EQ(service->CallsOf(row.Method).back().Param(row.Param), std::to_string(row.Id));
        EXPECT_EQ(AnswersTo(row.Method), answered + 1);
    }
}

// The service carries out the recommendation, and the connection closes before its answer: the
// wall holds one post, and the user is told at once that the request failed.
TEST_F(ServiceCalls, ARecommendationWhoseAnswerIsLostIsPostedOnce)
{
    SignInAndSync();
    service->InjectFault("wall.post", ServiceFault::AnswerLost(), 3);
    const auto told = AlertShown();
    TMethodsVK::WallPost(QStringLiteral("try it"), QString());
    ASSERT_TRUE(RunUntil(told));
    // The handler that told the user is the one that would have sent it again.
    EXPECT_EQ(service->WallPosts(), 1);
    EXPECT_EQ(service->CountOf("wall.post"), 1u);
    ASSERT_FALSE(transportErrors.empty());
    EXPECT_EQ(Window().alerts.back(), LangMan->GetStringFmtDD(270, 1100, transportErrors.back()));
}

// Each call that makes something at the service, on the real road. When no connection could be
// made it goes again once the service is back, and is made once; when the service made it and
// the answer was lost, it is not sent again and fails where the user sees it.
TEST_F(ServiceCalls, ACallThatMakesSomethingIsSentAgainOnlyWhileItNeverLeft)
{
    SignInAndSync();
    struct Ends {
        std::function<bool()> Made;
        std::function<bool()> Failed;
    };
    struct Row {
        const char *Name;
        const char *Method; // the double's name of the call
        int32_t Tag;
        std::function<Ends()> Start;
        // The call follows an upload: the service goes when the upload is made, else before
        // the call.
        bool AfterUpload = false;
    };
    const auto attached = [this](std::function<QString()> file) {
        return [this, file] {
            const QString path = file();
            const auto made = AttachEndingAs(path, kAttachReady);
            const int64_t id = Exchanger->AttachMan->LastAttachId();
            return Ends{made, [id] {
                            const TPeerAttaches *peer = Exchanger->AttachMan->FindPeer(kAnna);
                            return peer && std::any_of(peer->Attaches.begin(), peer->Attaches.end(),
                                                       [id](const TSendAttach &a) {
                                                           return a.Id == id &&
                                                                  a.State == kAttachFailed;
                                                       });
                        }};
        };
    };
    const std::vector<Row> rows = {
        {"the recommendation", "wall.post", 1100,
         [this] {
             const size_t answers = methodResults.size();
             const auto told = AlertShown();
             TMethodsVK::WallPost(QStringLiteral("try it"), QString());
             const std::pair<int32_t, int32_t> posted(1100, 0);
             return Ends{[this, answers, posted] {
                             return std::find(methodResults.begin() + answers, methodResults.end(),
                                              posted) != methodResults.end();
                         },
                         told};
         }},
        {"the community joined from the sign box", "execute.join", 206,
         [this] {
             service->SetCommunityMember(false);
             const size_t signedIn = Sent(AM_SIGNEDIN);
             const size_t offered = Sent(AM_SIGNBOXBUTTONS);
             TMethodsVK::ExecuteJoin();
             return Ends{[this, signedIn] { return Sent(AM_SIGNEDIN) == signedIn + 1; },
                         [this, offered] { return Sent(AM_SIGNBOXBUTTONS) == offered + 1; }};
         }},
        {"the code sent again from the code page", "auth.validatePhone", 1200,
         [this] {
             service->RequireTwoFactor("654321");
             const size_t before = Window().phoneChecks.size();
             TMethodsVK::AuthValidatePhone(QStringLiteral("2fa_") + QString::number(kSelf));
             const auto ended = [this, before](bool failed) {
                 return Window().phoneChecks.size() == before + 1 &&
                        Window().phoneChecks.back() == failed;
             };
             return Ends{[ended] { return ended(false); }, [ended] { return ended(true); }};
         }},
        {"a photo's save", "photos.saveMessagesPhoto", 701, attached([this] { return NewPhoto(); }),
         true},
        {"a document's save", "docs.save", 1001, attached([this] { return NewDocument(); }), true},
    };
    const auto failuresOf = [this](int32_t tag) {
        return std::count(failedTransfers.begin(), failedTransfers.end(), tag);
    };
    for (const Row &row : rows) {
        {
            SCOPED_TRACE(std::string(row.Name) + ", no connection made");
            const size_t before = service->CountOf(row.Method);
            const auto failed = failuresOf(row.Tag);
            // The upload's answer waits, and goes out as the service goes: the save, a moment
            // later, finds it out of reach.
            if (row.AfterUpload)
                service->InjectFault("upload", ServiceFault::Delayed());
            else
                service->Refuse();
            const Ends ends = row.Start();
            if (row.AfterUpload) {
                ASSERT_TRUE(RunUntil([this] { return service->LateAnswers() == 1; }));
                service->Refuse();
            }
            ASSERT_TRUE(RunWithoutTicks([&] { return failuresOf(row.Tag) > failed; }));
            ASSERT_TRUE(service->Resume());
            EXPECT_TRUE(RunUntil(ends.Made));
            EXPECT_EQ(service->CountOf(row.Method), before + 1);
        }
        {
            SCOPED_TRACE(std::string(row.Name) + ", the answer lost");
            const size_t before = service->CountOf(row.Method);
            service->InjectFault(row.Method, ServiceFault::AnswerLost());
            const Ends ends = row.Start();
            EXPECT_TRUE(RunUntil(ends.Failed));
            EXPECT_EQ(service->CountOf(row.Method), before + 1);
        }
    }
    EXPECT_EQ(service->WallPosts(), 2);
}

} // namespace
} // namespace torva::test

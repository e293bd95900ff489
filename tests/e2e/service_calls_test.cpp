#include "core_fixture.h"

#include "foundation/text_utils.h"

#include <algorithm>
#include <optional>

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

    int64_t annaMessage = 0;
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

} // namespace
} // namespace torva::test

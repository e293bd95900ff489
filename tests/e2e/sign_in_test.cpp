#include "core_fixture.h"

#include <algorithm>

namespace torva::test
{
namespace
{

using SignInRoad = CoreFixture;

// The service may ask for a second factor or a captcha before it grants the token; the answers
// are read from the real endpoint's replies, and the retry with the answer signs in.
TEST_F(SignInRoad, SignInAnswersTwoFactorAndCaptchaChallenges)
{
    struct Case {
        const char *Name;
        std::function<void(ServiceDouble &)> Arm;
        int32_t Result;
        int32_t Validation;
        std::function<void(TAuthVK &, const TDirectAuth &)> Answer;
    };
    const std::vector<Case> cases = {
        {"two-factor", [](ServiceDouble &s) { s.RequireTwoFactor("123456"); }, 3, 2,
         [](TAuthVK &auth, const TDirectAuth &) {
             auth.RequestToken(QString::fromLatin1(kLogin), QString::fromLatin1(kPassword),
                               QStringLiteral("123456"), QString(), QString());
         }},
        {"captcha", [](ServiceDouble &s) { s.RequireCaptcha("4242", "xkcd"); }, 4, 0,
         [](TAuthVK &auth, const TDirectAuth &got) {
             auth.RequestToken(QString::fromLatin1(kLogin), QString::fromLatin1(kPassword),
                               QString(), QStringLiteral("xkcd"), got.CaptchaSid);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // A run without a stored session, which makes no request of its own.
        VeltoOpts->Logout();
        ASSERT_TRUE(Reopen());
        c.Arm(*service);

        SignIn();
        ASSERT_TRUE(RunUntil([&] { return Window().authAnswers == 1; }));
        EXPECT_EQ(Window().lastAuth.Result, c.Result);
        EXPECT_EQ(Window().lastAuth.Validation, c.Validation);
        EXPECT_TRUE(VeltoOpts->Opts.AccessToken.Value.isEmpty());
        if (c.Result == 3) {
            EXPECT_EQ(Window().lastAuth.PhoneMask, QStringLiteral("+7 *** *** ** 12"));
        } else {
            EXPECT_EQ(Window().lastAuth.CaptchaSid, QStringLiteral("4242"));
        }

        c.Answer(*ClientVK->Auth, Window().lastAuth);
        ASSERT_TRUE(RunUntil([&] { return Window().authAnswers == 2; }));
        EXPECT_EQ(Window().lastAuth.Result, 0);
        EXPECT_EQ(VeltoOpts->Opts.AccessToken.Value, QString::fromLatin1(kToken));
        ASSERT_TRUE(RunUntil([&] { return VeltoWork.SessionReady; }));
    }
}

TEST_F(SignInRoad, AWrongPasswordStoresNothing)
{
    ClientVK->Auth->RequestToken(QString::fromLatin1(kLogin), QStringLiteral("wrong"), QString(),
                                 QString(), QString());
    ASSERT_TRUE(RunUntil([&] { return Window().authAnswers == 1; }));
    EXPECT_EQ(Window().lastAuth.Result, 1);
    // The refusal is the page's to show, not a failed request.
    EXPECT_EQ(AccData.LastError.Code, 0);
    EXPECT_TRUE(VeltoOpts->Opts.AccessToken.Value.isEmpty());
    EXPECT_EQ(VeltoOpts->Opts.UserId.Value, 0);
    EXPECT_EQ(service->CountOf("execute.getAccInfo"), 0u);
}

// A certificate that fails the check stops the token request before the password leaves; once
// the user chose to go on, the held request is sent and the session starts over that connection.
TEST_F(SignInRoad, ACertificateFailureIsRefusedUntilTheUserAcceptsIt)
{
    TrustService = false;
    ASSERT_TRUE(Reopen());
    SignIn();
    ASSERT_TRUE(RunUntil([&] { return CertificateWarnings() == 1; }));
    EXPECT_TRUE(AccData.LastError.SslInfo.SslError);
    EXPECT_EQ(service->CountOf("token"), 0u);
    EXPECT_EQ(Window().authAnswers, 0);
    EXPECT_TRUE(VeltoOpts->Opts.AccessToken.Value.isEmpty());
    ASSERT_TRUE(VeltoWork.HeldRequest);

    CertificateAnswer(true);
    ASSERT_TRUE(RunUntil([&] { return VeltoWork.SessionReady && Window().ListShown(); }));
    EXPECT_EQ(service->CountOf("token"), 1u);
    EXPECT_EQ(Window().lastAuth.Result, 0);
    EXPECT_EQ(VeltoOpts->Opts.AccessToken.Value, QString::fromLatin1(kToken));
    EXPECT_EQ(CertificateWarnings(), 1);
}

// The token request carries the password and may spend a code the user typed: it goes again only
// while it never reached the service. Out of reach at the first try, it signs in once the service
// is back; carried out with its answer lost, the sign-in fails where the user sees it.
TEST_F(SignInRoad, TheTokenRequestIsSentAgainOnlyWhileItNeverLeft)
{
    AccData.LastError = THttpsError();
    service->Refuse();
    SignIn();
    ASSERT_TRUE(RunWithoutTicks([] { return AccData.LastError.Code != 0; }));
    ASSERT_TRUE(service->Resume());
    ASSERT_TRUE(RunUntil([&] { return VeltoWork.SessionReady; }));
    EXPECT_EQ(service->CountOf("token"), 1u);

    VeltoOpts->Logout();
    ASSERT_TRUE(Reopen());
    service->InjectFault("token", ServiceFault::AnswerLost(), 3);
    SignIn();
    const std::pair<uint32_t, uint64_t> failed(AM_SHOWSIGNBOX, 2);
    ASSERT_TRUE(RunUntil(
        [&] { return std::count(Window().toMain.begin(), Window().toMain.end(), failed) == 1; }));
    EXPECT_EQ(service->CountOf("token"), 2u);
    EXPECT_TRUE(VeltoOpts->Opts.AccessToken.Value.isEmpty());
}

} // namespace
} // namespace torva::test

#include "transport_fixture.h"

#include "foundation/paths.h"

#include <curl/curl.h>

#include <QFile>

#include <chrono>
#include <thread>

namespace
{

using torva::test::Completion;
using torva::test::HttpsTestServer;
using torva::test::TestCert;
using torva::test::TransportFixture;

class HttpsTransportTest : public TransportFixture
{
protected:
    void AddStatusRoutes()
    {
        server->Get(R"(/status/(\d+))", [](const httplib::Request &req, httplib::Response &res) {
            res.status = std::stoi(req.matches[1]);
            res.set_content("body " + std::string(req.matches[1]), "text/x-test");
        });
        server->Get(R"(/redirect/(\d+))", [](const httplib::Request &req, httplib::Response &res) {
            const int left = std::stoi(req.matches[1]);
            if (left == 0) {
                res.set_content("arrived", "text/plain");
                return;
            }
            res.status = 302;
            res.set_header("Location", "/redirect/" + std::to_string(left - 1));
        });
    }
};

struct StatusCase {
    const char *Path;
    int32_t Code;
    const char *ErrorText;
    const char *ContentType;
    const char *Body;
};

TEST_F(HttpsTransportTest, StatusesMapToCodesWithBodyAndContentType)
{
    AddStatusRoutes();
    StartAll();
    const StatusCase cases[] = {
        {"/status/200", 0, "", "text/x-test", "body 200"},
        {"/status/203", 0, "", "text/x-test", "body 203"},
        {"/status/401", 401, "", "text/x-test", "body 401"},
        {"/status/407", 407, "", "text/x-test", "body 407"},
        // Other failures keep the address and content type as they were, and name the reason.
        {"/status/404", 404, "Not Found", "", "body 404"},
        {"/status/500", 500, "Internal Server Error", "", "body 500"},
    };
    for (const StatusCase &c : cases) {
        const QString url = Url("m.vk.com", c.Path);
        ASSERT_TRUE(man->AddAuthRequest(kAuthTagValidationPage, url, {}, {}));
        const Completion done = Next();
        SCOPED_TRACE(c.Path);
        EXPECT_EQ(done.Kind, 'a');
        EXPECT_EQ(done.Error.Code, c.Code);
        EXPECT_EQ(done.Req.ErrorText, QLatin1String(c.ErrorText));
        EXPECT_EQ(done.Req.ContentType, QLatin1String(c.ContentType));
        EXPECT_EQ(done.Body, QByteArray(c.Body));
        EXPECT_EQ(done.Req.Url, url);
        EXPECT_TRUE(done.Req.OrigUrl.isEmpty());
        EXPECT_FALSE(done.Error.SslInfo.SslError);
    }
}

TEST_F(HttpsTransportTest, RedirectsEndAtTheFinalAddressAndStopAfterFive)
{
    AddStatusRoutes();
    StartAll();
    const QString five = Url("m.vk.com", "/redirect/5");
    ASSERT_TRUE(man->AddAuthRequest(kAuthTagValidationPage, five, {}, {}));
    Completion done = Next();
    EXPECT_EQ(done.Error.Code, 0);
    EXPECT_EQ(done.Body, "arrived");
    EXPECT_EQ(done.Req.Url, Url("m.vk.com", "/redirect/0"));
    EXPECT_EQ(done.Req.OrigUrl, five);

    const QString six = Url("m.vk.com", "/redirect/6");
    ASSERT_TRUE(man->AddAuthRequest(kAuthTagValidationPage, six, {}, {}));
    done = Next();
    EXPECT_EQ(done.Error.Code, CURLE_TOO_MANY_REDIRECTS);
    EXPECT_FALSE(done.Req.ErrorText.isEmpty());
    EXPECT_EQ(done.Req.Url, six);
    EXPECT_TRUE(done.Req.OrigUrl.isEmpty());
}

TEST_F(HttpsTransportTest, TransportFailuresCarryTheLibraryCodeAndText)
{
    // Nothing listens on the port the connections are sent to.
    int closedPort = 0;
    {
        HttpsTestServer probe(*Good);
        ASSERT_TRUE(probe.Start());
        closedPort = probe.Port();
    }
    StartManager(QStringLiteral("::127.0.0.1:") + QString::number(closedPort));
    ASSERT_TRUE(man->AddImageRequest(kImageAvatar, 1, Url("pp.userapi.com", "/a.png"), 0, 0));
    const Completion done = Next();
    EXPECT_EQ(done.Error.Code, CURLE_COULDNT_CONNECT);
    EXPECT_FALSE(done.Req.ErrorText.isEmpty());
    EXPECT_EQ(Transport->ErrorDescription(done.Error.Code),
              QString::fromUtf8(curl_easy_strerror(CURLE_COULDNT_CONNECT)));
}

} // namespace

namespace
{

enum class CertKind { Good, OtherHost, Expired, UnknownCa };

struct TrustCase {
    const char *Name;
    CertKind Kind;
    bool SslError;
    bool BadHost;
    const char *Chain;
};

class TrustStoreTest : public HttpsTransportTest, public ::testing::WithParamInterface<TrustCase>
{
protected:
    TestCert Certificate() const
    {
        const QStringList hosts = {QStringLiteral("api.vk.com"), QStringLiteral("oauth.vk.com"),
                                   QStringLiteral("m.vk.com"), QStringLiteral("lp.vk.com"),
                                   QStringLiteral("pp.userapi.com")};
        switch (GetParam().Kind) {
        case CertKind::Good:
            return *Good;
        case CertKind::OtherHost:
            return Ca->Issue(QStringLiteral("other.example"), {QStringLiteral("other.example")});
        case CertKind::Expired:
            return Ca->Issue(QStringLiteral("api.vk.com"), hosts, -10 * 86400, -86400);
        case CertKind::UnknownCa:
            return torva::test::TestCa(QStringLiteral("Stranger CA"))
                .Issue(QStringLiteral("api.vk.com"), hosts);
        }
        return {};
    }

    void SetUp() override
    {
        HttpsTransportTest::SetUp();
        server = std::make_unique<HttpsTestServer>(Certificate());
        const auto ok = [](const httplib::Request &, httplib::Response &res) {
            res.set_content("{\"response\":1}", "application/json");
        };
        server->Get("/pic", ok);
        server->Get("/page", ok);
        server->Get("/im", ok);
        server->Post("/token", ok);
        server->Post(R"(/method/.*)", ok);
    }

    void ExpectFindings(const Completion &done) const
    {
        EXPECT_EQ(done.Error.SslInfo.SslError, GetParam().SslError);
        EXPECT_EQ(done.Error.SslInfo.SslBadHost, GetParam().BadHost);
        EXPECT_EQ(done.Error.SslInfo.Chain, QString::fromUtf8(GetParam().Chain));
        EXPECT_FALSE(done.Error.SslInfo.SessionReused);
    }
};

TEST_P(TrustStoreTest, RequestsWithoutSecretsGoOnAndReportTheFindings)
{
    StartAll();
    ASSERT_TRUE(man->AddImageRequest(kImageAvatar, 1, Url("pp.userapi.com", "/pic"), 0, 0));
    Completion done = Next();
    EXPECT_EQ(done.Error.Code, 0);
    ExpectFindings(done);
    EXPECT_FALSE(done.Error.SslInfo.Aborted);

    // A page of the validation flow is no token request: it goes on as well.
    ASSERT_TRUE(man->AddAuthRequest(kAuthTagValidationPage, Url("m.vk.com", "/page"), {}, {}));
    done = Next();
    EXPECT_EQ(done.Error.Code, 0);
    ExpectFindings(done);
    EXPECT_EQ(server->RequestCount(), 2u);
}

TEST_P(TrustStoreTest, RequestsWithSecretsNeverReachAFailingServer)
{
    StartAll();
    options.AccessToken = QStringLiteral("secret-token");
    ASSERT_TRUE(man->AddAuthRequest(kAuthTagToken, Url("oauth.vk.com", "/token"), {},
                                    QStringLiteral("grant_type=password&password=pw")));
    ASSERT_TRUE(man->AddMethodRequest(201, QStringLiteral("&count=1"), true, 0, 0, 0));
    ASSERT_TRUE(
        man->AddLongPollRequest(QStringLiteral("lp.vk.com/im"), QStringLiteral("key"), 1, 25));
    std::vector<Completion> done = NextMany(3);
    std::sort(done.begin(), done.end(),
              [](const Completion &a, const Completion &b) { return a.Kind < b.Kind; });
    for (const Completion &c : done) {
        SCOPED_TRACE(c.Kind);
        ExpectFindings(c);
        EXPECT_EQ(c.Error.SslInfo.Aborted, GetParam().SslError);
        if (GetParam().SslError) {
            EXPECT_NE(c.Error.Code, 0);
            EXPECT_TRUE(c.Body.isEmpty());
        } else {
            EXPECT_EQ(c.Error.Code, 0);
        }
    }
    EXPECT_EQ(server->RequestCount(), GetParam().SslError ? 0u : 3u);
}

TEST_P(TrustStoreTest, TheUsersChoiceLetsTheTokenRequestThrough)
{
    StartAll();
    VeltoWork.IgnoreSslErrors = true;
    ASSERT_TRUE(man->AddAuthRequest(kAuthTagToken, Url("oauth.vk.com", "/token"), {},
                                    QStringLiteral("grant_type=password")));
    const Completion done = Next();
    EXPECT_EQ(done.Error.Code, 0);
    ExpectFindings(done);
    EXPECT_FALSE(done.Error.SslInfo.Aborted);
    EXPECT_EQ(done.Body, "{\"response\":1}");
}

INSTANTIATE_TEST_SUITE_P(Certificates, TrustStoreTest,
                         ::testing::Values(TrustCase{"Good", CertKind::Good, false, false, ""},
                                           TrustCase{"OtherHost", CertKind::OtherHost, true, true,
                                                     "0#other.example\r\n0#Torva Test Root CA\r\n"},
                                           TrustCase{"Expired", CertKind::Expired, true, false,
                                                     "10#api.vk.com\r\n0#Torva Test Root CA\r\n"},
                                           TrustCase{"UnknownCa", CertKind::UnknownCa, true, false,
                                                     "20#api.vk.com\r\n"}),
                         [](const auto &info) { return std::string(info.param.Name); });

} // namespace

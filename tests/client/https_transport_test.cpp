/*
 * Drives the HTTPS transport through its manager against a local TLS server, and checks both what
 * a completion reports and what the server recorded. A test puts routes on the server, starts
 * server and manager, queues requests through the manager's Add calls and collects results with
 * Next or NextMany. Connections are steered to a local port while the requests keep their public
 * host names, so certificate, cookie and redirect rules work on realistic addresses. Changes to
 * the options after the start apply to later requests, which several tests rely on. Two
 * parameterized suites repeat the same checks over certificate faults and proxy kinds.
 */
#include "transport_fixture.h"

#include "foundation/identity.h"
#include "foundation/paths.h"
#include "support/proxy_relay.h"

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
    // Tests call this before StartAll, so the routes exist when the first request arrives.
    void AddStatusRoutes()
    {
        // The number in the path becomes both the status and the end of the body: /status/404
        // answers 404 with "body 404". The unusual content type can't be mistaken for a default
        // one.
        server->Get(R"(/status/(\d+))", [](const httplib::Request &req, httplib::Response &res) {
            res.status = std::stoi(req.matches[1]);
            res.set_content("body " + std::string(req.matches[1]), "text/x-test");
        });
        // Counts down one step per answer, so the number in the path is the number of redirects
        // needed: /redirect/2 leads to /redirect/1, then to /redirect/0, which answers "arrived".
        server->Get(R"(/redirect/(\d+))", [](const httplib::Request &req, httplib::Response &res) {
            const int left = std::stoi(req.matches[1]);
            if (left == 0) {
                res.set_content("arrived", "text/plain");
                return;
            }
            res.status = 302;
            // The address is relative, so the whole chain stays on the host first asked.
            res.set_header("Location", "/redirect/" + std::to_string(left - 1));
        });
    }
};

// Path is the input and the other fields are what the completion must show. An empty text also
// matches a null QString, as Qt compares the two as equal.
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
    // Three groups: 200 and 203 both count as success and give code 0; 401 and 407 keep their
    // number and content type but get no error text; the rest get the reason text and lose the
    // content type. The body is delivered in all of them.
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
        // A request the manager refuses would yield no completion, so the test stops here rather
        // than go on to Next.
        ASSERT_TRUE(man->AddAuthRequest(kAuthTagValidationPage, url, {}, {}));
        const Completion done = Next();
        SCOPED_TRACE(c.Path);
        EXPECT_EQ(done.Kind, 'a');
        EXPECT_EQ(done.Error.Code, c.Code);
        EXPECT_EQ(done.Req.ErrorText, QLatin1String(c.ErrorText));
        EXPECT_EQ(done.Req.ContentType, QLatin1String(c.ContentType));
        EXPECT_EQ(done.Body, QByteArray(c.Body));
        EXPECT_EQ(done.Req.Url, url);
        // OrigUrl is filled when a redirect changed the address; without one it stays empty.
        EXPECT_TRUE(done.Req.OrigUrl.isEmpty());
        EXPECT_FALSE(done.Error.SslInfo.SslError);
        // Whatever the status, the server had the request.
        EXPECT_TRUE(done.Req.Sent);
    }
}

// The limit is tested from both sides: /redirect/5 needs exactly five redirects and arrives, while
// /redirect/6 would need a sixth and fails.
TEST_F(HttpsTransportTest, RedirectsEndAtTheFinalAddressAndStopAfterFive)
{
    AddStatusRoutes();
    StartAll();
    const QString five = Url("m.vk.com", "/redirect/5");
    ASSERT_TRUE(man->AddAuthRequest(kAuthTagValidationPage, five, {}, {}));
    Completion done = Next();
    EXPECT_EQ(done.Error.Code, 0);
    EXPECT_EQ(done.Body, "arrived");
    // After a followed redirect Url holds the address that answered, and OrigUrl the one that was
    // asked for.
    EXPECT_EQ(done.Req.Url, Url("m.vk.com", "/redirect/0"));
    EXPECT_EQ(done.Req.OrigUrl, five);

    const QString six = Url("m.vk.com", "/redirect/6");
    ASSERT_TRUE(man->AddAuthRequest(kAuthTagValidationPage, six, {}, {}));
    done = Next();
    // Error.Code carries libcurl result codes as well as HTTP statuses, so a transport failure is
    // compared with a CURLE constant.
    EXPECT_EQ(done.Error.Code, CURLE_TOO_MANY_REDIRECTS);
    EXPECT_FALSE(done.Req.ErrorText.isEmpty());
    // A chain that was given up leaves the request as it was queued: the address is not moved to
    // the last hop reached.
    EXPECT_EQ(done.Req.Url, six);
    EXPECT_TRUE(done.Req.OrigUrl.isEmpty());
}

// Redirects are followed while they stay on HTTPS; one to plain HTTP ends the request.
TEST_F(HttpsTransportTest, ARedirectNeverLeavesHttps)
{
    server->Get(R"(/to/(\w+))", [](const httplib::Request &req, httplib::Response &res) {
        res.status = 302;
        res.set_header("Location", req.matches[1].str() + "://m.vk.com/plain");
    });
    server->Get("/plain", [](const httplib::Request &, httplib::Response &res) {
        res.set_content("arrived", "text/plain");
    });
    StartAll();
    ASSERT_TRUE(man->AddAuthRequest(kAuthTagValidationPage, Url("m.vk.com", "/to/https"), {}, {}));
    Completion done = Next();
    EXPECT_EQ(done.Error.Code, 0) << done.Req.ErrorText.toStdString();
    EXPECT_EQ(done.Body, "arrived");

    ASSERT_TRUE(man->AddAuthRequest(kAuthTagValidationPage, Url("m.vk.com", "/to/http"), {}, {}));
    done = Next();
    // This is libcurl's result for a redirect to a scheme outside the allowed ones.
    EXPECT_EQ(done.Error.Code, CURLE_UNSUPPORTED_PROTOCOL) << done.Req.ErrorText.toStdString();
    EXPECT_TRUE(done.Body.isEmpty());
    // The three are /to/https, /plain and /to/http. A fourth would mean that the redirect to plain
    // HTTP had been followed.
    EXPECT_EQ(server->RequestCount(), 3u);
}

TEST_F(HttpsTransportTest, TransportFailuresCarryTheLibraryCodeAndText)
{
    // Nothing listens on the port the connections are sent to.
    int closedPort = 0;
    {
        // Starting a real server yields a usable port number; leaving the block destroys the
        // server and frees the port. The block must end before the request is made, or the
        // connection would succeed.
        HttpsTestServer probe(*Good);
        ASSERT_TRUE(probe.Start());
        closedPort = probe.Port();
    }
    // This is libcurl's connect-to form, HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT. The first two
    // fields are empty and so match every host and port, which sends pp.userapi.com to the closed
    // local port.
    StartManager(QStringLiteral("::127.0.0.1:") + QString::number(closedPort));
    ASSERT_TRUE(man->AddImageRequest(kImageAvatar, 1, Url("pp.userapi.com", "/a.png"), 0, 0));
    const Completion done = Next();
    EXPECT_EQ(done.Error.Code, CURLE_COULDNT_CONNECT);
    EXPECT_FALSE(done.Req.ErrorText.isEmpty());
    // No connection was made, so no server can have acted on the request. The next test shows the
    // opposite case.
    EXPECT_FALSE(done.Req.Sent);
    // The library's own text for the code.
    EXPECT_EQ(Transport->ErrorDescription(done.Error.Code),
              QStringLiteral("Couldn't connect to server"));
}

// A server that took the request and closed the connection before its answer may have carried it
// out: the request counts as sent.
TEST_F(HttpsTransportTest, ARequestWhoseAnswerWasCutCountsAsSent)
{
    // The answer announces 4096 bytes, but the provider returns false before writing one, which
    // makes the server library drop the connection.
    server->Post(R"(/method/.*)", [](const httplib::Request &, httplib::Response &res) {
        res.set_content_provider(4096, "application/json",
                                 [](size_t, size_t, httplib::DataSink &) { return false; });
    });
    StartAll();
    ASSERT_TRUE(man->AddMethodRequest(1100, QStringLiteral("&message=hi"), true, 0, 0, 0));
    const Completion done = Next();
    EXPECT_NE(done.Error.Code, 0);
    EXPECT_TRUE(done.Req.Sent);
    EXPECT_TRUE(done.Req.Once);
    // A single request on the server shows that the failed call was not repeated behind the
    // caller's back.
    EXPECT_EQ(server->RequestCount(), 1u);
}

} // namespace

namespace
{

// Chooses the certificate the server presents. Each kind other than Good breaks one check: the
// host name, the validity period or the issuer.
enum class CertKind { Good, OtherHost, Expired, UnknownCa };

// Kind sets up the server, and SslError, BadHost and Chain are the findings expected from a full
// handshake. Chain has one "number#name" line per certificate, the server's own first, each ended
// by CR LF.
struct TrustCase {
    const char *Name;
    CertKind Kind;
    bool SslError;
    bool BadHost;
    const char *Chain;
};

// GoogleTest finds this through the parameter's namespace and prints the case name in failures
// instead of the raw bytes of the struct.
void PrintTo(const TrustCase &c, std::ostream *os)
{
    *os << c.Name;
}

class TrustStoreTest : public HttpsTransportTest, public ::testing::WithParamInterface<TrustCase>
{
protected:
    TestCert Certificate() const
    {
        // The names the requests of this suite use. Expired and UnknownCa cover them too, so those
        // cases fail for their own reason and not for a wrong host.
        const QStringList hosts = {QStringLiteral("api.vk.com"), QStringLiteral("oauth.vk.com"),
                                   QStringLiteral("m.vk.com"), QStringLiteral("lp.vk.com"),
                                   QStringLiteral("pp.userapi.com")};
        switch (GetParam().Kind) {
        case CertKind::Good:
            return *Good;
        case CertKind::OtherHost:
            // Signed by the same CA as the good certificate and within its dates, so the name is
            // the only thing wrong.
            return Ca->Issue(QStringLiteral("other.example"), {QStringLiteral("other.example")});
        case CertKind::Expired:
            // The last two arguments are offsets from now in seconds: valid from ten days ago
            // (-864000) until one day ago (-86400).
            return Ca->Issue(QStringLiteral("api.vk.com"), hosts, -10 * 86400, -86400);
        case CertKind::UnknownCa:
            // This CA exists only for this call and is separate from the fixture's Ca, so the
            // issuer is one the client doesn't know.
            return torva::test::TestCa(QStringLiteral("Stranger CA"))
                .Issue(QStringLiteral("api.vk.com"), hosts);
        }
        // Reached only if Kind holds a value outside the enum.
        return {};
    }

    void SetUp() override
    {
        // The base set-up has to run first, because the server is then replaced by one with the
        // case's certificate. Routes belong on the new server; those put on the old one would be
        // lost with it.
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
        server->Post("/upload", ok);
    }

    // Fits full handshakes only, since it demands that no session was reused. On a resumed
    // connection the findings are empty, as OnlyAVerifiedSessionIsResumed shows.
    void ExpectFindings(const Completion &done) const
    {
        EXPECT_EQ(done.Error.SslInfo.SslError, GetParam().SslError);
        EXPECT_EQ(done.Error.SslInfo.SslBadHost, GetParam().BadHost);
        EXPECT_EQ(done.Error.SslInfo.Chain, QString::fromUtf8(GetParam().Chain));
        EXPECT_FALSE(done.Error.SslInfo.SessionReused);
    }
};

// For a picture a bad certificate is reported but doesn't stop the request: the code is 0 and the
// server is reached even in the failing cases.
TEST_P(TrustStoreTest, RequestsWithoutSecretsGoOnAndReportTheFindings)
{
    StartAll();
    ASSERT_TRUE(man->AddImageRequest(kImageAvatar, 1, Url("pp.userapi.com", "/pic"), 0, 0));
    Completion done = Next();
    EXPECT_EQ(done.Error.Code, 0);
    ExpectFindings(done);
    EXPECT_FALSE(done.Error.SslInfo.Aborted);
    EXPECT_EQ(server->RequestCount(), 1u);
}

// Queues five requests, each with something to protect, and expects all or nothing: with the good
// certificate every one completes, with a failing one every one is aborted during the handshake.
TEST_P(TrustStoreTest, RequestsWithSecretsNeverReachAFailingServer)
{
    StartAll();
    options.AccessToken = QStringLiteral("secret-token");
    ASSERT_TRUE(man->AddAuthRequest(kAuthTagToken, Url("oauth.vk.com", "/token"), {},
                                    QStringLiteral("grant_type=password&password=pw")));
    ASSERT_TRUE(man->AddMethodRequest(201, QStringLiteral("&count=1"), true, 0, 0, 0));
    ASSERT_TRUE(
        man->AddLongPollRequest(QStringLiteral("lp.vk.com/im"), QStringLiteral("key"), 1, 25));
    // The validation pages carry the typed digits and end in the redirect with the token; an
    // upload carries the user's file.
    ASSERT_TRUE(man->AddAuthRequest(kAuthTagValidationPage, Url("m.vk.com", "/page"), {}, {}));
    const QString file = home.filePath(QStringLiteral("private.txt"));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("private");
    }
    ASSERT_TRUE(
        man->AddUploadRequest(kUploadDocument, 5, 1, Url("pp.userapi.com", "/upload"), file, 0));
    // The requests may finish in any order, so they are sorted by kind to give failures a steady
    // order. The two sign-in requests share a kind and may swap, which is harmless because the
    // checks are the same for all five.
    std::vector<Completion> done = NextMany(5);
    std::sort(done.begin(), done.end(),
              [](const Completion &a, const Completion &b) { return a.Kind < b.Kind; });
    for (const Completion &c : done) {
        SCOPED_TRACE(c.Kind);
        ExpectFindings(c);
        EXPECT_EQ(c.Error.SslInfo.Aborted, GetParam().SslError);
        // A handshake that failed the check sent nothing.
        EXPECT_EQ(c.Req.Sent, !GetParam().SslError);
        if (GetParam().SslError) {
            EXPECT_NE(c.Error.Code, 0);
            EXPECT_TRUE(c.Body.isEmpty());
        } else {
            EXPECT_EQ(c.Error.Code, 0);
        }
    }
    // The server's own count confirms what the completions claim: none of the five arrived when
    // the check failed.
    EXPECT_EQ(server->RequestCount(), GetParam().SslError ? 0u : 5u);
}

TEST_P(TrustStoreTest, TheUsersChoiceLetsTheTokenRequestThrough)
{
    StartAll();
    // The setting changes what happens after a failed check, not the check itself: the findings
    // stay the same as without it, but the request is no longer aborted.
    VeltoWork.IgnoreSslErrors = true;
    ASSERT_TRUE(man->AddAuthRequest(kAuthTagToken, Url("oauth.vk.com", "/token"), {},
                                    QStringLiteral("grant_type=password")));
    const Completion done = Next();
    EXPECT_EQ(done.Error.Code, 0);
    ExpectFindings(done);
    EXPECT_FALSE(done.Error.SslInfo.Aborted);
    EXPECT_EQ(done.Body, "{\"response\":1}");
}

// The same picture is fetched twice. With the good certificate the first connection is a full
// handshake and the second resumes it; with a failing one both are full, so the fault is found
// again each time.
TEST_P(TrustStoreTest, OnlyAVerifiedSessionIsResumed)
{
    StartAll();
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(man->AddImageRequest(kImageAvatar, i, Url("pp.userapi.com", "/pic"), 0, 0));
        const Completion done = Next();
        EXPECT_EQ(done.Error.Code, 0);
        if (i == 1 && !GetParam().SslError) {
            // Resumed: the certificate is not examined again.
            EXPECT_TRUE(done.Error.SslInfo.SessionReused);
            EXPECT_FALSE(done.Error.SslInfo.SslError);
            EXPECT_TRUE(done.Error.SslInfo.Chain.isEmpty());
        } else {
            // A failing server is checked anew on every connection.
            ExpectFindings(done);
        }
    }
    // Two handshakes for two requests also show that the second did not travel over a connection
    // left open by the first.
    EXPECT_EQ(server->Handshakes(), 2);
    EXPECT_EQ(server->ResumedHandshakes(), GetParam().SslError ? 0 : 1);
}

// OtherHost has 0 on both chain lines, because the chain itself holds and only BadHost shows the
// mismatch. Expired marks the server's certificate alone, and UnknownCa lists one certificate, as
// its issuer can't be found.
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

namespace
{

// Four fetches with a flush before the third: full, resumed, full, resumed. The fourth matters as
// well, since it shows that new sessions are stored again after a flush.
TEST_F(HttpsTransportTest, FlushedSessionsAreNotResumed)
{
    server->Get("/pic", [](const httplib::Request &, httplib::Response &res) {
        res.set_content("x", "text/plain");
    });
    StartAll();
    std::vector<bool> reused;
    for (int i = 0; i < 4; ++i) {
        if (i == 2)
            man->FlushSslSessions();
        ASSERT_TRUE(man->AddImageRequest(kImageAvatar, i, Url("pp.userapi.com", "/pic"), 0, 0));
        const Completion done = Next();
        EXPECT_EQ(done.Error.Code, 0) << done.Req.ErrorText.toStdString();
        reused.push_back(done.Error.SslInfo.SessionReused);
    }
    EXPECT_EQ(reused, (std::vector<bool>{false, true, false, true}));
    EXPECT_EQ(server->ResumedHandshakes(), 2);
}

TEST_F(HttpsTransportTest, CookiesTravelOnlyWithSignInRequestsAndTheirRedirects)
{
    server->Get("/set", [](const httplib::Request &, httplib::Response &res) {
        res.set_header("Set-Cookie", "sid=abc; Path=/");
        res.set_content("set", "text/plain");
    });
    // Returns the Cookie header as the body, so a completion's body tells what the client sent; no
    // cookie gives an empty body.
    server->Get("/echo", [](const httplib::Request &req, httplib::Response &res) {
        res.set_content(req.get_header_value("Cookie"), "text/plain");
    });
    // Sets a cookie and redirects in the same answer. The relative address keeps the follow-up on
    // the host that set it.
    server->Get("/hop", [](const httplib::Request &, httplib::Response &res) {
        res.status = 302;
        res.set_header("Set-Cookie", "hop=1; Path=/");
        res.set_header("Location", "/echo");
    });
    StartAll();
    // Uses EXPECT_TRUE because GoogleTest's ASSERT macros work only in functions that return void,
    // and this one returns the body.
    const auto signIn = [&](const char *host, const char *path) {
        EXPECT_TRUE(man->AddAuthRequest(kAuthTagValidationPage, Url(host, path), {}, {}));
        return Next().Body;
    };

    EXPECT_EQ(signIn("m.vk.com", "/set"), "set");
    EXPECT_EQ(signIn("m.vk.com", "/echo"), "sid=abc");
    // A cookie set by a redirect's answer goes along to the redirect's target.
    QList<QByteArray> sent = signIn("m.vk.com", "/hop").split(';');
    // The order of cookies in the header is not fixed, so "sid=abc; hop=1" is split at the
    // semicolon, trimmed and sorted before it is compared.
    for (QByteArray &cookie : sent)
        cookie = cookie.trimmed();
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (QList<QByteArray>{"hop=1", "sid=abc"}));

    // Pictures and API calls never carry them.
    ASSERT_TRUE(man->AddImageRequest(kImageAvatar, 1, Url("m.vk.com", "/echo"), 0, 0));
    EXPECT_EQ(Next().Error.Code, 0);
    // The picture was asked from m.vk.com, the very host these cookies belong to, so the empty
    // header is due to the kind of request and not to the host.
    EXPECT_EQ(server->Requests().back().Cookie, "");

    man->ClearCookies();
    EXPECT_EQ(signIn("m.vk.com", "/echo"), "");

    man->SetCookie(QStringLiteral("remixlang=3"), QStringLiteral("https://m.vk.com/"));
    // The cookie names no domain, so it belongs to m.vk.com alone and the sister host on the next
    // line gets nothing.
    EXPECT_EQ(signIn("m.vk.com", "/echo"), "remixlang=3");
    EXPECT_EQ(signIn("oauth.vk.com", "/echo"), "");
}

TEST_F(HttpsTransportTest, SignInRequestsPoseAsABrowserAndOthersNameTheProgram)
{
    server->Get("/page", [](const httplib::Request &, httplib::Response &res) {
        res.set_content("ok", "text/plain");
    });
    StartAll();
    ASSERT_TRUE(man->AddAuthRequest(kAuthTagValidationPage, Url("m.vk.com", "/page"),
                                    QStringLiteral("Referer: https://m.vk.com/login\r\nX: y"), {}));
    // Waiting here before queueing the picture fixes the order on the server: seen[0] is the
    // sign-in request and seen[1] the picture.
    Next();
    ASSERT_TRUE(man->AddImageRequest(kImageAvatar, 1, Url("m.vk.com", "/page"), 0, 0));
    Next();
    const std::vector<torva::test::RecordedRequest> seen = server->Requests();
    // Must stop the test on a mismatch, because both entries are indexed below.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].Host, "m.vk.com");
    EXPECT_NE(seen[0].UserAgent.find("Chrome/29.0.1547.80"), std::string::npos);
    EXPECT_EQ(seen[0].Accept, "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    // Only the first line of the extra header is sent.
    EXPECT_EQ(seen[0].Referer, "https://m.vk.com/login");
    EXPECT_EQ(seen[1].UserAgent, UserAgentText().toStdString());
    EXPECT_EQ(seen[1].Accept, "*/*");
}

// Relay is the protocol the test proxy speaks and Type the number the client's options use for it;
// the two have to agree. An empty User means no login, and an empty Pass skips the wrong-password
// half of the test.
struct ProxyCase {
    const char *Name;
    torva::test::ProxyRelay::Kind Relay;
    uint8_t Type;
    const char *User;
    const char *Pass;
};

void PrintTo(const ProxyCase &c, std::ostream *os)
{
    *os << c.Name;
}

class ProxyTest : public HttpsTransportTest, public ::testing::WithParamInterface<ProxyCase>
{
};

TEST_P(ProxyTest, RequestsGoThroughTheProxyOfTheOptions)
{
    server->Get("/pic", [](const httplib::Request &, httplib::Response &res) {
        res.set_content("through", "text/plain");
    });
    // Server and manager are started separately here, because the relay needs the server's port
    // first.
    ASSERT_TRUE(server->Start());
    const ProxyCase &c = GetParam();
    torva::test::ProxyRelay relay(c.Relay, server->Port(), c.User, c.Pass);
    StartManager(server->ConnectTo());
    // The relay was given the same user and password, so the first request passes. The options are
    // filled in after the manager has started and still apply to it.
    options.Proxy = {QStringLiteral("127.0.0.1"), relay.Port(), c.Type, QString::fromLatin1(c.User),
                     QString::fromLatin1(c.Pass)};

    ASSERT_TRUE(man->AddAuthRequest(kAuthTagValidationPage, Url("m.vk.com", "/pic"), {}, {}));
    const Completion done = Next();
    EXPECT_EQ(done.Error.Code, 0) << done.Req.ErrorText.toStdString();
    EXPECT_EQ(done.Body, "through");
    EXPECT_EQ(relay.Tunnels(), 1);
    // For Socks4 the relay sees the user name although there is no password; without a user the
    // list has to stay empty.
    EXPECT_EQ(relay.Users(), *c.User ? QStringList{QLatin1String(c.User)} : QStringList{});
    ASSERT_EQ(server->Requests().size(), 1u);
    EXPECT_EQ(server->Requests()[0].Host, "m.vk.com");

    // With the wrong password the proxy refuses and nothing reaches the server.
    if (*c.Pass) {
        // Only the options change and the manager keeps running, so the next request must pick up
        // the new password by itself.
        options.Proxy.Pass = QStringLiteral("wrong");
        ASSERT_TRUE(man->AddAuthRequest(kAuthTagValidationPage, Url("m.vk.com", "/pic"), {}, {}));
        const Completion refused = Next();
        EXPECT_NE(refused.Error.Code, 0);
        // An HTTP proxy refuses with a status, which comes through as the code. For a SOCKS proxy
        // just some non-zero code is required.
        if (c.Type == 2) {
            EXPECT_EQ(refused.Error.Code, 407);
        }
        EXPECT_EQ(relay.Refused(), 1);
        // The one request is still that of the first half.
        EXPECT_EQ(server->Requests().size(), 1u);
        EXPECT_FALSE(refused.Req.Sent);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ProxyTest,
    ::testing::Values(
        ProxyCase{"Http", torva::test::ProxyRelay::HttpConnect, 2, "", ""},
        ProxyCase{"HttpWithPassword", torva::test::ProxyRelay::HttpConnect, 2, "ann", "pw"},
        ProxyCase{"Socks4", torva::test::ProxyRelay::Socks4, 3, "ann", ""},
        ProxyCase{"Socks4a", torva::test::ProxyRelay::Socks4, 4, "", ""},
        ProxyCase{"Socks5", torva::test::ProxyRelay::Socks5, 5, "", ""},
        ProxyCase{"Socks5WithPassword", torva::test::ProxyRelay::Socks5, 5, "ann", "pw"}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST_F(HttpsTransportTest, ADirectConnectionIgnoresTheEnvironmentsProxy)
{
    server->Get("/pic", [](const httplib::Request &, httplib::Response &res) {
        res.set_content("direct", "text/plain");
    });
    StartAll();
    // HTTP_PROXY is left out because libcurl reads http_proxy in lower case only.
    const char *variables[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy",
                               "ALL_PROXY"};
    for (const char *name : variables)
        qputenv(name, "http://127.0.0.1:9");
    // None of these types selects a proxy, so the host and port in the options must be ignored as
    // well as the environment. A request that obeyed either would go to port 9 instead of the test
    // server and fail.
    for (const uint8_t type : {uint8_t(0), uint8_t(1), uint8_t(7)}) {
        options.Proxy = {QStringLiteral("127.0.0.1"), 9, type, {}, {}};
        ASSERT_TRUE(man->AddImageRequest(kImageAvatar, type, Url("pp.userapi.com", "/pic"), 0, 0));
        EXPECT_EQ(Next().Error.Code, 0) << int(type);
    }
    // The environment belongs to the whole process, so the variables must not be left to later
    // tests.
    for (const char *name : variables)
        qunsetenv(name);
}

TEST_F(HttpsTransportTest, AStalledServerTimesOut)
{
    server->Get("/hold", [this](const httplib::Request &, httplib::Response &res) {
        // Far longer than both the stall limit of one second and the five seconds allowed below,
        // so an early end can only come from the client.
        server->Hold(std::chrono::seconds(20));
        res.set_content("late", "text/plain");
    });
    THttpsTransportSettings settings;
    settings.Timeouts.StallSec = 1;
    StartAll(settings);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(man->AddImageRequest(kImageAvatar, 1, Url("pp.userapi.com", "/hold"), 0, 0));
    const Completion done = Next();
    EXPECT_EQ(done.Error.Code, CURLE_OPERATION_TIMEDOUT);
    // Lies between the one-second limit and the 20-second hold: it leaves room for a slow machine
    // but fails if the client waits for the answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(HttpsTransportTest, DestroyingTheManagerAbortsALongPollAtOnce)
{
    server->Get("/im", [this](const httplib::Request &, httplib::Response &res) {
        server->Hold(std::chrono::seconds(30));
        res.set_content("{}", "application/json");
    });
    StartAll();
    ASSERT_TRUE(
        man->AddLongPollRequest(QStringLiteral("lp.vk.com/im"), QStringLiteral("key"), 1, 25));
    // Waits until the server has the request, so that the manager is destroyed in the middle of
    // the poll and not before it was sent.
    ASSERT_TRUE(torva::test::processEventsUntil([&] { return server->RequestCount() == 1; }));
    const auto start = std::chrono::steady_clock::now();
    // The destructor must break off the transfer; waiting for the answer would take up to 30
    // seconds.
    man.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    // Gives a completion that was already queued the chance to be delivered, so the empty list
    // below means something.
    torva::test::processEventsFor(50);
    EXPECT_TRUE(completions.empty());
}

TEST_F(HttpsTransportTest, ApiCallsHoldTheirWorkerEvenWhenTheyFail)
{
    int closedPort = 0;
    {
        HttpsTestServer probe(*Good);
        ASSERT_TRUE(probe.Start());
        closedPort = probe.Port();
    }
    StartManager(QStringLiteral("::127.0.0.1:") + QString::number(closedPort));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(man->AddMethodRequest(201, QStringLiteral("&count=1"), false, 0, 0, 0));
    const Completion done = Next();
    EXPECT_EQ(done.Error.Code, CURLE_COULDNT_CONNECT);
    // A refused local connection fails almost at once, so the time measured is the hold itself. It
    // applies to a failed call too, and the completion arrives only after it.
    EXPECT_GE(std::chrono::steady_clock::now() - start, kServiceCallHold);
}

// Two API workers taking four calls would need two holds; without the hold they need none.
TEST_F(HttpsTransportTest, WithoutTheHoldApiWorkersTakeTheNextCallAtOnce)
{
    int closedPort = 0;
    {
        HttpsTestServer probe(*Good);
        ASSERT_TRUE(probe.Start());
        closedPort = probe.Port();
    }
    THttpsTransportSettings settings;
    // Everything else is as in the test before, so the difference in time comes from this setting.
    settings.CallHold = std::chrono::milliseconds(0);
    StartManager(QStringLiteral("::127.0.0.1:") + QString::number(closedPort), settings);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= 4; ++i)
        ASSERT_TRUE(man->AddMethodRequest(201, QStringLiteral("&count=") + QString::number(i),
                                          false, 0, 0, 0));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Next().Error.Code, CURLE_COULDNT_CONNECT);
    // All four calls together must take less than a single hold.
    EXPECT_LT(std::chrono::steady_clock::now() - start, kServiceCallHold);
}

// Sends secrets in addresses, form bodies and an answer, then reads the log. Each address must
// still be recognizable there, while no secret may appear in full.
TEST_F(HttpsTransportTest, SecretsAreMaskedInTheRequestLog)
{
    server->Get("/im", [](const httplib::Request &, httplib::Response &res) {
        res.set_content("{}", "application/json");
    });
    server->Post("/token", [](const httplib::Request &, httplib::Response &res) {
        res.set_content("{}", "application/json");
    });
    server->Get("/login", [](const httplib::Request &, httplib::Response &res) {
        res.set_content("<html></html>", "text/html");
    });
    server->Post("/login.php", [](const httplib::Request &, httplib::Response &res) {
        res.set_content("<html></html>", "text/html");
    });
    server->Post("/upload", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(R"({"server":1,"photo":"[]","hash":"feedface99"})", "application/json");
    });
    StartAll();
    options.WriteLog = true;
    // The upload address and its answer carry the hashes that let anyone save the upload.
    const QString file = home.filePath(QStringLiteral("picture.jpg"));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("jpeg");
    }
    ASSERT_TRUE(man->AddUploadRequest(
        kUploadDocument, 5, 1, Url("pp.userapi.com", "/upload?act=add&hash=abad1dea&rhash=0ddba11"),
        file, 0));
    // The upload is finished before the other four are queued, and those are awaited too, so the
    // log is read only when all five requests are done.
    Next();
    ASSERT_TRUE(man->AddLongPollRequest(QStringLiteral("lp.vk.com/im"),
                                        QStringLiteral("keysecret123"), 7, 25));
    ASSERT_TRUE(man->AddAuthRequest(kAuthTagToken, Url("oauth.vk.com", "/token"), {},
                                    QStringLiteral("grant_type=password&password=hunter2pass")));
    // The sign-in check pages: their addresses and the digits sent to them.
    ASSERT_TRUE(man->AddAuthRequest(
        kAuthTagValidationPage, Url("m.vk.com", "/login?act=authcheck&api_hash=c0ffee77"), {}, {}));
    ASSERT_TRUE(man->AddAuthRequest(
        kAuthTagValidationPage, Url("m.vk.com", "/login.php?act=security_check&api_hash=c0ffee77"),
        {}, QStringLiteral("_ajax=1&code=5551234")));
    NextMany(4);
    QFile log(GetLogFileName());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    // The key is cut to its first six characters: keysec remains of keysecret123. The full key is
    // checked for separately below.
    EXPECT_TRUE(
        text.contains(QStringLiteral("HT[0]: GET https://lp.vk.com/im?act=a_check&key=keysec")));
    // The line break directly after the address shows that the form with the password is not
    // written on this line.
    EXPECT_TRUE(text.contains(QStringLiteral("HT[1]: POST https://oauth.vk.com/token\r\n")));
    EXPECT_FALSE(text.contains(QStringLiteral("keysecret123")));
    EXPECT_FALSE(text.contains(QStringLiteral("hunter2pass")));
    // The parameter's name stays in the log and its value is masked; the same holds for the upload
    // address and for the JSON answer below.
    EXPECT_TRUE(
        text.contains(QStringLiteral("GET https://m.vk.com/login?act=authcheck&api_hash=")));
    EXPECT_FALSE(text.contains(QStringLiteral("c0ffee77")));
    EXPECT_FALSE(text.contains(QStringLiteral("5551234")));
    EXPECT_TRUE(text.contains(QStringLiteral("POST https://pp.userapi.com/upload?act=add&hash=")));
    EXPECT_TRUE(text.contains(QStringLiteral(R"({"server":1,"photo":"[]","hash":")")));
    // The first two come from the upload address and the last from the server's answer, so both
    // directions are covered.
    for (const char *secret : {"abad1dea", "0ddba11", "feedface99"})
        EXPECT_FALSE(text.contains(QLatin1StringView(secret))) << secret;
}

} // namespace

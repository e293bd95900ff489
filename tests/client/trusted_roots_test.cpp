/*
 * Follows the trusted roots from the resource library into the transport's store, and checks when
 * that store is made and which servers it lets through. ResourceRootsTest swaps the process-wide
 * VeltoWork.ResModule for a pack that holds the test CA, so UseTestPack has to run before
 * StartProgramTransport. The transport then comes from CreateHttpsTransport, and the tests look
 * into its store through Shared.
 */
#include "client/https_transport_curl.h"

#include "platform/resource_pack.h"
#include "transport_fixture.h"

#include <QCoreApplication>

#include <curl/curl.h>

namespace
{

using torva::test::HttpsTestServer;
using torva::test::TransportFixture;

// Needs the packed resource file in the UI folder beside the test program.
TEST(TrustedRootsTest, TheProgramsPackCarriesTheSystemsRootsByName)
{
    ResourcePack pack;
    ASSERT_TRUE(pack.load(QCoreApplication::applicationDirPath() + QStringLiteral("/UI/ui.dll")));
    std::vector<TVeltoCert> certs = LoadRootCerts(pack.dataBlock(kTrustedRootsResId));
    // A lower bound and not an exact count, so the list may gain or lose some roots without a
    // change here.
    EXPECT_GT(certs.size(), 50u);
    for (const TVeltoCert &cert : certs)
        EXPECT_FALSE(cert.Name.isEmpty()) << cert.Pem.toStdString();
    TrustStore store;
    EXPECT_TRUE(store.AddRootCerts(certs));
}

// Damage must not be fatal: the transport is still constructed, but reports its roots as
// incomplete and holds none of them.
TEST(TrustedRootsTest, ADamagedBlockLeavesTheStoreEmpty)
{
    EXPECT_TRUE(LoadRootCerts(QByteArray("not a zlib stream")).empty());
    THttpsTransportCurl transport(QByteArray("\x78\x9c\x01\x02"));
    EXPECT_FALSE(transport.Shared().RootsComplete());
    EXPECT_EQ(transport.Shared().Roots().count(), 0);
}

class ResourceRootsTest : public TransportFixture
{
protected:
    // Puts back what UseTestPack saved. A test of this class has to call UseTestPack, and only
    // once: without it savedModule is null, and a second call would save the test pack itself.
    void TearDown() override
    {
        VeltoWork.ResModule = savedModule;
        TransportFixture::TearDown();
    }

    // Makes the resource library a pack whose trusted roots are the test CA's, written with
    // Windows line breaks.
    void UseTestPack()
    {
        // Saved before the assertion below, so that TearDown restores the right module even when
        // the pack fails to load.
        savedModule = VeltoWork.ResModule;
        auto pack = std::make_shared<ResourcePack>();
        ASSERT_TRUE(pack->loadFromBytes(torva::test::MakeUiPack(
            torva::test::MakeRootsBlock({{Ca->CommonName(), Ca->CertPem()}}, "\r\n"))));
        VeltoWork.ResModule = pack;
    }

    // The manager on the transport the program makes, pictures recorded.
    void StartProgramTransport(const THttpsTransportSettings &settings)
    {
        // A second call in one test replaces the manager, but completions and taken carry on, so
        // Next returns the new manager's result. The fixture's Transport pointer is not set on
        // this path.
        man = std::make_unique<THttpsMan>(CreateHttpsTransport(settings));
        man->OnImage = [this](THttpsMan *, int32_t tag, const THttpsError &error,
                              const TRequestInfo &req,
                              Bitmap *) { completions.push_back(Make('i', tag, {}, error, req)); };
        man->Start();
    }

    const THttpsShared &Shared() const
    {
        // The cast to a reference throws if the program's transport is of another class. A manager
        // has to exist by then.
        return dynamic_cast<const THttpsTransportCurl &>(man->GetTransport()).Shared();
    }

    std::shared_ptr<const ResourcePack> savedModule;
};

// A start whose service is out of reach never shakes hands, so it never makes the store of the
// roots; the first connection that reaches a server does.
TEST_F(ResourceRootsTest, TheRootsAreMadeByTheFirstConnectionThatReachesAServer)
{
    UseTestPack();
    server->Get("/pic", [](const httplib::Request &, httplib::Response &res) {
        res.set_content("x", "text/plain");
    });
    ASSERT_TRUE(server->Start());
    int closedPort = 0;
    {
        // The probe gets a port and gives it up at the end of the block, which leaves a port where
        // nothing should be listening.
        HttpsTestServer probe(*Good);
        ASSERT_TRUE(probe.Start());
        closedPort = probe.Port();
    }
    THttpsTransportSettings outOfReach;
    // The first two fields of curl's connect-to form, host and port, are empty, so the entry
    // applies to whatever host is requested.
    outOfReach.ConnectTo.append(QStringLiteral("::127.0.0.1:") + QString::number(closedPort));
    StartProgramTransport(outOfReach);
    ASSERT_TRUE(man->AddImageRequest(kImageAvatar, 1, Url("pp.userapi.com", "/pic"), 0, 0));
    EXPECT_EQ(Next().Error.Code, CURLE_COULDNT_CONNECT);
    EXPECT_FALSE(Shared().RootsBuilt());

    THttpsTransportSettings reachable;
    reachable.ConnectTo.append(server->ConnectTo());
    StartProgramTransport(reachable);
    ASSERT_TRUE(man->AddImageRequest(kImageAvatar, 2, Url("pp.userapi.com", "/pic"), 0, 0));
    EXPECT_EQ(Next().Error.Code, 0);
    EXPECT_TRUE(Shared().RootsBuilt());
}

TEST_F(ResourceRootsTest, TheTransportTrustsTheRootsOfTheResourceLibrary)
{
    UseTestPack();
    server->Get("/pic", [](const httplib::Request &, httplib::Response &res) {
        res.set_content("x", "text/plain");
    });
    ASSERT_TRUE(server->Start());
    THttpsTransportSettings settings;
    settings.ConnectTo.append(server->ConnectTo());
    StartProgramTransport(settings);
    ASSERT_TRUE(man->AddImageRequest(kImageAvatar, 1, Url("pp.userapi.com", "/pic"), 0, 0));
    const torva::test::Completion done = Next();
    EXPECT_EQ(done.Error.Code, 0);
    EXPECT_FALSE(done.Error.SslInfo.SslError);

    // Without the resource library no server is trusted.
    VeltoWork.ResModule = nullptr;
    // A new transport is made so that the earlier one, which has the test CA in its store, plays
    // no part.
    StartProgramTransport(settings);
    ASSERT_TRUE(man->AddImageRequest(kImageAvatar, 2, Url("pp.userapi.com", "/pic"), 0, 0));
    const torva::test::Completion untrusted = Next();
    // A refused certificate is reported in SslInfo while Code stays 0, so a caller that looks at
    // Code alone would take this for success.
    EXPECT_EQ(untrusted.Error.Code, 0);
    EXPECT_TRUE(untrusted.Error.SslInfo.SslError);
    // The name is the one the certificate was issued to, not the host that was asked for.
    EXPECT_EQ(untrusted.Error.SslInfo.Chain, QStringLiteral("20#api.vk.com\r\n"));
}

} // namespace

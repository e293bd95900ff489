/*
 * Drives the request manager and the curl transport against a loopback HTTPS server and turns each
 * handler call into a record that a test reads in order. A test adds routes to the server, calls
 * StartAll or StartManager, queues requests through man and then pulls the results with Next. The
 * handlers append to completions, while Next pumps events and moves the index taken along that
 * list. The data folder and the SSL switch belong to the whole process, so SetUp saves them and
 * TearDown puts them back.
 */
#pragma once

#include "client/https_man.h"
#include "client/https_transport_curl.h"
#include "foundation/work_record.h"
#include "platform/bitmap.h"
#include "support/event_loop.h"
#include "support/https_test_server.h"
#include "support/test_ca.h"

#include <httplib.h>

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace torva::test
{

// One completion as a handler saw it, with a copy of what is valid only during the call.
struct Completion {
    char Kind = 0; // 'a'uth, 'm'ethod, 'i'mage, 'l'ong poll, 'f'ile
    int32_t Tag = 0;
    QByteArray Body;
    THttpsError Error;
    TRequestInfo Req;
    // Stays false both when the handler got a null bitmap and for the kinds that carry none; the
    // size, format and picture below then keep their defaults.
    bool HasBitmap = false;
    int32_t BitmapWidth = 0;
    int32_t BitmapHeight = 0;
    TPixelFormat BitmapFormat = pfDevice;
    QImage Picture;
};

// The request manager on the real transport, talking to a loopback HTTPS server whose
// certificate comes from a test CA that the transport's roots hold. Every host name is sent to
// that server. The profile (picture cache, log) lives in a temporary folder.
class TransportFixture : public ::testing::Test
{
protected:
    // The CA and the certificate are made once and shared by the tests of a suite through static
    // pointers. Ca has to come first because it issues Good.
    static void SetUpTestSuite()
    {
        Ca = new TestCa;
        // The wildcard covers one label, so a host such as pp.userapi.com matches without an entry
        // of its own.
        Good = new TestCert(Ca->Issue(QStringLiteral("api.vk.com"),
                                      {QStringLiteral("api.vk.com"), QStringLiteral("m.vk.com"),
                                       QStringLiteral("*.userapi.com"), QStringLiteral("lp.vk.com"),
                                       QStringLiteral("oauth.vk.com"),
                                       QStringLiteral("pu.vk.com")}));
    }

    static void TearDownTestSuite()
    {
        delete Good;
        delete Ca;
        Good = nullptr;
        Ca = nullptr;
    }

    void SetUp() override
    {
        // qgetenv gives an empty array for an unset variable and for an empty one alike, so
        // TearDown unsets the variable in both cases.
        savedDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toLocal8Bit());
        savedIgnore = VeltoWork.IgnoreSslErrors;
        VeltoWork.IgnoreSslErrors = false;
        // The server is only built here and not started, which leaves a test room to add its
        // routes before StartAll.
        server = std::make_unique<HttpsTestServer>(*Good);
    }

    void TearDown() override
    {
        // The manager goes before the server: its handlers write into this fixture and its
        // requests may still be open on that server.
        man.reset();
        if (server)
            server->Release();
        server.reset();
        VeltoWork.IgnoreSslErrors = savedIgnore;
        if (savedDataHome.isEmpty())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", savedDataHome);
    }

    // Starts the server with the routes added so far and a manager that reaches it.
    void StartAll(THttpsTransportSettings settings = {})
    {
        ASSERT_TRUE(server->Start());
        StartManager(server->ConnectTo(), settings);
    }

    void StartManager(const QString &connectTo, THttpsTransportSettings settings = {})
    {
        // The settings are a copy, so the caller's own list does not grow; entries that it already
        // holds stay ahead of this one.
        settings.ConnectTo.append(connectTo);
        auto transport = std::make_unique<THttpsTransportCurl>(
            MakeRootsBlock({{Ca->CommonName(), Ca->CertPem()}}), settings);
        // The raw pointer has to be taken before the move, which leaves the local unique_ptr
        // empty. The manager owns the transport from then on, so Transport must not be used once
        // man is reset or replaced.
        Transport = transport.get();
        man = std::make_unique<THttpsMan>(std::move(transport));
        // Gives a copy of the member at each call, so a change that a test makes to options shows
        // at the next read.
        man->ReadOptions = [this] { return options; };
        man->OnAuth = [this](THttpsMan *, int32_t tag, const QByteArray &body,
                             const THttpsError &error, const TRequestInfo &req) {
            completions.push_back(Make('a', tag, body, error, req));
        };
        man->OnMethod = [this](THttpsMan *, int32_t tag, const QByteArray &body,
                               const THttpsError &error, const TRequestInfo &req, Bitmap *preview) {
            Completion c = Make('m', tag, body, error, req);
            Describe(c, preview);
            completions.push_back(c);
        };
        man->OnImage = [this](THttpsMan *, int32_t tag, const THttpsError &error,
                              const TRequestInfo &req, Bitmap *bitmap) {
            Completion c = Make('i', tag, {}, error, req);
            Describe(c, bitmap);
            completions.push_back(c);
        };
        // A long poll answer comes without a tag, so the record gets 0.
        man->OnLongPoll = [this](THttpsMan *, const QByteArray &body, const THttpsError &error,
                                 const TRequestInfo &req) {
            completions.push_back(Make('l', 0, body, error, req));
        };
        man->OnFile = [this](THttpsMan *, int32_t tag, const THttpsError &error,
                             const TRequestInfo &req) {
            completions.push_back(Make('f', tag, {}, error, req));
        };
        // Started last, when the handlers and ReadOptions are in place.
        man->Start();
    }

    static Completion Make(char kind, int32_t tag, const QByteArray &body, const THttpsError &error,
                           const TRequestInfo &req)
    {
        Completion c;
        c.Kind = kind;
        c.Tag = tag;
        c.Body = body;
        c.Error = error;
        c.Req = req;
        return c;
    }

    static void Describe(Completion &c, Bitmap *bitmap)
    {
        // A null bitmap is a normal case, such as a picture that failed, and leaves HasBitmap
        // false.
        if (!bitmap)
            return;
        c.HasBitmap = true;
        c.BitmapWidth = bitmap->width();
        c.BitmapHeight = bitmap->height();
        c.BitmapFormat = bitmap->pixelFormat();
        c.Picture = bitmap->toImage();
    }

    // Waits for the next completion (up to the time given) and returns it.
    Completion Next(int timeoutMs = 10000)
    {
        // Counts from the first completion of the test: with two already taken it waits for a
        // third. An entry that arrived before this call is enough, so nothing is lost between
        // calls.
        const size_t wanted = taken + 1;
        if (!processEventsUntil([&] { return completions.size() >= wanted; }, timeoutMs)) {
            // The failure is recorded and the caller goes on with a default record, whose Kind is
            // 0. The index does not move, so a completion that comes late is returned by the
            // following call.
            ADD_FAILURE() << "no completion within " << timeoutMs << " ms";
            return {};
        }
        return completions[taken++];
    }

    // Waits for `count` completions, in the order they arrived.
    std::vector<Completion> NextMany(size_t count, int timeoutMs = 15000)
    {
        // The time limit holds for each completion and not for the whole list: three at 15000 ms
        // may take up to 45 seconds.
        std::vector<Completion> result;
        for (size_t i = 0; i < count; ++i)
            result.push_back(Next(timeoutMs));
        return result;
    }

    // No slash is put between the two parts, so the path has to begin with one.
    static QString Url(const char *host, const std::string &path)
    {
        return QStringLiteral("https://") + QLatin1String(host) + QString::fromStdString(path);
    }

    inline static TestCa *Ca = nullptr;
    inline static TestCert *Good = nullptr;

    // Declared ahead of server and man, so the folder is destroyed after them.
    QTemporaryDir home;
    QByteArray savedDataHome;
    bool savedIgnore = false;
    THttpsOptions options;
    std::unique_ptr<HttpsTestServer> server;
    THttpsTransportCurl *Transport = nullptr;
    std::unique_ptr<THttpsMan> man;
    std::vector<Completion> completions;
    size_t taken = 0;
};

} // namespace torva::test

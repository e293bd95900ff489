#pragma once

#include "test_ca.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib
{
class SSLServer;
struct Request;
struct Response;
} // namespace httplib

namespace torva::test
{

struct RecordedRequest {
    std::string Method;
    std::string Path;
    std::string Query;
    std::string Host;
    std::string Cookie;
    std::string UserAgent;
    std::string Accept;
    std::string ContentType;
    std::string Referer;
    std::string Body;
};

// An HTTPS server on 127.0.0.1 with a certificate of the test's choice. Clients reach it through
// a connect-to override, so the host names in their requests stay the real ones. Routes are
// added before Start; every request that reaches a route is recorded.
class HttpsTestServer
{
public:
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

    // What the server's TLS context reports to: handshakes, and sessions kept by id. The
    // sessions are stored serialised, so that a connection closed without a closing alert
    // (which makes the library drop its own copy) does not stop the next client resuming.
    struct SessionState {
        std::atomic<int> Handshakes{0};
        std::atomic<int> Resumed{0};
        std::mutex Mutex;
        std::map<std::string, std::string> Sessions;
    };

    explicit HttpsTestServer(const TestCert &cert);
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer &) = delete;
    HttpsTestServer &operator=(const HttpsTestServer &) = delete;

    void Get(const std::string &pattern, Handler handler);
    void Post(const std::string &pattern, Handler handler);
    // Binds an ephemeral port and serves on a thread of its own.
    bool Start();
    int Port() const { return port_; }
    // The connect-to line that sends every host and port to this server.
    QString ConnectTo() const;
    // Stops listening once the requests being served are answered: connections are refused
    // until Resume listens on the same port again.
    void Refuse();
    bool Resume();

    std::vector<RecordedRequest> Requests() const;
    size_t RequestCount() const;
    int Handshakes() const { return counters_.Handshakes; }
    int ResumedHandshakes() const { return counters_.Resumed; }

    // For handlers that play a stalled server: waits until Release or the time is up.
    void Hold(std::chrono::milliseconds max);
    void Release();

private:
    Handler Recording(Handler handler);
    bool Listen();

    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    SessionState counters_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool releasedFlag_ = false;
    std::vector<RecordedRequest> requests_;
};

} // namespace torva::test

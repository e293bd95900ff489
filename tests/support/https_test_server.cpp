/*
 * Runs an HTTPS server on the loopback interface from a thread of its own and records each request
 * before its handler sees it. Get and Post wrap handlers in Recording, Start and Resume open the
 * port, and Refuse closes it in between. Handlers run on pool threads, so the records and the
 * release flag share one mutex, on which Hold also waits. The TLS callbacks find the SessionState
 * through the context's extra data, count handshakes there and keep sessions under its own lock.
 */
#include "https_test_server.h"

#include <httplib.h>

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <stdexcept>

namespace torva::test
{
namespace
{

// One slot number for the whole process, reserved on first use: the constructor stores under it
// and the callbacks read from it.
int ServerIndex()
{
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

void OnServerInfo(const SSL *ssl, int where, int)
{
    // OpenSSL reports many handshake states here; only the finished one is counted.
    if (!(where & SSL_CB_HANDSHAKE_DONE))
        return;
    auto *counters = static_cast<HttpsTestServer::SessionState *>(
        SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ServerIndex()));
    if (!counters)
        return;
    ++counters->Handshakes;
    if (SSL_session_reused(ssl))
        ++counters->Resumed;
}

HttpsTestServer::SessionState *StateOf(SSL *ssl)
{
    return static_cast<HttpsTestServer::SessionState *>(
        SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ServerIndex()));
}

// Stores the session as DER bytes under its id. Returning 0 tells OpenSSL that no reference to the
// session was kept, so it stays the owner.
int OnNewSession(SSL *ssl, SSL_SESSION *session)
{
    HttpsTestServer::SessionState *state = StateOf(ssl);
    unsigned int idLength = 0;
    const unsigned char *id = SSL_SESSION_get_id(session, &idLength);
    const int size = i2d_SSL_SESSION(session, nullptr);
    if (!state || size <= 0)
        return 0;
    std::string der(size_t(size), '\0');
    // i2d moves the pointer it is given past the written bytes, so it gets a copy rather than the
    // string's own.
    auto *at = reinterpret_cast<unsigned char *>(der.data());
    i2d_SSL_SESSION(session, &at);
    std::lock_guard lock(state->Mutex);
    state->Sessions[std::string(reinterpret_cast<const char *>(id), idLength)] = std::move(der);
    return 0;
}

// Rebuilds a stored session. The new object's only reference passes to OpenSSL, hence copy is 0:
// an extra reference would leak it. Returning null leads to a full handshake.
SSL_SESSION *OnGetSession(SSL *ssl, const unsigned char *id, int length, int *copy)
{
    *copy = 0;
    HttpsTestServer::SessionState *state = StateOf(ssl);
    if (!state)
        return nullptr;
    std::lock_guard lock(state->Mutex);
    const auto found =
        state->Sessions.find(std::string(reinterpret_cast<const char *>(id), size_t(length)));
    if (found == state->Sessions.end())
        return nullptr;
    const auto *at = reinterpret_cast<const unsigned char *>(found->second.data());
    return d2i_SSL_SESSION(nullptr, &at, long(found->second.size()));
}

bool LoadCertificate(SSL_CTX &ctx, const TestCert &cert)
{
    BIO *certBio = BIO_new_mem_buf(cert.CertPem.constData(), int(cert.CertPem.size()));
    BIO *keyBio = BIO_new_mem_buf(cert.KeyPem.constData(), int(cert.KeyPem.size()));
    X509 *x509 = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    EVP_PKEY *key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    const bool ok = x509 && key && SSL_CTX_use_certificate(&ctx, x509) == 1 &&
                    SSL_CTX_use_PrivateKey(&ctx, key) == 1;
    // The context holds its own references by now, and the free functions accept null, so success
    // and failure share this clean-up.
    X509_free(x509);
    EVP_PKEY_free(key);
    BIO_free(certBio);
    BIO_free(keyBio);
    return ok;
}

constexpr size_t kThreads = 64;

} // namespace

HttpsTestServer::HttpsTestServer(const TestCert &cert)
{
    SessionState *counters = &counters_;
    // The set-up function runs inside the SSLServer constructor, so capturing cert by reference is
    // enough.
    server_ = std::make_unique<httplib::SSLServer>([&cert, counters](SSL_CTX &ctx) {
        static const unsigned char context[] = "torva-test";
        SSL_CTX_set_session_id_context(&ctx, context, sizeof context - 1);
        SSL_CTX_set_info_callback(&ctx, &OnServerInfo);
        // With OpenSSL's internal cache off, storing and looking up sessions goes through the two
        // callbacks below.
        SSL_CTX_set_session_cache_mode(&ctx, SSL_SESS_CACHE_SERVER | SSL_SESS_CACHE_NO_INTERNAL);
        SSL_CTX_sess_set_new_cb(&ctx, &OnNewSession);
        SSL_CTX_sess_set_get_cb(&ctx, &OnGetSession);
        SSL_CTX_set_ex_data(&ctx, ServerIndex(), counters);
        return LoadCertificate(ctx, cert);
    });
    if (!server_->is_valid())
        throw std::runtime_error("test server: certificate not accepted");
    // A connection is closed after five requests, so a client that sends more has to connect
    // again.
    server_->set_keep_alive_max_count(5);
    // A connection keeps its thread while it is kept alive: enough threads that every worker of
    // a program, and those of the run before it, are served at once even while their answers
    // are held back, whatever the machine's cores.
    server_->new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    // An answer's headers and body go out as separate records; with Nagle's rule the body would
    // wait for the client's delayed acknowledgement, some 40 ms an answer that a real service
    // does not add.
    server_->set_tcp_nodelay(true);
}

HttpsTestServer::~HttpsTestServer()
{
    // Handlers waiting in Hold must wake first, or the join below would last until their time ran
    // out.
    Release();
    if (server_)
        server_->stop();
    if (thread_.joinable())
        thread_.join();
    // The listening thread uses the server object, so this comes only after the join.
    server_.reset();
}

void HttpsTestServer::Get(const std::string &pattern, Handler handler)
{
    server_->Get(pattern, Recording(std::move(handler)));
}

void HttpsTestServer::Post(const std::string &pattern, Handler handler)
{
    server_->Post(pattern, Recording(std::move(handler)));
}

HttpsTestServer::Handler HttpsTestServer::Recording(Handler handler)
{
    return
        [this, handler = std::move(handler)](const httplib::Request &req, httplib::Response &res) {
            RecordedRequest record;
            record.Method = req.method;
            record.Path = req.path;
            // The query stays undecoded: a target of "/a?x=1&y=2" records "x=1&y=2".
            const auto query = req.target.find('?');
            if (query != std::string::npos)
                record.Query = req.target.substr(query + 1);
            record.Host = req.get_header_value("Host");
            record.Cookie = req.get_header_value("Cookie");
            record.UserAgent = req.get_header_value("User-Agent");
            record.Accept = req.get_header_value("Accept");
            record.ContentType = req.get_header_value("Content-Type");
            record.Referer = req.get_header_value("Referer");
            record.Body = req.body;
            {
                // The lock ends before the handler runs: a handler that calls Hold takes the same
                // mutex and would deadlock. Recording first also means that a held request is
                // already counted.
                std::lock_guard lock(mutex_);
                requests_.push_back(std::move(record));
            }
            handler(req, res);
        };
}

bool HttpsTestServer::Start()
{
    port_ = server_->bind_to_any_port("127.0.0.1");
    return port_ > 0 && Listen();
}

bool HttpsTestServer::Listen()
{
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // The thread may take long to be scheduled on a loaded machine: the wait ends once it runs.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!server_->is_running() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return server_->is_running();
}

// Closes the port but keeps its number for Resume. Handlers still in Hold delay the join until
// they are released or time out.
void HttpsTestServer::Refuse()
{
    server_->stop();
    if (thread_.joinable())
        thread_.join();
}

// Opens the same port again, with the flag lowered so that Hold blocks once more. Refuse must have
// joined the old thread, as assigning over a joinable one ends the process.
bool HttpsTestServer::Resume()
{
    {
        std::lock_guard lock(mutex_);
        releasedFlag_ = false;
    }
    return !server_->is_running() && server_->bind_to_port("127.0.0.1", port_) && Listen();
}

QString HttpsTestServer::ConnectTo() const
{
    // In curl's connect-to form the two empty leading fields match any host and port.
    return QStringLiteral("::127.0.0.1:") + QString::number(port_);
}

std::vector<RecordedRequest> HttpsTestServer::Requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t HttpsTestServer::RequestCount() const
{
    std::lock_guard lock(mutex_);
    return requests_.size();
}

// Waits without keeping the mutex, so other requests are still recorded. The flag stays up after
// Release, so a later call returns at once until Resume lowers it.
void HttpsTestServer::Hold(std::chrono::milliseconds max)
{
    std::unique_lock lock(mutex_);
    released_.wait_for(lock, max, [this] { return releasedFlag_; });
}

void HttpsTestServer::Release()
{
    {
        std::lock_guard lock(mutex_);
        releasedFlag_ = true;
    }
    released_.notify_all();
}

} // namespace torva::test

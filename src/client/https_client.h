#pragma once

#include "client/https_transport.h"
#include "foundation/service_records.h"
#include "platform/cookie_jar.h"
#include "platform/trust_store.h"

#include <QByteArray>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

class CurlShare;
class CurlTransfer;

// Time limits of the transfers; tests shorten them.
struct THttpsTimeouts {
    int32_t ConnectSec = 60;
    // No byte moving for this long ends a transfer; uploads get longer.
    int32_t StallSec = 60;
    int32_t UploadStallSec = 300;
};

// The service's rate rule: each worker keeps its API call or upload this long after the
// transfer before it takes the next one.
inline constexpr std::chrono::milliseconds kServiceCallHold{350};

// What the workers of one transport share: the trusted roots, the sign-in cookies, the cache of
// TLS sessions and the settings fixed at creation.
class THttpsShared
{
public:
    // rootsBlock: the zlib block of trusted roots; an empty or damaged block leaves the store
    // empty, so that every server fails verification.
    THttpsShared(QByteArray rootsBlock, THttpsTimeouts timeouts, QStringList connectTo,
                 std::chrono::milliseconds callHold = kServiceCallHold);

    // The store of the trusted roots, built from the block on the first call, so that the
    // program's start does not pay for inflating and parsing them; any thread.
    const TrustStore &Roots();
    // True when every root of the block went into the store; builds it.
    bool RootsComplete();
    bool RootsBuilt() const { return rootsBuilt_.load(); }
    CookieJar Cookies;
    const THttpsTimeouts Timeouts;
    // Sends every connection to the loopback test server; empty in the program.
    const QStringList ConnectTo;
    // How long a worker keeps an API call or upload after its transfer.
    const std::chrono::milliseconds CallHold;

    // The session cache new transfers use.
    std::shared_ptr<CurlShare> Share() const;
    // Later transfers start with an empty cache; those under way keep theirs.
    void FlushSessions();

private:
    void BuildRoots();

    mutable std::mutex mutex_;
    std::shared_ptr<CurlShare> share_;
    QByteArray rootsBlock_;
    std::once_flag rootsOnce_;
    std::atomic<bool> rootsBuilt_ = false;
    TrustStore roots_;
    bool rootsComplete_ = false;
};

// The entries of the trusted-roots block: inflated, split into names and PEM blocks.
std::vector<TVeltoCert> LoadRootCerts(const QByteArray &rootsBlock);

// The job of one request: runs it once with a fresh HTTP client and keeps its outcome (the
// answer body and the TLS findings) for the completion.
class THttpsClient
{
public:
    THttpsClient(THttpsJob job, std::shared_ptr<THttpsShared> shared);
    ~THttpsClient();
    THttpsClient(const THttpsClient &) = delete;
    THttpsClient &operator=(const THttpsClient &) = delete;

    // The outcome code of THttpsError. `index` names the worker in the log.
    int32_t Perform(int32_t index);
    // Ends a transfer under way at once, or keeps one from starting; any thread.
    void Abort();

    TRequestInfo *Request() const { return Request_.get(); }
    std::unique_ptr<TRequestInfo> TakeRequest() { return std::move(Request_); }

    bool IgnoreSslErrors = false;
    bool Logging = false;
    TProxySettings Proxy;
    QByteArray Body;
    int64_t UploadSize = 0;
    TSslInfo SslInfo;

private:
    std::unique_ptr<TRequestInfo> Request_;
    std::shared_ptr<THttpsShared> Shared_;
    std::mutex AbortMutex_;
    CurlTransfer *Active_ = nullptr;
    bool Aborted_ = false;
};

// Whether a request would hand a secret to the server: the token request (the password), the
// validation pages (the digits typed, the session's cookies, the redirect that carries the
// token), an API call with the access token, the long poll (its key), an upload (the user's
// file). Such a request never goes over a connection whose certificate failed, unless the user
// chose to ignore certificate problems.
bool CarriesCredentials(const TRequestInfo &request);

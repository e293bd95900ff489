#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class CurlLibrary;
class CurlShare;
class TlsTransferCheck;
typedef void CURLM;

// How a transfer reaches its server.
struct CurlProxy {
    enum Kind : uint8_t { None, Http, Socks4, Socks4a, Socks5 };
    Kind Type = None;
    QString Host;
    int32_t Port = 0;
    // SOCKS 5 and HTTP proxies authenticate with both; SOCKS 4 sends the user as its id.
    QString User;
    QString Pass;
};

// One HTTP/1.1 exchange with redirects followed.
struct CurlRequest {
    QString Url;
    bool Post = false;
    QByteArray UserAgent;
    // Complete header lines ("Name: value"); a line without a value removes that header.
    QList<QByteArray> Headers;
    // A POST body held in memory...
    QByteArray Body;
    // ...or read from a stream of BodySize bytes (ReadBody returns the bytes copied, 0 at the
    // end, -1 on failure; SeekBody rewinds for a second round).
    std::function<int64_t(char *buffer, int64_t maxSize)> ReadBody;
    std::function<bool(int64_t position)> SeekBody;
    int64_t BodySize = 0;
    // Bytes of the body sent so far, called on the transfer's thread.
    std::function<void(int64_t sent)> OnSent;
    // With Cookies the transfer keeps cookies: it starts with CookieLines (cookie-file lines)
    // and ends with every cookie it holds in Response::CookieLines. Without, it neither sends
    // nor keeps any.
    bool Cookies = false;
    QList<QByteArray> CookieLines;
    CurlProxy Proxy;
    int32_t MaxRedirects = 5;
    // When set, a redirect is followed only to an address it accepts; another ends the transfer
    // before anything is sent there, as if the redirect were the answer (FinalUrl names it).
    std::function<bool(const QString &url)> MayFollow;
    int32_t ConnectTimeoutSec = 60;
    // The transfer fails when no byte moves for this long.
    int32_t StallTimeoutSec = 60;
    // "host:port:connect-host:connect-port" lines that send connections elsewhere while names
    // in the requests stay as they are; for tests only.
    QStringList ConnectTo;
    std::shared_ptr<CurlShare> Share;
    // Null for no TLS check (plain HTTP only).
    TlsTransferCheck *Tls = nullptr;
    // An answer longer than this fails the transfer.
    int64_t MaxBodySize = 256ll * 1024 * 1024;
};

struct CurlResponse {
    // The library's result code: 0 when an answer arrived, whatever its status.
    int32_t Code = 0;
    QString Error;
    // Status and reason phrase of the last answer; the proxy's answer to a tunnel request.
    int32_t Status = 0;
    QByteArray Reason;
    int32_t ConnectStatus = 0;
    QByteArray ContentType;
    QString FinalUrl;
    int32_t Redirects = 0;
    QByteArray Body;
    QList<QByteArray> CookieLines;
    // Whether a request went out on a connection. False when none was made (no name, no route,
    // refused, the proxy or the TLS handshake failed): the server cannot have received it.
    bool RequestSent = false;
};

// Runs one request on the calling thread, which opens the library for the first one. Abort may
// be called from any thread meanwhile (or before): the transfer then ends at once with the
// library's "aborted" code. Where the library cannot be used every request fails as a connection
// does, with CURLE_FAILED_INIT and the library's fault as its text.
class CurlTransfer
{
public:
    // On the program's libcurl, or on another for tests.
    CurlTransfer();
    explicit CurlTransfer(CurlLibrary &library);
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer &) = delete;
    CurlTransfer &operator=(const CurlTransfer &) = delete;

    CurlResponse Perform(const CurlRequest &request);
    void Abort();
    bool Aborted() const { return aborted_; }

    // The program's library's description of a result code; any thread, and it never opens the
    // library: while it is not open the text says why.
    static QString Describe(int32_t code);

private:
    CurlLibrary &library_;
    std::mutex mutex_;
    CURLM *multi_ = nullptr;
    std::atomic<bool> aborted_{false};
};

/*
 * Runs one HTTP request for a worker and reduces its result to an outcome code, leaving the answer
 * body and the TLS findings in the client. Perform() builds a CurlRequest from the job, runs it on
 * a local CurlTransfer and writes the results back into the request record. What outlives a
 * request sits in THttpsShared: the root store, the current session cache, and the cookies that a
 * sign-in takes before its transfer and merges after it. Abort() reaches a running transfer
 * through Active_, which it and Perform() touch under AbortMutex_.
 */
#include "client/https_client.h"

#include "client/auth_vk.h"
#include "client/multipart_body.h"
#include "client/upload_progress.h"
#include "foundation/identity.h"
#include "foundation/log.h"
#include "foundation/picture_files.h"
#include "platform/curl_share.h"
#include "platform/curl_transfer.h"
#include "platform/tls_check.h"

namespace
{

// Sign-in requests look like a desktop browser to the service's web pages.
constexpr char kBrowserAgent[] = "Mozilla/5.0 (Windows NT 6.3; WOW64) AppleWebKit/537.36 (KHTML, "
                                 "like Gecko) Chrome/29.0.1547.80 Safari/537.36";
constexpr char kBrowserAccept[] =
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
constexpr char kBrowserLanguage[] = "Accept-Language: ru-RU,ru;q=0.8,en-US;q=0.6,en;q=0.4";
constexpr char kFormContentType[] =
    "Content-Type: application/x-www-form-urlencoded; charset=utf-8";

CurlProxy ApplyProxy(const TProxySettings &proxy)
{
    CurlProxy result;
    switch (proxy.Type) {
    case 2:
        result.Type = CurlProxy::Http;
        break;
    case 3:
        result.Type = CurlProxy::Socks4;
        break;
    case 4:
        result.Type = CurlProxy::Socks4a;
        break;
    case 5:
        result.Type = CurlProxy::Socks5;
        break;
    default:
        // Any type outside 2 to 5 returns here with the defaults, so a host or password still
        // filled in the settings is not passed on.
        return result;
    }
    result.Host = proxy.Host;
    result.Port = proxy.Port;
    result.User = proxy.User;
    result.Pass = proxy.Pass;
    return result;
}

// The caller's extra header: one line, whatever the text holds after a line break.
QByteArray ExtraHeader(const QString &headers)
{
    QByteArray line = headers.toUtf8();
    const qsizetype cut = line.indexOf('\r') >= 0 ? line.indexOf('\r') : line.indexOf('\n');
    if (cut >= 0)
        line.truncate(cut);
    return line.trimmed();
}

// Addresses carry secrets of their own: the long poll's key, the sign-in pages' hashes, the
// upload server's hashes, a user and password before the host.
QString loggedUrl(const TRequestInfo &req)
{
    return MaskSecrets(req.Url, false);
}

} // namespace

THttpsShared::THttpsShared(QByteArray rootsBlock, THttpsTimeouts timeouts, QStringList connectTo,
                           std::chrono::milliseconds callHold)
    : Timeouts(timeouts), ConnectTo(std::move(connectTo)), CallHold(callHold),
      share_(std::make_shared<CurlShare>()), rootsBlock_(std::move(rootsBlock))
{
}

void THttpsShared::BuildRoots()
{
    // Callers that arrive during the build wait for it to end. After that roots_ and
    // rootsComplete_ no longer change here, so Roots() and RootsComplete() read them without
    // mutex_.
    std::call_once(rootsOnce_, [this] {
        std::vector<TVeltoCert> certs = LoadRootCerts(rootsBlock_);
        // An empty list counts as incomplete whatever AddRootCerts() returns for it.
        rootsComplete_ = roots_.AddRootCerts(certs) && !certs.empty();
        // The block is read once, so its memory can go as soon as the certificates are in the
        // store.
        rootsBlock_ = QByteArray();
        rootsBuilt_ = true;
    });
}

const TrustStore &THttpsShared::Roots()
{
    BuildRoots();
    return roots_;
}

bool THttpsShared::RootsComplete()
{
    BuildRoots();
    return rootsComplete_;
}

std::vector<TVeltoCert> LoadRootCerts(const QByteArray &rootsBlock)
{
    if (rootsBlock.isEmpty())
        return {};
    return ParseRootCerts(ZDecompressBytes(rootsBlock));
}

std::shared_ptr<CurlShare> THttpsShared::Share() const
{
    // The caller gets its own reference, which keeps the cache alive for its transfer even if
    // FlushSessions() replaces it meanwhile.
    std::lock_guard lock(mutex_);
    return share_;
}

void THttpsShared::FlushSessions()
{
    // Created before the lock is taken, so that Share() does not wait for the construction.
    auto fresh = std::make_shared<CurlShare>();
    std::lock_guard lock(mutex_);
    share_ = std::move(fresh);
}

bool CarriesCredentials(const TRequestInfo &request)
{
    switch (request.Kind) {
    case rkAuth:
    case rkUpload:
        return true;
    case rkMethod:
        // Matches whole parameter names: "user_id=5&access_token=abc" splits into two pairs and
        // the second one matches, while "my_access_token=abc" does not.
        for (const QStringView pair : QStringView(request.Params).split(QLatin1Char('&'))) {
            if (pair.startsWith(QLatin1String("access_token=")))
                return true;
        }
        return false;
    case rkLongPoll:
        return true;
    default:
        return false;
    }
}

THttpsClient::THttpsClient(THttpsJob job, std::shared_ptr<THttpsShared> shared)
    : IgnoreSslErrors(job.IgnoreSslErrors), Logging(job.Logging), Proxy(job.Proxy),
      Request_(std::move(job.Request)), Shared_(std::move(shared))
{
}

THttpsClient::~THttpsClient() = default;

void THttpsClient::Abort()
{
    // The lock is held across the call on Active_, so Perform() cannot clear the pointer and
    // destroy its transfer in between. Aborted_ is not reset afterwards: a client once aborted
    // stays so.
    std::lock_guard lock(AbortMutex_);
    Aborted_ = true;
    if (Active_)
        Active_->Abort();
}

int32_t THttpsClient::Perform(int32_t index)
{
    // Request_ keeps ownership, so TakeRequest() must wait until Perform() has returned.
    TRequestInfo *req = Request_.get();
    if (!req)
        return kHttpsNotRun;
    const QString n = QString::number(index);

    CurlRequest http;
    http.Url = req->Url;
    http.Proxy = ApplyProxy(Proxy);
    http.ConnectTimeoutSec = Shared_->Timeouts.ConnectSec;
    http.StallTimeoutSec = Shared_->Timeouts.StallSec;
    http.ConnectTo = Shared_->ConnectTo;
    http.Share = Shared_->Share();
    // The second argument is true for a request with credentials unless the user ignores
    // certificate problems; an image request passes false either way. The check is a local because
    // http.Tls points to it during the transfer and its outcome is read afterwards.
    TlsTransferCheck tls([shared = Shared_] { return shared->Roots().store(); },
                         !IgnoreSslErrors && CarriesCredentials(*req));
    http.Tls = &tls;

    CookieJar::Snapshot cookies;
    if (req->Kind == rkAuth) {
        http.UserAgent = kBrowserAgent;
        http.Headers = {kBrowserAccept, kBrowserLanguage};
        cookies = Shared_->Cookies.Take();
        http.Cookies = true;
        http.CookieLines = cookies.Lines;
        // The sign-in dialogue goes only where the service's own pages are.
        http.MayFollow = [](const QString &url) { return IsServiceUrl(url); };
    } else {
        http.UserAgent = UserAgentText().toUtf8();
        http.Headers = {"Accept: */*"};
    }
    const QByteArray extra = ExtraHeader(req->Headers);
    if (!extra.isEmpty())
        http.Headers.append(extra);

    // Both are declared outside the upload branch because the callbacks set there hold references
    // to them and must find them alive during transfer.Perform().
    TMultipartStream upload;
    std::unique_ptr<TUploadProgressReporter> progress;
    if (req->Method == kHttpPost) {
        http.Post = true;
        if (req->Kind == rkUpload) {
            // Replaces the general stall limit set above: 300 seconds instead of 60 by default.
            http.StallTimeoutSec = Shared_->Timeouts.UploadStallSec;
            // Leaves before a transfer exists, so Body, SslInfo and the request's Sent keep their
            // earlier values.
            if (upload.Open(*req) != kHttpsOk)
                return kHttpsUploadBodyFailed;
            if (Logging)
                WriteErrorLog(QStringLiteral("HT[") + n + QStringLiteral("]: POST ") +
                              loggedUrl(*req) +
                              QStringLiteral("\r\nFile: ") + req->FilePath);
            http.Headers.append("Content-Type: " + upload.ContentType().toUtf8());
            UploadSize = upload.Size();
            http.BodySize = UploadSize;
            http.ReadBody = [&upload](char *buffer, int64_t maxSize) {
                return upload.Read(buffer, maxSize);
            };
            http.SeekBody = [&upload](int64_t position) { return upload.Seek(position); };
            progress = std::make_unique<TUploadProgressReporter>(*req, uint64_t(UploadSize));
            http.OnSent = [&progress](int64_t sent) { progress->OnSendData(uint64_t(sent)); };
        } else {
            if (Logging) {
                const bool secret = req->Kind == rkAuth || req->Kind == rkMethod;
                WriteErrorLog(QStringLiteral("HT[") + n + QStringLiteral("]: POST ") +
                              loggedUrl(*req) + QStringLiteral("\r\n") +
                              (secret ? MaskSecrets(req->Params, false) : req->Params));
            }
            http.Body = req->Params.toUtf8();
            http.Headers.append(kFormContentType);
        }
    } else if (Logging) {
        WriteErrorLog(QStringLiteral("HT[") + n + QStringLiteral("]: GET ") + loggedUrl(*req));
    }

    CurlTransfer transfer;
    {
        std::lock_guard lock(AbortMutex_);
        // An Abort() that came earlier found Active_ null and left just the flag. Testing the flag
        // and publishing the pointer under one lock leaves no gap in which an abort could be lost.
        if (Aborted_)
            transfer.Abort();
        Active_ = &transfer;
    }
    CurlResponse response = transfer.Perform(http);
    {
        std::lock_guard lock(AbortMutex_);
        // The transfer is a local, so the pointer must be cleared before it goes out of scope.
        Active_ = nullptr;
    }

    // Cookies, body and TLS findings are stored before the code is examined, so a failed transfer
    // delivers them too. Merge() also receives the snapshot taken before the transfer.
    if (http.Cookies)
        Shared_->Cookies.Merge(cookies, response.CookieLines);
    req->Sent = response.RequestSent;
    Body = std::move(response.Body);
    const TlsOutcome &outcome = tls.Outcome();
    SslInfo.SslError = outcome.Failed;
    SslInfo.SslBadHost = outcome.BadHost;
    SslInfo.Chain = outcome.Chain;
    SslInfo.SessionReused = outcome.SessionReused;
    SslInfo.Aborted = outcome.Aborted;

    if (response.Code != 0) {
        req->ErrorText = response.Error;
        // A proxy that wants credentials answers like a server that does.
        return response.ConnectStatus == 407 ? 407 : response.Code;
    }
    const int32_t status = response.Status;
    // A 404 stops here with the server's reason as the error text. A 401 or 407 goes on, so its
    // content type and final address are recorded like those of a success, and the last line still
    // returns the status.
    if (status >= 400 && status != 401 && status != 407) {
        req->ErrorText = QString::fromUtf8(response.Reason);
        return status;
    }
    req->ContentType = QString::fromUtf8(response.ContentType);
    if (response.Redirects > 0 && !response.FinalUrl.isEmpty()) {
        // Url becomes the final address after any redirect, but OrigUrl is set just when the two
        // differ by more than letter case.
        if (response.FinalUrl.compare(req->Url, Qt::CaseInsensitive) != 0)
            req->OrigUrl = req->Url;
        req->Url = response.FinalUrl;
    }
    return status >= 400 ? status : kHttpsOk;
}

/*
 * Puts the request manager's transport interface on libcurl. The constructor builds one shared
 * object from the trusted roots and the settings; each worker made here gets that object, and the
 * calls for cookies and TLS sessions act on it too, so what they change is not tied to one worker.
 */
#include "client/https_transport_curl.h"

#include "client/https_worker.h"
#include "foundation/picture_files.h"
#include "platform/curl_transfer.h"

THttpsTransportCurl::THttpsTransportCurl(const QByteArray &rootsBlock,
                                         THttpsTransportSettings settings)
    : Shared_(std::make_shared<THttpsShared>(rootsBlock, settings.Timeouts,
                                             std::move(settings.ConnectTo), settings.CallHold))
{
}

std::unique_ptr<THttpsWorker>
THttpsTransportCurl::CreateWorker(int32_t index, TThreadClass threadClass, TargetHandle window)
{
    // The worker keeps its own reference to the shared object, which therefore outlives the
    // transport if a worker does.
    return std::make_unique<THttpsThread>(index, threadClass, window, Shared_);
}

void THttpsTransportCurl::ClearCookies()
{
    Shared_->Cookies.Clear();
}

void THttpsTransportCurl::SetCookie(const QString &cookieText, const QString &url)
{
    Shared_->Cookies.SetCookie(cookieText, url);
}

void THttpsTransportCurl::FlushSslSessions()
{
    Shared_->FlushSessions();
}

QString THttpsTransportCurl::ErrorDescription(int32_t code) const
{
    switch (code) {
    case kHttpsOk:
        return QStringLiteral("No Error");
    case kHttpsNotRun:
        return QStringLiteral("No request");
    case kHttpsUploadBodyFailed:
        return QStringLiteral("Upload body not built");
    case kHttpsNotInCache:
        return QStringLiteral("Not in the picture cache");
    default:
        break;
    }
    // The named codes are matched first. From 400 up the code is the server's status, so 404 gives
    // "HTTP status 404"; a smaller one, such as 28, goes to CurlTransfer.
    if (code >= 400)
        return QStringLiteral("HTTP status ") + QString::number(code);
    return CurlTransfer::Describe(code);
}

std::unique_ptr<THttpsTransport> CreateHttpsTransport(THttpsTransportSettings settings)
{
    return std::make_unique<THttpsTransportCurl>(LoadUIResource(kTrustedRootsResId),
                                                 std::move(settings));
}

#pragma once

#include "client/request_scheduler.h"
#include "foundation/message_bus.h"
#include "foundation/service_records.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

class Bitmap;

// The boundary between the request manager and the workers that perform its requests. The
// manager decides what runs where; a transport runs one request per worker at a time and reports
// each completion by posting WM_REQUESTDONE to the manager's target.

// Posted by a worker when its request is done: WParam = the worker's index, LParam = the
// outcome code of THttpsError.
inline constexpr uint32_t WM_REQUESTDONE = WM_USER + 14;

// The proxy options a request is run with.
struct TProxySettings {
    QString Host;
    int32_t Port = 0;
    // 2 HTTP; 3, 4, 5 SOCKS 4, 4A, 5; anything else a direct connection.
    uint8_t Type = 0;
    QString User;
    QString Pass;
};

// One request handed to a worker, with the settings read when it was handed over: a change of
// the options affects the next request, never one under way.
struct THttpsJob {
    std::unique_ptr<TRequestInfo> Request;
    bool Logging = false;
    bool IgnoreSslErrors = false;
    TProxySettings Proxy;
};

// One worker as the manager sees it. Run is called on an idle worker only; the accessors below
// are read on the main thread between the worker's WM_REQUESTDONE and the next Run.
class THttpsWorker
{
public:
    // Ends the worker's thread and waits for it; a request it still holds is freed unreported.
    virtual ~THttpsWorker() = default;

    virtual void Run(THttpsJob job) = 0;

    // Gives back the record handed over by Run (the same object), with the fields the transfer
    // set: final address, content type, error text, cache flag, file version, icon.
    virtual std::unique_ptr<TRequestInfo> TakeRequest() = 0;
    // The whole answer body, whatever the status.
    virtual QByteArray Body() const = 0;
    virtual TSslInfo SslInfo() const = 0;
    // The decoded picture or the upload's preview; null when none was made. Owned by the worker.
    virtual Bitmap *GetBitmap() = 0;
    virtual void FreeBitmap() = 0;
};

// The workers and what they share: the cookie store and the TLS context with its session cache.
class THttpsTransport
{
public:
    virtual ~THttpsTransport() = default;

    // The worker of the given index and class, reporting to `window`.
    virtual std::unique_ptr<THttpsWorker> CreateWorker(int32_t index, TThreadClass threadClass,
                                                       TargetHandle window) = 0;

    virtual void ClearCookies() = 0;
    virtual void SetCookie(const QString &cookieText, const QString &url) = 0;
    virtual void FlushSslSessions() = 0;

    // A short description of an outcome code for the log.
    virtual QString ErrorDescription(int32_t code) const = 0;
};

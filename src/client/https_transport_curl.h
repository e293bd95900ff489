#pragma once

#include "client/https_client.h"
#include "client/https_transport.h"

#include <QByteArray>
#include <QStringList>

#include <memory>
#include <vector>

// The resource id of the trusted roots in the resource library: a zlib stream of entries, each a
// name line and one PEM certificate block.
inline constexpr uint16_t kTrustedRootsResId = 1001;

// Tests point the transport at the loopback service double; the program never sets these.
struct THttpsTransportSettings {
    THttpsTimeouts Timeouts;
    QStringList ConnectTo;
    // The program keeps the service's rule; only the benchmark of the client's own cost per
    // answer lifts it.
    std::chrono::milliseconds CallHold = kServiceCallHold;
};

// The HTTPS transport of the program on libcurl and OpenSSL: nine worker threads sharing one
// cookie store for the sign-in requests, one cache of TLS sessions, and a certificate store that
// holds only the program's own trusted roots.
class THttpsTransportCurl : public THttpsTransport
{
public:
    // Roots: the zlib block of trusted roots; an empty or damaged block leaves the store empty,
    // so that every server fails verification.
    explicit THttpsTransportCurl(const QByteArray &rootsBlock,
                                 THttpsTransportSettings settings = {});

    std::unique_ptr<THttpsWorker> CreateWorker(int32_t index, TThreadClass threadClass,
                                               TargetHandle window) override;
    void ClearCookies() override;
    void SetCookie(const QString &cookieText, const QString &url) override;
    void FlushSslSessions() override;
    QString ErrorDescription(int32_t code) const override;

    THttpsShared &Shared() const { return *Shared_; }

private:
    std::shared_ptr<THttpsShared> Shared_;
};

// The transport of the program, with the roots of the resource library.
std::unique_ptr<THttpsTransport> CreateHttpsTransport(THttpsTransportSettings settings = {});

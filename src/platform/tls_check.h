#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_store_st X509_STORE;

// What the certificate checks of one transfer found, over every connection it made.
struct TlsOutcome {
    // A chain failed verification against the trusted roots, or named another host.
    bool Failed = false;
    bool BadHost = false;
    // Per certificate of each failing chain, leaf first: verification result, "#", subject
    // common names, CR LF.
    QString Chain;
    // The last handshake resumed a cached session; its certificate was not examined again.
    bool SessionReused = false;
    // A connection was refused before the request was sent because its certificate failed.
    bool Aborted = false;
};

// The TLS side of one transfer. Every connection trusts only the given roots, speaks TLS 1.2 and
// lets the handshake complete whatever the certificate, so that the outcome can be reported;
// only when refuseFailing is set does a failing certificate end the handshake, before a byte of
// the request leaves. A session of a connection whose certificate failed is never offered for
// caching, so such a server is checked again on every connection. Used on the transfer's thread.
class TlsTransferCheck
{
public:
    // The roots are asked for when a connection is about to shake hands, so that transfers that
    // never reach a server (the service out of reach) never make the store; null refuses it.
    TlsTransferCheck(std::function<X509_STORE *()> roots, bool refuseFailing);
    ~TlsTransferCheck();
    TlsTransferCheck(const TlsTransferCheck &) = delete;
    TlsTransferCheck &operator=(const TlsTransferCheck &) = delete;

    // Sets up the context of a connection to `host` (a name or an IP address) before its
    // handshake. False when the context can't be set up; the connection must not go on then.
    bool PrepareContext(SSL_CTX *ctx, const QByteArray &host);

    const TlsOutcome &Outcome() const { return outcome_; }

    struct Connection;

private:
    std::function<X509_STORE *()> roots_;
    bool refuseFailing_;
    TlsOutcome outcome_;
    std::vector<std::unique_ptr<Connection>> connections_;
};

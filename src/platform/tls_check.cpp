/*
 * Verifies a TLS peer's certificate chain and host name, going on past errors so that the whole
 * chain can be described before the handshake is refused or let through. PrepareContext ties a
 * Connection record to the context, and the static callbacks find it again through the context's
 * ex-data slot or the verify argument. VerifyChain runs the chain check, during which RecordVerify
 * notes errors by depth, and writes the verdict to the owner's outcome_. NewSession later reads
 * the Failed flag left there.
 */
#include "platform/tls_check.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <map>
#include <utility>

namespace
{

// Forward-secret AEAD suites only.
constexpr char kCipherList[] = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                               "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                               "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr long kSessionTimeoutSec = 300;

// The static registers the slot once per process, however many contexts are prepared. A failed
// registration gives -1, which PrepareContext turns away.
int ContextIndex()
{
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

QString SubjectCommonNames(X509 *cert)
{
    QString names;
    X509_NAME *subject = cert ? X509_get_subject_name(cert) : nullptr;
    if (!subject)
        return names;
    int at = -1;
    // Each search starts after the previous hit, so a subject with several common names yields
    // them all, as in "a, b".
    while ((at = X509_NAME_get_index_by_NID(subject, NID_commonName, at)) >= 0) {
        ASN1_STRING *value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at));
        unsigned char *utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, value);
        // A negative length means the conversion failed and allocated nothing, so this name is
        // skipped without a free.
        if (length < 0)
            continue;
        if (!names.isEmpty())
            names += QStringLiteral(", ");
        names += QString::fromUtf8(reinterpret_cast<const char *>(utf8), length);
        OPENSSL_free(utf8);
    }
    return names;
}

bool HostMatches(X509 *leaf, const QByteArray &host)
{
    if (!leaf || host.isEmpty())
        return false;
    // An IPv6 host may come bracketed as in a URL: "[::1]" becomes "::1", which inet_pton can
    // parse.
    QByteArray bare = host;
    if (bare.startsWith('[') && bare.endsWith(']'))
        bare = bare.mid(1, bare.size() - 2);
    unsigned char address[16];
    // The parsed address itself is not used; parsing only tells an address from a name, because
    // certificates list IP addresses apart from DNS names and OpenSSL has a separate check for
    // each.
    if (inet_pton(AF_INET, bare.constData(), address) == 1 ||
        inet_pton(AF_INET6, bare.constData(), address) == 1)
        return X509_check_ip_asc(leaf, bare.constData(), 0) == 1;
    return X509_check_host(leaf, bare.constData(), size_t(bare.size()), 0, nullptr) == 1;
}

} // namespace

struct TlsTransferCheck::Connection {
    TlsTransferCheck *Owner = nullptr;
    QByteArray Host;
    // First error reported for each depth of the chain, 0 for none.
    std::map<int, int> Errors;
    bool Failed = false;
    int (*HttpNewSession)(SSL *, SSL_SESSION *) = nullptr;

    static Connection *Of(SSL_CTX *ctx)
    {
        return static_cast<Connection *>(SSL_CTX_get_ex_data(ctx, ContextIndex()));
    }
    static Connection *Of(const SSL *ssl) { return Of(SSL_get_SSL_CTX(ssl)); }

    // Called for every certificate and every problem while the chain is verified; only records.
    static int RecordVerify(int ok, X509_STORE_CTX *store)
    {
        auto *ssl = static_cast<SSL *>(
            X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        Connection *self = ssl ? Of(ssl) : nullptr;
        const int error = X509_STORE_CTX_get_error(store);
        // Only the first error of a depth is kept: if depth 0 reports 20 and then 21, the slot
        // stays at 20.
        if (self && !ok && error != X509_V_OK) {
            int &slot = self->Errors[X509_STORE_CTX_get_error_depth(store)];
            if (slot == X509_V_OK)
                slot = error;
        }
        // Returning 1 even for an error makes OpenSSL carry on, so later certificates are examined
        // too; VerifyChain does the refusing.
        return 1;
    }

    // Runs the whole verification, then judges the chain and the host name at once.
    static int VerifyChain(X509_STORE_CTX *store, void *arg)
    {
        auto *self = static_cast<Connection *>(arg);
        // A context can serve several handshakes, so errors of an earlier chain must not show up
        // in this one.
        self->Errors.clear();
        const int verified = X509_verify_cert(store);
        int error = X509_STORE_CTX_get_error(store);
        // A verification that failed without giving a reason must not pass as X509_V_OK below.
        if (verified <= 0 && error == X509_V_OK)
            error = X509_V_ERR_UNSPECIFIED;
        X509 *leaf = X509_STORE_CTX_get0_cert(store);
        const bool badHost = !HostMatches(leaf, self->Host);
        self->Failed = error != X509_V_OK || badHost;
        TlsOutcome &outcome = self->Owner->outcome_;
        if (badHost)
            outcome.BadHost = true;
        if (!self->Failed)
            return 1;
        outcome.Failed = true;
        STACK_OF(X509) *chain = X509_STORE_CTX_get0_chain(store);
        // When no chain was built, the certificates the peer sent are described instead.
        if (!chain || sk_X509_num(chain) == 0)
            chain = X509_STORE_CTX_get0_untrusted(store);
        const int count = chain ? sk_X509_num(chain) : 0;
        for (int depth = 0; depth < count; ++depth) {
            const auto found = self->Errors.find(depth);
            const int result = found == self->Errors.end() ? X509_V_OK : found->second;
            // One line per certificate, leaf first: an expired leaf under a good issuer gives
            // "10#leaf name" and then "0#issuer name". With only the host name wrong, each line
            // starts with 0.
            outcome.Chain += QString::number(result) + QLatin1Char('#') +
                             SubjectCommonNames(sk_X509_value(chain, depth)) +
                             QStringLiteral("\r\n");
        }
        if (!self->Owner->refuseFailing_)
            return 1;
        outcome.Aborted = true;
        // A host mismatch alone leaves the store's error at X509_V_OK, so the refusal is given its
        // reason here.
        if (error == X509_V_OK)
            X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
        return 0;
    }

    static void Info(const SSL *ssl, int where, int)
    {
        if (!(where & SSL_CB_HANDSHAKE_DONE))
            return;
        if (Connection *self = Of(ssl))
            self->Owner->outcome_.SessionReused = SSL_session_reused(ssl) == 1;
    }

    // A resumed TLS 1.2 handshake sends no certificate and so skips VerifyChain; a failed
    // connection's session must therefore not reach the cache. Returning 0 tells OpenSSL that no
    // reference to the session was kept.
    static int NewSession(SSL *ssl, SSL_SESSION *session)
    {
        Connection *self = Of(ssl);
        if (!self || self->Failed || !self->HttpNewSession)
            return 0;
        return self->HttpNewSession(ssl, session);
    }
};

TlsTransferCheck::TlsTransferCheck(std::function<X509_STORE *()> roots, bool refuseFailing)
    : roots_(std::move(roots)), refuseFailing_(refuseFailing)
{
}

TlsTransferCheck::~TlsTransferCheck() = default;

// On false the context may be only partly set up, so the caller must not connect with it.
bool TlsTransferCheck::PrepareContext(SSL_CTX *ctx, const QByteArray &host)
{
    X509_STORE *const roots = roots_ ? roots_() : nullptr;
    if (!ctx || !roots || ContextIndex() < 0)
        return false;
    auto connection = std::make_unique<Connection>();
    connection->Owner = this;
    connection->Host = host;
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_cipher_list(ctx, kCipherList) != 1)
        return false;
    // The set1 call takes its own reference, leaving the provider's reference to the store
    // untouched.
    SSL_CTX_set1_cert_store(ctx, roots);
    SSL_CTX_set_timeout(ctx, kSessionTimeoutSec);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &Connection::RecordVerify);
    SSL_CTX_set_cert_verify_callback(ctx, &Connection::VerifyChain, connection.get());
    SSL_CTX_set_info_callback(ctx, &Connection::Info);
    // The HTTP layer stores new sessions in its cache from this callback; ours goes first and
    // keeps the sessions of failed certificates out.
    connection->HttpNewSession = SSL_CTX_sess_get_new_cb(ctx);
    // The earlier callback has to be read before this replaces it, or NewSession would forward to
    // itself endlessly. For the same reason a context is to be prepared only once.
    SSL_CTX_sess_set_new_cb(ctx, &Connection::NewSession);
    if (SSL_CTX_set_ex_data(ctx, ContextIndex(), connection.get()) != 1)
        return false;
    // The context holds only raw pointers to the record, so this object must outlive every
    // handshake on it. Moving the unique_ptr leaves the record's address unchanged.
    connections_.push_back(std::move(connection));
    return true;
}

/*
 * Turns the text of the roots into entries and the entries into an OpenSSL store. ParseRootCerts
 * only cuts the text at the PEM markers; whether a block really holds a certificate shows in
 * AddRootCerts, which parses each one and marks it. CertNameEntry stands apart and reads one field
 * of a certificate's name.
 */
#include "platform/trust_store.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace
{

constexpr char kBeginMarker[] = "-----BEGIN CERTIFICATE-----";
constexpr char kEndMarker[] = "-----END CERTIFICATE-----";
constexpr qsizetype kEndMarkerLength = sizeof(kEndMarker) - 1;

} // namespace

std::vector<TVeltoCert> ParseRootCerts(const QByteArray &text)
{
    std::vector<TVeltoCert> certs;
    qsizetype from = 0;
    for (;;) {
        const qsizetype begin = text.indexOf(kBeginMarker, from);
        const qsizetype end = text.indexOf(kEndMarker, from);
        if (begin < 0 || end < 0 || end < begin)
            break;
        const qsizetype after = end + kEndMarkerLength;
        TVeltoCert cert;
        // The text since the previous end marker, so the line break after that block is trimmed
        // away here.
        cert.Name = QString::fromUtf8(text.sliced(from, begin - from).trimmed());
        cert.Pem = text.sliced(begin, after - begin).trimmed();
        certs.push_back(std::move(cert));
        from = after;
    }
    return certs;
}

QString CertNameEntry(X509_NAME *name, int nid)
{
    const int at = X509_NAME_get_index_by_NID(name, nid, -1);
    if (at < 0)
        return {};
    unsigned char *utf8 = nullptr;
    const int length =
        ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
    if (length < 0)
        return {};
    QString text = QString::fromUtf8(reinterpret_cast<const char *>(utf8), length);
    // The conversion allocated this buffer; the entry itself still belongs to the name.
    OPENSSL_free(utf8);
    return text;
}

TrustStore::TrustStore() : store_(X509_STORE_new()) {}

TrustStore::~TrustStore()
{
    X509_STORE_free(store_);
}

bool TrustStore::AddRootCerts(std::vector<TVeltoCert> &certs)
{
    // A store that could not be made fails the call, even for an empty list.
    bool all = store_ != nullptr;
    for (TVeltoCert &cert : certs) {
        cert.Added = false;
        if (store_) {
            BIO *bio = BIO_new_mem_buf(cert.Pem.constData(), int(cert.Pem.size()));
            X509 *x509 = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
            // The store takes a reference of its own, so ours is dropped below on success and
            // failure alike; both free calls accept null.
            cert.Added = x509 && X509_STORE_add_cert(store_, x509) == 1;
            X509_free(x509);
            BIO_free(bio);
        }
        if (cert.Added)
            ++count_;
        else
            all = false;
    }
    return all;
}

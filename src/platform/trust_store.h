#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

typedef struct x509_store_st X509_STORE;
typedef struct X509_name_st X509_NAME;

// One trusted root as the program carries it: a name line followed by one PEM certificate block.
struct TVeltoCert {
    QString Name;
    QByteArray Pem;
    bool Added = false;
};

// Splits the inflated trusted-roots block into its entries, in order. Reading stops at the first
// place where no begin or no end marker is left, or where the next end marker comes before the
// next begin marker; the rest of the text is ignored.
std::vector<TVeltoCert> ParseRootCerts(const QByteArray &text);

// The first entry of kind Nid (NID_commonName and the like) of a certificate's name, in UTF-8;
// empty when there is none.
QString CertNameEntry(X509_NAME *name, int nid);

// The certificate store of the program's own roots and nothing else: the system's store is never
// consulted. Filled before the first connection, then shared read-only by every TLS connection.
class TrustStore
{
public:
    TrustStore();
    ~TrustStore();
    TrustStore(const TrustStore &) = delete;
    TrustStore &operator=(const TrustStore &) = delete;

    // Adds the certificate of each entry and records in Added whether the store took it; true
    // when every entry was added.
    bool AddRootCerts(std::vector<TVeltoCert> &certs);
    int count() const { return count_; }

    X509_STORE *store() const { return store_; }

private:
    X509_STORE *store_;
    int count_ = 0;
};

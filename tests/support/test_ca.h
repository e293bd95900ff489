#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace torva::test
{

// A certificate with its private key, both PEM.
struct TestCert {
    QByteArray CertPem;
    QByteArray KeyPem;
};

// A certificate authority made at run time for tests, with EC P-256 keys so that making one takes
// milliseconds. Its leaves name their hosts in the subject alternative names.
class TestCa
{
public:
    explicit TestCa(const QString &commonName = QStringLiteral("Torva Test Root CA"));
    // An intermediate authority issued by Issuer; a non-empty ExtendedKeyUsage (OpenSSL's text)
    // restricts what it may vouch for.
    TestCa(const TestCa &issuer, const QString &commonName, const QByteArray &extendedKeyUsage);
    ~TestCa();
    TestCa(const TestCa &) = delete;
    TestCa &operator=(const TestCa &) = delete;

    const QByteArray &CertPem() const { return certPem_; }
    QString CommonName() const { return commonName_; }

    // A server certificate for Names (host names, or IP addresses), valid from ValidFrom to
    // ValidTo seconds from now.
    TestCert Issue(const QString &commonName, const QStringList &names,
                   int64_t validFromSec = -3600, int64_t validToSec = 30 * 86400) const;

    // A code-signing certificate, or with ExtendedKeyUsage (OpenSSL's text, such as
    // "serverAuth") another kind; an empty ExtendedKeyUsage leaves the extension out.
    TestCert IssueSigner(const QString &commonName,
                         const QByteArray &extendedKeyUsage = "codeSigning") const;

private:
    X509 *NewLeaf(const QString &commonName, EVP_PKEY *key, int64_t validFromSec,
                  int64_t validToSec) const;
    TestCert SignLeaf(X509 *cert, EVP_PKEY *key) const;

    QString commonName_;
    EVP_PKEY *key_ = nullptr;
    X509 *cert_ = nullptr;
    QByteArray certPem_;
};

// The trusted-roots block of the resource library: each entry a name line and a PEM block,
// lines ending in LineBreak, the whole compressed with zlib.
QByteArray MakeRootsBlock(const std::vector<std::pair<QString, QByteArray>> &entries,
                          const QByteArray &lineBreak = "\n");

// A "ui.dll" resource pack whose block 1001 is RootsBlock and, when given, whose block 1002 (the
// update-signing authorities, in the same layout) is AnchorsBlock.
QByteArray MakeUiPack(const QByteArray &rootsBlock, const QByteArray &anchorsBlock = {});

// An installer container of Program at Version, signed by Signer (its certificate PEM and key).
QByteArray MakeInstaller(const QByteArray &program, uint16_t major, uint16_t minor,
                         uint16_t release, uint16_t build, const TestCert &signer);

} // namespace torva::test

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
    ~TestCa();
    TestCa(const TestCa &) = delete;
    TestCa &operator=(const TestCa &) = delete;

    const QByteArray &CertPem() const { return certPem_; }
    QString CommonName() const { return commonName_; }

    // A server certificate for Names (host names, or IP addresses), valid from ValidFrom to
    // ValidTo seconds from now.
    TestCert Issue(const QString &commonName, const QStringList &names,
                   int64_t validFromSec = -3600, int64_t validToSec = 30 * 86400) const;

private:
    QString commonName_;
    EVP_PKEY *key_ = nullptr;
    X509 *cert_ = nullptr;
    QByteArray certPem_;
};

// The trusted-roots block of the resource library: each entry a name line and a PEM block,
// lines ending in LineBreak, the whole compressed with zlib.
QByteArray MakeRootsBlock(const std::vector<std::pair<QString, QByteArray>> &entries,
                          const QByteArray &lineBreak = "\n");

// A "ui.dll" resource pack whose block 1001 is RootsBlock.
QByteArray MakeUiPack(const QByteArray &rootsBlock);

} // namespace torva::test

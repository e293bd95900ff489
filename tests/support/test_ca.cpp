/*
 * Builds throwaway certificates and the packed or signed files that tests feed to the program.
 * NewCert makes an unsigned body, AddExtension fills it in and X509_sign completes it, for
 * authorities and leaves alike. A leaf goes from NewLeaf through further extensions to SignLeaf,
 * which turns it into PEM. A TestCa keeps its key and certificate until it is destroyed, and
 * MakeInstaller takes an issued leaf as its signer.
 */
#include "test_ca.h"

#include "foundation/picture_files.h"
#include "platform/installer_container.h"
#include "platform/resource_pack.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <stdexcept>

namespace torva::test
{
namespace
{

EVP_PKEY *NewKey()
{
    EVP_PKEY *key = EVP_EC_gen("P-256");
    if (!key)
        throw std::runtime_error("test CA: no key");
    return key;
}

QByteArray CertToPem(X509 *cert)
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The bytes belong to the BIO, so they are copied before it is freed.
    QByteArray pem(data, size);
    BIO_free(bio);
    return pem;
}

QByteArray KeyToPem(EVP_PKEY *key)
{
    BIO *bio = BIO_new(BIO_s_mem());
    // The null cipher leaves the key unencrypted, so it can be read back without a password.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray pem(data, size);
    BIO_free(bio);
    return pem;
}

void AddExtension(X509 *cert, X509 *issuer, int nid, const QByteArray &value)
{
    // The context lets the text refer to the certificates: "hash" is computed from cert's public
    // key and "keyid" is taken from issuer's subject key identifier, so both have to be in place
    // by now.
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.constData());
    if (!extension)
        throw std::runtime_error("test CA: bad extension");
    X509_add_ext(cert, extension, -1);
    // X509_add_ext stores a copy, so this one still has to be freed.
    X509_EXTENSION_free(extension);
}

X509 *NewCert(const QString &commonName, EVP_PKEY *key, int64_t validFromSec, int64_t validToSec)
{
    X509 *cert = X509_new();
    // Versions count from 0, so 2 means X.509 v3, the one that allows extensions.
    X509_set_version(cert, 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // DER treats the top bit as the sign; clearing it spares the 16-byte serial a leading zero
    // byte.
    serial[0] &= 0x7F;
    BIGNUM *number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert));
    BN_free(number);
    // Both times are offsets from now: -3600 is an hour ago.
    X509_gmtime_adj(X509_getm_notBefore(cert), long(validFromSec));
    X509_gmtime_adj(X509_getm_notAfter(cert), long(validToSec));
    // The certificate takes its own reference; the caller still owns key.
    X509_set_pubkey(cert, key);
    const QByteArray name = commonName.toUtf8();
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>("Torva Tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(name.constData()), -1, -1,
                               0);
    return cert;
}

bool IsAddress(const QString &name)
{
    unsigned char address[16];
    const QByteArray text = name.toLatin1();
    return inet_pton(AF_INET, text.constData(), address) == 1 ||
           inet_pton(AF_INET6, text.constData(), address) == 1;
}

} // namespace

TestCa::TestCa(const QString &commonName) : commonName_(commonName)
{
    key_ = NewKey();
    cert_ = NewCert(commonName, key_, -86400, 365 * 86400);
    // Subject and issuer are the same, which makes this a self-signed root.
    X509_set_issuer_name(cert_, X509_get_subject_name(cert_));
    AddExtension(cert_, cert_, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert_, cert_, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(cert_, cert_, NID_subject_key_identifier, "hash");
    // The signature covers the extensions, so it comes after the last of them.
    X509_sign(cert_, key_, EVP_sha256());
    certPem_ = CertToPem(cert_);
}

TestCa::TestCa(const TestCa &issuer, const QString &commonName,
               const QByteArray &extendedKeyUsage)
    : commonName_(commonName)
{
    key_ = NewKey();
    cert_ = NewCert(commonName, key_, -86400, 365 * 86400);
    // The issuer name, the authority key identifier and the signature all come from issuer, which
    // links the chain. certPem_ holds only this certificate, not the issuer's.
    X509_set_issuer_name(cert_, X509_get_subject_name(issuer.cert_));
    AddExtension(cert_, issuer.cert_, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert_, issuer.cert_, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(cert_, cert_, NID_subject_key_identifier, "hash");
    AddExtension(cert_, issuer.cert_, NID_authority_key_identifier, "keyid");
    if (!extendedKeyUsage.isEmpty())
        AddExtension(cert_, issuer.cert_, NID_ext_key_usage, extendedKeyUsage);
    X509_sign(cert_, issuer.key_, EVP_sha256());
    certPem_ = CertToPem(cert_);
}

TestCa::~TestCa()
{
    X509_free(cert_);
    EVP_PKEY_free(key_);
}

X509 *TestCa::NewLeaf(const QString &commonName, EVP_PKEY *key, int64_t validFromSec,
                      int64_t validToSec) const
{
    X509 *cert = NewCert(commonName, key, validFromSec, validToSec);
    X509_set_issuer_name(cert, X509_get_subject_name(cert_));
    AddExtension(cert, cert_, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert, cert_, NID_authority_key_identifier, "keyid");
    return cert;
}

// Takes over cert and key: both are freed here, and the caller must not use them again.
TestCert TestCa::SignLeaf(X509 *cert, EVP_PKEY *key) const
{
    X509_sign(cert, key_, EVP_sha256());
    TestCert result{CertToPem(cert), KeyToPem(key)};
    X509_free(cert);
    EVP_PKEY_free(key);
    return result;
}

TestCert TestCa::IssueSigner(const QString &commonName, const QByteArray &extendedKeyUsage) const
{
    EVP_PKEY *key = NewKey();
    X509 *cert = NewLeaf(commonName, key, -3600, 30 * 86400);
    AddExtension(cert, cert_, NID_key_usage, "critical,digitalSignature");
    if (!extendedKeyUsage.isEmpty())
        AddExtension(cert, cert_, NID_ext_key_usage, extendedKeyUsage);
    return SignLeaf(cert, key);
}

TestCert TestCa::Issue(const QString &commonName, const QStringList &names, int64_t validFromSec,
                       int64_t validToSec) const
{
    EVP_PKEY *key = NewKey();
    X509 *cert = NewLeaf(commonName, key, validFromSec, validToSec);
    AddExtension(cert, cert_, NID_ext_key_usage, "serverAuth");
    QStringList alternatives;
    for (const QString &name : names)
        alternatives.append((IsAddress(name) ? QStringLiteral("IP:") : QStringLiteral("DNS:")) +
                            name);
    if (!alternatives.isEmpty())
        AddExtension(cert, cert_, NID_subject_alt_name,
                     alternatives.join(QLatin1Char(',')).toUtf8());
    return SignLeaf(cert, key);
}

QByteArray MakeRootsBlock(const std::vector<std::pair<QString, QByteArray>> &entries,
                          const QByteArray &lineBreak)
{
    QByteArray text;
    for (const auto &[name, pem] : entries) {
        text += name.toUtf8() + lineBreak;
        // Trimming drops the PEM's final newline, so an entry ends with exactly one blank line.
        // The PEM is expected with bare \n, as CertToPem gives it.
        QByteArray block = pem.trimmed();
        block.replace("\n", lineBreak);
        text += block + lineBreak + lineBreak;
    }
    return ZCompressBytes(text);
}

QByteArray MakeUiPack(const QByteArray &rootsBlock, const QByteArray &anchorsBlock)
{
    ResourcePackWriter writer;
    writer.addDataBlock(1001, rootsBlock);
    if (!anchorsBlock.isEmpty())
        writer.addDataBlock(1002, anchorsBlock);
    return writer.toBytes();
}

QByteArray MakeInstaller(const QByteArray &program, uint16_t major, uint16_t minor,
                         uint16_t release, uint16_t build, const TestCert &signer)
{
    // The version record lies inside the signed content, so changing the version breaks the
    // signature. The footer is made from the signature's size and so can only follow the signing.
    const QByteArray content = program + MakeVersionRecord({major, minor, release, build});
    const QByteArray signature = SignInstallerContent(content, signer.CertPem, signer.KeyPem);
    if (signature.isEmpty())
        throw std::runtime_error("test CA: signing failed");
    return content + signature + MakeSignatureFooter(uint32_t(signature.size()));
}

} // namespace torva::test

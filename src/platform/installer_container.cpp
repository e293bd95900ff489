/*
 * Builds, signs and takes apart an installer file whose version and signature sit at its end.
 * Parsing works backwards: the footer gives the signature's length, that length locates the
 * signature, and the version record stands just before it. Building runs forwards: the version
 * record has to follow the program before signing, and the footer comes last, once the signature's
 * size is known. Parsing checks the layout only and hands the signature back as bytes, without
 * verifying it.
 */
#include "platform/installer_container.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <QtEndian>

#include <limits>
#include <memory>

namespace
{

constexpr char kVersionMagic[] = "TVERSION";
constexpr char kFooterMagic[] = "TORVASIG";
// Leaves out the zero that ends each literal, so that only the eight letters are written and
// compared.
constexpr qsizetype kMagicSize = 8;

// There is no bounds check here: the caller has to know that two bytes exist at that offset.
uint16_t ReadU16(QByteArrayView bytes, qsizetype at)
{
    return qFromBigEndian<uint16_t>(bytes.data() + at);
}

uint32_t ReadU32(QByteArrayView bytes, qsizetype at)
{
    return qFromBigEndian<uint32_t>(bytes.data() + at);
}

void AppendU16(QByteArray &bytes, uint16_t value)
{
    char buffer[2];
    qToBigEndian(value, buffer);
    bytes.append(buffer, 2);
}

void AppendU32(QByteArray &bytes, uint32_t value)
{
    char buffer[4];
    qToBigEndian(value, buffer);
    bytes.append(buffer, 4);
}

struct BioFree {
    void operator()(BIO *bio) const { BIO_free(bio); }
};
struct KeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct CertsFree {
    // Frees the certificates together with the stack, so a pointer taken from the stack must not
    // outlive it.
    void operator()(STACK_OF(X509) * certs) const { sk_X509_pop_free(certs, X509_free); }
};
struct CmsFree {
    void operator()(CMS_ContentInfo *cms) const { CMS_ContentInfo_free(cms); }
};

// Null for more bytes than OpenSSL's int length can say (a negative one would be read as a C
// string).
std::unique_ptr<BIO, BioFree> ReadBio(QByteArrayView bytes)
{
    if (bytes.size() > std::numeric_limits<int>::max())
        return nullptr;
    // The BIO reads the caller's bytes in place, so they have to outlive it.
    return std::unique_ptr<BIO, BioFree>(BIO_new_mem_buf(bytes.data(), int(bytes.size())));
}

QByteArray Fail(QString *error, const QString &text)
{
    // OpenSSL queues its errors per thread; entries left behind could be taken for the failure of
    // a later call.
    ERR_clear_error();
    if (error)
        *error = text;
    return {};
}

} // namespace

std::optional<InstallerParts> ParseInstallerContainer(QByteArrayView image)
{
    const qsizetype size = image.size();
    if (size < kVersionRecordSize + kSignatureFooterSize)
        return std::nullopt;
    const QByteArrayView footer = image.last(kSignatureFooterSize);
    if (footer.sliced(8) != QByteArrayView(kFooterMagic, kMagicSize) || ReadU32(footer, 4) != 0)
        return std::nullopt;
    const qsizetype signatureSize = ReadU32(footer, 0);
    // The length is compared with the room that remains, which the first size check keeps from
    // being negative.
    if (signatureSize == 0 || signatureSize > kMaxSignatureSize ||
        signatureSize > size - kVersionRecordSize - kSignatureFooterSize)
        return std::nullopt;
    // In a file of 1000 bytes with a signature of 200, the signature starts at 1000 - 16 - 200 =
    // 784 and the version record at 768.
    const qsizetype signatureAt = size - kSignatureFooterSize - signatureSize;
    const QByteArrayView record =
        image.sliced(signatureAt - kVersionRecordSize, kVersionRecordSize);
    if (record.first(kMagicSize) != QByteArrayView(kVersionMagic, kMagicSize))
        return std::nullopt;
    InstallerParts parts;
    parts.SignedContent = image.first(signatureAt);
    parts.Version = {ReadU16(record, 8), ReadU16(record, 10), ReadU16(record, 12),
                     ReadU16(record, 14)};
    parts.Signature = image.sliced(signatureAt, signatureSize);
    return parts;
}

QByteArray MakeVersionRecord(const InstallerVersion &version)
{
    QByteArray record(kVersionMagic, kMagicSize);
    AppendU16(record, version.Major);
    AppendU16(record, version.Minor);
    AppendU16(record, version.Release);
    AppendU16(record, version.Build);
    return record;
}

QByteArray MakeSignatureFooter(uint32_t signatureSize)
{
    QByteArray footer;
    AppendU32(footer, signatureSize);
    // ParseInstallerContainer refuses a footer in which this word is not zero.
    AppendU32(footer, 0);
    footer.append(kFooterMagic, kMagicSize);
    return footer;
}

QByteArray SignInstallerContent(QByteArrayView content, const QByteArray &signerPem,
                                const QByteArray &keyPem, QString *error)
{
    std::unique_ptr<STACK_OF(X509), CertsFree> certs(sk_X509_new_null());
    {
        auto bio = ReadBio(signerPem);
        while (X509 *cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
            sk_X509_push(certs.get(), cert);
    }
    if (sk_X509_num(certs.get()) == 0)
        return Fail(error, QStringLiteral("no certificate in the signer's PEM"));
    std::unique_ptr<EVP_PKEY, KeyFree> key(
        PEM_read_bio_PrivateKey(ReadBio(keyPem).get(), nullptr, nullptr, nullptr));
    if (!key)
        return Fail(error, QStringLiteral("no private key in the key's PEM"));
    // Borrowed from the stack, which still owns it. The first certificate in the PEM has to be the
    // signer's.
    X509 *signer = sk_X509_value(certs.get(), 0);
    if (X509_check_private_key(signer, key.get()) != 1)
        return Fail(error, QStringLiteral("the key does not belong to the certificate"));

    // Binary mode: without it the content would be signed as text, its line breaks turned
    // into CR LF, and no check of the real bytes would ever succeed.
    const unsigned flags = CMS_BINARY | CMS_DETACHED | CMS_PARTIAL;
    // CMS_PARTIAL leaves the structure open, so the signer and the further certificates can be
    // added before CMS_final digests the content.
    std::unique_ptr<CMS_ContentInfo, CmsFree> cms(
        CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    if (!cms || !CMS_add1_signer(cms.get(), signer, key.get(), EVP_sha256(), flags))
        return Fail(error, QStringLiteral("signing failed"));
    for (int i = 1; i < sk_X509_num(certs.get()); ++i)
        CMS_add1_cert(cms.get(), sk_X509_value(certs.get(), i));
    const auto data = ReadBio(content);
    if (!data || !CMS_final(cms.get(), data.get(), nullptr, flags))
        return Fail(error, QStringLiteral("signing failed"));
    // A null pointer makes OpenSSL allocate the buffer, which is therefore released with
    // OPENSSL_free once its bytes are copied.
    unsigned char *der = nullptr;
    const int size = i2d_CMS_ContentInfo(cms.get(), &der);
    if (size <= 0)
        return Fail(error, QStringLiteral("the signature could not be encoded"));
    QByteArray signature(reinterpret_cast<const char *>(der), size);
    OPENSSL_free(der);
    return signature;
}

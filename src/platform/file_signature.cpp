#include "platform/file_signature.h"

#include "platform/installer_container.h"
#include "platform/trust_store.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <limits>
#include <memory>
#include <optional>

namespace
{

struct CmsFree {
    void operator()(CMS_ContentInfo *cms) const { CMS_ContentInfo_free(cms); }
};
struct BioFreeAll {
    void operator()(BIO *bio) const { BIO_free_all(bio); }
};
struct BorrowedCertsFree {
    void operator()(STACK_OF(X509) * certs) const { sk_X509_free(certs); }
};
struct CertsFree {
    void operator()(STACK_OF(X509) * certs) const { sk_X509_pop_free(certs, X509_free); }
};
struct StoreCtxFree {
    void operator()(X509_STORE_CTX *ctx) const { X509_STORE_CTX_free(ctx); }
};

using CmsPtr = std::unique_ptr<CMS_ContentInfo, CmsFree>;
using SignersPtr = std::unique_ptr<STACK_OF(X509), BorrowedCertsFree>;

// A signature whose content digest and signature values check out; who signed is not yet
// judged.
struct VerifiedSignature {
    CmsPtr Cms;
    SignersPtr Signers;
    int SignerInfoCount = 0;
};

bool IsStrongDigest(CMS_SignerInfo *info)
{
    X509_ALGOR *digest = nullptr;
    CMS_SignerInfo_get0_algs(info, nullptr, nullptr, &digest, nullptr);
    const ASN1_OBJECT *algorithm = nullptr;
    if (!digest)
        return false;
    X509_ALGOR_get0(&algorithm, nullptr, nullptr, digest);
    const int nid = OBJ_obj2nid(algorithm);
    return nid == NID_sha256 || nid == NID_sha384 || nid == NID_sha512;
}

std::optional<VerifiedSignature> VerifySignature(QByteArrayView image)
{
    const std::optional<InstallerParts> parts = ParseInstallerContainer(image);
    // OpenSSL's memory reader takes an int length, and reads a negative one as a C string.
    if (!parts || parts->SignedContent.size() > std::numeric_limits<int>::max())
        return std::nullopt;
    const auto *der = reinterpret_cast<const unsigned char *>(parts->Signature.data());
    const unsigned char *end = der + parts->Signature.size();
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &der, long(parts->Signature.size())));
    // The signature fills its place exactly, and signs content that is not inside it.
    if (!cms || der != end || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed ||
        CMS_is_detached(cms.get()) != 1)
        return std::nullopt;
    STACK_OF(CMS_SignerInfo) *infos = CMS_get0_SignerInfos(cms.get());
    const int count = sk_CMS_SignerInfo_num(infos);
    if (count < 1)
        return std::nullopt;
    for (int i = 0; i < count; ++i) {
        if (!IsStrongDigest(sk_CMS_SignerInfo_value(infos, i)))
            return std::nullopt;
    }
    // Handed a memory reader, OpenSSL 3.0 verifies from a copy of it, which it leaks when the
    // signed data cannot be set up for reading (no digest algorithm listed, or an unknown one):
    // a pass-through filter in front of the memory makes it read ours.
    std::unique_ptr<BIO, BioFreeAll> content(BIO_new(BIO_f_null()));
    BIO *memory = BIO_new_mem_buf(parts->SignedContent.data(), int(parts->SignedContent.size()));
    if (!content || !memory) {
        BIO_free(memory);
        return std::nullopt;
    }
    BIO_push(content.get(), memory);
    // Who signed is judged by the callers, each by its own rule.
    if (CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr,
                   CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1)
        return std::nullopt;
    SignersPtr signers(CMS_get0_signers(cms.get()));
    if (!signers || sk_X509_num(signers.get()) != count)
        return std::nullopt;
    return VerifiedSignature{std::move(cms), std::move(signers), count};
}

bool IsCodeSigning(X509 *cert)
{
    // Without the extension OpenSSL reports every usage as allowed, so its presence is asked
    // first.
    const uint32_t flags = X509_get_extension_flags(cert);
    return (flags & EXFLAG_XKUSAGE) && !(flags & EXFLAG_INVALID) &&
           (X509_get_extended_key_usage(cert) & XKU_CODE_SIGN);
}

bool ChainsToAnchor(X509 *signer, STACK_OF(X509) * carried, X509_STORE *anchors)
{
    std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), anchors, signer, carried) != 1)
        return false;
    // A context of our own: the flags set here never reach the store's other users. An anchor
    // is trusted as it stands, whether it is a root or not.
    X509_STORE_CTX_set_flags(ctx.get(), X509_V_FLAG_PARTIAL_CHAIN);
    if (X509_verify_cert(ctx.get()) != 1)
        return false;
    // The chain is judged for code signing as a whole (this OpenSSL has no such purpose to ask
    // the verifier for): an authority that names its uses vouches only for those, so one
    // restricted to server authentication cannot make a program's signer.
    STACK_OF(X509) *chain = X509_STORE_CTX_get0_chain(ctx.get());
    for (int i = 1; i < sk_X509_num(chain); ++i) {
        X509 *authority = sk_X509_value(chain, i);
        const uint32_t flags = X509_get_extension_flags(authority);
        if ((flags & EXFLAG_INVALID) ||
            ((flags & EXFLAG_XKUSAGE) &&
             !(X509_get_extended_key_usage(authority) & (XKU_CODE_SIGN | XKU_ANYEKU))))
            return false;
    }
    return true;
}

QString SimpleDisplayName(X509 *cert)
{
    X509_NAME *subject = X509_get_subject_name(cert);
    for (const int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName,
                          NID_pkcs9_emailAddress}) {
        const QString text = CertNameEntry(subject, nid);
        if (!text.isEmpty())
            return text;
    }
    return {};
}

} // namespace

bool IsFileTrusted(QByteArrayView image, X509_STORE *anchors)
{
    if (!anchors)
        return false;
    std::optional<VerifiedSignature> verified = VerifySignature(image);
    bool trusted = verified.has_value();
    if (trusted) {
        std::unique_ptr<STACK_OF(X509), CertsFree> carried(CMS_get1_certs(verified->Cms.get()));
        for (int i = 0; trusted && i < sk_X509_num(verified->Signers.get()); ++i) {
            X509 *signer = sk_X509_value(verified->Signers.get(), i);
            trusted = IsCodeSigning(signer) && ChainsToAnchor(signer, carried.get(), anchors);
        }
    }
    ERR_clear_error();
    return trusted;
}

bool IsFileSignedBy(QByteArrayView image, const QString &signer)
{
    std::optional<VerifiedSignature> verified = VerifySignature(image);
    const bool signedBy = !signer.isEmpty() && verified && verified->SignerInfoCount == 1 &&
                          SimpleDisplayName(sk_X509_value(verified->Signers.get(), 0)) == signer;
    ERR_clear_error();
    return signedBy;
}

/*
 * Builds installer images in memory, writes them to a temporary folder and checks what is reported
 * about version, signature and signer. A good image is a program, a version record, a detached CMS
 * signature over both, and a footer giving the signature's length. Each parameterised case makes
 * one image, and GetFileVersion and CheckFileSignature must give the same two flags for it. The
 * update anchor comes from the resource module in VeltoWork, so the fixture installs a pack before
 * a test and puts the old module back afterwards.
 */
#include "foundation/file_checks.h"

#include "foundation/work_record.h"
#include "platform/installer_container.h"
#include "platform/resource_pack.h"
#include "support/test_ca.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

namespace
{

using torva::test::MakeInstaller;
using torva::test::MakeRootsBlock;
using torva::test::MakeUiPack;
using torva::test::TestCa;
using torva::test::TestCert;

// A script with line breaks: signing it as text would change what is signed.
const QByteArray kProgram = "#!/bin/sh\necho \"$@\" > \"$HOME/installer.log\"\nexit 0\n";

// Signs Content with each signer in turn, as a detached signature with the given flags and the
// Carried certificates (PEM) alongside; the container is put together as the program does it.
QByteArray SignedByAll(const QByteArray &content, const std::vector<TestCert> &signers,
                       unsigned flags, const std::vector<QByteArray> &carried = {})
{
    // CMS_PARTIAL leaves the structure open, so certificates and signers can still be added; the
    // digests and signatures are made in CMS_final.
    CMS_ContentInfo *cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, flags | CMS_PARTIAL);
    for (const QByteArray &pem : carried) {
        BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
        X509 *cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        CMS_add1_cert(cms, cert);
        X509_free(cert);
        BIO_free(bio);
    }
    for (const TestCert &signer : signers) {
        BIO *certBio = BIO_new_mem_buf(signer.CertPem.constData(), int(signer.CertPem.size()));
        BIO *keyBio = BIO_new_mem_buf(signer.KeyPem.constData(), int(signer.KeyPem.size()));
        X509 *cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
        EVP_PKEY *key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
        // The signer's certificate is embedded along with the signature, and the structure holds
        // its own references, so certificate and key can be freed right after this call.
        CMS_add1_signer(cms, cert, key, EVP_sha256(), flags | CMS_PARTIAL);
        X509_free(cert);
        EVP_PKEY_free(key);
        BIO_free(certBio);
        BIO_free(keyBio);
    }
    BIO *data = BIO_new_mem_buf(content.constData(), int(content.size()));
    // The content is digested here. Without CMS_BINARY it is first turned into canonical text,
    // line feeds becoming CR LF, and the signature then covers other bytes than those in the file.
    CMS_final(cms, data, nullptr, flags);
    unsigned char *der = nullptr;
    const int size = i2d_CMS_ContentInfo(cms, &der);
    QByteArray signature(reinterpret_cast<const char *>(der), size);
    OPENSSL_free(der);
    BIO_free(data);
    CMS_ContentInfo_free(cms);
    return content + signature + MakeSignatureFooter(uint32_t(signature.size()));
}

// The authorities of one run: the update anchor of ui.dll, a CA among the public TLS roots of
// ui.dll, and one the program has never heard of.
struct Authorities {
    TestCa Anchor{QStringLiteral("Torva Update Signing CA")};
    TestCa Public{QStringLiteral("Public TLS Root CA")};
    TestCa Unknown{QStringLiteral("Unknown CA")};
    // Members are made in the order they are declared, so Anchor must stand above the two
    // intermediates that it signs.
    TestCa CodeIntermediate{Anchor, QStringLiteral("Code Signing Intermediate CA"),
                            "codeSigning"};
    TestCa ServerIntermediate{Anchor, QStringLiteral("Server Intermediate CA"), "serverAuth"};
};

// The publisher's installer signed under an intermediate authority of the anchor.
QByteArray UnderIntermediate(const TestCa &intermediate)
{
    // The intermediate's certificate travels inside the signature. The pack holds the anchor but
    // not the intermediate, so without it no chain from signer to anchor could be built.
    return SignedByAll(kProgram + MakeVersionRecord({1, 3, 3, 7}),
                       {intermediate.IssueSigner(ExpectedPublisher())}, CMS_DETACHED | CMS_BINARY,
                       {intermediate.CertPem()});
}

// One row of the parameterised test. Make is a function, not a finished image, because the rows
// are created when tests are registered, before SetUpTestSuite has made the authorities. Expected
// is the info after GetFileVersion, and its two flags also serve for CheckFileSignature.
struct ContainerCase {
    const char *Name;
    std::function<QByteArray(const Authorities &)> Make;
    bool VersionFound;
    TFileVerInfo Expected;
};

std::ostream &operator<<(std::ostream &out, const ContainerCase &c)
{
    return out << c.Name;
}

QByteArray Good(const Authorities &ca)
{
    return MakeInstaller(kProgram, 1, 3, 3, 7, ca.Anchor.IssueSigner(ExpectedPublisher()));
}

// Overwrites just the footer, so content and signature stay as signed and only the stated length
// is wrong.
QByteArray WithFooterLength(QByteArray image, uint32_t length)
{
    const QByteArray footer = MakeSignatureFooter(length);
    image.replace(image.size() - footer.size(), footer.size(), footer);
    return image;
}

// DER length octets.
QByteArray DerLength(qsizetype length)
{
    // Lengths below 128 take one octet. Longer ones get a first octet of 0x80 plus the count, then
    // the length with the high octet first: 300 is 0x12C, so the result is 82 01 2C.
    if (length < 0x80)
        return QByteArray(1, char(length));
    QByteArray octets;
    for (; length > 0; length >>= 8)
        octets.prepend(char(length & 0xFF));
    return char(0x80 | octets.size()) + octets;
}

// The DER element at At: its header's size and its content's size.
std::pair<qsizetype, qsizetype> DerElement(const QByteArray &der, qsizetype at)
{
    // The cast to unsigned matters: where char is signed, 0x82 would read as negative and pass for
    // a short length.
    const auto octet = [&](qsizetype i) { return uint8_t(der[at + i]); };
    if (octet(1) < 0x80)
        return {2, octet(1)};
    // Long form: the low seven bits of the second octet count the length octets that follow. For
    // 30 82 01 2C the count is 2, the length 300 and the header size 4. The tag must be a single
    // octet and the element complete.
    qsizetype length = 0;
    const int count = octet(1) & 0x7F;
    for (int i = 0; i < count; ++i)
        length = (length << 8) | octet(2 + i);
    return {2 + count, length};
}

QByteArray DerWrap(char tag, const QByteArray &content)
{
    return tag + DerLength(content.size()) + content;
}

// The installer with the set of digest algorithms of its signed data replaced by Algorithms (the
// set's content), everything else as it was signed.
QByteArray WithDigestAlgorithms(const QByteArray &image, const QByteArray &algorithms)
{
    // The footer is the last 16 bytes and starts with the signature's length as a big-endian
    // 32-bit number, so the signature begins 16 + signatureSize bytes before the end.
    const qsizetype signatureSize = qFromBigEndian<uint32_t>(image.constData() + image.size() - 16);
    const QByteArray content = image.left(image.size() - 16 - signatureSize);
    const QByteArray der = image.mid(content.size(), signatureSize);
    // ContentInfo { type, [0] { SignedData { version, digestAlgorithms, the rest } } }
    const auto [infoHead, infoSize] = DerElement(der, 0);
    const qsizetype type = infoHead;
    const qsizetype explicitAt = type + DerElement(der, type).first + DerElement(der, type).second;
    const qsizetype signedAt = explicitAt + DerElement(der, explicitAt).first;
    const auto [signedHead, signedSize] = DerElement(der, signedAt);
    const qsizetype versionAt = signedAt + signedHead;
    const qsizetype setAt = versionAt + DerElement(der, versionAt).first +
                            DerElement(der, versionAt).second;
    const qsizetype restAt = setAt + DerElement(der, setAt).first + DerElement(der, setAt).second;
    const QByteArray signedData =
        der.mid(versionAt, setAt - versionAt) + DerWrap(0x31, algorithms) +
        der.mid(restAt, signedAt + signedHead + signedSize - restAt);
    // Both sequences (0x30) and the [0] wrapper (0xA0) are built anew from the inside out, because
    // a set of another size changes the length in each enclosing header. The footer below is made
    // again for the same reason.
    const QByteArray signature =
        DerWrap(0x30, der.mid(type, explicitAt - type) +
                          DerWrap(char(0xA0), DerWrap(0x30, signedData)));
    EXPECT_EQ(infoHead + infoSize, der.size());
    return content + signature + MakeSignatureFooter(uint32_t(signature.size()));
}

// The authorities are made once for the suite and shared, while the folder and the resource module
// are set up for each test. A test may swap in another pack after SetUp, and TearDown still
// restores the saved one.
class FileChecksTest : public ::testing::TestWithParam<ContainerCase>
{
protected:
    static void SetUpTestSuite() { ca = new Authorities; }
    static void TearDownTestSuite()
    {
        delete ca;
        ca = nullptr;
    }

    void SetUp() override
    {
        savedModule = VeltoWork.ResModule;
        auto pack = std::make_shared<ResourcePack>();
        // The first block holds the public TLS roots, the second the update anchor. The checks
        // must tell the two apart.
        ASSERT_TRUE(pack->loadFromBytes(
            MakeUiPack(MakeRootsBlock({{ca->Public.CommonName(), ca->Public.CertPem()}}),
                       MakeRootsBlock({{ca->Anchor.CommonName(), ca->Anchor.CertPem()}}))));
        VeltoWork.ResModule = pack;
    }

    void TearDown() override { VeltoWork.ResModule = savedModule; }

    QString Write(const QByteArray &image)
    {
        const QString path = dir.filePath(QStringLiteral("torvasetup.exe"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(image);
        return path;
    }

    inline static Authorities *ca = nullptr;
    std::shared_ptr<const ResourcePack> savedModule;
    QTemporaryDir dir;
};

TEST_P(FileChecksTest, OnlyAnUntouchedInstallerOfThePublisherUnderTheUpdateAnchorPasses)
{
    const ContainerCase &c = GetParam();
    const QString path = Write(c.Make(*ca));

    // The info starts out filled, so a container that cannot be read must zero it, not merely
    // leave it alone.
    TFileVerInfo info{9, 9, 9, 9, true, true};
    EXPECT_EQ(GetFileVersion(path, info, true), c.VersionFound);
    EXPECT_EQ(info, c.Expected);

    // Each flag starts as the opposite of what is expected, so a check that wrote nothing would
    // fail.
    bool signatureOk = !c.Expected.SignatureOk;
    bool signerOk = !c.Expected.SignerOk;
    CheckFileSignature(path, signatureOk, signerOk);
    EXPECT_EQ(signatureOk, c.Expected.SignatureOk);
    EXPECT_EQ(signerOk, c.Expected.SignerOk);
}

INSTANTIATE_TEST_SUITE_P(
    Containers, FileChecksTest,
    ::testing::Values(
        ContainerCase{"Good", Good, true, {1, 3, 3, 7, true, true}},
        ContainerCase{"TamperedProgramByte",
                      [](const Authorities &ca) {
                          QByteArray image = Good(ca);
                          // Byte 12 is the h of echo in the script; flipping its lowest bit makes
                          // it an i, which is enough to break the digest.
                          image[12] = char(image[12] ^ 0x01);
                          return image;
                      },
                      true,
                      {1, 3, 3, 7, false, false}},
        ContainerCase{"TamperedVersion",
                      [](const Authorities &ca) {
                          QByteArray image = Good(ca);
                          image[kProgram.size() + 11] = 9; // minor 3 becomes 9
                          return image;
                      },
                      true,
                      {1, 9, 3, 7, false, false}},
        ContainerCase{"SignedAsText",
                      [](const Authorities &ca) {
                          // Signer and authority are right here. The digest alone does not match,
                          // and that clears the signer flag as well.
                          return SignedByAll(kProgram + MakeVersionRecord({1, 3, 3, 7}),
                                             {ca.Anchor.IssueSigner(ExpectedPublisher())},
                                             CMS_DETACHED);
                      },
                      true,
                      {1, 3, 3, 7, false, false}},
        // The signer check alone does not look at the authority or the kind of certificate;
        // the installer needs both checks.
        ContainerCase{"TlsServerCertificate",
                      [](const Authorities &ca) {
                          return MakeInstaller(
                              kProgram, 1, 3, 3, 7,
                              ca.Anchor.IssueSigner(ExpectedPublisher(), "serverAuth"));
                      },
                      true,
                      {1, 3, 3, 7, false, true}},
        // An authority restricted to another use cannot vouch for a program's signer.
        ContainerCase{"UnderACodeSigningIntermediate",
                      [](const Authorities &ca) { return UnderIntermediate(ca.CodeIntermediate); },
                      true,
                      {1, 3, 3, 7, true, true}},
        ContainerCase{"UnderAServerOnlyIntermediate",
                      [](const Authorities &ca) {
                          return UnderIntermediate(ca.ServerIntermediate);
                      },
                      true,
                      {1, 3, 3, 7, false, true}},
        ContainerCase{"NoExtendedKeyUsage",
                      [](const Authorities &ca) {
                          return MakeInstaller(kProgram, 1, 3, 3, 7,
                                               ca.Anchor.IssueSigner(ExpectedPublisher(), ""));
                      },
                      true,
                      {1, 3, 3, 7, false, true}},
        ContainerCase{"PublicTlsRootNotTheAnchor",
                      [](const Authorities &ca) {
                          // Public is in the pack, but among the TLS roots: a known root for
                          // connections does not count for an installer.
                          return MakeInstaller(kProgram, 1, 3, 3, 7,
                                               ca.Public.IssueSigner(ExpectedPublisher()));
                      },
                      true,
                      {1, 3, 3, 7, false, true}},
        ContainerCase{"UnknownCa",
                      [](const Authorities &ca) {
                          // The signature matches the content, so the signer's name is still
                          // accepted; what fails is the chain, which does not end at the anchor.
                          return MakeInstaller(kProgram, 1, 3, 3, 7,
                                               ca.Unknown.IssueSigner(ExpectedPublisher()));
                      },
                      true,
                      {1, 3, 3, 7, false, true}},
        ContainerCase{"OtherSigner",
                      [](const Authorities &ca) {
                          // The reverse of the authority cases: the chain to the anchor holds but
                          // the signer's name is not the publisher's, so just the second flag
                          // drops.
                          return MakeInstaller(kProgram, 1, 3, 3, 7,
                                               ca.Anchor.IssueSigner(QStringLiteral("Mallory")));
                      },
                      true,
                      {1, 3, 3, 7, true, false}},
        ContainerCase{"SignerNameInOtherCase",
                      [](const Authorities &ca) {
                          return MakeInstaller(
                              kProgram, 1, 3, 3, 7,
                              ca.Anchor.IssueSigner(ExpectedPublisher().toUpper()));
                      },
                      true,
                      {1, 3, 3, 7, true, false}},
        // Both signers are the publisher, so the result does not hang on which one comes first.
        ContainerCase{"SignedTwice",
                      [](const Authorities &ca) {
                          // Both signatures hold, so the first flag stays, but the signer check
                          // refuses a container with two signers.
                          return SignedByAll(kProgram + MakeVersionRecord({1, 3, 3, 7}),
                                             {ca.Anchor.IssueSigner(ExpectedPublisher()),
                                              ca.Anchor.IssueSigner(ExpectedPublisher())},
                                             CMS_DETACHED | CMS_BINARY);
                      },
                      true,
                      {1, 3, 3, 7, true, false}},
        // Signed data that lists no digest algorithm, or only one nobody knows, cannot be read
        // for checking; the signer's own digest is still SHA-256.
        ContainerCase{"NoDigestAlgorithms",
                      [](const Authorities &ca) { return WithDigestAlgorithms(Good(ca), {}); },
                      true,
                      {1, 3, 3, 7, false, false}},
        ContainerCase{"UnknownDigestAlgorithm",
                      [](const Authorities &ca) {
                          // { 1.2.3.4 }
                          return WithDigestAlgorithms(Good(ca),
                                                      QByteArray("\x30\x05\x06\x03\x2A\x03\x04", 7));
                      },
                      true,
                      {1, 3, 3, 7, false, false}},
        ContainerCase{"TruncatedFooter",
                      [](const Authorities &ca) { return Good(ca).chopped(3); },
                      false,
                      {0, 0, 0, 0, false, false}},
        ContainerCase{"SignatureLongerThanTheFile",
                      [](const Authorities &ca) {
                          // The whole file's size is stated as the signature's length, which
                          // leaves no room for the footer itself.
                          const QByteArray image = Good(ca);
                          return WithFooterLength(image, uint32_t(image.size()));
                      },
                      false,
                      {0, 0, 0, 0, false, false}},
        ContainerCase{"SignatureBeyondItsLimit",
                      [](const Authorities &ca) {
                          return WithFooterLength(Good(ca), uint32_t(kMaxSignatureSize + 1));
                      },
                      false,
                      {0, 0, 0, 0, false, false}},
        ContainerCase{"UnsignedProgram",
                      [](const Authorities &) { return kProgram; },
                      false,
                      {0, 0, 0, 0, false, false}}),
    [](const ::testing::TestParamInfo<ContainerCase> &info) { return info.param.Name; });

TEST_F(FileChecksTest, WithoutTheAnchorBlockNothingIsTrusted)
{
    // The anchor's certificate is given as a TLS root and the second block is left out. The
    // certificate is thus in the pack, yet the chain must not be accepted from there; the signer's
    // name still passes.
    auto pack = std::make_shared<ResourcePack>();
    ASSERT_TRUE(pack->loadFromBytes(
        MakeUiPack(MakeRootsBlock({{ca->Anchor.CommonName(), ca->Anchor.CertPem()}}))));
    VeltoWork.ResModule = pack;
    bool signatureOk = true;
    bool signerOk = false;
    CheckFileSignature(Write(Good(*ca)), signatureOk, signerOk);
    EXPECT_FALSE(signatureOk);
    EXPECT_TRUE(signerOk);
}

TEST_F(FileChecksTest, AMissingFileLeavesTheInfoAsItWas)
{
    const QString path = dir.filePath(QStringLiteral("none.exe"));
    TFileVerInfo info{1, 2, 3, 4, true, true};
    // Unlike a container that cannot be read, which zeroes the info, a file that cannot be found
    // leaves it untouched. CheckFileSignature clears both flags in either case.
    EXPECT_FALSE(GetFileVersion(path, info, true));
    EXPECT_EQ(info, (TFileVerInfo{1, 2, 3, 4, true, true}));
    bool signatureOk = true;
    bool signerOk = true;
    CheckFileSignature(path, signatureOk, signerOk);
    EXPECT_FALSE(signatureOk);
    EXPECT_FALSE(signerOk);
}

TEST_F(FileChecksTest, TheSigningToolMakesAnInstallerThatPasses)
{
    const TestCert signer = ca->Anchor.IssueSigner(ExpectedPublisher());
    const QString program = dir.filePath(QStringLiteral("program"));
    const QString cert = dir.filePath(QStringLiteral("signer.pem"));
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    // This key belongs to a second certificate of the same publisher and authority, so the refusal
    // below can only come from the key not fitting the certificate.
    const QString otherKey = dir.filePath(QStringLiteral("other.pem"));
    for (const auto &[path, bytes] :
         {std::pair{program, kProgram}, std::pair{cert, signer.CertPem},
          std::pair{key, signer.KeyPem},
          std::pair{otherKey, ca->Anchor.IssueSigner(ExpectedPublisher()).KeyPem}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    const QString output = dir.filePath(QStringLiteral("torvasetup.exe"));
    auto sign = [&](const QString &keyPath) {
        return QProcess::execute(QStringLiteral(TORVA_INSTALLER_SIGNER),
                                 {program, QStringLiteral("2.0.1.65535"), cert, keyPath, output});
    };

    // A key that does not fit must be refused without leaving an output file. A tool that could
    // not start would also give a value other than 0 here, but then the next run would fail its
    // check.
    EXPECT_NE(sign(otherKey), 0);
    EXPECT_FALSE(QFile::exists(output));

    ASSERT_EQ(sign(key), 0);
    TFileVerInfo info;
    EXPECT_TRUE(GetFileVersion(output, info, true));
    // 65535 fills 16 bits; a part cut to eight would come back as 255.
    EXPECT_EQ(info, (TFileVerInfo{2, 0, 1, 65535, true, true}));
}

} // namespace

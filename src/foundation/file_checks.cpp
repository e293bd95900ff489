/*
 * Reads the version out of an installer and judges its signature. Functions taking a file name
 * load it into memory once and pass the bytes to the image versions, so version and signatures
 * describe the same content.
 */
#include "foundation/file_checks.h"

#include "foundation/picture_files.h"
#include "platform/file_signature.h"
#include "platform/installer_container.h"
#include "platform/trust_store.h"

#include <QFileInfo>

#include <optional>

QString ExpectedPublisher()
{
    return QString::fromUtf8(QByteArray::fromBase64(QByteArray(UpdatePublisherB64)));
}

void CheckImageSignature(const QByteArray &image, bool &signatureOk, bool &signerOk)
{
    // The anchors are built from the resource for each check and used for the chain alone; the
    // signer's name is compared separately, so neither result implies the other.
    TrustStore anchors;
    std::vector<TVeltoCert> certs =
        ParseRootCerts(ZDecompressBytes(LoadUIResource(kUpdateAnchorsResId)));
    anchors.AddRootCerts(certs);
    signatureOk = IsFileTrusted(image, anchors.store());
    signerOk = IsFileSignedBy(image, ExpectedPublisher());
}

bool GetFileVersion(const QString &fileName, TFileVerInfo &info, bool checkSignature)
{
    // Must stay ahead of the reset, since a missing file leaves the caller's info as it was.
    if (!QFileInfo(fileName).isFile())
        return false;
    info = TFileVerInfo();
    QByteArray image;
    if (!LoadFileToStream(fileName, image))
        return false;
    return GetImageVersion(image, info, checkSignature);
}

bool GetImageVersion(const QByteArray &image, TFileVerInfo &info, bool checkSignature)
{
    info = TFileVerInfo();
    const std::optional<InstallerParts> parts = ParseInstallerContainer(image);
    if (parts) {
        info.Major = parts->Version.Major;
        info.Minor = parts->Version.Minor;
        info.Release = parts->Version.Release;
        info.Build = parts->Version.Build;
    }
    // Runs even without a version, so a false return says nothing about the signatures.
    if (checkSignature)
        CheckImageSignature(image, info.SignatureOk, info.SignerOk);
    return parts.has_value();
}

void CheckFileSignature(const QString &fileName, bool &signatureOk, bool &signerOk)
{
    // Cleared first, so a failed read leaves both false.
    signatureOk = false;
    signerOk = false;
    QByteArray image;
    if (LoadFileToStream(fileName, image))
        CheckImageSignature(image, signatureOk, signerOk);
}

#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>

// An installer travels as one file that carries its own version and signature:
//
//   program || version record || signature || footer
//
// The version record is 16 bytes, "TVERSION" and major, minor, release, build as big-endian
// u16. The signature is a detached DER CMS SignedData over program || version record, made in
// binary mode with SHA-256. The footer is 16 bytes: the signature's length as big-endian u32, a
// zero u32, and "TORVASIG".

struct InstallerVersion {
    uint16_t Major = 0;
    uint16_t Minor = 0;
    uint16_t Release = 0;
    uint16_t Build = 0;
};

// Views into the file image they were parsed from.
struct InstallerParts {
    QByteArrayView SignedContent; // program || version record
    InstallerVersion Version;
    QByteArrayView Signature;
};

inline constexpr qsizetype kVersionRecordSize = 16;
inline constexpr qsizetype kSignatureFooterSize = 16;
inline constexpr qsizetype kMaxSignatureSize = 1024 * 1024;

// Nothing when the footer or the version record is missing or malformed, or the signature's
// length does not fit the file or exceeds kMaxSignatureSize.
std::optional<InstallerParts> ParseInstallerContainer(QByteArrayView image);

QByteArray MakeVersionRecord(const InstallerVersion &version);
QByteArray MakeSignatureFooter(uint32_t signatureSize);

// The detached signature of Content by the signer (its PEM certificate, and after it the
// certificates of any intermediate authorities to carry along) with its PEM private key.
// Empty, with Error set, when a certificate or the key cannot be read or signing fails.
QByteArray SignInstallerContent(QByteArrayView content, const QByteArray &signerPem,
                                const QByteArray &keyPem, QString *error = nullptr);

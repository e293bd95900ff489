#pragma once

#include "foundation/service_records.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

// The update-signing authorities the program trusts for installers, kept apart from the TLS
// roots of block 1001 in the same layout (a zlib stream of name lines and PEM blocks): a public
// authority could give anyone a certificate with the publisher's name.
inline constexpr uint16_t kUpdateAnchorsResId = 1002;

// The publisher whose signature an installer must carry, kept in Base64.
#ifndef TORVA_UPDATE_PUBLISHER_B64
#define TORVA_UPDATE_PUBLISHER_B64 "VG9ydmEgTWVzc2VuZ2Vy"
#endif
inline constexpr char UpdatePublisherB64[] = TORVA_UPDATE_PUBLISHER_B64;
QString ExpectedPublisher();

// The version an installer carries (installer_container.h). False, with Info untouched, when the
// file does not exist. Otherwise Info is reset and filled, and the result says whether a version
// was found; with CheckSignature both signature results are filled as well, also when no version
// was found. The file is read once, and everything is judged on that copy. Callers hold
// ImageLock.
bool GetFileVersion(const QString &fileName, TFileVerInfo &info, bool checkSignature);
// The same for a file already read, so that what runs afterwards can be these very bytes.
bool GetImageVersion(const QByteArray &image, TFileVerInfo &info, bool checkSignature);

// SignatureOk: the signature verifies and chains to an update-signing authority of ui.dll;
// SignerOk: its one signer is the expected publisher. Both from one read of the file; both
// false when it can't be read. Callers hold ImageLock.
void CheckFileSignature(const QString &fileName, bool &signatureOk, bool &signerOk);

// The same for a file already read, so that what runs afterwards can be these very bytes.
void CheckImageSignature(const QByteArray &image, bool &signatureOk, bool &signerOk);

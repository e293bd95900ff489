#pragma once

#include <QByteArrayView>
#include <QString>

typedef struct x509_store_st X509_STORE;

// The two questions asked of an installer before it runs, both about the same bytes in memory
// (an installer container, see installer_container.h), so that the file cannot change between
// them. Revocation is not checked; certificates are judged at the current time.
//
// Both require a well-formed container whose detached signature verifies over its content with
// a digest of SHA-256 or stronger. They are independent: the caller wants both.

// Every signer chains to one of Anchors, the update-signing authorities the program carries
// for this alone, and is a code-signing certificate (its extended key usage names code
// signing; a certificate without that extension does not count).
bool IsFileTrusted(QByteArrayView image, X509_STORE *anchors);

// The signature has exactly one signer, and the signer's simple display name (its subject's
// common name, else unit, else organisation, else e-mail address) equals Signer exactly.
bool IsFileSignedBy(QByteArrayView image, const QString &signer);

// A downloaded installer as a hostile server may send it: its container is parsed and both
// signature checks are asked, as the updater asks them before anything runs.

#include "platform/file_signature.h"
#include "platform/installer_container.h"

#include <openssl/x509_vfy.h>

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // No authority: nothing may be trusted, however the signature reads.
    static X509_STORE *anchors = X509_STORE_new();
    const QByteArrayView image(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const auto parts = ParseInstallerContainer(image);
    if (parts) {
        // The parts are views into the image, in order, within it.
        const char *begin = image.data();
        const char *end = begin + image.size();
        if (parts->SignedContent.data() != begin || parts->Signature.data() < begin ||
            parts->Signature.data() + parts->Signature.size() > end ||
            parts->Signature.size() > kMaxSignatureSize)
            std::abort();
    }
    if (IsFileTrusted(image, anchors))
        std::abort();
    (void)IsFileSignedBy(image, QStringLiteral("Torva Messenger"));
    return 0;
}

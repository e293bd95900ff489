// The trusted-roots block as a damaged or replaced data file may hold it: inflated, split into
// entries and added to a store of its own. The first byte says whether the rest is the block
// itself or its inflated text, packed here so that the search reaches the entries.

#include "client/https_client.h"
#include "platform/trust_store.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace
{

QByteArray Packed(const QByteArray &text)
{
    uLongf packedSize = compressBound(uLong(text.size()));
    QByteArray packed(qsizetype(packedSize), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef *>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef *>(text.constData()), uLong(text.size()),
                  9) != Z_OK)
        std::abort();
    packed.resize(qsizetype(packedSize));
    return packed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray rest(reinterpret_cast<const char *>(data + 1),
                          static_cast<qsizetype>(size - 1));
    std::vector<TVeltoCert> certs = LoadRootCerts(data[0] & 1 ? Packed(rest) : rest);
    TrustStore store;
    const bool all = store.AddRootCerts(certs);
    int added = 0;
    for (const TVeltoCert &cert : certs)
        added += cert.Added ? 1 : 0;
    if (all != (added == int(certs.size())) || store.count() > added)
        std::abort();
    return 0;
}

// The trusted-roots block as a damaged or replaced data file may hold it: inflated, split into
// entries and added to a store of its own. The first byte says whether the rest is the block
// itself or its inflated text, packed here so that the search reaches the entries.

#include "fuzz_input.h"

#include "client/https_client.h"
#include "platform/trust_store.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray rest = InputAfterFirstByte(data, size);
    std::vector<TVeltoCert> certs = LoadRootCerts(data[0] & 1 ? ZlibPacked(rest) : rest);
    TrustStore store;
    const bool all = store.AddRootCerts(certs);
    int added = 0;
    for (const TVeltoCert &cert : certs)
        added += cert.Added ? 1 : 0;
    if (all != (added == int(certs.size())) || store.count() > added)
        std::abort();
    return 0;
}

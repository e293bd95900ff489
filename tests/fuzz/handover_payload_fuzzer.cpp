// What a later start (or any other process of the user) hands over, once framed: the first byte
// gives the data kind and whether the product prefix leads the rest, which is the text.

#include "foundation/identity.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    TCopyData copy;
    copy.DataKind = data[0] & 7;
    if (data[0] & 8)
        copy.Data = QByteArray(kProductPrefix.data(), kProductPrefix.size());
    copy.Data.append(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    const auto request = ReadHandOverRequest(copy);
    if (request && request->Peer != 0 && !request->Show)
        std::abort();
    return 0;
}

// Data files as a damaged or replaced file may hold them: refused whole or read whole.

#include "platform/resource_pack.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <zlib.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    // Most inputs would stop at the checksum; patching it in lets the search go past it.
    if (bytes.size() >= 16 && bytes.startsWith("TRPK")) {
        const uint32_t crc =
            uint32_t(crc32(0L, reinterpret_cast<const Bytef *>(data + 16), uInt(size - 16)));
        const uint8_t le[4] = {uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16),
                               uint8_t(crc >> 24)};
        std::memcpy(bytes.data() + 12, le, 4);
    }
    ResourcePack pack;
    if (!pack.loadFromBytes(bytes))
        return 0;
    for (uint32_t id = 0; id < 64; ++id) {
        (void)pack.dataBlock(id);
        (void)pack.string(id);
    }
    return 0;
}

// Long-poll answers applied to a real store.

#include "fuzz_core.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzCore &core = FuzzCore::Get();
    core.Poll().ParseUpdates(
        QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)));
    FuzzCore::Settle();
    return 0;
}

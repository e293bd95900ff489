// What another process may write to the hand-over socket, arriving in two parts: the first byte
// says where the bytes are split.

#include "platform/handover_channel.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArrayView sent(reinterpret_cast<const char *>(data + 1),
                              static_cast<qsizetype>(size - 1));
    const qsizetype split = std::min<qsizetype>(data[0], sent.size());
    uint32_t kind = 0;
    QByteArray payload;
    // A frame complete in the first part must stay the same frame when more arrives.
    const HandOverFrame early = ReadHandOverFrame(sent.first(split), kind, payload);
    const QByteArray earlyPayload = payload;
    const HandOverFrame whole = ReadHandOverFrame(sent, kind, payload);
    if (early == HandOverFrame::Complete && (whole != early || payload != earlyPayload))
        std::abort();
    if (whole == HandOverFrame::Complete && payload.size() > HandOverServer::kMaxPayload)
        std::abort();
    return 0;
}

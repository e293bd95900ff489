// Service answers handed to the answer readers over a real store: the first byte picks the
// reader (or the token or redirect reader), the second the method id within its range, the rest
// is the answer.

#include "fuzz_core.h"

#include "platform/bitmap.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    FuzzCore &core = FuzzCore::Get();
    const QByteArray body(reinterpret_cast<const char *>(data + 2),
                          static_cast<qsizetype>(size - 2));
    const auto readers = TClientVK::AnswerReaders();
    const size_t pick = data[0];
    if (pick == 255) {
        TDirectAuth auth;
        core.Client().Parse_Token(body, auth);
    } else if (pick == 254) {
        QString errorText;
        core.Client().Parse_Redirect(QString::fromUtf8(body), errorText);
    } else {
        const TAnswerReader &reader = readers[pick % readers.size()];
        const int32_t span = reader.LastId - reader.FirstId + 1;
        const int32_t methodId = reader.FirstId + data[1] % span;
        TRequestInfo req;
        req.Kind = rkMethod;
        req.Tag = methodId;
        req.Data1 = 2000000001;
        req.Data2 = 1;
        int32_t errorCode = 0;
        QString errorMsg;
        QString redirectUri;
        Bitmap preview;
        core.Client().Parse_Response(methodId, body, errorCode, errorMsg, redirectUri, req,
                                     &preview);
    }
    FuzzCore::Settle();
    return 0;
}

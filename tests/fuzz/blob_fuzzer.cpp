// Stored message blobs as a damaged or hostile database file may hold them: the first byte
// picks the decoder, the rest is the blob. The byte stream under them is read as a whole too.

#include "foundation/velto_stream.h"
#include "store/message_blobs.h"
#include "store/store_requests.h"

#include <cstddef>
#include <cstdint>

namespace
{

// Takes every request a decoder queues and drops it.
class DropRequests : public TStoreFetchQueue
{
public:
    bool IsPreviewCached(const QString &) const override { return false; }
    void AddPreview(int64_t, int64_t, const QString &, bool) override {}
    void AddVideoRequest(int64_t, int64_t, int64_t, const QString &) override {}
    void AddUserRequest(int64_t) override {}
    void AddNameRequest(int64_t, int32_t) override {}
};

void readStream(const QByteArray &bytes)
{
    TVeltoStream stream(bytes);
    while (stream.Position() < stream.Size()) {
        switch (stream.ReadByte() % 6) {
        case 0:
            (void)stream.ReadString();
            break;
        case 1:
            (void)stream.ReadDouble();
            break;
        case 2:
            (void)stream.ReadInt64();
            break;
        case 3:
            (void)stream.ReadWord();
            break;
        case 4:
            stream.SetPosition(stream.Position() + stream.ReadByte());
            break;
        default:
            (void)stream.ReadInt();
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray blob(reinterpret_cast<const char *>(data + 1),
                          static_cast<qsizetype>(size - 1));
    DropRequests requests;
    const TBlobPreviews previews{1, true, false, &requests};
    switch (data[0] % 6) {
    case 0:
        (void)DecodeAction(blob);
        break;
    case 1:
        (void)DecodeGeo(blob, previews);
        break;
    case 2:
        // What was decoded must encode again.
        (void)EncodeAttachments(DecodeAttachments(blob, previews));
        break;
    case 3:
        (void)EncodeForwards(
            DecodeForwards(blob, previews, [](int64_t userId, uint32_t, int64_t &authorId) {
                authorId = userId;
                return QString();
            }));
        break;
    case 4:
        (void)EncodeChatUsers(DecodeChatUsers(blob));
        break;
    default:
        readStream(blob);
        break;
    }
    return 0;
}

#pragma once

#include "foundation/message_records.h"
#include "foundation/service_records.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class TStoreFetchQueue;

// The parts of a message that are not plain columns (chat action, location, attachments,
// forwarded messages) and the members of a chat are stored as blobs of one framing: a kind byte,
// an Int32 entry count and, when the count is above 0, an Int32 payload length and the payload,
// all little-endian, strings as an Int32 UTF-8 byte count and the bytes. An absent part is stored
// as zero bytes.
//
// The decoders take whatever the database holds: a frame that does not match gives a zeroed
// record (action, location) or no entries, and data that ends early or holds an attachment kind
// this client does not know ends the decoding with the entries read before it.

enum : uint8_t {
    kBlobAction = 1,
    kBlobGeo = 2,
    kBlobAttachments = 3,
    kBlobForwards = 4,
    kBlobChatUsers = 5,
};

// Forwarded messages inside forwarded messages are kept to this depth; deeper ones are dropped.
inline constexpr int kMaxForwardDepth = 64;
// A nested blob of a forwarded message longer than this is skipped.
inline constexpr int32_t kMaxNestedBlobBytes = 1048576;

// Names the author of a forwarded message from its user id and flags; authorId receives the user
// to fetch when the name is not known yet (the name is then kUnknownSenderName).
using TForwardNameFunc = std::function<QString(int64_t userId, uint32_t flags, int64_t &authorId)>;

// What a decoder queues while it reads: previews asks for pictures, map images and video details
// at all, previewFlag goes unchanged with every preview request, and every request carries msgId,
// the id of the stored message whose row is read. queue may be null: then nothing is queued.
struct TBlobPreviews {
    int64_t MsgId = 0;
    bool Previews = false;
    bool PreviewFlag = false;
    TStoreFetchQueue *Queue = nullptr;
};

QByteArray EncodeAction(const std::optional<TChatActionVK> &action);
std::optional<TChatActionVK> DecodeAction(const QByteArray &bytes);

QByteArray EncodeGeo(const std::optional<TGeoDataVK> &geo);
std::optional<TGeoDataVK> DecodeGeo(const QByteArray &bytes, const TBlobPreviews &previews = {});

QByteArray EncodeAttachments(const TAttachmentsVK &attachments);
TAttachmentsVK DecodeAttachments(const QByteArray &bytes, const TBlobPreviews &previews = {});

// Stores id, author, date, flags, body, location, attachments and forwarded messages of each
// message; chat id, sender name and chat action are not kept.
QByteArray EncodeForwards(const TMessageVK::TMsgs &forwards);
// Every forwarded message with an author gets its SenderName from nameFunc; an author it cannot
// name is queued as a user request (also when previews are off).
TMessageVK::TMsgs DecodeForwards(const QByteArray &bytes, const TBlobPreviews &previews,
                                 const TForwardNameFunc &nameFunc);

QByteArray EncodeChatUsers(const TChatUsersVK &users);
TChatUsersVK DecodeChatUsers(const QByteArray &bytes);

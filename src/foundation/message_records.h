#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

// Records of one message of the service as every part of the client carries it. They are plain
// values: a copy is a deep copy and a default-constructed record is the cleared one. Fields that
// come from the service keep the JSON key they are read from in their comment.

// Message flags.
enum : uint32_t {
    kMsgOutgoing = 0x1,
    kMsgUnread = 0x2,
    kMsgImportant = 0x4,
    kMsgHasTitle = 0x8, // Body begins with the title line
    kMsgHasEmoji = 0x10,
    kMsgDeleted = 0x20,
    kMsgHasAction = 0x40,
    kMsgHasGeo = 0x80,
    kMsgHasForwards = 0x100,
    kMsgSpam = 0x200,
    // One bit per attachment kind present: 0x1000 << (kind - 1).
    kMsgAttachPhoto = 0x1000,
    kMsgAttachVideo = 0x2000,
    kMsgAttachAudio = 0x4000,
    kMsgAttachDoc = 0x8000,
    kMsgAttachWall = 0x10000,
    kMsgAttachWallReply = 0x20000,
    kMsgAttachSticker = 0x40000,
    kMsgAttachLink = 0x80000,
    kMsgAttachGift = 0x100000,
    kMsgAttachMarket = 0x200000,
    kMsgAttachMarketAlbum = 0x400000,
    kMsgAttachMask = 0x7FF000,
    kMsgLocal = 0x10000000,     // stored by the outgoing queue
    kMsgQueueBusy = 0x20000000, // a message of the conversation is on the way
    kMsgFailed = 0x40000000,    // waits until the user sends it again
};

// The sender name of a message whose author is not known yet.
inline constexpr char16_t kUnknownSenderName[] = u"...";

// Attachment kinds, numbered as the blobs and the message flags count them.
enum : uint8_t {
    kAttachNone = 0,
    kAttachPhoto = 1,
    kAttachVideo = 2,
    kAttachAudio = 3,
    kAttachDoc = 4,
    kAttachWall = 5,
    kAttachWallReply = 6,
    kAttachSticker = 7,
    kAttachLink = 8,
    kAttachGift = 9,
    kAttachMarket = 10,
    kAttachMarketAlbum = 11,
};

// Chat action kinds; 0 is any action the client does not know.
enum : uint8_t {
    kActionUnknown = 0,
    kActionChatCreate = 1,
    kActionTitleUpdate = 2,
    kActionInviteUser = 3,
    kActionKickUser = 4,
    kActionPhotoUpdate = 5,
    kActionPhotoRemove = 6,
};

struct TChatActionVK {
    uint8_t Kind = kActionUnknown;
    int64_t MemberId = 0; // "action_mid"; 0 or negative when the action names an e-mail address
    QString Text;         // "action_text"
    QString Email;        // "action_email"

    bool operator==(const TChatActionVK &) const = default;
};

struct TGeoDataVK {
    double Latitude = 0;  // "coordinates", first number
    double Longitude = 0; // "coordinates", second number
    QString City;         // "place"."city"
    QString Country;      // "place"."country"
    QString Title;        // "place"."title"

    bool operator==(const TGeoDataVK &) const = default;
};

struct TAttachPhoto {
    static constexpr uint8_t Kind = kAttachPhoto;
    int64_t Id = 0;
    int64_t AlbumId = 0;
    int64_t OwnerId = 0;
    int64_t UserId = 0;
    int64_t Date = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    QString AccessKey;
    QString Text;
    QString Photo75;
    QString Photo130;
    QString Photo604;
    QString Photo807;
    QString Photo1280;
    QString Photo2560;

    bool operator==(const TAttachPhoto &) const = default;
};

struct TAttachVideo {
    static constexpr uint8_t Kind = kAttachVideo;
    int64_t Id = 0;
    int64_t OwnerId = 0;
    int64_t Duration = 0; // seconds
    int64_t Date = 0;
    int64_t AddingDate = 0;
    int64_t Views = 0;
    int64_t Comments = 0;
    QString AccessKey;
    QString Title;
    QString Description;
    QString FileUrl; // the playable file; empty while the service still converts the video
    QString Photo130;
    QString Photo320;
    QString Photo640;
    QString Photo800;
    bool Processing = false;

    bool operator==(const TAttachVideo &) const = default;
};

struct TAttachAudio {
    static constexpr uint8_t Kind = kAttachAudio;
    int64_t Id = 0;
    int64_t OwnerId = 0;
    int64_t Duration = 0;
    int64_t LyricsId = 0;
    int64_t AlbumId = 0;
    int64_t GenreId = 0;
    QString Artist;
    QString Title;
    QString Url;

    bool operator==(const TAttachAudio &) const = default;
};

struct TAttachDoc {
    static constexpr uint8_t Kind = kAttachDoc;
    int64_t Id = 0;
    int64_t OwnerId = 0;
    int64_t Size = 0; // bytes
    QString AccessKey;
    QString Title;
    QString Ext;
    QString Url;
    QString Photo100;
    QString Photo130;
    QString Photo604;
    QString Photo807;
    QString Photo1280;

    bool operator==(const TAttachDoc &) const = default;
};

struct TAttachWall {
    static constexpr uint8_t Kind = kAttachWall;
    int64_t Id = 0;
    int64_t ToId = 0;
    int64_t Date = 0;
    int64_t Likes = 0;    // "likes"."count"
    int64_t Reposts = 0;  // "reposts"."count"
    int64_t Comments = 0; // "comments"."count"
    QString Text;

    bool operator==(const TAttachWall &) const = default;
};

struct TAttachWallReply {
    static constexpr uint8_t Kind = kAttachWallReply;
    int64_t Id = 0;
    int64_t OwnerId = 0;
    int64_t Date = 0;
    int64_t Likes = 0; // "likes"."count"
    QString Text;

    bool operator==(const TAttachWallReply &) const = default;
};

struct TAttachSticker {
    static constexpr uint8_t Kind = kAttachSticker;
    int64_t Id = 0;
    int64_t ProductId = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    QString Photo64;
    QString Photo128;
    QString Photo256;
    QString Photo352;
    QString Photo512;

    bool operator==(const TAttachSticker &) const = default;
};

struct TAttachLink {
    static constexpr uint8_t Kind = kAttachLink;
    QString Title;
    QString Description;
    QString ImageSrc;
    QString Url;

    bool operator==(const TAttachLink &) const = default;
};

struct TAttachGift {
    static constexpr uint8_t Kind = kAttachGift;
    int64_t Id = 0;
    QString Thumb48;
    QString Thumb96;
    QString Thumb256;

    bool operator==(const TAttachGift &) const = default;
};

struct TAttachMarket {
    static constexpr uint8_t Kind = kAttachMarket;
    int64_t Id = 0;
    int64_t OwnerId = 0;
    QString Title;
    QString Description;
    QString Price; // "price"."text"
    QString ThumbPhoto;
    int64_t Date = 0;
    int32_t Availability = 0;

    bool operator==(const TAttachMarket &) const = default;
};

struct TAttachMarketAlbum {
    static constexpr uint8_t Kind = kAttachMarketAlbum;
    int64_t Id = 0;
    int64_t OwnerId = 0;
    QString Title;
    int32_t Count = 0;
    int64_t UpdatedTime = 0;
    int32_t Width = 0;  // "photo"."width"
    int32_t Height = 0; // "photo"."height"
    QString Photo75;    // "photo"."photo_75" and so on
    QString Photo130;
    QString Photo604;
    QString Photo807;
    QString Photo1280;
    QString Photo2560;

    bool operator==(const TAttachMarketAlbum &) const = default;
};

// The typed record of an attachment; the alternative's index is the attachment kind, so an entry
// of kind 0 can never carry a record and a record never stands under another kind.
using TAttachData = std::variant<std::monostate, TAttachPhoto, TAttachVideo, TAttachAudio,
                                 TAttachDoc, TAttachWall, TAttachWallReply, TAttachSticker,
                                 TAttachLink, TAttachGift, TAttachMarket, TAttachMarketAlbum>;

struct TAttachmentVK {
    TAttachData Data;

    uint8_t Kind() const { return static_cast<uint8_t>(Data.index()); }

    template <class TRec> TRec *As() { return std::get_if<TRec>(&Data); }
    template <class TRec> const TRec *As() const { return std::get_if<TRec>(&Data); }

    bool operator==(const TAttachmentVK &) const = default;
};

// An entry of the kind with a zeroed record; a kind outside 1..11 gives an empty entry.
TAttachmentVK NewAttachment(uint8_t kind);

// Attachments in the service's order; several may share a kind.
using TAttachmentsVK = std::vector<TAttachmentVK>;

struct TMessageVK {
    using TMsgs = std::vector<TMessageVK>;

    int64_t Id = 0;     // "id"; above LocalMsgIdBase while the message waits in the queue
    int64_t ChatId = 0; // "chat_id"; 0 outside a group chat
    // "user_id": the author in a group chat, otherwise the other party of the conversation for
    // incoming and outgoing messages alike. The conversation is MakePeerId(ChatId, UserId).
    int64_t UserId = 0;
    int64_t Date = 0; // Unix seconds
    uint32_t Flags = 0;
    QString SenderName;
    QString Body;
    QString ActionText; // shown instead of Body when the message carries a chat action
    std::optional<TChatActionVK> Action;
    std::optional<TGeoDataVK> Geo;
    TAttachmentsVK Attachments;
    TMsgs Forwards;
    // Numbers of the first and last selected token of the displayed text; 0 when none.
    int32_t SelFirst = 0;
    int32_t SelLast = 0;

    bool operator==(const TMessageVK &) const = default;
};

struct TAvatarSlot;

inline constexpr uint8_t kDialogRowLoading = 1;
inline constexpr uint8_t kDialogRowTotal = 2;
inline constexpr uint8_t kDialogRowConversation = 3;

// One row of the conversation list: the latest message of a conversation and its display state.
struct TDialogVK {
    uint8_t Kind = 0;                    // row kind of the conversation list
    TAvatarSlot *Avatar = nullptr;       // the avatar manager's entry of the peer
    TAvatarSlot *SenderAvatar = nullptr; // and of the latest message's author
    int32_t Unread = 0;
    int64_t PeerId = 0;
    int64_t MsgId = 0;
    int64_t UserId = 0;
    int64_t Date = 0;
    int64_t InRead = 0;  // the peer's incoming messages are read up to this id
    int64_t OutRead = 0; // the account's outgoing messages are read up to this id
    uint32_t Flags = 0;
    std::optional<TChatActionVK> Action;
    QString ActionText;
    QString Body;
    uint8_t Glow = 0;

    bool operator==(const TDialogVK &) const = default;
};

// An application through which a user is online.
struct TAppInfoVK {
    int64_t AppId = 0;
    QString Title;
    int64_t Time = 0; // Unix seconds of the last write of the record

    bool operator==(const TAppInfoVK &) const = default;
};

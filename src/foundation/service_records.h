#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class Bitmap;

// One user or community, as the store keeps it in the table users.
struct TUserVK {
    int64_t Id = 0;
    QString FirstName;
    QString LastName;
    QString Photo;
    uint8_t FriendStatus = 0;
    int32_t Flags = 0;
    uint8_t Gender = 0;
    int64_t LastSeen = 0;
    uint8_t Platform = 0;
    int64_t LastUpdate = 0;
    bool PhotoChanged = false;
    int64_t LastActivity = 0;

    bool operator==(const TUserVK &) const = default;
};

constexpr uint8_t kFriendStatusFriend = 3;
constexpr int32_t kUserDeactivated = 1;
constexpr int32_t kUserDeleted = 2;

// One grammatical case of a user's name (table names).
struct TUserNameVK {
    int64_t UserId = 0;
    int32_t NameCase = 0; // 0..5: nom, gen, dat, acc, ins, abl
    QString FirstName;
    QString LastName;

    bool operator==(const TUserNameVK &) const = default;
};

struct TChatUserVK {
    int64_t UserId = 0;
    int64_t InvitedBy = 0;
    QString Text;

    bool operator==(const TChatUserVK &) const = default;
};

using TChatUsersVK = std::vector<TChatUserVK>;

// One group chat (tables chats and xdchats); ChatId is the chat id, not the peer id.
struct TChatVK {
    int64_t ChatId = 0;
    int64_t AdminId = 0;
    int32_t Flags = 0;
    QString Title;
    QString Photo;
    TChatUsersVK Users;
    bool PhotoChanged = false;

    bool operator==(const TChatVK &) const = default;
};

constexpr int32_t kChatFullInfoRead = 1;
constexpr int32_t kChatUserKicked = 2;
constexpr int32_t kChatUserLeft = 4;

struct TOnlineInfo {
    bool Online = false;
    bool Mobile = false;
    int64_t AppId = 0;
};

struct TTypingInfo {
    int64_t Peer = 0;
    uint8_t Count = 0;
};

struct TUserCacheItem {
    TUserVK User;
    TOnlineInfo Online;
    int64_t TypingPeer = 0;
    uint8_t TypingCount = 0;
};

enum TRequestKind : uint8_t {
    rkAuth = 0,
    rkMethod = 1,
    rkImage = 2,
    rkLongPoll = 3,
    rkUpload = 4,
    rkFile = 5,
};

// Log prefix of each request kind, indexed by TRequestKind.
const char *RequestKindLogName(TRequestKind kind);

enum : uint8_t { kHttpGet = 1, kHttpPost = 2 };

enum : uint32_t {
    rfSaveToCache = 0x01,
    rfCacheFirst = 0x02,
    rfDecode = 0x04,
    rfResize = 0x08,
    rfOpaque = 0x10,
    rfUrgent = 0x20,
    rfMakePreview = 0x40,
    rfFromCache = 0x80,
};

// Tags of rkAuth requests.
enum : int32_t { kAuthTagToken = 1, kAuthTagValidationPage = 2 };

// Tags of rkImage requests: the kind of picture.
enum : int32_t {
    kImageAvatar = 1,
    kImageCaptcha = 2,
    kImagePreview = 4,
    kImagePackIcon = 5,
    kImageSticker = 6,
    kImagePhotoViewer = 7,
};

// Tags of rkUpload requests.
enum : int32_t {
    kUploadPhoto = 10000,
    kUploadVideo = 10001,
    kUploadAudio = 10002,
    kUploadDocument = 10003,
};

enum : int32_t { kFileTagInstaller = 1 };

// The version query, whose answer the worker completes with the installer already downloaded.
inline constexpr int32_t kMethodGetVerInfo = 205;

struct TFileVerInfo {
    uint16_t Major = 0;
    uint16_t Minor = 0;
    uint16_t Release = 0;
    uint16_t Build = 0;
    bool SignatureOk = false;
    bool SignerOk = false;

    bool operator==(const TFileVerInfo &) const = default;
};

struct TRequestInfo {
    int64_t Data1 = 0;
    int64_t Data2 = 0;
    uint32_t Flags = 0;
    TRequestKind Kind = rkAuth;
    uint8_t Method = kHttpGet;
    QString Url;
    QString OrigUrl;
    QString Headers;
    QString ContentType;
    QString ErrorText;
    QString FilePath;
    TFileVerInfo FileInfo;
    std::shared_ptr<Bitmap> Icon;
    int32_t Tag = 0;
    QString Params;
    int32_t Delay = 0;
    int32_t Retries = 0;
    uint32_t DedupHash = 0;
    // API calls and uploads: the session of the request manager they were made in.
    uint64_t Session = 0;
    // API calls: the generation of the local cache they were made for; a reset of the cache
    // starts a new one.
    uint64_t CacheGeneration = 0;
    // A copy would make at the server what this request made (TRepeat::Once): it is sent again
    // only while it never left.
    bool Once = false;
    // Set by the transfer when the request went out on a connection: from then on the server may
    // have carried it out, whatever came back.
    bool Sent = false;
    // API calls: the seconds of retry delay it waited so far after answers that could not be read.
    int32_t UnreadableWaited = 0;
};

struct TSslInfo {
    bool SslError = false;
    bool SslBadHost = false;
    QString Chain;
    bool SessionReused = false;
    bool Aborted = false;
};

// Outcome codes of THttpsError besides HTTP statuses (>= 400) and transport error codes.
enum : int32_t {
    kHttpsOk = 0,
    kHttpsNotRun = -1,
    kHttpsUploadBodyFailed = -2,
    kHttpsNotInCache = -3,
    // The answer came, but the store could not keep it: it counts as a transfer that failed.
    kHttpsNotStored = -4,
    // The answer came, but it could not be read: no JSON, or without what its call answers with.
    kHttpsUnreadable = -5,
};

// How long, in seconds of waiting to ask again, answers that cannot be read are waited out. Garbage
// in place of the service (a proxy's error page, a hotel's login page until the user signs in
// there) may last a while; only after about a minute of it may a road whose answer keeps nothing
// but a wait end as one whose answer brought nothing.
inline constexpr int32_t kUnreadableSeconds = 60;

// The service's error code of an answer whose "error" member names no code that can be read.
inline constexpr int32_t kApiErrorUnreadable = 1000;

struct THttpsError {
    int32_t Code = 0;
    TSslInfo SslInfo;
};

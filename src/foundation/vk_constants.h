#pragma once

#include <QString>

#include <array>
#include <cstdint>

// One signed 64-bit number names every conversation partner: users, group chats, communities and
// e-mail correspondents each own a range. The store, the long poll, the caches and the views all
// rely on these exact bounds.
inline constexpr int64_t ChatPeerBase = 2000000000;
inline constexpr int64_t EmailPeerBase = -2000000000;
// Ids above this one are local ids of messages that wait in the outgoing queue.
inline constexpr int64_t LocalMsgIdBase = 5000000000;
// The largest chat id whose peer id still fits in 64 bits; the service's answers are checked
// against it before any conversion.
inline constexpr int64_t MaxChatId = INT64_MAX - ChatPeerBase;

constexpr bool IsChatPeer(int64_t id)
{
    return id > ChatPeerBase;
}

constexpr bool IsGroupPeer(int64_t id)
{
    return id < 0 && id > EmailPeerBase;
}

constexpr bool IsEmailPeer(int64_t id)
{
    return id < EmailPeerBase;
}

constexpr bool IsLocalMsgId(int64_t id)
{
    return id > LocalMsgIdBase;
}

// Converts a chat id; a value that already is a chat peer id passes unchanged.
constexpr int64_t ChatIdToPeerId(int64_t id)
{
    return IsChatPeer(id) ? id : id + ChatPeerBase;
}

// Converts a chat peer id; any other value passes unchanged.
constexpr int64_t PeerIdToChatId(int64_t id)
{
    return IsChatPeer(id) ? id - ChatPeerBase : id;
}

// The conversation of a message from the (chat id, user id) pair the service gives for it.
constexpr int64_t MakePeerId(int64_t chatId, int64_t userId)
{
    return chatId <= 0 ? userId : ChatIdToPeerId(chatId);
}

constexpr int64_t EmailPeerToId(int64_t id)
{
    if (!IsEmailPeer(id))
        return id;
    const int64_t n = id - EmailPeerBase;
    return n < 0 ? -n : n;
}

// What a second copy of a call would do at the service if the first had reached it. Reads,
// marks, flags, deletes and a send with its random_id change nothing more the second time. A call
// that makes something (a post, a saved file, a joined community, a code sent by SMS) would make
// it twice: it goes again only when the first never left, and once it may have reached the
// service, a lost answer fails it where the user sees it.
enum class TRepeat : uint8_t { Safe, Once };

// Requests to the method endpoint are queued by these ids; the id, not the name, chooses how the
// answer is read, so one method may stand under several ids.
struct TMethodVK {
    int32_t Id;
    const char *Name;
    TRepeat Repeat = TRepeat::Safe;
};

inline constexpr std::array<TMethodVK, 51> MethodsVK{{
    {100, "account.getCounters"},
    {101, "account.setOnline"},
    {102, "account.setOffline"},
    {103, "account.getProfileInfo"},
    {200, "execute.getAccInfo"},
    {201, "execute.getDlgsMore"},
    {202, "execute.getOnlineInfo"},
    {203, "execute.sendMsg"},
    {204, "execute.delDialog"},
    {205, "execute.getVerInfo"},
    {206, "execute.join", TRepeat::Once},
    {207, "execute.getStickers"},
    {208, "execute.getSilence"},
    {209, "execute.setSilence"},
    {300, "messages.getChat"},
    {301, "users.get"},
    {302, "groups.getById"},
    {400, "messages.getLongPollServer"},
    {401, "messages.getLongPollHistory"},
    {402, "messages.getHistory"},
    {403, "users.get"},
    {404, "video.get"},
    {405, "messages.getById"},
    {406, "messages.getHistory"},
    {407, "messages.setActivity"},
    {408, "messages.markAsRead"},
    {409, "messages.delete"},
    {410, "messages.restore"},
    {411, "messages.searchDialogs"},
    {412, "messages.addChatUser"},
    {413, "messages.removeChatUser"},
    {500, "users.get"},
    {501, "users.get"},
    {502, "users.get"},
    {503, "users.get"},
    {504, "users.get"},
    {505, "users.get"},
    {600, "apps.get"},
    {700, "photos.getMessagesUploadServer"},
    {701, "photos.saveMessagesPhoto", TRepeat::Once},
    {800, "video.get"},
    {801, "video.save", TRepeat::Once},
    {900, "audio.getUploadServer"},
    {901, "audio.save", TRepeat::Once},
    {1000, "docs.getWallUploadServer"},
    {1001, "docs.save", TRepeat::Once},
    {1100, "wall.post", TRepeat::Once},
    {1200, "auth.validatePhone", TRepeat::Once},
    {1300, "messages.getChat"},
    {1301, "groups.getById"},
    {1302, "users.get"},
}};

// Empty when no row has the id.
QString MethodNameById(int32_t id);
// Safe for an id outside the table: no request is made for it.
TRepeat MethodRepeat(int32_t id);
// The grammatical case a users.get request of the name family asks for; 0 for every other id.
int32_t NameCaseOfMethod(int32_t id);
// The calls made for the open conversation's view alone: its history pages and the details of a
// video in a message it shows. Nothing else waits for their answers, and the view asks for them
// again whenever it shows that conversation again, so they may be dropped when it is cleared. A
// call that stores what other places show (a chat, a user, a name) is never one of them: asked
// again after a failure, it is owed until its answer is stored.
bool IsViewCall(int32_t id);

// The code tables below compare ASCII letters without regard to case.

// The "error" word of a token-endpoint answer: 1 invalid_client, 2 invalid_request,
// 3 need_validation, 4 need_captcha, 5 anything else.
int32_t OAuthErrorCode(const QString &s);
// The first letter of a photo size type: s m x y z w give 1..6, anything else 0.
int32_t PhotoSizeIndex(const QString &s);
// The web site's language number for the sign-in pages; English (3) for unknown codes.
int32_t LangIndex(const QString &code);
// The request language for an interface language code.
QString ApiLangCode(const QString &code);

// The service application this client signs in as. The secret is kept in Base64 and decoded
// only when a token request is built.
// Placeholders unless the build gives the values of a registered application.
#ifndef TORVA_APP_ID
#define TORVA_APP_ID 6120412
#endif
#ifndef TORVA_CLIENT_SECRET_B64
#define TORVA_CLIENT_SECRET_B64 "cTdXeVJ0Mkx2OUtuQjRoWnhQOGNNM2ZTMWRHbg=="
#endif
inline constexpr int64_t ClientAppId = TORVA_APP_ID;
inline constexpr char ClientSecretB64[] = TORVA_CLIENT_SECRET_B64;

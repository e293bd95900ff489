#pragma once

#include <QString>

#include <cstdint>

class TSomeIdList;

// The API calls the program makes, each queued on the request manager (HttpsMan) as one
// form-encoded POST under its method id. The answers come back through the manager's method
// event to the answer parser. A call that the manager refuses as a duplicate, or that finds no
// manager, is dropped silently. Main thread only.
//
// The calls hold no state; they are reached through ClientVK->Methods or called directly.
class TMethodsVK
{
public:
    // Notes the time in LastOnline of the work record whatever becomes of the request.
    static void AccountSetOnline(bool voip);
    static void AudioGetUploadServer(int64_t peerId, int64_t attachId);
    static void AudioSave(int64_t peerId, int64_t attachId, const QString &audio,
                          const QString &server, const QString &hash);
    // The only call that goes without the access token.
    static void AuthValidatePhone(const QString &sid);
    static void DocsGetWallUploadServer(int64_t peerId, int64_t attachId);
    static void DocsSave(int64_t peerId, int64_t attachId, const QString &fileParam,
                         const QString &title);
    static void ExecuteDelDialog(int64_t peerId);
    static void ExecuteGetAccInfo();
    static void ExecuteGetDlgsMore(int64_t startMessageId, int32_t count, int32_t previewLength);
    static void ExecuteGetSilence();
    static void ExecuteGetStickers();
    static void ExecuteGetVerInfo();
    static void ExecuteJoin();
    // guid: the local id the message is queued under; msg, att, fwd and stickerId go only when
    // not empty.
    static void ExecuteSendMsg(int64_t peerId, int64_t guid, const QString &msg, const QString &att,
                               const QString &fwd, const QString &stickerId);
    static void ExecuteSetSilence(int64_t peerId, int64_t time);
    // methodId 302 answers one lookup, 1301 updates peers in bulk.
    static void GroupsGetById(const QString &groupIds, int32_t methodId, int32_t delayTicks);
    static void MessagesAddChatUser(int64_t chatId, int64_t userId);
    static void MessagesGetById(int64_t msgId, int32_t previewLength);
    // methodId 300 answers one lookup, 1300 updates peers in bulk.
    static void MessagesGetChat(const QString &chatIds, int32_t methodId, int32_t delayTicks);
    // Whether the conversation still exists on the service.
    static void MessagesGetHistoryLatest(int64_t peerId, int32_t count);
    // startMessageId 0 asks for the newest page.
    static void MessagesGetHistory(int64_t peerId, int64_t startMessageId, int32_t count);
    static void MessagesGetLongPollHistory(int64_t pts);
    static void MessagesGetLongPollServer();
    static void MessagesRemoveChatUser(int64_t chatId, int64_t userId);
    static void MessagesRestore(int64_t msgId);
    static void MessagesSearchDialogs(const QString &q, int32_t searchTag);
    static void MessagesSetActivity(int64_t peerId);
    static void PhotosGetMessagesUploadServer(int64_t peerId, int64_t attachId);
    static void PhotosSaveMessagesPhoto(int64_t peerId, int64_t attachId, const QString &photo,
                                        const QString &server, const QString &hash);
    // methodId 301 answers one lookup, 1302 updates peers in bulk.
    static void UsersGet(const QString &userIds, int32_t methodId, int32_t delayTicks);
    static void VideoGet(int64_t peerId, int64_t attachId, const QString &videos);
    static void VideoSave(int64_t peerId, int64_t attachId, const QString &name, bool isPrivate);
    static void WallPost(const QString &message, const QString &attachments);

    // The bulk lookup of one peer by the call its kind needs, delayed 1 to 3 ticks at random.
    static void GetPeerInfo(int64_t peerId);
    // From now on the lookups' delays are drawn from this seed, the same each time it is given;
    // for a test that plays a run again.
    static void SeedPeerInfoDelays(uint32_t seed);
    // Bulk lookups of the listed peers: one call per kind of peer (chats, communities, users),
    // staggered by one tick each.
    static void GetPeersInfo(const TSomeIdList *list);
};

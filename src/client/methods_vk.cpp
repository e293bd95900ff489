/*
 * Turns API calls into a method id, a form-encoded parameter text and a few numbers, and hands
 * them to the request manager. A method chains its pairs in a TParams, fills a TCall and gives
 * both to queue, which passes them on or drops them when no manager exists. GetPeerInfo and
 * GetPeersInfo sort peer ids by kind and reach the manager through MessagesGetChat, GroupsGetById
 * and UsersGet, so a change to those three also changes the bulk lookups. The random generator
 * behind the lookup delays is the one piece of state kept here.
 */
#include "client/methods_vk.h"

#include "client/https_man.h"
#include "foundation/record_lists.h"
#include "foundation/text_utils.h"
#include "foundation/time_utils.h"
#include "foundation/vk_constants.h"
#include "foundation/work_record.h"

#include <QRandomGenerator>

namespace
{

// Shared by the chat and user lookups, the dialog search and the long-poll history, so that all
// four ask for the same fields. GroupsGetById asks for the photo alone.
const QString kPeerFields = QStringLiteral("sex, photo_100, last_seen, friend_status");

// The call's own pairs in body order, each as UrlParam writes it.
class TParams
{
public:
    // Returns the object itself so that calls can be chained; the order of the calls is the order
    // of the pairs in the body.
    TParams &add(const char *name, const QString &value)
    {
        text += UrlParam(QLatin1StringView(name), value);
        return *this;
    }
    TParams &add(const char *name, int64_t value) { return add(name, QString::number(value)); }
    // An empty value adds nothing at all, so the parameter is absent from the body instead of
    // present with an empty value.
    TParams &addIfSet(const char *name, const QString &value)
    {
        return value.isEmpty() ? *this : add(name, value);
    }
    // A conversation of messages.getHistory: a chat by its chat id, any other peer as a user.
    TParams &addPeer(int64_t peerId)
    {
        return IsChatPeer(peerId) ? add("chat_id", PeerIdToChatId(peerId)) : add("user_id", peerId);
    }

    QString text;
};

// The members are filled by position, as in {900, peerId, attachId}, so their order must not
// change. Data1 and Data2 are handed over beside the body and are not part of it: a value the
// service needs as well must also be added to the parameters.
struct TCall {
    int32_t MethodId = 0;
    int64_t Data1 = 0;
    int64_t Data2 = 0;
    // Counted in ticks of the delay timer; PickRequest passes over a request until its delay is 0.
    int32_t Delay = 0;
    bool NeedToken = true;
};

void queue(const TCall &call, const TParams &params = {})
{
    if (!HttpsMan)
        return;
    HttpsMan->AddMethodRequest(call.MethodId, params.text, call.NeedToken, call.Data1, call.Data2,
                               call.Delay);
}

QString boolDigit(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// Spreads the lookups of peers that show at once over a few ticks.
QRandomGenerator &peerInfoDelays()
{
    // Created and seeded on first use, then shared: SeedPeerInfoDelays reseeds this same object
    // through the returned reference.
    static QRandomGenerator random = QRandomGenerator::securelySeeded();
    return random;
}

} // namespace

void TMethodsVK::AccountSetOnline(bool voip)
{
    VeltoWork.LastOnline = UnixNow();
    queue({101}, TParams().add("voip", boolDigit(voip)));
}

void TMethodsVK::AudioGetUploadServer(int64_t peerId, int64_t attachId)
{
    // Nothing of its own goes in the body; the peer and the attachment travel only as Data1 and
    // Data2.
    queue({900, peerId, attachId});
}

void TMethodsVK::AudioSave(int64_t peerId, int64_t attachId, const QString &audio,
                           const QString &server, const QString &hash)
{
    queue({901, peerId, attachId},
          TParams().add("audio", audio).add("server", server).add("hash", hash));
}

void TMethodsVK::AuthValidatePhone(const QString &sid)
{
    TCall call{1200};
    call.NeedToken = false;
    queue(call, TParams().add("sid", sid).add("voice", QStringLiteral("0")));
}

void TMethodsVK::DocsGetWallUploadServer(int64_t peerId, int64_t attachId)
{
    queue({1000, peerId, attachId});
}

void TMethodsVK::DocsSave(int64_t peerId, int64_t attachId, const QString &fileParam,
                          const QString &title)
{
    queue({1001, peerId, attachId}, TParams().add("file", fileParam).add("title", title));
}

void TMethodsVK::ExecuteDelDialog(int64_t peerId)
{
    // The peer is given twice: as Data1 beside the request and as a parameter for the service.
    queue({204, peerId}, TParams().add("peer_id", peerId));
}

void TMethodsVK::ExecuteGetAccInfo()
{
    queue({200});
}

void TMethodsVK::ExecuteGetDlgsMore(int64_t startMessageId, int32_t count, int32_t previewLength)
{
    // The answer to the list's first page names it: that one settles the top a reset left owed.
    // The count asked tells a page that ends the list.
    queue({201, startMessageId, count}, TParams()
                     .add("count", count)
                     .add("start_message_id", startMessageId)
                     .add("preview_length", previewLength));
}

void TMethodsVK::ExecuteGetSilence()
{
    queue({208});
}

void TMethodsVK::ExecuteGetStickers()
{
    queue({207});
}

void TMethodsVK::ExecuteGetVerInfo()
{
    queue({205});
}

void TMethodsVK::ExecuteJoin()
{
    queue({206});
}

void TMethodsVK::ExecuteSendMsg(int64_t peerId, int64_t guid, const QString &msg,
                                const QString &att, const QString &fwd, const QString &stickerId)
{
    // The distance of the local id from LocalMsgIdBase, without its sign: a guid of the base plus
    // 5 gives 5, the base minus 3 gives 3. It depends on the guid alone, so sending the same
    // queued message again repeats the same random_id.
    const int64_t randomId = guid - LocalMsgIdBase;
    // Here the guid is Data1 and the peer is Data2, the reverse of the upload calls, where the
    // peer comes first.
    queue({203, guid, peerId}, TParams()
                                   .add("peer_id", peerId)
                                   .add("guid", guid)
                                   .add("random_id", randomId < 0 ? -randomId : randomId)
                                   .addIfSet("msg", msg)
                                   .addIfSet("att", att)
                                   .addIfSet("fwd", fwd)
                                   .addIfSet("sticker_id", stickerId));
}

void TMethodsVK::ExecuteSetSilence(int64_t peerId, int64_t time)
{
    queue({209}, TParams().add("peer_id", peerId).add("time", time).add("sound", 1));
}

// The ids in groupIds are positive and separated by commas; GetPeerInfo and GetPeersInfo drop the
// minus sign of a community's peer id before they call.
void TMethodsVK::GroupsGetById(const QString &groupIds, int32_t methodId, int32_t delayTicks)
{
    TCall call{methodId};
    call.Delay = delayTicks;
    queue(call, TParams().add("group_ids", groupIds).add("fields", QStringLiteral("photo_100")));
}

void TMethodsVK::MessagesAddChatUser(int64_t chatId, int64_t userId)
{
    queue({412}, TParams().add("chat_id", chatId).add("user_id", userId));
}

void TMethodsVK::MessagesGetById(int64_t msgId, int32_t previewLength)
{
    queue({405, msgId}, TParams().add("message_ids", msgId).add("preview_length", previewLength));
}

void TMethodsVK::MessagesGetChat(const QString &chatIds, int32_t methodId, int32_t delayTicks)
{
    TCall call{methodId};
    call.Delay = delayTicks;
    queue(call, TParams().add("chat_ids", chatIds).add("fields", kPeerFields));
}

void TMethodsVK::MessagesGetHistoryLatest(int64_t peerId, int32_t count)
{
    // MessagesGetHistory builds the same body when its startMessageId is 0; the method id, 406
    // here and 402 there, keeps the two apart.
    queue({406, peerId}, TParams().addPeer(peerId).add("count", count).add("offset", 0));
}

void TMethodsVK::MessagesGetHistory(int64_t peerId, int64_t startMessageId, int32_t count)
{
    TParams params;
    params.addPeer(peerId).add("count", count);
    // The page is placed by one parameter or the other, never both: a start of 500 sends
    // start_message_id 500, while 0 or a negative start sends offset 0.
    if (startMessageId > 0)
        params.add("start_message_id", startMessageId);
    else
        params.add("offset", 0);
    queue({402, peerId}, params);
}

void TMethodsVK::MessagesGetLongPollHistory(int64_t pts)
{
    // The request names the position it catches up from: its answer holds the stored one there.
    queue({401, pts}, TParams()
                     .add("fields", kPeerFields)
                     .add("pts", pts)
                     .add("msgs_limit", 200)
                     .add("events_limit", 1000));
}

void TMethodsVK::MessagesGetLongPollServer()
{
    TCall call{400};
    // TickDelays takes a delay of 3 to 2 on the first tick and to 0 on the second, so the request
    // waits two ticks.
    call.Delay = 3;
    queue(call, TParams().add("use_ssl", 1).add("need_pts", 1));
}

void TMethodsVK::MessagesRemoveChatUser(int64_t chatId, int64_t userId)
{
    queue({413}, TParams().add("chat_id", chatId).add("user_id", userId));
}

void TMethodsVK::MessagesRestore(int64_t msgId)
{
    queue({410}, TParams().add("message_id", msgId));
}

void TMethodsVK::MessagesSearchDialogs(const QString &q, int32_t searchTag)
{
    // The tag goes in Data2 and Data1 stays 0; the service gets only the text, the limit and the
    // fields.
    queue({411, 0, searchTag}, TParams().add("q", q).add("limit", 20).add("fields", kPeerFields));
}

void TMethodsVK::MessagesSetActivity(int64_t peerId)
{
    queue({407}, TParams().add("peer_id", peerId).add("type", QStringLiteral("typing")));
}

void TMethodsVK::PhotosGetMessagesUploadServer(int64_t peerId, int64_t attachId)
{
    queue({700, peerId, attachId});
}

void TMethodsVK::PhotosSaveMessagesPhoto(int64_t peerId, int64_t attachId, const QString &photo,
                                         const QString &server, const QString &hash)
{
    queue({701, peerId, attachId},
          TParams().add("photo", photo).add("server", server).add("hash", hash));
}

void TMethodsVK::UsersGet(const QString &userIds, int32_t methodId, int32_t delayTicks)
{
    TCall call{methodId};
    call.Delay = delayTicks;
    queue(call, TParams().add("user_ids", userIds).add("fields", kPeerFields));
}

void TMethodsVK::VideoGet(int64_t peerId, int64_t attachId, const QString &videos)
{
    queue({800, peerId, attachId}, TParams().add("videos", videos));
}

void TMethodsVK::VideoSave(int64_t peerId, int64_t attachId, const QString &name, bool isPrivate)
{
    queue({801, peerId, attachId},
          TParams().add("name", name).add("is_private", boolDigit(isPrivate)));
}

void TMethodsVK::WallPost(const QString &message, const QString &attachments)
{
    // The message is sent even when it is empty, the attachments only when there are some.
    queue({1100}, TParams().add("message", message).addIfSet("attachments", attachments));
}

void TMethodsVK::SeedPeerInfoDelays(uint32_t seed)
{
    peerInfoDelays().seed(seed);
}

void TMethodsVK::GetPeerInfo(int64_t peerId)
{
    // The upper bound is exclusive, so the draw is 1, 2 or 3.
    const int32_t delay = int32_t(peerInfoDelays().bounded(1, 4));
    // Each kind is asked for by a different form of its id: a chat by its chat id, a community by
    // the negated peer id (-45 is asked for as 45), a user by the peer id as it is.
    if (IsChatPeer(peerId))
        MessagesGetChat(QString::number(PeerIdToChatId(peerId)), 1300, delay);
    else if (IsGroupPeer(peerId))
        GroupsGetById(QString::number(-peerId), 1301, delay);
    else
        UsersGet(QString::number(peerId), 1302, delay);
}

void TMethodsVK::GetPeersInfo(const TSomeIdList *list)
{
    if (!list)
        return;
    // Each id is added with a comma behind it, and chopped(1) below takes off the last one:
    // "12,34," is sent as "12,34". A kind with no peers leaves its text empty and makes no call.
    QString chats, groups, users;
    for (const TSomeIdRec &rec : *list) {
        const int64_t id = rec.Id;
        if (IsChatPeer(id))
            chats += QString::number(PeerIdToChatId(id)) + QLatin1Char(',');
        else if (IsGroupPeer(id))
            groups += QString::number(-id) + QLatin1Char(',');
        else
            users += QString::number(id) + QLatin1Char(',');
    }
    // Raised only for a kind that is present, so the first call made always has delay 1. With all
    // three kinds the delays are 1, 2 and 3; TickDelays releases the first two on the first tick
    // and the third on the second.
    int32_t delay = 0;
    if (!chats.isEmpty())
        MessagesGetChat(chats.chopped(1), 1300, ++delay);
    if (!groups.isEmpty())
        GroupsGetById(groups.chopped(1), 1301, ++delay);
    if (!users.isEmpty())
        UsersGet(users.chopped(1), 1302, ++delay);
}

/*
 * Gathers ids and small records into lists through the Add methods; a Flush method turns a list
 * into API requests and leaves it empty. Some requests go through queueMethod to HttpsMan, others
 * through TMethodsVK. Read marks take a longer path: they are written to the settings table before
 * they are sent and taken out when the service answers. Messages fetched by id form a chain with
 * one head at a time, and that chain, the catch-up and the long poll together decide how far the
 * stored position may move. The peer methods at the end work on the user and chat caches.
 */
#include "client/exchanger.h"

#include "client/https_man.h"
#include "client/methods_vk.h"
#include "foundation/lang_strings.h"
#include "foundation/log.h"
#include "foundation/service_records.h"
#include "foundation/text_utils.h"
#include "foundation/time_utils.h"
#include "foundation/vk_constants.h"
#include "store/base_sql.h"
#include "store/velto_opts.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

// Neither the constructor nor the destructor touches this pointer, so creating an exchanger does
// not by itself publish it.
TExchanger *Exchanger = nullptr;

namespace
{

// The index is the nameCase number, which FlushNameRequests also adds to 500 to get the method id,
// so the order can't change on its own. Case 2 sends "dat" with method 502.
const char *const kNameCaseCodes[TExchanger::kNameCases] = {"nom", "gen", "dat",
                                                            "acc", "ins", "abl"};

constexpr uint16_t kLangEmailPeer = 198;
constexpr uint16_t kLangCommunity = 251;

// One API method request with its pairs as UrlParam writes them, and no delay.
void queueMethod(int32_t methodId, const QString &params, int64_t data1 = 0)
{
    // Without HttpsMan the request is dropped, and a list being sent is emptied all the same.
    if (HttpsMan)
        HttpsMan->AddMethodRequest(methodId, params, true, data1, 0, 0);
}

QString idText(int64_t id)
{
    return QString::number(id);
}

// The ids of [from, from + count) joined by ",".
template <class TList, class TGetId>
QString joinIds(const TList &list, int32_t from, int32_t count, TGetId getId)
{
    QString text;
    // The end is clamped to the list, so the last batch may be short: 250 ids with a count of 100
    // end at 100, 200 and 250.
    const int32_t end = std::min(list.Count(), from + count);
    for (int32_t i = from; i < end; ++i) {
        if (i > from)
            text += QLatin1Char(',');
        text += idText(getId(list[i]));
    }
    return text;
}

// Sends the list in batches of at most batch ids, in list order, and empties it.
template <class TSend> void sendInBatches(TSomeIdList &list, int32_t batch, TSend send)
{
    // For a list that holds ids, batch must be above 0, or from would never advance.
    for (int32_t from = 0; from < list.Count(); from += batch)
        send(joinIds(list, from, batch, [](const TSomeIdRec &rec) { return rec.Id; }));
    // The list is emptied only after the last batch, so send must not add to this same list: the
    // addition would be cleared too.
    list.Clear();
}

// The read marks on their way, per conversation, in the settings table as
// "peer:id,id;peer:id": a text any store opens, old ones included.
const QString kReadMarksKey = QStringLiteral("ReadMarks");

using TReadMarks = std::map<int64_t, std::vector<int64_t>>;

// Keeps the order of arrival. The test for ids above 0 also drops text that is not a number, since
// toLongLong gives 0 for it.
void addMark(std::vector<int64_t> &ids, int64_t msgId)
{
    if (msgId > 0 && std::find(ids.begin(), ids.end(), msgId) == ids.end())
        ids.push_back(msgId);
}

// What the text does not make out is skipped: a mark the store garbled is lost, not the others.
// Nothing when the store could not be read: the marks kept there are not known, and writing the
// list anew would drop them.
std::optional<TReadMarks> loadReadMarks()
{
    if (!BaseSQL)
        return std::nullopt;
    // An empty text is a valid answer and yields an empty map; only a failed read yields nullopt,
    // and callers must keep the two apart.
    const std::optional<QString> text = BaseSQL->ReadString(kReadMarksKey, QString());
    if (!text)
        return std::nullopt;
    TReadMarks marks;
    for (QStringView entry : QStringView(*text).split(u';', Qt::SkipEmptyParts)) {
        // Above 0 rules out both a missing colon (-1) and an entry with nothing before it.
        // Negative peers pass. "12:5,x,5" gives peer 12 the single mark 5: x reads as 0 and the
        // second 5 is a repeat.
        const qsizetype colon = entry.indexOf(u':');
        bool ok = false;
        const int64_t peerId = colon > 0 ? entry.left(colon).toLongLong(&ok) : 0;
        if (!ok || peerId == 0)
            continue;
        for (QStringView id : entry.mid(colon + 1).split(u',', Qt::SkipEmptyParts))
            addMark(marks[peerId], id.toLongLong());
    }
    return marks;
}

// A peer whose ids have all been answered is left out, so it vanishes from the text. Peer 5 with 7
// and 8 and peer 9 with 3 become "5:7,8;9:3"; an empty map writes an empty text.
void storeReadMarks(const TReadMarks &marks)
{
    if (!BaseSQL)
        return;
    QString text;
    for (const auto &[peerId, ids] : marks) {
        if (ids.empty())
            continue;
        if (!text.isEmpty())
            text += QLatin1Char(';');
        text += idText(peerId) + QLatin1Char(':');
        for (size_t i = 0; i < ids.size(); ++i) {
            if (i > 0)
                text += QLatin1Char(',');
            text += idText(ids[i]);
        }
    }
    BaseSQL->WriteString(kReadMarksKey, text);
}

// messages.markAsRead of the listed ids, in batches; the conversation rides along in Data1.
void queueReadMarks(TSomeIdList &ids, int64_t peerId)
{
    sendInBatches(ids, TExchanger::kReadBatch, [peerId](const QString &batch) {
        // ReadMarksAnswered finds the peer in Data1 and the ids under "message_ids", so both must
        // stay as they are here.
        queueMethod(408, UrlParam("message_ids", batch) + UrlParam("peer_id", idText(peerId)),
                    peerId);
    });
}

} // namespace

// Members are built in the order the class declares them, so the user cache receives this before
// the chat and silence caches exist: its constructor may keep the pointer but must not call back
// into them.
TExchanger::TExchanger(TMultiTimers &timers)
    : Drafts(UnixNow), PreviewCache(std::make_unique<TBitmapCache>()),
      UserCache(std::make_unique<TUserCache>(timers, this)),
      ChatCache(std::make_unique<TChatCache>()), SilenceCache(std::make_unique<TSilenceCache>()),
      AttachMan(std::make_unique<TAttachMan>()), StickerMan(std::make_unique<TStickerMan>())
{
}

TExchanger::~TExchanger()
{
    // This is the reverse of the declaration order, except that the preview cache goes before the
    // silence, chat and user caches instead of last.
    StickerMan.reset();
    AttachMan.reset();
    PreviewCache.reset();
    SilenceCache.reset();
    ChatCache.reset();
    UserCache.reset();
}

void TExchanger::AddAppRequest(int64_t appId)
{
    AppIds.AddUnique(appId);
}

void TExchanger::AddChatRequest(int64_t chatId)
{
    ChatIds.AddUnique(chatId);
}

void TExchanger::AddHistoryCheck(int64_t peerId)
{
    HistoryChecks.AddUnique(peerId);
}

void TExchanger::AddReadRequest(int64_t msgId)
{
    ReadIds.AddUnique(msgId);
}

void TExchanger::AddFetchRequest(int64_t msgId, int64_t heldAt)
{
    // A message that can't be fetched would stall every one queued behind it.
    // A message already listed has its request on the way or waits its turn.
    if (msgId <= 0 || FetchList.Contains({msgId, 0}))
        return;
    // Must be read before the insertion: afterwards the new message could itself be the head and
    // nothing would start the chain. A list whose messages all wait for a retry counts as idle
    // too, so the new one is asked for at once.
    const bool idle = FetchHeadId() == 0;
    FetchList.AddUnique(msgId, heldAt);
    if (idle)
        FetchNext();
}

void TExchanger::AddNameRequest(int64_t userId, int32_t nameCase)
{
    // A case outside 0 to 5 has no code in kNameCaseCodes, and FlushNameRequests would never visit
    // it.
    if (nameCase >= 0 && nameCase < kNameCases)
        NameRequests.AddUnique(userId, nameCase);
}

void TExchanger::AddOnlineRequest(int64_t userId)
{
    if (userId > 0)
        OnlineIds.AddUnique(userId);
}

void TExchanger::AddPreview(int64_t id, int64_t id2, const QString &url, bool urgent)
{
    if (!url.isEmpty())
        Previews.AddPreview(id, id2, url, urgent);
}

bool TExchanger::IsPreviewCached(const QString &url) const
{
    return PreviewCache && PreviewCache->Contains(url);
}

void TExchanger::AddDeleteRequest(int64_t msgId)
{
    DeleteIds.AddUnique(msgId);
}

void TExchanger::AddRestored(int64_t peerId, int64_t msgId)
{
    Restored.AddUnique(peerId, msgId);
    RestoredMax.PutMax(peerId, msgId);
}

void TExchanger::AddUserRequest(int64_t userId)
{
    UserIds.AddUnique(userId);
}

void TExchanger::AddVideoRequest(int64_t msgId, int64_t ownerId, int64_t videoId,
                                 const QString &accessKey)
{
    Videos.AddUnique(msgId, ownerId, videoId, accessKey);
}

void TExchanger::PutUser(const TUserVK &user)
{
    UserCache->PutUser(user);
}

void TExchanger::PutChat(const TChatVK &chat, bool overwrite)
{
    ChatCache->PutChat(chat, overwrite);
}

void TExchanger::PutDraft(int64_t peerId, const QString &text, bool flag)
{
    Drafts.PutText(peerId, text, flag);
}

bool TExchanger::GetDraft(int64_t peerId, TMsgTextRec &draft)
{
    return Drafts.GetText(peerId, draft);
}

void TExchanger::RemoveDraft(int64_t peerId)
{
    Drafts.RemoveText(peerId);
}

void TExchanger::FlushAppRequests()
{
    sendInBatches(AppIds, kAppBatch,
                  [](const QString &ids) { queueMethod(600, UrlParam("app_ids", ids)); });
}

void TExchanger::FlushChatRequests()
{
    if (ChatIds.Count() == 0)
        return;
    // All chats go into one request, without batches.
    const QString ids =
        joinIds(ChatIds, 0, ChatIds.Count(), [](const TSomeIdRec &r) { return r.Id; });
    ChatIds.Clear();
    TMethodsVK::MessagesGetChat(ids, 300, 0);
}

void TExchanger::FlushHistoryChecks()
{
    // Works on a copy with the list already emptied, so a check added while the requests are being
    // made waits in the list for the next flush instead of disturbing the loop.
    const TSomeIdList peers = HistoryChecks;
    HistoryChecks.Clear();
    for (const TSomeIdRec &rec : peers)
        TMethodsVK::MessagesGetHistoryLatest(rec.Id, 1);
}

void TExchanger::CheckConversationsShowingNothing()
{
    TSomeIdList peers;
    // A look that failed leaves them to the next session.
    if (!BaseSQL || !BaseSQL->LoadPeersShowingNothing(peers))
        return;
    for (const TSomeIdRec &rec : peers)
        AddHistoryCheck(rec.Id);
    FlushHistoryChecks();
}

void TExchanger::CheckWhereCopiesWereHidden(const std::map<int64_t, int64_t> &copies)
{
    if (!BaseSQL)
        return;
    for (const auto &[msgId, peerId] : copies) {
        // The store is asked last, after the cheaper tests. A copy whose conversation still shows
        // something is not marked as checked, so it can be looked at again later.
        if (peerId != 0 && !HiddenCopiesChecked.count(msgId) &&
            !BaseSQL->PeerHasMessages(peerId, false, false)) {
            HiddenCopiesChecked.insert(msgId);
            AddHistoryCheck(peerId);
        }
    }
    FlushHistoryChecks();
}

void TExchanger::FlushPreviews()
{
    const TPreviewList previews = Previews;
    Previews.Clear();
    // The list is already empty here, so without HttpsMan the waiting previews are forgotten, not
    // kept for a later flush.
    if (!HttpsMan)
        return;
    for (const TPreviewRec &rec : previews)
        HttpsMan->AddImageRequest(kImagePreview, rec.Id, rec.Url,
                                  rec.Urgent ? kUrgentPreviewFlags : kPreviewFlags, rec.Id2);
}

void TExchanger::FlushNameRequests()
{
    // The name case applies to a whole request, so each case gets its own. Users 7 and 9 wanted in
    // case 1 and user 7 in case 2 become method 501 with "7,9" and method 502 with "7".
    for (int32_t nameCase = 0; nameCase < kNameCases; ++nameCase) {
        QString ids;
        for (const TNameRec &rec : NameRequests) {
            if (rec.NameCase != nameCase)
                continue;
            if (!ids.isEmpty())
                ids += QLatin1Char(',');
            ids += idText(rec.UserId);
        }
        if (!ids.isEmpty())
            queueMethod(500 + nameCase,
                        UrlParam("user_ids", ids) +
                            UrlParam("name_case", QLatin1StringView(kNameCaseCodes[nameCase])));
    }
    NameRequests.Clear();
}

void TExchanger::FlushOnlineRequests(bool offlines)
{
    const QString flag = offlines ? QStringLiteral("1") : QStringLiteral("0");
    sendInBatches(OnlineIds, kOnlineBatch, [&flag](const QString &ids) {
        queueMethod(202, UrlParam("user_ids", ids) + UrlParam("offlines", flag));
    });
}

void TExchanger::FlushUserRequests()
{
    // The batch is the whole list, so one request carries every id. For an empty list the batch is
    // 0, but the loop then never runs.
    sendInBatches(UserIds, UserIds.Count(),
                  [](const QString &ids) { TMethodsVK::UsersGet(ids, 403, 0); });
}

void TExchanger::FlushVideoRequests()
{
    // Videos are not joined: each request carries its own message id in Data1.
    const TVideoList videos = Videos;
    Videos.Clear();
    for (const TVideoRec &rec : videos)
        queueMethod(404, UrlParam("videos", MediaIdStr(rec.OwnerId, rec.VideoId, rec.AccessKey)),
                    rec.MsgId);
}

void TExchanger::FlushReadRequests(int64_t peerId)
{
    // Empties ReadIds, so KeepReadMarks has to run first; after this call it would find nothing to
    // keep.
    queueReadMarks(ReadIds, peerId);
}

void TExchanger::KeepReadMarks(int64_t peerId)
{
    if (ReadIds.Count() == 0)
        return;
    // The caller's transaction fails with the read, and the read flags with it.
    std::optional<TReadMarks> marks = loadReadMarks();
    if (!marks)
        return;
    // New marks join those still waiting for the same peer. ReadIds stays filled for the flush,
    // and as addMark skips repeats, a second call adds nothing.
    for (const TSomeIdRec &rec : ReadIds)
        addMark((*marks)[peerId], rec.Id);
    storeReadMarks(*marks);
}

void TExchanger::ReadMarksAnswered(const TRequestInfo &req)
{
    // Marks that stay kept go out again with the next session; the service takes a mark twice.
    std::optional<TReadMarks> marks = loadReadMarks();
    if (!marks)
        return;
    const auto entry = marks->find(req.Data1);
    if (entry == marks->end())
        return;
    // The ids come from the request's own parameters, so only what that batch carried is removed:
    // with 5, 6 and 7 kept and "5,6" answered, 7 stays.
    const QString answered = GetUrlParam(req.Params, QStringLiteral("message_ids"));
    for (QStringView id : QStringView(answered).split(u',', Qt::SkipEmptyParts))
        std::erase(entry->second, id.toLongLong());
    storeReadMarks(*marks);
}

void TExchanger::SendReadMarksAgain()
{
    // Marks that could not be read now stay kept for the next session.
    for (const auto &[peerId, ids] : loadReadMarks().value_or(TReadMarks())) {
        // A separate list is needed because sending empties it. The stored marks are not changed
        // here; they go when ReadMarksAnswered sees the new answers.
        TSomeIdList list;
        for (int64_t id : ids)
            list.AddUnique(id);
        queueReadMarks(list, peerId);
    }
}

void TExchanger::ForgetReadMarks()
{
    storeReadMarks({});
}

void TExchanger::FlushDeleteRequests()
{
    sendInBatches(DeleteIds, kDeleteBatch,
                  [](const QString &ids) { queueMethod(409, UrlParam("message_ids", ids)); });
}

// The head is worked out afresh each time, as the first listed message not waiting for a retry.
// With 10, 11 and 12 listed and 10 on the retry list, it is 11.
int64_t TExchanger::FetchHeadId() const
{
    for (const TMsgIdRec &rec : FetchList) {
        if (!FetchRetries.HasId(rec.MsgId))
            return rec.MsgId;
    }
    return 0;
}

void TExchanger::FetchNext()
{
    // A head of 0 means the list is empty or every message waits for a retry, and the chain rests.
    // Call this only when the head has just changed, or the same message is asked for twice.
    if (const int64_t head = FetchHeadId())
        TMethodsVK::MessagesGetById(head, 0);
}

void TExchanger::MovePosition()
{
    // Takes the lowest of everything owed. With 120 reached, a catch-up from 110 and a fetch held
    // at 100, the result is 100; once that message is fetched it is 110. An entry listed with 0
    // blocks any move.
    int64_t position = ReachedPts;
    for (const TMsgIdRec &rec : FetchList)
        position = std::min(position, rec.Pts);
    if (CatchUpFrom)
        position = std::min(position, *CatchUpFrom);
    if (VeltoOpts && position > VeltoOpts->Opts.CurPts.Value)
        VeltoOpts->SetCurPts(position);
}

void TExchanger::StartPositionAt(int64_t pts)
{
    // The stored position is set directly below, even to a lower value, which MovePosition would
    // refuse.
    ReachedPts = std::max(ReachedPts, pts);
    if (VeltoOpts)
        VeltoOpts->SetCurPts(pts);
}

void TExchanger::AskCatchUp(int64_t from)
{
    // Asking again while a catch-up is out keeps the lower start, since the changes from there are
    // still owed: with 100 out, asking from 150 leaves 100.
    CatchUpFrom = CatchUpFrom ? std::min(*CatchUpFrom, from) : from;
    TMethodsVK::MessagesGetLongPollHistory(from);
}

bool TExchanger::CatchUpStored(int64_t newPts, bool more)
{
    ReachedPts = std::max(ReachedPts, newPts);
    // The old start must go before the next ask, because AskCatchUp keeps the lower one: a
    // leftover 100 would win over a newPts of 150 and hold the position back.
    CatchUpFrom.reset();
    if (more)
        AskCatchUp(newPts);
    // When another part was asked for, its start is newPts, so the position can rise to newPts but
    // no further, even if the long poll is ahead.
    MovePosition();
    return more;
}

void TExchanger::LongPollReached(int64_t pts)
{
    ReachedPts = std::max(ReachedPts, pts);
    MovePosition();
}

void TExchanger::FetchDone(int64_t msgId)
{
    if (!FetchList.Contains({msgId, 0}))
        return;
    // Has to be noted before the removal, after which the head can no longer be this message.
    const bool wasHead = FetchHeadId() == msgId;
    FetchList.RemoveMsg(msgId);
    // Left behind, the id would make FetchHeadId pass over the same message if it were queued
    // again.
    FetchRetries.RemoveId(msgId);
    // Runs after the removal, as the entry's Pts would otherwise still hold the position back.
    MovePosition();
    // A fetch answered on the retry clock leaves the head's request on its way.
    if (wasHead)
        FetchNext();
}

bool TExchanger::FetchFailed(int64_t msgId)
{
    if (!FetchList.Contains({msgId, 0}))
        return false;
    // A message that fails again on a retry is not the head, so the chain is left alone. In both
    // cases the entry stays in FetchList and goes on holding the position.
    if (FetchHeadId() == msgId) {
        // Must come before FetchNext, which would otherwise find the same head and ask for it
        // again.
        FetchRetries.AddUnique(msgId);
        FetchNext();
    }
    return true;
}

void TExchanger::ClearFetchRequests()
{
    FetchList.Clear();
    FetchRetries.Clear();
    CatchUpFrom.reset();
    ReachedPts = 0;
}

void TExchanger::ForgetPosition()
{
    ClearFetchRequests();
    // Written directly, since MovePosition never lowers the position.
    if (VeltoOpts)
        VeltoOpts->SetCurPts(0);
}

bool TExchanger::NextRestored(TRstrdRec &rec, int32_t &index) const
{
    // Start the walk with index 0 and leave the list unchanged until it ends, as index is a plain
    // place in it. At the end rec keeps its last value.
    if (index < 0 || index >= Restored.Count())
        return false;
    rec = Restored[index++];
    return true;
}

bool TExchanger::NextRestoredMax(TRstrdRec &rec, int32_t &index) const
{
    if (index < 0 || index >= RestoredMax.Count())
        return false;
    rec = RestoredMax[index++];
    return true;
}

void TExchanger::ClearRestored()
{
    Restored.Clear();
    RestoredMax.Clear();
}

void TExchanger::SetOnline(int64_t userId, const TOnlineInfo &online)
{
    UserCache->SetOnline(userId, online);
}

void TExchanger::ClearSilence()
{
    SilenceCache->Clear();
}

void TExchanger::SetSilence(int64_t peerId, int64_t disabledUntil, bool sound)
{
    SilenceCache->SetSilence(peerId, disabledUntil, sound);
}

// The read marks kept in the store and the stored position are not reset here; ForgetReadMarks and
// ForgetPosition do that.
void TExchanger::Clear()
{
    StickerMan->Clear(true);
    AttachMan->Clear();
    ChatCache->Clear();
    UserCache->Clear();
    SilenceCache->Clear();
    PreviewCache->Clear();
    ClearFetchRequests();
    ClearRestored();
    DeleteIds.Clear();
    Drafts.Clear();
    AppIds.Clear();
    Previews.Clear();
    ChatIds.Clear();
    HistoryChecks.Clear();
    HiddenCopiesChecked.clear();
    ReadIds.Clear();
    NameRequests.Clear();
    OnlineIds.Clear();
    UserIds.Clear();
    Videos.Clear();
}

QString TExchanger::GetPeerName(int64_t peerId) const
{
    if (IsChatPeer(peerId)) {
        TChatCacheItem chat;
        ChatCache->TryGet(PeerIdToChatId(peerId), chat);
        return chat.Title;
    }
    TUserCacheItem item;
    UserCache->TryGet(peerId, item, false);
    const QString name = JoinWithSpace(item.User.FirstName, item.User.LastName);
    // A cached name wins over the general words for email and community peers. Without LangMan the
    // name is returned even when it is empty.
    if (!name.isEmpty() || !LangMan)
        return name;
    if (IsEmailPeer(peerId))
        return LangMan->GetString(kLangEmailPeer);
    if (IsGroupPeer(peerId))
        return LangMan->GetString(kLangCommunity);
    return QStringLiteral("<?>");
}

void TExchanger::UpdatePeerPhoto(int64_t peerId, const QString &url)
{
    const auto differs = [&url](const QString &photo) {
        return QString::compare(photo, url, Qt::CaseInsensitive) != 0;
    };
    if (IsChatPeer(peerId)) {
        TChatCacheItem chat;
        // A chat that is not cached is skipped, so no entry is made from a picture address alone.
        // The change is made on a local item and counts only once it is put back.
        if (ChatCache->TryGet(PeerIdToChatId(peerId), chat) && differs(chat.Photo)) {
            chat.Photo = url;
            ChatCache->PutChat(chat, true);
        }
        return;
    }
    TUserCacheItem item;
    if (UserCache->TryGet(peerId, item, false) && differs(item.User.Photo)) {
        item.User.Photo = url;
        UserCache->PutUser(item.User);
    }
}

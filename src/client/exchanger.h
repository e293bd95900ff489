#pragma once

#include "client/attach_man.h"
#include "client/bitmap_cache.h"
#include "client/chat_cache.h"
#include "client/client_vk.h"
#include "client/silence_cache.h"
#include "client/sticker_man.h"
#include "client/user_cache.h"
#include "foundation/record_lists.h"
#include "store/store_requests.h"

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>

class TMultiTimers;

// The hub between everything that meets ids and the API: ids are collected into lists as rows
// are read, answers parsed and long-poll events applied, and each list goes out as few batched
// requests when it is flushed. It owns the peer caches, the preview pictures and the unsent
// composer texts. One instance, Exchanger; main thread only.
class TExchanger : public TStoreFetchQueue,
                   public TStorePeerCaches,
                   public TAppRequestQueue,
                   public TClientCaches
{
public:
    static constexpr int32_t kAppBatch = 100;
    static constexpr int32_t kReadBatch = 100;
    static constexpr int32_t kDeleteBatch = 100;
    static constexpr int32_t kOnlineBatch = 500;
    static constexpr int32_t kNameCases = 6;
    static constexpr uint32_t kPreviewFlags = 15;
    static constexpr uint32_t kUrgentPreviewFlags = 47;

    // The user cache's typing timer lives on timers.
    explicit TExchanger(TMultiTimers &timers);
    ~TExchanger() override;
    TExchanger(const TExchanger &) = delete;
    TExchanger &operator=(const TExchanger &) = delete;

    TSomeIdList AppIds;
    TPreviewList Previews;
    TSomeIdList ChatIds;
    TSomeIdList DeleteIds;
    TSomeIdList HistoryChecks;
    // The hidden copies whose conversations were asked for: each is asked for once a session.
    std::set<int64_t> HiddenCopiesChecked;
    TSomeIdList ReadIds;
    // {MsgId, Pts}: Pts is the position the message holds the stored one at, the long poll's
    // before the answer that announced it. A sent message, announced by no answer, is listed with
    // 0: the stored position stays where it is until it is fetched.
    TMsgIdList FetchList;
    // Fetches whose answers failed: the shell asks them again on its retry clock, out of the
    // chain's way.
    TSomeIdList FetchRetries;
    TNamesList NameRequests;
    TSomeIdList OnlineIds;
    TRstrdMaxList RestoredMax;
    TRstrdList Restored;
    TMsgTextList Drafts;
    TSomeIdList UserIds;
    TVideoList Videos;

    std::unique_ptr<TBitmapCache> PreviewCache;
    std::unique_ptr<TUserCache> UserCache;
    std::unique_ptr<TChatCache> ChatCache;
    std::unique_ptr<TSilenceCache> SilenceCache;
    std::unique_ptr<TAttachMan> AttachMan;
    std::unique_ptr<TStickerMan> StickerMan;

    // ---- collecting ----

    void AddAppRequest(int64_t appId) override;
    void AddChatRequest(int64_t chatId);
    void AddHistoryCheck(int64_t peerId);
    void AddReadRequest(int64_t msgId);
    // The first message queued is asked for at once; the others follow one by one. The stored
    // position stays at or below heldAt until the message is fetched.
    void AddFetchRequest(int64_t msgId, int64_t heldAt);
    void AddNameRequest(int64_t userId, int32_t nameCase) override;
    // Only users (ids above 0).
    void AddOnlineRequest(int64_t userId);
    // Nothing for an empty address.
    void AddPreview(int64_t id, int64_t id2, const QString &url, bool urgent) override;
    bool IsPreviewCached(const QString &url) const override;
    void AddDeleteRequest(int64_t msgId);
    void AddRestored(int64_t peerId, int64_t msgId);
    void AddUserRequest(int64_t userId) override;
    void AddVideoRequest(int64_t msgId, int64_t ownerId, int64_t videoId,
                         const QString &accessKey) override;

    // Presence and mutes the answer parser reads go to the caches.
    void SetOnline(int64_t userId, const TOnlineInfo &online) override;
    void ClearSilence() override;
    void SetSilence(int64_t peerId, int64_t disabledUntil, bool sound) override;
    // Rows read from the store go to the caches.
    void PutUser(const TUserVK &user) override;
    void PutChat(const TChatVK &chat, bool overwrite) override;

    // A draft lives an hour after it was put.
    void PutDraft(int64_t peerId, const QString &text, bool flag);
    bool GetDraft(int64_t peerId, TMsgTextRec &draft);
    void RemoveDraft(int64_t peerId);

    // ---- sending: each empties what it sends ----

    void FlushAppRequests();
    void FlushChatRequests();
    void FlushHistoryChecks();
    void FlushPreviews();
    void FlushNameRequests();
    void FlushOnlineRequests(bool offlines);
    void FlushUserRequests();
    void FlushVideoRequests();
    void FlushReadRequests(int64_t peerId);
    void FlushDeleteRequests();

    // ---- read marks on their way ----
    // The store shows messages read as soon as the user has seen them. Their marks stay in the
    // store beside those flags until the service has answered them, so that a mark lost with
    // the connection, the session or the program's end goes out again in a later session.

    // The collected read ids become the conversation's marks on their way, written to the store
    // inside the caller's transaction when there is one; FlushReadRequests sends them.
    void KeepReadMarks(int64_t peerId);
    // The service answered a mark request: its ids are no longer on their way (a mark it refused
    // stays refused).
    void ReadMarksAnswered(const TRequestInfo &req);
    // Every mark still on its way goes out again: once a session is ready.
    void SendReadMarksAgain();
    // Whether the service still shows a message of each conversation the store shows nothing
    // of is asked again, once a session is ready: the check an earlier session or run asked may
    // have ended with it, or been refused, and the store would not list the conversation again.
    void CheckConversationsShowingNothing();
    // The copies an answer stored that a change told before them hid, with their conversations
    // (TBaseSQL::TakeHiddenCopies). Made before the change, the answer may have been all the
    // store holds of a conversation, which then shows nothing while the service still shows
    // older messages of it: whether it does is asked, once a copy, so that a service that gives
    // a hidden message back again and again is not asked without end.
    void CheckWhereCopiesWereHidden(const std::map<int64_t, int64_t> &copies);
    // The store is no longer the user's whose marks it holds.
    void ForgetReadMarks();

    // ---- the stored position and what is owed below it ----
    // The stored position is the one watermark of what the store holds: the lowest of everything
    // still owed. A catch-up out holds the position it was asked from, each message announced
    // but not yet fetched holds the position before the answer that announced it, and below
    // those it follows the furthest position the catch-up and the live poll stored every change
    // up to. Nothing else moves it, and it only moves forward; what a session could not bring,
    // the next one's catch-up from that position brings.

    // The position a new server gave for a store emptied of every message: the store starts at
    // the service's present, from which the list reloads from its top.
    void StartPositionAt(int64_t pts);
    // Asks for the changes since from, which the stored position stays at until they are stored.
    void AskCatchUp(int64_t from);
    // The catch-up stored every change up to newPts. With more, the service has more past it,
    // and the next part is asked for from newPts: the reader takes a part that says more only
    // with a newPts past the position it was asked from, so each part moves the catch-up on.
    // True when the next part was asked for; false when the catch-up is done.
    bool CatchUpStored(int64_t newPts, bool more);
    bool CatchingUp() const { return CatchUpFrom.has_value(); }
    // The long poll stored every change up to pts.
    void LongPollReached(int64_t pts);
    // After a successful answer for msgId: the entry leaves the chain, and the stored position
    // moves on as far as the other fetches let it.
    void FetchDone(int64_t msgId);
    // The answer for msgId failed. True while the message is still to be fetched: the shell
    // asks for it again on its retry clock, for as long as the session lasts, and the chain goes
    // on with the next message meanwhile.
    bool FetchFailed(int64_t msgId);
    bool IsFetching() const { return FetchList.Count() > 0; }
    // Forgets what the session owes the position (its fetches and catch-up) and the positions it
    // reached, as a session's end does: the stored position stays where it is.
    void ClearFetchRequests();
    // Forgets everything owed and the stored position itself: the store was emptied.
    void ForgetPosition();

    // Walks from index, which the call advances; false at the end.
    bool NextRestored(TRstrdRec &rec, int32_t &index) const;
    bool NextRestoredMax(TRstrdRec &rec, int32_t &index) const;
    void ClearRestored();
    void ClearDeleteRequests() { DeleteIds.Clear(); }

    // Empties every list and cache, at sign-in and sign-out.
    void Clear();

    // The name the caches know for the peer; a placeholder while none has arrived.
    QString GetPeerName(int64_t peerId) const;
    // A cached peer whose picture address changed (other than in letter case) is stored anew.
    void UpdatePeerPhoto(int64_t peerId, const QString &url);

private:
    // The message whose request is on the way outside the retry clock; 0 when there is none.
    int64_t FetchHeadId() const;
    // Asks for the chain's head.
    void FetchNext();
    void MovePosition();

    // The furthest position up to which the catch-up or the long poll stored every change.
    int64_t ReachedPts = 0;
    // The position the catch-up out was asked from; none while no catch-up is out.
    std::optional<int64_t> CatchUpFrom;
};

extern TExchanger *Exchanger;

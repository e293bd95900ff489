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
#include <memory>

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
    TSomeIdList ReadIds;
    TMsgIdList FetchList;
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
    // The first message queued is asked for at once; the others follow one by one.
    void AddFetchRequest(int64_t msgId, int64_t pts);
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
    // The store is no longer the user's whose marks it holds.
    void ForgetReadMarks();

    // ---- the chain of messages fetched one at a time ----

    void FetchNext();
    // After a successful answer for msgId: the entry leaves the chain, and the stored pts moves
    // forward when nothing else of that pts is pending.
    void FetchDone(int64_t msgId);
    // The service refused msgId for good (an API error, not a transport failure): asking again
    // would stall every message queued behind it, so the entry leaves the chain as if answered.
    void FetchRefused(int64_t msgId, int32_t apiError);
    bool IsFetching() const { return FetchList.Count() > 0; }
    void ClearFetchRequests() { FetchList.Clear(); }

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
};

extern TExchanger *Exchanger;

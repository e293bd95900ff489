#pragma once

#include "client/client_vk.h"
#include "platform/json_tree.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class TMultiTimers;
struct TMessageVK;

// Every event's first argument is the long poll that raises it.
template <class... TArgs> using TLongPollEvent = std::function<void(class TLongPoll *, TArgs...)>;

// Keeps the store in step with the service while signed in: drives the poll loop (one request
// at a time, armed again by the owner after each answer) and applies each answer to the store,
// the caches and the exchanger's lists. One instance, LongPoll; main thread only.
class TLongPoll : public TLongPollHistory
{
public:
    static constexpr uint32_t kPollInterval = 250;
    static constexpr uint32_t kRetryInterval = 5000;
    static constexpr uint16_t kWait = 25;
    // Unreadable answers in a row, each polled again after the retry interval, that are waited
    // out before the server gives way to a new one.
    static constexpr int32_t kUnreadableAnswers = kUnreadableSeconds * 1000 / kRetryInterval;

    // The poll timer lives on timers, disabled until Restart.
    explicit TLongPoll(TMultiTimers &timers);
    ~TLongPoll() override;
    TLongPoll(const TLongPoll &) = delete;
    TLongPoll &operator=(const TLongPoll &) = delete;

    // The last answer carried "failed": the owner fetches a new server instead of polling.
    bool Failed = false;

    // Each raised only when assigned.
    TLongPollEvent<int64_t, uint32_t> OnFlags;     // message id, new local flags
    TLongPollEvent<int64_t> OnRestored;            // newest restored message of a peer
    TLongPollEvent<int64_t, int64_t, bool> OnRead; // peer id, local id, outgoing
    TLongPollEvent<int64_t> OnNewMessage;          // message id
    TLongPollEvent<int64_t> OnUserOffline;         // user id
    TLongPollEvent<int64_t> OnUserOnline;          // user id
    TLongPollEvent<int64_t, int64_t> OnTyping;     // user id, chat id (0 in a dialog)

    int64_t PollTimer = 0;

    // Whether a poll of the account's present server is coming: the timer is armed, or a poll of
    // its key is out. A loop without a server, or whose poll went to a server since replaced,
    // counts as stopped, so that whoever wants it polling restarts it.
    bool Running() const;
    // The account has a server to poll: one without its address or key is none.
    static bool HasServer();
    // Polls the present server soon, whatever the loop did before; a poll of its key already
    // out is not doubled.
    void Restart();
    void Stop();
    // Arms the one-shot timer unless stopped or already armed: 5000 ms after a failed request,
    // else 250 ms.
    void Schedule(bool afterError);
    // The timer's callback: queues one poll of the account's server, unless one of its key is
    // still out: each answer's updates would be applied twice.
    void DoPoll();
    // The poll of key came back: true when it belongs to the present server, whose answer the
    // owner applies; an answer to an earlier key is not, and its loop goes on with the present
    // server's poll.
    bool PollAnswered(const QString &key);

    // Applies one answer. False, and nothing applied, when the body is no JSON object, an empty
    // one, or one whose "updates" is no array: the same place is then polled again after the
    // retry interval, unless the answer says "failed", and after about a minute of such answers in
    // a row the server gives way to a new one, as after "failed".
    bool ParseUpdates(const QByteArray &body);
    // The "history" of a catch-up answer: flags, deletions and read marks, without events but
    // OnRestored, which waits for HistoryStored. False when the store failed a look or a write
    // of it, which then stops.
    bool ParseHistory(const JsonValue &history, int64_t from) override;
    // Raises the events of the history when the transaction that holds it was committed, else
    // drops them.
    void HistoryStored(bool stored) override;
    // The stored position follows as far as what is still owed lets it.
    bool CatchUpStored(int64_t newPts, bool more) override;

    // The local bits of the service's flag word: unread, outgoing, important, spam, deleted.
    static uint32_t MapFlags(int64_t lpFlags);
    // Replaces (code 1), sets (2) or resets (3) the unread, important, deleted and spam bits of
    // flags by lpFlags; every other bit and every other code leaves flags as it is.
    static uint32_t ChangeFlags(int32_t code, int64_t lpFlags, uint32_t flags);
    // "<br>" in any case becomes a line break, then HTML entities are decoded.
    static QString DecodeBody(const QString &text);

private:
    // What one answer noted for its end.
    struct TNotes {
        bool HistoryCheck = false;
        bool Restored = false;
        bool MuteChanged = false;
    };

    void HandleDeleted(int64_t msgId, bool notify);
    // A conversation whose last visible message msg was hidden asks the service for its newest
    // message: older ones may be there that the store never held, or none, and the conversation
    // is gone.
    void CheckWhenNothingShown(const TMessageVK &msg);
    // eventPeer is the event's conversation, 0 when it names none. A message that needs a fetch
    // holds the stored position at heldAt.
    void HandleFlags(int32_t code, int64_t msgId, int64_t lpFlags, int64_t eventPeer,
                     int64_t heldAt);
    // A message that needs a fetch holds the stored position at heldAt.
    void HandleNewMessage(int64_t msgId, const JsonValue &event, int64_t heldAt);
    void HandleRead(int64_t peerId, int64_t localId, bool outgoing, bool notify);
    void HandleUserOnline(int64_t userId, uint8_t platform);
    void HandleUserOffline(int64_t userId);
    void HandleChatChanged(int64_t chatId);
    void HandleDialogTyping(int64_t userId, int64_t flags);
    void HandleChatTyping(int64_t userId, int64_t chatId);
    void HandleMuteChanged(const JsonValue &event);
    // The answer says the server is to be fetched again.
    void TakeFailed(const JsonValue &failed);
    // An answer that could not be read; failed is its "failed" member, when it has one.
    bool Unreadable(const JsonValue *failed);
    // Answers in a row that could not be read.
    int32_t UnreadableAnswers = 0;
    // False when a look or a write of the store failed: the answer is then not stored. heldAt is
    // the position the poll stood at before the answer.
    bool HandleUpdate(const JsonValue &event, int64_t heldAt);
    bool ApplyHistory(const JsonValue &history, int64_t from);
    // A message shown again that the store holds in neither table (never stored, or its row
    // gone with the trash) is fetched where nothing else would bring it: above an older message
    // of its conversation, or, when the store holds nothing of the conversation, within the part
    // of the list the store holds whole. One below all the store holds of its conversation comes
    // with the older pages.
    void FetchShownAgain(int64_t msgId, int64_t peerId, int64_t heldAt);

    bool BuildMessage(int64_t msgId, const JsonValue &event);
    enum class TFlagsChange { Absent, Unchanged, Saved, Failed };
    // Applies ChangeFlags to the row of msgId in table kind and writes it when that changed
    // it; msg holds the row as written. Failed when the look or the write failed.
    TFlagsChange ChangeStoredFlags(int32_t code, int64_t msgId, int64_t lpFlags, uint8_t kind,
                                   TMessageVK &msg);
    // Moves the restored rows out of the trash; false when the store failed a statement.
    bool ApplyRestored();

    // What a live answer sets going waits for its commit: no receiver may hear of a row that a
    // failed commit took back, and no message is fetched under a position that was not stored.
    void AfterCommit(std::function<void()> work)
    {
        if (Holding)
            Held.push_back(std::move(work));
        else
            work();
    }
    template <class TEvent, class... TArgs> void Raise(const TEvent &event, TArgs... args)
    {
        if (event)
            AfterCommit([this, &event, args...] { event(this, args...); });
    }

    TMultiTimers &Timers;
    bool Stopped = true;
    // The key of the poll that is out; empty while none is.
    QString PolledKey;
    // A poll of the present server's key is out.
    bool PollOut() const;
    TNotes Notes;
    bool Holding = false;
    std::vector<std::function<void()>> Held;
};

extern TLongPoll *LongPoll;

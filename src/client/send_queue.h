#pragma once

#include "foundation/message_records.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

class TSomeIdList;

// What goes out with a conversation's next message besides its text.
struct TQueuedParts {
    TAttachmentsVK Attachments;
    std::vector<int64_t> ForwardIds; // messages of the store to forward
};

// Sends the user's messages: each is stored first as a local message of the outgoing queue table,
// where the view shows it at once, then each conversation sends one message at a time, oldest
// first. The whole state lives in the flag words of the queued rows, so it survives a restart;
// held in memory are only what the store does not hold yet: a message the service accepted
// whose copy the store does not hold (the answer gave none, or the store could not keep it),
// until its echo, a fetch of it or a new try settles it, and a change of the rows' flags that is
// written again. The service holds such a message, so its conversation goes on meanwhile: its
// row waits for the copy, shown as being sent, and is neither sent again nor failed with its
// conversation. Whatever the queue could not write arms its retry timer, so no row stays marked
// as being sent while nothing is on its way. Main thread only.
class TSendQueue
{
public:
    // Rows left by an earlier run become failed: nobody is waiting for their answers.
    TSendQueue();
    ~TSendQueue();
    TSendQueue(const TSendQueue &) = delete;
    TSendQueue &operator=(const TSendQueue &) = delete;

    // The local id of the queued message, or 0 when it could not be stored. parts may be null.
    int64_t AddMessage(int64_t peerId, const QString &text, bool hasEmoji,
                       const TQueuedParts *parts);
    // A message with no text and one sticker, named by the first pack of the sticker manager
    // that holds it; 0, and nothing queued, when no pack does.
    int64_t AddSticker(int64_t peerId, int32_t stickerId);
    // The user removes a queued message; the rest of the queue stays as it is.
    bool DeleteMessage(int64_t localId);
    // The service accepted the message as msgId. store writes the service's copy of it and tells
    // whether the answer held a copy it could read; the queued row leaves the queue in the same
    // transaction. True when the store kept both. Otherwise the delivery is kept until its echo,
    // a fetch of the message or a new try while the session lasts stores it: never in both
    // tables, never in neither, never sent again; the conversation's next message goes out
    // meanwhile.
    bool MessageDelivered(int64_t localId, int64_t peerId, int64_t msgId,
                          std::function<bool()> store);
    // The echo of localId came while it is still queued. Inside the caller's transaction, writes
    // the delivery kept for it; false when none is kept, it has no copy of the message to write
    // or a write failed. Once that transaction committed, DeliveryStored(localId) completes it.
    bool WriteKeptDelivery(int64_t localId);
    // The fetch of message msgId was stored inside the caller's transaction: the row of the
    // delivery kept for it leaves the queue there, or, when the answer did not hold the
    // message, fails alone. Its local id; 0 when none is kept or a write failed.
    int64_t WriteFetchedDelivery(int64_t msgId);
    void DeliveryStored(int64_t localId);
    // The echo of localId, stored at the service as msgId, came while its send still waits for
    // its answer: when that answer is lost for good, the message is the service's all the same.
    void EchoSeen(int64_t localId, int64_t msgId);
    // The send of localId failed. True when its echo was seen: the message is fetched and
    // leaves the queue with it instead of failing, as an answer without its copy does.
    bool DeliverEchoed(int64_t localId, int64_t peerId);
    // A kept delivery was stored and its row left the queue: local id, peer id, message id, as
    // the send answer tells. Its conversation went on when the delivery was kept.
    std::function<void(int64_t, int64_t, int64_t)> OnDeliveryStored;
    // Messages the store holds failed, for "Send again": peer id and their local ids,
    // ascending.
    std::function<void(int64_t, const TSomeIdList &)> OnSendFailed;
    // The retry timer's work: tries every kept delivery again, each in a transaction of its
    // own, asks for the message of one whose answer gave none, writes again what the store
    // refused of the rows' flags, and sends what can go.
    void TryAgain();
    // Something the store refused waits for the retry timer.
    bool RetryPending() const;
    // The session ended: nothing is on its way any more, and the kept deliveries go with it.
    // Their rows fail as every other queued row does; sent again, they go out with the same
    // random_id, which the service answers with the message it already holds.
    void EndSession();
    // The cache started again from the top. The messages the service took whose copies are
    // still owed come with their conversations' history as every other message does: a copy
    // stored alone would stand below messages the store no longer holds. Their rows leave the
    // queue; one the store would not let go of is let go at the next try.
    void CacheStartedAgain();
    // The service accepted the message and the store holds it: the conversation's next one goes
    // out.
    void MessageSent(int64_t localId, int64_t peerId);
    // The message was not accepted: the whole conversation fails and waits for the user, told
    // by OnSendFailed once the store holds it.
    void MessageFailed(int64_t localId, int64_t peerId);
    void Resend(int64_t localId);
    // Sends the oldest ready message of every conversation that has none on the way.
    void SendPending();

    // The next local id, saved before it is used so that no id is handed out twice; 0 when the
    // counter could not be read or saved.
    static int64_t NewLocalId();
    // The ids of the photo, video, audio and doc attachments joined by ",".
    static QString AttachString(const TMessageVK &msg);
    static QString ForwardString(const TMessageVK &msg);
    // Only for a message whose one attachment is a sticker.
    static QString StickerString(const TMessageVK &msg);

private:
    struct TDelivery {
        int64_t PeerId = 0;
        int64_t MsgId = 0;
        // Empty once the answer proved to hold no copy of the message that could be read.
        std::function<bool()> Store;
        // What the last write of it did: the row left the queue, or failed.
        bool Failed = false;
        // False once the cache started again: the row only leaves the queue.
        bool CopyOwed = true;
    };

    static void CopyParts(const TQueuedParts &parts, TMessageVK &msg);
    // fetched: the message was fetched inside the caller's transaction, and when the store
    // does not hold it the service had none to give.
    [[nodiscard]] static bool writeDelivery(int64_t localId, TDelivery &delivery, bool fetched);
    // The conversation goes on at once: the service holds the message.
    void keep(int64_t localId, TDelivery delivery);
    // The rows of the kept deliveries, of one conversation or, for 0, of all.
    std::set<int64_t> keptRows(int64_t peerId = 0) const;
    // The user queued the row, or sent it again, while a failure was owed.
    void spare(int64_t localId);
    // A write of the conversation's busy marks is owed: the marks the store holds are stale.
    bool owedFor(int64_t peerId) const;
    void storeKept();
    // Writes what is owed of the rows' flags, then sends what can go; whatever the store
    // refused stays owed, with the retry timer armed.
    void settle();
    [[nodiscard]] bool sendReady();
    // The retry timer runs while anything is owed or kept, and only then.
    void rearm();

    // By local id: accepted by the service, not yet in the store.
    std::map<int64_t, TDelivery> kept_;
    // Local id to the service's id: echoed while the send's answer had not come.
    std::map<int64_t, int64_t> echoed_;
    // Owed to the store. A failure covers the rows there were when it fell due: those the user
    // queued or sent again since are spared, by local id, and lose only their busy marks, as
    // nothing of theirs goes out while it is owed.
    // Every row is to fail: the start, or the session's end.
    bool failAll_ = false;
    std::set<int64_t> sparedFromAll_;
    // Conversations whose message on its way was answered: their busy marks are to go.
    std::set<int64_t> release_;
    // Conversations whose message on its way was refused, with their spared rows: the others
    // are to fail.
    std::map<int64_t, std::set<int64_t>> fail_;
    // A look for the next messages, or a busy mark, failed.
    bool sendOwed_ = false;
    int64_t retryTimer_ = 0;
};

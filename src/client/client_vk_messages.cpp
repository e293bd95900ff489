#include "client/client_vk.h"

#include "client/answer_reading.h"
#include "client/methods_vk.h"
#include "client/send_queue.h"
#include "foundation/log.h"
#include "foundation/message_ops.h"
#include "foundation/text_utils.h"
#include "foundation/vk_constants.h"
#include "store/base_sql.h"
#include "store/message_blobs.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace
{

// An absent key leaves the field as the caller had it.
void readInt64(const JsonValue &obj, QStringView key, int64_t &field)
{
    if (const JsonValue *value = obj.find(key))
        field = value->toInt64();
}

void readText(const JsonValue &obj, QStringView key, QString &field)
{
    if (const JsonValue *value = obj.find(key))
        field = value->text();
}

void readFlag(const JsonValue &obj, QStringView key, uint32_t flag, uint32_t &flags)
{
    if (obj.int64(key) != 0)
        flags |= flag;
}

double decimalOrZero(const QString &text)
{
    bool ok = false;
    const double value = TrimBlanks(text).toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0;
}

TGeoDataVK readGeo(const JsonValue &obj)
{
    TGeoDataVK geo;
    const QString coordinates = obj.str(u"coordinates");
    const qsizetype space = coordinates.indexOf(u' ');
    if (space >= 0) {
        geo.Latitude = decimalOrZero(coordinates.left(space));
        geo.Longitude = decimalOrZero(coordinates.mid(space + 1));
    }
    if (const JsonValue *place = obj.findObject(u"place")) {
        readText(*place, u"city", geo.City);
        readText(*place, u"country", geo.Country);
        readText(*place, u"title", geo.Title);
    }
    return geo;
}

TChatActionVK readAction(const JsonValue &obj, const JsonValue &word)
{
    TChatActionVK action;
    action.Kind = ChatActionToCode(word.text());
    readInt64(obj, u"action_mid", action.MemberId);
    readText(obj, u"action_text", action.Text);
    readText(obj, u"action_email", action.Email);
    return action;
}

void logDropped(const JsonValue &obj)
{
    WriteErrorLog(QStringLiteral("Message %1 dropped as unreadable").arg(obj[u"id"].text()));
}

// depth counts the forwarding levels above msg: 0 for a message of its own. Forwards deeper
// than the store keeps are not read, which also bounds the recursion on a hostile answer.
// True when the object made a message: it names an author and a conversation.
bool readMessage(const JsonValue &obj, TMessageVK &msg, bool skipDeleted, const TMessageVK *parent,
                 int depth)
{
    readInt64(obj, u"id", msg.Id);
    if (obj.int64(u"deleted") != 0) {
        if (skipDeleted)
            return false;
        msg.Flags |= kMsgDeleted;
    }
    // Dropped alone, and the log names it.
    if (!parent && TClientVK::NeverStorable(obj)) {
        logDropped(obj);
        return false;
    }
    readInt64(obj, u"user_id", msg.UserId);
    if (msg.UserId == 0 && parent)
        msg.UserId = parent->UserId;
    if (msg.UserId == 0)
        return false;

    readInt64(obj, u"date", msg.Date);
    if (msg.Date == 0 && parent)
        msg.Date = parent->Date;
    readInt64(obj, u"chat_id", msg.ChatId);
    if (msg.ChatId > MaxChatId)
        return false;
    readText(obj, u"body", msg.Body);
    readFlag(obj, u"out", kMsgOutgoing, msg.Flags);
    if (const JsonValue *readState = obj.find(u"read_state");
        readState && readState->toInt64() == 0)
        msg.Flags |= kMsgUnread;
    readFlag(obj, u"important", kMsgImportant, msg.Flags);
    readFlag(obj, u"emoji", kMsgHasEmoji, msg.Flags);

    if (msg.ChatId == 0)
        PutTitleBeforeBody(msg, obj[u"title"].trimmedText());
    if (msg.ChatId > 0) {
        if (const JsonValue *word = obj.find(u"action")) {
            msg.Flags |= kMsgHasAction;
            msg.Action = readAction(obj, *word);
        }
    }
    if (const JsonValue *geo = obj.findObject(u"geo")) {
        msg.Flags |= kMsgHasGeo;
        msg.Geo = readGeo(*geo);
    }
    if (const JsonValue *attachments = obj.findArray(u"attachments")) {
        ForEachObject(*attachments, [&msg](const JsonValue &element) {
            TClientVK::Parse_Attachments(element, msg);
        });
    }
    if (const JsonValue *forwards = obj.findArray(u"fwd_messages");
        forwards && depth < kMaxForwardDepth) {
        ForEachObject(*forwards, [&](const JsonValue &element) {
            readMessage(element, msg.Forwards.emplace_back(), false, &msg, depth + 1);
        });
        if (!msg.Forwards.empty())
            msg.Flags |= kMsgHasForwards;
    }

    // A forwarded message's id belongs to another mailbox: it lives only inside its parent.
    if (!parent && msg.Id > 0 && BaseSQL) {
        BaseSQL->SaveMessage(msg.Id, msg);
        // The service's copy of a message still queued here takes its row's place, also when
        // the send's answer was lost or the program ended before the store kept it: one
        // message never shows twice.
        if (msg.Flags & kMsgOutgoing)
            BaseSQL->DeleteQueuedCopy(obj.int64(u"random_id"), MakePeerId(msg.ChatId, msg.UserId));
    }
    return true;
}

// Where a part of the catch-up leaves it: every change up to NewPts is in the part, and More
// says the service has changes past it.
struct TCatchUpEnd {
    int64_t NewPts = 0;
    bool More = false;
};

// The end of a part asked for from `from`; none when the part cannot tell it. A part tells it
// only with the position it holds every change up to, and one that says the service has more
// must name a position past where it was asked from: taken as the end, such a part would let the
// live poll move the stored position past the changes of the parts after it, and asked on from,
// it would bring itself again.
std::optional<TCatchUpEnd> readCatchUpEnd(const JsonValue &response, int64_t from)
{
    const std::optional<int64_t> newPts = WholeMember(response, u"new_pts");
    const std::optional<int64_t> more =
        response.find(u"more") ? WholeMember(response, u"more") : std::optional<int64_t>(0);
    if (!newPts || !more || (*more != 0 && *newPts <= from))
        return std::nullopt;
    return TCatchUpEnd{*newPts, *more != 0};
}

} // namespace

bool TClientVK::NeverStorable(const JsonValue &message)
{
    return message.int64(u"user_id") == 0 || message.int64(u"chat_id") > MaxChatId;
}

bool TClientVK::EveryMessageStored(const JsonValue &items, bool skipDeleted) const
{
    if (!BaseSQL)
        return true;
    for (const JsonValue &element : items) {
        const int64_t id = element.int64(u"id");
        if (id <= 0 || (skipDeleted && element.int64(u"deleted") != 0) || NeverStorable(element))
            continue;
        if (!BaseSQL->MessageExists(id, TBaseSQL::kTableMessages))
            return false;
    }
    return true;
}

void TClientVK::Parse_Message(const JsonValue &obj, TMessageVK &msg, bool skipDeleted,
                              const TMessageVK *parent)
{
    readMessage(obj, msg, skipDeleted, parent, parent ? 1 : 0);
}

int32_t TClientVK::Parse_Messages(const JsonValue &obj, bool skipDeleted)
{
    const int32_t count = obj.int32(u"count");
    if (const JsonValue *items = obj.findArray(u"items")) {
        ForEachObject(*items, [&](const JsonValue &element) {
            TMessageVK msg;
            Parse_Message(element, msg, skipDeleted, nullptr);
        });
    }
    return count;
}

int64_t TClientVK::Parse_DialogItem(const JsonValue &obj, bool merge)
{
    TMessageVK msg;
    // An object that made no message must not become a conversation's latest: the id would
    // name no row, or the row would sit under no peer.
    if (!readMessage(obj, msg, false, nullptr, 0))
        return 0;
    if (msg.ChatId > 0) {
        TChatVK chat;
        Parse_Chat(obj, chat, 1, merge);
    }
    if (BaseSQL && msg.Id > 0)
        BaseSQL->SetLatest(MakePeerId(msg.ChatId, msg.UserId), msg.Id);
    return std::max<int64_t>(msg.Id, 0);
}

int64_t TClientVK::Parse_DialogItems(const JsonValue &obj)
{
    int64_t lowest = 0;
    if (const JsonValue *items = obj.findArray(u"items")) {
        ForEachObject(*items, [this, &lowest](const JsonValue &element) {
            if (const JsonValue *message = element.findObject(u"message")) {
                const int64_t id = Parse_DialogItem(*message, false);
                if (id > 0 && (lowest == 0 || id < lowest))
                    lowest = id;
            }
        });
    }
    return lowest;
}

void TClientVK::DropDialog(int64_t peerId)
{
    // One transaction: a conversation whose queue went while its messages stayed would show
    // messages of a conversation the service no longer has, and the messages still to be sent
    // would be gone all the same. A conversation without messages or without a chat row has
    // nothing of those to move.
    const bool dropped = !BaseSQL || BaseSQL->InOneTransaction([peerId] {
        BaseSQL->DeletePeerMessages(peerId, TBaseSQL::kTableQueue);
        BaseSQL->TrashPeerMessages(peerId);
        if (IsChatPeer(peerId))
            BaseSQL->TrashChat(PeerIdToChatId(peerId));
        return true;
    });
    if (!dropped) {
        AnswerStored = false;
        return;
    }
    if (OnDialogCleared)
        OnDialogCleared(this, peerId);
}

void TClientVK::Parse_MessagesGetHistory(const JsonValue &response, int64_t peerId)
{
    // The view pages on from what the store holds: told of a page it does not hold, it would
    // take the conversation's history for ended. The page is asked for again instead.
    {
        AnswerTransaction transaction;
        Parse_Messages(response, false);
        if (!AnswerKept(transaction))
            return;
    }
    if (OnHistory)
        OnHistory(this, peerId);
}

void TClientVK::Parse_MessagesGetHistory_Check(const JsonValue &response, int64_t peerId)
{
    // Only an explicit zero drops the conversation: a count too large for the page reader must
    // not throw a whole history into the trash. The count tells of the conversation when the
    // service answered: a message of it shown since then (restored, or new) keeps it. So do the
    // user's messages still to be sent there, on their way or failed and waiting to be sent
    // again: they are the user's, not the service's history, and would go with the drop for
    // good. The list shows the conversation by them. A failed look fails the answer with it.
    bool emptied = response.int64(u"count", -1) == 0;
    {
        AnswerTransaction transaction;
        Parse_Messages(response, false);
        // The answer holds the conversation's newest message, which the store may never have
        // held: the conversation is listed by it.
        if (const JsonValue *items = response.findArray(u"items"); items && BaseSQL) {
            int64_t newest = 0;
            for (const JsonValue &item : *items) {
                if (item.isObject() && BaseSQL->MessageExists(item.int64(u"id"),
                                                              TBaseSQL::kTableMessages))
                    newest = std::max(newest, item.int64(u"id"));
            }
            if (newest > 0)
                BaseSQL->SetLatest(peerId, newest);
        }
        if (emptied && BaseSQL) {
            TSomeIdList queued;
            emptied = !BaseSQL->PeerHasMessages(peerId, false, false) &&
                      BaseSQL->LoadQueueIds(&queued, peerId, 0) && queued.Count() == 0;
        }
        if (!AnswerKept(transaction))
            return;
    }
    if (emptied)
        DropDialog(peerId);
    else if (OnDialogChecked)
        OnDialogChecked(this, peerId);
}

void TClientVK::Parse_DelDialog(const JsonValue &response, int64_t peerId)
{
    const JsonValue *count = response.find(u"count");
    if (count && count->isNumber() && count->toInt64(-1) == 0)
        DropDialog(peerId);
}

void TClientVK::Parse_MessagesGetById(const JsonValue &response, int64_t msgId)
{
    // The fetch chain moves the stored position past the message once the store holds it, or
    // once no answer can make it storable: the service holds it no more (no items), or gives it
    // in a form never storable (dropped, and logged). Items that hold only other messages tell
    // nothing of it; a message the store did not keep is asked for again.
    int64_t delivered = 0;
    {
        const JsonValue &items = response[u"items"];
        const JsonValue *asked = nullptr;
        for (const JsonValue &element : items) {
            if (element.isObject() && element.int64(u"id") == msgId)
                asked = &element;
        }
        if (items.size() > 0 && !asked) {
            WriteErrorLog(
                QStringLiteral("The fetch of message %1 answered other messages").arg(msgId));
            AnswerUnreadable = true;
            return;
        }
        AnswerTransaction transaction;
        ForEachObject(items, [this](const JsonValue &element) { Parse_DialogItem(element, true); });
        if (asked && !NeverStorable(*asked) && BaseSQL &&
            !BaseSQL->MessageExists(msgId, TBaseSQL::kTableMessages)) {
            WriteErrorLog(QStringLiteral("Fetched message %1 was not stored").arg(msgId));
            AnswerStored = false;
            return;
        }
        // A sent message whose answer held no copy of it leaves the queue with its fetched one.
        if (SendQueue)
            delivered = SendQueue->WriteFetchedDelivery(msgId);
        if (!AnswerKept(transaction))
            return;
    }
    // The view replaces the queued message before it could show the fetched one beside it.
    if (delivered != 0)
        SendQueue->DeliveryStored(delivered);
    if (OnMessageFetched)
        OnMessageFetched(this, msgId);
}

void TClientVK::Parse_SendMsg(const JsonValue &response, int64_t localId, int64_t peerId)
{
    // The request names the queued row it carried; the "guid" the answer echoes is not trusted
    // for that. Keyed on a guid that differs, the row would stay queued and go out again.
    const int64_t msgId = response.int64(u"msg_id");
    if (msgId != 0 && SendQueue) {
        std::optional<JsonValue> message;
        if (const JsonValue *object = response.findObject(u"message"))
            message = *object;
        // Not kept: the message stays queued until its echo, a fetch of it or a new try stores
        // it, and the queue tells of it then; its conversation goes on meanwhile. A copy under
        // another id, or none, is not the message that was sent.
        if (!SendQueue->MessageDelivered(localId, peerId, msgId, [this, message, msgId] {
                return message && Parse_DialogItem(*message, true) == msgId;
            }))
            return;
    }
    if (OnMessageSent)
        OnMessageSent(this, localId, peerId, msgId);
}

void TClientVK::Parse_GetDlgsMore(const JsonValue &response, int64_t startMessageId,
                                  int64_t count)
{
    // The list pages on from what the store holds, as the view of a conversation does.
    {
        AnswerTransaction transaction;
        if (const JsonValue *users = response.findArray(u"users"))
            Parse_Users(*users);
        if (const JsonValue *names = response.findArray(u"names"))
            Parse_Names(*names, 503);
        const JsonValue *dialogs = response.findObject(u"dialogs");
        const int64_t lowest = dialogs ? Parse_DialogItems(*dialogs) : 0;
        if (const JsonValue *groups = response.findArray(u"groups"))
            Parse_Groups(*groups);
        // How far the store holds the service's list goes with the page, or the page is not
        // kept: a statement that fails fails the transaction. An answer without its
        // conversations tells no end; a page of fewer than asked is the list's end.
        if (dialogs && BaseSQL) {
            const JsonValue *items = dialogs->findArray(u"items");
            const bool endReached = items && int64_t(items->size()) < count;
            BaseSQL->ExtendListReach(startMessageId, lowest, endReached);
        }
        if (!AnswerKept(transaction))
            return;
    }
    if (OnDlgsMore)
        OnDlgsMore(this);
}

void TClientVK::Parse_MessagesGetLongPollHistory(const JsonValue &response, int64_t from)
{
    // Read before anything is stored: a part that cannot tell where it leaves the catch-up is
    // asked for again from the same position, as any answer that cannot be read.
    const std::optional<TCatchUpEnd> end = readCatchUpEnd(response, from);
    if (!end) {
        AnswerUnreadable = true;
        return;
    }
    // One transaction for the whole answer: the stored position moves past it only when the
    // store holds every change of it.
    bool stored = false;
    try {
        AnswerTransaction transaction;
        bool applied = true;
        if (const JsonValue *profiles = response.findArray(u"profiles"))
            Parse_Users(*profiles);
        if (const JsonValue *chats = response.findArray(u"chats"))
            Parse_Chats(*chats);
        if (const JsonValue *messages = response.findObject(u"messages")) {
            Parse_Messages(*messages, true);
            // A message the answer holds and the store does not is one the position would pass.
            // Only the items the reader read count: a member of another kind brought none.
            if (const JsonValue *items = messages->findArray(u"items"))
                applied = EveryMessageStored(*items, true);
        }
        if (const JsonValue *history = response.findArray(u"history");
            history && History && applied)
            applied = History->ParseHistory(*history, from);
        if (BaseSQL && applied) {
            BaseSQL->RebuildLatest();
            BaseSQL->RefreshLastActivity();
        }
        stored = AnswerKept(transaction) && applied;
    } catch (...) {
        // What the history held for the commit goes with the rollback.
        if (History)
            History->HistoryStored(false);
        throw;
    }
    if (History)
        History->HistoryStored(stored);

    // A part whose changes the store did not keep is asked for again from the position stored
    // before it, which the request carries: the position never passes changes that are not in
    // the store.
    if (!stored) {
        AnswerStored = false;
        return;
    }
    if (History && History->CatchUpStored(end->NewPts, end->More))
        return;
    if (OnLongPollHistory)
        OnLongPollHistory(this);
}

void TClientVK::Parse_VideoGet_Message(const JsonValue &response, int64_t msgId)
{
    const JsonValue *items = response.findArray(u"items");
    if (!items)
        return;
    const JsonValue *first = nullptr;
    for (const JsonValue &element : *items) {
        if (element.isObject()) {
            first = &element;
            break;
        }
    }
    if (!first || !BaseSQL)
        return;
    TAttachVideo video;
    Parse_Video(*first, video);
    const TBaseSQL::TMsgTableKind table =
        IsLocalMsgId(msgId) ? TBaseSQL::kTableQueue : TBaseSQL::kTableMessages;
    TMessageVK msg;
    if (!BaseSQL->GetMessage(msgId, msg, false, false, table) || !UpdateVideo(msg, video))
        return;
    if (BaseSQL->SaveMessage(msgId, msg, table) && OnVideoUpdated)
        OnVideoUpdated(this, msgId);
}

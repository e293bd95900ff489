#include "client/long_poll.h"

#include "client/answer_shape.h"
#include "client/exchanger.h"
#include "client/https_man.h"
#include "client/send_queue.h"
#include "foundation/log.h"
#include "foundation/message_bus.h"
#include "foundation/message_ops.h"
#include "foundation/message_records.h"
#include "foundation/text_utils.h"
#include "foundation/time_utils.h"
#include "foundation/timers.h"
#include "foundation/vk_constants.h"
#include "foundation/work_record.h"
#include "store/base_sql.h"

#include <QRegularExpression>

#include <limits>
#include <map>
#include <optional>
#include <utility>

TLongPoll *LongPoll = nullptr;

namespace
{

// Update codes of the service.
enum : int64_t {
    kUpdDeleted = 0,
    kUpdFlagsReplace = 1,
    kUpdFlagsSet = 2,
    kUpdFlagsReset = 3,
    kUpdNewMessage = 4,
    kUpdReadIn = 6,
    kUpdReadOut = 7,
    kUpdOnline = 8,
    kUpdOffline = 9,
    kUpdChatChanged = 51,
    kUpdDialogTyping = 61,
    kUpdChatTyping = 62,
    kUpdMuteChanged = 114,
};

// Bits of the service's flag word.
enum : int64_t {
    kLpUnread = 1,
    kLpOutbox = 2,
    kLpImportant = 8,
    kLpSpam = 64,
    kLpDeleted = 128,
};

// The bits a flag change may touch: (service bit, local bit).
constexpr std::pair<int64_t, uint32_t> kChangeableBits[] = {
    {kLpUnread, kMsgUnread},
    {kLpImportant, kMsgImportant},
    {kLpDeleted, kMsgDeleted},
    {kLpSpam, kMsgSpam},
};

// Every element is read through its text; what does not convert is the default.
int64_t Element(const JsonValue &event, size_t index, int64_t defaultValue = 0)
{
    return event.at(index).toInt64(defaultValue);
}

// The one value without a positive counterpart reads as not converted.
int64_t AbsElement(const JsonValue &event, size_t index)
{
    const int64_t value = Element(event, index);
    if (value == std::numeric_limits<int64_t>::min())
        return 0;
    return value < 0 ? -value : value;
}

int64_t PeerOf(const TMessageVK &msg)
{
    return MakePeerId(msg.ChatId, msg.UserId);
}

constexpr uint32_t kChangeableMask = [] {
    uint32_t mask = 0;
    for (const auto &[lpBit, bit] : kChangeableBits)
        mask |= bit;
    return mask;
}();

// Every copy of the message stored from now on takes the change, however old the answer that
// brings it: kept whether or not the message is stored yet. eventPeer is the conversation the
// event names, 0 when none; msg is the row as read, when there was one.
void KeepToldFlags(int32_t code, int64_t msgId, int64_t lpFlags, int64_t eventPeer,
                   const TMessageVK &msg)
{
    if (BaseSQL)
        BaseSQL->FlagsTold(msgId, eventPeer != 0 ? eventPeer : PeerOf(msg),
                           TLongPoll::ChangeFlags(code, lpFlags, 0),
                           kChangeableMask &
                               ~TLongPoll::ChangeFlags(code, lpFlags, kChangeableMask));
}

// Whether a conversation whose newest message is msgId belongs in the part of the list the
// store holds without a gap. Below the stored list's end it does when that end is the service's:
// there it ends the list.
bool WithinStoredList(int64_t msgId)
{
    const std::optional<int64_t> reach = BaseSQL->ListReach();
    if (!reach || *reach == TBaseSQL::kListReachOwed)
        return false;
    if (BaseSQL->ListEndReached().value_or(false))
        return true;
    if (*reach != TBaseSQL::kListReachWhole)
        return msgId >= *reach;
    return BaseSQL->CountDialogs(msgId, 1).value_or(0) > 0;
}

int64_t StoreFailures()
{
    return BaseSQL ? BaseSQL->Connection.failures() : 0;
}

// A look that failed is never an answer: not "absent", not "unchanged".
bool StoreFailedSince(int64_t failures)
{
    return StoreFailures() != failures;
}

// What a look of the store found; nothing when it failed.
std::optional<bool> Look(const std::function<bool()> &look)
{
    const int64_t failures = StoreFailures();
    const bool found = look();
    if (StoreFailedSince(failures))
        return std::nullopt;
    return found;
}

bool IsMobilePlatform(uint8_t platform)
{
    return platform >= 1 && platform <= 5;
}

// An answer saying "failed" may hold no updates, and ts and pts that do not convert keep their
// values; but updates of another kind would move ts and pts past changes never applied.
constexpr TAnswerMember kPollAnswer[] = {{u"updates", TMemberType::Array, false}};

} // namespace

TLongPoll::TLongPoll(TMultiTimers &timers) : Timers(timers)
{
    PollTimer = Timers.Add([this](TMultiTimers *) { DoPoll(); }, kPollInterval);
}

TLongPoll::~TLongPoll()
{
    Timers.Remove(PollTimer);
}

bool TLongPoll::HasServer()
{
    return !AccData.LongPollSrv.Server.isEmpty() && !AccData.LongPollSrv.Key.isEmpty();
}

bool TLongPoll::Running() const
{
    return !Stopped && HasServer() && (Timers.IsEnabled(PollTimer) || PollOut());
}

void TLongPoll::Restart()
{
    Failed = false;
    UnreadableAnswers = 0;
    Stopped = false;
    if (!PollOut())
        Schedule(false);
}

void TLongPoll::Stop()
{
    Stopped = true;
    Timers.Enable(PollTimer, false);
    // A poll still out belongs to the loop that ended: its answer is no longer awaited, and a
    // loop started again on the same key must not wait for it.
    PolledKey.clear();
}

void TLongPoll::Schedule(bool afterError)
{
    if (Stopped || Timers.IsEnabled(PollTimer))
        return;
    Timers.SetInterval(PollTimer, afterError ? kRetryInterval : kPollInterval);
    Timers.Enable(PollTimer, true);
}

void TLongPoll::DoPoll()
{
    Timers.Enable(PollTimer, false);
    const TLongPollSrv &srv = AccData.LongPollSrv;
    if (Stopped || !HasServer() || PollOut() || !HttpsMan)
        return;
    if (HttpsMan->AddLongPollRequest(srv.Server, srv.Key, srv.Ts, kWait))
        PolledKey = srv.Key;
}

bool TLongPoll::PollOut() const
{
    return !PolledKey.isEmpty() && PolledKey == AccData.LongPollSrv.Key;
}

bool TLongPoll::PollAnswered(const QString &key)
{
    if (key == PolledKey)
        PolledKey.clear();
    return !key.isEmpty() && key == AccData.LongPollSrv.Key;
}

bool TLongPoll::ParseUpdates(const QByteArray &body)
{
    const std::optional<JsonValue> answer = ParseJson(body);
    if (!answer || !answer->isObject() || answer->size() == 0)
        return Unreadable(nullptr);
    // An answer of another shape is asked for again from the same place, as one the store could
    // not keep: ts and pts would otherwise move past the updates it holds in a form not read.
    if (!AnswerHasShape(*answer, kPollAnswer))
        return Unreadable(answer->find(u"failed"));
    UnreadableAnswers = 0;

    // Taken over only once the answer's changes are stored: an answer the store could not keep
    // is asked for again from the same place.
    TLongPollSrv &srv = AccData.LongPollSrv;
    int64_t ts = srv.Ts;
    int64_t pts = srv.Pts;
    if (const JsonValue *value = answer->find(u"ts"))
        ts = value->toInt64(ts);
    if (const JsonValue *value = answer->find(u"pts"))
        pts = value->toInt64(pts);

    Notes = TNotes();
    bool stored = true;
    if (const JsonValue *updates = answer->findArray(u"updates")) {
        // One commit for the answer instead of one per written row keeps a burst of updates
        // from stalling the main thread on the disk. The answer is kept whole or not at all:
        // ts and pts move past it only with a commit that holds every change of it.
        const auto applyAll = [&] {
            for (const JsonValue &event : *updates) {
                if (event.isArray() && event.size() > 0 && !HandleUpdate(event, srv.Pts))
                    return false;
            }
            // The rows taken out of the trash come back with the changes that noted them.
            return !Notes.Restored || ApplyRestored();
        };
        if (BaseSQL) {
            Holding = true;
            // A throw cut the answer short: its transaction was rolled back, and the answer is
            // asked for again as one the store did not keep.
            try {
                stored = BaseSQL->InOneTransaction(applyAll);
            } catch (...) {
                stored = false;
                WriteErrorLog(QStringLiteral("Reading a LongPoll answer failed"));
            }
            Holding = false;
            const std::vector<std::function<void()>> held = std::exchange(Held, {});
            if (stored) {
                for (const auto &event : held)
                    event();
            }
        } else {
            applyAll();
        }
    }

    if (stored) {
        srv.Ts = ts;
        srv.Pts = pts;
        // The stored position follows only as far as the messages still being fetched let it.
        if (Exchanger)
            Exchanger->LongPollReached(pts);
    } else {
        WriteErrorLog(QStringLiteral("LongPoll answer not stored, asked for again"));
        // The service answers the same position at once: a store that keeps failing is asked
        // as seldom as a service that does.
        Timers.Enable(PollTimer, false);
        Schedule(true);
        // Noted from rows the store took back.
        Notes.Restored = false;
        if (Exchanger)
            Exchanger->ClearRestored();
    }

    if (const JsonValue *failed = answer->find(u"failed"))
        TakeFailed(*failed);

    if (Exchanger) {
        Exchanger->FlushChatRequests();
        if (Notes.HistoryCheck)
            Exchanger->FlushHistoryChecks();
    }
    if (Notes.MuteChanged && stored)
        PostToMainWnd(AM_MUTECHANGED, 0);
    return true;
}

bool TLongPoll::Unreadable(const JsonValue *failed)
{
    Timers.Enable(PollTimer, false);
    Schedule(true);
    if (failed) {
        TakeFailed(*failed);
        return false;
    }
    // The same place polled for good would hold every later update: the server that keeps
    // answering what cannot be read for about a minute gives way to a new one, and the catch-up
    // from the stored position brings what it held.
    if (++UnreadableAnswers > kUnreadableAnswers) {
        WriteErrorLog(QStringLiteral("LongPoll answers unreadable, a new server is asked for"));
        Stop();
        Failed = true;
    }
    return false;
}

void TLongPoll::TakeFailed(const JsonValue &failed)
{
    WriteErrorLog(QStringLiteral("LongPoll fail rcvd: ") + failed.text());
    Stop();
    Failed = true;
    VeltoWork.LongPollFailTime = UnixNow();
}

bool TLongPoll::HandleUpdate(const JsonValue &event, int64_t heldAt)
{
    const int64_t failures = StoreFailures();
    const int64_t code = Element(event, 0, -1);
    switch (code) {
    case kUpdDeleted:
        HandleDeleted(AbsElement(event, 1), true);
        break;
    case kUpdFlagsReplace:
    case kUpdFlagsSet:
    case kUpdFlagsReset:
        HandleFlags(int32_t(code), AbsElement(event, 1), AbsElement(event, 2), Element(event, 3),
                    heldAt);
        break;
    case kUpdNewMessage:
        HandleNewMessage(AbsElement(event, 1), event, heldAt);
        break;
    case kUpdReadIn:
    case kUpdReadOut:
        HandleRead(Element(event, 1), AbsElement(event, 2), code == kUpdReadOut, true);
        break;
    case kUpdOnline:
        HandleUserOnline(AbsElement(event, 1), uint8_t(Element(event, 2)));
        break;
    case kUpdOffline:
        HandleUserOffline(AbsElement(event, 1));
        break;
    case kUpdChatChanged:
        HandleChatChanged(AbsElement(event, 1));
        break;
    case kUpdDialogTyping:
        HandleDialogTyping(Element(event, 1), AbsElement(event, 2));
        break;
    case kUpdChatTyping:
        HandleChatTyping(Element(event, 1), AbsElement(event, 2));
        break;
    case kUpdMuteChanged:
        HandleMuteChanged(event);
        break;
    default:
        break;
    }
    return !StoreFailedSince(failures);
}

uint32_t TLongPoll::MapFlags(int64_t lpFlags)
{
    uint32_t flags = 0;
    if (lpFlags & kLpUnread)
        flags |= kMsgUnread;
    if (lpFlags & kLpOutbox)
        flags |= kMsgOutgoing;
    if (lpFlags & kLpImportant)
        flags |= kMsgImportant;
    if (lpFlags & kLpSpam)
        flags |= kMsgSpam;
    if (lpFlags & kLpDeleted)
        flags |= kMsgDeleted;
    return flags;
}

uint32_t TLongPoll::ChangeFlags(int32_t code, int64_t lpFlags, uint32_t flags)
{
    for (const auto &[lpBit, bit] : kChangeableBits) {
        const bool present = (lpFlags & lpBit) != 0;
        switch (code) {
        case kUpdFlagsReplace:
            flags = present ? flags | bit : flags & ~bit;
            break;
        case kUpdFlagsSet:
            if (present)
                flags |= bit;
            break;
        case kUpdFlagsReset:
            if (present)
                flags &= ~bit;
            break;
        default:
            return flags;
        }
    }
    return flags;
}

QString TLongPoll::DecodeBody(const QString &text)
{
    static const QRegularExpression lineBreak(QStringLiteral("<br>"),
                                              QRegularExpression::CaseInsensitiveOption);
    QString body = text;
    body.replace(lineBreak, QStringLiteral("\r\n"));
    return DecodeHtmlEntities(body);
}

void TLongPoll::HandleDeleted(int64_t msgId, bool notify)
{
    if (msgId == 0 || !BaseSQL)
        return;
    BaseSQL->FlagsTold(msgId, 0, kMsgDeleted, 0);
    TMessageVK msg;
    if (!BaseSQL->GetMessage(msgId, msg, false, false, TBaseSQL::kTableMessages) ||
        (msg.Flags & kMsgDeleted))
        return;
    const TMessageVK stored = msg;
    msg.Flags |= kMsgDeleted;
    if (!BaseSQL->SaveStoredMessage(msgId, msg, stored, TBaseSQL::kTableMessages))
        return;
    CheckWhenNothingShown(msg);
    if (notify)
        Raise(OnFlags, msgId, msg.Flags);
}

void TLongPoll::CheckWhenNothingShown(const TMessageVK &msg)
{
    const int64_t peerId = PeerOf(msg);
    if (peerId != 0 && IsDeletedOrSpam(msg.Flags) && Exchanger &&
        Look([&] { return BaseSQL->PeerHasMessages(peerId, false, false); }) ==
            std::optional<bool>(false)) {
        Notes.HistoryCheck = true;
        Exchanger->AddHistoryCheck(peerId);
    }
}

TLongPoll::TFlagsChange TLongPoll::ChangeStoredFlags(int32_t code, int64_t msgId, int64_t lpFlags,
                                                     uint8_t kind, TMessageVK &msg)
{
    msg = TMessageVK();
    if (!BaseSQL)
        return TFlagsChange::Absent;
    const std::optional<bool> found =
        Look([&] { return BaseSQL->GetMessage(msgId, msg, false, false, kind); });
    if (!found)
        return TFlagsChange::Failed;
    if (!*found)
        return TFlagsChange::Absent;
    const uint32_t flags = ChangeFlags(code, lpFlags, msg.Flags);
    if (flags == msg.Flags)
        return TFlagsChange::Unchanged;
    const TMessageVK stored = msg;
    msg.Flags = flags;
    const int64_t failures = StoreFailures();
    if (BaseSQL->SaveStoredMessage(msgId, msg, stored, kind))
        return TFlagsChange::Saved;
    return StoreFailedSince(failures) ? TFlagsChange::Failed : TFlagsChange::Unchanged;
}

void TLongPoll::HandleFlags(int32_t code, int64_t msgId, int64_t lpFlags, int64_t eventPeer,
                            int64_t heldAt)
{
    if (msgId == 0)
        return;
    TMessageVK msg;
    const TFlagsChange live =
        ChangeStoredFlags(code, msgId, lpFlags, TBaseSQL::kTableMessages, msg);
    KeepToldFlags(code, msgId, lpFlags, eventPeer, msg);
    if (live == TFlagsChange::Saved) {
        CheckWhenNothingShown(msg);
        Raise(OnFlags, msgId, msg.Flags);
        return;
    }
    if (live != TFlagsChange::Absent)
        return;
    const TFlagsChange trashed =
        ChangeStoredFlags(code, msgId, lpFlags, TBaseSQL::kTableTrash, msg);
    if (trashed == TFlagsChange::Saved && code == kUpdFlagsReset && (lpFlags & kLpDeleted) &&
        Exchanger) {
        Notes.Restored = true;
        Exchanger->AddRestored(PeerOf(msg), msgId);
    } else if (trashed == TFlagsChange::Absent && ChangeFlags(code, lpFlags, kMsgDeleted) == 0) {
        FetchShownAgain(msgId, eventPeer, heldAt);
    }
}

void TLongPoll::FetchShownAgain(int64_t msgId, int64_t peerId, int64_t heldAt)
{
    if (peerId == 0 || msgId <= 0 || !BaseSQL || !Exchanger)
        return;
    const bool olderStored = BaseSQL->HistoryReaches(peerId, msgId);
    // A conversation the store holds nothing of belongs in the stored list again once a message
    // of it above the list's stored end is shown: the list holds whole every conversation there.
    // So it does below that end when the service listed nothing further.
    const bool backInTheList = !olderStored &&
                               BaseSQL->CountMessages(peerId, 0, 1) == std::optional<int32_t>(0) &&
                               WithinStoredList(msgId);
    if (olderStored || backInTheList)
        AfterCommit([msgId, heldAt] { Exchanger->AddFetchRequest(msgId, heldAt); });
    else
        BaseSQL->ShownAgainOwed(peerId, msgId, heldAt);
}

void TLongPoll::HandleNewMessage(int64_t msgId, const JsonValue &event, int64_t heldAt)
{
    if (msgId == 0 || !BaseSQL)
        return;
    const std::optional<bool> stored =
        Look([&] { return BaseSQL->MessageExists(msgId, TBaseSQL::kTableMessages); });
    if (stored != std::optional<bool>(false))
        return;
    // The echo of a message this client is sending: its send answer completes it. When that
    // answer came but the store could not keep it, the echo stores what the answer gave.
    const int64_t randomId = AbsElement(event, 8);
    if (randomId > 0 && randomId <= std::numeric_limits<int64_t>::max() - LocalMsgIdBase) {
        const int64_t localId = randomId + LocalMsgIdBase;
        const std::optional<bool> queued =
            Look([&] { return BaseSQL->MessageExists(localId, TBaseSQL::kTableQueue); });
        if (queued != std::optional<bool>(false)) {
            TSendQueue *queue = ClientVK ? ClientVK->SendQueue.get() : nullptr;
            if (queued.value_or(false) && Holding && queue && queue->WriteKeptDelivery(localId))
                AfterCommit([localId] {
                    if (ClientVK && ClientVK->SendQueue)
                        ClientVK->SendQueue->DeliveryStored(localId);
                });
            else if (queued.value_or(false) && queue)
                AfterCommit([localId, msgId] {
                    if (ClientVK && ClientVK->SendQueue)
                        ClientVK->SendQueue->EchoSeen(localId, msgId);
                });
            return;
        }
    }
    if (!BuildMessage(msgId, event) && Exchanger)
        AfterCommit([msgId, heldAt] { Exchanger->AddFetchRequest(msgId, heldAt); });
}

bool TLongPoll::BuildMessage(int64_t msgId, const JsonValue &event)
{
    TMessageVK msg;
    msg.Id = msgId;
    msg.Flags = MapFlags(AbsElement(event, 2));
    const int64_t peerId = Element(event, 3);
    msg.Date = AbsElement(event, 4);
    const QString title = event.at(5).trimmedText();
    msg.Body = DecodeBody(event.at(6).text());

    int64_t senderId = 0;
    const JsonValue &extra = event.at(7);
    if (extra.isObject()) {
        for (size_t i = 0; i < extra.size(); ++i) {
            const QString &key = extra.keyAt(i);
            if (key == u"emoji") {
                if (extra.at(i).toInt64() != 0)
                    msg.Flags |= kMsgHasEmoji;
            } else if (key == u"from") {
                senderId = extra.at(i).toInt64();
            } else {
                // Attachments, forwards, places and chat actions are only in the full message.
                return false;
            }
        }
    }

    if (peerId == 0 || !Exchanger)
        return false;
    if (IsChatPeer(peerId)) {
        msg.ChatId = PeerIdToChatId(peerId);
        msg.UserId = senderId;
        if (senderId == 0 || !Exchanger->ChatCache->Contains(msg.ChatId) ||
            !Exchanger->UserCache->Contains(senderId))
            return false;
    } else {
        msg.UserId = peerId;
        if (!Exchanger->UserCache->Contains(peerId))
            return false;
        PutTitleBeforeBody(msg, title);
    }

    if (!BaseSQL->SaveMessage(msgId, msg, TBaseSQL::kTableMessages))
        return false;
    BaseSQL->SetLatest(PeerOf(msg), msgId);
    Raise(OnNewMessage, msgId);
    return true;
}

void TLongPoll::HandleRead(int64_t peerId, int64_t localId, bool outgoing, bool notify)
{
    if (peerId == 0 || localId == 0 || !BaseSQL)
        return;
    BaseSQL->ReadUpTo(peerId, localId, outgoing);
    if (notify)
        Raise(OnRead, peerId, localId, outgoing);
}

void TLongPoll::HandleUserOnline(int64_t userId, uint8_t platform)
{
    if (userId == 0)
        return;
    const int64_t now = UnixNow();
    TUserVK user;
    if (BaseSQL && BaseSQL->GetUser(userId, user)) {
        user.LastSeen = now;
        user.Platform = platform;
        BaseSQL->SetUser(userId, user, false);
    }
    // The cache takes the answer's presence only with its commit, after the rows the commit
    // handed it, in the order of the answer.
    AfterCommit([userId, now, platform] {
        if (!Exchanger)
            return;
        TUserCacheItem item;
        if (!Exchanger->UserCache->TryGet(userId, item, false))
            item.User.Id = userId;
        item.User.LastSeen = now;
        item.User.Platform = platform;
        Exchanger->UserCache->PutUserOnline(item.User,
                                            {true, IsMobilePlatform(platform), item.Online.AppId});
    });
    Raise(OnUserOnline, userId);
}

void TLongPoll::HandleUserOffline(int64_t userId)
{
    if (userId == 0)
        return;
    AfterCommit([userId] {
        TUserCacheItem item;
        if (Exchanger && Exchanger->UserCache->TryGet(userId, item, false))
            Exchanger->UserCache->PutUserOnline(item.User, {false, false, item.Online.AppId});
    });
    Raise(OnUserOffline, userId);
}

void TLongPoll::HandleChatChanged(int64_t chatId)
{
    if (chatId != 0 && Exchanger)
        Exchanger->AddChatRequest(chatId);
}

void TLongPoll::HandleDialogTyping(int64_t userId, int64_t flags)
{
    if (userId != 0 && flags == 1)
        Raise(OnTyping, userId, int64_t(0));
}

void TLongPoll::HandleChatTyping(int64_t userId, int64_t chatId)
{
    if (userId != 0 && chatId != 0)
        Raise(OnTyping, userId, chatId);
}

void TLongPoll::HandleMuteChanged(const JsonValue &event)
{
    if (event.size() < 2 || !event.at(1).isObject() || !ClientVK ||
        event.at(1).int64(u"peer_id") == 0)
        return;
    Notes.MuteChanged = true;
    AfterCommit([item = event.at(1)] {
        if (ClientVK)
            ClientVK->Parse_SilenceItem(item);
    });
}

bool TLongPoll::ApplyRestored()
{
    if (!Exchanger)
        return true;
    const int64_t failures = StoreFailures();
    TRstrdRec rec;
    if (BaseSQL) {
        for (int32_t i = 0; Exchanger->NextRestored(rec, i);)
            BaseSQL->RestoreMessage(rec.PeerId, rec.MsgId);
    }
    for (int32_t i = 0; Exchanger->NextRestoredMax(rec, i);) {
        if (IsChatPeer(rec.PeerId) && BaseSQL)
            BaseSQL->RestoreChat(PeerIdToChatId(rec.PeerId));
        Raise(OnRestored, rec.MsgId);
    }
    Exchanger->ClearRestored();
    return !StoreFailedSince(failures);
}

bool TLongPoll::ParseHistory(const JsonValue &history, int64_t from)
{
    if (!BaseSQL || !Exchanger)
        return true;
    // Its events wait for the commit of the catch-up: HistoryStored.
    Holding = true;
    bool applied = false;
    try {
        applied = ApplyHistory(history, from);
    } catch (...) {
        Holding = false;
        throw;
    }
    Holding = false;
    return applied;
}

void TLongPoll::HistoryStored(bool stored)
{
    const std::vector<std::function<void()>> held = std::exchange(Held, {});
    if (stored) {
        for (const auto &event : held)
            event();
        if (Exchanger)
            Exchanger->FlushHistoryChecks();
    } else if (Exchanger) {
        // Noted from rows the store took back, and never brought back.
        Exchanger->ClearRestored();
    }
}

bool TLongPoll::CatchUpStored(int64_t newPts, bool more)
{
    return Exchanger && Exchanger->CatchUpStored(newPts, more);
}

bool TLongPoll::ApplyHistory(const JsonValue &history, int64_t from)
{
    TFlagsList changes;
    // The messages held in neither table that the part leaves shown, with their conversations.
    std::map<int64_t, int64_t> shownAgain;
    for (const JsonValue &event : history) {
        if (!event.isArray() || event.size() == 0)
            continue;
        const int64_t failures = StoreFailures();
        const int64_t code = Element(event, 0, -1);
        switch (code) {
        case kUpdDeleted:
            HandleDeleted(AbsElement(event, 1), false);
            shownAgain.erase(AbsElement(event, 1));
            break;
        case kUpdFlagsReplace:
        case kUpdFlagsSet:
        case kUpdFlagsReset: {
            const int64_t msgId = AbsElement(event, 1);
            if (msgId == 0)
                break;
            const int64_t lpFlags = AbsElement(event, 2);
            TMessageVK msg;
            TFlagsChange change =
                ChangeStoredFlags(int32_t(code), msgId, lpFlags, TBaseSQL::kTableMessages, msg);
            if (change == TFlagsChange::Saved)
                CheckWhenNothingShown(msg);
            if (change == TFlagsChange::Absent)
                change =
                    ChangeStoredFlags(int32_t(code), msgId, lpFlags, TBaseSQL::kTableTrash, msg);
            KeepToldFlags(int32_t(code), msgId, lpFlags, Element(event, 3), msg);
            if (change == TFlagsChange::Saved)
                changes.PutFlags(msgId, PeerOf(msg), int32_t(msg.Flags));
            if (change == TFlagsChange::Absent) {
                const uint32_t deleted = ChangeFlags(int32_t(code), lpFlags, kMsgDeleted);
                if (deleted == 0)
                    shownAgain[msgId] = Element(event, 3);
                else if (ChangeFlags(int32_t(code), lpFlags, 0) & kMsgDeleted)
                    shownAgain.erase(msgId);
            }
            break;
        }
        case kUpdReadIn:
        case kUpdReadOut: {
            // In its place among the flag changes: a message marked unread again after the
            // read stays unread, one read after its unread mark is read.
            HandleRead(Element(event, 1), AbsElement(event, 2), code == kUpdReadOut, false);
            break;
        }
        default:
            break;
        }
        if (StoreFailedSince(failures))
            return false;
    }

    const int64_t failures = StoreFailures();
    for (const TFlagsRec &change : changes) {
        // A conversation left with nothing to show was asked about above; its hidden message
        // stays, to be shown again when it is restored.
        if (IsDeletedOrSpam(uint32_t(change.Flags))) {
            const std::optional<bool> shown =
                Look([&] { return BaseSQL->PeerHasMessages(change.PeerId, false, false); });
            if (!shown)
                return false;
            if (!*shown)
                continue;
        }
        const std::optional<bool> trashed =
            Look([&] { return BaseSQL->MessageExists(change.MsgId, TBaseSQL::kTableTrash); });
        if (!trashed)
            return false;
        if (*trashed)
            Exchanger->AddRestored(change.PeerId, change.MsgId);
    }
    if (Exchanger->Restored.Count() > 0 && !ApplyRestored())
        return false;
    for (const auto &[msgId, peerId] : shownAgain)
        FetchShownAgain(msgId, peerId, from);
    return !StoreFailedSince(failures);
}

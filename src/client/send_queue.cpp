#include "client/send_queue.h"

#include "client/exchanger.h"
#include "client/long_poll.h"
#include "client/methods_vk.h"
#include "client/sticker_man.h"
#include "foundation/log.h"
#include "foundation/message_ops.h"
#include "foundation/record_lists.h"
#include "foundation/time_utils.h"
#include "foundation/timers.h"
#include "foundation/vk_constants.h"
#include "foundation/work_record.h"
#include "store/base_sql.h"
#include "store/velto_opts.h"

namespace
{

constexpr uint8_t kQueueTable = 2;
constexpr uint32_t kNewQueuedFlags = kMsgLocal | kMsgUnread | kMsgOutgoing;

// Sets or clears bits on every queued row of the conversation; true when a row changed.
bool changeConversation(int64_t peerId, uint32_t mask, bool clear)
{
    return BaseSQL->ChangePeerFlags(peerId, 0, mask, clear, kQueueTable, false, false);
}

QString joinTexts(const QStringList &parts)
{
    return parts.join(QLatin1Char(','));
}

} // namespace

TSendQueue::TSendQueue()
{
    // A write the store refused is tried again as a lost transfer is, after the wait of a
    // failed request: a store that keeps failing is not tried in a loop.
    if (MultiTimers)
        retryTimer_ = MultiTimers->Add(
            [this](TMultiTimers *) {
                MultiTimers->Enable(retryTimer_, false);
                TryAgain();
            },
            TLongPoll::kRetryInterval);
    failAll_ = BaseSQL != nullptr;
    settle();
}

TSendQueue::~TSendQueue()
{
    if (retryTimer_ != 0 && MultiTimers)
        MultiTimers->Remove(retryTimer_);
}

int64_t TSendQueue::NewLocalId()
{
    if (!VeltoOpts)
        return 0;
    // A counter the start could not read is read again; one that still is not known gives none.
    if (VeltoOpts->Opts.CurGuid.Value <= LocalMsgIdBase && !VeltoOpts->LoadCounter())
        return 0;
    const int64_t id = VeltoOpts->Opts.CurGuid.Value + 1;
    if (id <= LocalMsgIdBase)
        return 0;
    VeltoOpts->SetCurGuid(id);
    // Handed out only once the file holds it: after a restart the counter goes on from there.
    return VeltoOpts->Opts.CurGuid.Changed ? 0 : id;
}

int64_t TSendQueue::AddMessage(int64_t peerId, const QString &text, bool hasEmoji,
                               const TQueuedParts *parts)
{
    if (!BaseSQL)
        return 0;
    const int64_t localId = NewLocalId();
    if (localId == 0)
        return 0;
    // A look that failed is no answer: a conversation taken for idle would have two messages on
    // their way at once, and a forward taken for gone would go out missing from the message.
    const int64_t failures = BaseSQL->Connection.failures();
    // Marks that a write still owed is to take away hold back nothing: the message goes out as
    // soon as the store took that write.
    const bool busy = !owedFor(peerId) && BaseSQL->PeerQueueBusy(peerId);

    TMessageVK msg;
    msg.Id = localId;
    if (IsChatPeer(peerId)) {
        msg.ChatId = PeerIdToChatId(peerId);
        msg.UserId = AccData.User.Id;
    } else {
        msg.UserId = peerId;
    }
    msg.Date = UnixNow();
    msg.Body = text;
    msg.Flags = kNewQueuedFlags | (hasEmoji ? uint32_t(kMsgHasEmoji) : 0u) |
                (busy ? uint32_t(kMsgQueueBusy) : 0u);
    if (parts)
        CopyParts(*parts, msg);

    // The composer keeps the text of a message that was not stored.
    if (BaseSQL->Connection.failures() != failures ||
        !BaseSQL->SaveMessage(localId, msg, kQueueTable))
        return 0;
    spare(localId);
    if (!busy)
        settle();
    return localId;
}

int64_t TSendQueue::AddSticker(int64_t peerId, int32_t stickerId)
{
    TStickerMan *stickers = Exchanger ? Exchanger->StickerMan.get() : nullptr;
    TAttachSticker sticker;
    if (!stickers || !stickers->MakeStickerAttach(stickerId, sticker))
        return 0;
    TQueuedParts parts;
    parts.Attachments.push_back(TAttachmentVK{TAttachData{std::move(sticker)}});
    return AddMessage(peerId, QString(), false, &parts);
}

void TSendQueue::CopyParts(const TQueuedParts &parts, TMessageVK &msg)
{
    for (const TAttachmentVK &att : parts.Attachments) {
        msg.Attachments.push_back(att);
        msg.Flags |= AttachKindToMsgFlag(att.Kind());
    }
    for (const int64_t id : parts.ForwardIds) {
        TMessageVK forward;
        if (BaseSQL->GetMessage(id, forward, false, false)) {
            msg.Forwards.push_back(std::move(forward));
            msg.Flags |= kMsgHasForwards;
        }
    }
}

bool TSendQueue::DeleteMessage(int64_t localId)
{
    return BaseSQL && BaseSQL->DeleteMessage(localId, kQueueTable);
}

bool TSendQueue::writeDelivery(int64_t localId, TDelivery &delivery, bool fetched)
{
    if (!delivery.CopyOwed)
        return BaseSQL->DeleteMessage(localId, kQueueTable);
    if (delivery.Store && !delivery.Store()) {
        // What the answer held is not the message: nothing of it is written, and the message is
        // fetched instead.
        delivery.Store = nullptr;
        return false;
    }
    // The row goes only with the message: written above, or already stored by its fetch. A
    // message the service does not give fails alone. The conversation went on when the delivery
    // was kept: its busy marks are those of the message on its way now.
    delivery.Failed =
        !delivery.Store && !BaseSQL->MessageExists(delivery.MsgId, TBaseSQL::kTableMessages);
    if (delivery.Failed && !fetched)
        return false;
    // Always inside a transaction, which fails whole when a statement of it failed.
    if (delivery.Failed)
        return BaseSQL->InOneTransaction([&] {
            BaseSQL->ChangeMessageFlags(localId, kMsgFailed, false, kQueueTable);
            BaseSQL->ChangeMessageFlags(localId, kMsgQueueBusy, true, kQueueTable);
            return true;
        });
    return BaseSQL->DeleteMessage(localId, kQueueTable);
}

bool TSendQueue::MessageDelivered(int64_t localId, int64_t peerId, int64_t msgId,
                                  std::function<bool()> store)
{
    if (!BaseSQL)
        return true;
    TDelivery delivery{peerId, msgId, std::move(store)};
    echoed_.erase(localId);
    if (BaseSQL->InOneTransaction([&] { return writeDelivery(localId, delivery, false); })) {
        kept_.erase(localId);
        rearm();
        return true;
    }
    WriteErrorLog("Sent message " + QString::number(localId) + " not stored, kept for later");
    keep(localId, std::move(delivery));
    return false;
}

void TSendQueue::keep(int64_t localId, TDelivery delivery)
{
    // The fetch list takes a message once, however often it is asked for.
    if (!delivery.Store && Exchanger)
        Exchanger->AddFetchRequest(delivery.MsgId, 0);
    // Held back until its copy is stored, the conversation would send nothing more for as long
    // as the service turns the fetch down.
    release_.insert(delivery.PeerId);
    kept_[localId] = std::move(delivery);
    settle();
}

std::set<int64_t> TSendQueue::keptRows(int64_t peerId) const
{
    std::set<int64_t> rows;
    for (const auto &[localId, delivery] : kept_)
        if (peerId == 0 || delivery.PeerId == peerId)
            rows.insert(localId);
    return rows;
}

void TSendQueue::spare(int64_t localId)
{
    if (failAll_)
        sparedFromAll_.insert(localId);
    // Sent again, the row's conversation is not known here; in the set of another one it
    // changes nothing.
    for (auto &[peerId, spared] : fail_)
        spared.insert(localId);
}

bool TSendQueue::owedFor(int64_t peerId) const
{
    return failAll_ || release_.contains(peerId) || fail_.contains(peerId);
}

void TSendQueue::rearm()
{
    if (retryTimer_ == 0 || !MultiTimers)
        return;
    const bool owed =
        !kept_.empty() || failAll_ || !release_.empty() || !fail_.empty() || sendOwed_;
    // An armed timer is left running: work that keeps coming must not put the new try off.
    if (owed != MultiTimers->IsEnabled(retryTimer_))
        MultiTimers->Enable(retryTimer_, owed);
}

bool TSendQueue::RetryPending() const
{
    return retryTimer_ != 0 && MultiTimers && MultiTimers->IsEnabled(retryTimer_);
}

bool TSendQueue::WriteKeptDelivery(int64_t localId)
{
    const auto kept = kept_.find(localId);
    return BaseSQL && kept != kept_.end() && kept->second.Store &&
           writeDelivery(localId, kept->second, false);
}

int64_t TSendQueue::WriteFetchedDelivery(int64_t msgId)
{
    if (!BaseSQL)
        return 0;
    for (auto &[localId, delivery] : kept_) {
        if (delivery.MsgId == msgId)
            return !delivery.Store && writeDelivery(localId, delivery, true) ? localId : 0;
    }
    return 0;
}

void TSendQueue::EchoSeen(int64_t localId, int64_t msgId)
{
    if (!kept_.contains(localId))
        echoed_[localId] = msgId;
}

bool TSendQueue::DeliverEchoed(int64_t localId, int64_t peerId)
{
    const auto echoed = echoed_.find(localId);
    if (echoed == echoed_.end())
        return false;
    const int64_t msgId = echoed->second;
    echoed_.erase(echoed);
    keep(localId, TDelivery{peerId, msgId, nullptr});
    return true;
}

void TSendQueue::DeliveryStored(int64_t localId)
{
    const auto kept = kept_.find(localId);
    if (kept == kept_.end())
        return;
    const TDelivery delivery = std::move(kept->second);
    kept_.erase(kept);
    rearm();
    if (!delivery.Failed) {
        if (OnDeliveryStored)
            OnDeliveryStored(localId, delivery.PeerId, delivery.MsgId);
        return;
    }
    TSomeIdList failed;
    failed.AddUnique(localId);
    if (OnSendFailed)
        OnSendFailed(delivery.PeerId, failed);
    settle();
}

void TSendQueue::storeKept()
{
    std::vector<int64_t> stored;
    for (auto &kept : kept_) {
        const int64_t id = kept.first;
        TDelivery &delivery = kept.second;
        if (BaseSQL->InOneTransaction([&] { return writeDelivery(id, delivery, false); }))
            stored.push_back(id);
        else if (!delivery.Store && delivery.CopyOwed && Exchanger)
            Exchanger->AddFetchRequest(delivery.MsgId, 0);
    }
    // Told only now: each is heard of by the controller, which sends what waited behind it.
    for (const int64_t localId : stored)
        DeliveryStored(localId);
}

void TSendQueue::TryAgain()
{
    if (!BaseSQL)
        return;
    storeKept();
    settle();
}

void TSendQueue::EndSession()
{
    kept_.clear();
    echoed_.clear();
    failAll_ = true;
    // Every row there is now is the ended session's.
    sparedFromAll_.clear();
    settle();
}

void TSendQueue::CacheStartedAgain()
{
    if (!BaseSQL)
        return;
    for (auto kept = kept_.begin(); kept != kept_.end();) {
        kept->second.CopyOwed = false;
        if (BaseSQL->DeleteMessage(kept->first, kQueueTable))
            kept = kept_.erase(kept);
        else
            ++kept;
    }
    settle();
}

void TSendQueue::MessageSent(int64_t /*localId*/, int64_t peerId)
{
    release_.insert(peerId);
    settle();
}

void TSendQueue::MessageFailed(int64_t /*localId*/, int64_t peerId)
{
    fail_.try_emplace(peerId);
    settle();
}

void TSendQueue::Resend(int64_t localId)
{
    if (!BaseSQL)
        return;
    // Refused by the store, the row stays failed and "Send again" stays where it was.
    if (BaseSQL->ChangeMessageFlags(localId, kMsgFailed, true, kQueueTable))
        spare(localId);
    settle();
}

void TSendQueue::SendPending()
{
    settle();
}

void TSendQueue::settle()
{
    if (!BaseSQL)
        return;
    // Each step is one transaction: kept whole, or owed whole. Whether a row changed does not
    // matter; a statement that failed does.
    const auto written = [](const std::function<void()> &writes) {
        return BaseSQL->InOneTransaction([&] {
            writes();
            return true;
        });
    };
    // Nothing of an earlier run or an ended session goes out: its rows fail first, and the
    // conversations it answered or refused are idle and failed with them. Taken late, it meets
    // rows that the list and the view show as being sent by now: they learn every failed row,
    // as they do a conversation's.
    std::map<int64_t, TSomeIdList> failed;
    if (failAll_) {
        if (!written([&] {
                BaseSQL->FailAllQueued(sparedFromAll_);
                BaseSQL->LoadQueueIdsByPeer(&failed, kMsgFailed);
            })) {
            rearm();
            return;
        }
        failAll_ = false;
        sparedFromAll_.clear();
        release_.clear();
        fail_.clear();
    }
    for (auto peer = release_.begin(); peer != release_.end();) {
        const int64_t peerId = *peer;
        peer = written([peerId] { changeConversation(peerId, kMsgQueueBusy, true); })
                   ? release_.erase(peer)
                   : std::next(peer);
    }
    // Both or neither: a row no longer busy but not failed would go out again at once, one
    // failed but still busy would hold back every later message of the conversation. The
    // view learns the failed ids as the store holds them. The rows of kept deliveries are the
    // service's messages: they do not fail with the conversation.
    for (auto peer = fail_.begin(); peer != fail_.end();) {
        const int64_t peerId = peer->first;
        TSomeIdList ids;
        std::set<int64_t> spared = peer->second;
        spared.merge(keptRows(peerId));
        const bool done = written([&] {
            BaseSQL->FailPeerQueued(peerId, spared);
            BaseSQL->LoadQueueIds(&ids, peerId, kMsgFailed);
        });
        if (!done) {
            ++peer;
            continue;
        }
        peer = fail_.erase(peer);
        failed.insert_or_assign(peerId, std::move(ids));
    }
    sendOwed_ = !sendReady();
    rearm();
    if (OnSendFailed)
        for (const auto &[peerId, ids] : failed)
            OnSendFailed(peerId, ids);
}

bool TSendQueue::sendReady()
{
    // A kept delivery's row waits for its copy, not for a send: the service holds the message.
    TBaseSQL::TMsgList ready;
    if (!BaseSQL->NextToSend(&ready, keptRows()))
        return false;
    bool all = true;
    for (const TMessageVK &msg : ready) {
        const int64_t peerId = MakePeerId(msg.ChatId, msg.UserId);
        // Marked busy now, its message on its way would lose the mark to that owed write and let
        // the next one go out beside it. It goes once the store took the write.
        if (owedFor(peerId))
            continue;
        // Only the caller that marks the conversation busy sends: one message on the way each.
        bool marked = false;
        if (!BaseSQL->InOneTransaction([&] {
                marked = changeConversation(peerId, kMsgQueueBusy, false);
                return true;
            })) {
            all = false;
            continue;
        }
        if (marked)
            TMethodsVK::ExecuteSendMsg(peerId, msg.Id, msg.Body, AttachString(msg),
                                       ForwardString(msg), StickerString(msg));
    }
    return all;
}

QString TSendQueue::AttachString(const TMessageVK &msg)
{
    QStringList ids;
    for (const TAttachmentVK &att : msg.Attachments) {
        const uint8_t kind = att.Kind();
        if (kind == kAttachPhoto || kind == kAttachVideo || kind == kAttachAudio ||
            kind == kAttachDoc)
            ids << AttachmentIdStr(att);
    }
    return joinTexts(ids);
}

QString TSendQueue::ForwardString(const TMessageVK &msg)
{
    QStringList ids;
    for (const TMessageVK &forward : msg.Forwards)
        if (forward.Id > 0)
            ids << QString::number(forward.Id);
    return joinTexts(ids);
}

QString TSendQueue::StickerString(const TMessageVK &msg)
{
    if (msg.Attachments.size() != 1)
        return QString();
    const TAttachSticker *sticker = msg.Attachments.front().As<TAttachSticker>();
    return sticker ? QString::number(sticker->Id) : QString();
}

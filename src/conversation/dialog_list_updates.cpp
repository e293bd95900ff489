#include "conversation/dialog_list.h"

#include "client/chat_cache.h"
#include "client/exchanger.h"
#include "client/https_man.h"
#include "client/methods_vk.h"
#include "client/silence_cache.h"
#include "client/user_cache.h"
#include "controls/own_scroll_bar.h"
#include "controls/velto_viewer.h"
#include "foundation/message_bus.h"
#include "foundation/message_ops.h"
#include "foundation/time_utils.h"
#include "foundation/vk_constants.h"
#include "foundation/work_record.h"
#include "render/avatars.h"
#include "store/base_sql.h"

namespace
{

// A user or community record older than this is asked for again when its row appears.
constexpr int64_t kPeerRecordMaxAge = 10800;

bool IsLocalLast(const TDialogRow &row, int64_t localId)
{
    return row.MsgId == localId && IsLocalMsgId(row.MsgId);
}

} // namespace

// ---- the peer index ----

TVirtualNode *TDialogsHelper::NodeOf(int64_t peerId) const
{
    const auto it = Index.find(peerId);
    return it != Index.end() ? it->second : nullptr;
}

TDialogRow *TDialogsHelper::FindRow(int64_t peerId) const
{
    return RowOf(NodeOf(peerId));
}

TVirtualNode *TDialogsHelper::AddNode(int64_t peerId)
{
    TVirtualNode *node = List_->AddChild();
    TDialogRow &row = *RowOf(node);
    row.Kind = kDialogRowConversation;
    row.PeerId = peerId;
    Index[peerId] = node;
    return node;
}

void TDialogsHelper::DeleteRow(TVirtualNode *node)
{
    const TDialogRow *row = RowOf(node);
    if (row == nullptr)
        return;
    if (row->Kind == kDialogRowConversation) {
        Index.erase(row->PeerId);
        SetUnread(*RowOf(node), 0);
    }
    List_->DeleteNode(node);
    if (Brackets == 0 && CountsDirty) {
        CountsDirty = false;
        PublishCounters();
    }
}

bool TDialogsHelper::IsFocused(const TDialogRow &row) const
{
    return RowOf(List_->FocusedNode()) == &row;
}

TVirtualNode *TDialogsHelper::LocalRow(int64_t localId, int64_t peerId) const
{
    TVirtualNode *node = NodeOf(peerId);
    const TDialogRow *row = RowOf(node);
    return row != nullptr && IsLocalLast(*row, localId) ? node : nullptr;
}

// ---- rows from messages ----

void TDialogsHelper::CopyStoredDialog(const TDialogVK &stored, TDialogRow &row)
{
    // Only what the store fills: the read marks the long poll gave and a running highlight stay.
    row.Kind = kDialogRowConversation;
    row.PeerId = stored.PeerId;
    row.MsgId = stored.MsgId;
    row.UserId = stored.UserId;
    row.Date = stored.Date;
    row.Flags = stored.Flags;
    row.Body = stored.Body;
    row.Action = stored.Action;
    row.ActionText = stored.ActionText;
}

void TDialogsHelper::FillRow(const TMessageVK &msg, TDialogRow &row, bool focused)
{
    row.MsgId = msg.Id;
    row.UserId = msg.UserId;
    row.Date = msg.Date;
    row.Flags = msg.Flags;
    row.Body = msg.Body;
    if (!msg.Action)
        return;
    row.Action = msg.Action;
    row.ActionText = msg.ActionText;
    if (msg.ChatId <= 0)
        return;
    switch (msg.Action->Kind) {
    case kActionChatCreate:
    case kActionInviteUser:
    case kActionKickUser:
        if (focused)
            PostToMainWnd(AM_REFRESHHEADER, 1);
        break;
    case kActionPhotoRemove:
        if (VeltoAvatars)
            VeltoAvatars->RemoveAvatar(row.PeerId);
        row.Avatar = nullptr;
        [[fallthrough]];
    case kActionTitleUpdate:
    case kActionPhotoUpdate:
        if (focused)
            PostToMainWnd(AM_REFRESHHEADER, 0);
        break;
    default:
        break;
    }
}

void TDialogsHelper::AssignAvatars(TDialogRow &row)
{
    row.Avatar = VeltoAvatars ? VeltoAvatars->GetAvatar(row.PeerId) : nullptr;
    if (row.Flags & kMsgOutgoing)
        row.SenderAvatar = AccData.OwnAvatar;
    else if (row.UserId != row.PeerId)
        row.SenderAvatar = VeltoAvatars ? VeltoAvatars->GetAvatar(row.UserId) : nullptr;
    else
        row.SenderAvatar = row.Avatar;
}

bool TDialogsHelper::RecountRow(TDialogRow &row)
{
    // A failed look keeps the count the row shows.
    const std::optional<int32_t> unread =
        BaseSQL ? BaseSQL->CountUnread(row.PeerId) : std::optional<int32_t>(0);
    if (!unread || *unread == row.Unread)
        return false;
    const int32_t count = *unread;
    SetUnread(row, count);
    if (Brackets == 0) {
        CountsDirty = false;
        PublishCounters();
    }
    return true;
}

void TDialogsHelper::SetUnread(TDialogRow &row, int32_t count)
{
    if (count == row.Unread)
        return;
    UnreadSum += int64_t(count) - row.Unread;
    if (count == 0) {
        UnreadPeers.erase(row.PeerId);
        MutedUnreadPeers.erase(row.PeerId);
    } else if (row.Unread == 0) {
        UnreadPeers.insert(row.PeerId);
        if (Exchanger && Exchanger->SilenceCache && Exchanger->SilenceCache->IsSilenced(row.PeerId))
            MutedUnreadPeers.insert(row.PeerId);
    }
    row.Unread = count;
    CountsDirty = true;
}

void TDialogsHelper::RefreshPeerIfStale(int64_t peerId)
{
    if (!BaseSQL)
        return;
    bool stale = false;
    if (IsChatPeer(peerId)) {
        TChatVK chat;
        stale = !BaseSQL->GetChat(PeerIdToChatId(peerId), chat) ||
                (chat.Flags & kChatFullInfoRead) == 0;
    } else {
        TUserVK user;
        stale = !BaseSQL->GetUser(peerId, user) || user.LastUpdate < UnixNow() - kPeerRecordMaxAge;
    }
    if (stale)
        TMethodsVK::GetPeerInfo(peerId);
}

bool TDialogsHelper::UpdateRow(const TMessageVK &msg)
{
    TVirtualNode *node = NodeOf(MakePeerId(msg.ChatId, msg.UserId));
    if (node == nullptr)
        return false;
    TDialogRow &row = *RowOf(node);
    BeginRows();
    FillRow(msg, row, IsFocused(row));
    AssignAvatars(row);
    RecountRow(row);
    List_->SortNode(node);
    EndRows();
    return true;
}

void TDialogsHelper::AddRow(const TMessageVK &msg)
{
    const int64_t peer = MakePeerId(msg.ChatId, msg.UserId);
    BeginRows();
    TVirtualNode *node = AddNode(peer);
    TDialogRow &row = *RowOf(node);
    FillRow(msg, row, false);
    AssignAvatars(row);
    RecountRow(row);
    RefreshPeerIfStale(peer);
    List_->MeasureItemHeight(node);
    EndRows();
}

void TDialogsHelper::ScrollToTopIfQuiet()
{
    const TOwnScrollWnd *bars = List_->OwnScrollWnd();
    const bool dragging = bars != nullptr && bars->IsThumbDragging();
    if (VeltoWork.UserIdle || (!(PointerInside && PointerInside()) && !dragging))
        List_->SetOffsetY(0);
}

void TDialogsHelper::AddNewMessage(const TMessageVK &msg)
{
    const int64_t peer = MakePeerId(msg.ChatId, msg.UserId);
    const TDialogRow *row = FindRow(peer);
    // A message told late (a fetch that waited, a chat's notice) may be older than the one the
    // row shows, and one may come hidden: the row stays on the conversation's newest, which the
    // store knows, and counts what came.
    const bool older = row != nullptr && row->MsgId != 0 && !IsLocalMsgId(row->MsgId) &&
                       !IsLocalMsgId(msg.Id) && msg.Id < row->MsgId;
    if (older || IsDeletedOrSpam(msg.Flags))
        ShowNewestOf(peer);
    else if (!UpdateRow(msg))
        AddRow(msg);
    ScrollToTopIfQuiet();
}

void TDialogsHelper::AddQueuedMessage(const TMessageVK &msg)
{
    // A conversation the list has no row of (filled again since it was opened, and not down to
    // it) is listed with what the user wrote, as with a message that arrived.
    if (!UpdateRow(msg))
        AddRow(msg);
}

void TDialogsHelper::ReplaceMessage(const TMessageVK &msg)
{
    const TDialogRow *row = FindRow(MakePeerId(msg.ChatId, msg.UserId));
    if (row != nullptr && row->MsgId == msg.Id)
        UpdateRow(msg);
}

void TDialogsHelper::UpdateMessageFlags(int64_t msgId, uint32_t flags)
{
    // Any message of the conversation counts: one read or marked unread changes the count, the
    // newest hidden leaves the row to the one before it, an older one shown again may be the
    // newest now, also of a conversation that lost its row.
    TMessageVK msg;
    if (!BaseSQL || !BaseSQL->GetMessage(msgId, msg, false, false, TBaseSQL::kTableMessages))
        return;
    const int64_t peer = MakePeerId(msg.ChatId, msg.UserId);
    if (NodeOf(peer) != nullptr || !IsDeletedOrSpam(flags))
        ShowNewestOf(peer);
}

void TDialogsHelper::MarkRead(int64_t peerId, int64_t upTo, bool outgoing)
{
    TVirtualNode *node = NodeOf(peerId);
    if (node == nullptr)
        return;
    TDialogRow &row = *RowOf(node);
    (outgoing ? row.OutRead : row.InRead) = upTo;
    bool changed = false;
    if (upTo >= row.MsgId && (row.Flags & kMsgUnread) &&
        bool(row.Flags & kMsgOutgoing) == outgoing) {
        row.Flags &= ~uint32_t(kMsgUnread);
        changed = true;
    }
    if (RecountRow(row) || changed)
        List_->InvalidateNode(node);
}

void TDialogsHelper::ConfirmSentMessage(int64_t localId, int64_t peerId, const TMessageVK &msg,
                                        bool &read)
{
    read = false;
    TVirtualNode *node = LocalRow(localId, peerId);
    // A copy fetched late comes after newer messages of its conversation, which its row, still
    // on the waiting message, did not take: the row goes to the newest.
    TDialogVK stored;
    if (node != nullptr && BaseSQL != nullptr && BaseSQL->GetDialog(peerId, stored) &&
        stored.MsgId > msg.Id)
        node = nullptr;
    if (node == nullptr) {
        // The row went with the list filled again while the message was on its way, or went on
        // to another message: one sent meanwhile, one that arrived. It shows the conversation's
        // newest as the store holds it now, which is this message unless another still waits.
        ShowNewestOf(peerId);
        node = NodeOf(peerId);
        if (node == nullptr || RowOf(node)->MsgId != msg.Id)
            return;
    }
    TDialogRow &row = *RowOf(node);
    row.MsgId = msg.Id;
    // The row shows the message as the store holds it, as the list read again shows it: at the
    // service's time, which for a message sent again is not when it was written.
    row.Date = msg.Date;
    row.Flags = msg.Flags;
    if (row.OutRead >= msg.Id) {
        row.Flags &= ~uint32_t(kMsgUnread);
        read = true;
    }
    RecountRow(row);
    // The service's time and id place the row among the others.
    List_->SortNode(node);
}

void TDialogsHelper::UpdateFailedMessage(int64_t localId, int64_t peerId, const TMessageVK &msg)
{
    TVirtualNode *node = LocalRow(localId, peerId);
    if (node == nullptr)
        return;
    RowOf(node)->Flags = msg.Flags;
    List_->InvalidateNode(node);
}

void TDialogsHelper::MarkResending(int64_t localId, int64_t peerId)
{
    TVirtualNode *node = LocalRow(localId, peerId);
    if (node == nullptr)
        return;
    TDialogRow &row = *RowOf(node);
    row.Flags = (row.Flags & ~uint32_t(kMsgFailed)) | kMsgQueueBusy;
    List_->InvalidateNode(node);
}

void TDialogsHelper::AskForNamelessPeers(const std::vector<TDialogVK> &page)
{
    if (!Exchanger || !Exchanger->UserCache)
        return;
    // Asked as the peers' own information, which is asked again while the session lasts and
    // stays queued when a conversation's view is cleared. What an ended session had queued went
    // with it unanswered.
    const uint64_t session = HttpsMan ? HttpsMan->CurrentSession() : 0;
    if (session != PeersAskedSession) {
        PeersAsked.clear();
        PeersAskedSession = session;
    }
    // A chat listed by a row the store holds without the chat's own (the user's message still
    // queued there after the store started over) is cached with an empty title: not known.
    const auto known = [](int64_t peer) {
        if (IsChatPeer(peer)) {
            TChatCacheItem chat;
            return !Exchanger->ChatCache ||
                   (Exchanger->ChatCache->TryGet(PeerIdToChatId(peer), chat) &&
                    !chat.Title.isEmpty());
        }
        TUserCacheItem user;
        return (peer <= 0 && !IsGroupPeer(peer)) ||
               Exchanger->UserCache->TryGet(peer, user, true);
    };
    TSomeIdList peers;
    for (const TDialogVK &entry : page) {
        if (!known(entry.PeerId) && PeersAsked.insert(entry.PeerId).second)
            peers.AddUnique(entry.PeerId);
    }
    if (peers.Count() > 0)
        TMethodsVK::GetPeersInfo(&peers);
}

void TDialogsHelper::PeersInfoGivenUp(const std::vector<int64_t> &peers)
{
    for (const int64_t peer : peers)
        PeersAsked.erase(peer);
}

void TDialogsHelper::ReloadDialog(int64_t peerId)
{
    if (NodeOf(peerId) != nullptr)
        ShowNewestOf(peerId);
}

void TDialogsHelper::ShowNewestOf(int64_t peerId)
{
    TDialogVK stored;
    const bool found = BaseSQL != nullptr && (BaseSQL->GetQueuedDialog(peerId, stored) ||
                                              BaseSQL->GetDialog(peerId, stored));
    if (!found) {
        // Nothing shown is not the conversation's end: the store may list nothing of one the
        // user found by the search, even once its history came. The row goes, the conversation
        // stays open.
        DeleteRow(NodeOf(peerId));
        return;
    }
    PostToHostWnd(AC_FETCHNAMECASES, 0);
    BeginRows();
    TVirtualNode *node = NodeOf(peerId);
    const bool added = node == nullptr;
    if (added)
        node = AddNode(peerId);
    TDialogRow &row = *RowOf(node);
    CopyStoredDialog(stored, row);
    AssignAvatars(row);
    RecountRow(row);
    if (added) {
        RefreshPeerIfStale(peerId);
        List_->MeasureItemHeight(node);
    }
    List_->SortNode(node);
    EndRows();
}

// The conversation is gone: cleared at the service, or deleted by the user before it held a
// message. Open, it closes, whether or not the list has come to its row.
void TDialogsHelper::RemoveDialog(int64_t peerId)
{
    if (OpenPeer && OpenPeer() == peerId) {
        VeltoWork.MsgPeer = 0;
        SendToMainWnd(AM_SELECTDIALOG, 0);
    }
    // The closing may have changed the rows.
    DeleteRow(NodeOf(peerId));
}

// ---- counters ----

void TDialogsHelper::UpdateUnreadCounters()
{
    MutedUnreadPeers.clear();
    TSilenceCache *silence = Exchanger ? Exchanger->SilenceCache.get() : nullptr;
    for (const int64_t peer : UnreadPeers) {
        if (silence != nullptr && silence->IsSilenced(peer))
            MutedUnreadPeers.insert(peer);
    }
    PublishCounters();
}

void TDialogsHelper::PublishCounters()
{
    const auto messages = int32_t(UnreadSum);
    const auto dialogs = int32_t(UnreadPeers.size());
    const auto muted = int32_t(MutedUnreadPeers.size());
    if (messages == VeltoWork.UnreadMessages && dialogs == VeltoWork.UnreadDialogs &&
        muted == VeltoWork.UnreadMuted)
        return;
    VeltoWork.UnreadMessages = messages;
    VeltoWork.UnreadDialogs = dialogs;
    VeltoWork.UnreadMuted = muted;
    SendToMainWnd(AM_UNREADCHANGED, 0);
}

// ---- names, pictures and presence ----

void TDialogsHelper::UpdateActionTexts()
{
    if (!BaseSQL)
        return;
    static const QString kPending = QStringLiteral("...");
    bool changed = false;
    for (const auto &[peer, node] : Index) {
        TDialogRow &row = *RowOf(node);
        if (!(row.Flags & kMsgHasAction) || !row.Action || row.ActionText != kPending)
            continue;
        row.ActionText = BaseSQL->GetActionText(row.UserId, *row.Action, true);
        changed = changed || row.ActionText != kPending;
    }
    if (changed)
        List_->Invalidate();
}

void TDialogsHelper::AvatarChanged(int64_t peerId)
{
    TAvatarSlot *slot = VeltoAvatars ? VeltoAvatars->FindAvatar(peerId) : nullptr;
    if (slot == nullptr)
        return;
    TVirtualNode *touched = nullptr;
    int count = 0;
    for (const auto &[peer, node] : Index) {
        TDialogRow &row = *RowOf(node);
        bool hit = false;
        if (peer == peerId) {
            row.Avatar = slot;
            hit = true;
        }
        if (row.Flags & kMsgOutgoing) {
            hit = hit || row.SenderAvatar != AccData.OwnAvatar;
            row.SenderAvatar = AccData.OwnAvatar;
        } else if (row.UserId == peerId) {
            row.SenderAvatar = slot;
            hit = true;
        }
        if (hit) {
            touched = node;
            ++count;
        }
    }
    if (count == 1)
        List_->InvalidateNode(touched);
    else if (count > 1)
        List_->Invalidate();
}

void TDialogsHelper::UserWentOnline(int64_t userId)
{
    if (TVirtualNode *node = NodeOf(userId))
        List_->InvalidateNode(node);
}

void TDialogsHelper::UserWentOffline(int64_t userId)
{
    if (TVirtualNode *node = NodeOf(userId))
        List_->InvalidateNode(node);
}

void TDialogsHelper::RequestUsers(bool onlyNonFriends)
{
    if (!Exchanger)
        return;
    const TUserCache *users = Exchanger->UserCache.get();
    for (const auto &[peer, node] : Index) {
        if (IsChatPeer(peer))
            continue;
        if (onlyNonFriends && users != nullptr && users->IsFriend(peer))
            continue;
        Exchanger->AddOnlineRequest(peer);
    }
}

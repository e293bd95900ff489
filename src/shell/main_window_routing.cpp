/*
 * Turns the controller's calls into work for the areas of the main window, skipping an area that
 * does not exist. Calls about a message carry only its id: the record is read from the store here
 * and goes to the list before the view, because the view may take ownership of it. The header area
 * holds the open conversation, so OpenPeer asks it, and OpenConversation sets it before the other
 * areas are told of the change. BaseSQL and Exchanger may be null and are tested where they are
 * used; without them the related step is left out.
 */
#include "shell/main_window.h"

#include "client/attach_man.h"
#include "client/client_vk.h"
#include "client/exchanger.h"
#include "client/methods_vk.h"
#include "client/send_queue.h"
#include "client/silence_cache.h"
#include "client/user_cache.h"
#include "controls/mirn_button.h"
#include "controls/mirn_panel.h"
#include "conversation/change_gate.h"
#include "foundation/desktop_utils.h"
#include "foundation/log.h"
#include "foundation/message_bus.h"
#include "foundation/message_ops.h"
#include "foundation/message_records.h"
#include "foundation/text_utils.h"
#include "foundation/vk_constants.h"
#include "shell/new_message_gate.h"
#include "store/base_sql.h"
#include "store/velto_opts.h"

namespace
{

// Answers false while the options do not exist, so callers need no null test of their own.
bool MsgToastsOn()
{
    return VeltoOpts && VeltoOpts->Opts.MsgToasts.Value;
}

// A stored message read for the areas, with its previews queued at once; null when the store
// does not hold it (any more).
std::unique_ptr<TMessageVK> ReadMessage(int64_t id, TBaseSQL::TMsgTableKind table)
{
    // Owned here until it is returned: a failed read frees the half-filled record on the way out.
    auto msg = std::make_unique<TMessageVK>();
    if (!BaseSQL || !BaseSQL->GetMessage(id, *msg, true, true, table))
        return nullptr;
    return msg;
}

} // namespace

// Zero means that no conversation is open, and is also the answer while there is no header;
// QueueSticker relies on it to refuse.
int64_t TfrmVelto::OpenPeer() const
{
    return Areas.DlgInfo ? Areas.DlgInfo->OpenPeer() : 0;
}

// Shows a stored message in the list and the view, then, for an incoming one only, ends the
// sender's typing mark, notes the activity and lets NotifyNewMessage decide about a toast.
void TfrmVelto::NewMessage(int64_t msgId)
{
    std::unique_ptr<TMessageVK> msg = ReadMessage(msgId, TBaseSQL::kTableMessages);
    if (!msg)
        return;
    // Reading it may have queued unknown senders and name cases.
    PostToHostWnd(AC_FETCHUSERS, 0);
    PostToHostWnd(AC_FETCHNAMECASES, 0);
    // The view may take the record; it lives on with the view's row for the rest of this call.
    TMessageVK *record = msg.get();
    // The list gets a reference first, while msg still surely owns the record.
    if (Areas.Dialogs)
        Areas.Dialogs->AddNewMessage(*record);
    // From here on msg may be empty, so the rest of the method goes through record.
    if (Areas.Viewer)
        Areas.Viewer->AddNewMessage(msg);
    // The user's own messages end here: they are shown, but they touch no typing mark or activity
    // and raise no toast.
    if ((record->Flags & kMsgOutgoing) != 0)
        return;
    // The typing mark is filed by user, so a message from the sender ends it whichever
    // conversation it came in.
    if (Exchanger && Exchanger->UserCache)
        Exchanger->UserCache->StopTyping(record->UserId);
    if (BaseSQL)
        BaseSQL->SetLastActivity(record->UserId, record->Date);
    // Messages that carry an action are shown like others but raise no toast.
    if (MsgToastsOn() && (record->Flags & kMsgHasAction) == 0)
        NotifyNewMessage(*record);
}

// Copies the program's state for the gate, wraps the costlier questions as lookups, and shows a
// toast only when MayNotifyNewMessage agrees.
void TfrmVelto::NotifyNewMessage(const TMessageVK &msg)
{
    TNotifyGateState state;
    state.Closing = VeltoWork.Closing;
    state.SessionReady = VeltoWork.SessionReady;
    state.MsgBoxKind = VeltoWork.MsgBoxKind;
    state.UserIdle = VeltoWork.UserIdle;
    state.OverFullScreen = VeltoOpts && VeltoOpts->Opts.OverFullScreen.Value;
    // The gate calls these before it returns and keeps none of them, which is why capturing this
    // is enough. Each one must be set: calling an empty std::function throws.
    TNotifyGateLookups lookups;
    lookups.OpenPeer = [this] { return OpenPeer(); };
    // Without the callback the window counts as not in front, so a message of the open
    // conversation can still be notified.
    lookups.Foreground = [] {
        return VeltoWork.IsMainWndForeground && VeltoWork.IsMainWndForeground();
    };
    lookups.MonitorBusy = [this] { return IsMonitorBusy(screen()); };
    // Without a silence cache no conversation counts as muted.
    lookups.Silenced = [](int64_t peer) {
        return Exchanger && Exchanger->SilenceCache && Exchanger->SilenceCache->IsSilenced(peer);
    };
    // Here a missing cache works the other way: the sender counts as unknown, and the message is
    // not notified. The item is filled only because TryGet wants one; its contents are not used.
    lookups.SenderKnown = [](int64_t userId) {
        TUserCacheItem item;
        return Exchanger && Exchanger->UserCache &&
               Exchanger->UserCache->TryGet(userId, item, true);
    };
    if (!MayNotifyNewMessage(msg, state, lookups))
        return;
    // The toast is filed under the conversation, the same id that RemoveToastsOf is given later;
    // the sender is passed beside it, since in a chat the two differ.
    const int64_t peer = MakePeerId(msg.ChatId, msg.UserId);
    WriteLog(QStringLiteral("Notify: message %1 of %2").arg(msg.Id).arg(peer));
    if (Areas.Toasts)
        Areas.Toasts->ShowMessage(peer, msg.UserId,
                                  GetMsgPreview(msg.Body, msg.ActionText, msg.Flags, false));
}

// A message waiting to be sent is read from the queue table by its local id. As in NewMessage the
// view comes last, since it may take the record.
void TfrmVelto::MessageQueued(int64_t localId)
{
    std::unique_ptr<TMessageVK> msg = ReadMessage(localId, TBaseSQL::kTableQueue);
    if (!msg)
        return;
    if (Areas.Dialogs)
        Areas.Dialogs->AddQueuedMessage(*msg);
    if (Areas.Viewer)
        Areas.Viewer->AddQueuedMessage(msg);
}

void TfrmVelto::QueueSticker(int32_t stickerId)
{
    const int64_t peer = OpenPeer();
    // No conversation open: there is nobody to send it to.
    if (stickerId < 0 || peer == 0 || !ClientVK || !ClientVK->SendQueue)
        return;
    const int64_t localId = ClientVK->SendQueue->AddSticker(peer, stickerId);
    // MsgPeer carries the local id here, not a peer. It is set before AM_MESSAGEQUEUED goes out,
    // because the message itself carries only 0.
    VeltoWork.MsgPeer = localId;
    // A zero id means that nothing was queued, so nothing is announced.
    if (localId != 0)
        SendToMainWnd(AM_MESSAGEQUEUED, 0);
}

// The sent message is read under its new msgId from the message table, while localId goes along so
// that the list and the view can find the row they showed for it until now.
void TfrmVelto::MessageSent(int64_t localId, int64_t peerId, int64_t msgId)
{
    TMessageVK msg;
    if (!BaseSQL || !BaseSQL->GetMessage(msgId, msg, true, true, TBaseSQL::kTableMessages))
        return;
    // The list reports through this whether the message has already been read; without a list it
    // stays false and the stored flag stands.
    bool read = false;
    if (Areas.Dialogs)
        Areas.Dialogs->ConfirmSentMessage(localId, peerId, msg, read);
    // The unread flag goes from the record and the store before the view sees the message, so that
    // all agree. Flags of kMsgUnread and kMsgOutgoing together leave just kMsgOutgoing in the
    // record.
    if (read && (msg.Flags & kMsgUnread) != 0) {
        msg.Flags &= ~kMsgUnread;
        BaseSQL->ChangeMessageFlags(msg.Id, kMsgUnread, true, TBaseSQL::kTableMessages);
    }
    if (Areas.Viewer)
        Areas.Viewer->ConfirmSentMessage(localId, peerId, msg);
}

// A message that failed has no id from the service, so it is still looked up in the queue table by
// localId. When it is gone from there, nothing is updated.
void TfrmVelto::SendFailed(int64_t localId, int64_t peerId)
{
    TMessageVK msg;
    if (!BaseSQL || !BaseSQL->GetMessage(localId, msg, false, false, TBaseSQL::kTableQueue))
        return;
    if (Areas.Dialogs)
        Areas.Dialogs->UpdateFailedMessage(localId, peerId, msg);
    if (Areas.Viewer)
        Areas.Viewer->UpdateFailedMessage(localId, peerId, msg);
}

void TfrmVelto::MessageRefreshed(int64_t msgId)
{
    std::unique_ptr<TMessageVK> msg = ReadMessage(msgId, TBaseSQL::kTableMessages);
    if (!msg)
        return;
    // Posted after the read, because the read is what queues the missing names, users and previews
    // that these commands fetch.
    PostToHostWnd(AC_FETCHNAMECASES, 0);
    PostToHostWnd(AC_FETCHUSERS, 0);
    PostToHostWnd(AC_FETCHPREVIEWS, 0);
    if (Areas.Dialogs)
        Areas.Dialogs->ReplaceMessage(*msg);
    // Last, as the view may take the record out of msg.
    if (Areas.Viewer)
        Areas.Viewer->ReplaceMessage(msg);
}

// The record is read only to learn its conversation; the list is then asked to show the newest
// message of that conversation, which need not be this one.
void TfrmVelto::MessageRestored(int64_t msgId)
{
    TMessageVK msg;
    if (!BaseSQL || !BaseSQL->GetMessage(msgId, msg, false, false, TBaseSQL::kTableMessages))
        return;
    if (Areas.Dialogs)
        Areas.Dialogs->ShowNewestOf(MakePeerId(msg.ChatId, msg.UserId));
}

void TfrmVelto::FlagsChanged(int64_t msgId, uint32_t flags)
{
    // A message that was deleted or marked as spam is first dropped from the forwards picked for
    // sending; the areas then get the flags as they came.
    if (IsDeletedOrSpam(flags) && Exchanger && Exchanger->AttachMan)
        Exchanger->AttachMan->RemoveForwardedMessage(msgId);
    if (Areas.Dialogs)
        Areas.Dialogs->UpdateMessageFlags(msgId, flags);
    if (Areas.Viewer)
        Areas.Viewer->UpdateMessageFlags(msgId, flags);
}

// Passes the read position to the areas and writes nothing to the store itself;
// MarkConversationRead does that before it calls this. Here outgoing tells whose messages were
// read: only the reading of incoming ones takes back toasts.
void TfrmVelto::MessagesRead(int64_t peerId, int64_t upTo, bool outgoing)
{
    if (Areas.Dialogs)
        Areas.Dialogs->MarkRead(peerId, upTo, outgoing);
    if (Areas.Viewer)
        Areas.Viewer->MarkRead(peerId, upTo, outgoing);
    // Reading a conversation anywhere takes back its notification.
    if (MsgToastsOn() && !outgoing && Areas.Toasts)
        Areas.Toasts->RemoveToastsOf(peerId);
}

void TfrmVelto::MarkConversationRead(int64_t peerId, int64_t upTo)
{
    // The marks for the service are kept with the read flags, in one transaction: a store that
    // shows the messages read also holds the marks that tell the service so.
    if (BaseSQL) {
        BaseSQL->InOneTransaction([&] {
            BaseSQL->ReadUpTo(peerId, upTo, false);
            if (Exchanger)
                Exchanger->KeepReadMarks(peerId);
            return true;
        });
    }
    // The areas are told once the store has been updated, and also when there is no store, so the
    // screen follows in either case.
    MessagesRead(peerId, upTo, false);
}

// Makes peerId the open conversation, or closes the open one when it is 0. The areas are told in
// both cases, so that they also let go of the old conversation.
void TfrmVelto::OpenConversation(int64_t peerId)
{
    if (VeltoWork.MsgBoxKind == 1) {
        // The forwards picked without a conversation go to this one.
        if (Exchanger && Exchanger->AttachMan)
            Exchanger->AttachMan->ForwardToPeer(peerId);
        SendToMainWnd(AM_CLOSEMSGBOX, 0);
    }
    // The panel is raised only when it was hidden; moving from one conversation to another leaves
    // the stacking as it is.
    if (peerId == 0) {
        PanelContChat->hide();
    } else if (!PanelContChat->isVisible()) {
        PanelContChat->show();
        PanelContChat->raise();
    }
    // The header holds the open conversation: it must have the new one before the rest read it.
    if (Areas.DlgInfo)
        Areas.DlgInfo->SetPeer(peerId, false);
    if (Areas.Viewer)
        Areas.Viewer->ConversationChanged();
    if (Areas.Editor)
        Areas.Editor->ConversationChanged();
    if (Areas.AttachHelper)
        Areas.AttachHelper->ConversationChanged();
    // The toasts of a conversation go as soon as it is opened, without waiting for its messages to
    // be marked read.
    if (MsgToastsOn() && peerId != 0 && Areas.Toasts)
        Areas.Toasts->RemoveToastsOf(peerId);
}

// Acts on reason 1 only. Kind 1 opens the toast's conversation and brings the window up, kind 0
// just brings the window up, and other kinds do nothing.
void TfrmVelto::ToastClicked(const TToastInfo &info)
{
    if (VeltoWork.Closing || info.Reason != 1)
        return;
    // Taken before anything is opened, so that the steps below cannot change the answer.
    const bool foreground = VeltoWork.IsMainWndForeground && VeltoWork.IsMainWndForeground();
    if (info.Kind == 1) {
        if (!VeltoWork.SessionReady)
            return;
        // The box is cancelled before the conversation changes: OpenConversation takes a peer
        // opened while MsgBoxKind is 1 as the target of the picked forwards.
        if (Areas.MsgBox)
            Areas.MsgBox->Cancel();
        // The list may have no row of it yet (its page has not come, or the row went): the
        // conversation opens all the same, as one the search found.
        if (info.PeerId != OpenPeer())
            OpenSearchResult(info.PeerId);
        if (!foreground)
            PostToMainWnd(AM_SHOWMAINWINDOW, 0);
    } else if (info.Kind == 0) {
        if (!foreground)
            PostToMainWnd(AM_SHOWMAINWINDOW, 0);
    }
}

// Kinds 8 and 9 are handled here; another kind goes to both the list and the view, or to neither
// while one of them is missing.
void TfrmVelto::MsgBoxConfirmed(int32_t kind)
{
    if (kind == 8) {
        SendToHostWnd(AC_SWITCHACCOUNT, VeltoWork.MsgBoxChecked ? 1 : 0);
    } else if (kind == 9) {
        // VK writes a community as a negative owner id, hence the minus before kProgramCommunityId
        // in the photo attached to the post.
        if (ReadyToChange())
            TMethodsVK::WallPost(GetRecommendText(true),
                                 QStringLiteral("photo") + MediaIdStr(-kProgramCommunityId,
                                                                      kProgramCommunityPhotoId,
                                                                      QString()));
    } else if (Areas.Dialogs && Areas.Viewer) {
        Areas.Dialogs->MsgBoxConfirmed(kind);
        Areas.Viewer->MsgBoxConfirmed(kind);
    }
}

void TfrmVelto::ShowPicker(bool below)
{
    if (!Areas.Smiles)
        return;
    // The picker is placed against the button in screen coordinates: a 24 by 24 button whose
    // corner maps to (500, 700) gives the rectangle (500, 700, 24, 24).
    const QPoint origin = BtnSmile->mapToGlobal(QPoint(0, 0));
    Areas.Smiles->ShowAt(QRect(origin, BtnSmile->size()), below);
}

void TfrmVelto::HidePicker()
{
    if (Areas.Smiles)
        Areas.Smiles->Hide();
}

void TfrmVelto::ShowAttachStrip()
{
    if (!Areas.AttachHelper)
        return;
    // The strip belongs to the conversation panel, so it is not brought up while that panel is
    // hidden.
    if (PanelContChat->isVisible() && Areas.Viewer) {
        Areas.AttachHelper->StartAnimation();
        if (!PanelAttacher->isVisible()) {
            // Asked before the strip appears, as its arrival can change the answer. Only a view
            // that stood at its end is scrolled down again; a reader further up is not moved.
            const bool atBottom = Areas.Viewer->IsAtBottom();
            // Both are bottom-aligned: a top below the composer puts the strip under it.
            PanelAttacher->move(PanelAttacher->x(), PanelEditor->geometry().bottom() + 1);
            // The strip's top is now one row past the composer: QRect::bottom() is top + height -
            // 1, so a composer at 600 with height 40 ends at 639 and the strip starts at 640.
            PanelAttacher->show();
            if (atBottom)
                Areas.Viewer->ScrollToBottom();
        }
    }
    // Last in every case: it hides the strip again itself when nothing is pending.
    Areas.AttachHelper->UpdateStrip();
}

// The panel is hidden even without the helper; the animation is stopped so that it does not run on
// for a strip nobody sees.
void TfrmVelto::HideAttachStrip()
{
    PanelAttacher->hide();
    if (Areas.AttachHelper)
        Areas.AttachHelper->StopAnimation();
}

// The mark is filed under the user and names the conversation in which the typing goes on.
// NewMessage takes it back with StopTyping when a message of that user comes.
void TfrmVelto::UserTyping(int64_t userId, int64_t chatId)
{
    if (Exchanger && Exchanger->UserCache) {
        TTypingInfo info;
        info.Peer = MakePeerId(chatId, userId);
        info.Count = 10;
        Exchanger->UserCache->SetTyping(userId, info);
    }
    // The event brings no time, so 0 is passed where NewMessage gives the message's date.
    if (BaseSQL)
        BaseSQL->SetLastActivity(userId, 0);
}

// Goes through the list instead of calling OpenConversation directly; without a list nothing
// opens.
void TfrmVelto::OpenSearchResult(int64_t peerId)
{
    if (Areas.Dialogs)
        Areas.Dialogs->OpenDialog(peerId);
}

// ---- calls passed on ----

void TfrmVelto::AccountReady()
{
    if (Areas.Settings)
        Areas.Settings->UpdateSwitchButton();
    UpdateTitle();
}

void TfrmVelto::AppInfoArrived(int64_t appId)
{
    if (Areas.DlgInfo)
        Areas.DlgInfo->AppInfoLoaded(appId);
}

void TfrmVelto::AuthAnswer(int32_t tag, const QByteArray &body, const QString &url,
                           const QString &contentType, const QString &errorText)
{
    if (Areas.AuthHelper)
        Areas.AuthHelper->HandleAuthReply(tag, body, url, contentType, errorText);
}

void TfrmVelto::ResetLoginPage()
{
    if (Areas.AuthHelper)
        Areas.AuthHelper->ResetLoginPage();
}

void TfrmVelto::ValidatePhoneAnswer(bool failed)
{
    if (Areas.AuthHelper)
        Areas.AuthHelper->HandleValidatePhone(failed);
}

void TfrmVelto::DialogCleared(int64_t peerId)
{
    if (Areas.Dialogs)
        Areas.Dialogs->RemoveDialog(peerId);
}

void TfrmVelto::DialogChecked(int64_t peerId)
{
    if (Areas.Dialogs)
        Areas.Dialogs->ShowNewestOf(peerId);
    // ShowNewerStored takes no peer, so the test that the checked conversation is the open one has
    // to be made here.
    if (Areas.Viewer && peerId == OpenPeer())
        Areas.Viewer->ShowNewerStored();
}

void TfrmVelto::DialogsPageArrived()
{
    if (Areas.Dialogs)
        Areas.Dialogs->LoadMoreDialogs();
    // A page covers many conversations, and the open one may be among them, so the view looks for
    // newer messages without a test of the peer.
    if (Areas.Viewer)
        Areas.Viewer->ShowNewerStored();
    SignUnnamedAuthors();
}

void TfrmVelto::DialogsPageGivenUp()
{
    if (Areas.Dialogs)
        Areas.Dialogs->PageGivenUp();
}

bool TfrmVelto::DialogsLoaded() const
{
    // Without a list nothing waits for the first page.
    return !Areas.Dialogs || Areas.Dialogs->IsLoaded();
}

void TfrmVelto::ReloadDialogs()
{
    if (Areas.Dialogs)
        Areas.Dialogs->Reload();
}

void TfrmVelto::StartFromTheTop()
{
    // The list's page is asked for first: a history stored before it came would make the list
    // page on from that one conversation instead of the top.
    if (Areas.Dialogs)
        Areas.Dialogs->Reload();
    if (Areas.Viewer)
        Areas.Viewer->LoadConversation();
}

void TfrmVelto::FileDownloaded(int32_t tag, const QString &filePath, const TFileVerInfo &info,
                               bool failed)
{
    // Only tag 1 is the updater's installer; a failure is passed on too, so that the updater
    // learns of it.
    if (tag == 1 && Areas.Updater)
        Areas.Updater->InstallerDownloaded(filePath, info, failed);
}

void TfrmVelto::HistoryArrived(int64_t peerId)
{
    // Older messages stored may be unread ones the row did not count.
    if (Areas.Dialogs)
        Areas.Dialogs->ReloadDialog(peerId);
    // The peer goes along because history can arrive for a conversation that is no longer the open
    // one.
    if (Areas.Viewer)
        Areas.Viewer->LoadMoreMessages(peerId);
}

void TfrmVelto::HistoryGivenUp(int64_t peerId)
{
    if (Areas.Viewer)
        Areas.Viewer->HistoryGivenUp(peerId);
}

void TfrmVelto::ImageDownloaded(int32_t tag, const QString &path, int64_t msgId)
{
    // Tags 2 and 3 are pictures for the login, which gets the path; tag 4 is a message preview,
    // for which the view gets only the message id.
    if ((tag == 2 || tag == 3) && Areas.AuthHelper)
        Areas.AuthHelper->PictureLoaded(tag, path);
    else if (tag == 4 && Areas.Viewer)
        Areas.Viewer->PreviewLoaded(4, msgId);
}

void TfrmVelto::PhotoLoaded(const QString &url, int64_t photoId, Bitmap *bitmap)
{
    if (Areas.PhotoViewer)
        Areas.PhotoViewer->PhotoLoaded(url, photoId, bitmap);
}

void TfrmVelto::PeerInfoArrived(int64_t peerId)
{
    if (Areas.DlgInfo)
        Areas.DlgInfo->ChatInfoLoaded(peerId);
    // The peer is the same, but what is known of it has changed, so both areas are told as if the
    // conversation had just been opened.
    if (Areas.Editor)
        Areas.Editor->ConversationChanged();
    if (Areas.AttachHelper)
        Areas.AttachHelper->ConversationChanged();
    SignUnnamedAuthors();
}

// Neither area is given single changes here: both load afresh, the list first as in
// StartFromTheTop.
void TfrmVelto::LongPollHistoryApplied()
{
    if (Areas.Dialogs)
        Areas.Dialogs->Reload();
    if (Areas.Viewer)
        Areas.Viewer->LoadConversation();
}

void TfrmVelto::NamesArrived()
{
    // Action texts can have names worked into them, so they are made anew; a repaint, as in
    // UsersArrived, would show the old ones.
    if (Areas.Dialogs)
        Areas.Dialogs->UpdateActionTexts();
    if (Areas.Viewer)
        Areas.Viewer->UpdateActionTexts();
}

void TfrmVelto::UsersArrived()
{
    if (Areas.Dialogs)
        Areas.Dialogs->Repaint();
    SignUnnamedAuthors();
}

void TfrmVelto::PeersInfoArrived()
{
    RepaintLists();
    SignUnnamedAuthors();
}

// The view's own call for its authors is not the only road a user's name comes by: a refused
// or given-up call leaves "..." that the list's pages, a chat's members or a profile may name.
void TfrmVelto::SignUnnamedAuthors()
{
    if (Areas.Viewer)
        Areas.Viewer->RcvdUsers();
}

void TfrmVelto::PeersInfoGivenUp(const std::vector<int64_t> &peers)
{
    if (Areas.Dialogs)
        Areas.Dialogs->PeersInfoGivenUp(peers);
}

void TfrmVelto::RepaintLists()
{
    if (Areas.Dialogs)
        Areas.Dialogs->Repaint();
    if (Areas.DlgInfo)
        Areas.DlgInfo->Repaint();
}

void TfrmVelto::VersionInfoArrived(const TVerInfo &info)
{
    if (Areas.Updater)
        Areas.Updater->VersionReceived(info);
}

void TfrmVelto::SearchResultsArrived(const TSomeIdList *list, int32_t searchTag, bool failed)
{
    // The cast keeps the bits of the tag: -1 becomes 4294967295, so a tag that began as unsigned
    // comes back unchanged.
    if (Areas.Finder)
        Areas.Finder->ResultsReceived(list, uint32_t(searchTag), false, failed);
}

void TfrmVelto::UserWentOnline(int64_t userId)
{
    if (Areas.Dialogs)
        Areas.Dialogs->UserWentOnline(userId);
    if (Areas.DlgInfo)
        Areas.DlgInfo->UserWentOnline(userId);
    if (Areas.Finder)
        Areas.Finder->UserWentOnline(userId);
}

void TfrmVelto::UserWentOffline(int64_t userId)
{
    if (Areas.Dialogs)
        Areas.Dialogs->UserWentOffline(userId);
    if (Areas.DlgInfo)
        Areas.DlgInfo->UserWentOffline(userId);
    if (Areas.Finder)
        Areas.Finder->UserWentOffline(userId);
}

void TfrmVelto::RequestPresence()
{
    if (Areas.DlgInfo)
        Areas.DlgInfo->RequestMembers(false);
    if (Areas.Dialogs)
        Areas.Dialogs->RequestUsers(false);
    // Last, so that the requests the header and the list have just made can go out with the flush.
    if (Exchanger)
        Exchanger->FlushOnlineRequests(true);
}

void TfrmVelto::ResetViews()
{
    if (Areas.Dialogs)
        Areas.Dialogs->Reset();
    if (Areas.Viewer)
        Areas.Viewer->Reset();
    // A toast left open could still be clicked and ask for a conversation that the reset views
    // have dropped.
    if (Areas.Toasts)
        Areas.Toasts->CloseAll();
    ApplyTrayOptions();
}

void TfrmVelto::TypingAnswered()
{
    if (Areas.Editor)
        Areas.Editor->AllowTypingNotify();
}

void TfrmVelto::ShowAlertText(const QString &text, bool force)
{
    if (Areas.Viewer)
        Areas.Viewer->ShowOverlayText(text, force);
}

void TfrmVelto::CollapseSearchIfOutside(QObject *target)
{
    if (Areas.Finder)
        Areas.Finder->CollapseSearchIfOutside(target);
}

// ---- the areas' share of the periodic jobs ----

void TfrmVelto::MinuteJob()
{
    // Repainting goes on without a session; only the request for previews waits for one.
    RepaintLists();
    if (VeltoWork.SessionReady && Areas.Viewer)
        Areas.Viewer->RequestMissingPreviews();
}

// Asks the same two areas as RequestPresence, but with true and without the flush, and not at all
// before the session is ready.
void TfrmVelto::FiveMinuteJob()
{
    if (!VeltoWork.SessionReady)
        return;
    if (Areas.DlgInfo)
        Areas.DlgInfo->RequestMembers(true);
    if (Areas.Dialogs)
        Areas.Dialogs->RequestUsers(true);
}

void TfrmVelto::TenMinuteJob()
{
    // A turn that falls before the session is ready is skipped, not made up later.
    if (VeltoWork.SessionReady && Areas.Updater)
        Areas.Updater->CheckForUpdate();
}

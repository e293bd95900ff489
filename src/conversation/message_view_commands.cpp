/*
 * Carries out the commands a user gives on messages: what the menu offers, copying, deleting,
 * forwarding, replying, restoring, sending again and the header's buttons. Each command starts
 * from ids, finds their rows, checks the message flags and hands the work to the clipboard, the
 * send queue, the Exchanger or the main window. Deleting takes two steps: DeleteMessages gathers
 * the ids and asks for a box of kind 4, and MsgBoxConfirmed does the work once that kind comes
 * back. VeltoWork carries the texts and peers that go with messages to the main window, so it is
 * filled before they are sent.
 */
#include "conversation/message_view.h"

#include "client/attach_man.h"
#include "client/client_vk.h"
#include "client/exchanger.h"
#include "client/methods_vk.h"
#include "client/send_queue.h"
#include "conversation/change_gate.h"
#include "foundation/lang_strings.h"
#include "foundation/message_bus.h"
#include "foundation/message_ops.h"
#include "foundation/text_utils.h"
#include "foundation/vk_constants.h"
#include "foundation/work_record.h"
#include "platform/clipboard.h"

namespace
{

// Forwarding and replying share this test: a service row (kMsgHasAction) and a deleted or spam
// message are refused.
bool Forwardable(uint32_t flags)
{
    return !IsDeletedOrSpam(flags) && !(flags & kMsgHasAction);
}

} // namespace

// The id itself tells which lookup applies. The row may be gone by now, so callers put the result
// through IsMessageRow before touching its record.
TVirtualNode *TViewerHelper::RowOfId(int64_t id) const
{
    return IsLocalMsgId(id) ? FindRowByLocalId(id) : FindRowById(id);
}

// The flags start at 1 and are only ever cleared, so with several ids a flag survives when none of
// the rows found objects. For one ordinary message in an active chat, with no rows selected, 0
// goes for the count, 5 because it isn't deleted and 7 because it hasn't failed, which leaves 1,
// 2, 3, 4 and 6.
std::array<uint8_t, 8> TViewerHelper::GetMenuState(const TSomeIdList &ids) const
{
    std::array<uint8_t, 8> f;
    f.fill(1);
    if (ids.Count() < 2)
        f[0] = 0;
    else
        f[5] = 0;
    if (ids.Count() > 1 || SelectedRowCount() > 0)
        f[6] = 0;
    if (IsChatInactive())
        f[2] = 0;
    for (const TSomeIdRec &id : ids) {
        TVirtualNode *row = RowOfId(id.Id);
        if (!IsMessageRow(row))
            continue;
        const uint32_t flags = Rec(row)->Msg->Flags;
        auto clear = [&f](std::initializer_list<int> items) {
            for (int i : items)
                f[size_t(i)] = 0;
        };
        if (flags & kMsgHasAction)
            clear({2, 3, 4, 5, 6, 7});
        // Flag 5 needs a deleted message and flag 7 below a failed one, so in a mixed choice a
        // single row of the other sort is enough to clear them.
        if (flags & kMsgDeleted)
            clear({1, 2, 3, 4, 6, 7});
        else
            clear({5});
        if (flags & kMsgSpam)
            clear({1, 2, 3, 4, 5, 6, 7});
        if (flags & kMsgFailed)
            clear({2, 3, 6});
        else
            clear({7});
        if (flags & kMsgQueueBusy)
            clear({2, 3, 4, 6});
    }
    return f;
}

// ---- copying ----

void TViewerHelper::CopyMessages(const TSomeIdList &ids, bool withHeader)
{
    QString text;
    for (const TSomeIdRec &id : ids) {
        TVirtualNode *row = RowOfId(id.Id);
        if (IsMessageRow(row))
            text += MessageToText(*Rec(row)->Msg, withHeader);
    }
    CopyTextToClipboard(text.trimmed());
}

bool TViewerHelper::CopySelectedText()
{
    QStringList parts;
    bool any = false;
    // The walk goes from the top row down, so the pieces come out in the order they are read,
    // whichever way the mouse was dragged.
    for (TVirtualNode *n = List_->GetFirst(); n != nullptr; n = List_->GetNext(n)) {
        if (!IsMessageRow(n) || !HasSelection(*Rec(n)->Msg))
            continue;
        any = true;
        parts.append(GetSelectedText(*Rec(n)->Msg));
    }
    // Nothing selected leaves the user's clipboard as it was.
    if (any)
        CopyTextToClipboard(parts.join(QStringLiteral("\r\n")));
    return any;
}

// ---- deleting ----

void TViewerHelper::DeleteMessages(const TSomeIdList &ids)
{
    if (ids.Count() == 0)
        return;
    VeltoWork.MsgBoxText = LangText(ids.Count() == 1 ? 235 : 236);
    // Both lists are emptied first: ids left from a box that was not confirmed would otherwise be
    // deleted along with this choice.
    QueuedToDelete.Clear();
    if (Exchanger != nullptr)
        Exchanger->ClearDeleteRequests();
    bool taken = false;
    for (const TSomeIdRec &id : ids) {
        TVirtualNode *row = RowOfId(id.Id);
        if (!IsMessageRow(row))
            continue;
        const TMessageVK &m = *Rec(row)->Msg;
        // Queued messages are deleted locally and go to a list of their own; the rest become
        // requests to the service. Messages already deleted or marked as spam are passed over, and
        // when nothing was taken no box is shown.
        if (m.Flags & kMsgLocal) {
            QueuedToDelete.AddUnique(m.Id);
            taken = true;
        } else if (!IsDeletedOrSpam(m.Flags) && Exchanger != nullptr) {
            Exchanger->AddDeleteRequest(m.Id);
            taken = true;
        }
    }
    if (taken)
        SendToMainWnd(AM_SHOWMSGBOX, 4);
}

void TViewerHelper::MsgBoxConfirmed(int32_t kind)
{
    if (kind != 4)
        return;
    ClearRowSelection();
    DeleteQueuedMessages();
    // Messages still waiting to be sent are gone with the local deletion; only the service's own
    // need a session.
    if (Exchanger != nullptr && Exchanger->DeleteIds.Count() > 0 && ReadyToChange())
        Exchanger->FlushDeleteRequests();
}

void TViewerHelper::DeleteQueuedMessages()
{
    List_->BeginUpdate();
    for (const TSomeIdRec &id : QueuedToDelete) {
        if (ClientVK != nullptr && ClientVK->SendQueue)
            ClientVK->SendQueue->DeleteMessage(id.Id);
        // The send queue has been told by now even if the row is gone, so a missing row only skips
        // the work on the view.
        TVirtualNode *row = FindRowByLocalId(id.Id);
        if (row == nullptr)
            continue;
        // The day is read before DeleteNode, because the row owns its message and takes it along.
        // If that was the day's last row, the date row goes too.
        const TDateTime day = DayOf(Rec(row)->Msg->Date);
        List_->DeleteNode(row);
        if (CountRowsOfDay(day) == 0)
            DeleteDateRow(day);
    }
    QueuedToDelete.Clear();
    List_->EndUpdate();
    VeltoWork.MsgPeer = OpenPeer();
    SendToMainWnd(AM_RELOADDIALOG, 0);
}

// ---- forwarding and replying ----

void TViewerHelper::ForwardMessages(const TSomeIdList &ids)
{
    bool added = false;
    for (const TSomeIdRec &id : ids) {
        TVirtualNode *row = FindRowById(id.Id);
        // Peer 0 is passed in place of a conversation, where ReplyWithMessages names the open one.
        if (IsMessageRow(row) && Forwardable(Rec(row)->Msg->Flags) && Exchanger != nullptr &&
            Exchanger->AttachMan && Exchanger->AttachMan->AddForward(0, id.Id))
            added = true;
    }
    ClearRowSelection();
    if (added) {
        VeltoWork.MsgBoxText = LangText(241);
        SendToMainWnd(AM_SHOWMSGBOX, 1);
    }
}

void TViewerHelper::ReplyWithMessages(const TSomeIdList &ids)
{
    const int64_t peer = OpenPeer();
    // Nothing may wait for a conversation that isn't there.
    if (peer == 0 || Exchanger == nullptr || !Exchanger->AttachMan)
        return;
    for (const TSomeIdRec &id : ids) {
        TVirtualNode *row = FindRowById(id.Id);
        if (!IsMessageRow(row) || !Forwardable(Rec(row)->Msg->Flags))
            continue;
        // The first refusal ends the loop; messages added before it stay attached.
        if (!Exchanger->AttachMan->AddForward(peer, id.Id))
            break;
    }
    ClearRowSelection();
    // The test asks about the conversation and not about this call, so the attacher can be shown
    // even when no message was added just now.
    if (Exchanger->AttachMan->HasPeer(peer)) {
        SendToMainWnd(AM_SHOWATTACHER, 0);
        SendToMainWnd(AM_FOCUSEDITOR, 0);
    }
}

void TViewerHelper::ReplyToLastMessage()
{
    const int64_t peer = OpenPeer();
    if (peer == 0 || Exchanger == nullptr || !Exchanger->AttachMan)
        return;
    // Searches upwards from the newest row. The first message that qualifies settles the matter:
    // if it is already attached or is refused, the search stops there and no older one is taken
    // instead.
    for (TVirtualNode *n = List_->GetLast(); n != nullptr; n = List_->GetPrevious(n)) {
        if (!IsMessageRow(n))
            continue;
        const TMessageVK &m = *Rec(n)->Msg;
        if (!Forwardable(m.Flags) || (m.Flags & kMsgLocal))
            continue;
        if (Exchanger->AttachMan->IsForwarded(peer, m.Id))
            return;
        if (Exchanger->AttachMan->AddForward(peer, m.Id) && Exchanger->AttachMan->HasPeer(peer)) {
            SendToMainWnd(AM_SHOWATTACHER, 0);
            SendToMainWnd(AM_FOCUSEDITOR, 0);
            FlashRow(FindRowById(m.Id));
        }
        return;
    }
}

// ---- restoring and re-sending ----

void TViewerHelper::RestoreMessage(const TSomeIdList &ids)
{
    if (ids.Count() != 1)
        return;
    // ReadyToChange is asked last, so it is reached only for a row that can really be restored.
    TVirtualNode *row = FindRowById(ids[0].Id);
    if (IsMessageRow(row) && IsDeletedOrSpam(Rec(row)->Msg->Flags) && ReadyToChange())
        TMethodsVK::MessagesRestore(ids[0].Id);
}

void TViewerHelper::ResendMessages(const TSomeIdList &ids)
{
    for (const TSomeIdRec &id : ids) {
        TVirtualNode *row = FindRowByLocalId(id.Id);
        if (!IsMessageRow(row) || !(Rec(row)->Msg->Flags & kMsgFailed))
            continue;
        // With the failed mark gone, a second call for the same row skips it, and while the busy
        // mark stands GetMenuState clears flags 2, 3, 4 and 6.
        Rec(row)->Msg->Flags = (Rec(row)->Msg->Flags & ~uint32_t(kMsgFailed)) | kMsgQueueBusy;
        Rec(row)->SentAgain = true;
        List_->InvalidateNode(row);
        if (ClientVK != nullptr && ClientVK->SendQueue)
            ClientVK->SendQueue->Resend(id.Id);
        // VeltoWork holds one id at a time, so it is filled and sent within the loop, once for
        // each message.
        VeltoWork.MsgParam = id.Id;
        VeltoWork.MsgPeer = OpenPeer();
        SendToMainWnd(AM_MESSAGERESENT, 0);
    }
}

// ---- the header's buttons ----

void TViewerHelper::ExecuteHeaderCommand(int32_t command)
{
    // The ids are copied out before the command runs, since replying and forwarding clear the row
    // selection. Deleting keeps the selection until the box is confirmed.
    TSomeIdList ids;
    CollectSelectedIds(ids);
    switch (command) {
    case 1:
        OpenPeerWebPage();
        break;
    case 2:
        ClearRowSelection();
        break;
    case 3:
        DeleteMessages(ids);
        break;
    case 4:
        ReplyWithMessages(ids);
        break;
    case 5:
        ForwardMessages(ids);
        break;
    default:
        break;
    }
}

// The kind of peer picks the form of the address. Group peers are negative, so the sign is turned:
// -15 gives club15, while a user 15 falls through to id15.
void TViewerHelper::OpenPeerWebPage()
{
    const int64_t p = OpenPeer();
    if (p == 0)
        return;
    QString path;
    if (IsChatPeer(p))
        path = QStringLiteral("im?sel=c") + QString::number(PeerIdToChatId(p));
    else if (IsEmailPeer(p))
        path = QStringLiteral("im?sel=e") + QString::number(EmailPeerToId(p));
    else if (IsGroupPeer(p))
        path = QStringLiteral("club") + QString::number(-p);
    else
        path = QStringLiteral("id") + QString::number(p);
    OpenLink(QLatin1StringView(kSiteRoot) + path);
}

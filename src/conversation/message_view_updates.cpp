/*
 * Keeps the rows of the open conversation in step with its messages: arrivals, queued sends and
 * their confirmation, flag changes, read marks, and names, avatars and previews that load late. A
 * queued message is found by its local id; once confirmed, its row takes over a copy of the
 * service's message and moves if its time calls for another place. Date rows are shared by the
 * messages of a day, so each move also repairs the date rows at the old and the new place. Changes
 * that can alter a row's height keep the list at its bottom if it was there.
 */
#include "conversation/message_view.h"

#include "client/exchanger.h"
#include "foundation/message_bus.h"
#include "foundation/message_ops.h"
#include "foundation/misc_utils.h"
#include "foundation/timers.h"
#include "foundation/vk_constants.h"
#include "foundation/work_record.h"
#include "platform/desktop_input.h"
#include "render/avatars.h"
#include "store/base_sql.h"
#include "store/velto_opts.h"

namespace
{

bool ReadOnReplyOn()
{
    return VeltoOpts != nullptr && VeltoOpts->Opts.ReadOnReply.Value;
}

// MarkVisibleRead adds one step per pass and marks a row read once its dwell is above the limit.
// From 0 the passes give 200, 400, 600 and 800, and the fifth pass marks the row.
constexpr int32_t kDwellStep = 200;
constexpr int32_t kDwellLimit = 600;

// The order in which the store reads a conversation back: by date, then by id.
bool ComesBefore(const TMessageVK &a, const TMessageVK &b)
{
    return a.Date != b.Date ? a.Date < b.Date : a.Id < b.Id;
}

} // namespace

void TViewerHelper::ReinitKeepingBottom(TVirtualNode *row)
{
    // Asked before the row is set up again, because a change of its height can itself take the
    // list off its bottom.
    const bool atBottom = List_->IsAtBottom();
    List_->BeginUpdate();
    List_->ReinitNode(row);
    List_->EndUpdate();
    if (atBottom)
        List_->ScrollToBottom();
}

// ---- new, queued, confirmed and failed messages ----

bool TViewerHelper::AddNewMessage(std::unique_ptr<TMessageVK> &msg)
{
    // Every refusal comes before the move below, so after false the caller's message is untouched.
    // A message of another conversation is refused, and so is one whose id already has a row.
    if (msg == nullptr || MakePeerId(msg->ChatId, msg->UserId) != OpenPeer() || OpenPeer() == 0 ||
        FindRowById(msg->Id) != nullptr)
        return false;
    TVirtualNode *row = AddMessageRow(std::move(msg));
    // A message can come after one the service took later (its ids tell): its fetch was asked
    // again, or a send was answered first. It takes the place its time gives it, not the bottom.
    TVirtualNode *above = MessageRowAbove(row);
    // Local ids can't be compared with the service's, so queued rows are passed over and the
    // nearest sent row decides. With 7 and 9 shown, an arriving 8 finds 9 above it and is moved; a
    // 10 stays at the bottom.
    while (above != nullptr && (Rec(above)->Msg->Flags & kMsgLocal) != 0)
        above = MessageRowAbove(above);
    if (above != nullptr && Rec(row)->Msg->Id < Rec(above)->Msg->Id)
        PlaceByItsTime(row, DayOf(Rec(row)->Msg->Date));
    return true;
}

bool TViewerHelper::AddQueuedMessage(std::unique_ptr<TMessageVK> &msg)
{
    if (msg == nullptr || MakePeerId(msg->ChatId, msg->UserId) != OpenPeer() || OpenPeer() == 0 ||
        FindRowByLocalId(msg->Id) != nullptr)
        return false;
    AddMessageRow(std::move(msg));
    // With this option on, MarkVisibleRead returns at once unless forced, so sending a message is
    // what lets the marking run. The force lifts that one condition; the dwell of each row still
    // decides.
    if (ReadOnReplyOn())
        MarkVisibleRead(true);
    return true;
}

void TViewerHelper::ConfirmSentMessage(int64_t localId, int64_t peerId, const TMessageVK &msg)
{
    ConfirmQueued(localId, peerId, msg);
}

bool TViewerHelper::ConfirmQueued(int64_t localId, int64_t peerId, const TMessageVK &msg)
{
    if (peerId == 0 || peerId != OpenPeer())
        return false;
    // Posted before the row is looked up, so the previews are asked for even when no row carries
    // the local id.
    PostToHostWnd(AC_FETCHPREVIEWS, 0);
    return ReplaceQueuedMessage(localId, msg);
}

bool TViewerHelper::ReplaceQueuedMessage(int64_t localId, const TMessageVK &msg)
{
    TVirtualNode *row = FindRowByLocalId(localId);
    if (row == nullptr)
        return false;
    TViewerNodeRec *rec = Rec(row);
    // The row shows the message as the store holds it, as the conversation opened again shows
    // it: at the service's time, which for a message sent again is not when it was written, and
    // so in the place that time gives it among the messages that came meanwhile. A message sent
    // straight away stays the newest one the user sees, whatever the service's clock says.
    const TDateTime shownDay = DayOf(rec->Msg->Date);
    auto copy = std::make_unique<TMessageVK>();
    CopyMessage(msg, *copy);
    // Without its local flag the row counts as sent: SentRowBefore can now place other messages
    // after it, and MarkRead and the id checks no longer pass over it.
    copy->Flags &= ~uint32_t(kMsgLocal | kMsgQueueBusy | kMsgFailed);
    ClearMessage(*rec->Msg);
    rec->Msg = std::move(copy);
    // The mark is cleared before the move, so one confirmation of a message sent again moves its
    // row once.
    if (rec->SentAgain) {
        rec->SentAgain = false;
        PlaceByItsTime(row, shownDay);
        return true;
    }
    // The row keeps its place here, but the day may have turned. Written at 23:59 and dated 00:01
    // by the service, it needs a date row of the new day, and the old date row goes if its day has
    // no rows left.
    if (DayOf(msg.Date) != shownDay) {
        List_->BeginUpdate();
        PlaceUnderItsDay(row);
        if (CountRowsOfDay(shownDay) == 0)
            DeleteDateRow(shownDay);
        List_->EndUpdate();
    }
    ReinitKeepingBottom(row);
    return true;
}

// Passes over date rows and the loading row; null means that no message stands higher.
TVirtualNode *TViewerHelper::MessageRowAbove(TVirtualNode *row) const
{
    TVirtualNode *above = List_->GetPrevious(row);
    while (above != nullptr && !IsMessageRow(above))
        above = List_->GetPrevious(above);
    return above;
}

// Gives the lowest sent row that does not come later than this message, or null if all of them do.
// For a message of 10:05 among sent rows of 10:00, 10:03 and 10:07, the search passes 10:07 and
// stops at 10:03.
TVirtualNode *TViewerHelper::SentRowBefore(TVirtualNode *row) const
{
    // Queued messages wait at the bottom whatever their time, and messages that came while they
    // waited stand below them: the search goes up from the bottom through all of them.
    const TMessageVK &msg = *Rec(row)->Msg;
    for (TVirtualNode *n = List_->GetLast(); n != nullptr; n = List_->GetPrevious(n))
        if (n != row && IsMessageRow(n) && !(Rec(n)->Msg->Flags & kMsgLocal) &&
            !ComesBefore(msg, *Rec(n)->Msg))
            return n;
    return nullptr;
}

void TViewerHelper::PlaceUnderItsDay(TVirtualNode *row)
{
    // A date row made anew would no longer be the one hidden under the date chip.
    TVirtualNode *previous = List_->GetPrevious(row);
    if (previous != nullptr && Rec(previous)->Kind == kRowDate &&
        Rec(previous)->Day == DayOf(Rec(row)->Msg->Date))
        return;
    // The date of the message above tells whether a new day begins at this row. The first message
    // has nothing to be compared with.
    if (TVirtualNode *above = MessageRowAbove(row))
        EnsureDateRowAbove(row, Rec(above)->Msg->Date, false);
    else
        EnsureDateRowAbove(row, 0, true);
}

// The loading row can hold the topmost day itself instead of having a date row below it. That day
// becomes a real date row here, so that PlaceByItsTime can treat it like the others. Null means
// there was nothing to unfold, and FoldTopDateRow then does nothing.
TVirtualNode *TViewerHelper::UnfoldTopDateRow()
{
    TVirtualNode *loading = List_->GetFirst();
    if (loading == nullptr || Rec(loading)->Kind != kRowLoadMore || !Rec(loading)->RestoreAsDate)
        return nullptr;
    Rec(loading)->RestoreAsDate = false;
    TVirtualNode *date = List_->InsertNode(loading, TAttachMode::InsertAfter);
    Rec(date)->Kind = kRowDate;
    Rec(date)->Day = Rec(loading)->Day;
    List_->MeasureItemHeight(date);
    return loading;
}

// The day is read from the date row that now follows the loading row, as the move may have put
// another day on top. If the next row is not a date row, nothing is folded.
void TViewerHelper::FoldTopDateRow(TVirtualNode *loading)
{
    TVirtualNode *date = loading != nullptr ? List_->GetNext(loading) : nullptr;
    if (date == nullptr || Rec(date)->Kind != kRowDate)
        return;
    Rec(loading)->RestoreAsDate = true;
    Rec(loading)->Day = Rec(date)->Day;
    List_->DeleteNode(date);
    List_->InvalidateNode(loading);
}

// Moves a row to the place SentRowBefore finds and repairs the date rows around it. The row's
// message already has its new date, so the day it stood under comes in as formerDay. The date row
// at the old place is settled first, then the one at the new place, and the fold at the top comes
// last.
void TViewerHelper::PlaceByItsTime(TVirtualNode *row, TDateTime formerDay)
{
    const bool atBottom = List_->IsAtBottom();
    // Scrolled up, the rows in view stay where they are while rows above them come and go.
    TVirtualNode *anchor = atBottom ? nullptr : List_->GetNodeAt(0, 0);
    // The anchor has to survive the move: the row itself may be deleted and made anew, and date
    // rows may go. So it is the first other message row from the top of the view down.
    while (anchor != nullptr && (anchor == row || !IsMessageRow(anchor)))
        anchor = List_->GetNext(anchor);
    const int32_t anchorTop = List_->GetDisplayRect(anchor).top();

    List_->BeginUpdate();
    TVirtualNode *loading = UnfoldTopDateRow();
    TVirtualNode *above = List_->GetPrevious(row);
    // Only message rows are sure to outlive the changes of the date rows.
    TVirtualNode *below = List_->GetNext(row);
    if (!IsMessageRow(below))
        below = nullptr;
    TVirtualNode *after = SentRowBefore(row);
    // Message rows are compared, not direct neighbours, so a date row in between does not make a
    // right place look wrong.
    if (MessageRowAbove(row) != after) {
        // The loading row stays on top.
        if (after == nullptr && Rec(List_->GetFirst())->Kind == kRowLoadMore)
            after = List_->GetFirst();
        TVirtualNode *moved = after != nullptr
                                  ? List_->InsertNode(after, TAttachMode::InsertAfter)
                                  : List_->InsertNode(nullptr, TAttachMode::AddChildFirst);
        Rec(moved)->Flash = Rec(row)->Flash;
        // The new row takes the message over before the old node is deleted. From here on row must
        // mean the new node, since the steps below still use it.
        SetRowMessage(moved, std::move(Rec(row)->Msg));
        List_->DeleteNode(row);
        row = moved;
    } else {
        List_->ReinitNode(row);
    }
    List_->MeasureItemHeight(row);
    // The date row the message stood under heads the next message of that day, or goes.
    if (above != nullptr && Rec(above)->Kind == kRowDate && Rec(above)->Day == formerDay) {
        // If the only message of a day has left, the next row is not a message of that day and the
        // date row goes. If the row kept its place but changed its day, the message below may
        // still belong to the former day, and the date row is then asked for above that one.
        TVirtualNode *headed = List_->GetNext(above);
        if (!IsMessageRow(headed) || DayOf(Rec(headed)->Msg->Date) != formerDay) {
            if (below != nullptr && DayOf(Rec(below)->Msg->Date) == formerDay)
                EnsureDateRowAbove(below, 0, true);
            else
                List_->DeleteNode(above);
        }
    }
    PlaceUnderItsDay(row);
    // Comes after PlaceUnderItsDay, which may have put a new date row right below the loading row.
    FoldTopDateRow(loading);
    List_->EndUpdate();

    // Scrolled up, the offset is corrected by the distance the anchor went. If its top was at 40
    // and a date row 28 high came in above it, it is now at 68, and the offset changes by 40 - 68
    // = -28.
    if (atBottom)
        List_->ScrollToBottom();
    else if (anchor != nullptr)
        List_->SetOffsetY(List_->OffsetY() + anchorTop - List_->GetDisplayRect(anchor).top());
}

void TViewerHelper::UpdateFailedMessage(int64_t localId, int64_t peerId, const TMessageVK &msg)
{
    if (peerId == 0 || peerId != OpenPeer())
        return;
    TVirtualNode *row = FindRowByLocalId(localId);
    if (row == nullptr)
        return;
    // The flags alone are taken over, so the text and the place stay as they are and a repaint is
    // enough.
    Rec(row)->Msg->Flags = msg.Flags;
    List_->InvalidateNode(row);
}

bool TViewerHelper::ReplaceMessage(std::unique_ptr<TMessageVK> &msg)
{
    if (msg == nullptr)
        return false;
    TVirtualNode *row = IsLocalMsgId(msg->Id) ? FindRowByLocalId(msg->Id) : FindRowById(msg->Id);
    if (row == nullptr)
        return false;
    TViewerNodeRec *rec = Rec(row);
    // The new content keeps the date already shown, so the row stays right in its order and under
    // its date row without being moved.
    const int64_t shownDate = rec->Msg->Date;
    msg->Date = shownDate;
    SetRowMessage(row, std::move(msg));
    ReinitKeepingBottom(row);
    return true;
}

void TViewerHelper::UpdateMessageFlags(int64_t msgId, uint32_t flags)
{
    TVirtualNode *row = FindRowById(msgId);
    if (row == nullptr)
        return;
    TViewerNodeRec *rec = Rec(row);
    // The whole set is replaced, so the caller has to pass every flag the message keeps, not just
    // those that changed.
    rec->Msg->Flags = flags;
    if (IsDeletedOrSpam(flags)) {
        if (rec->Selected)
            ToggleRowSelection(row);
        if (msgId == OldestLoadedId_ && BaseSQL != nullptr) {
            // The cursor moves to the nearest newer message still shown as such: jumping to the
            // newest one would read rows already shown again and move their date row.
            const TFlagsFilter filter = MakeFlagsFilter(0, 0, kMsgDeleted | kMsgSpam);
            const int64_t next = BaseSQL->NeighbourMsgId(OpenPeer(), msgId, false, filter);
            // Zero means that no such neighbour was found, and the cursor then stays on this
            // message.
            OldestLoadedId_ = next != 0 ? next : msgId;
        }
    }
    ReinitKeepingBottom(row);
}

void TViewerHelper::MarkRead(int64_t peerId, int64_t upTo, bool outgoing)
{
    if (peerId == 0 || peerId != OpenPeer())
        return;
    for (TVirtualNode *n = List_->GetFirst(); n != nullptr; n = List_->GetNext(n)) {
        if (!IsMessageRow(n))
            continue;
        TMessageVK &m = *Rec(n)->Msg;
        // The limit is inclusive and counts for one direction. With upTo 50 and outgoing false,
        // the incoming messages 48 and 50 lose their unread flag, while 52 and the user's own stay
        // as they are.
        if (m.Id <= upTo && (m.Flags & kMsgUnread) && bool(m.Flags & kMsgOutgoing) == outgoing &&
            !(m.Flags & kMsgLocal)) {
            m.Flags &= ~uint32_t(kMsgUnread);
            List_->InvalidateNode(n);
        }
    }
}

// ---- read marking ----

void TViewerHelper::MarkVisibleRead(bool force)
{
    // Marking waits while the user can't be taken to be reading: idle, in another window, or with
    // a message box open. Holding Ctrl puts it off too. If no foreground callback is set, the
    // window counts as being in the background.
    if (VeltoWork.Closing || VeltoWork.UserIdle || !VeltoWork.SessionReady ||
        VeltoWork.MsgBoxKind != 0 || (ReadOnReplyOn() && !force) || List_->TotalCount() == 0 ||
        IsKeyDown(VK_CONTROL) ||
        !(VeltoWork.IsMainWndForeground && VeltoWork.IsMainWndForeground()))
        return;
    const QRect client = List_->ClientRect();
    TVirtualNode *top = List_->GetNodeAt(0, 0);
    TVirtualNode *bottom = List_->GetNodeAt(client.right(), client.bottom());
    int64_t last = 0;
    for (TVirtualNode *n = top; n != nullptr; n = List_->GetNext(n)) {
        if (IsMessageRow(n)) {
            TViewerNodeRec *rec = Rec(n);
            const uint32_t f = rec->Msg->Flags;
            // The bottom row may be cut off by the edge of the list, so it has to pass a
            // visibility check of its own before its dwell grows.
            if (!(f & kMsgOutgoing) && (f & kMsgUnread) && !(f & kMsgLocal) &&
                (n != bottom || List_->IsNodeVisible(n, true))) {
                if (rec->Dwell > kDwellLimit) {
                    rec->Dwell = 0;
                    if (Exchanger != nullptr)
                        Exchanger->AddReadRequest(rec->Msg->Id);
                    // Each row makes its own read request, but the main window is told one id, the
                    // highest, whatever order the rows stand in.
                    last = std::max(last, rec->Msg->Id);
                } else {
                    rec->Dwell += kDwellStep;
                }
            }
        }
        if (n == bottom)
            break;
    }
    if (last > 0) {
        // The peer and the id travel in VeltoWork, not in the message, so both are set before it
        // is sent.
        VeltoWork.MsgPeer = OpenPeer();
        VeltoWork.MsgParam = last;
        SendToMainWnd(AM_MARKREAD, 0);
        if (Exchanger != nullptr)
            Exchanger->FlushReadRequests(OpenPeer());
    }
}

// ---- pictures, names and previews ----

void TViewerHelper::AvatarChanged(int64_t peerId)
{
    if (OpenPeer() == 0 || IsChatPeer(peerId) || VeltoAvatars == nullptr)
        return;
    TAvatarSlot *entry = VeltoAvatars->FindAvatar(peerId);
    if (entry == nullptr)
        return;
    for (TVirtualNode *n = List_->GetFirst(); n != nullptr; n = List_->GetNext(n)) {
        if (!IsMessageRow(n))
            continue;
        TViewerNodeRec *rec = Rec(n);
        // Outgoing rows get the account's own picture whichever peer has changed; the other rows
        // change only if that peer wrote them.
        if (rec->Msg->Flags & kMsgOutgoing)
            rec->Avatar = AccData.OwnAvatar;
        else if (rec->Msg->UserId == peerId)
            rec->Avatar = entry;
    }
    List_->Invalidate();
}

void TViewerHelper::RcvdUsers()
{
    if (BaseSQL == nullptr)
        return;
    const TSenderNameFunc names = [](int64_t userId, uint32_t flags) {
        int64_t author = 0;
        return BaseSQL->GetAuthorName(userId, flags, author);
    };
    bool any = false;
    for (TVirtualNode *n = List_->GetFirst(); n != nullptr; n = List_->GetNext(n))
        if (IsMessageRow(n) && FillSenderNames(*Rec(n)->Msg, names))
            any = true;
    if (any)
        List_->Invalidate();
    if (IsChatPeer(OpenPeer()))
        UpdateActionTexts();
}

void TViewerHelper::UpdateActionTexts()
{
    if (BaseSQL == nullptr)
        return;
    bool any = false;
    // This text stands for an action that could not be worded yet. Only rows showing it are looked
    // up again, and a row that gets it back waits for the next call.
    const QString pending = QStringLiteral("...");
    for (TVirtualNode *n = List_->GetFirst(); n != nullptr; n = List_->GetNext(n)) {
        if (!IsMessageRow(n))
            continue;
        TMessageVK &m = *Rec(n)->Msg;
        if (!(m.Flags & kMsgHasAction) || !m.Action || m.ActionText != pending)
            continue;
        m.ActionText = BaseSQL->GetActionText(m.UserId, *m.Action, true);
        if (m.ActionText != pending) {
            // The full wording can take more room than the dots, so the row is set up anew and not
            // just repainted.
            List_->ReinitNode(n);
            any = true;
        }
    }
    if (any)
        List_->Invalidate();
}

void TViewerHelper::PreviewLoaded(int32_t tag, int64_t msgId)
{
    if (tag != 4)
        return;
    TVirtualNode *row = IsLocalMsgId(msgId) ? FindRowByLocalId(msgId) : FindRowById(msgId);
    if (row != nullptr)
        List_->InvalidateNode(row);
}

void TViewerHelper::RequestMissingPreviews()
{
    if (OpenPeer() == 0 || Exchanger == nullptr)
        return;
    const int64_t now = DateTimeToUnixSec(NowUTC());
    // At most one batch goes out in ten seconds. The time is stored only if something was queued,
    // so a pass that finds nothing does not hold up the next one.
    if (now - LastPreviewRequest < 10)
        return;
    bool queued = false;
    // Goes from the newest message up, and does not stop at the first request, so one pass covers
    // all the loaded rows.
    for (TVirtualNode *n = List_->GetLast(); n != nullptr; n = List_->GetPrevious(n))
        if (IsMessageRow(n) && RequestMsgMedia(*Rec(n)->Msg, *Exchanger))
            queued = true;
    if (queued) {
        LastPreviewRequest = now;
        PostToHostWnd(AC_FETCHPREVIEWS, 0);
    }
}

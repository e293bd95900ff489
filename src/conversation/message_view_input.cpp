/*
 * Turns pointer, key and file-drop input over the message list into actions. Pointer handling goes
 * through HitTestAt, which lays out the row under a point and names the thing hit; hovering and
 * pressing keep that thing as an opaque pointer, used for comparison and not dereferenced. A link
 * opens when press and release name the same item. Text selection and row selection exclude each
 * other at the start: a text drag needs zero selected rows. Text is selected by drawing rows with
 * a selection request, while row selection lives in each row's record.
 */
#include "conversation/message_view.h"

#include "client/attach_man.h"
#include "client/exchanger.h"
#include "client/user_cache.h"
#include "foundation/display_format.h"
#include "foundation/lang_strings.h"
#include "foundation/message_bus.h"
#include "foundation/message_ops.h"
#include "foundation/text_utils.h"
#include "foundation/vk_constants.h"
#include "foundation/work_record.h"
#include "platform/canvas.h"
#include "store/base_sql.h"

#include <QCursor>
#include <QGuiApplication>
#include <QStyleHints>

namespace
{

// The web map page of a point, as "maps?q=latitude,longitude".
QString MapPageUrl(double latitude, double longitude)
{
    // Fifteen significant digits keep the point exact; the default of six would cut 55.755826 to
    // 55.7558.
    return QStringLiteral("https://maps.google.com/maps?q=%1,%2")
        .arg(QString::number(latitude, 'g', 15), QString::number(longitude, 'g', 15));
}

} // namespace

// ---- what lies under a point ----

bool TViewerHelper::HitTestAt(QPoint p, TVirtualNode *&row, TMsgItemInfo &info, QPoint &local)
{
    // The outputs are reset before any early return. On false, row can still point to a node that
    // is not a message.
    local = {-1, -1};
    info = TMsgItemInfo();
    row = List_->GetNodeAt(p.x(), p.y());
    if (!IsMessageRow(row) || MsgRender == nullptr)
        return false;
    QRect r = List_->GetDisplayRect(row);
    local = p - r.topLeft();
    // Layout and hit testing work in row coordinates, so the rectangle moves to the origin once
    // its old corner has been used for local.
    r.moveTo(0, 0);
    QRect bubble, avatar;
    GetRowLayout(r, row, bubble, avatar);
    // The avatar is tested before the bubble and gets Kind 4, the kind GetHintText looks for.
    if (avatar.contains(local) && !avatar.isEmpty()) {
        info.Kind = 4;
        return true;
    }
    MsgRender->HitTestMessage(List_->MeasureCanvas(), bubble, local, Rec(row)->Row(), info);
    // True means a message row lies here, not that something in it was hit; callers must still
    // look at info.Kind.
    return true;
}

namespace
{

// The identity of what a hit names, and the cursor over it; none for things that do nothing.
const void *ItemOf(const TMsgItemInfo &info, bool rowsSelected, Qt::CursorShape &cursor)
{
    cursor = Qt::ArrowCursor;
    switch (info.Kind) {
    case 1:
        if (info.Token.TokenKind == tkLink) {
            cursor = Qt::PointingHandCursor;
            // The added one keeps a token whose Cursor is zero from becoming null, which stands
            // for no item. LinkMouseDown and LinkMouseUp build the same value and must stay in
            // step.
            return reinterpret_cast<const void *>(info.Token.Cursor + 1);
        }
        if (!rowsSelected && (info.Token.TokenKind == tkWord || info.Token.TokenKind == tkSpace ||
                              info.Token.TokenKind == tkOther || info.Token.TokenKind == tkEmoji)) {
            // This shape is more than decoration: MouseDown reads it back to decide whether a
            // press starts a text selection. With rows selected, plain text gives no item and the
            // arrow stays.
            cursor = Qt::IBeamCursor;
            return reinterpret_cast<const void *>(info.Token.Cursor + 1);
        }
        return nullptr;
    case 2:
        if (info.Attach != nullptr && IsLinkableKind(info.Attach->Kind())) {
            cursor = Qt::PointingHandCursor;
            return info.AttachRec;
        }
        return nullptr;
    case 3:
        cursor = Qt::PointingHandCursor;
        return info.GeoRec;
    default:
        return nullptr;
    }
}

} // namespace

void TViewerHelper::SetCursorShape(Qt::CursorShape shape)
{
    if (List_->cursor().shape() != shape)
        List_->setCursor(shape);
}

void TViewerHelper::HoverAt(QPoint p)
{
    // Stays outside the row unless an item is found below, so plain background has no hover point.
    HoverPoint = {-1, -1};
    TVirtualNode *row = nullptr;
    TMsgItemInfo info;
    QPoint local;
    if (!HitTestAt(p, row, info, local)) {
        if (HoverRow != nullptr)
            List_->InvalidateNode(HoverRow);
        HoverRow = nullptr;
        HoverItem = nullptr;
        SetCursorShape(Qt::ArrowCursor);
        return;
    }
    // The row being left needs a repaint to lose its hover look.
    if (HoverRow != row && HoverRow != nullptr)
        List_->InvalidateNode(HoverRow);
    HoverRow = row;
    Qt::CursorShape cursor;
    const void *item = ItemOf(info, SelectedRowCount() > 0, cursor);
    if (item != nullptr) {
        HoverPoint = local;
        SetCursorShape(cursor);
        if (item != HoverItem)
            List_->InvalidateNode(row);
    } else {
        SetCursorShape(Qt::ArrowCursor);
        if (HoverItem != nullptr)
            List_->InvalidateNode(row);
    }
    HoverItem = item;
}

void TViewerHelper::MouseLeave()
{
    HoverPoint = {-1, -1};
    HoverBottomButton({-1, -1});
    if (HoverRow != nullptr)
        List_->InvalidateNode(HoverRow);
    HoverRow = nullptr;
}

void TViewerHelper::ResetHover()
{
    // Hover is dropped only while the main window is inactive; in the active window this call
    // changes nothing.
    if (VeltoWork.MainWndActive)
        return;
    HoverRow = nullptr;
    HoverPoint = {-1, -1};
    List_->Invalidate();
}

// ---- the scroll-to-bottom button ----

bool TViewerHelper::HoverBottomButton(QPoint p)
{
    const bool over = BtnVisible && BtnRect.contains(p);
    if (over)
        SetCursorShape(Qt::ArrowCursor);
    // Repaints only when the pointer crosses the button's edge, not on each move over it.
    if (over != BtnHover) {
        BtnHover = over;
        List_->Invalidate();
    }
    return over;
}

bool TViewerHelper::PressBottomButton(QPoint p)
{
    BtnPressed = BtnVisible && BtnRect.contains(p);
    return BtnPressed;
}

bool TViewerHelper::ReleaseBottomButton(QPoint p)
{
    const bool over = BtnVisible && BtnRect.contains(p);
    // Scrolling needs both the press and the release on the button.
    if (over && BtnPressed) {
        BtnPressed = false;
        List_->ScrollToBottom();
    }
    // Returned even when the press began elsewhere, so MouseUp does not also act on a link hidden
    // behind the button.
    return over;
}

// ---- the left button ----

void TViewerHelper::MouseDown(Qt::MouseButton button, QPoint p)
{
    if (button != Qt::LeftButton)
        return;
    // The press is offered in order to the button, selectable text, links and last the row; the
    // first taker keeps it.
    bool handled = PressBottomButton(p);
    if (!handled && List_->cursor().shape() == Qt::IBeamCursor && SelectedRowCount() == 0) {
        CountClicks(p);
        handled = true;
        if (ClickCount == 1) {
            ClearTextSelection();
            AnchorPoint = p;
            // The scroll offset is kept with the anchor so that SelectTextInRect can find the
            // starting spot after the list has scrolled.
            AnchorScroll = {List_->OffsetX(), List_->OffsetY()};
            TextSelecting = true;
        } else {
            SelectByClicks(ClickCount, p);
        }
    }
    // Button presses and multiple clicks must not start the list's own drag selection. A single
    // click on text leaves it enabled, and MouseUp lifts the block.
    if (handled && !TextSelecting)
        List_->Options |= toDisableDrawSelection;
    if (!handled)
        handled = LinkMouseDown(p);
    if (!handled) {
        ClearTextSelection();
        TVirtualNode *row = List_->GetNodeAt(p.x(), p.y());
        if (row != nullptr && SelectedRowCount() > 0) {
            ToggleRowSelection(row);
            // This row has just been toggled; left set, it would be toggled back by StateChange
            // when a drag starts.
            PressedRow = nullptr;
        } else {
            // Nothing is selected yet: the row is only remembered, and StateChange selects it if
            // the press becomes a drag.
            PressedRow = row;
        }
    }
}

void TViewerHelper::MouseUp(Qt::MouseButton button, QPoint p)
{
    if (button != Qt::LeftButton)
        return;
    TextSelecting = false;
    if (!ReleaseBottomButton(p))
        LinkMouseUp(p);
    List_->Options &= ~uint32_t(toDisableDrawSelection);
}

bool TViewerHelper::LinkMouseDown(QPoint p)
{
    TVirtualNode *row = nullptr;
    TMsgItemInfo info;
    QPoint local;
    PressedItem = nullptr;
    if (HitTestAt(p, row, info, local)) {
        if (info.Kind == 1 && info.Token.TokenKind == tkLink)
            PressedItem = reinterpret_cast<const void *>(info.Token.Cursor + 1);
        else if (info.Kind == 2 && info.Attach != nullptr && IsLinkableKind(info.Attach->Kind()))
            PressedItem = info.AttachRec;
        else if (info.Kind == 3)
            PressedItem = info.GeoRec;
    }
    return PressedItem != nullptr;
}

void TViewerHelper::LinkMouseUp(QPoint p)
{
    TVirtualNode *row = nullptr;
    TMsgItemInfo info;
    QPoint local;
    const void *pressed = PressedItem;
    // Cleared before any return, so one press can open at most one thing.
    PressedItem = nullptr;
    if (pressed == nullptr || !HitTestAt(p, row, info, local))
        return;
    if (info.Kind == 1 && info.Token.TokenKind == tkLink &&
        pressed == reinterpret_cast<const void *>(info.Token.Cursor + 1)) {
        QString link = info.Token.Text;
        if (info.Token.UriKind == uri_Email)
            link.prepend(QStringLiteral("mailto:"));
        OpenLink(link);
    } else if (info.Kind == 2 && info.Attach != nullptr && pressed == info.AttachRec) {
        OpenAttachment(row, *info.Attach);
    } else if (info.Kind == 3 && info.Geo != nullptr && pressed == info.GeoRec) {
        OpenLink(MapPageUrl(info.Geo->Latitude, info.Geo->Longitude));
    }
}

void TViewerHelper::OpenAttachment(TVirtualNode *row, const TAttachmentVK &attach)
{
    QString url;
    switch (attach.Kind()) {
    case 1:
        // Photos open in the viewer, which needs the message id, so a row that is not a message is
        // ignored.
        if (IsMessageRow(row) && Areas.PhotoViewer)
            if (const TAttachPhoto *photo = attach.As<TAttachPhoto>())
                Areas.PhotoViewer->ShowPhoto(OpenPeer(), Rec(row)->Msg->Id, photo->Id);
        return;
    case 2: {
        const TAttachVideo *video = attach.As<TAttachVideo>();
        if (video == nullptr)
            return;
        if (video->Processing) {
            if (VeltoWork.ShowAlert)
                VeltoWork.ShowAlert(LangText(330), false);
            LastPreviewRequest = 0;
            RequestMissingPreviews();
            return;
        }
        url = video->FileUrl;
        if (url.isEmpty()) {
            if (VeltoWork.ShowAlert)
                VeltoWork.ShowAlert(LangText(331), false);
            return;
        }
        break;
    }
    case 3:
    case 4:
    case 8:
        if (const auto *audio = attach.As<TAttachAudio>())
            url = audio->Url;
        else if (const auto *doc = attach.As<TAttachDoc>())
            url = doc->Url;
        else if (const auto *link = attach.As<TAttachLink>())
            url = link->Url;
        // The attachment's own address comes first; the web link is the fallback when it is empty.
        if (url.isEmpty())
            url = GetAttachWebLink(attach);
        break;
    case 5:
    case 6:
    case 10:
    case 11:
        url = GetAttachWebLink(attach);
        break;
    default:
        return;
    }
    if (!url.isEmpty())
        OpenLink(url);
}

// ---- text selection ----

void TViewerHelper::CountClicks(QPoint p)
{
    const uint64_t now = Clock();
    if (ClickArea.contains(p)) {
        ClickPrevTick = ClickLastTick;
        ClickLastTick = now;
        // With an interval of 400, clicks on one spot at ticks 1000, 1300 and 1600 count 1, 2 and
        // 3; another at 2100 comes 500 later and counts 1 again.
        if (uint64_t(QGuiApplication::styleHints()->mouseDoubleClickInterval()) >=
            ClickLastTick - ClickPrevTick) {
            ++ClickCount;
            return;
        }
    } else {
        // A distance of 5 gives d = 3, a square 7 pixels wide around the first click. Later clicks
        // inside it do not move it, so a slow drift ends the series.
        const int d = QGuiApplication::styleHints()->mouseDoubleClickDistance() / 2 + 1;
        ClickArea = QRect(p, QSize(1, 1)).adjusted(-d, -d, d, d);
        ClickLastTick = now;
    }
    ClickCount = 1;
}

void TViewerHelper::SelectByClicks(int32_t count, QPoint p)
{
    if (RubberBand || TextSelecting || count < 2 || SelectedRowCount() > 0)
        return;
    TVirtualNode *row = List_->GetNodeAt(p.x(), p.y());
    if (!IsMessageRow(row))
        return;
    // Two clicks select with a single pixel, three or more with the whole row's rectangle. The end
    // point is never above or left of the anchor, so neither reverse flag is set.
    const QRect r = count == 2 ? QRect(p, QSize(1, 1)) : List_->GetDisplayRect(row);
    AnchorPoint = r.topLeft();
    AnchorScroll = {List_->OffsetX(), List_->OffsetY()};
    SelectTextInRect(r, r.bottomRight());
}

void TViewerHelper::SelectTextInRect(const QRect &rect, QPoint point)
{
    // Moves the anchor along with the content. An anchor y of 100 stored at offset -50 becomes 70
    // once the offset is -80.
    const QPoint anchor = AnchorPoint - (AnchorScroll - QPoint(List_->OffsetX(), List_->OffsetY()));
    TTextSelection request;
    request.Active = true;
    request.ReverseX = point.x() < anchor.x();
    request.ReverseY = point.y() < anchor.y();
    QRect area = rect;
    // A straight horizontal or vertical drag can give an empty rectangle, which would intersect no
    // row.
    if (area.width() < 1)
        area.setWidth(1);
    if (area.height() < 1)
        area.setHeight(1);
    for (TVirtualNode *n = List_->GetFirst(); n != nullptr; n = List_->GetNext(n)) {
        if (!IsMessageRow(n))
            continue;
        // Old marks go from every message row first, so rows that a shrinking drag no longer
        // touches lose their selection.
        bool changed = ClearSelection(*Rec(n)->Msg);
        const QRect r = List_->GetDisplayRect(n);
        if (r.intersects(area)) {
            // The request is in row coordinates: for a row whose top is at 200, an area starting
            // at 180 is cut to 200 and passed as 0.
            request.Rect = area.intersected(r).translated(-r.topLeft());
            SelectTextInRow(n, r, request);
            changed = true;
        }
        if (changed)
            List_->InvalidateNode(n);
    }
}

void TViewerHelper::SelectTextInRow(TVirtualNode *row, const QRect &rowRect,
                                    TTextSelection &request)
{
    if (!IsMessageRow(row) || rowRect.isEmpty())
        return;
    // Selecting is a side effect of drawing with a request. The row is drawn into a throwaway
    // image and the pixels are dropped.
    QImage scratch(rowRect.size(), QImage::Format_ARGB32_Premultiplied);
    scratch.fill(Qt::transparent);
    Canvas canvas(scratch);
    // Uses the font the list measures with, so that text falls where the hit test and the screen
    // have it.
    canvas.setFont(List_->MeasureCanvas().font());
    DrawMessageRow(row, canvas, QRect(QPoint(0, 0), rowRect.size()), &request);
}

void TViewerHelper::ClearTextSelection()
{
    bool any = false;
    for (TVirtualNode *n = List_->GetFirst(); n != nullptr; n = List_->GetNext(n))
        if (IsMessageRow(n) && ClearSelection(*Rec(n)->Msg))
            any = true;
    if (any)
        List_->Invalidate();
}

bool TViewerHelper::IsSelectedTextAt(QPoint p)
{
    TVirtualNode *row = nullptr;
    TMsgItemInfo info;
    QPoint local;
    return HitTestAt(p, row, info, local) && info.Kind == 1 && info.Token.Selected;
}

bool TViewerHelper::SelectLinkAt(QPoint p)
{
    if (RubberBand || TextSelecting || SelectedRowCount() > 0)
        return false;
    TVirtualNode *row = nullptr;
    TMsgItemInfo info;
    QPoint local;
    // A link that is already selected is refused, which leaves the existing selection as it is.
    if (!HitTestAt(p, row, info, local) || info.Kind != 1 || info.Token.TokenKind != tkLink ||
        info.Token.Selected)
        return false;
    AnchorPoint = p;
    AnchorScroll = {List_->OffsetX(), List_->OffsetY()};
    const QRect r(p, QSize(1, 1));
    SelectTextInRect(r, r.bottomRight());
    return true;
}

// ---- row selection ----

void TViewerHelper::ToggleRowSelection(TVirtualNode *row)
{
    if (!IsMessageRow(row))
        return;
    TViewerNodeRec *rec = Rec(row);
    const uint32_t f = rec->Msg->Flags;
    if ((f & kMsgHasAction) || (f & kMsgLocal))
        return;
    // The limit and the deleted-or-spam test apply only when selecting, so a row that was deleted
    // after being selected can still be deselected.
    if (!rec->Selected && (SelectedRowCount() >= kMaxSelectedRows || IsDeletedOrSpam(f)))
        return;
    rec->Selected = !rec->Selected;
    List_->InvalidateNode(row);
    UpdateSelectedCount();
}

void TViewerHelper::ClearRowSelection()
{
    bool any = false;
    for (TVirtualNode *n = List_->GetFirst(); n != nullptr; n = List_->GetNext(n))
        if (Rec(n)->Selected) {
            Rec(n)->Selected = false;
            any = true;
        }
    if (any) {
        List_->Invalidate();
        UpdateSelectedCount();
    }
}

int32_t TViewerHelper::SelectedRowCount() const
{
    // Counted afresh by walking the whole list, so it cannot go stale, but it is costly to call
    // once per row.
    int32_t count = 0;
    for (TVirtualNode *n = List_->GetFirst(); n != nullptr; n = List_->GetNext(n))
        if (IsMessageRow(n) && Rec(n)->Selected)
            ++count;
    return count;
}

void TViewerHelper::CollectSelectedIds(TSomeIdList &ids) const
{
    for (TVirtualNode *n = List_->GetFirst(); n != nullptr; n = List_->GetNext(n))
        if (IsMessageRow(n) && Rec(n)->Selected)
            ids.AddUnique(Rec(n)->Msg->Id);
}

void TViewerHelper::UpdateSelectedCount()
{
    if (Areas.DlgInfo)
        Areas.DlgInfo->SetSelectionCount(SelectedRowCount());
}

void TViewerHelper::StateChange(uint32_t enter, uint32_t leave)
{
    // A drag that began as text selection enters the same list state and must not select rows.
    if ((enter & tsDrawSelecting) && !TextSelecting) {
        RubberBand = true;
        if (PressedRow != nullptr)
            ToggleRowSelection(PressedRow);
    }
    if ((leave & tsDrawSelecting) && RubberBand) {
        RubberBand = false;
        // The list's own focus and selection are discarded when the drag ends; the lasting choice
        // is the Selected flag in the row records.
        List_->SetFocusedNode(nullptr);
        List_->ClearSelection();
    }
}

// ---- keys ----

bool TViewerHelper::IsTypingKey(int vk)
{
    // The ranges are digits and letters, the numeric pad, then punctuation keys. 'A' (65) passes;
    // the arrows (37 to 40) and F1 (112) do not and stay with the list.
    return vk == VK_SPACE || (vk >= 48 && vk <= 90) || (vk >= 96 && vk <= 111) ||
           (vk >= 186 && vk <= 192) || (vk >= 219 && vk <= 222);
}

void TViewerHelper::KeyDown(int &vk, TShiftState shift)
{
    const TShiftState mods = shift & (ssShift | ssCtrl | ssAlt);
    if ((vk == 'C' || vk == VK_INSERT) && mods == ssCtrl) {
        // Selected text wins; whole messages are copied only when there was no text to copy.
        if (!CopySelectedText()) {
            TSomeIdList ids;
            // The ids must be gathered before the rows are cleared, since the flags are their only
            // source.
            CollectSelectedIds(ids);
            if (ids.Count() > 0) {
                ClearRowSelection();
                CopyMessages(ids, false);
            }
        }
        SendToMainWnd(AM_FOCUSEDITOR, 0);
        // Zero tells the caller, through the reference, that the key has been used up.
        vk = 0;
        return;
    }
    // Only Alt on its own is turned away; Alt together with Ctrl or Shift still counts as typing.
    if ((mods == 0 || (mods & (ssShift | ssCtrl))) && IsTypingKey(vk)) {
        SendToMainWnd(AM_FOCUSEDITOR, PackReplayKey(vk, mods, LastKeyChar));
        vk = 0;
    }
}

void TViewerHelper::ScrollByKey(uint32_t key)
{
    const uint32_t high = key >> 16;
    // The high word carries a modifier's key code and the low word the key: 17 * 65536 + 36 is
    // Ctrl with Home.
    List_->ForcedShiftState = high == 16 ? ssShift : high == 17 ? ssCtrl : high == 18 ? ssAlt : 0;
    List_->HandleKey(int(key & 0xFFFF), 0);
    // Reset at once so the forced modifier does not leak into later real keys.
    List_->ForcedShiftState = 0;
}

// ---- hints, drops and the context menu ----

void TViewerHelper::GetHintText(QPoint p, QString &text, int64_t &key)
{
    // Stays -1 on every early return, which marks that there is no hint.
    key = -1;
    TVirtualNode *row = nullptr;
    TMsgItemInfo info;
    QPoint local;
    if (!HitTestAt(p, row, info, local) || info.Kind != 4)
        return;
    const TMessageVK &msg = *Rec(row)->Msg;
    if ((msg.Flags & kMsgOutgoing) || (msg.Flags & kMsgHasAction) || msg.UserId == 0 ||
        Exchanger == nullptr || !Exchanger->UserCache)
        return;
    TUserCacheItem item;
    // On a miss the user is read from the database and the cache is asked again; the second lookup
    // decides whether there is a hint.
    if (!Exchanger->UserCache->TryGet(msg.UserId, item, true)) {
        TUserVK user;
        if (BaseSQL != nullptr)
            BaseSQL->GetUser(msg.UserId, user);
        if (!Exchanger->UserCache->TryGet(msg.UserId, item, true))
            return;
    }
    text = QChar(1) + JoinWithSpace(item.User.FirstName, item.User.LastName) + QChar(1);
    const QString status = FormatPeerStatus(item);
    if (!status.isEmpty())
        text += QStringLiteral("\r\n") + status;
    key = msg.UserId;
}

void TViewerHelper::DropFiles(const QStringList &files)
{
    const int64_t peer = OpenPeer();
    // Files meant for no conversation would wait under peer 0 and follow the next forward.
    if (peer == 0 || IsChatInactive() || Exchanger == nullptr || !Exchanger->AttachMan)
        return;
    Exchanger->AttachMan->AddFiles(peer, files);
    // The attacher is shown only if something is now held for this peer, as adding may have left
    // nothing.
    if (Exchanger->AttachMan->HasPeer(peer))
        PostToMainWnd(AM_SHOWATTACHER, 0);
}

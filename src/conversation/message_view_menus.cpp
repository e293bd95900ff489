#include "conversation/message_view.h"

#include "conversation/popup_menus.h"
#include "foundation/message_bus.h"

// The menus run their own event loop: a long-poll deletion, trimming or a conversation switch
// may free any row meanwhile, so nothing taken before the menu is used after it without being
// found again by its message id.

void TViewerHelper::ContextPopup(QPoint p)
{
    if (IsSelectedTextAt(p) || SelectLinkAt(p)) {
        ShowTextMenu(p);
    } else {
        ClearTextSelection();
        ShowRowMenu(p);
    }
}

void TViewerHelper::ShowRowMenu(QPoint p)
{
    TVirtualNode *row = List_->GetNodeAt(p.x(), p.y());
    if (!IsMessageRow(row)) {
        ClearRowSelection();
        return;
    }
    SetCursorShape(Qt::ArrowCursor);
    TSomeIdList ids;
    if (Rec(row)->Selected) {
        CollectSelectedIds(ids);
    } else {
        ClearRowSelection();
        FlashRow(row);
        ids.AddUnique(Rec(row)->Msg->Id);
    }
    const int64_t rowId = Rec(row)->Msg->Id;
    const std::array<uint8_t, 8> flags = GetMenuState(ids);
    const int32_t cmd =
        ShowMessageMenu(List_, List_->mapToGlobal(p + List_->ClientOrigin()), flags);
    if (cmd != 0 && cmd != 5) {
        ClearRowSelection();
        SendToMainWnd(AM_FOCUSEDITOR, 0);
    }
    switch (cmd) {
    case 1:
        CopyMessages(ids, false);
        break;
    case 2:
        CopyMessages(ids, true);
        break;
    case 3:
        ReplyWithMessages(ids);
        break;
    case 4:
        ForwardMessages(ids);
        break;
    case 5:
        DeleteMessages(ids);
        break;
    case 6:
        ToggleRowSelection(RowOfId(rowId));
        break;
    case 7:
        RestoreMessage(ids);
        break;
    case 8:
        ResendMessages(ids);
        break;
    default:
        break;
    }
}

void TViewerHelper::ShowTextMenu(QPoint p)
{
    SetCursorShape(Qt::ArrowCursor);
    if (ShowCopyMenu(List_, List_->mapToGlobal(p + List_->ClientOrigin())) == 1)
        CopySelectedText();
    ClearTextSelection();
}

#pragma once

#include "conversation/dialog_list.h"
#include "conversation/dlg_info.h"
#include "conversation/message_view.h"
#include "support/test_main_window.h"

#include <cstdint>
#include <memory>

namespace torva::test
{

// The recorded window of the tests with the conversation's header and its message view, as the
// program's window has them: a conversation the user opens is shown, and its history is loaded
// again wherever the program reloads the open conversation.
class WindowWithView : public TestMainWindow
{
public:
    WindowWithView()
    {
        Areas.DlgInfo = std::make_unique<TDlgInfoHelper>(PanelDlgInfo, BtnInfo, BtnMenuDelete,
                                                         BtnMenuReply, BtnMenuFwd, BtnMenuCancel);
        Areas.Viewer = std::make_unique<TViewerHelper>(this, PanelRight, PanelViewer, Areas);
    }

    TViewerHelper &View() { return static_cast<TViewerHelper &>(*Areas.Viewer); }

    // The user clicks the conversation's row in the list; the view loads it at once instead of
    // after its short wait. Nothing happens for a conversation the list does not show.
    void OpenListed(int64_t peer)
    {
        const int64_t before = OpenPeer();
        TDialogsHelper &list = DialogList();
        list.SelectDialog(peer, true);
        // The row kept the focus while another conversation was opened (from a notice, say):
        // the click on it opens it again.
        TVeltoViewer &rows = *list.List();
        TVirtualNode *node = rows.FocusedNode();
        const TDialogRow *row = TDialogsHelper::RowOf(node);
        if (OpenPeer() != peer && row != nullptr && row->PeerId == peer) {
            rows.ScrollIntoView(node);
            rows.OnMouseDown(&rows, Qt::LeftButton, {}, rows.GetDisplayRect(node).center());
        }
        if (OpenPeer() != before)
            View().DeferredLoadTick();
    }

    // The message of that id the open view shows; null when it shows none.
    const TMessageVK *ShownMessage(int64_t msgId)
    {
        TVeltoViewer &rows = *View().List();
        for (TVirtualNode *n = rows.GetFirst(); n != nullptr; n = rows.GetNext(n)) {
            if (TViewerHelper::IsMessageRow(n) && TViewerHelper::Rec(n)->Msg->Id == msgId)
                return TViewerHelper::Rec(n)->Msg.get();
        }
        return nullptr;
    }
};

} // namespace torva::test

#include "conversation/dialog_list.h"

#include "client/exchanger.h"
#include "client/methods_vk.h"
#include "controls/own_scroll_bar.h"
#include "controls/skin.h"
#include "controls/velto_viewer.h"
#include "conversation/dialog_row_paint.h"
#include "conversation/fill_below_bars.h"
#include "foundation/message_bus.h"
#include "foundation/time_utils.h"
#include "foundation/timers.h"
#include "foundation/vk_constants.h"
#include "foundation/work_record.h"
#include "platform/dpi_scale.h"
#include "store/base_sql.h"

#include <QCursor>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace
{

constexpr int32_t kSpinnerInterval = 70;
constexpr int32_t kFlashInterval = 5;
constexpr int32_t kEndRowHeight = 46;
constexpr int32_t kConversationRowHeight = 62;
// The next page is read when the loading row comes this close (percent of the content).
constexpr int64_t kPagingReachPercent = 32;

bool IsEndKind(uint8_t kind)
{
    return kind == kDialogRowLoading || kind == kDialogRowTotal;
}

} // namespace

TDialogsHelper::TDialogsHelper(QWidget *panelContDlgs, std::function<int64_t()> openPeer)
    : Panel(panelContDlgs), OpenPeer(std::move(openPeer)), Alive(std::make_shared<bool>(true))
{
    List_ = new TVeltoViewer(panelContDlgs, true);
    List_->SetBorder(false);
    List_->SetDefaultNodeHeight(ScaleByDpi(kConversationRowHeight));
    List_->SetScrollBars(TScrollBarsKind::Vertical, true);
    List_->ShowHint = true;
    List_->NoFocusRect = true;
    List_->Options = toAutoSort | toVariableNodeHeight | toHideFocusRect | toShowBackground |
                     toAlwaysHideSelection | toStaticBackground;
    List_->NodeDataFactory = [] { return std::make_unique<TDialogRow>(); };
    if (panelContDlgs)
        new TFillBelowBars(panelContDlgs, List_);
    HookEvents();
    ApplySkin();
    if (MultiTimers) {
        SpinnerTimer =
            MultiTimers->Add([this](TMultiTimers *) { SpinnerTick(); }, kSpinnerInterval);
        FlashTimer = MultiTimers->Add([this](TMultiTimers *) { FlashTick(); }, kFlashInterval);
        MultiTimers->Enable(SpinnerTimer, false);
        MultiTimers->Enable(FlashTimer, false);
    }
    if (MirnSkin) {
        const QRect strip = MirnSkin->GetSkinRect(&MirnSkin->Spinner);
        SpinnerFrames_ = strip.height() > 0 ? strip.width() / strip.height() : 0;
    }
    PointerInside = [this] {
        return List_->isVisible() && List_->rect().contains(List_->mapFromGlobal(QCursor::pos()));
    };
}

TDialogsHelper::~TDialogsHelper()
{
    *Alive = false;
    if (MultiTimers) {
        MultiTimers->Remove(SpinnerTimer);
        MultiTimers->Remove(FlashTimer);
    }
    Index.clear();
    if (List_) {
        List_->Clear();
        List_->OnInitNode = nullptr;
        List_->OnFreeNode = nullptr;
        List_->OnDrawNode = nullptr;
        List_->OnAfterPaint = nullptr;
        List_->OnGetHintText = nullptr;
        List_->OnMeasureItem = nullptr;
        List_->OnFocusChanging = nullptr;
        List_->OnFocusChanged = nullptr;
        List_->OnCompareNodes = nullptr;
        List_->OnScroll = nullptr;
        List_->OnResize = nullptr;
        List_->OnMouseDown = nullptr;
        List_->OnNonClientMouseDown = nullptr;
        List_->OnContextPopup = nullptr;
        if (List_->OwnScrollWnd())
            List_->OwnScrollWnd()->OnPaintUnderScrollBar = nullptr;
        // The panel owns the list; without a panel it is ours.
        if (!Panel)
            delete List_;
    }
}

TDialogRow *TDialogsHelper::RowOf(TVirtualNode *node)
{
    return TVeltoViewer::GetNodeData<TDialogRow>(node);
}

void TDialogsHelper::HookEvents()
{
    List_->OnInitNode = [](TVeltoViewer *, TVirtualNode *, uint32_t &states) {
        states |= vsMultiline;
    };
    List_->OnFreeNode = [](TVeltoViewer *, TVirtualNode *node) {
        if (TDialogRow *row = RowOf(node))
            ClearDialog(*row);
    };
    List_->OnMeasureItem = [](TVeltoViewer *, Canvas &, TVirtualNode *node, int32_t &height) {
        const TDialogRow *row = RowOf(node);
        if (row == nullptr || row->Kind == 0)
            return;
        height = ScaleByDpi(IsEndKind(row->Kind) ? kEndRowHeight : kConversationRowHeight);
    };
    List_->OnFocusChanging = [](TVeltoViewer *, TVirtualNode *, TVirtualNode *to, int, int,
                                bool &allowed) {
        const TDialogRow *row = RowOf(to);
        allowed = row == nullptr || !IsEndKind(row->Kind);
    };
    List_->OnFocusChanged = [this](TVeltoViewer *, TVirtualNode *node, int) { FocusChanged(node); };
    List_->OnCompareNodes = [this](TVeltoViewer *, TVirtualNode *a, TVirtualNode *b, int) {
        return CompareRows(a, b);
    };
    List_->OnScroll = [](TVeltoViewer *, int32_t, int32_t) {
        PostToMainWnd(AM_CHECKLOADDIALOGS, 0);
    };
    List_->OnResize = [](TVeltoViewer *) { PostToMainWnd(AM_CHECKLOADDIALOGS, 0); };
    List_->OnMouseDown = [this](TVeltoViewer *, Qt::MouseButton button, TShiftState, QPoint point) {
        MouseDown(button, point);
    };
    List_->OnNonClientMouseDown = [this](TVeltoViewer *, QPoint point, TMouseButton button) {
        NonClientMouseDown(point, button == mbRight);
    };
    List_->OnContextPopup = [this](TVeltoViewer *, QPoint point, bool &handled) {
        handled = true;
        ShowRowMenu(point);
    };
    List_->OnDrawNode = [this](TVeltoViewer *list, const TVTPaintInfo &info) {
        const TDialogRow *row = RowOf(info.Node);
        if (row == nullptr || info.Canvas == nullptr)
            return;
        TDialogRowLook look;
        look.Selected = info.Node == list->FocusedNode();
        look.Collapsed = VeltoWork.ListCollapsed;
        look.BarWidth = list->OwnScrollWnd() ? list->OwnScrollWnd()->BarThickness : 0;
        look.SpinnerFrame = SpinnerFrame_;
        look.ConversationRows = int32_t(list->TotalCount()) - 1;
        DrawDialogRow(*info.Canvas, info.CellRect, *row, look);
    };
    List_->OnAfterPaint = [](TVeltoViewer *list, Canvas &canvas) {
        if (list->TotalCount() != 0 || VeltoWork.ListCollapsed)
            return;
        const int32_t bar = list->OwnScrollWnd() ? list->OwnScrollWnd()->BarThickness : 0;
        DrawEmptyListText(canvas, list->ClientRect().adjusted(0, 0, bar, 0));
    };
    List_->OnGetHintText = [](TVeltoViewer *list, QPoint point, QString &text, int64_t &key) {
        const TDialogRow *row = RowOf(list->GetNodeAt(point.x(), point.y()));
        if (row == nullptr) {
            key = -1;
            text.clear();
            return;
        }
        text = DialogRowHint(*row, int32_t(list->TotalCount()) - 1, key);
    };
    if (TOwnScrollWnd *bars = List_->OwnScrollWnd()) {
        bars->OnPaintUnderScrollBar = [this](Canvas &canvas, const QRect &strip, uint8_t alpha) {
            for (TVirtualNode *node = List_->TopNode(); node != nullptr;
                 node = List_->GetNext(node)) {
                const QRect rect = List_->GetDisplayRect(node);
                if (rect.top() >= List_->ClientHeight())
                    break;
                const TDialogRow *row = RowOf(node);
                if (row == nullptr || row->Kind != kDialogRowConversation)
                    continue;
                const bool selected = node == List_->FocusedNode();
                if (!selected && (!Flashing || row->Glow == 0))
                    continue;
                const QRect band(strip.left(), strip.top() + rect.top(), strip.width(),
                                 rect.height());
                canvas.fillRect(band.intersected(strip), StripColor(selected, row->Glow, alpha));
            }
        };
    }
}

void TDialogsHelper::ApplySkin()
{
    if (MirnSkin)
        List_->Color = MirnSkin->ListBackground;
    List_->Invalidate();
}

// ---- update brackets ----

void TDialogsHelper::BeginRows()
{
    ++Brackets;
    List_->BeginUpdate();
}

void TDialogsHelper::EndRows()
{
    // A list filled again after its store was emptied reaches the open conversation's row after
    // the conversation was opened: the row is marked as the open one when it comes, so that the
    // list and the header agree on what is open. Inside the bracket, the list does not scroll.
    if (Brackets == 1 && List_->FocusedNode() == nullptr && OpenPeer) {
        if (TVirtualNode *open = NodeOf(OpenPeer()))
            List_->SetFocusedNode(open);
    }
    List_->EndUpdate();
    if (--Brackets == 0 && CountsDirty) {
        CountsDirty = false;
        PublishCounters();
    }
}

// ---- order ----

namespace
{

// ASCII letters without case, every other unit by its value; a common prefix puts the shorter
// first.
int CompareNames(const QString &a, const QString &b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x >= u'A' && x <= u'Z')
            x = char16_t(x + 32);
        if (y >= u'A' && y <= u'Z')
            y = char16_t(y + 32);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Which of two rows of one second came last. The service numbers messages in the order they
// arrive, and a local id, taken for a message still queued, lies above all of its numbers. A row
// without a message was opened by the user that second, after what the list already showed.
int64_t Arrival(const TDialogRow &row)
{
    return row.MsgId != 0 ? row.MsgId : std::numeric_limits<int64_t>::max();
}

} // namespace

int TDialogsHelper::CompareRows(TVirtualNode *a, TVirtualNode *b) const
{
    // Every row of this list carries its record; the sort calls this often.
    const auto *x = static_cast<const TDialogRow *>(a->Data());
    const auto *y = static_cast<const TDialogRow *>(b->Data());
    if (x == nullptr || y == nullptr)
        return 0;
    const bool xEnd = IsEndKind(x->Kind);
    const bool yEnd = IsEndKind(y->Kind);
    if (xEnd || yEnd)
        return xEnd == yEnd ? 0 : (xEnd ? 1 : -1);
    if (x->Date != y->Date)
        return x->Date > y->Date ? -1 : 1;
    // Dates are whole seconds: within one, the newest message still goes first, as the store's
    // pages put it.
    const int64_t xArrival = Arrival(*x);
    const int64_t yArrival = Arrival(*y);
    if (xArrival != yArrival)
        return xArrival > yArrival ? -1 : 1;
    if (Exchanger) {
        const int byName =
            CompareNames(Exchanger->GetPeerName(x->PeerId), Exchanger->GetPeerName(y->PeerId));
        if (byName != 0)
            return byName;
    }
    // Rows alike in date and name would otherwise trade places at every sort.
    return x->PeerId == y->PeerId ? 0 : (x->PeerId < y->PeerId ? -1 : 1);
}

// ---- list events ----

void TDialogsHelper::FocusChanged(TVirtualNode *node)
{
    List_->RedrawNonClient();
    const TDialogRow *row = RowOf(node);
    const int64_t peer = row != nullptr && row->Kind == kDialogRowConversation ? row->PeerId : 0;
    VeltoWork.MsgPeer = peer;
    SendToMainWnd(AM_OPENCONVERSATION, 0);
    // The row added for a conversation the user found stands as long as it is open. Left while
    // it still shows nothing, it goes: a conversation nobody wrote in is not the service's to
    // list.
    if (OpenedWithoutRow != 0 && OpenedWithoutRow != peer) {
        TVirtualNode *left = NodeOf(std::exchange(OpenedWithoutRow, 0));
        const TDialogRow *leftRow = RowOf(left);
        if (leftRow != nullptr && leftRow->MsgId == 0)
            DeleteRow(left);
    }
}

void TDialogsHelper::MouseDown(Qt::MouseButton button, const QPoint &point)
{
    if (button != Qt::LeftButton)
        return;
    TVirtualNode *node = List_->GetNodeAt(point.x(), point.y());
    if (node == nullptr) {
        List_->SetFocusedNode(nullptr);
        List_->ClearSelection();
        return;
    }
    const TDialogRow *row = RowOf(node);
    if (row != nullptr && row->Kind == kDialogRowConversation && node == List_->FocusedNode()) {
        VeltoWork.MsgPeer = row->PeerId;
        SendToMainWnd(AM_OPENCONVERSATION, 0);
    }
}

void TDialogsHelper::NonClientMouseDown(const QPoint &point, bool right)
{
    if (right) {
        ShowRowMenu(point);
        return;
    }
    TVirtualNode *node = List_->GetNodeAt(point.x(), point.y());
    const TDialogRow *row = RowOf(node);
    if (row != nullptr && row->Kind == kDialogRowConversation) {
        List_->SetFocusedNode(node);
        List_->SetSelected(node, true);
    } else if (node == nullptr) {
        // Only empty space closes the open conversation: beside the end row nothing changes.
        List_->SetFocusedNode(nullptr);
        List_->ClearSelection();
    }
}

// ---- paging ----

void TDialogsHelper::Reset()
{
    ClearRows();
    PeersAsked.clear();
}

void TDialogsHelper::ClearRows()
{
    Index.clear();
    UnreadPeers.clear();
    MutedUnreadPeers.clear();
    UnreadSum = 0;
    OpenedWithoutRow = 0;
    List_->Clear();
    if (MultiTimers)
        MultiTimers->Enable(SpinnerTimer, false);
    Loaded = false;
    ServerLoading_ = false;
    EndOfBase_ = false;
    NoMore_ = false;
    ReadWhileTopOwed = false;
    Cursor_ = 0;
    UpdateUnreadCounters();
}

void TDialogsHelper::Reload()
{
    ClearRows();
    Loaded = true;
    // A store that could not be looked at is passed over for the service's list, as is one
    // emptied since it held the service's top: what it holds may be scattered conversations.
    const std::optional<int32_t> stored =
        BaseSQL ? BaseSQL->CountDialogs(0, kPageSize) : std::optional<int32_t>(0);
    const std::optional<int64_t> reach = StoredReach();
    if (stored && *stored != 0 && reach && *reach != TBaseSQL::kListReachOwed) {
        ShowLoadingRow();
        LoadMoreDialogs();
        SelectStartPeer();
    } else if (!ServerLoading_) {
        ShowLoadingRow();
        RequestMore();
    }
    const int64_t open = OpenPeer ? OpenPeer() : 0;
    if (open != 0)
        SelectDialog(open, false);
}

void TDialogsHelper::SetLoading(bool on)
{
    if (on)
        ShowLoadingRow();
    else
        HideLoadingRow();
}

void TDialogsHelper::LoadMoreDialogs()
{
    ReadOn(true);
}

// A network that answers with its own pages for minutes would otherwise end the list where the
// store ends, which after a reset is at once, until the next start.
void TDialogsHelper::PageGivenUp()
{
    ReadOn(false);
}

void TDialogsHelper::ReadOn(bool pageCame)
{
    ReadAgainOnceTheTopCame();
    if (ServerLoading_) {
        // A failed look does not end the list: the service is asked again at the next scroll.
        const std::optional<int32_t> stored = StoredToReadOn();
        NoMore_ = pageCame && stored && *stored < kPageSize;
        ServerLoading_ = false;
        EndOfBase_ = false;
    }
    HideLoadingRow();
    LoadPage();
    DropSmallTotalRow();
    if (!NoMore_) {
        ShowLoadingRow();
        PostToMainWnd(AM_CHECKLOADDIALOGS, 0);
    }
}

void TDialogsHelper::DropSmallTotalRow()
{
    const size_t total = List_->TotalCount();
    TVirtualNode *end = EndRow();
    if (total >= 1 && total <= 6 && end != nullptr && RowOf(end)->Kind == kDialogRowTotal)
        List_->DeleteNode(end);
}

void TDialogsHelper::LoadPage()
{
    const std::optional<int64_t> reach = StoredReach();
    if (reach && *reach == TBaseSQL::kListReachOwed)
        ReadWhileTopOwed = true;
    TBaseSQL::TDialogList page;
    const bool read = BaseSQL != nullptr && BaseSQL->LoadDialogs(&page, Cursor_, kPageSize);
    // Taken before the queued messages join the page: their local ids would move the cursor
    // past everything the store holds. Below the store's reach its conversations are scattered
    // ones: they are shown, but the cursor stops at the reach, so that the rows read next and
    // the service's next page start there, not at the last of them, however the rows came to
    // be read (a scroll, a reload while a page is on its way).
    int64_t next = Cursor_;
    if (!page.empty())
        next = std::max(page.back().MsgId, reach && *reach > 0 ? *reach : 0);
    if (!read || page.size() < size_t(kPageSize) || next == Cursor_)
        EndOfBase_ = true;
    Cursor_ = next;
    // A queued or failed message dates its row from when it was written: a page read again
    // later, or after a retry, must not move the conversation's time on.
    if (BaseSQL)
        BaseSQL->LoadQueuedDialogs(&page);
    PostToHostWnd(AC_FETCHNAMECASES, 0);
    AskForNamelessPeers(page);

    BeginRows();
    std::vector<TVirtualNode *> moved;
    bool anyAdded = false;
    for (const TDialogVK &entry : page) {
        TVirtualNode *node = NodeOf(entry.PeerId);
        const bool added = node == nullptr;
        if (added) {
            node = AddNode(entry.PeerId);
            anyAdded = true;
            if (entry.PeerId > 0 && !IsChatPeer(entry.PeerId) && Exchanger)
                Exchanger->AddOnlineRequest(entry.PeerId);
        }
        TDialogRow &row = *RowOf(node);
        if (!added && (row.Date != entry.Date || row.MsgId != entry.MsgId))
            moved.push_back(node);
        CopyStoredDialog(entry, row);
        AssignAvatars(row);
        RecountRow(row);
        if (added)
            List_->MeasureItemHeight(node);
    }
    // New rows sort the whole list at the end of the bracket, changed rows with them.
    if (!anyAdded)
        for (TVirtualNode *node : moved)
            List_->SortNode(node);
    EndRows();
    // Rows shown from the store before the session is ready keep their states queued: the
    // session's start asks for them.
    if (Exchanger && VeltoWork.SessionReady)
        Exchanger->FlushOnlineRequests(false);
    if (List_->FocusedNode() != nullptr)
        PostToMainWnd(AM_REFRESHHEADER, 0);
}

void TDialogsHelper::CheckLoadMore()
{
    if (!VeltoWork.SessionReady || ServerLoading_ || List_->TotalCount() == 0)
        return;
    TVirtualNode *end = EndRow();
    if (end == nullptr || RowOf(end)->Kind != kDialogRowLoading)
        return;
    QRect reach = List_->GetDisplayRect(end);
    reach.setTop(reach.top() - int(List_->RangeY() * kPagingReachPercent / 100));
    if (!reach.intersects(List_->ClientRect()))
        return;
    if (!EndOfBase_)
        LoadMoreDialogs();
    if (EndOfBase_ && !NoMore_ && !ServerLoading_ && BaseSQL) {
        // A failed look asks nothing now; the next scroll looks again.
        const std::optional<int32_t> stored = StoredToReadOn();
        if (stored && *stored < kPageSize)
            RequestMore();
    }
}

// Every page of the service the list asks for, whoever asks (a scroll, the retry of a page given
// up, a reload after a catch-up or a reset), starts where this says, and the rows are read again
// from there when it comes. While the store owes the service's top, whatever it holds (a history
// opened, a catch-up's rebuild of the latest rows) is scattered conversations: a page asked
// below one of them would leave the newer ones out of the list for good, so the page is the top.
// So it is while the list's rows are of such a store, until it read them again from the top.
void TDialogsHelper::RequestMore()
{
    const std::optional<int64_t> reach = StoredReach();
    if ((reach && *reach == TBaseSQL::kListReachOwed) || ReadWhileTopOwed)
        Cursor_ = 0;
    ServerLoading_ = true;
    TMethodsVK::ExecuteGetDlgsMore(Cursor_, kPageSize, 0);
}

// The rows read while the top was owed may lie below conversations its page brought since: the
// list reads again from the top, as a list that starts, and a list ended meanwhile (a page
// refused) goes on from there.
void TDialogsHelper::ReadAgainOnceTheTopCame()
{
    if (!ReadWhileTopOwed)
        return;
    const std::optional<int64_t> reach = StoredReach();
    if (!reach || *reach == TBaseSQL::kListReachOwed)
        return;
    ReadWhileTopOwed = false;
    Cursor_ = 0;
    EndOfBase_ = false;
    NoMore_ = false;
}

std::optional<int64_t> TDialogsHelper::StoredReach() const
{
    return BaseSQL ? BaseSQL->ListReach() : std::nullopt;
}

std::optional<int32_t> TDialogsHelper::StoredToReadOn() const
{
    if (!BaseSQL)
        return 0;
    const std::optional<int64_t> reach = StoredReach();
    if (reach && *reach > 0 && Cursor_ > 0 && Cursor_ <= *reach)
        return 0;
    return BaseSQL->CountDialogs(Cursor_, kPageSize);
}

TVirtualNode *TDialogsHelper::EndRow() const
{
    TVirtualNode *last = List_->GetLast();
    const TDialogRow *row = RowOf(last);
    return row != nullptr && IsEndKind(row->Kind) ? last : nullptr;
}

void TDialogsHelper::ShowLoadingRow()
{
    TVirtualNode *end = EndRow();
    if (end != nullptr && RowOf(end)->Kind == kDialogRowLoading)
        return;
    BeginRows();
    if (end == nullptr) {
        end = List_->AddChild();
        RowOf(end)->Kind = kDialogRowLoading;
        List_->MeasureItemHeight(end);
    } else {
        RowOf(end)->Kind = kDialogRowLoading;
        List_->InvalidateNode(end);
    }
    EndRows();
    SpinnerFrame_ = 0;
    if (MultiTimers)
        MultiTimers->Enable(SpinnerTimer, true);
}

void TDialogsHelper::HideLoadingRow()
{
    TVirtualNode *end = EndRow();
    if (end == nullptr || RowOf(end)->Kind != kDialogRowLoading)
        return;
    if (MultiTimers)
        MultiTimers->Enable(SpinnerTimer, false);
    RowOf(end)->Kind = kDialogRowTotal;
    List_->InvalidateNode(end);
}

void TDialogsHelper::SelectStartPeer()
{
    const int64_t start = VeltoWork.StartPeer;
    VeltoWork.StartPeer = 0;
    if ((OpenPeer ? OpenPeer() : 0) == 0 && start != 0)
        SelectDialog(start, true);
}

// ---- selection ----

void TDialogsHelper::SelectDialog(int64_t peerId, bool scroll)
{
    const TDialogRow *focused = RowOf(List_->FocusedNode());
    if (focused == nullptr && peerId == 0) {
        // The open conversation may have no row to leave (the list has not reached it): it is
        // closed all the same.
        if (OpenPeer && OpenPeer() != 0) {
            VeltoWork.MsgPeer = 0;
            SendToMainWnd(AM_OPENCONVERSATION, 0);
        }
        return;
    }
    if (focused != nullptr && focused->PeerId == peerId)
        return;
    TVirtualNode *node = NodeOf(peerId);
    const bool wasVisible = node != nullptr && List_->IsNodeVisible(node, true);
    // The list's own scrolling into view is held back: the rule below decides.
    BeginRows();
    List_->SetFocusedNode(node);
    EndRows();
    if (node == nullptr || !scroll || wasVisible || !NodeOf(peerId))
        return;
    BeginRows();
    List_->ScrollToTop();
    if (!List_->IsNodeVisible(node, true))
        List_->SetOffsetY(
            int32_t(List_->ClientHeight() - (List_->NodeTop(node) + List_->NodeHeight(node))));
    EndRows();
}

void TDialogsHelper::OpenDialog(int64_t peerId)
{
    const TDialogRow *focused = RowOf(List_->FocusedNode());
    if (focused != nullptr && focused->PeerId == peerId)
        return;
    const bool added = NodeOf(peerId) == nullptr;
    if (added) {
        BeginRows();
        TVirtualNode *node = AddNode(peerId);
        TDialogRow &row = *RowOf(node);
        row.Date = UnixNow();
        AssignAvatars(row);
        List_->MeasureItemHeight(node);
        EndRows();
    }
    SelectDialog(peerId, true);
    if (added)
        OpenedWithoutRow = peerId;
}

bool TDialogsHelper::OpenNextUnread()
{
    for (TVirtualNode *node = List_->GetFirst(); node != nullptr; node = List_->GetNext(node)) {
        const TDialogRow *row = RowOf(node);
        if (row != nullptr && row->Kind == kDialogRowConversation && row->Unread != 0) {
            SelectDialog(row->PeerId, true);
            return true;
        }
    }
    return false;
}

void TDialogsHelper::SelectNextDialog(bool backward)
{
    TVirtualNode *node = List_->FocusedNode();
    auto step = [&](TVirtualNode *n) {
        return backward ? List_->GetPrevious(n) : List_->GetNext(n);
    };
    node = node != nullptr ? step(node) : List_->GetFirst();
    while (node != nullptr &&
           (RowOf(node) == nullptr || RowOf(node)->Kind != kDialogRowConversation))
        node = node == nullptr ? nullptr : step(node);
    if (node != nullptr)
        List_->SetFocusedNode(node);
}

void TDialogsHelper::HideList()
{
    List_->hide();
}

void TDialogsHelper::ShowList()
{
    List_->show();
    List_->raise();
}

void TDialogsHelper::Repaint()
{
    List_->Invalidate();
}

// ---- timers ----

void TDialogsHelper::SpinnerTick()
{
    TVirtualNode *end = EndRow();
    if (end == nullptr || RowOf(end)->Kind != kDialogRowLoading)
        return;
    SpinnerFrame_ = SpinnerFrames_ > 0 ? (SpinnerFrame_ + 1) % SpinnerFrames_ : 0;
    List_->InvalidateNode(end);
}

void TDialogsHelper::FlashRow(TVirtualNode *node)
{
    TDialogRow *row = RowOf(node);
    if (row == nullptr)
        return;
    row->Glow = kFlashStart;
    Flashing = true;
    List_->InvalidateNode(node);
    if (MultiTimers)
        MultiTimers->Enable(FlashTimer, true);
}

void TDialogsHelper::FlashTick()
{
    if (MultiTimers)
        MultiTimers->Enable(FlashTimer, false);
    bool more = false;
    for (const auto &[peer, node] : Index) {
        TDialogRow *row = RowOf(node);
        if (row->Glow == 0)
            continue;
        row->Glow = uint8_t(std::max(0, int(row->Glow) - 5));
        more = more || row->Glow != 0;
        List_->InvalidateNode(node);
    }
    List_->RedrawNonClient();
    if (more && MultiTimers)
        MultiTimers->Enable(FlashTimer, true);
    else if (!more)
        Flashing = false;
}

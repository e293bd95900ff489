/*
 * Runs the message list of the open conversation: it fills the rows, pages older history in at the
 * top, appends new messages at the bottom and keeps the scroll position steady while rows change.
 * The list control calls back through the handlers set at construction, and timers drive the
 * delayed load, the spinner and read marking. A conversation change saves the old position,
 * empties the view and starts the load timer; the page then comes from the local store, or from
 * the service when the store has nothing. The lowest loaded id and the end flags of store and
 * service decide what is asked next. They must be reset together with the rows, which is why
 * clearing happens before every load of a conversation.
 */
#include "conversation/message_view.h"

#include "client/exchanger.h"
#include "client/https_man.h"
#include "client/methods_vk.h"
#include "controls/own_scroll_bar.h"
#include "controls/skin.h"
#include "conversation/overlay_text.h"
#include "foundation/message_bus.h"
#include "foundation/message_ops.h"
#include "foundation/timers.h"
#include "foundation/vk_constants.h"
#include "foundation/work_record.h"
#include "platform/bitmap.h"
#include "platform/dpi_scale.h"
#include "render/avatars.h"
#include "render/emoji_man.h"
#include "store/base_sql.h"
#include "store/velto_opts.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

#include <cmath>
#include <optional>
#include <vector>

namespace
{

// Keeps the list as large as the panel it sits in.
class TFillParent : public QObject
{
public:
    TFillParent(QWidget *panel, QWidget *child) : panel_(panel), child_(child)
    {
        // Being a filter on the panel, this object sees the panel's events first. The geometry is
        // also set once at once, since the panel may never be resized afterwards.
        panel->installEventFilter(this);
        child->setGeometry(panel->rect());
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Qt updates a widget's rectangle before it delivers the resize event, so the panel
        // already reports its new size here.
        if (watched == panel_ && event->type() == QEvent::Resize)
            child_->setGeometry(panel_->rect());
        return false;
    }

private:
    QWidget *panel_;
    QWidget *child_;
};

// Notes the character of each key the list is given before the list handles it.
class TKeyCharWatcher : public QObject
{
public:
    // The target is held by reference and written on each key press, so it must outlive this
    // watcher.
    TKeyCharWatcher(QWidget *list, char32_t &target) : target_(target)
    {
        list->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const QString text = static_cast<QKeyEvent *>(event)->text();
            // Going through UCS-4 makes a surrogate pair one character instead of half of one.
            // Keys without text, such as the arrows, store 0, so the character of an earlier key
            // never lingers.
            target_ = text.isEmpty() ? 0 : text.toUcs4().value(0);
        }
        // False lets the key go on to the list, whose key handler then finds the character already
        // noted.
        return false;
    }

private:
    char32_t &target_;
};

// Milliseconds since the first call, which starts the clock. Only differences between two results
// mean anything.
uint64_t MonotonicMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return uint64_t(clock.elapsed());
}

// Widens before taking the absolute value: for -2147483648 the 32-bit result would overflow, while
// here it is 2147483648.
int64_t AbsOffset(int32_t offset)
{
    return std::abs(int64_t(offset));
}

// Tells when the list shows.
class TShowWatcher : public QObject
{
public:
    explicit TShowWatcher(std::function<void()> shown) : Shown(std::move(shown)) {}

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            Shown();
        return false;
    }

private:
    std::function<void()> Shown;
};

} // namespace

// Creates the list and its watchers, connects the handlers and registers the timers. The list is a
// child of the panel, which owns it; the watchers and the overlay belong to this object.
TViewerHelper::TViewerHelper(QWidget *mainWindow, QWidget *panelRight, QWidget *panelViewer,
                             const TConversationAreas &areas)
    : Clock(MonotonicMs), MainWindow(mainWindow), OverlayHost(panelRight), Areas(areas)
{
    Overlay_ = std::make_unique<TOverlayText>(mainWindow);

    List_ = new TVeltoViewer(panelViewer, true);
    PanelWatcher = std::make_unique<TFillParent>(panelViewer, List_);
    KeyWatcher = std::make_unique<TKeyCharWatcher>(List_, LastKeyChar);
    List_->ShowHint = true;
    List_->SetScrollBars(TScrollBarsKind::Vertical, true);
    List_->VerticalIncrement = 1;
    List_->AutoScrollDelay = 250;
    List_->AutoScrollInterval = 25;
    List_->Options = toAutoScroll | toVariableNodeHeight | toHideFocusRect | toShowBackground |
                     toAlwaysHideSelection | toStaticBackground | toMultiSelect;
    List_->BottomSpace = 2 * ScaleByDpi(6);
    List_->NodeDataFactory = [] { return std::make_unique<TViewerNodeRec>(); };
    List_->ScrollOnlyKeys = true;
    List_->NoScrollOnClickFocus = true;
    List_->NoSelectionRect = true;
    List_->NoFocusRect = true;
    List_->SetAcceptFiles(true);
    TakeEvents();
    // Emoji-only messages draw from the large emoji sheet, which arrives from a worker.
    if (EmojiMan)
        EmojiMan->RepaintOnLargeSheet(List_);
    BgWatcher = std::make_unique<TShowWatcher>([this] { LoadBackgroundApart(); });
    List_->installEventFilter(BgWatcher.get());

    if (MirnSkin != nullptr) {
        const QRect strip = MirnSkin->GetSkinRect(&MirnSkin->Spinner);
        // The strip holds square frames side by side, so its width divided by its height is their
        // number: 384 × 32 gives 12. The lower bound of 1 covers a strip narrower than it is high.
        if (strip.height() > 0)
            SpinnerFrameCount = std::max(1, strip.width() / strip.height());
    }
    // Without the timer service there is no delayed load, spinner or read marking, and each later
    // use of a timer id tests for that.
    if (MultiTimers != nullptr) {
        SpinnerTimer = MultiTimers->Add([this](TMultiTimers *) { SpinnerTick(); }, 70);
        LoadTimer = MultiTimers->Add([this](TMultiTimers *) { DeferredLoadTick(); }, 100);
        ReadTimer = MultiTimers->Add([this](TMultiTimers *) { MarkVisibleRead(false); }, 200);
        FlashTimer = MultiTimers->Add([this](TMultiTimers *) { FlashTick(); }, 5);
    }
    ChipDay_ = 1.0;
    BuildDateChip();
    BuildBottomButton();
}

// The order matters. The background thread is joined first because it works for this object, and
// the view is cleared while the handlers are still set, so that FreeNode runs for each row. Only
// then are timers and handlers removed.
TViewerHelper::~TViewerHelper()
{
    if (BgThread.joinable())
        BgThread.join();
    ClearView();
    if (MultiTimers != nullptr)
        for (int64_t id : {SpinnerTimer, LoadTimer, ReadTimer, FlashTimer})
            MultiTimers->Remove(id);
    // The list belongs to its panel and may outlive the view for a moment: it must not call back.
    if (List_ != nullptr) {
        List_->OnFreeNode = nullptr;
        List_->OnInitNode = nullptr;
        List_->OnMeasureItem = nullptr;
        List_->OnDrawNode = nullptr;
        List_->OnAfterPaint = nullptr;
        List_->OnAfterPaintOverlay = nullptr;
        List_->OnBeforeBackground = nullptr;
        List_->OnFocusChanged = nullptr;
        List_->OnFocusChanging = nullptr;
        List_->OnScroll = nullptr;
        List_->OnResize = nullptr;
        List_->OnMouseDown = nullptr;
        List_->OnMouseUp = nullptr;
        List_->OnMouseMove = nullptr;
        List_->OnMouseLeave = nullptr;
        List_->OnKeyDown = nullptr;
        List_->OnContextPopup = nullptr;
        List_->OnAddToSelection = nullptr;
        List_->OnRemoveFromSelection = nullptr;
        List_->OnStateChange = nullptr;
        List_->OnRubberBand = nullptr;
        List_->OnDropFiles = nullptr;
        List_->OnGetHintText = nullptr;
        if (List_->OwnScrollWnd() != nullptr)
            List_->OwnScrollWnd()->OnPaintUnderScrollBar = nullptr;
        // The filters are taken off while the watchers still exist; they are destroyed right after
        // this block or with the members.
        List_->removeEventFilter(KeyWatcher.get());
        List_->removeEventFilter(BgWatcher.get());
    }
    KeyWatcher.reset();
    PanelWatcher.reset();
}

// Points the list's callbacks at this object. Most of them capture this, so the destructor has to
// unset them before the object goes.
void TViewerHelper::TakeEvents()
{
    TVeltoViewer *list = List_;
    list->OnInitNode = [](TVeltoViewer *, TVirtualNode *, uint32_t &states) {
        states |= vsMultiline;
    };
    list->OnFreeNode = [this](TVeltoViewer *, TVirtualNode *node) { FreeNode(node); };
    list->OnMeasureItem = [this](TVeltoViewer *, Canvas &canvas, TVirtualNode *node,
                                 int32_t &height) { MeasureRow(canvas, node, height); };
    list->OnDrawNode = [this](TVeltoViewer *, const TVTPaintInfo &info) { DrawNode(info); };
    list->OnAfterPaint = [this](TVeltoViewer *, Canvas &canvas) { PaintEmpty(canvas); };
    list->OnAfterPaintOverlay = [this](TVeltoViewer *, Canvas &canvas, const QRect &area) {
        PaintOverlays(canvas, area);
    };
    list->OnBeforeBackground = [this](TVeltoViewer *, QImage &picture) {
        SupplyBackground(picture);
    };
    list->OnFocusChanged = [](TVeltoViewer *sender, TVirtualNode *, int) {
        sender->RedrawNonClient();
    };
    // Shared by scrolling and resizing, as both change which rows are in sight. The paging check
    // is posted rather than run here, so no rows are inserted or deleted from inside the list's
    // own callback.
    auto moved = [this](TVeltoViewer *) {
        PostToMainWnd(AM_CHECKLOADMESSAGES, 0);
        RecalcFloatingDate();
    };
    list->OnScroll = [moved](TVeltoViewer *sender, int32_t, int32_t) { moved(sender); };
    list->OnResize = moved;
    list->OnMouseDown = [this](TVeltoViewer *, Qt::MouseButton b, TShiftState, QPoint p) {
        MouseDown(b, p);
    };
    list->OnMouseUp = [this](TVeltoViewer *, Qt::MouseButton b, TShiftState, QPoint p) {
        MouseUp(b, p);
    };
    // The bottom button lies over the rows, so it is asked first; a point it claims is not passed
    // on as hovering over a message.
    list->OnMouseMove = [this](TVeltoViewer *, TShiftState, QPoint p) {
        if (!HoverBottomButton(p))
            HoverAt(p);
    };
    list->OnMouseLeave = [this](TVeltoViewer *) { MouseLeave(); };
    list->OnKeyDown = [this](TVeltoViewer *, int &vk, TShiftState shift) { KeyDown(vk, shift); };
    list->OnContextPopup = [this](TVeltoViewer *, QPoint p, bool &handled) {
        handled = true;
        ContextPopup(p);
    };
    list->OnFocusChanging = [](TVeltoViewer *sender, TVirtualNode *, TVirtualNode *to, int, int,
                               bool &allowed) {
        // The list never moves its focus; a row it would focus joins its selection, which is
        // what the rubber band is made of.
        allowed = false;
        if (IsMessageRow(to))
            sender->SetSelected(to, true);
    };
    // Selection changes count only while a rubber band is drawn; those made by code at other times
    // are ignored. Entering and leaving the band make the same call, so a row that is caught and
    // then released gets two of them.
    list->OnAddToSelection = [this](TVeltoViewer *, TVirtualNode *node) {
        if (RubberBand)
            ToggleRowSelection(node);
    };
    list->OnRemoveFromSelection = [this](TVeltoViewer *, TVirtualNode *node) {
        if (RubberBand)
            ToggleRowSelection(node);
    };
    list->OnStateChange = [this](TVeltoViewer *, uint32_t enter, uint32_t leave) {
        StateChange(enter, leave);
    };
    list->OnRubberBand = [this](TVeltoViewer *, const QRect &rect, QPoint mouse) {
        if (TextSelecting)
            SelectTextInRect(rect, mouse);
    };
    list->OnDropFiles = [this](TVeltoViewer *, const QStringList &files) { DropFiles(files); };
    list->OnGetHintText = [this](TVeltoViewer *, QPoint p, QString &text, int64_t &key) {
        GetHintText(p, text, key);
    };
    if (list->OwnScrollWnd() != nullptr)
        list->OwnScrollWnd()->OnPaintUnderScrollBar = [this](Canvas &canvas, const QRect &rect,
                                                             uint8_t alpha) {
            PaintUnderBar(canvas, rect, alpha);
        };
}

// ---- small helpers ----

int64_t TViewerHelper::OpenPeer() const
{
    // 0 stands for no open conversation, and also for a dialog area that is absent; callers test
    // for it before loading.
    return Areas.DlgInfo ? Areas.DlgInfo->OpenPeer() : 0;
}

bool TViewerHelper::IsChatInactive() const
{
    return Areas.DlgInfo && Areas.DlgInfo->IsChatInactive();
}

// Once this is true, callers read the row's message without a further test. A row marked as a
// message but not yet holding one does not count.
bool TViewerHelper::IsMessageRow(TVirtualNode *node)
{
    const TViewerNodeRec *rec = Rec(node);
    return rec != nullptr && rec->Kind == kRowMessage && rec->Msg != nullptr;
}

// A TDateTime counts days, with the time as the fraction, so the floor leaves the bare day:
// 45000.75 becomes 45000.0. Date rows are matched by exact comparison, which works because both
// sides come from this function.
TDateTime TViewerHelper::DayOf(int64_t unixDate)
{
    return std::floor(UnixSecToDateTime(unixDate, true));
}

bool TViewerHelper::IsReadTimerOn() const
{
    return MultiTimers != nullptr && MultiTimers->IsEnabled(ReadTimer);
}

bool TViewerHelper::IsAtBottom() const
{
    return List_->IsAtBottom();
}

void TViewerHelper::ScrollToBottom()
{
    List_->ScrollToBottom();
}

void TViewerHelper::PostFetches(bool nameCases)
{
    if (nameCases)
        PostToHostWnd(AC_FETCHNAMECASES, 0);
    PostToHostWnd(AC_FETCHUSERS, 0);
    PostToHostWnd(AC_FETCHPREVIEWS, 0);
}

// The list calls this for each row it deletes, both singly and when it is cleared. It drops the
// pointers to the row first and then the message the row owns.
void TViewerHelper::FreeNode(TVirtualNode *node)
{
    // Nothing may keep pointing at a row that goes, whoever deletes it.
    if (node == HoverRow) {
        HoverRow = nullptr;
        HoverItem = nullptr;
        HoverPoint = {-1, -1};
    }
    if (node == PressedRow)
        PressedRow = nullptr;
    if (node == HiddenDateRow)
        HiddenDateRow = nullptr;
    TViewerNodeRec *rec = Rec(node);
    if (rec != nullptr && rec->Msg != nullptr) {
        // The pressed item does not tell which message it belongs to, so it is forgotten whenever
        // any message row goes; otherwise it could point into freed memory.
        if (PressedItem != nullptr)
            PressedItem = nullptr;
        ClearMessage(*rec->Msg);
        rec->Msg.reset();
    }
}

// ---- finders ----

TVirtualNode *TViewerHelper::FindRowById(int64_t id) const
{
    // Service ids and local ids are separate number ranges: a queued message 5 and a received
    // message 5 can both be shown. The local flag keeps this search and the next one apart.
    for (TVirtualNode *n = List_->GetFirst(); n != nullptr; n = List_->GetNext(n)) {
        const TViewerNodeRec *rec = Rec(n);
        if (IsMessageRow(n) && rec->Msg->Id == id && !(rec->Msg->Flags & kMsgLocal))
            return n;
    }
    return nullptr;
}

TVirtualNode *TViewerHelper::FindRowByLocalId(int64_t id) const
{
    for (TVirtualNode *n = List_->GetFirst(); n != nullptr; n = List_->GetNext(n)) {
        const TViewerNodeRec *rec = Rec(n);
        if (IsMessageRow(n) && rec->Msg->Id == id && (rec->Msg->Flags & kMsgLocal))
            return n;
    }
    return nullptr;
}

TVirtualNode *TViewerHelper::FindLoadingRow() const
{
    for (TVirtualNode *n = List_->GetFirst(); n != nullptr; n = List_->GetNext(n))
        if (Rec(n) != nullptr && Rec(n)->Kind == kRowLoadMore)
            return n;
    return nullptr;
}

TVirtualNode *TViewerHelper::FindDateRow(TDateTime day) const
{
    // A date row that currently serves as the loading row has the other kind and is not found
    // here. It has to be turned back by HideLoadingRow first.
    for (TVirtualNode *n = List_->GetFirst(); n != nullptr; n = List_->GetNext(n))
        if (Rec(n) != nullptr && Rec(n)->Kind == kRowDate && Rec(n)->Day == day)
            return n;
    return nullptr;
}

int32_t TViewerHelper::CountRowsOfDay(TDateTime day) const
{
    int32_t count = 0;
    for (TVirtualNode *n = List_->GetFirst(); n != nullptr; n = List_->GetNext(n))
        if (IsMessageRow(n) && DayOf(Rec(n)->Msg->Date) == day)
            ++count;
    return count;
}

// Tells whether the day had a row, from which EnsureDateRowAbove knows if it moved a row or added
// one.
bool TViewerHelper::DeleteDateRow(TDateTime day)
{
    TVirtualNode *row = FindDateRow(day);
    if (row == nullptr)
        return false;
    List_->DeleteNode(row);
    return true;
}

// ---- conversation life ----

void TViewerHelper::ClearView()
{
    if (MultiTimers != nullptr && MultiTimers->IsEnabled(ReadTimer))
        MultiTimers->Enable(ReadTimer, false);
    if (MultiTimers != nullptr)
        MultiTimers->Enable(SpinnerTimer, false);
    // The row pointers and paging marks are reset before the list is emptied, so that nothing
    // refers to a row while rows are being freed.
    PressedRow = nullptr;
    RubberBand = false;
    TextSelecting = false;
    AnchorPoint = AnchorScroll = {-1, -1};
    HistoryRequested_ = false;
    BaseEnd_ = false;
    ServerEnd_ = false;
    OldestLoadedId_ = 0;
    // The next LoadPage then counts as the first one: it may use the saved position and also takes
    // the queued messages.
    FirstLoadPending = true;
    HoverRow = nullptr;
    HoverPoint = {-1, -1};
    HoverItem = nullptr;
    PressedItem = nullptr;
    LastPreviewRequest = 0;
    ChipShown_ = false;
    ChipDay_ = 0;
    ChipRenderedDay = 0;
    HiddenDateRow = nullptr;
    ClickArea = QRect();
    ClickPrevTick = ClickLastTick = 0;
    ClickCount = 0;
    List_->Clear();
    if (Exchanger != nullptr && Exchanger->PreviewCache)
        Exchanger->PreviewCache->Clear();
    if (HttpsMan != nullptr)
        HttpsMan->DropViewCalls();
}

// Unlike a change of conversation, this saves no position and forgets the stored ones. With the
// shown peer at 0, opening the same conversation again is not taken for no change.
void TViewerHelper::Reset()
{
    ClearView();
    SavedViews.Clear();
    ShownPeer = 0;
}

void TViewerHelper::ConversationChanged()
{
    const int64_t peer = OpenPeer();
    if (peer == ShownPeer)
        return;
    // The position is read from the rows, so it must be saved before the view is cleared and under
    // the old peer.
    SaveViewPosition(ShownPeer);
    ShownPeer = peer;
    ClearView();
    if (peer != 0 && MultiTimers != nullptr) {
        // Switching the timer off and on restarts its delay. Someone stepping quickly through
        // several conversations thus causes one load, for the last of them.
        MultiTimers->Enable(LoadTimer, false);
        MultiTimers->Enable(LoadTimer, true);
    }
}

// The timer is switched off at its first tick, which makes the load run once for each start.
void TViewerHelper::DeferredLoadTick()
{
    if (MultiTimers != nullptr)
        MultiTimers->Enable(LoadTimer, false);
    LoadConversation();
}

void TViewerHelper::LoadConversation()
{
    const int64_t peer = OpenPeer();
    // A stored session that is still resuming shows its stored history; signed out, nothing.
    const bool sessionStored = VeltoOpts != nullptr && VeltoOpts->HasAccount();
    if (peer == 0 || BaseSQL == nullptr || !(VeltoWork.SessionReady || sessionStored))
        return;
    ShownPeer = peer;
    ClearView();
    // The service is asked only within the session; until it is ready the loading row waits for
    // the paging check that its start posts.
    // A store that could not be looked at is passed over for the service's history.
    const std::optional<int32_t> stored = BaseSQL->CountMessages(peer, 0, kPageSize);
    if (stored && *stored != 0) {
        ShowLoadingRow();
        LoadMoreMessages(peer);
    } else if (VeltoWork.SessionReady) {
        LoadFromServer();
    } else {
        ShowLoadingRow();
    }
    // Clearing the view switched read marking off, so it is switched on again once a conversation
    // is being shown.
    if (MultiTimers != nullptr && !MultiTimers->IsEnabled(ReadTimer))
        MultiTimers->Enable(ReadTimer, true);
}

void TViewerHelper::LoadFromServer()
{
    if (HistoryRequested_)
        return;
    ShowLoadingRow();
    RequestHistory();
}

// The flag set here lasts until ShowStoredPage takes the answer or the view is cleared. Meanwhile
// CheckLoadMore and LoadFromServer ask nothing more, and TrimTop removes nothing, so the bound the
// request was made with stays valid.
void TViewerHelper::RequestHistory()
{
    const int64_t peer = OpenPeer();
    HistoryRequested_ = true;
    // A failed look keeps the bound the view had.
    if (BaseSQL == nullptr)
        OldestLoadedId_ = 0;
    else if (const std::optional<int64_t> first = BaseSQL->FirstVisibleMsgId(peer, OldestLoadedId_))
        OldestLoadedId_ = *first;
    TMethodsVK::MessagesGetHistory(peer, OldestLoadedId_, kPageSize);
}

// Serves both as the next step of paging through the store and as the entry for an arrived history
// answer; ShowStoredPage tells them apart by the pending request flag.
void TViewerHelper::LoadMoreMessages(int64_t peerId)
{
    ShowStoredPage(peerId, false);
}

void TViewerHelper::HistoryGivenUp(int64_t peerId)
{
    // Its loading row stays and asks again when in sight: a view left empty, or short of its
    // start, would otherwise stay so once the network is back.
    ShowStoredPage(peerId, true);
}

void TViewerHelper::ShowNewerStored()
{
    const int64_t peer = OpenPeer();
    // A view still to load its first page reads the store then.
    if (peer == 0 || BaseSQL == nullptr || FirstLoadPending)
        return;
    // The search runs from the bottom and skips local messages, whose ids say nothing about the
    // service's order.
    int64_t newest = 0;
    for (TVirtualNode *n = List_->GetLast(); n != nullptr; n = List_->GetPrevious(n)) {
        if (IsMessageRow(n) && (Rec(n)->Msg->Flags & kMsgLocal) == 0) {
            newest = Rec(n)->Msg->Id;
            break;
        }
    }
    TBaseSQL::TMsgList newer;
    // Starting at the next id leaves out the message already shown: after 500 the search begins at
    // 501. A view without any service message has no starting point and is left as it is.
    if (newest == 0 || !BaseSQL->LoadMessages(&newer, peer, newest + 1, 0, false, true, false))
        return;
    // The store delivers the newest first, while rows are appended at the bottom, so the list is
    // walked backwards: 501, then 502, then 503.
    for (auto stored = newer.rbegin(); stored != newer.rend(); ++stored) {
        auto msg = std::make_unique<TMessageVK>(std::move(*stored));
        AddNewMessage(msg);
    }
}

void TViewerHelper::ShowStoredPage(int64_t peerId, bool pageGivenUp)
{
    // An answer can arrive after the user has moved on; one for another conversation must not
    // touch this view.
    if (peerId == 0 || peerId != OpenPeer() || BaseSQL == nullptr)
        return;
    if (HistoryRequested_) {
        // A failed look does not end the history: the service is asked again at the next scroll.
        const std::optional<int32_t> stored =
            BaseSQL->CountMessages(peerId, OldestLoadedId_, kPageSize);
        // With the answer stored, fewer messages than a full page beyond the bound mean that the
        // service has no more. For a page of 50, a count of 20 ends the history, while 50 leaves
        // it open.
        ServerEnd_ = !pageGivenUp && stored && *stored < kPageSize;
        HistoryRequested_ = false;
        BaseEnd_ = false;
    }
    // Must come before LoadPage: a date row that served as the loading row becomes a date row
    // again, so that it can be found and moved above older messages of its day.
    HideLoadingRow();
    LoadPage();
    // While the service may have more, the loading row returns to the top. The check is posted
    // again because a short page can leave that row still in sight.
    if (!ServerEnd_) {
        ShowLoadingRow();
        PostToMainWnd(AM_CHECKLOADMESSAGES, 0);
    }
}

// Pages when the loading row is near the view: first from the store and, once that is used up,
// from the service. Does nothing without a ready session or while a request is pending.
void TViewerHelper::CheckLoadMore()
{
    if (!VeltoWork.SessionReady || HistoryRequested_ || List_->TotalCount() == 0)
        return;
    TVirtualNode *loading = FindLoadingRow();
    if (loading == nullptr)
        return;
    QRect r = List_->GetDisplayRect(loading);
    // Stretching the row downwards by 32 % of the list's height starts loading before it is
    // reached. With a height of 5000 it counts as in sight from up to 1600 pixels above the view.
    r.setBottom(r.bottom() + int32_t(uint64_t(List_->RangeY()) * 32 / 100));
    if (!r.intersects(List_->ClientRect()))
        return;
    const int64_t peer = OpenPeer();
    if (!BaseEnd_)
        LoadMoreMessages(peer);
    // The flags are read afresh because LoadMoreMessages may just have reached the end of the
    // store. It may also have deleted the loading row, so the pointer found above is not used from
    // here on.
    if (BaseEnd_ && !ServerEnd_ && !HistoryRequested_) {
        // A failed look asks nothing now; the next scroll looks again.
        const std::optional<int32_t> stored =
            BaseSQL->CountMessages(peer, OldestLoadedId_, kPageSize);
        if (stored && *stored < kPageSize)
            RequestHistory();
    }
}

// ---- pages ----

void TViewerHelper::SetRowMessage(TVirtualNode *row, std::unique_ptr<TMessageVK> msg)
{
    TViewerNodeRec *rec = Rec(row);
    if (rec->Msg != nullptr)
        ClearMessage(*rec->Msg);
    rec->Kind = kRowMessage;
    // The message is still read here and for the avatar below, so it is moved into the row only at
    // the end.
    RequestAvatars(*msg);
    if (VeltoAvatars != nullptr)
        rec->Avatar =
            (msg->Flags & kMsgOutgoing) ? AccData.OwnAvatar : VeltoAvatars->FindAvatar(msg->UserId);
    rec->Msg = std::move(msg);
}

void TViewerHelper::LoadPage()
{
    const int64_t peer = OpenPeer();
    TBaseSQL::TMsgList page;
    TSavedViewRec saved;
    // A saved position is used for the first page only. It loads from the saved message on without
    // a page limit, so the same rows stand above the saved offset as before.
    const bool useSaved = FirstLoadPending && SavedViews.GetView(peer, saved) && saved.MsgId > 0;
    if (useSaved) {
        BaseSQL->LoadMessages(&page, peer, saved.MsgId, 0, false, true, false);
    } else {
        BaseSQL->LoadMessages(&page, peer, OldestLoadedId_, kPageSize, true, true, false);
        // The store is used up when the page comes back short, or when its oldest message is the
        // bound already held, which means that nothing older was found.
        if (int32_t(page.size()) < kPageSize ||
            (!page.empty() && page.back().Id == OldestLoadedId_))
            BaseEnd_ = true;
    }
    if (!page.empty())
        OldestLoadedId_ = page.back().Id;
    // Kept in a copy, since the flag is cleared below but the choice of scroll position at the end
    // still depends on it.
    const bool firstPage = FirstLoadPending;
    if (FirstLoadPending) {
        FirstLoadPending = false;
        // Queued messages join the page only after the bound was taken from its last entry; a
        // local id must not become the bound for paging.
        BaseSQL->LoadQueue(&page, peer, true, true, true, false);
    }
    PostFetches(true);

    const int32_t offset = List_->OffsetY();
    const bool atBottom = List_->IsAtBottom();
    List_->BeginUpdate();
    int32_t added = 0;
    TVirtualNode *last = nullptr;
    for (TMessageVK &m : page) {
        // A message already shown keeps its row and only gets new content, so overlapping pages
        // make no duplicates.
        TVirtualNode *row = (m.Flags & kMsgLocal) ? FindRowByLocalId(m.Id) : FindRowById(m.Id);
        const bool fresh = row == nullptr;
        if (fresh) {
            // The page runs from newest to oldest and each new row goes on top. When the day
            // changes, the row placed before was the first of its day and gets the date row above
            // it.
            if (last != nullptr)
                added += EnsureDateRowAbove(last, m.Date, false);
            TVirtualNode *top = List_->GetFirst();
            // The loading row stays on top.
            if (top != nullptr && Rec(top)->Kind == kRowLoadMore)
                row = List_->InsertNode(top, TAttachMode::InsertAfter);
            else
                row = List_->InsertNode(nullptr, TAttachMode::AddChildFirst);
        }
        SetRowMessage(row, std::make_unique<TMessageVK>(std::move(m)));
        if (fresh) {
            // Measured at once because the height is needed for the scroll correction after the
            // loop.
            List_->MeasureItemHeight(row);
            added += List_->NodeHeight(row);
        } else {
            List_->ReinitNode(row);
        }
        last = row;
    }
    // No older message follows the last one, so its date row is forced.
    if (last != nullptr)
        added += EnsureDateRowAbove(last, 0, true);
    List_->EndUpdate();

    // Someone at the bottom is taken to the saved position, else to the first unread message, else
    // to the bottom again.
    if (atBottom) {
        if (useSaved && RestoreViewPosition(saved))
            return;
        if (firstPage && ScrollToFirstUnread())
            return;
        List_->ScrollToBottom();
    } else {
        // Offsets are negative and fall as the view moves down. Taking off the height added above
        // keeps the same messages in sight: -300 with 1200 pixels added becomes -1500.
        List_->SetOffsetY(offset - added);
    }
}

// Puts the day's date row above the given message unless the date passed in falls on the same day;
// force skips that test. Returns the height the list gained, for the caller's scroll correction.
int32_t TViewerHelper::EnsureDateRowAbove(TVirtualNode *row, int64_t date, bool force)
{
    if (!IsMessageRow(row))
        return 0;
    const TDateTime day = DayOf(Rec(row)->Msg->Date);
    if (!force && DayOf(date) == day)
        return 0;
    // A day has one date row. If an earlier page already placed it above a newer message, it is
    // removed there and created here, so the total height stays the same and 0 is returned.
    const bool moved = DeleteDateRow(day);
    TVirtualNode *dateRow = List_->InsertNode(row, TAttachMode::InsertBefore);
    Rec(dateRow)->Kind = kRowDate;
    Rec(dateRow)->Day = day;
    List_->MeasureItemHeight(dateRow);
    return moved ? 0 : List_->NodeHeight(dateRow);
}

void TViewerHelper::EnsureDateRowAtEnd(int64_t date)
{
    const TDateTime day = DayOf(date);
    TVirtualNode *last = List_->GetLast();
    if (last != nullptr) {
        TViewerNodeRec *rec = Rec(last);
        // The loading row is last only when nothing stands below it. Instead of adding a second
        // row, it remembers the day and becomes that day's date row when loading ends.
        if (rec->Kind == kRowLoadMore) {
            rec->RestoreAsDate = true;
            rec->Day = day;
            return;
        }
        if (rec->Kind == kRowDate)
            return;
        if (IsMessageRow(last) && DayOf(rec->Msg->Date) == day)
            return;
    }
    TVirtualNode *row = List_->AddChild();
    Rec(row)->Kind = kRowDate;
    Rec(row)->Day = day;
    List_->MeasureItemHeight(row);
}

// Makes sure there is one loading row at the top; a second call changes nothing.
void TViewerHelper::ShowLoadingRow()
{
    if (FindLoadingRow() != nullptr)
        return;
    const int32_t offset = List_->OffsetY();
    int32_t added = 0;
    List_->BeginUpdate();
    TVirtualNode *top = List_->GetFirst();
    // A date row at the top is turned into the loading row in place. Its day stays in the record
    // for HideLoadingRow to restore, and no height is added, so the offset is kept.
    if (top != nullptr && Rec(top)->Kind == kRowDate) {
        Rec(top)->Kind = kRowLoadMore;
        Rec(top)->RestoreAsDate = true;
        Rec(top)->HiddenUnderChip = false;
        if (HiddenDateRow == top)
            HiddenDateRow = nullptr;
        List_->InvalidateNode(top);
    } else {
        TVirtualNode *row = List_->InsertNode(nullptr, TAttachMode::AddChildFirst);
        Rec(row)->Kind = kRowLoadMore;
        List_->MeasureItemHeight(row);
        added = List_->NodeHeight(row);
    }
    List_->EndUpdate();
    List_->SetOffsetY(offset - added);
    SpinnerFrame = 0;
    if (MultiTimers != nullptr && !MultiTimers->IsEnabled(SpinnerTimer))
        MultiTimers->Enable(SpinnerTimer, true);
}

void TViewerHelper::HideLoadingRow()
{
    TVirtualNode *row = FindLoadingRow();
    if (row == nullptr)
        return;
    if (MultiTimers != nullptr)
        MultiTimers->Enable(SpinnerTimer, false);
    TViewerNodeRec *rec = Rec(row);
    if (rec->RestoreAsDate) {
        rec->RestoreAsDate = false;
        rec->Kind = kRowDate;
        List_->InvalidateNode(row);
    } else {
        List_->DeleteNode(row);
    }
}

void TViewerHelper::SpinnerTick()
{
    TVirtualNode *row = FindLoadingRow();
    if (row == nullptr)
        return;
    // Wraps after the last frame: with 12 frames, 10 is followed by 11 and 11 by 0.
    SpinnerFrame = SpinnerFrame + 1 > SpinnerFrameCount - 1 ? 0 : SpinnerFrame + 1;
    List_->InvalidateNode(row);
}

// ---- the append at the bottom ----

TVirtualNode *TViewerHelper::AddMessageRow(std::unique_ptr<TMessageVK> msg)
{
    PostToHostWnd(AC_FETCHUSERS, 0);
    PostToHostWnd(AC_FETCHPREVIEWS, 0);
    // Noted before any row is added, because the new row itself moves the bottom away. Someone
    // reading further up is not scrolled.
    const bool atBottom = List_->IsAtBottom();
    List_->BeginUpdate();
    TrimTop();
    EnsureDateRowAtEnd(msg->Date);
    TVirtualNode *row = List_->AddChild();
    SetRowMessage(row, std::move(msg));
    List_->MeasureItemHeight(row);
    List_->EndUpdate();
    if (atBottom && !ScrollToFirstUnread())
        List_->ScrollToBottom();
    return row;
}

// Drops the oldest rows when the list has grown past kKeptRows, but only at the bottom and with no
// request pending. They can be paged in again from the store.
void TViewerHelper::TrimTop()
{
    const size_t count = List_->TotalCount();
    if (HistoryRequested_ || count <= kKeptRows || !List_->IsAtBottom())
        return;
    std::vector<TVirtualNode *> collected;
    TVirtualNode *keep = nullptr;
    size_t keepIndex = 0;
    for (TVirtualNode *n = List_->GetFirst(); n != nullptr && count - collected.size() > kKeptRows;
         n = List_->GetNext(n)) {
        // Collecting stops at the first row in sight and at the first local message, which paging
        // by service id could not bring back.
        if (List_->IsNodeVisible(n, false))
            break;
        TViewerNodeRec *rec = Rec(n);
        if (IsMessageRow(n)) {
            if (rec->Msg->Flags & kMsgLocal)
                break;
            // A deleted or spam message does not qualify as the new oldest row. For a date row, A,
            // B and deleted C collected in that order, B is kept at index 2, so just the date row
            // and A are removed.
            if (!IsDeletedOrSpam(rec->Msg->Flags)) {
                keep = n;
                keepIndex = collected.size();
            }
        }
        collected.push_back(n);
    }
    if (collected.size() <= 1 || keep == nullptr)
        return;
    // Only rows above the kept message go: what lies between it and the first kept row (deleted
    // messages, their date row) would otherwise leave a hole that paging never fills again. The
    // kept message, now the oldest, stands under its day's date row.
    collected.resize(keepIndex);
    for (TVirtualNode *n : collected)
        List_->DeleteNode(n);
    EnsureDateRowAbove(keep, 0, true);
    // The bound moves up to the kept message and both end flags are cleared, since older messages
    // exist again beyond what is shown.
    OldestLoadedId_ = Rec(keep)->Msg->Id;
    BaseEnd_ = false;
    ServerEnd_ = false;
    ShowLoadingRow();
}

// ---- unread and saved positions ----

TVirtualNode *TViewerHelper::FindFirstUnread() const
{
    for (TVirtualNode *n = List_->GetFirst(); n != nullptr; n = List_->GetNext(n)) {
        if (!IsMessageRow(n))
            continue;
        const uint32_t f = Rec(n)->Msg->Flags;
        if ((f & kMsgUnread) && !(f & kMsgOutgoing))
            return n;
    }
    return nullptr;
}

bool TViewerHelper::HasReadIncomingAbove(TVirtualNode *row) const
{
    // Own messages are passed over, as they do not show whether the user has read up to this
    // point.
    for (TVirtualNode *n = List_->GetPrevious(row); n != nullptr; n = List_->GetPrevious(n)) {
        if (!IsMessageRow(n))
            continue;
        const uint32_t f = Rec(n)->Msg->Flags;
        if (!(f & kMsgOutgoing) && !(f & kMsgUnread))
            return true;
    }
    return false;
}

// Brings the first unread message to a quarter of the view's height. False means that nothing
// moved, and callers then scroll to the bottom.
bool TViewerHelper::ScrollToFirstUnread()
{
    TVirtualNode *row = FindFirstUnread();
    if (row == nullptr)
        return false;
    const int32_t before = List_->OffsetY();
    // With offset -1000, a view 800 high and the row at 500, the target is -1000 + 200 - 500 =
    // -1300, which moves the row up by 300 to 200.
    const int64_t target =
        int64_t(before) + List_->ClientHeight() / 4 - List_->GetDisplayRect(row).top();
    // When no read message stands above and the target lies within the first 32 % of the list's
    // height, the offset is left alone.
    if (HasReadIncomingAbove(row) || std::abs(target) > List_->RangeY() * 32 / 100)
        List_->SetOffsetY(int32_t(target));
    return List_->OffsetY() != before;
}

void TViewerHelper::SaveViewPosition(int64_t peerId)
{
    if (peerId == 0)
        return;
    // The topmost loaded message is saved, not the topmost visible one: the offset counts from the
    // top of the list and fits only if loading starts at the same message.
    int64_t top = 0;
    for (TVirtualNode *n = List_->GetFirst(); n != nullptr; n = List_->GetNext(n))
        if (IsMessageRow(n)) {
            top = Rec(n)->Msg->Id;
            break;
        }
    // At the bottom there is nothing to restore, so an older entry is removed and the next opening
    // follows the usual rules.
    if (top <= 0 || List_->IsAtBottom())
        SavedViews.RemoveView(peerId);
    else
        SavedViews.PutView(peerId, top, List_->OffsetY());
}

bool TViewerHelper::RestoreViewPosition(const TSavedViewRec &entry)
{
    // The saved message may be gone, or the rows may now be lower in total than the saved offset;
    // the caller then chooses another position.
    if (FindRowById(entry.MsgId) == nullptr || AbsOffset(entry.Offset) >= List_->RangeY())
        return false;
    List_->SetOffsetY(entry.Offset);
    return true;
}

void TViewerHelper::RequestAvatars(const TMessageVK &msg)
{
    if (VeltoAvatars == nullptr)
        return;
    VeltoAvatars->GetAvatar(msg.UserId);
    // Forwarded messages can hold forwards of their own, so the request descends through all
    // levels.
    for (const TMessageVK &fwd : msg.Forwards)
        RequestAvatars(fwd);
}

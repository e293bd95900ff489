/*
 * Runs the search over dialogs: the typed text becomes Query_, which is looked up in the local
 * store at once and on the server after a delay, and both answers are merged into one list laid
 * over the dialogs pane. ResultsReceived takes both answers and drops those whose hash no longer
 * fits Query_, while Peers keeps a peer from being listed twice. Choosing a row leaves its peer in
 * VeltoWork.MsgPeer, sends a message and ends the search. In the compact window StartSearch and
 * CancelSearch also move the whole pane between the left panel and the main window.
 */
#include "conversation/finder.h"

#include "client/chat_cache.h"
#include "client/exchanger.h"
#include "client/methods_vk.h"
#include "client/user_cache.h"
#include "controls/mirn_button.h"
#include "controls/mirn_edit.h"
#include "controls/mirn_panel.h"
#include "controls/own_scroll_bar.h"
#include "controls/skin.h"
#include "controls/velto_viewer.h"
#include "conversation/fill_below_bars.h"
#include "foundation/dpi_metrics.h"
#include "foundation/lang_strings.h"
#include "foundation/message_bus.h"
#include "foundation/record_lists.h"
#include "foundation/string_hash.h"
#include "foundation/text_utils.h"
#include "foundation/timers.h"
#include "foundation/vk_constants.h"
#include "foundation/work_record.h"
#include "platform/default_font.h"
#include "platform/dpi_scale.h"
#include "platform/pixel_ops.h"
#include "render/avatars.h"
#include "render/msg_render.h"
#include "store/base_sql.h"
#include "store/velto_opts.h"

#include <QApplication>
#include <QEvent>
#include <QImage>

// Kind holds one of the fr values. PeerId and Avatar are filled only for results; status rows keep
// the defaults. A null Avatar on a result is drawn as a placeholder.
struct TFinderHelper::TResultRow : TNodeData {
    uint8_t Kind = 0;
    int64_t PeerId = 0;
    TAvatarSlot *Avatar = nullptr;
};

namespace
{

constexpr int32_t kRowHeight = 42;

// Tells rows that can be focused and chosen from the two status rows, frSearching and frStatus.
bool IsResult(uint8_t kind)
{
    return kind == frPeer || kind == frChat;
}

} // namespace

TFinderHelper::TFinderHelper(QWidget *mainWindow, TMirnPanel *panelLeft, TMirnPanel *panelHeadLeft,
                             TMirnPanel *panelContDlgs, TMirnButton *btnSearch, TMirnEdit *editSrch)
    : BtnSearch(btnSearch), EditSrch(editSrch), MainWindow(mainWindow),
      PanelContDlgs(panelContDlgs), PanelHeadLeft(panelHeadLeft), PanelLeft(panelLeft)
{
    EditSrch->OnChange = [this](QObject *) { QueryChanged(); };

    List_ = new TVeltoViewer(PanelContDlgs, true);
    List_->hide();
    List_->SetBorder(false);
    List_->SetDefaultNodeHeight(ScaleByDpi(kRowHeight));
    List_->SetScrollBars(TScrollBarsKind::Vertical, true);
    List_->Options = toAutoSort | toVariableNodeHeight | toHideFocusRect | toAlwaysHideSelection |
                     toStaticBackground;
    List_->NoFocusRect = true;
    List_->NodeDataFactory = [] { return std::make_unique<TResultRow>(); };
    List_->OnMeasureItem = [](TVeltoViewer *, Canvas &, TVirtualNode *, int32_t &height) {
        height = ScaleByDpi(kRowHeight);
    };
    List_->OnDrawNode = [this](TVeltoViewer *, const TVTPaintInfo &info) { DrawResultRow(info); };
    // Status rows refuse the focus, so the keyboard cannot land on them; a change to no row is
    // allowed.
    List_->OnFocusChanging = [](TVeltoViewer *, TVirtualNode *, TVirtualNode *node, int, int,
                                bool &allowed) {
        const auto *row = TVeltoViewer::GetNodeData<TResultRow>(node);
        allowed = !row || IsResult(row->Kind);
    };
    // The selected row's colour continues under the scroll bar, which lies outside the client
    // area, so that part is redrawn separately. The pulse starts with the first focused row.
    List_->OnFocusChanged = [this](TVeltoViewer *, TVirtualNode *, int) {
        List_->RedrawNonClient();
        EnableTimer(PulseTimer, true);
    };
    List_->OnNodeClick = [this](TVeltoViewer *, TVirtualNode *, int) {
        Choose(List_->FocusedNode());
    };
    List_->OnKeyDown = [this](TVeltoViewer *, int &vk, TShiftState shift) {
        if ((vk == VK_RETURN || vk == VK_SPACE) && shift == 0) {
            Choose(List_->FocusedNode());
            vk = 0;
        }
    };
    if (TOwnScrollWnd *bars = List_->OwnScrollWnd()) {
        bars->OnPaintUnderScrollBar = [this](Canvas &canvas, const QRect &rect, uint8_t alpha) {
            PaintUnderBar(canvas, rect, alpha);
        };
    }
    // The list lies over the part of the pane below the search bar.
    Placement = new TFillBelowBars(PanelContDlgs, List_);

    // The callbacks are made once and switched off at once; later steps only enable and disable
    // them by id.
    if (MultiTimers) {
        SpinnerTimer =
            MultiTimers->Add([this](TMultiTimers *) { SpinnerTick(); }, kSpinnerInterval);
        SearchTimer = MultiTimers->Add([this](TMultiTimers *) { SearchServer(); }, kSearchDelay);
        PulseTimer = MultiTimers->Add([this](TMultiTimers *) { PulseTick(); }, kPulseInterval);
        for (int64_t id : {SpinnerTimer, SearchTimer, PulseTimer})
            MultiTimers->Enable(id, false);
    }
    if (MirnSkin) {
        // Frames are square and lie side by side, so a strip of 320 by 20 holds 16. An empty strip
        // gives 0 frames instead of a division by zero.
        const QRect strip = MirnSkin->GetSkinRect(&MirnSkin->Spinner);
        SpinnerFrames = strip.height() > 0 ? strip.width() / strip.height() : 0;
    }
}

// The timers, the edit and the list hold callbacks that capture this object, so each is removed,
// cleared or deleted here. Placement is a child of the list and goes with it.
TFinderHelper::~TFinderHelper()
{
    if (MultiTimers) {
        for (int64_t id : {SpinnerTimer, SearchTimer, PulseTimer})
            MultiTimers->Remove(id);
    }
    if (EditSrch)
        EditSrch->OnChange = nullptr;
    if (List_) {
        List_->Clear();
        delete List_;
    }
}

// Does nothing for a zero id or without MultiTimers, so callers need not test for either.
void TFinderHelper::EnableTimer(int64_t id, bool on)
{
    if (MultiTimers && id)
        MultiTimers->Enable(id, on);
}

void TFinderHelper::ApplySkin()
{
    if (MirnSkin && List_) {
        List_->Color = MirnSkin->ListBackground;
        List_->update();
    }
}

// Placed again before it shows, so that it starts below the bars that are visible now.
void TFinderHelper::ShowList()
{
    if (Placement)
        Placement->Place();
    List_->show();
    List_->raise();
}

void TFinderHelper::HideList()
{
    List_->hide();
}

// The focus is looked for on the inner edit, not on the control around it.
bool TFinderHelper::EditFocused() const
{
    return EditSrch && EditSrch->InnerEdit() && EditSrch->InnerEdit()->hasFocus();
}

bool TFinderHelper::Compact() const
{
    return VeltoOpts && VeltoOpts->Opts.CompactWnd.Value;
}

void TFinderHelper::SetEditText(const QString &text)
{
    EditSrch->SetText(text);
}

// Peers and the rows are emptied together: AddResults and HasResultRow rely on the set matching
// the result rows. The spinner stops because its row goes too.
void TFinderHelper::ClearList()
{
    EnableTimer(SpinnerTimer, false);
    Peers.clear();
    List_->Clear();
}

// Starts over on each change of the box: old rows, status text and timers go first, and only then
// is a non-empty text searched. Emptying keeps the nested call, made when the box is cleared here,
// from doing the same work.
void TFinderHelper::QueryChanged()
{
    if (Emptying)
        return;
    // The store is searched without a session; only a program with no account says so.
    const bool signedIn = VeltoWork.SessionReady || (VeltoOpts && VeltoOpts->HasAccount());
    if (!signedIn && !EditSrch->Text().isEmpty()) {
        if (VeltoWork.ShowAlert)
            VeltoWork.ShowAlert(LangText(263), false);
        // Emptying the box changes it again; the notice is shown once.
        Emptying = true;
        // The code then runs on with the emptied box, so an earlier query is cleared and its
        // search ended below.
        SetEditText(QString());
        Emptying = false;
    }
    ClearList();
    StatusText_.clear();
    EnableTimer(SearchTimer, false);
    EnableTimer(PulseTimer, false);
    const QString text = EditSrch->Text().trimmed();
    if (!text.isEmpty()) {
        // Sent only while the list is hidden, so typing on in an open search does not announce it
        // again.
        if (List_->isHidden())
            SendToMainWnd(AM_SEARCHSTARTED, 0);
        // Set before SearchLocal, which searches for it and whose answer is checked against its
        // hash.
        Query_ = text;
        AddStatusRow(frSearching);
        SearchLocal();
        EnableTimer(SearchTimer, true);
    } else {
        Query_.clear();
        if (!List_->isHidden())
            SendToMainWnd(AM_SEARCHENDED, 0);
    }
}

// An empty local answer is not reported: the searching row stays and the server's answer decides
// what is shown.
void TFinderHelper::SearchLocal()
{
    TSomeIdList ids;
    if (BaseSQL && BaseSQL->Search(Query_, ids) && ids.Count() > 0)
        ResultsReceived(&ids, StrHash(Query_), true, false);
}

// The timer is switched off at its first tick, so one pause in typing sends one request. Without a
// session the search is reported as failed straight away, which replaces the searching row with a
// status row.
void TFinderHelper::SearchServer()
{
    EnableTimer(SearchTimer, false);
    if (Query_.isEmpty())
        return;
    // The hash identifies the request. The cast to a signed number keeps its 32 bits, so
    // 0xFFFFFFFE travels as -2 and compares equal once it is turned back.
    const uint32_t hash = StrHash(Query_);
    if (VeltoWork.SessionReady)
        TMethodsVK::MessagesSearchDialogs(Query_, int32_t(hash));
    else
        ResultsReceived(nullptr, hash, false, true);
}

// Takes answers in two stages. A local one adds its rows and leaves the searching row at the end;
// a server one, or a failure, finishes with a status row. An answer to an earlier query is dropped
// by its hash, and null Ids count as empty.
void TFinderHelper::ResultsReceived(const TSomeIdList *ids, uint32_t hash, bool local, bool failed)
{
    if (Query_.isEmpty() || hash != StrHash(Query_))
        return;
    // Taken out first, so that the row counts below do not include it.
    RemoveStatusRow(frSearching);
    const bool empty = !ids || ids->Count() == 0;
    // The notice of failure or of nothing found is chosen only when the local search left no rows
    // either.
    if (!local && empty && List_->TotalCount() == 0)
        StatusText_ = LangText(failed ? 244 : 242);
    else if (!empty)
        AddResults(*ids);
    if (local) {
        // Added anew rather than kept, so that it follows the local results while the server is
        // still to answer.
        AddStatusRow(frSearching);
        return;
    }
    // With local results listed, even a failed or empty server answer shows their count. It is
    // read before the status row is added: three local rows and two new ones from the server give
    // 5.
    if (HasResultRow())
        StatusText_ =
            LangText(243) + QStringLiteral(" \u2013 ") + QString::number(List_->TotalCount());
    AddStatusRow(frStatus);
}

void TFinderHelper::AddResults(const TSomeIdList &ids)
{
    List_->BeginUpdate();
    for (const TSomeIdRec &rec : ids) {
        // The insertion fails for a peer already listed. If the store found 5 and 7 and the server
        // sends 7 and 9, only 9 gets a new row.
        if (!Peers.insert(rec.Id).second)
            continue;
        TVirtualNode *node = List_->AddChild();
        auto *row = TVeltoViewer::GetNodeData<TResultRow>(node);
        row->Kind = IsChatPeer(rec.Id) ? frChat : frPeer;
        row->PeerId = rec.Id;
        row->Avatar = VeltoAvatars ? VeltoAvatars->GetAvatar(rec.Id) : nullptr;
        List_->MeasureItemHeight(node);
    }
    List_->EndUpdate();
}

// Walks from the end because status rows are added there; a kind that is missing costs a walk over
// the whole list.
TVirtualNode *TFinderHelper::LastRowOf(uint8_t kind) const
{
    for (TVirtualNode *node = List_->GetLast(); node; node = List_->GetPrevious(node)) {
        const auto *row = TVeltoViewer::GetNodeData<TResultRow>(node);
        if (row && row->Kind == kind)
            return node;
    }
    return nullptr;
}

bool TFinderHelper::HasResultRow() const
{
    return !Peers.empty();
}

// Keeps at most one row of each status kind; a second request for the same kind changes nothing.
void TFinderHelper::AddStatusRow(uint8_t kind)
{
    if (LastRowOf(kind))
        return;
    TVirtualNode *node = List_->AddChild();
    TVeltoViewer::GetNodeData<TResultRow>(node)->Kind = kind;
    List_->MeasureItemHeight(node);
    if (kind == frSearching)
        EnableTimer(SpinnerTimer, true);
}

// The spinner is stopped even when no searching row is found.
void TFinderHelper::RemoveStatusRow(uint8_t kind)
{
    if (kind == frSearching)
        EnableTimer(SpinnerTimer, false);
    if (TVirtualNode *node = LastRowOf(kind))
        List_->DeleteNode(node);
}

// Ends the search with a result. No row or a status row does nothing, so the callers may pass
// whatever node has the focus.
void TFinderHelper::Choose(TVirtualNode *node)
{
    const auto *row = TVeltoViewer::GetNodeData<TResultRow>(node);
    if (!row || !IsResult(row->Kind))
        return;
    // Written before the message, which carries no peer itself.
    VeltoWork.MsgPeer = row->PeerId;
    SendToMainWnd(AM_SEARCHRESULTCHOSEN, 0);
    // Emptying the box runs QueryChanged, which deletes the rows, so row must not be used from
    // here on. It is emptied explicitly because CancelSearch does so only when the edit has the
    // focus.
    SetEditText(QString());
    CancelSearch();
}

// Sends a Leave event by hand to the widgets marked as under the mouse, at any depth, before the
// pane changes its parent, so that they do not carry their hover state along.
void TFinderHelper::ResetHover()
{
    if (!PanelContDlgs)
        return;
    for (QWidget *child : PanelContDlgs->findChildren<QWidget *>()) {
        if (child->testAttribute(Qt::WA_UnderMouse)) {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(child, &leave);
        }
    }
}

// Does nothing in a hidden window or when the edit already has the focus. With the compact list
// collapsed, the pane is first taken out of the left panel and laid over the main window as a
// drop-down.
void TFinderHelper::StartSearch()
{
    if (!MainWindow || !MainWindow->isVisible() || EditFocused())
        return;
    if (Compact() && VeltoWork.ListCollapsed) {
        ResetHover();
        PanelContDlgs->setUpdatesEnabled(false);
        // Must come before UpdateLayout, which leaves a pane aligned alClient alone.
        PanelContDlgs->SetAlign(alNone);
        PanelContDlgs->setParent(MainWindow);
        PanelContDlgs->BorderRight = ScaleByDpi(1);
        if (MirnSkin)
            PanelContDlgs->BorderColor = MirnSkin->PaneDivider;
        VeltoWork.ListCollapsed = false;
        UpdateLayout();
        // Setting a new parent hides a widget in Qt, so the pane has to be shown again.
        PanelContDlgs->show();
        PanelContDlgs->raise();
        PanelContDlgs->setUpdatesEnabled(true);
        BtnSearch->hide();
        EditSrch->show();
        PostToMainWnd(AM_SIZEBOXTOFRONT, 0);
    }
    if (EditSrch->isVisible() && EditSrch->isEnabled())
        EditSrch->ShowEditor();
}

// Positions the pane only while it is a drop-down; aligned alClient, it belongs to the left panel.
// With a 48 pixel head at the top of a left panel 600 high, the pane starts at y 48 and is 552
// high.
void TFinderHelper::UpdateLayout()
{
    if (!PanelContDlgs || PanelContDlgs->Align == alClient || !PanelHeadLeft || !PanelLeft)
        return;
    const QPoint corner = PanelHeadLeft->mapTo(MainWindow, QPoint(0, PanelHeadLeft->height()));
    PanelContDlgs->setGeometry(corner.x(), corner.y(), ScaleByDpi(250),
                               PanelLeft->height() - PanelHeadLeft->height());
}

// Returns true when it did something: emptied a focused edit, closed the drop-down, or both. Text
// in an edit without the focus is left alone here, which is why Choose and CollapseSearchIfOutside
// empty it themselves.
bool TFinderHelper::CancelSearch()
{
    bool done = false;
    if (EditFocused()) {
        SetEditText(QString());
        done = true;
    }
    if (Compact() && !VeltoWork.ListCollapsed) {
        ResetHover();
        // Hiding the control that holds the focus would hand it on to the next one, as a Tab
        // key does: the closing drop-down leaves the keys to no control.
        QWidget *focus = QApplication::focusWidget();
        if (focus && PanelContDlgs->isAncestorOf(focus))
            focus->clearFocus();
        EditSrch->hide();
        BtnSearch->show();
        VeltoWork.ListCollapsed = true;
        // Read while the pane is still a child of the main window; after setParent its geometry
        // would be relative to the left panel and the wrong area would be repainted.
        const QRect covered = PanelContDlgs->geometry();
        PanelContDlgs->setUpdatesEnabled(false);
        PanelContDlgs->setParent(PanelLeft);
        PanelContDlgs->SetAlign(alClient);
        PanelContDlgs->BorderRight = 0;
        if (MirnSkin)
            PanelContDlgs->BorderColor = MirnSkin->LeftPaneBackground;
        PanelContDlgs->show();
        PanelContDlgs->setUpdatesEnabled(true);
        // A panel whose drawing is suspended leaves its place unpainted.
        MainWindow->update(covered);
        done = true;
    }
    return done;
}

// A null target or one that is no widget counts as outside and closes the drop-down. The pane
// itself and anything within it keep it open.
void TFinderHelper::CollapseSearchIfOutside(QObject *target)
{
    if (!Compact() || VeltoWork.ListCollapsed || !PanelContDlgs)
        return;
    auto *widget = qobject_cast<QWidget *>(target);
    if (widget == PanelContDlgs || (widget && PanelContDlgs->isAncestorOf(widget)))
        return;
    SetEditText(QString());
    CancelSearch();
}

void TFinderHelper::SpinnerTick()
{
    TVirtualNode *node = LastRowOf(frSearching);
    if (!node)
        return;
    // Wraps at the end: with 16 frames, 15 is followed by 0. With no frames it stays at 0.
    SpinnerFrame = SpinnerFrame + 1 >= SpinnerFrames ? 0 : SpinnerFrame + 1;
    List_->InvalidateNode(node);
}

void TFinderHelper::PulseTick()
{
    TVirtualNode *node = List_->FocusedNode();
    if (!node)
        return;
    // Pulse_ swings between 110 and 250 in steps of 5, 28 ticks each way. Turning at 110 keeps the
    // subtraction far from wrapping below zero, and the addition is done in int and capped before
    // it is narrowed.
    if (PulseDown) {
        Pulse_ = uint8_t(Pulse_ - 5);
        if (Pulse_ <= 110)
            PulseDown = false;
    } else {
        Pulse_ = uint8_t(std::min(255, Pulse_ + 5));
        if (Pulse_ >= 250)
            PulseDown = true;
    }
    List_->RedrawNonClient();
    List_->InvalidateNode(node);
}

// Continues the selected row's colour beneath the scroll bar, where the row's own painting does
// not reach. Without a focused result nothing is painted.
void TFinderHelper::PaintUnderBar(Canvas &canvas, const QRect &rect, uint8_t alpha)
{
    TVirtualNode *node = List_->FocusedNode();
    const auto *row = TVeltoViewer::GetNodeData<TResultRow>(node);
    if (!row || !IsResult(row->Kind) || !MirnSkin)
        return;
    const QRect shown = List_->GetDisplayRect(node);
    // The part of the row's height that the bar also covers. Edges are inclusive, hence the added
    // 1: a bar over rows 0 to 299 and a node at 280 to 321 give 299 - 280 + 1 = 20. A row scrolled
    // out of the bar's range gives zero or less and is skipped.
    const QRect strip(rect.left(), std::max(rect.top(), shown.top()), rect.width(),
                      std::min(rect.bottom(), shown.bottom()) - std::max(rect.top(), shown.top()) +
                          1);
    if (strip.height() <= 0)
        return;
    const TMirnSkin &k = *MirnSkin;
    canvas.fillRect(strip,
                    BlendColors(k.ScrollLook.TrackHotColor,
                                BlendColors(k.ListSelBackground, k.ListBackground, Pulse_), alpha));
}

// Paints one row by its kind: the spinner, the status text, or a picture and a name. The name and
// online state are looked up in the caches at each painting, so a change in them needs only a
// repaint.
void TFinderHelper::DrawResultRow(const TVTPaintInfo &info)
{
    const auto *row = TVeltoViewer::GetNodeData<TResultRow>(info.Node);
    if (!row || !MirnSkin)
        return;
    const TMirnSkin &k = *MirnSkin;
    Canvas &canvas = *info.Canvas;
    QRect r = info.CellRect;
    const bool selected = info.Node == List_->FocusedNode() && IsResult(row->Kind);
    if (selected) {
        QImage fill(r.size(), QImage::Format_ARGB32_Premultiplied);
        fill.fill(QColor::fromRgb(ToQRgb(k.ListSelBackground)));
        // Pulse_ is the opacity of the selection here and also goes into the colour in
        // PaintUnderBar, so both parts pulse together.
        canvas.alphaBlend(r, fill, fill.rect(), Pulse_, 0);
    }
    // The width the scroll bar takes from the list; the spinner and the status text are placed
    // with regard to it.
    const int barWidth = List_->width() - List_->ClientWidth();
    r.setLeft(r.left() + ScaleByDpi(4));
    if (row->Kind == frSearching) {
        k.DrawSkinStripCell(canvas, r, &k.Spinner, SpinnerFrame, barWidth);
        return;
    }
    if (row->Kind == frStatus) {
        canvas.setBrushClear();
        canvas.setFont(DefaultFontName(), ScaleByDpi(16));
        canvas.setFontColor(k.ListLoadMoreText);
        // Centred as if the row ran under the scroll bar, but kept clear of the bar, where the
        // row's painting is cut: moving the left edge by the bar's width keeps the same centre.
        // A text too long for one line is wrapped and centred as a block, so that the user
        // reads it whole; only one longer than the row's lines ends with an ellipsis.
        const QRect room = r.adjusted(barWidth, 0, 0, 0);
        QRect measured = room;
        const int height =
            canvas.drawText(StatusText_, measured, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
        // With 42 pixels of room, a text 20 high starts 11 down. One 60 high would start at -9, so
        // it is held at the top and cut to 42.
        QRect text(room.left(), room.top() + std::max((room.height() - height) / 2, 0),
                   room.width(), std::min(height, room.height()));
        canvas.drawText(StatusText_, text,
                        DT_WORDBREAK | DT_CENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
        return;
    }
    const QRect box(r.left(), r.top(), ScaleByDpi(kRowHeight), r.height());
    const int side = AvatarSizeMid();
    const QRect picture(box.left() + (box.width() - side) / 2,
                        box.top() + (box.height() - side) / 2, side, side);
    if (VeltoAvatars) {
        const TAvatarSlot *slot = row->Avatar;
        // Negative ids and chat peers get the chat placeholder, others the user one.
        if (!slot)
            slot = row->PeerId < 0 || IsChatPeer(row->PeerId)
                       ? VeltoAvatars->GetChatPlaceholder(row->PeerId)
                       : VeltoAvatars->UserPlaceholder();
        VeltoAvatars->DrawAvatar(canvas, picture, slot, 1, 255);
    }
    r.setLeft(box.right() + 1 + ScaleByDpi(4));
    QString name;
    if (row->Kind == frPeer) {
        TUserCacheItem item;
        // A user missing from the cache leaves a row with its picture but no badge or name.
        if (!Exchanger || !Exchanger->UserCache ||
            !Exchanger->UserCache->TryGet(row->PeerId, item, true))
            return;
        if (item.Online.Online)
            k.DrawOnlineBadge(canvas, picture, 1, item.Online.Mobile, selected ? 2 : 1, 255);
        name = item.User.FirstName + QLatin1Char(' ') + item.User.LastName;
    } else {
        // Chats are cached by chat id, so the peer id is converted first.
        TChatVK chat;
        if (!Exchanger || !Exchanger->ChatCache ||
            !Exchanger->ChatCache->TryGet(PeerIdToChatId(row->PeerId), chat))
            return;
        name = chat.Title.trimmed();
    }
    canvas.setBrushClear();
    canvas.setFont(DefaultFontName(), ScaleByDpi(16));
    canvas.setFontColor(selected ? k.ListTitleSel : k.ListTitle);
    if (MsgRender)
        MsgRender->DrawRichText(
            canvas, r.translated(0, -1), HighlightText(name, Query_),
            TMsgRender::rfSingleLine | TMsgRender::rfCenterV | TMsgRender::rfEmoji, nullptr);
}

// The test against Peers spares the walk for peers that are not listed.
void TFinderHelper::AvatarChanged(int64_t peerId)
{
    if (!VeltoAvatars || !Peers.count(peerId))
        return;
    for (TVirtualNode *node = List_->GetFirst(); node; node = List_->GetNext(node)) {
        auto *row = TVeltoViewer::GetNodeData<TResultRow>(node);
        if (row && row->PeerId == peerId && IsResult(row->Kind)) {
            // Looked up again, since the row keeps a pointer to its slot; if null comes back, the
            // placeholder is drawn.
            row->Avatar = VeltoAvatars->FindAvatar(peerId);
            List_->InvalidateNode(node);
        }
    }
}

// Repaints the whole list instead of finding the row, because the badge is read from the user
// cache while drawing. Going offline takes the same path.
void TFinderHelper::UserWentOnline(int64_t userId)
{
    if (Peers.count(userId))
        List_->Invalidate();
}

void TFinderHelper::UserWentOffline(int64_t userId)
{
    UserWentOnline(userId);
}

/*
 * Lays out, paints and handles the mouse for a horizontal row of attachment cells. Painting, hit
 * testing and clicks share one cell layout, computed afresh from the open peer's entry, so the
 * strip holds no copy of the items. List callbacks lead into the helper, which changes the
 * attachment manager by peer and item id and then refreshes the column width. Hover cell and
 * spinner frame live in one look structure that the painter reads. A skin change recomputes the
 * sizes and the frame count that the animation depends on.
 */
#include "conversation/attachment_strip.h"

#include "client/attach_man.h"
#include "client/exchanger.h"
#include "controls/mirn_panel.h"
#include "controls/own_scroll_bar.h"
#include "controls/paint_helpers.h"
#include "controls/skin.h"
#include "controls/velto_viewer.h"
#include "conversation/popup_menus.h"
#include "foundation/message_bus.h"
#include "foundation/timers.h"
#include "platform/canvas.h"
#include "platform/dpi_scale.h"

#include <QCursor>
#include <QPainter>

namespace
{

int32_t S(int32_t n)
{
    return ScaleByDpi(n);
}

// Null while there is no exchanger, so callers test the result before use.
TAttachMan *AttachMan()
{
    return Exchanger ? Exchanger->AttachMan.get() : nullptr;
}

// A 32-bit picture blends by its own alpha channel; other formats have their pixels drawn at the
// constant 255, fully opaque.
void DrawPicture(Canvas &canvas, const QRect &dest, const Bitmap &picture)
{
    AlphaBlendRect(canvas, dest, picture, QRect(0, 0, picture.width(), picture.height()), 255,
                   picture.pixelFormat() == pf32bit ? kBlendPixelAlpha : kBlendConstAlpha);
}

void DrawAttachment(Canvas &canvas, const TMirnSkin &k, const TSendAttach &attach, const QRect &r,
                    const TStripLook &look)
{
    // States up to kAttachUnsupported show a picture, with a mark unless ready; the states above
    // it show the spinner and progress bar instead.
    if (attach.State <= kAttachUnsupported) {
        const bool hasIcon = attach.Icon && !attach.Icon->empty();
        if (!attach.Thumb.empty())
            DrawPicture(canvas, CenteredIn(r, QSize(attach.Thumb.width(), attach.Thumb.height())),
                        attach.Thumb);
        else if (hasIcon)
            DrawPicture(canvas, CenteredIn(r, attach.IconSize), *attach.Icon);
        if (attach.State == kAttachReady)
            return;
        // The mark hangs over the icon's lower right corner by four scaled pixels, or sits in the
        // middle of the cell when there is no icon.
        const QRect markSource = k.GetSkinRect(&k.AttachKindMark);
        QRect mark;
        if (hasIcon) {
            const QRect icon = CenteredIn(r, attach.IconSize);
            mark = QRect(QPoint(0, 0), markSource.size());
            mark.moveBottomRight(icon.bottomRight() + QPoint(S(4), S(4)));
        } else {
            mark = CenteredIn(r, markSource.size());
        }
        k.DrawSkinElement(canvas, mark, &k.AttachKindMark, 255);
        return;
    }
    // Only the size of ProgressBox counts here: the box is centred anew in the cell.
    const QRect box = CenteredIn(r, look.ProgressBox.size());
    const QRect strip = k.GetSkinRect(&k.AttachUploadStrip);
    const int32_t frame = strip.height();
    if (frame > 0) {
        // The spinner heads the box; the gap below it keeps it apart from the bar.
        const QRect top(box.left(), box.top(), box.width(), frame);
        // Frames are squares side by side, as wide as the strip is high. With a height of 24,
        // frame 3 starts 72 pixels from the strip's left.
        const QRect source(strip.left() + look.AnimFrame * frame, strip.top(), frame, frame);
        k.DrawSkinElement(canvas, CenteredIn(top, QSize(frame, frame)), &k.AttachUploadStrip, 255,
                          &source);
    }
    // QRect::bottom() is the last row inside the box, so the + 1 makes the bar end flush with it.
    const QRect bar(box.left(), box.bottom() - S(4) + 1, box.width(), S(4));
    FrameRect(canvas, bar, 1, k.AttachProgress);
    // Clamping keeps the fill inside the frame whatever progress is reported; a 36-pixel bar at 50
    // percent fills 18.
    const int32_t percent = std::clamp(attach.Progress, 0, 100);
    canvas.fillRect(QRect(bar.left(), bar.top(), bar.width() * percent / 100, bar.height()),
                    k.AttachProgress);
}

} // namespace

// A 64-pixel picture area with a 3-pixel margin on both sides, each scaled on its own;
// DrawStripCells takes off the same margin.
int32_t StripCellWidth()
{
    return S(64) + 2 * S(3);
}

// Forwards share one cell at the front, however many there are. At a scale of 1, forwards plus two
// attachments give indexes -1, 0 and 1 at x 0, 70 and 140.
std::vector<TStripCell> StripCells(const TPeerAttaches &entry)
{
    std::vector<TStripCell> cells;
    QRect r(0, 0, StripCellWidth(), S(64));
    if (!entry.Forwards.empty()) {
        cells.push_back({kForwardsCell, r});
        r.translate(r.width(), 0);
    }
    for (size_t i = 0; i < entry.Attaches.size(); ++i) {
        cells.push_back({int32_t(i), r});
        r.translate(r.width(), 0);
    }
    return cells;
}

int32_t StripCellAt(const TPeerAttaches *entry, const QPoint &rowPoint)
{
    if (!entry)
        return kNoCell;
    // Cells touch each other with margins included, so a point between two frames still hits one
    // of them.
    for (const TStripCell &cell : StripCells(*entry)) {
        if (cell.Rect.contains(rowPoint))
            return cell.Index;
    }
    return kNoCell;
}

void DrawStripCells(Canvas &canvas, const TPeerAttaches &entry, const TStripLook &look)
{
    if (!MirnSkin)
        return;
    const TMirnSkin &k = *MirnSkin;
    for (const TStripCell &cell : StripCells(entry)) {
        const QRect &r = cell.Rect;
        const QRect c = r.adjusted(S(3), 0, -S(3), 0);
        // A negative index here can only be the forwards cell, which has no attachment behind it.
        const TSendAttach *attach = cell.Index >= 0 ? &entry.Attaches[size_t(cell.Index)] : nullptr;
        const bool bad =
            attach && (attach->State == kAttachFailed || attach->State == kAttachUnsupported);
        FrameRect(canvas, c, S(2), bad ? k.AttachFailedFrame : k.AttachCellBackground);
        if (attach) {
            DrawAttachment(canvas, k, *attach, r, look);
        } else {
            const QRect first = k.GetSkinRect(&k.AttachFirstIcon);
            k.DrawSkinElement(canvas, CenteredIn(c.translated(0, S(1)), first.size()),
                              &k.AttachFirstIcon, 255);
            canvas.setFont(canvas.font().family(), S(14), true);
            canvas.setFontColor(k.AttachCountText);
            canvas.setBrushClear();
            QRect text = c.translated(0, S(1) + S(k.AttachCountOffset));
            canvas.drawText(QString::number(entry.Forwards.size()), text,
                            DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        }
        // Painted last, so the translucent cover dims the finished cell and the remove sign stays
        // on top.
        if (cell.Index == look.HoverCell) {
            QColor cover = ToQColor(k.AttachHotOverlay);
            cover.setAlpha(180);
            canvas.painter().fillRect(c, cover);
            const QRect remove = k.GetSkinRect(&k.AttachRemove);
            k.DrawSkinElement(canvas, CenteredIn(c, remove.size()), &k.AttachRemove, 255);
        }
    }
}

// Builds the list and ties its callbacks to this object. They capture this, so the destructor has
// to undo whatever outlives the helper.
TAttachHelper::TAttachHelper(TMirnPanel *panelAttacher, const TConversationAreas &areas)
    : PanelAttacher(panelAttacher), Areas(areas)
{
    List_ = new TVeltoViewer(PanelAttacher, true);
    List_->SetDefaultNodeHeight(S(64));
    List_->SetScrollBars(TScrollBarsKind::Horizontal, true);
    List_->HorizontalIncrement = 1;
    List_->AutoScrollDelay = 250;
    List_->AutoScrollInterval = 25;
    List_->Options = toAutoScroll | toHideFocusRect | toShowBackground | toAlwaysHideSelection |
                     toStaticBackground;
    // The single column starts at zero width and is widened by UpdateColumnWidth to fit the cells,
    // which gives the horizontal scroll range.
    TVirtualColumn column;
    column.Width = 0;
    column.MinWidth = 0;
    column.MaxWidth = 16000;
    List_->SetColumns({column});
    List_->SetAcceptFiles(true);
    List_->setFocusPolicy(Qt::NoFocus);
    List_->AddChild();
    List_->OnDrawNode = [this](TVeltoViewer *, const TVTPaintInfo &info) {
        if (const TPeerAttaches *entry = Entry()) {
            info.Canvas->setFont(List_->font());
            DrawStripCells(*info.Canvas, *entry, Look);
        }
    };
    List_->OnMouseMove = [this](TVeltoViewer *, TShiftState, QPoint p) { StripMouseMove(p); };
    List_->OnMouseLeave = [this](TVeltoViewer *) { StripMouseLeave(); };
    List_->OnMouseDown = [this](TVeltoViewer *, Qt::MouseButton b, TShiftState, QPoint p) {
        StripMouseDown(b, p);
    };
    List_->OnMouseUp = [this](TVeltoViewer *, Qt::MouseButton b, TShiftState, QPoint p) {
        StripMouseUp(b, p);
    };
    List_->OnDropFiles = [this](TVeltoViewer *, const QStringList &files) {
        StripDropFiles(files);
    };
    List_->OnContextPopup = [this](TVeltoViewer *, QPoint p, bool &handled) {
        handled = true;
        StripContextPopup(p);
    };
    // The list starts S(3) further left and ends S(3) further right than the visible frames
    // should, making up for the margin inside the outer cells.
    PanelAttacher->AlignHost()->OnAligned = [this] {
        const QRect r =
            PanelAttacher->rect().adjusted(S(44) - S(3), S(5), -(S(34) + 2 * S(5) - S(3)), -S(5));
        List_->setGeometry(r);
    };
    // The timer is registered but left off until StartAnimation. Without MultiTimers the id stays
    // 0 and the strip simply doesn't animate.
    if (MultiTimers) {
        AnimTimer = MultiTimers->Add([this](TMultiTimers *) { AnimTick(); }, 70);
        MultiTimers->Enable(AnimTimer, false);
    }
    ApplySkin();
}

// The timer and the align callback both hold this, so they are removed before the list they use is
// deleted.
TAttachHelper::~TAttachHelper()
{
    if (MultiTimers && AnimTimer)
        MultiTimers->Remove(AnimTimer);
    PanelAttacher->AlignHost()->OnAligned = nullptr;
    delete List_;
}

int64_t TAttachHelper::OpenPeer() const
{
    return Areas.DlgInfo ? Areas.DlgInfo->OpenPeer() : 0;
}

// Null when no conversation is open, when there is no manager, or when FindPeer finds nothing.
// Callers look it up afresh instead of keeping it, since the manager's data changes.
const TPeerAttaches *TAttachHelper::Entry() const
{
    const int64_t peer = OpenPeer();
    TAttachMan *attachMan = AttachMan();
    // Peer 0 holds the forwards picked while no conversation is open: never the strip's.
    return peer != 0 && attachMan ? attachMan->FindPeer(peer) : nullptr;
}

// Turns a client point into row coordinates by taking off the scroll offsets. At a scale of 1 with
// OffsetX -70, a click at x 10 becomes 80 and falls in the second cell.
int32_t TAttachHelper::CellAt(const QPoint &clientPoint) const
{
    const TPeerAttaches *entry = Entry();
    if (!entry || !List_->GetNodeAt(clientPoint.x(), clientPoint.y()))
        return kNoCell;
    const TVirtualNode *row = List_->GetFirst();
    const int32_t rowTop = row ? int32_t(List_->NodeTop(List_->GetFirst())) + List_->OffsetY() : 0;
    return StripCellAt(entry, QPoint(clientPoint.x() - List_->OffsetX(), clientPoint.y() - rowTop));
}

void TAttachHelper::ApplySkin()
{
    const int32_t frameSide =
        MirnSkin ? MirnSkin->GetSkinRect(&MirnSkin->AttachUploadStrip).height() : 0;
    const int32_t stripWidth =
        MirnSkin ? MirnSkin->GetSkinRect(&MirnSkin->AttachUploadStrip).width() : 0;
    // A strip 240 wide and 24 high gives 10 frames. Without a skin the height is 0, and the test
    // avoids dividing by it.
    AnimFrameCount = frameSide > 0 ? stripWidth / frameSide : 0;
    // Height is the spinner, a 4-pixel bar and an 8-pixel gap, matching how DrawAttachment puts
    // the spinner at the top and the bar at the bottom.
    Look.ProgressBox = QRect(0, 0, S(36), frameSide + S(4) + S(8));
    const int32_t bar = List_->OwnScrollWnd() ? List_->OwnScrollWnd()->BarThickness : 0;
    // The scroll bar's thickness is added to both heights so that it doesn't cover the cells. This
    // is done even without a skin; just the colours need one.
    List_->setFixedHeight(S(64) + bar);
    PanelAttacher->resize(PanelAttacher->width(), S(64) + bar + 2 * S(5));
    if (!MirnSkin)
        return;
    List_->Color = MirnSkin->EditorPanelBackground;
    if (TOwnScrollWnd *bars = List_->OwnScrollWnd()) {
        bars->Look.TrackColor = MirnSkin->EditorPanelBackground;
        bars->Look.TrackHotColor = MirnSkin->EditorPanelBackground;
    }
    List_->update();
}

void TAttachHelper::Repaint()
{
    List_->update();
}

void TAttachHelper::UpdateColumnWidth()
{
    const TPeerAttaches *entry = Entry();
    // This count must agree with StripCells: one cell for all forwards together, plus one per
    // attachment. A mismatch would cut off cells or leave empty space to scroll into.
    const int32_t cells =
        entry ? int32_t(entry->Attaches.size()) + (entry->Forwards.empty() ? 0 : 1) : 0;
    List_->SetColumnWidth(0, cells * StripCellWidth());
}

void TAttachHelper::UpdateStrip()
{
    UpdateColumnWidth();
    List_->update();
    // Zero width means no cells are left, so the strip asks to be hidden and the editor to take
    // the focus.
    if (List_->Columns().front().Width == 0) {
        PostToMainWnd(AM_HIDEATTACHER, 0);
        PostToMainWnd(AM_FOCUSEDITOR, 0);
    }
}

bool TAttachHelper::Animating() const
{
    return MultiTimers && MultiTimers->IsEnabled(AnimTimer);
}

void TAttachHelper::StartAnimation()
{
    if (MultiTimers && !Animating())
        MultiTimers->Enable(AnimTimer, true);
}

void TAttachHelper::StopAnimation()
{
    if (Animating())
        MultiTimers->Enable(AnimTimer, false);
}

void TAttachHelper::AnimTick()
{
    if (!List_->GetFirst())
        return;
    // Wraps after the last frame: with 10 frames, 8 goes to 9 and 9 to 0. With a count of 0 or 1
    // it stays at 0.
    Look.AnimFrame = Look.AnimFrame + 1 > AnimFrameCount - 1 ? 0 : Look.AnimFrame + 1;
    List_->update();
}

// Brings the strip in line with the newly opened conversation. The width is set first so that the
// list already fits its cells when it is shown.
void TAttachHelper::ConversationChanged()
{
    UpdateColumnWidth();
    const int64_t peer = OpenPeer();
    if (peer == 0)
        return;
    TAttachMan *attachMan = AttachMan();
    // DlgInfo needs no test here, because OpenPeer returns 0 without it. An inactive chat also
    // loses its pending entry.
    if (Areas.DlgInfo->IsChatInactive()) {
        SendToMainWnd(AM_HIDEATTACHER, 0);
        if (attachMan)
            attachMan->RemovePeer(peer);
        return;
    }
    if (attachMan && attachMan->HasPeer(peer)) {
        SendToMainWnd(AM_SHOWATTACHER, 0);
        if (List_->isVisible())
            List_->update();
    } else {
        SendToMainWnd(AM_HIDEATTACHER, 0);
    }
}

// Changes the manager's data without refreshing the strip; StripMouseUp calls UpdateStrip
// afterwards. The index is checked against the current entry, and the manager gets the item's id,
// not its position.
void TAttachHelper::RemoveCell(int32_t cell)
{
    const int64_t peer = OpenPeer();
    TAttachMan *attachMan = AttachMan();
    const TPeerAttaches *entry = Entry();
    if (!entry || !attachMan)
        return;
    if (cell == kForwardsCell)
        attachMan->ClearForwards(peer);
    else if (cell >= 0 && size_t(cell) < entry->Attaches.size())
        attachMan->RemoveAttach(peer, entry->Attaches[size_t(cell)].Id);
}

void TAttachHelper::StripMouseMove(const QPoint &clientPoint)
{
    if (!Entry())
        return;
    const int32_t cell = CellAt(clientPoint);
    List_->setCursor(cell != kNoCell ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Repaints only when the hovered cell changes, not on every mouse move.
    if (cell != Look.HoverCell) {
        Look.HoverCell = cell;
        List_->update();
    }
}

void TAttachHelper::StripMouseLeave()
{
    Look.HoverCell = kNoCell;
    List_->setCursor(Qt::ArrowCursor);
    List_->update();
}

// Remembers the cell under the press; the removal waits for the release in StripMouseUp.
void TAttachHelper::StripMouseDown(Qt::MouseButton button, const QPoint &clientPoint)
{
    if (button == Qt::LeftButton && Entry())
        PressedCell = CellAt(clientPoint);
}

void TAttachHelper::StripMouseUp(Qt::MouseButton button, const QPoint &clientPoint)
{
    const int32_t pressed = PressedCell;
    // Cleared before any return, so an old press can't pair with a later release.
    PressedCell = kNoCell;
    // kNoCell is -2, below kForwardsCell at -1, so this also drops presses that hit no cell.
    if (button != Qt::LeftButton || pressed < kForwardsCell || !Entry())
        return;
    // Releasing over another cell cancels the click, which lets the user drag off to change their
    // mind.
    if (CellAt(clientPoint) != pressed)
        return;
    RemoveCell(pressed);
    UpdateStrip();
}

void TAttachHelper::StripContextPopup(const QPoint &clientPoint)
{
    const TPeerAttaches *entry = Entry();
    const int32_t cell = CellAt(clientPoint);
    if (!entry || cell == kNoCell)
        return;
    // The menu runs the event loop, where uploads go on and items may go: the command acts on
    // the item it was opened for, found again by its id.
    const int64_t peer = OpenPeer();
    // Id and state are copied before the menu opens, since the entry pointer may not stay valid
    // while it runs. CellAt used the same entry, so the index is in range; the forwards cell keeps
    // id 0.
    const int64_t attachId = cell >= 0 ? entry->Attaches[size_t(cell)].Id : 0;
    const bool retry = cell >= 0 && entry->Attaches[size_t(cell)].State == kAttachFailed;
    List_->setCursor(Qt::ArrowCursor);
    const int32_t command =
        ShowStripMenu(List_, List_->mapToGlobal(clientPoint + List_->ClientOrigin()), retry);
    // Fetched again after the menu, and HasAttach confirms that the item still exists before it is
    // removed or retried.
    TAttachMan *attachMan = AttachMan();
    if (attachMan && command == 1) {
        if (cell == kForwardsCell)
            attachMan->ClearForwards(peer);
        else if (attachMan->HasAttach(peer, attachId))
            attachMan->RemoveAttach(peer, attachId);
    } else if (attachMan && command == 2 && cell >= 0 && attachMan->HasAttach(peer, attachId)) {
        attachMan->RetryUpload(peer, attachId);
    }
    // Runs even when nothing was chosen, as the items may have changed while the menu was open.
    UpdateStrip();
}

void TAttachHelper::StripDropFiles(const QStringList &files)
{
    const int64_t peer = OpenPeer();
    TAttachMan *attachMan = AttachMan();
    if (peer == 0 || !attachMan || Areas.DlgInfo->IsChatInactive())
        return;
    attachMan->AddFiles(peer, files);
    // Adding may leave the peer without an entry, so the strip is shown only if there is one.
    if (attachMan->HasPeer(peer))
        PostToMainWnd(AM_SHOWATTACHER, 0);
}
